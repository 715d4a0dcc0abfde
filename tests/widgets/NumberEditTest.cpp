/*
 * Drives CNumberEdit and CPanelNumberEdit with Qt key and mouse events on a small form and checks
 * the stored value, the shown text, the signals and the beeps. A CNumberEdit integer field takes
 * digits as they come and corrects the number at each keystroke. A CPanelNumberEdit drops digits
 * until the user clicks or tabs into it; then it collects them and sets the value when the entry
 * ends. Fixture supplies the form, the attached field and the key tracking, and TypingField adds a
 * shown window and signal spies.
 */
#include "widgets/NumberEdit.h"

#include "platform/KeyState.h"
#include "platform/WindowMessages.h"
#include "platform/qt/KeyMapping.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/WindowRegistry.h"
#include "support/RecordingMessageBoxService.h"
#include "widgets/DialogBuilder.h"
#include "widgets/PanelNumberEdit.h"
#include "widgets/ThreeDControls.h"

#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace kw {
namespace {

constexpr int kEditId = 150;
constexpr int kSpinId = 130;

// Edit 150 and the spin button make up one number field. Edit 151 is attached to no field and
// serves as the place where the focus can go instead.
constexpr ControlTemplate kControls[] = {
    {kEditId, ControlKind::Edit, "", 10, 10, 20, 12},
    {kSpinId, ControlKind::Spin, "", 30, 10, 8, 12},
    {151, ControlKind::Edit, "", 50, 10, 20, 12},
};
constexpr DialogTemplate kForm{1, "", 100, 40, kControls};

// Posted messages may post further ones; deliver until the queue is quiet.
void drainPosted() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

// Records the value entry requests and rejected characters a parent receives.
class Parent final : public QWidget {
public:
    Parent() { buildDialog(kForm, this); }
    std::vector<std::uint32_t> valueEntries;

protected:
    bool event(QEvent* e) override {
        // Every posted message stops here, recorded or not; other events take the normal path.
        // Requests come through the event queue, so a test calls drainPosted before it looks at
        // valueEntries.
        if (e->type() == PostedMessageEvent::eventType()) {
            auto* posted = static_cast<PostedMessageEvent*>(e);
            if (posted->message() == wm::ValueEntry) {
                valueEntries.push_back(posted->wParam());
            }
            return true;
        }
        return QWidget::event(e);
    }
};

// The order of the members matters: they are built from top to bottom and destroyed in reverse.
// The field is given keys and messages and attaches to a child of parent, so it is declared after
// them and goes before them.
template <typename Field> struct Fixture {
    KeyState keys;
    KeyStateTracker tracker{keys};
    RecordingMessageBoxService messages;
    Parent parent;
    Field field{keys, messages};
    QLineEdit* edit = nullptr;

    Fixture() {
        // A filter on the application sees an event before the receiving widget does, so the
        // tracker has had a key press by the time the field handles it.
        qApp->installEventFilter(&tracker);
        field.Attach(&parent, kEditId, CNumberEdit::kIntegerField, kSpinId);
        edit = findControlAs<QLineEdit>(&parent, kEditId);
    }
    // The body runs before the members are destroyed, so the tracker gets no events while the
    // widgets are being torn down.
    ~Fixture() { qApp->removeEventFilter(&tracker); }

    // The caret at the end and nothing selected, so that typing appends.
    void caretToEnd() {
        // SetValue leaves the whole number selected, and the next character would replace it:
        // typing 2 after a selected 1 would give 2 and not 12.
        edit->deselect();
        edit->end(false);
    }
};

TEST(NumberEdit, ConstructionStateAndAttach) {
    KeyState keys;
    RecordingMessageBoxService messages;
    Parent parent;
    CNumberEdit field(keys, messages);
    EXPECT_EQ(field.kind(), 0);
    EXPECT_EQ(field.minValue(), 0);
    EXPECT_EQ(field.maxValue(), 32767);
    EXPECT_EQ(field.value(), 0);
    // An id the parent lacks: 0, and only the kind is taken.
    EXPECT_EQ(field.Attach(&parent, 999, CNumberEdit::kIntegerField, 0), 0);
    EXPECT_EQ(field.kind(), CNumberEdit::kIntegerField);
    EXPECT_EQ(field.edit(), nullptr);
    field.SetValue(5); // unattached: keeps the value, shows nothing
    EXPECT_EQ(field.value(), 5);
    // A failed Attach does not use the field up: a second call with an id the parent has returns
    // 1, and it also makes the edit the buddy of the spin button.
    EXPECT_EQ(field.Attach(&parent, kEditId, CNumberEdit::kIntegerField, kSpinId), 1);
    EXPECT_EQ(field.controlId(), kEditId);
    EXPECT_EQ(findControlAs<SpinButton>(&parent, kSpinId)->buddy(), field.edit());
}

// One call on a field that starts at `start` within 1..250 (or fresh when start is -1).
struct RangeCase {
    const char* name;
    int start; // value set first (-1: a fresh field, text empty)
    int op;    // 0 SetRange(a, b), 1 SetValue(a), 2 Step(a)
    int a, b;
    int value; // expected value afterwards
    const char* text;
    int notifications; // change notifications from the call itself
    bool selected;     // whole text selected afterwards
};
// GoogleTest finds this overload through the namespace of the type and prints the name of a
// failing case; without it the message would show the bytes of the struct.
void PrintTo(const RangeCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberEditRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(NumberEditRange, FollowsTheRules) {
    const RangeCase& c = GetParam();
    Fixture<CNumberEdit> f;
    // A start of -1 skips the set-up, so the field still has the value 0 and the bounds 0 to
    // 32767. That is how SetRange(1, 250) comes to raise 0 to 1.
    if (c.start >= 0) {
        f.field.SetRange(1, 250);
        f.field.SetValue(c.start);
    }
    // The SetValue of the set-up selects the text, and a leftover selection would break the cases
    // that expect none. The spy is made after the set-up too, so it counts only what the call
    // under test emits.
    f.edit->deselect();
    QSignalSpy changed(&f.field, &CNumberEdit::changed);
    switch (c.op) {
    case 0:
        f.field.SetRange(c.a, c.b);
        break;
    case 1:
        f.field.SetValue(c.a);
        break;
    case 2:
        f.field.Step(c.a);
        break;
    }
    EXPECT_EQ(f.field.value(), c.value);
    EXPECT_EQ(f.edit->text().toStdString(), c.text);
    EXPECT_EQ(changed.count(), c.notifications);
    EXPECT_EQ(f.edit->hasSelectedText() && f.edit->selectedText() == f.edit->text(), c.selected);
}

// SetValue clamps, shows, selects and notifies even when the value stays the same. SetRange
// rewrites only when the value has to move, and then without selecting: 200 under the bounds 1 to
// 127 becomes 127 with one notification, while 120 under 1 to 250 gives none. The lambda supplies
// the test names, which have to be unique in the suite and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberEditRange,
    ::testing::Values(RangeCase{"FreshFieldTakesTheMinimum", -1, 0, 1, 250, 1, "1", 1, false},
                      RangeCase{"ValueInsideIsNotRedrawn", 120, 0, 1, 250, 120, "120", 0, false},
                      RangeCase{"ValueAboveMovesDown", 200, 0, 1, 127, 127, "127", 1, false},
                      RangeCase{"ReversedRangeIsIgnored", 120, 0, 130, 125, 120, "120", 0, false},
                      RangeCase{"SetValueBelowGivesMinimum", 120, 1, 0, 0, 1, "1", 1, true},
                      RangeCase{"SetValueAboveGivesMaximum", 120, 1, 300, 0, 250, "250", 1, true},
                      RangeCase{"SetValueSameValueStillShows", 120, 1, 120, 0, 120, "120", 1, true},
                      RangeCase{"StepUp", 120, 2, 1, 0, 121, "121", 1, true},
                      RangeCase{"StepDown", 120, 2, -1, 0, 119, "119", 1, true},
                      // At a bound a step is ignored silently: no rewrite, no notification.
                      RangeCase{"StepPastMaximum", 250, 2, 1, 0, 250, "250", 0, false},
                      RangeCase{"StepPastMinimum", 1, 2, -1, 0, 1, "1", 0, false}),
    [](const auto& p) { return std::string(p.param.name); });

// A new field holds 0, which is below the new minimum, so setting the bounds is enough to raise
// the value to 10.
TEST(NumberEdit, SetRangeClampsTheStoredValueFromBelow) {
    Fixture<CNumberEdit> f;
    f.field.SetRange(10, 20);
    EXPECT_EQ(f.field.value(), 10);
    EXPECT_EQ(f.field.minValue(), 10);
    EXPECT_EQ(f.field.maxValue(), 20);
}

TEST(NumberEdit, StepDoesNothingOutsideIntegerFields) {
    KeyState keys;
    RecordingMessageBoxService messages;
    Parent parent;
    CNumberEdit field(keys, messages);
    field.Attach(&parent, kEditId, CNumberEdit::kLetters, 0);
    // The bounds act on the stored value of a letter field as well and raise it from 0 to 1. A
    // step that took effect would then give 2.
    field.SetRange(1, 10);
    field.Step(1);
    EXPECT_EQ(field.value(), 1);
    // Showing is for integer fields only.
    EXPECT_TRUE(field.edit()->text().isEmpty());
}

// Typing into a CNumberEdit integer field with bounds 1..32.
struct TypingCase {
    const char* name;
    int start;
    std::vector<int> keys; // Qt keys, typed in order at the end of the text
    const char* text;
    int value;
    int beeps;
};
void PrintTo(const TypingCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberEditTyping : public ::testing::TestWithParam<TypingCase> {};

TEST_P(NumberEditTyping, KeepsDigitsWithinBounds) {
    const TypingCase& c = GetParam();
    Fixture<CNumberEdit> f;
    f.field.SetRange(1, 32);
    f.field.SetValue(c.start);
    f.caretToEnd();
    for (int key : c.keys) {
        QTest::keyClick(f.edit, static_cast<Qt::Key>(key));
    }
    EXPECT_EQ(f.edit->text().toStdString(), c.text);
    EXPECT_EQ(f.field.value(), c.value);
    EXPECT_EQ(f.messages.beeps(), c.beeps);
}

// 3 followed by 5 reads 35, which is above 32 and is rewritten as 32 without a beep. Deleting the
// 7 leaves an empty text, which is replaced by the minimum 1. A refused character leaves text and
// value alone and beeps once.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberEditTyping,
    ::testing::Values(
        TypingCase{"DigitAppended", 1, {Qt::Key_2}, "12", 12, 0},
        TypingCase{"AboveMaximumRewritten", 3, {Qt::Key_5}, "32", 32, 0},
        TypingCase{"EmptiedFieldTakesMinimum", 7, {Qt::Key_Backspace}, "1", 1, 0},
        TypingCase{"LetterRefusedWithBeep", 3, {Qt::Key_A}, "3", 3, 1},
        // A plus from the main keyboard is an ordinary character of the class "other".
        TypingCase{"MainKeyboardPlusRefused", 3, {Qt::Key_Plus}, "3", 3, 1},
        TypingCase{"TwoLettersTwoBeeps", 3, {Qt::Key_X, Qt::Key_Y}, "3", 3, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(NumberEdit, RejectedCharacterTellsTheParentFirst) {
    Fixture<CNumberEdit> f;
    f.field.SetRange(1, 32);
    QSignalSpy rejected(&f.field, &CNumberEdit::characterRejected);
    QTest::keyClick(f.edit, Qt::Key_Q);
    ASSERT_EQ(rejected.count(), 1);
    // The first argument of the signal is the control id, which tells a receiver which field
    // refused the character.
    EXPECT_EQ(rejected.at(0).at(0).toInt(), kEditId);
    EXPECT_EQ(f.messages.beeps(), 1);
}

TEST(NumberEdit, LetterFieldTakesLettersAndRefusesDigits) {
    KeyState keys;
    RecordingMessageBoxService messages;
    Parent parent;
    CNumberEdit field(keys, messages);
    field.Attach(&parent, kEditId, CNumberEdit::kLetters, 0);
    auto* edit = field.edit();
    // Sent without Shift, the key arrives as a lower-case b, hence the expected text.
    QTest::keyClick(edit, Qt::Key_B);
    QTest::keyClick(edit, Qt::Key_4);
    EXPECT_EQ(edit->text().toStdString(), "b");
    EXPECT_EQ(messages.beeps(), 1);
}

// Keypad plus and minus step the field whichever character arrives with them.
struct KeypadCase {
    const char* name;
    bool panel; // CPanelNumberEdit instead of CNumberEdit
    Qt::Key key;
    int value;
};
void PrintTo(const KeypadCase& c, std::ostream* os) {
    *os << c.name;
}

class NumberEditKeypad : public ::testing::TestWithParam<KeypadCase> {};

TEST_P(NumberEditKeypad, StepsAndDropsTheCharacter) {
    const KeypadCase& c = GetParam();
    // A generic lambda, because the two fixtures are unrelated types with different field classes
    // and the same steps have to be compiled for each.
    auto run = [&](auto& f) {
        f.field.SetRange(1, 250);
        f.field.SetValue(120);
        f.caretToEnd();
        // The keypad modifier separates this key from the plus of the main keyboard, which a
        // CNumberEdit refuses with a beep. The text has to end as 121 and not as 120+, so the
        // character that comes with the key must be dropped.
        QTest::keyClick(f.edit, c.key, Qt::KeypadModifier);
        EXPECT_EQ(f.field.value(), c.value);
        EXPECT_EQ(f.edit->text(), QString::number(c.value));
        EXPECT_EQ(f.messages.beeps(), 0);
    };
    if (c.panel) {
        Fixture<CPanelNumberEdit> f;
        run(f);
    } else {
        Fixture<CNumberEdit> f;
        run(f);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NumberEditKeypad,
                         ::testing::Values(KeypadCase{"PlainPlus", false, Qt::Key_Plus, 121},
                                           KeypadCase{"PlainMinus", false, Qt::Key_Minus, 119},
                                           KeypadCase{"PanelPlus", true, Qt::Key_Plus, 121},
                                           KeypadCase{"PanelMinus", true, Qt::Key_Minus, 119}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(NumberEdit, KeypadPlusAtTheMaximumChangesNothing) {
    Fixture<CPanelNumberEdit> f;
    f.field.SetRange(1, 250);
    f.field.SetValue(250);
    // Counting starts after SetValue has notified. A step that clamped and showed 250 again would
    // leave the value looking right but would be caught here.
    QSignalSpy changed(&f.field, &CNumberEdit::changed);
    QTest::keyClick(f.edit, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_EQ(f.field.value(), 250);
    EXPECT_EQ(changed.count(), 0);
}

TEST(NumberEdit, SpinClicksFocusTheFieldAndStep) {
    Fixture<CNumberEdit> f;
    f.field.SetRange(1, 250);
    f.field.SetValue(120);
    f.parent.show();
    // Without an active window no widget holds the keyboard focus, and the focusWidget() check
    // below could not succeed.
    QApplication::setActiveWindow(&f.parent);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.parent));
    // Puts the focus elsewhere, so that the click on the spin button has to bring it to the field.
    findControl(&f.parent, 151)->setFocus();
    auto* spin = findControlAs<SpinButton>(&f.parent, kSpinId);
    // A click near the top edge steps up and one near the bottom edge steps down, so the value
    // goes 120, 121, 120, 119.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, 1));
    EXPECT_EQ(f.field.value(), 121);
    EXPECT_EQ(QApplication::focusWidget(), f.edit);
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, spin->height() - 2));
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() / 2, spin->height() - 2));
    EXPECT_EQ(f.field.value(), 119);
    // The field shows no text cursor.
    EXPECT_EQ(f.edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, f.edit), 0);
}

TEST(NumberEdit, SelectionShowsOnlyWithTheFocus) {
    Fixture<CNumberEdit> f;
    f.field.SetRange(1, 250);
    f.parent.show();
    QApplication::setActiveWindow(&f.parent);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f.parent));
    findControl(&f.parent, 151)->setFocus();
    // Selected while another control has the focus: kept, but not shown.
    f.field.SetValue(120);
    EXPECT_EQ(f.edit->selectedText().toStdString(), "120");
    // The highlight takes the colour of the background, which hides the selection without dropping
    // it. The palette is a copy, so it has to be fetched again after the focus has moved.
    const QPalette unfocused = f.edit->palette();
    EXPECT_EQ(unfocused.color(QPalette::Active, QPalette::Highlight),
              unfocused.color(QPalette::Active, QPalette::Base));
    f.edit->setFocus();
    const QPalette focused = f.edit->palette();
    EXPECT_NE(focused.color(QPalette::Active, QPalette::Highlight),
              focused.color(QPalette::Active, QPalette::Base));
}

