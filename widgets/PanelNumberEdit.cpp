#include "widgets/PanelNumberEdit.h"

#include "platform/KeyState.h"
#include "platform/WindowMessages.h"
#include "platform/qt/WindowRegistry.h"

#include <QCoreApplication>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <algorithm>
#include <utility>

namespace kw {

namespace {

constexpr char kTypingProperty[] = "kwTyping";

bool isDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

} // namespace

bool CPanelNumberEdit::isTypingInto(const QWidget* focus) {
    return focus && focus->property(kTypingProperty).toBool();
}

bool CPanelNumberEdit::isTypingKey(int virtualKey) {
    return (virtualKey >= vk::Key0 && virtualKey <= vk::Key0 + 9) || virtualKey == vk::Back ||
           virtualKey == vk::Delete || virtualKey == vk::Home || virtualKey == vk::End ||
           virtualKey == vk::Left || virtualKey == vk::Right || virtualKey == vk::Escape;
}

bool CPanelNumberEdit::handleChar(char16_t character) {
    if (keypadStep()) {
        return true;
    }
    // The main keyboard's plus and minus step the field as the keypad's do.
    if (character == u'+' || character == u'=') {
        Step(+1);
        return true;
    }
    if (character == u'-') {
        Step(-1);
        return true;
    }
    if (character == 13) {
        if (m_typing) {
            enterTypedValue();
            stopTyping();
            emit finished();
        } else {
            requestValueEntry();
        }
        return true;
    }
    if (character == 27) {
        if (m_typing) {
            showValue(); // what was typed is forgotten
            stopTyping();
        }
        emit finished();
        return true;
    }
    if (!m_typing) {
        return true; // every other character is dropped without a sound
    }
    if (isDigit(character)) {
        const QLineEdit* field = edit();
        const qsizetype length = field->text().size() - field->selectedText().size() + 1;
        return length > maxDigits(); // a number longer than the largest one is not taken
    }
    switch (character) {
    case 0x08: // Backspace
    case 0x7F: // Delete
    case 0x01: // Ctrl+A, select all
    case 0x03: // Ctrl+C, copy
    case 0x16: // Ctrl+V, paste: what is pasted keeps only its digits
    case 0x18: // Ctrl+X, cut
        return false;
    default:
        break;
    }
    if (character >= 32) {
        RejectChar(character);
    }
    return true;
}

bool CPanelNumberEdit::handleDoubleClick() {
    requestValueEntry();
    return true; // no word selection
}

void CPanelNumberEdit::textEditedByUser() {
    if (!m_typing) {
        // Nothing may change the text but the field itself; put the value back.
        showValue();
        return;
    }
    // Pasted or dropped text keeps its first digits only; the value waits for Enter.
    QString digits;
    for (const QChar c : edit()->text()) {
        if (isDigit(c.unicode()) && digits.size() < maxDigits()) {
            digits.append(c);
        }
    }
    if (digits != edit()->text()) {
        writeText(digits);
    }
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
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return !m_typing;
    default:
        return true; // cut and paste keys would change the text
    }
}

bool CPanelNumberEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == edit()) {
        switch (event->type()) {
        case QEvent::FocusIn: {
            // Clicked into or reached with Tab: the user means to type. The spin button and the
            // program give the focus for other reasons, and the digits stay step keys.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason == Qt::MouseFocusReason || reason == Qt::TabFocusReason ||
                reason == Qt::BacktabFocusReason) {
                startTyping(reason == Qt::MouseFocusReason);
            }
            break;
        }
        case QEvent::FocusOut: {
            // A dialog or another window taking the keyboard for a while does not end the entry.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (m_typing && reason != Qt::ActiveWindowFocusReason &&
                reason != Qt::PopupFocusReason) {
                enterTypedValue();
                stopTyping();
            }
            break;
        }
        case QEvent::MouseButtonPress:
            // Also a click into the field that had the keyboard already.
            if (!m_typing && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
                startTyping(true);
            }
            break;
        case QEvent::MouseButtonRelease:
            // The click that brought the focus placed the text cursor; typing replaces the
            // whole number instead.
            if (m_selectOnRelease) {
                m_selectOnRelease = false;
                selectWholeText();
            }
            break;
        default:
            break;
        }
    }
    return CNumberEdit::eventFilter(watched, event);
}

void CPanelNumberEdit::startTyping(bool selectOnRelease) {
    if (!edit() || !isIntegerField()) {
        return;
    }
    m_typing = true;
    m_selectOnRelease = selectOnRelease;
    edit()->setProperty(kTypingProperty, true);
    selectWholeText();
    showCaret(true);
}

void CPanelNumberEdit::stopTyping() {
    const bool wasTyping = std::exchange(m_typing, false);
    m_selectOnRelease = false;
    if (edit()) {
        edit()->setProperty(kTypingProperty, false);
        showCaret(false);
    }
    if (wasTyping) {
        emit entryEnded();
    }
}

void CPanelNumberEdit::enterTypedValue() {
    const QString text = edit()->text();
    if (text.isEmpty()) {
        showValue();
    } else {
        SetValue(readInteger(text));
    }
}

int CPanelNumberEdit::maxDigits() const {
    return static_cast<int>(QString::number(std::max(int(maxValue()), -int(minValue()))).size());
}

void CPanelNumberEdit::requestValueEntry() {
    if (QWidget* parent = edit() ? edit()->parentWidget() : nullptr) {
        QCoreApplication::postEvent(
            parent,
            new PostedMessageEvent(wm::ValueEntry, static_cast<std::uint32_t>(controlId()), 0));
    }
}

} // namespace kw
