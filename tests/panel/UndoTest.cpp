// Undo and redo on the main panel: every way the user edits a bank (keys, menu commands, dialogs,
// fields, lists, the grid, notes recorded from MIDI) is one step that Edit, Undo takes back to the
// very bytes the bank file had before, and Redo brings back.
#include "callback/Engine.h"
#include "dialogs/PatternNameDlg.h"
#include "dialogs/SongEditDlg.h"
#include "dialogs/TrackCopyDlg.h"
#include "files/BankFile.h"
#include "grid/TrackGrid.h"
#include "platform/KeyState.h"
#include "platform/WindowMessages.h"
#include "resources/ResourceIds.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace kw {
namespace {

using testing::PanelWindow;
using testing::PanelWorld;
using testing::whenModal;
using Bytes = std::vector<std::uint8_t>;

// The common start of each test here: a panel whose undo history begins at a bank just opened from
// disk. The window is built from the world, so the world must be declared before it and, as
// members go in reverse order, is destroyed after it. The view pointer is borrowed from the
// window.
struct UndoRig {
    QTemporaryDir dir;
    PanelWorld world;
    PanelWindow window{world};
    CZelbView* view = window.view;

    // A bank of two patterns, one output and one input, opened from its file so that the history
    // starts with it.
    UndoRig() {
        world.openOutputs(view->seqState(), 1);
        BankSnapshot bank;
        {
            // The lock covers only the changes and the snapshot. The file is written and opened
            // from the copy once the lock is released.
            SequencerGuard guard(world.lock);
            SequencerState* s = view->seqState();
            s->inDeviceIds[0] = 0;
            s->inCount = 1;
            AddPattern(s, "Second");
            // Track 1 of the first pattern has a beat to clear.
            Track& t = patternAt(s, 0)->tracks[0];
            t.steps[0] = 100;
            t.steps[8] = 90;
            bank = takeSnapshot(*s);
            // The input was declared only for the snapshot to carry it into the file. No handle
            // was opened for it here, so the live count goes back to zero before the bank is
            // opened.
            s->inCount = 0;
        }
        const QString file = dir.filePath(QStringLiteral("start.kwk"));
        EXPECT_TRUE(writeBankFile(bank, file.toStdString()).ok());
        EXPECT_TRUE(view->OpenBankFile(file));
    }
    // Compares banks by their encoded form, so two states count as equal when they would be saved
    // alike. State that the encoding leaves out cannot make a test fail.
    Bytes bytes() {
        SequencerGuard guard(world.lock);
        return encodeBank(takeSnapshot(*view->seqState()));
    }
    // Several rounds give work that one handler posts for later a chance to run before the test
    // looks at the result. It is a fixed number of rounds, not a wait until the panel is idle.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }
    // The key is posted, not handled at once, so it takes effect only within settle().
    void key(int virtualKey) {
        world.windows.post(view->windowHandle16(), wm::ForwardedKey, virtualKey, 0);
        settle();
    }
    void command(int id) {
        ASSERT_TRUE(view->handlesCommand(id)) << id;
        view->onCommand(id);
        settle();
    }
    // As the user picks an item from a drop-down list.
    static void choose(QComboBox* list, int index) {
        list->setCurrentIndex(index);
        // Qt emits activated() only for a choice made by the user, not for setCurrentIndex(), so
        // the signal is sent by hand.
        emit list->activated(index);
    }
    void namedCommand(int id, const char* name) {
        // The answer has to be arranged before the command runs, because a modal dialog would keep
        // command() from returning until it is closed.
        whenModal<CPatternNameDlg>([name](CPatternNameDlg* d) {
            findControlAs<QLineEdit>(d, CPatternNameDlg::kEditId)
                ->setText(QString::fromLatin1(name));
            d->accept();
        });
        command(id);
    }
    void clickGrid(int x, int y, MouseButton button = MouseButton::Left) {
        view->trackGrid()->handleMouseDown(button, QPoint(x, y));
        settle();
    }
};

// One row of the parameter table. The functions take the rig as an argument, so each case works on
// a fresh one. An empty prepare must be tested before use, since calling an empty std::function
// throws.
struct UiEdit {
    const char* name;
    std::function<void(UndoRig&)> edit;
    std::function<void(UndoRig&)> prepare = {}; // before the bytes are taken; no edit
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// object's raw bytes.
void PrintTo(const UiEdit& c, std::ostream* os) {
    *os << c.name;
}

// x of a step cell's middle, y of a row's middle.
constexpr int stepX(int step) {
    // Steps count from 0 and cells are 14 pixels apart: step 5 gives 150 + 70 + 6 = 226.
    return 150 + 14 * step + 6;
}
constexpr int rowY(int row) {
    // Rows count from 0 and are 16 pixels apart: row 2 gives 18 + 32 + 6 = 56. A y below 18, such
    // as the 8 used for the header click, lies above the first row.
    return 18 + 16 * row + 6;
}

const UiEdit kUiEdits[] = {
    {"step key", [](UndoRig& r) { r.key('Q'); }},
    {"grid click on a step", [](UndoRig& r) { r.clickGrid(stepX(5), rowY(2)); }},
    {"grid right click holds a note",
     [](UndoRig& r) {
         r.key('1');
         r.clickGrid(stepX(1), rowY(0), MouseButton::Right);
     }},
    {"header click sets the last step", [](UndoRig& r) { r.clickGrid(stepX(15), 8); }},
    {"port by the grid", [](UndoRig& r) { r.view->trackGrid()->ChangeValue(1, -1); }},
    {"port by the main keyboard's plus",
     [](UndoRig& r) { r.view->trackGrid()->handleKey(vk::OemPlus); }},
    {"channel by the wheel over its cell",
     [](UndoRig& r) { r.view->trackGrid()->handleWheel(QPoint(60, rowY(0)), 120, false, 1000); }},
    {"mute by a second click on its cell",
     [](UndoRig& r) {
         r.clickGrid(131, rowY(0));
         r.clickGrid(131, rowY(0));
     }},
    {"velocity by the wheel over a set step",
     [](UndoRig& r) {
         // The wheel is turned over step index 8, which the rig loaded with 90. The times are
         // passed in, so the result does not depend on how fast the test runs.
         for (std::uint64_t time : {1000, 1050, 1100}) {
             r.view->trackGrid()->handleWheel(QPoint(stepX(8), rowY(0)), 120, false, time);
         }
     }},
    {"channel by End", [](UndoRig& r) { r.key(vk::End); }},
    {"note by Page Down", [](UndoRig& r) { r.key(vk::Next); }},
    {"track kind", [](UndoRig& r) { r.view->trackGrid()->ChangeValue(4, 1); }},
    {"link group", [](UndoRig& r) { r.view->trackGrid()->ChangeValue(5, 1); }},
    {"mute", [](UndoRig& r) { r.view->trackGrid()->ChangeValue(6, 1); }},
    {"solo", [](UndoRig& r) { r.view->trackGrid()->ChangeValue(7, 1); }},
    {"Set All Triggers (F5)", [](UndoRig& r) { r.key(vk::F1 + 4); }},
    {"Set Triggers On Beat", [](UndoRig& r) { r.command(cmd::SetTriggersOnBeat); }},
    {"Randomize Track", [](UndoRig& r) { r.command(cmd::RandomizeTrack); }},
    {"Clear All Triggers", [](UndoRig& r) { r.command(cmd::ClearAllTriggers); }},
    // The step-entry position goes back with the step written there.
    {"step entry", [](UndoRig& r) { r.key('5'); }, [](UndoRig& r) { r.command(cmd::StepMode); }},
    {"new pattern", [](UndoRig& r) { r.namedCommand(cmd::NewPattern, "Fill"); }},
    {"copy pattern", [](UndoRig& r) { r.namedCommand(cmd::CopyPattern, "Copy"); }},
    {"pattern name", [](UndoRig& r) { r.namedCommand(cmd::EditName, "Verse"); }},
    {"clear pattern",
     [](UndoRig& r) {
         r.world.messages.answerNext(MessageAnswer::Yes);
         r.command(cmd::ClearPattern);
     }},
    {"song",
     [](UndoRig& r) {
         whenModal<CSongEditDlg>([](CSongEditDlg* d) {
             auto* patterns = findControlAs<QListWidget>(d, CSongEditDlg::kPatternListId);
             patterns->setCurrentRow(1);
             d->add();
             d->add();
             d->accept();
         });
         r.command(cmd::EditSong);
     }},
    {"track copy",
     [](UndoRig& r) {
         r.key('Q');
         // Closes the key's edit so that the copy does not join it. The case therefore leaves more
         // than one step, which is why the test undoes in a loop.
         r.view->sealEdits();
         whenModal<CTrackCopyDlg>([](CTrackCopyDlg* d) {
             d->destPattern = 1;
             d->destTrack = 7;
             // The list is set to the same pattern as destPattern, so that the dialog's member and
             // its control agree when it is accepted.
             findControlAs<QComboBox>(d, CTrackCopyDlg::kDestPatternId)->setCurrentIndex(1);
             d->accept();
         });
         r.command(cmd::CopyTrack);
     }},
    {"tempo field", [](UndoRig& r) { r.view->bpmField().SetValue(100); }},
    {"default velocity field", [](UndoRig& r) { r.view->velocityField().SetValue(64); }},
    {"loop field", [](UndoRig& r) { r.view->loopField().SetValue(4); }},
    {"chain list", [](UndoRig& r) { UndoRig::choose(r.view->chainList(), 1); }},
    {"timing list", [](UndoRig& r) { UndoRig::choose(r.view->timingList(), 3); }},
    {"Send Midi Start",
     [](UndoRig& r) {
         auto* box = findControlAs<Check3D>(r.view, ctl::SendMidiStart);
         box->setValue(1);
     }},
    {"chain by Shift+F2",
     [](UndoRig& r) {
         // The forwarded message carries only the key code, so Shift is set in the key state. It
         // must stay down until key() returns, as the handler runs inside it.
         r.world.keys.setDown(vk::Shift, true);
         r.key(vk::F1 + 1);
         r.world.keys.setDown(vk::Shift, false);
     }},
    // The port a note came in on is remembered for learning; it is no edit, so it is set as a
    // note would set it before the bytes are taken.
    {"recorded note",
     [](UndoRig& r) {
         // A note-on for note 38 at velocity 90, arriving at the first input while the step entry
         // switched on below is active.
         ASSERT_TRUE(r.world.backend.inject(0, {0x90, 38, 90}));
         r.settle();
     },
     [](UndoRig& r) {
         r.command(cmd::StepMode);
         SequencerGuard guard(r.world.lock);
         r.view->seqState()->learnPort = 1;
     }},
};

// Carries only the parameter; the tests build their own UndoRig. The plain TESTs share the name
// but not this class: the parameterised ones are registered under the prefix Cases/, so GoogleTest
// does not see two fixture classes in one suite.
class UndoOnThePanel : public ::testing::TestWithParam<UiEdit> {};

// Each notch changes the velocity a little; the whole turn is taken back at once, as a typed
// number is.
TEST(UndoOnThePanel, AWheelTurnOverAStepIsOneStepToUndo) {
    UndoRig rig;
    const Bytes before = rig.bytes();
    for (std::uint64_t time : {1000, 1050, 1100}) {
        rig.view->trackGrid()->handleWheel(QPoint(stepX(8), rowY(0)), 120, false, time);
    }
    // Three notches raise the loaded 90 by 15 in all.
    EXPECT_EQ(patternAt(rig.view->seqState(), 0)->tracks[0].steps[8], 105);
    rig.command(cmd::EditUndo);
    EXPECT_EQ(rig.bytes(), before);
    // A single undo has emptied the history, so the three notches were kept as one step.
    EXPECT_FALSE(rig.view->canUndo());
}

TEST_P(UndoOnThePanel, UndoGivesBackTheBytesBeforeTheEditAndRedoTheBytesAfter) {
    UndoRig rig;
    const UiEdit& c = GetParam();
    if (c.prepare) {
        c.prepare(rig);
    }
    const Bytes before = rig.bytes();
    // If prepare left a step behind, the undo loop would go back past the bytes taken above and
    // the comparison would fail.
    ASSERT_FALSE(rig.view->canUndo());
    c.edit(rig);
    // The edit has to be in the history by now, not still waiting to be recorded, because
    // canUndo() is asked next.
    rig.view->commitEdits();
    const Bytes after = rig.bytes();
    ASSERT_NE(after, before) << "the edit changed nothing";
    ASSERT_TRUE(rig.view->canUndo());
    // Everything the case did is taken back, a step at a time.
    while (rig.view->canUndo()) {
        rig.command(cmd::EditUndo);
    }
    EXPECT_EQ(rig.bytes(), before);
    // The history starts at the bank as opened from its file, so undoing everything also means
    // there is nothing to save.
    EXPECT_FALSE(rig.view->isModified());
    while (rig.view->canRedo()) {
        rig.command(cmd::EditRedo);
    }
    EXPECT_EQ(rig.bytes(), after);
    EXPECT_TRUE(rig.view->isModified());
    EXPECT_TRUE(rig.world.messages.texts().isEmpty())
        << rig.world.messages.texts().join('\n').toStdString();
}

// GoogleTest accepts only letters, digits and underscores in these names, and they must differ
// from one another: "chain by Shift+F2" becomes chain_by_Shift_F2. Two cases that differ only in
// punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Cases, UndoOnThePanel, ::testing::ValuesIn(kUiEdits), [](const auto& p) {
    std::string n;
    for (const char* c = p.param.name; *c; ++c) {
        // The cast matters because isalnum() is undefined for negative values, which a plain char
        // may hold.
        n += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    }
    return n;
});