TEST(PanelNumberEdit, TypedCharactersAreDroppedSilently) {
    Fixture<CPanelNumberEdit> f;
    f.field.SetRange(1, 250);
    f.field.SetValue(120);
    f.caretToEnd();
    QSignalSpy changed(&f.field, &CNumberEdit::changed);
    // Backspace and Delete are included because they would change the text without bringing a
    // printable character. No click or Tab came first, so the field is not being typed into and
    // drops the keys without the beep a CNumberEdit gives.
    for (Qt::Key key : {Qt::Key_5, Qt::Key_A, Qt::Key_Backspace, Qt::Key_Delete}) {
        QTest::keyClick(f.edit, key);
    }
    EXPECT_EQ(f.edit->text().toStdString(), "120");
    EXPECT_EQ(f.field.value(), 120);
    EXPECT_EQ(f.messages.beeps(), 0);
    EXPECT_EQ(changed.count(), 0);
    drainPosted();
    EXPECT_TRUE(f.parent.valueEntries.empty());
}

// The equals key steps up without Shift, just as the plus does with it. A plain CNumberEdit
// differs: there the plus of the main keyboard is refused.
TEST(PanelNumberEdit, MainKeyboardPlusAndMinusStepLikeTheKeypads) {
    struct Case {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        int start, expected;
    } const cases[] = {
        {Qt::Key_Equal, Qt::NoModifier, 120, 121},
        {Qt::Key_Plus, Qt::ShiftModifier, 120, 121},
        {Qt::Key_Minus, Qt::NoModifier, 120, 119},
        {Qt::Key_Equal, Qt::NoModifier, 250, 250}, // a step past a bound is ignored
        {Qt::Key_Minus, Qt::NoModifier, 1, 1},
    };
    for (const Case& c : cases) {
        Fixture<CPanelNumberEdit> f;
        f.field.SetRange(1, 250);
        f.field.SetValue(c.start);
        // The number is still selected from SetValue, so a character that got through to the edit
        // would replace it and show up in the text.
        QTest::keyClick(f.edit, c.key, c.modifiers);
        EXPECT_EQ(f.field.value(), c.expected) << c.key;
        EXPECT_EQ(f.edit->text().toStdString(), std::to_string(c.expected)) << c.key;
    }
}

