// The main panel's number fields (tempo, default velocity, loop count).
//
// While the grid has the keyboard the digits are step keys, so a field takes typed characters
// only once the user has clicked into it or reached it with Tab: then it takes digits, Backspace,
// Delete and the keys that move in the text, as any edit field does. Enter puts the typed number
// into effect (clamped to the bounds) and Escape forgets it; both hand the keyboard back to the
// grid (the `finished` signal), as does leaving the field, which keeps what was typed. The
// spin button, the keypad's plus and minus keys and the main keyboard's plus and minus keys step
// the field; a double-click, or Enter while nothing is being typed, opens the value entry dialog.
#pragma once

#include "widgets/NumberEdit.h"

namespace kw {

class CPanelNumberEdit final : public CNumberEdit {
    Q_OBJECT
public:
    using CNumberEdit::CNumberEdit;

    // True while the user types into this field.
    bool isTyping() const { return m_typing; }
    // Whether `focus` is a panel field that the user is typing into, and whether the key with
    // virtual-key code `virtualKey` is one that such a field takes (the frame gives it those
    // keys instead of playing them).
    static bool isTypingInto(const QWidget* focus);
    static bool isTypingKey(int virtualKey);

signals:
    // Typing into the field ended, by Enter, Escape or leaving the field: whatever adjusts the
    // value next is an edit of its own.
    void entryEnded();
    // The user pressed Enter or Escape: the keyboard goes back to the grid.
    void finished();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool handleChar(char16_t character) override;
    bool handleDoubleClick() override;
    void textEditedByUser() override;
    bool dropsEditingKey(int qtKey) const override;

private:
    void requestValueEntry();
    void startTyping(bool selectOnRelease);
    void stopTyping();
    // Puts the typed number into effect; an emptied field keeps its value.
    void enterTypedValue();
    int maxDigits() const;

    bool m_typing = false;
    bool m_selectOnRelease = false;
};

} // namespace kw
