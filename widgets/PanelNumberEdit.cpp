#include "widgets/PanelNumberEdit.h"

#include "platform/WindowMessages.h"
#include "platform/qt/WindowRegistry.h"

#include <QCoreApplication>
#include <QLineEdit>

namespace kw {

bool CPanelNumberEdit::handleChar(char16_t character) {
    if (keypadStep()) {
        return true;
    }
    if (character == 13) {
        requestValueEntry();
    }
    // Every other character is dropped without a sound.
    return true;
}

bool CPanelNumberEdit::handleDoubleClick() {
    requestValueEntry();
    return true; // no word selection
}

void CPanelNumberEdit::textEditedByUser() {
    // Nothing may change the text but the field itself; put the value back.
    showValue();
}

bool CPanelNumberEdit::dropsEditingKey(int qtKey) const {
    switch (qtKey) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Home:
    case Qt::Key_End:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return false;
    default:
        return true; // Delete, cut and paste keys would change the text
    }
}

void CPanelNumberEdit::requestValueEntry() {
    if (QWidget* parent = edit() ? edit()->parentWidget() : nullptr) {
        QCoreApplication::postEvent(
            parent,
            new PostedMessageEvent(wm::ValueEntry, static_cast<std::uint32_t>(controlId()), 0));
    }
}

} // namespace kw