// A panel field in a window of its own, as the user finds it: clicked into, typed into.
struct TypingField : Fixture<CPanelNumberEdit> {
    // The base class is complete before these initialisers run, so parent already has its controls
    // and field is attached.
    QLineEdit* other = findControlAs<QLineEdit>(&parent, 151);
    QSignalSpy changed{&field, &CNumberEdit::changed};
    // Enter and Escape raise finished. The end of an entry raises entryEnded, also when the user
    // just clicks elsewhere, so the two counts differ in that case.
    QSignalSpy finished{&field, &CPanelNumberEdit::finished};
    QSignalSpy ended{&field, &CPanelNumberEdit::entryEnded};

    TypingField() {
        field.SetRange(1, 250);
        field.SetValue(120);
        // A click moves the focus only to a widget that accepts it that way, and the > of a script
        // relies on this to leave the field.
        other->setFocusPolicy(Qt::StrongFocus);
        parent.show();
        QApplication::setActiveWindow(&parent);
        (void)QTest::qWaitForWindowActive(&parent);
        // SetRange moved the value from 0 to 1 and SetValue from 1 to 120, which gave two
        // notifications. They are dropped so that the tests count from the first action of the
        // user.
        changed.clear();
    }
    void clickInto() { QTest::mouseClick(edit, Qt::LeftButton, Qt::NoModifier, QPoint(3, 5)); }
    // Digits as they are; \b Backspace, \r Enter, \x1b Escape, > clicks the other field.
    void type(const char* script) {
        // Keys go straight to the edit, whatever has the focus. In a script, \x1b has to come last
        // or the literal has to be split after it, because a hex escape in C++ also takes in the
        // hex digits that follow.
        for (const char* k = script; *k; ++k) {
            switch (*k) {
            case '\b':
                QTest::keyClick(edit, Qt::Key_Backspace);
                break;
            case '\r':
                QTest::keyClick(edit, Qt::Key_Return);
                break;
            case '\x1b':
                QTest::keyClick(edit, Qt::Key_Escape);
                break;
            case '>':
                QTest::mouseClick(other, Qt::LeftButton);
                break;
            default:
                QTest::keyClicks(edit, QString(QLatin1Char(*k)));
                break;
            }
        }
    }
    // The width tells the two states of the field apart: above 0 while it is being typed into, 0
    // otherwise.
    int caretWidth() const {
        return edit->style()->pixelMetric(QStyle::PM_TextCursorWidth, nullptr, edit);
    }
};

