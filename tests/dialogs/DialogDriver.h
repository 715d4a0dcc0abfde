// Drives a modal dialog from inside its own event loop: the steps run once the dialog is up.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace kw {

inline QPushButton* buttonNamed(QWidget* dialog, const QString& text) {
    for (auto* button : dialog->findChildren<QPushButton*>()) {
        if (button->text() == text) {
            return button;
        }
    }
    return nullptr;
}

// Runs `steps` on the active modal dialog once it is shown. If the steps leave the dialog open,
// it is cancelled so that the test never hangs.
inline void whenShown(std::function<void(QDialog*)> steps) {
    QTimer::singleShot(0, [steps] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) {
            ADD_FAILURE() << "no modal dialog is up";
            return;
        }
        steps(dialog);
        if (dialog->isVisible()) {
            dialog->reject();
        }
    });
}

inline void typeInto(QLineEdit* edit, const QString& text) {
    edit->selectAll();
    edit->del();
    QTest::keyClicks(edit, text);
}

} // namespace kw
