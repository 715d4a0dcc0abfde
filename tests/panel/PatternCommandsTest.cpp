// The Patterns menu, the two menu commands that open a dialog, and the panel's pattern lists.
#include "dialogs/MidiSetupDlg.h"
#include "dialogs/PatternNameDlg.h"
#include "grid/TrackGrid.h"
#include "resources/ResourceIds.h"
#include "sequencer/Editing.h"
#include "support/StepFixtures.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace kw {
namespace {

using test::Steps;
using test::stepsOf;
using test::valueOf;
using testing::PanelWindow;
using testing::PanelWorld;
using testing::whenModal;

// The name field is copied into a zero-filled buffer one byte longer, so a name that fills all
// kPatternNameSize bytes without a terminator still becomes a proper C string. A shorter name ends
// at its first zero byte, and whatever follows that byte stays unseen here.
std::string nameOf(const Pattern* p) {
    char raw[kPatternNameSize + 1] = {};
    std::memcpy(raw, p->name, kPatternNameSize);
    return raw;
}

// Item texts in row order, so one comparison with a vector checks names, order and count together.
std::vector<std::string> itemsOf(const QComboBox* list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count(); ++i) {
        items.push_back(list->itemText(i).toStdString());
    }
    return items;
}

// Member order matters: the window is built on the world, and view and state are read out of the
// window. Destruction runs backwards, so the window goes while the services it was given still
// exist.
struct PatternPanel {
    PanelWorld world;
    PanelWindow w{world};
    CZelbView* view = w.view;
    SequencerState* state = w.view->seqState();

    // Runs `command` with the name dialog answered: `typed` replaces the preset before OK, or
    // the dialog is cancelled when `ok` is false. Returns the preset the dialog showed.
    std::string runNamed(int command, bool ok, const QString& typed = {}) {
        // Stays in place if no name dialog comes up, so the caller's check of the preset fails
        // with a telling text.
        std::string preset = "(no dialog)";
        // Queued before the command, because the command does not return until its modal dialog
        // closes; the hook runs from the event loop meanwhile. It may capture locals by reference
        // since this call is still on the stack then.
        whenModal<CPatternNameDlg>([&](CPatternNameDlg* d) {
            auto* edit = findControlAs<QLineEdit>(d, CPatternNameDlg::kEditId);
            preset = edit->text().toStdString();
            // Null means "keep the preset". An empty but non-null string would be typed in as an
            // empty name.
            if (!typed.isNull()) {
                edit->setText(typed);
            }
            if (ok) {
                d->accept();
            } else {
                d->reject();
            }
        });
        EXPECT_TRUE(view->handlesCommand(command));
        view->onCommand(command);
        return preset;
    }
    int patternCount() {
        SequencerGuard guard(world.lock);
        return state->patternCount;
    }
    // Writes to the state behind the panel's back, so a test that looks at the lists calls
    // FillPatternLists afterwards. A failed ASSERT leaves only this helper, not the calling test.
    void addPattern(const char* name) {
        SequencerGuard guard(world.lock);
        ASSERT_EQ(AddPattern(state, name), 1);
    }
    // As the user picks an item from a drop-down list.
    static void choose(QComboBox* list, int index) {
        // Setting the index from code does not make Qt emit activated, which is reserved for user
        // choices, so it is emitted by hand. The index goes first, so that a handler reading the
        // list finds the new row. Choosing the current row again emits too.
        list->setCurrentIndex(index);
        emit list->activated(index);
    }
};

TEST(PatternCommands, NewPatternComesLastInBothListsAndTheShownOneStays) {
    PatternPanel p;
    EXPECT_EQ(p.runNamed(cmd::NewPattern, true), "New Pattern");
    ASSERT_EQ(p.patternCount(), 2);
    EXPECT_EQ(nameOf(patternAt(p.state, 1)), "New Pattern");
    const std::vector<std::string> names{"Pattern 1", "New Pattern"};
    EXPECT_EQ(itemsOf(p.view->patternList()), names);
    EXPECT_EQ(itemsOf(p.view->chainList()), names);
    EXPECT_EQ(p.view->shownIndex(), 0);
    EXPECT_EQ(p.view->patternList()->currentIndex(), 0);
    // A name typed by the user is the new pattern's name; it chains to itself.
    EXPECT_EQ(p.runNamed(cmd::NewPattern, true, QStringLiteral("Fill")), "New Pattern");
    ASSERT_EQ(p.patternCount(), 3);
    EXPECT_EQ(nameOf(patternAt(p.state, 2)), "Fill");
    // Indices count from zero: the third pattern chaining to itself holds 2, which is also its row
    // in the list.
    EXPECT_EQ(valueOf(patternAt(p.state, 2)->chainTo), 2);
    EXPECT_EQ(p.view->patternList()->itemText(2).toStdString(), "Fill");
}