// After the click the first key acts on the whole number: 7 replaces 120, and Backspace empties
// the field. The digit limit comes from the maximum, so 250 allows three and 1234 loses its 4,
// while 999 fits and is brought down to 250 as a value. In the Backspace row the text goes 95, 9,
// 98.
TEST(PanelNumberEdit, ClickedIntoItTakesTypedNumbers) {
    struct Case {
        const char* what;
        const char* keys;
        const char* text; // the field's text at the end
        int value;
        int finished; // Enter or Escape, which hand the keyboard back
    } const cases[] = {
        {"a number and Enter", "100\r", "100", 100, 1},
        {"typing replaces the whole number", "7\r", "7", 7, 1},
        {"above the maximum: the maximum", "999\r", "250", 250, 1},
        {"below the minimum: the minimum", "0\r", "1", 1, 1},
        {"no more digits than the maximum has", "1234\r", "123", 123, 1},
        {"Backspace takes the last digit back", "95\b8\r", "98", 98, 1},
        {"an emptied field keeps its value", "\b\r", "120", 120, 1},
        {"Escape forgets what was typed", "60\x1b", "120", 120, 1},
        {"leaving the field keeps what was typed", "45>", "45", 45, 0},
    };
    for (const Case& c : cases) {
        // A new window for each row, so that no focus, selection or signal count carries over.
        TypingField f;
        f.clickInto();
        ASSERT_TRUE(f.field.isTyping()) << c.what;
        EXPECT_GT(f.caretWidth(), 0) << c.what << ": a field being typed into shows its caret";
        f.type(c.keys);
        EXPECT_EQ(f.edit->text().toStdString(), c.text) << c.what;
        EXPECT_EQ(f.field.value(), c.value) << c.what;
        // A click on the other edit keeps the 45 but does not raise finished: the focus has
        // already gone where the user put it.
        EXPECT_EQ(f.finished.count(), c.finished) << c.what;
        EXPECT_EQ(f.ended.count(), 1) << c.what;
        EXPECT_FALSE(f.field.isTyping()) << c.what;
        EXPECT_EQ(f.caretWidth(), 0) << c.what;
        EXPECT_EQ(f.messages.beeps(), 0) << c.what;
        // Outside an entry Enter posts a request for the dialog. Such a request would arrive late,
        // so the queue is emptied before the list is checked.
        drainPosted();
        EXPECT_TRUE(f.parent.valueEntries.empty()) << c.what << ": Enter opened the dialog";
    }
}

