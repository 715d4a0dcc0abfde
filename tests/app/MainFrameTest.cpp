/*
 * Runs the whole desktop program in the test process, on the recorded services of PanelWorld, and
 * drives it as a user would, through menu actions, key clicks and mouse clicks. Desktop starts the
 * application and hands out its frame and view; a test then sets the focus, sends keys and reads
 * the result from the sequencer state, the widgets, the recorded messages or the keyForwarded
 * signal. Much of it pins down who gets a key: the panel, the grid or a number field. Handlers for
 * modal dialogs are registered before the key or command that opens the dialog.
 */
#include "app/MainFrame.h"

#include "app/AboutDlg.h"
#include "app/Profile.h"
#include "app/ZelbApp.h"
#include "dialogs/EditValueDlg.h"
#include "dialogs/TrackCopyDlg.h"
#include "files/BankFile.h"
#include "grid/TrackGrid.h"
#include "grid/TrackGridLayout.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"

#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QStatusBar>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace kw {
namespace {

using testing::PanelWorld;
using testing::whenModal;

// Handling one event can post another, so a single pass might stop halfway through a chain; a few
// passes let such follow-up work finish before a test looks at the result.
void drainPosted() {
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
}

// The whole program as start-up makes it, on recorded services, its window active.
struct Desktop {
    // The order of these members matters: the profile's path comes from dir, and app is built from
    // world and profile. Destruction runs the other way round, so the application goes before the
    // things it was given.
    PanelWorld world;
    QTemporaryDir dir;
    Profile profile{dir.filePath(QStringLiteral("zelb.ini"))};
    CZelbApp app{world.services(), world.help, profile};
    CMainFrame* frame = nullptr;
    CZelbView* view = nullptr;

    Desktop() {
        // A constructor cannot use the fatal ASSERT macros, so a failed start just leaves frame
        // and view null. Tests therefore assert on frame before they use anything else.
        if (app.InitInstance()) {
            frame = app.mainFrame();
            view = app.view();
            QApplication::setActiveWindow(frame);
            (void)QTest::qWaitForWindowActive(frame);
        }
    }
    // Gives the focus without a mouse click, which matters for the number fields: focused this way
    // they leave digits to the panel, while a click makes them take typed numbers. The id must
    // belong to a control of the view, as the result is used unchecked.
    QWidget* focus(int controlId) {
        QWidget* w = findControl(view, controlId);
        w->setFocus(Qt::OtherFocusReason);
        return w;
    }
    // The key goes to whatever has the focus at this moment, not to the control last passed to
    // focus(), so a key that moves the focus decides where the next one lands. With no focus
    // widget the frame gets it.
    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        QTest::keyClick(target ? target : frame, key, modifiers);
        drainPosted();
    }
};

TEST(CZelbApp, StartsTheFrameWithTheClassicLook) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    EXPECT_EQ(d.frame->windowTitle().toStdString(), "KETTLEWERK");
    EXPECT_EQ(d.app.document().title().toStdString(), "Zelb");
    EXPECT_EQ(CZelbDoc::typeName().toStdString(), "Zelb Document");
    EXPECT_EQ(d.frame->centralWidget(), d.view);
    EXPECT_TRUE(d.frame->findChildren<QToolBar*>().isEmpty());
    EXPECT_EQ(d.frame->findChild<QStatusBar*>(), nullptr);
    EXPECT_EQ(QApplication::style()->name().toLower().toStdString(), "windows");
    const QColor grey(192, 192, 192);
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), grey);
    EXPECT_EQ(QApplication::palette().color(QPalette::Button), grey);
    // The grey is for windows and buttons; the background of text fields must stay a different
    // colour.
    EXPECT_NE(QApplication::palette().color(QPalette::Base), grey);
    EXPECT_EQ(d.view->bpmField().value(), 120);
    EXPECT_NE(QApplication::focusWidget(), nullptr);
}