TEST(UndoOnThePanel, TypingANumberIsOneStepAndTheFieldsShowWhatIsUndone) {
    UndoRig rig;
    // The values a field passes through as 1, 0, 0 is typed. The second undo below must go
    // straight to 120, not to 10, while the first takes back only the velocity, which was edited
    // after it.
    for (int bpm : {1, 10, 100}) {
        rig.view->bpmField().SetValue(bpm);
    }
    rig.view->velocityField().SetValue(64);
    rig.command(cmd::EditUndo);
    EXPECT_EQ(rig.view->velocityField().value(), 110);
    EXPECT_EQ(rig.view->bpmField().value(), 100);
    rig.command(cmd::EditUndo);
    EXPECT_EQ(rig.view->bpmField().value(), 120);
    EXPECT_EQ(rig.view->seqState()->bpm, 120);
    EXPECT_FALSE(rig.view->canUndo());
}

TEST(UndoOnThePanel, UndoingANewPatternThatIsShownShowsTheOneBefore) {
    UndoRig rig;
    rig.namedCommand(cmd::NewPattern, "Fill");
    // The new pattern has index 2. Showing it adds no step of its own: the one undo below removes
    // the pattern, and the display must leave an index that no longer exists.
    UndoRig::choose(rig.view->patternList(), 2);
    ASSERT_EQ(rig.view->shownIndex(), 2);
    rig.command(cmd::EditUndo);
    EXPECT_EQ(rig.view->shownIndex(), 1);
    EXPECT_EQ(rig.view->patternList()->count(), 2);
    EXPECT_EQ(rig.view->chainList()->count(), 2);
    EXPECT_EQ(rig.view->trackGrid()->composeScreen().isNull(), false);
}