TEST(PanelNumberEdit, TheValueChangesOnlyWhenTheNumberIsEntered) {
    TypingField f;
    f.clickInto();
    // A tempo of 1 and then 10 on the way to 100 would be heard while playing.
    f.type("10");
    EXPECT_EQ(f.changed.count(), 0);
    EXPECT_EQ(f.field.value(), 120);
    EXPECT_EQ(f.edit->text().toStdString(), "10");
    // The last digit completes 100, and Enter takes the value there from 120 in one step, with a
    // single notification.
    f.type("0\r");
    EXPECT_EQ(f.changed.count(), 1);
    EXPECT_EQ(f.field.value(), 100);
}

TEST(PanelNumberEdit, WhileTypingALetterIsRefusedAndPastedTextKeepsItsDigits) {
    TypingField f;
    f.clickInto();
    QTest::keyClick(f.edit, Qt::Key_A);
    EXPECT_EQ(f.messages.beeps(), 1);
    EXPECT_EQ(f.edit->text().toStdString(), "120");
    // Qt raises textEdited for edits by the user and not for setText, so the test emits it by
    // hand. The digits in the text are 7, 8, 9 and 0, and the limit of three leaves 789.
    f.edit->setText(QStringLiteral("7a8b9c0"));
    emit f.edit->textEdited(f.edit->text());
    EXPECT_EQ(f.edit->text().toStdString(), "789");
    // The bounds apply when the entry ends: 789 stood in the text although it is above 250, and
    // Enter brings it down.
    f.type("\r");
    EXPECT_EQ(f.field.value(), 250);
}