TEST(CMainFrame, MenuTextsAsTheResourceHasThem) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    const std::vector<std::vector<std::string>> expected = {
        // The recent-file entry stands in for the list while it is empty.
        {"&File", "&New", "&Open ", "&Save", "Save &As", "&Export Audio...", "Export &MIDI File...",
         "", "Recent File", "", "E&xit"},
        {"&Edit", "&Undo                 Ctrl+Z", "&Redo   Shift+Alt+Bksp"},
        {"Song", "Edit Song"},
        {"&Patterns", "&New Pattern", "&Copy Current Pattern", "Clear Pattern", "&Edit Name"},
        {"&Track", "Copy Track                   F4", "Set All Triggers            F5",
         "Clear All Triggers         F6", "Set Triggers On Beat   F7", "Randomize Track         F8",
         "Step Mode                    F10 "},
        {"&Midi", "Midi &Device Set-up"},
        {"&Help", "&Contents", "Hot Keys", "&Examples", "", "&About Zelb..."},
    };
    // Flattens the menu bar into the shape of the expected table: the menu's title first, then its
    // items, with an empty string for a separator. The comparison is exact, so spaces inside the
    // texts count too.
    std::vector<std::vector<std::string>> actual;
    QMenu* examples = nullptr;
    for (QAction* top : d.frame->menuBar()->actions()) {
        std::vector<std::string> menu{top->text().toStdString()};
        for (QAction* item : top->menu()->actions()) {
            menu.push_back(item->isSeparator() ? "" : item->text().toStdString());
            if (item->menu()) {
                examples = item->menu();
            }
        }
        actual.push_back(menu);
    }
    EXPECT_EQ(actual, expected);
    ASSERT_NE(examples, nullptr);
    QStringList exampleTexts;
    for (QAction* item : examples->actions()) {
        exampleTexts.append(item->text());
    }
    EXPECT_EQ(exampleTexts, (QStringList{"Rock Beat", "Swing Groove", "Short Song"}));
    // The enabled flags are brought up to date here, before they are read below.
    d.frame->updateCommandStates();
    for (int command : {cmd::MidiSetup, cmd::FileExportAudio, cmd::HelpContents, cmd::HotKeys,
                        cmd::About, cmd::Exit, cmd::FileNew, cmd::ExportMidi}) {
        EXPECT_TRUE(d.frame->actionFor(command)->isEnabled()) << command;
    }
    // Nothing to undo or redo yet, and no recent file.
    for (int command : {cmd::EditUndo, cmd::EditRedo, cmd::FileRecent1}) {
        EXPECT_FALSE(d.frame->actionFor(command)->isEnabled()) << command;
    }
}

TEST(CMainFrame, HelpExamplesOpenAnExampleAsOpenDoesAndSaveAsksForAName) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    d.frame->setExampleFolders({QStringLiteral(KW_EXAMPLES_DIR)});
    d.frame->updateCommandStates();
    // Example commands are numbered in menu order from ExampleFirst, so plus one is the second
    // entry, Swing Groove.
    QAction* swing = d.frame->actionFor(cmd::ExampleFirst + 1);
    ASSERT_NE(swing, nullptr);
    EXPECT_TRUE(swing->isEnabled());
    swing->trigger();
    // This machine has no built-in synth to open the example's port 1 on: that is said once, as
    // for any bank whose device is missing.
    ASSERT_EQ(d.world.messages.texts().size(), 1);
    EXPECT_TRUE(
        d.world.messages.texts().at(0).startsWith(QString::fromLatin1(text::kOutputOpenFailed)));
    // Cleared so that the later comparison with a one-element list sees the refusal alone.
    d.world.messages.clear();
    ASSERT_EQ(d.view->seqState()->patternCount, 3);
    EXPECT_STREQ(patternAt(d.view->seqState(), 1)->name, "Groove on the Ride");
    EXPECT_TRUE(d.view->filePath().isEmpty()) << "the example itself is never saved over";

    // While playing, an example is refused as Open refuses.
    d.world.openOutputs(d.view->seqState(), 1);
    d.view->StartPlayback();
    d.frame->actionFor(cmd::ExampleFirst)->trigger();
    EXPECT_EQ(d.world.messages.texts(), QStringList{QString::fromLatin1(text::kOpenWhilePlaying)});
    // Still the three patterns of the second example: the refused command has replaced nothing.
    EXPECT_EQ(d.view->seqState()->patternCount, 3);
    d.view->StopPlayback();
}

