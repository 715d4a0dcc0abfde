// The bounded integer field: an edit control from a dialog template, taken over by this object.
//
// The object keeps its own value and bounds and shows the value as decimal text. It steps by one
// from a spin button beside it or from the numeric keypad's plus and minus keys (read as held
// keys, so a plus typed on the main keyboard is an ordinary character). Typing is filtered by
// character class; in an integer field a typed number is clamped to the bounds at once, so the
// field is never empty or out of range.
//
// Window thread only.
#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <cstdint>

class QWidget;

namespace kw {

class KeyState;
class MessageBoxService;

class CNumberEdit : public QObject {
    Q_OBJECT
public:
    // Character classes, as bits of `kind`. Control characters pass in every kind.
    static constexpr int kDigits = 1;
    static constexpr int kLetters = 2;
    static constexpr int kOther = 4;
    static constexpr int kIntegerField = kDigits;

    CNumberEdit(const KeyState& keys, MessageBoxService& messages, QObject* parent = nullptr);
    ~CNumberEdit() override;

    // Takes over the parent's edit control `editId`; with a spin button id, that button's clicks
    // step this field from now on. Returns 1, or 0 when the parent has no such edit control.
    int Attach(QWidget* parent, int editId, int kind, int spinId);
    // Ignored when maximum < minimum. The value is shown only if it had to move into the range.
    void SetRange(int minimum, int maximum);
    // Clamps, shows and selects the whole text.
    void SetValue(int v);
    // One step up (+1) or down (-1); a step past a bound is ignored without a sound.
    void Step(int delta);
    // A typed character this field does not take: tells the parent, then beeps.
    virtual void RejectChar(char16_t character);

    std::int16_t kind() const { return m_kind; }
    std::int16_t minValue() const { return m_minValue; }
    std::int16_t maxValue() const { return m_maxValue; }
    std::int16_t value() const { return m_value; }
    bool isIntegerField() const { return m_kind == kIntegerField; }
    QLineEdit* edit() const { return m_edit; }
    int controlId() const;

    // The text read as a signed decimal number; empty or non-numeric text reads as 0.
    static int readInteger(const QString& text);

signals:
    // The field's text was written or edited (the edit control's change notification).
    void changed();
    // A typed character was refused; `controlId` is this field's.
    void characterRejected(int controlId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // One typed character, whether from a key press or from a character message posted by the
    // frame (Enter). Returns true when the character is dealt with and must not reach the edit.
    virtual bool handleChar(char16_t character);
    virtual bool handleDoubleClick() { return false; }
    // The user changed the text by other means than typing here (paste, drag, Delete).
    virtual void textEditedByUser();
    // Keys without a character that the edit control would act on; true drops them.
    virtual bool dropsEditingKey(int qtKey) const;

    void showValue();
    // Sets the text without a change notification (the value is not touched).
    void writeText(const QString& text);
    void showCaret(bool show);
    void selectWholeText();
    void showSelection(bool show);
    bool keypadStep();
    const KeyState& keys() const { return m_keys; }

private:
    void spinClicked(int code);
    void insertCharacter(char16_t character);

    const KeyState& m_keys;
    MessageBoxService& m_messages;
    QPointer<QLineEdit> m_edit;
    std::int16_t m_kind = 0;
    std::int16_t m_minValue = 0;
    std::int16_t m_maxValue = 32767;
    std::int16_t m_value = 0;
    bool m_writing = false;
};

} // namespace kw
