#include "platform/qt/MessageBox.h"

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
    case MessageIcon::None:
        break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

void QtMessageBoxService::beep() {
    QApplication::beep();
}

} // namespace kw