TEST(CMainFrame, AMissingExampleIsReportedAndTheBankStays) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    QTemporaryDir empty;
    d.frame->setExampleFolders({empty.path()});
    // Calls the handler directly because QAction::trigger() does nothing on a disabled action, and
    // the report must be tested whatever the action's state is.
    d.frame->onCommand(cmd::ExampleFirst);
    ASSERT_EQ(d.world.messages.texts().size(), 1);
    EXPECT_TRUE(d.world.messages.texts().at(0).contains(QStringLiteral("\"Rock Beat\"")));
    // One pattern named "Pattern 1" is what the program starts with, so the failed open has left
    // the bank alone.
    EXPECT_EQ(d.view->seqState()->patternCount, 1);
    EXPECT_STREQ(patternAt(d.view->seqState(), 0)->name, "Pattern 1");
}

// Keys pressed while a control of the panel has the focus, and whether the panel is handed them.
struct RouteCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    int focus;     // control id that has the focus
    int forwarded; // virtual-key code the panel receives, or 0 for none
};
// GoogleTest finds this overload by the argument's type and prints the name in failure messages
// instead of the bytes of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) {
    *os << c.name;
}

// Needs no members, because each case builds a fresh Desktop in the test body. GoogleTest lists
// these cases under Cases/KeyRouting, apart from the plain KeyRouting tests further down, which
// matters when filtering.
class KeyRouting : public ::testing::TestWithParam<RouteCase> {};

TEST_P(KeyRouting, ForwardsExactlyThePanelKeys) {
    const RouteCase& c = GetParam();
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    // Set up after start-up and before the key, so it counts what this key causes and nothing
    // earlier.
    QSignalSpy forwarded(d.view, &CZelbView::keyForwarded);
    d.focus(c.focus);
    d.press(c.key, c.modifiers);
    if (c.forwarded == 0) {
        EXPECT_EQ(forwarded.count(), 0);
    } else {
        // Exactly one signal: a key handed on twice would toggle a step on and off again. The code
        // is the signal's first argument.
        ASSERT_EQ(forwarded.count(), 1);
        EXPECT_EQ(forwarded.at(0).at(0).toInt(), c.forwarded);
    }
    // Whatever the key, the BPM field was never typed into.
    EXPECT_EQ(findControlAs<QLineEdit>(d.view, ctl::BpmField)->text().toStdString(), "120");
}