TEST(PatternCommands, NewPatternHasTheDrumKitOnTheOpenPortOne) {
    PatternPanel p;
    // The outputs are opened before the command, so there is a handle for the new pattern's tracks
    // to take up.
    p.world.openOutputs(p.state, 2);
    p.runNamed(cmd::NewPattern, true);
    ASSERT_EQ(p.patternCount(), 2);
    // Taken only after patternCount(), which locks for itself, and held to the end because the
    // tracks are read directly.
    SequencerGuard guard(p.world.lock);
    const Pattern* fresh = patternAt(p.state, 1);
    const struct {
        int track;
        const char* name;
        int note;
    } kit[] = {{0, "Kick", 36}, {1, "Snare", 38}, {2, "Closed Hat", 42}, {9, "Ride", 51}};
    for (const auto& k : kit) {
        const Track& t = fresh->tracks[k.track];
        EXPECT_STREQ(t.name, k.name);
        // 0x90 is a note-on on the first MIDI channel, followed by the note number and a zero
        // velocity byte.
        EXPECT_EQ(valueOf(t.message), makeShortMessage(0x90, std::uint8_t(k.note), 0)) << k.name;
    }
    // This covers the whole pattern, not just the four sampled rows. Ports count from 1 and
    // handles from 0, so port 1 goes with outHandles[0].
    for (const Track& t : fresh->tracks) {
        EXPECT_EQ(t.port, 1);
        EXPECT_EQ(t.outHandle, p.state->outHandles[0]) << "it plays at once";
    }
}

TEST(PatternCommands, NewPatternAtOneHundredPatternsChangesNothing) {
    PatternPanel p;
    // Starts at 1 because a new bank already holds one pattern. A failed addition would not stop
    // the loop; the count asserted below catches it.
    for (int i = 1; i < kMaxPatterns; ++i) {
        p.addPattern("Full");
    }
    p.view->FillPatternLists();
    ASSERT_EQ(p.patternCount(), kMaxPatterns);
    EXPECT_EQ(p.runNamed(cmd::NewPattern, true), "New Pattern") << "the dialog still opens";
    EXPECT_EQ(p.patternCount(), kMaxPatterns);
    EXPECT_EQ(p.view->patternList()->count(), kMaxPatterns);
    EXPECT_EQ(p.view->chainList()->count(), kMaxPatterns);
    // The limit is kept silently, without a message box.
    EXPECT_TRUE(p.world.messages.texts().isEmpty());
}

TEST(PatternCommands, CopyOfPatternZeroChainsWhereTheSourceChains) {
    PatternPanel p;
    {
        SequencerGuard guard(p.world.lock);
        Pattern* source = patternAt(p.state, 0);
        source->loopCount = 3;
        source->timingPreset = 2;
        source->lastStep = 15;
        source->tracks[4].message = makeShortMessage(0x99, 38, 0);
        // The end bit on a trigger ends the note in its own step, so these are two separate short
        // notes, at steps 0 and 8.
        test::setSteps(source->tracks[4], {{0, 100 | kStepEndBit}, {8, 60 | kStepEndBit}});
    }
    // The source chains to itself, index 0. A copy that followed the rule for new patterns would
    // hold 1, its own index, so the 0 expected below tells the two rules apart.
    ASSERT_EQ(valueOf(patternAt(p.state, 0)->chainTo), 0);
    EXPECT_EQ(p.runNamed(cmd::CopyPattern, true, QStringLiteral("Pattern 1 again")), "Pattern 1");
    ASSERT_EQ(p.patternCount(), 2);
    const Pattern* copy = patternAt(p.state, 1);
    EXPECT_EQ(nameOf(copy), "Pattern 1 again");
    EXPECT_EQ(valueOf(copy->chainTo), 0);
    EXPECT_EQ(valueOf(copy->loopCount), 3);
    EXPECT_EQ(valueOf(copy->timingPreset), 2);
    EXPECT_EQ(valueOf(copy->lastStep), 15);
    EXPECT_EQ(valueOf(copy->tracks[4].message), makeShortMessage(0x99, 38, 0));
    EXPECT_EQ(stepsOf(copy->tracks[4]), stepsOf({{0, 100 | kStepEndBit}, {8, 60 | kStepEndBit}}));
    EXPECT_EQ(nameOf(patternAt(p.state, 0)), "Pattern 1") << "the source keeps its name";
    EXPECT_EQ(p.view->shownIndex(), 0);
    EXPECT_EQ(p.view->patternList()->currentIndex(), 0);
    EXPECT_EQ(p.view->patternList()->itemText(1).toStdString(), "Pattern 1 again");
}