// Undo has to deal with a note that is sounding when its step vanishes: the trigger is entered,
// played for one tick and then undone, and the output is checked for the release.
TEST(UndoOnThePanel, UndoWhilePlayingReleasesTheNoteItRemoves) {
    UndoRig rig;
    {
        SequencerGuard guard(rig.world.lock);
        Track& t = rig.view->shownPattern()->tracks[2];
        t.port = 1;
        t.message = makeShortMessage(0x90, 36, 0);
        // The port was written straight into the track, so it is resolved here before playback
        // needs it.
        ResolvePorts(rig.view->seqState());
    }
    // Step keys act on the current track, so the cursor goes to track index 2 first.
    rig.view->trackGrid()->MoveCursor(2, 1);
    rig.view->commitEdits();
    // Keeps the track set-up above apart from the key that follows, so that the undo removes the
    // trigger alone.
    rig.view->sealEdits();
    rig.key('1'); // a trigger on step 1 of track 3
    rig.view->StartPlayback();
    rig.world.timer.fire(1);
    {
        SequencerGuard guard(rig.world.lock);
        ASSERT_NE(rig.view->shownPattern()->tracks[2].sounding, 0);
    }
    // Drops the note-on already sent, leaving only what the undo itself sends.
    rig.world.backend.clearSent();
    rig.command(cmd::EditUndo);
    std::vector<std::vector<std::uint8_t>> sent;
    for (const RecordedMessage& m : rig.world.backend.sent(0)) {
        sent.push_back(m.bytes);
    }
    // A note-on with velocity 0 is a note-off in MIDI. Exactly one is expected, so a missing
    // release and a doubled one both fail.
    EXPECT_EQ(sent, (std::vector<std::vector<std::uint8_t>>{{0x90, 36, 0}}));
    rig.view->StopPlayback();
}

} // namespace
} // namespace kw