// The expected codes are Windows virtual keys. Digits and letters equal their ASCII codes, so 9 is
// 0x39 and A is 0x41, and function keys count up from F1 at 0x70, which makes F3 0x72 and F12
// 0x7B. Shift+F1 still gives 0x70, as modifiers are not part of the code. A plain 9 is forwarded
// but a keypad 5 is not. The lambda at the end supplies the test names.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyRouting,
    ::testing::Values(
        RouteCase{"L", Qt::Key_L, {}, ctl::BpmField, 0},
        RouteCase{"O", Qt::Key_O, {}, ctl::BpmField, 0},
        RouteCase{"P", Qt::Key_P, {}, ctl::BpmField, 0},
        RouteCase{"Zero", Qt::Key_0, {}, ctl::BpmField, 0},
        RouteCase{"F2", Qt::Key_F2, {}, ctl::BpmField, 0},
        RouteCase{"KeypadFive", Qt::Key_5, Qt::KeypadModifier, ctl::BpmField, 0},
        RouteCase{"Nine", Qt::Key_9, {}, ctl::BpmField, 0x39},
        RouteCase{"One", Qt::Key_1, {}, ctl::BpmField, 0x31},
        RouteCase{"A", Qt::Key_A, {}, ctl::BpmField, 0x41},
        RouteCase{"K", Qt::Key_K, {}, ctl::Stop, 0x4B},
        RouteCase{"M", Qt::Key_M, {}, ctl::Stop, 0x4D},
        RouteCase{"N", Qt::Key_N, {}, ctl::Stop, 0x4E},
        RouteCase{"Q", Qt::Key_Q, {}, ctl::Stop, 0x51},
        RouteCase{"Z", Qt::Key_Z, {}, ctl::Stop, 0x5A},
        RouteCase{"ShiftF1", Qt::Key_F1, Qt::ShiftModifier, ctl::BpmField, 0x70},
        RouteCase{"F3", Qt::Key_F3, {}, ctl::BpmField, 0x72},
        RouteCase{"F12", Qt::Key_F12, {}, ctl::BpmField, 0x7B},
        RouteCase{"Backspace", Qt::Key_Backspace, {}, ctl::BpmField, 0x08},
        RouteCase{"PageUp", Qt::Key_PageUp, {}, ctl::BpmField, 0x21},
        RouteCase{"Home", Qt::Key_Home, {}, ctl::BpmField, 0x24},
        RouteCase{"Insert", Qt::Key_Insert, {}, ctl::BpmField, 0x2D},
        RouteCase{"Delete", Qt::Key_Delete, {}, ctl::BpmField, 0x2E},
        RouteCase{"Comma", Qt::Key_Comma, {}, ctl::BpmField, 0xBC},
        RouteCase{"Slash", Qt::Key_Slash, {}, ctl::BpmField, 0xBF},
        RouteCase{"Backslash", Qt::Key_Backslash, {}, ctl::BpmField, 0xDC},
        // The step keys reach the panel whichever control has the focus, the grid included.
        RouteCase{"WFromTheGrid", Qt::Key_W, {}, ctl::TrackGrid, 0x57},
        // The main keyboard's plus and minus are the grid's, like the keypad's: no step key.
        RouteCase{"EqualsOnTheGrid", Qt::Key_Equal, {}, ctl::TrackGrid, 0},
        RouteCase{"PlusOnTheGrid", Qt::Key_Plus, Qt::ShiftModifier, ctl::TrackGrid, 0},
        RouteCase{"MinusOnTheGrid", Qt::Key_Minus, {}, ctl::TrackGrid, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(KeyRouting, EnterReachesTheBpmFieldAsACharacter) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    auto* bpm = static_cast<QLineEdit*>(d.focus(ctl::BpmField));
    // QLineEdit emits returnPressed when it handles the key-down of Enter itself, so a count of
    // zero shows that the key-down was kept from it.
    QSignalSpy keyDown(bpm, &QLineEdit::returnPressed);
    int shownMin = 0;
    int shownMax = 0;
    // Registered before the key is sent, as the dialog is modal and the test body gets no turn
    // while it is open. Rejecting it closes it without a new value. The limits start at 0, so
    // finding 1 and 250 also proves that the dialog appeared.
    whenModal<CEditValueDlg>([&](CEditValueDlg* dialog) {
        shownMin = dialog->minValue;
        shownMax = dialog->maxValue;
        dialog->reject();
    });
    d.press(Qt::Key_Return);
    // The character asked for value entry; the key-down itself never reached the field.
    EXPECT_EQ(shownMin, 1);
    EXPECT_EQ(shownMax, 250);
    EXPECT_EQ(keyDown.count(), 0);
}

TEST(KeyRouting, ArrowsF2AndEnterReachTheGrid) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    CTrackGrid* grid = d.view->trackGrid();
    d.focus(ctl::TrackGrid);
    ASSERT_EQ(QApplication::focusWidget(), grid);
    d.press(Qt::Key_Down);
    d.press(Qt::Key_Down);
    d.press(Qt::Key_Right);
    // The cursor starts at row 0, column 1, so two steps down and one to the right give row 2,
    // column 2.
    EXPECT_EQ(grid->cursorRow(), 2);
    EXPECT_EQ(grid->cursorColumn(), 2);
    d.press(Qt::Key_Up);
    EXPECT_EQ(grid->cursorRow(), 1);
    EXPECT_EQ(QApplication::focusWidget(), grid) << "the form did not take the arrows";
    // F2 is not the panel's: it reaches the grid as a key of its own.
    d.press(Qt::Key_F2);
    EXPECT_TRUE(grid->nameMode());
    // Enter in name mode edits the current track's name through the grid's own dialog.
    bool named = false;
    whenModal<CEditValueDlg>([&](CEditValueDlg* dialog) {
        // Compares addresses: a value dialog opened by something else would have the same type but
        // would not be the grid's own.
        named = dialog == &grid->nameDialog();
        dialog->reject();
    });
    d.press(Qt::Key_Return);
    EXPECT_TRUE(named);
}

