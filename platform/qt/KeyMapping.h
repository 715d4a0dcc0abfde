// Keys from the toolkit in the virtual-key codes the program's key rules are written in, and the
// application-wide record of which keys are held (the keypad digits are read as held modifiers
// while clicking steps, so the state must be known whichever widget has the focus).
#pragma once

#include "platform/KeyState.h"

#include <QObject>
#include <map>

class QKeyEvent;

namespace kw {

// 0 for keys the program has no code for. Keypad keys (digits, plus, minus, ...) map to their own
// codes, not to the main keyboard's.
int virtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers);
int virtualKeyOf(const QKeyEvent* event);

// Installed on the application: keeps a KeyState up to date from every key press and release,
// and forgets held keys when the application loses the focus (their releases would go elsewhere).
// A release is matched to its press by the physical key (the native scan code), not by what the
// key means at release: a keypad 7 pressed with Num Lock on and released after Num Lock went off
// comes back as Home, and would otherwise leave keypad 7 held for ever.
class KeyStateTracker final : public QObject {
public:
    explicit KeyStateTracker(KeyState& keys, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyState& m_keys;
    // The code each physical key that is down was pressed as, by native scan code (0: none).
    std::map<quint32, int> m_pressedAs;
};

} // namespace kw
