/*
 * Builds a fresh QMessageBox on the stack for each message or question, runs it with exec() and
 * destroys it on return, so nothing is kept between calls. show() ignores the result, while ask()
 * translates the pressed standard button into a MessageAnswer. exec() runs a nested event loop, so
 * timers and posted events are still delivered while a box is open and a caller's state may change
 * before the call returns.
 */
#include "platform/qt/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>

namespace kw {

void QtMessageBoxService::show(QWidget* owner, const QString& text, MessageIcon icon) {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromLatin1(kApplicationTitle));
    box.setText(text);
    switch (icon) {
    case MessageIcon::Information:
        box.setIcon(QMessageBox::Information);
        break;
    case MessageIcon::Warning:
        box.setIcon(QMessageBox::Warning);
        break;
    case MessageIcon::Stop:
        box.setIcon(QMessageBox::Critical);
        break;
    // A new QMessageBox has no icon, so there is nothing to set.
    case MessageIcon::None:
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

MessageAnswer QtMessageBoxService::ask(QWidget* owner, const QString& text,
                                       MessageButtons buttons) {
    QMessageBox box(owner);
    box.setWindowTitle(QString::fromLatin1(kApplicationTitle));
    box.setText(text);
    box.setIcon(QMessageBox::Question);
    // Each button answers to its initial letter as well, as the classic boxes did.
    if (buttons == MessageButtons::SaveDiscardCancel) {
        box.setStandardButtons(QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        // button() returns null for a button the box does not hold, so the captions can only be
        // set after setStandardButtons().
        box.button(QMessageBox::Save)->setText(QStringLiteral("&Save"));
        box.button(QMessageBox::Discard)->setText(QStringLiteral("&Discard"));
        box.button(QMessageBox::Cancel)->setText(QStringLiteral("&Cancel"));
        box.setDefaultButton(QMessageBox::Save);
        box.setEscapeButton(QMessageBox::Cancel);
    } else {
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.button(QMessageBox::Yes)->setText(QStringLiteral("&Yes"));
        box.button(QMessageBox::No)->setText(QStringLiteral("&No"));
        // Enter and Escape both answer No, so Yes takes a deliberate choice; in the three-button
        // box Enter saves and Escape cancels.
        box.setDefaultButton(QMessageBox::No);
        box.setEscapeButton(QMessageBox::No);
    }
    switch (box.exec()) {
    case QMessageBox::Save:
        return MessageAnswer::Save;
    case QMessageBox::Discard:
        return MessageAnswer::Discard;
    case QMessageBox::Yes:
        return MessageAnswer::Yes;
    case QMessageBox::No:
        return MessageAnswer::No;
    default:
        // Cancel has no case of its own and arrives here.
        return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Cancel;
    }
}

void QtMessageBoxService::beep() {
    QApplication::beep();
}

} // namespace kw