TEST(PanelNumberEdit, FocusGivenByTheProgramTakesNoTyping) {
    // The spin button and the program give the focus without meaning to type: the digits stay
    // the panel's, and Enter asks for the value entry dialog.
    TypingField f;
    // The focus reason decides whether an entry starts: this one leaves the field closed to
    // digits, while the Tab reason further down opens it.
    f.edit->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(f.field.isTyping());
    f.type("55\r");
    EXPECT_EQ(f.edit->text().toStdString(), "120");
    drainPosted();
    EXPECT_EQ(f.parent.valueEntries.size(), 1u);
    // Escape still hands the keyboard back.
    f.type("\x1b");
    EXPECT_EQ(f.finished.count(), 1);
    // Reached with Tab, the field is typed into.
    f.other->setFocus(Qt::OtherFocusReason);
    // The focus had to go to the other edit first. Calling setFocus on the widget that already has
    // it sends no focus event, and the Tab reason would go unnoticed.
    f.edit->setFocus(Qt::TabFocusReason);
    EXPECT_TRUE(f.field.isTyping());
    f.type("42\r");
    EXPECT_EQ(f.field.value(), 42);
}

TEST(PanelNumberEdit, EnterAndDoubleClickAskForValueEntry) {
    Fixture<CPanelNumberEdit> f;
    f.field.SetRange(1, 250);
    f.field.SetValue(120);
    // Enter as the frame delivers it: a character message to the focused field.
    QCoreApplication::postEvent(f.edit, new PostedMessageEvent(wm::Char, 13, 0));
    drainPosted();
    ASSERT_EQ(f.parent.valueEntries.size(), 1u);
    EXPECT_EQ(f.parent.valueEntries[0], static_cast<std::uint32_t>(kEditId));
    // SetValue left the number selected, which the check below would mistake for a word picked by
    // the double-click.
    f.edit->deselect();
    QTest::mouseDClick(f.edit, Qt::LeftButton);
    drainPosted();
    ASSERT_EQ(f.parent.valueEntries.size(), 2u);
    EXPECT_EQ(f.parent.valueEntries[1], static_cast<std::uint32_t>(kEditId));
    // The double-click selects no word: it never reached the edit control.
    EXPECT_FALSE(f.edit->hasSelectedText());
    EXPECT_EQ(f.edit->text().toStdString(), "120");
}

