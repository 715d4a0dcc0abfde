// Keys from the toolkit in the virtual-key codes the program's key rules are written in, and the
// application-wide record of which keys are held (the keypad digits are read as held modifiers
// while clicking steps, so the state must be known whichever widget has the focus).
#pragma once

#include "platform/KeyState.h"

#include <QObject>

class QKeyEvent;

namespace kw {

// 0 for keys the program has no code for. Keypad keys (digits, plus, minus, ...) map to their own
// codes, not to the main keyboard's.
int virtualKeyFromQt(int qtKey, Qt::KeyboardModifiers modifiers);
int virtualKeyOf(const QKeyEvent* event);

// Installed on the application: keeps a KeyState up to date from every key press and release,
// and forgets held keys when the application loses the focus (their releases would go elsewhere).
class KeyStateTracker final : public QObject {
public:
    explicit KeyStateTracker(KeyState& keys, QObject* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyState& m_keys;
};

} // namespace kw