// Cancel in the name dialog leaves everything as it was, whichever command opened it.
struct NamedCommand {
    // Becomes part of the test's name, so it must hold only characters googletest accepts there:
    // letters, digits and underscores.
    const char* name;
    int command;
    const char* preset; // what the dialog offers
};
// Found by googletest through the namespace of NamedCommand, so it has to stay beside it. Without
// it a failure would print the struct as raw bytes.
void PrintTo(const NamedCommand& c, std::ostream* os) {
    *os << c.name;
}

class PatternNameCancel : public ::testing::TestWithParam<NamedCommand> {};

// Text is typed before the cancel, so a command that ignored the dialog's result would show up: as
// a second pattern for New and Copy, as a changed name for Edit Name.
TEST_P(PatternNameCancel, LeavesEverythingUnchanged) {
    const NamedCommand& c = GetParam();
    PatternPanel p;
    EXPECT_EQ(p.runNamed(c.command, false, QStringLiteral("Typed, then cancelled")), c.preset);
    EXPECT_EQ(p.patternCount(), 1);
    EXPECT_EQ(nameOf(patternAt(p.state, 0)), "Pattern 1");
    EXPECT_EQ(itemsOf(p.view->patternList()), std::vector<std::string>{"Pattern 1"});
    EXPECT_EQ(findControlAs<QLabel>(p.view, ctl::PlayingName)->text().toStdString(), "Pattern 1");
}