// A panel field that is not being typed into throws the foreign text away as a whole: 9999 becomes
// the old 120 again and is not clamped to 250.
TEST(PanelNumberEdit, PastedTextIsPutBack) {
    Fixture<CPanelNumberEdit> f;
    f.field.SetRange(1, 250);
    f.field.SetValue(120);
    // The user's edits by any other way than typing (here the same signal a paste raises).
    f.edit->setText(QStringLiteral("9999"));
    emit f.edit->textEdited(f.edit->text());
    EXPECT_EQ(f.edit->text().toStdString(), "120");
    EXPECT_EQ(f.field.value(), 120);
}

// The field reads the new text as a number, finds 99 above 32 and rewrites both text and value, as
// it does when 35 is typed.
TEST(NumberEdit, PastedNumberIsClampedLikeTyping) {
    Fixture<CNumberEdit> f;
    f.field.SetRange(1, 32);
    f.field.SetValue(3);
    f.edit->setText(QStringLiteral("99"));
    emit f.edit->textEdited(f.edit->text());
    EXPECT_EQ(f.edit->text().toStdString(), "32");
    EXPECT_EQ(f.field.value(), 32);
}

// The whole text has to be a number, so 7x gives 0 and not the leading 7. A result of 0 can
// therefore mean a real zero, an empty text or an unreadable one.
TEST(NumberEdit, ReadIntegerTakesSignedDecimalOrZero) {
    struct Case {
        const char* text;
        int value;
    } const cases[] = {{"", 0}, {"abc", 0}, {"12", 12}, {"-5", -5}, {"7x", 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(CNumberEdit::readInteger(QString::fromLatin1(c.text)), c.value) << c.text;
    }
}

} // namespace
} // namespace kw