TEST(KeyRouting, KeypadDigitsChangeNothing) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    CTrackGrid* grid = d.view->trackGrid();
    QSignalSpy forwarded(d.view, &CZelbView::keyForwarded);
    d.focus(ctl::TrackGrid);
    for (Qt::Key k : {Qt::Key_5, Qt::Key_0, Qt::Key_9}) {
        d.press(k, Qt::KeypadModifier);
    }
    // Row 0, column 1 is where the cursor starts, so the digits have not moved it.
    EXPECT_EQ(grid->cursorRow(), 0);
    EXPECT_EQ(grid->cursorColumn(), 1);
    EXPECT_FALSE(grid->nameMode());
    EXPECT_EQ(forwarded.count(), 0);
    const Track& t = patternAt(d.view->seqState(), 0)->tracks[0];
    EXPECT_EQ(t.port, 1) << "a new track's port";
    for (std::uint8_t step : t.steps) {
        EXPECT_EQ(step, 0);
    }
}

TEST(KeyRouting, MainKeyboardPlusAndMinusChangeTheGridsValues) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    CTrackGrid* grid = d.view->trackGrid();
    // A reference into the live pattern, so the checks below see each change without fetching the
    // track again.
    const Track& t = patternAt(d.view->seqState(), 0)->tracks[0];
    d.focus(ctl::TrackGrid);
    // The cursor starts on the port column and a new track has port 1: one key up gives 2, two
    // keys down give 0.
    d.press(Qt::Key_Equal);
    EXPECT_EQ(t.port, 2);
    d.press(Qt::Key_Minus);
    d.press(Qt::Key_Minus);
    EXPECT_EQ(t.port, 0);
    // Mute, on the sixth column.
    for (int i = 0; i < 5; ++i) {
        // From column 1, five steps to the right reach column 6.
        d.press(Qt::Key_Right);
    }
    ASSERT_EQ(grid->cursorColumn(), col::Mute);
    d.press(Qt::Key_Equal);
    EXPECT_EQ(d.view->seqState()->trackMute[0], 1);
    d.press(Qt::Key_Minus);
    EXPECT_EQ(d.view->seqState()->trackMute[0], 0);
}

// The three number fields, clicked into, take a typed number; Enter puts it into effect and gives
// the keyboard back to the grid, where the digits are step keys again.
TEST(KeyRouting, ANumberFieldClickedIntoTakesTheTypedNumber) {
    struct Case {
        const char* what;
        int field;
        std::vector<Qt::Key> keys;
        int expected;
    };
    // The last case edits in the middle of typing: 9 is removed by Backspace, 8 and 5 give 85,
    // Home goes to the front and Delete takes the 8, which leaves 5.
    const Case cases[] = {
        {"BPM", ctl::BpmField, {Qt::Key_1, Qt::Key_0, Qt::Key_0}, 100},
        {"Default Velocity", ctl::VelocityField, {Qt::Key_6, Qt::Key_4}, 64},
        {"Loop", ctl::LoopField, {Qt::Key_1, Qt::Key_2}, 12},
        {"with Backspace and Delete",
         ctl::BpmField,
         {Qt::Key_9, Qt::Key_Backspace, Qt::Key_8, Qt::Key_5, Qt::Key_Home, Qt::Key_Delete},
         5},
    };
    for (const Case& c : cases) {
        // A new program for each case, so that values and undo history start fresh.
        Desktop d;
        ASSERT_NE(d.frame, nullptr);
        SequencerState* s = d.view->seqState();
        // Reads the sequencer state and not the field's text, because the two differ while a
        // number is being typed. The default branch serves the loop field, whose value belongs to
        // the shown pattern.
        auto valueNow = [&] {
            switch (c.field) {
            case ctl::BpmField:
                return int(s->bpm);
            case ctl::VelocityField:
                return int(s->defaultVelocity);
            default:
                return int(d.view->shownPattern()->loopCount);
            }
        };
        const int before = valueNow();
        QSignalSpy forwarded(d.view, &CZelbView::keyForwarded);
        auto* field = findControlAs<QLineEdit>(d.view, c.field);
        // A real click, since focus() alone would leave the digits to the panel as step keys.
        QTest::mouseClick(field, Qt::LeftButton);
        for (Qt::Key k : c.keys) {
            d.press(k);
        }
        EXPECT_EQ(forwarded.count(), 0) << c.what << ": a typed key was played";
        EXPECT_EQ(valueNow(), before) << c.what << ": in effect before Enter";
        d.press(Qt::Key_Return);
        EXPECT_EQ(valueNow(), c.expected) << c.what;
        EXPECT_EQ(field->text().toStdString(), std::to_string(c.expected)) << c.what;
        EXPECT_EQ(QApplication::focusWidget(), d.view->trackGrid()) << c.what;
        for (std::uint8_t step : patternAt(s, 0)->tracks[0].steps) {
            EXPECT_EQ(step, 0) << c.what << ": a step was toggled";
        }
        // Back on the grid, 1 is the step key of step 1; the entry is one edit to undo.
        d.press(Qt::Key_1);
        EXPECT_EQ(forwarded.count(), 1) << c.what;
        EXPECT_NE(patternAt(s, 0)->tracks[0].steps[0], 0) << c.what;
        // Alt+Backspace is undo. The first takes back the step just set, the second the whole
        // typed number; had each digit been an edit of its own, the old value would not be back
        // yet.
        d.press(Qt::Key_Backspace, Qt::AltModifier);
        d.press(Qt::Key_Backspace, Qt::AltModifier);
        EXPECT_EQ(valueNow(), before) << c.what << ": not undone at once";
        EXPECT_EQ(field->text().toStdString(), std::to_string(before)) << c.what;
    }
}

