#include "platform/qt/KeyMapping.h"

#include <QApplication>
#include <QKeyEvent>

namespace kw {

int virtualKeyFromQt(int key, Qt::KeyboardModifiers modifiers) {
    const bool keypad = modifiers.testFlag(Qt::KeypadModifier);
    if (keypad) {
        if (key >= Qt::Key_0 && key <= Qt::Key_9) {
            return vk::Numpad0 + (key - Qt::Key_0);
        }
        switch (key) {
        case Qt::Key_Plus:
            return vk::Add;
        case Qt::Key_Minus:
            return vk::Subtract;
        case Qt::Key_Asterisk:
            return vk::Multiply;
        case Qt::Key_Slash:
            return vk::Divide;
        case Qt::Key_Period:
        case Qt::Key_Comma:
            return vk::Decimal;
        case Qt::Key_Enter:
            return vk::Return;
        // With Num Lock off the keypad sends the navigation keys; they fall through to the table.
        default:
            break;
        }
    }
    if (key >= Qt::Key_0 && key <= Qt::Key_9) {
        return vk::Key0 + (key - Qt::Key_0);
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        return vk::KeyA + (key - Qt::Key_A);
    }
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        return vk::F1 + (key - Qt::Key_F1);
    }
    switch (key) {
    case Qt::Key_Backspace:
        return vk::Back;
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return vk::Tab;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return vk::Return;
    case Qt::Key_Shift:
        return vk::Shift;
    case Qt::Key_Control:
        return vk::Control;
    case Qt::Key_Alt:
        return vk::Menu;
    case Qt::Key_Pause:
        return vk::Pause;
    case Qt::Key_Escape:
        return vk::Escape;
    case Qt::Key_Space:
        return vk::Space;
    case Qt::Key_PageUp:
        return vk::Prior;
    case Qt::Key_PageDown:
        return vk::Next;
    case Qt::Key_End:
        return vk::End;
    case Qt::Key_Home:
        return vk::Home;
    case Qt::Key_Left:
        return vk::Left;
    case Qt::Key_Up:
        return vk::Up;
    case Qt::Key_Right:
        return vk::Right;
    case Qt::Key_Down:
        return vk::Down;
    case Qt::Key_Insert:
        return vk::Insert;
    case Qt::Key_Delete:
        return vk::Delete;
    case Qt::Key_Comma:
    case Qt::Key_Less:
        return vk::Comma;
    case Qt::Key_Slash:
    case Qt::Key_Question:
        return vk::Slash;
    case Qt::Key_Backslash:
    case Qt::Key_Bar:
        return vk::Backslash;
    // The main keyboard's plus and minus: '=' is the plus key unshifted on many layouts.
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        return vk::OemPlus;
    case Qt::Key_Minus:
    case Qt::Key_Underscore:
        return vk::OemMinus;
    default:
        return 0;
    }
}

int virtualKeyOf(const QKeyEvent* event) {
    return event ? virtualKeyFromQt(event->key(), event->modifiers()) : 0;
}

KeyStateTracker::KeyStateTracker(KeyState& keys, QObject* parent) : QObject(parent), m_keys(keys) {}

bool KeyStateTracker::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool down = event->type() == QEvent::KeyPress;
        int code = virtualKeyOf(key);
        // Events made up by the program itself carry no scan code; they pair by their key.
        if (const quint32 scan = key->nativeScanCode(); scan != 0) {
            if (down) {
                // A key held while Num Lock changes repeats under its new meaning: the old one
                // is no longer held.
                if (const auto held = m_pressedAs.find(scan);
                    held != m_pressedAs.end() && held->second != code) {
                    m_keys.setDown(held->second, false);
                    m_pressedAs.erase(held);
                }
                if (code != 0) {
                    m_pressedAs[scan] = code;
                }
            } else if (const auto pressed = m_pressedAs.find(scan); pressed != m_pressedAs.end()) {
                code = pressed->second;
                m_pressedAs.erase(pressed);
            }
        }
        if (code != 0) {
            m_keys.setDown(code, down);
        }
        // Ctrl and Shift follow their own presses and releases; for other keys the event's
        // modifiers are taken too, so that a Ctrl pressed while another window had the focus
        // still counts.
        if (key->key() != Qt::Key_Control) {
            m_keys.setDown(vk::Control, key->modifiers().testFlag(Qt::ControlModifier));
        }
        if (key->key() != Qt::Key_Shift) {
            m_keys.setDown(vk::Shift, key->modifiers().testFlag(Qt::ShiftModifier));
        }
        break;
    }
    case QEvent::ApplicationDeactivate:
        m_keys.releaseAll();
        m_pressedAs.clear();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace kw