// The last argument names each case after its command, which gives test names ending in
// /NewPattern and so on instead of /0.
INSTANTIATE_TEST_SUITE_P(
    Commands, PatternNameCancel,
    ::testing::Values(NamedCommand{"NewPattern", cmd::NewPattern, "New Pattern"},
                      NamedCommand{"CopyPattern", cmd::CopyPattern, "Pattern 1"},
                      NamedCommand{"EditName", cmd::EditName, "Pattern 1"}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(PatternCommands, RenamingThePlayingPatternShowsAtOnce) {
    PatternPanel p;
    p.world.openOutputs(p.state, 1);
    p.view->StartPlayback();
    // The timer is not fired between here and the checks, so the label has to change through the
    // command itself and not on a later tick.
    EXPECT_EQ(p.runNamed(cmd::EditName, true, QStringLiteral("Groove")), "Pattern 1");
    EXPECT_EQ(nameOf(patternAt(p.state, 0)), "Groove");
    EXPECT_EQ(findControlAs<QLabel>(p.view, ctl::PlayingName)->text().toStdString(), "Groove");
    EXPECT_EQ(itemsOf(p.view->patternList()), std::vector<std::string>{"Groove"});
    EXPECT_EQ(itemsOf(p.view->chainList()), std::vector<std::string>{"Groove"});
    p.view->StopPlayback();
}

TEST(PatternCommands, AShorterNameLeavesNothingOfTheOldOneInTheRecord) {
    PatternPanel p;
    p.runNamed(cmd::EditName, true, QStringLiteral("AB"));
    const Pattern* pattern = patternAt(p.state, 0);
    // The remaining bytes are zero, and memcmp looks at the whole field. Writing only "AB" and a
    // terminator over "Pattern 1" would leave "tern 1" behind, which nameOf would not notice.
    char expected[kPatternNameSize] = {'A', 'B'};
    EXPECT_EQ(std::memcmp(pattern->name, expected, kPatternNameSize), 0);
}

TEST(PatternCommands, RenamingAPatternThatDoesNotPlayLeavesThePlayingName) {
    PatternPanel p;
    p.addPattern("Second");
    p.view->FillPatternLists();
    // Only the shown pattern moves to index 1; the playing one stays 0. Edit Name works on the
    // shown one.
    p.view->ShowPattern(1);
    p.runNamed(cmd::EditName, true, QStringLiteral("B part"));
    EXPECT_EQ(nameOf(patternAt(p.state, 1)), "B part");
    EXPECT_EQ(nameOf(patternAt(p.state, 0)), "Pattern 1");
    EXPECT_EQ(findControlAs<QLabel>(p.view, ctl::PlayingName)->text().toStdString(), "Pattern 1");
    EXPECT_EQ(p.view->patternList()->currentIndex(), 1);
}

TEST(PatternCommands, ClearPatternReleasesTheNoteThatSounds) {
    PatternPanel p;
    p.world.openOutputs(p.state, 1);
    {
        SequencerGuard guard(p.world.lock);
        Pattern* pattern = patternAt(p.state, 0);
        // The notes are 36 for track 0 and 39 for track 3, so the bytes sent later tell which
        // track they came from.
        for (int t : {0, 3}) {
            pattern->tracks[t].port = 1;
            pattern->tracks[t].message =
                makeShortMessage(0x99, static_cast<std::uint8_t>(36 + t), 0);
            pattern->tracks[t].group = 0;
        }
        // Comes after the port numbers are set, so that the tracks' output handles match them.
        ResolvePorts(p.state);
        // Track 0 holds its note over several steps, track 3 has only a late trigger.
        test::setSteps(pattern->tracks[0], {{0, 100}, {6, kStepEndBit}});
        test::setSteps(pattern->tracks[3], {{20, 90 | kStepEndBit}});
    }
    p.view->StartPlayback();
    // One firing starts track 0 at step 0. Its end at step 6 and the trigger of track 3 at step 20
    // are still ahead, so exactly one note is held.
    p.world.timer.fire(1);
    ASSERT_NE(valueOf(patternAt(p.state, 0)->tracks[0].sounding), 0);
    // Drops the note-on just sent, leaving only what the clear command sends.
    p.world.backend.clearSent();

    // Queued first, because the question is asked and answered inside the command.
    p.world.messages.answerNext(MessageAnswer::Yes);
    p.view->onCommand(cmd::ClearPattern);
    // Virtual device 0 is port 1. The expected 0x99, 36, 0 is a note-on with velocity 0, which
    // MIDI treats as a note-off.
    std::vector<std::vector<std::uint8_t>> sent;
    for (const RecordedMessage& m : p.world.backend.sent(0)) {
        sent.push_back(m.bytes);
    }
    // Only the sounding track is released, at once; the other has nothing to end.
    EXPECT_EQ(sent, (std::vector<std::vector<std::uint8_t>>{{0x99, 36, 0}}));
    const Pattern* pattern = patternAt(p.state, 0);
    for (int t = 0; t < kTracksPerPattern; ++t) {
        EXPECT_EQ(stepsOf(pattern->tracks[t]), Steps{}) << t;
        EXPECT_EQ(valueOf(pattern->tracks[t].sounding), 0) << t;
    }
    // The sounds stay.
    EXPECT_EQ(valueOf(pattern->tracks[3].message), makeShortMessage(0x99, 39, 0));
    EXPECT_EQ(valueOf(pattern->tracks[3].port), 1);
    // Playing on, the cleared pattern sends no more notes.
    p.world.backend.clearSent();
    // Playback was never stopped, so these 192 firings run over the emptied pattern.
    p.world.timer.fire(24 * 8);
    EXPECT_TRUE(p.world.backend.sent(0).empty());
    p.view->StopPlayback();
}

TEST(PatternCommands, ClearPatternEndsStepEntryAndRedrawsTheGrid) {
    PatternPanel p;
    {
        SequencerGuard guard(p.world.lock);
        test::setSteps(patternAt(p.state, 0)->tracks[0], {{0, 100 | kStepEndBit}});
    }
    // The trigger was written straight to the state, so the grid is given the pattern again to
    // draw it. Otherwise the picture taken next might lack it and the final comparison would prove
    // nothing.
    p.view->trackGrid()->SetPattern(p.view->shownPattern());
    const QImage before = p.view->trackGrid()->image().copy();
    p.view->onCommand(cmd::StepMode);
    // A cursor of 0 means step entry waits at the first step; -1 means it is off.
    ASSERT_EQ(valueOf(p.state->stepCursor), 0);
    p.world.messages.answerNext(MessageAnswer::Yes);
    p.view->onCommand(cmd::ClearPattern);
    EXPECT_EQ(valueOf(p.state->stepCursor), -1);
    EXPECT_NE(p.view->trackGrid()->image(), before) << "the trigger is gone from the grid";
}

TEST(PatternCommands, ClearPatternAsksAndNoKeepsEverything) {
    PatternPanel p;
    {
        SequencerGuard guard(p.world.lock);
        test::setSteps(patternAt(p.state, 0)->tracks[5], {{3, 90}});
    }
    // No answer is queued, so the recorder gives its default one, which must not count as a yes.
    p.view->onCommand(cmd::ClearPattern);
    ASSERT_EQ(p.world.messages.questions().size(), 1);
    EXPECT_EQ(p.world.messages.questions().at(0).toStdString(),
              "Clear every step of the pattern \"Pattern 1\"?");
    EXPECT_EQ(stepsOf(patternAt(p.state, 0)->tracks[5]), test::stepsOf({{3, 90}}));
}

TEST(PatternLists, TimingChosenAgainKeepsStepEntryAnotherEndsIt) {
    PatternPanel p;
    QComboBox* timing = p.view->timingList();
    p.view->onCommand(cmd::StepMode);
    ASSERT_EQ(valueOf(p.state->stepCursor), 0);
    // Row 0 is the timing already set. The handler still runs, and has to leave step entry alone
    // when nothing changes.
    PatternPanel::choose(timing, 0);
    EXPECT_EQ(valueOf(p.state->stepCursor), 0);
    PatternPanel::choose(timing, 3);
    // The row number is stored as the preset.
    EXPECT_EQ(valueOf(patternAt(p.state, 0)->timingPreset), 3);
    EXPECT_EQ(valueOf(p.state->stepCursor), -1);
}

TEST(PatternLists, PatternChosenIsShownButDoesNotPlay) {
    PatternPanel p;
    p.addPattern("Second");
    p.view->FillPatternLists();
    p.world.openOutputs(p.state, 1);
    p.view->alwaysDisplayBox()->click(); // untick, so the list stays usable in play
    p.view->StartPlayback();
    PatternPanel::choose(p.view->patternList(), 1);
    EXPECT_EQ(p.view->shownIndex(), 1);
    EXPECT_EQ(p.view->shownPattern(), patternAt(p.state, 1));
    // Shown and playing pattern are separate: the panel now shows index 1 while the sequencer
    // stays on 0.
    EXPECT_EQ(valueOf(p.state->currentPattern), 0);
    EXPECT_EQ(findControlAs<QLabel>(p.view, ctl::PlayingName)->text().toStdString(), "Pattern 1");
    p.view->StopPlayback();
}

TEST(PatternLists, ChainToChosenWritesTheShownPattern) {
    PatternPanel p;
    p.addPattern("Second");
    p.view->FillPatternLists();
    PatternPanel::choose(p.view->chainList(), 1);
    // Pattern 0 chained to itself before, so 1 here can only come from the choice. Pattern 1 holds
    // 1 because it still chains to itself.
    EXPECT_EQ(valueOf(patternAt(p.state, 0)->chainTo), 1);
    EXPECT_EQ(valueOf(patternAt(p.state, 1)->chainTo), 1);
}

TEST(PatternCommands, MidiSetUpFromTheMenuOpensOnTheState) {
    PatternPanel p;
    // Stays null if the dialog never opens, so the comparison at the end fails.
    SequencerState* given = nullptr;
    whenModal<CMidiSetupDlg>([&](CMidiSetupDlg* d) {
        given = d->sequencerState();
        // Rejected, so the test ends the dialog without confirming any device choice.
        d->reject();
    });
    ASSERT_TRUE(p.view->handlesCommand(cmd::MidiSetup));
    p.view->onCommand(cmd::MidiSetup);
    EXPECT_EQ(given, p.state);
}

} // namespace
} // namespace kw