TEST(KeyRouting, EscapeForgetsTheTypedNumberAndOtherKeysPlayOn) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    SequencerState* s = d.view->seqState();
    auto* velocity = findControlAs<QLineEdit>(d.view, ctl::VelocityField);
    QTest::mouseClick(velocity, Qt::LeftButton);
    d.press(Qt::Key_3);
    // A letter is no part of a number: it plays its step, and the field keeps what was typed.
    d.press(Qt::Key_Q);
    // Q is the second step key, so it sets the step at index 1.
    EXPECT_NE(patternAt(s, 0)->tracks[0].steps[1], 0);
    EXPECT_EQ(velocity->text().toStdString(), "3");
    EXPECT_EQ(QApplication::focusWidget(), velocity);
    d.press(Qt::Key_Escape);
    // The old value of 110 returns in the field, and the state has never left it; the 3 is
    // dropped.
    EXPECT_EQ(velocity->text().toStdString(), "110");
    EXPECT_EQ(s->defaultVelocity, 110);
    EXPECT_EQ(QApplication::focusWidget(), d.view->trackGrid());
}

TEST(KeyRouting, SwallowedKeypadDigitsStillCountAsHeld) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    d.focus(ctl::TrackGrid);
    // Press and release are sent apart, because press() does both at once and the key would be up
    // again before isDown could be asked.
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_9, Qt::KeypadModifier);
    EXPECT_TRUE(d.world.keys.isDown(vk::Numpad0 + 9));
    QTest::keyRelease(QApplication::focusWidget(), Qt::Key_9, Qt::KeypadModifier);
    EXPECT_FALSE(d.world.keys.isDown(vk::Numpad0 + 9));
}

TEST(KeyRouting, PauseReachesPanic) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    d.world.openOutputs(d.view->seqState(), 1);
    // Drops whatever opening the port sent, so that the count below belongs to the Pause key.
    d.world.backend.clearSent();
    d.focus(ctl::BpmField);
    d.press(Qt::Key_Pause);
    int allNotesOff = 0;
    for (const RecordedMessage& m : d.world.backend.sent(0)) {
        // Adds 1 for each three-byte control change with controller 123, All Notes Off. The mask
        // removes the channel from the status byte, so 0xB0 to 0xBF all match, and one message per
        // MIDI channel makes 16.
        allNotesOff += m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0xB0 && m.bytes[1] == 123;
    }
    EXPECT_EQ(allNotesOff, 16);
}

TEST(KeyRouting, SpaceStartsAndStops) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    SequencerState* s = d.view->seqState();
    d.world.openOutputs(s, 1);
    // A list normally uses Space for its own selection, so this shows that the key gets past a
    // control with a use for it.
    d.focus(ctl::PatternList);
    d.press(Qt::Key_Space);
    EXPECT_EQ(s->playing, 1);
    d.press(Qt::Key_Space);
    EXPECT_EQ(s->playing, 0);
    // Stopping must also release the playback timer, not just clear the flag.
    EXPECT_EQ(d.world.timer.liveCount(), 0);
}

TEST(KeyRouting, F4OpensTrackCopy) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    bool shown = false;
    whenModal<CTrackCopyDlg>([&](CTrackCopyDlg* dialog) {
        shown = true;
        dialog->reject();
    });
    d.focus(ctl::BpmField);
    // Sent while the BPM field has the focus, so the shortcut has to work from outside the grid.
    d.press(Qt::Key_F4);
    EXPECT_TRUE(shown);
}

TEST(CMainFrame, HelpCommandsOpenTheirTopics) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    d.frame->actionFor(cmd::HelpContents)->trigger();
    d.frame->actionFor(cmd::HotKeys)->trigger();
    // The recorded help service keeps the topics in the order they were asked for, so the
    // comparison covers both commands and their order.
    EXPECT_EQ(d.world.help.shown(), (std::vector<int>{help::Contents, help::HotKeys}));
}

TEST(CMainFrame, AboutBox) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    QString caption;
    QStringList texts;
    whenModal<CAboutDlg>([&](CAboutDlg* about) {
        caption = about->windowTitle();
        for (QLabel* label : about->findChildren<QLabel*>()) {
            texts.append(label->text());
        }
        // Closes the box through its own OK button, so the button's connection is tested along
        // with the texts.
        findControlAs<QPushButton>(about, ctl::Ok)->click();
    });
    d.frame->actionFor(cmd::About)->trigger();
    EXPECT_EQ(caption.toStdString(), "About Zelb");
    EXPECT_TRUE(texts.contains(QStringLiteral("KETTLEWERK - Version .3 ")));
    EXPECT_TRUE(texts.contains(QStringLiteral("1996")));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "OK closed it";
}

TEST(CMainFrame, MidiSetupCommandOpensTheDialog) {
    Desktop d;
    ASSERT_NE(d.frame, nullptr);
    bool shown = false;
    whenModal<CMidiSetupDlg>([&](CMidiSetupDlg* dialog) {
        // Compares pointers: the dialog has to work on the view's own state, not on a copy.
        shown = dialog->sequencerState() == d.view->seqState();
        dialog->reject();
    });
    d.frame->actionFor(cmd::MidiSetup)->trigger();
    EXPECT_TRUE(shown);
}

TEST(CZelbApp, ExitWritesTheProfile) {
    PanelWorld world;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("zelb.ini"));
    {
        // This block leaves a profile on disk with one recent file and then drops the object, so
        // what follows can find the entry only in the file.
        Profile profile(path);
        profile.addRecentFile(QStringLiteral("/music/a.kwk"));
        ASSERT_TRUE(profile.save());
    }
    // Not loaded here by the test: the recent file seen after InitInstance() shows that start-up
    // reads the profile.
    Profile profile(path);
    {
        CZelbApp app(world.services(), world.help, profile);
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(profile.recentFiles(), QStringList{QStringLiteral("/music/a.kwk")});
        profile.addRecentFile(QStringLiteral("/music/b.kwk"));
        // Writes the profile and takes the main window down, so mainFrame() is null from here on
        // while app itself still exists.
        app.ExitInstance();
        EXPECT_EQ(app.mainFrame(), nullptr);
    }
    // A third object reads the file again, so the result comes from disk and not from memory. The
    // newest file is listed first, b before a.
    Profile reread(path);
    reread.load();
    EXPECT_EQ(reread.recentFiles(),
              (QStringList{QStringLiteral("/music/b.kwk"), QStringLiteral("/music/a.kwk")}));
}

} // namespace
} // namespace kw
