/*
 * Tests copying a range of steps from one track to another through the dialog's own controls. The
 * caller sets the source and destination pattern and track before showing the dialog; the combo
 * boxes start from those and the step fields from 1, 32 and 1. Accept then copies within the
 * shared state and emits trackCopied for the destination, or refuses a reversed range and stays
 * open. The fixture holds a state with three patterns and one open virtual output, so the tests
 * can follow changed steps, names and notes as well as the MIDI bytes sent when a sounding
 * destination is released.
 */
#include "dialogs/TrackCopyDlg.h"

#include "platform/KeyState.h"
#include "platform/VirtualMidi.h"
#include "platform/qt/HelpService.h"
#include "platform/qt/MessageBox.h"
#include "sequencer/SequencerState.h"
#include "support/RecordingHelpService.h"
#include "support/RecordingMessageBoxService.h"
#include "support/StepFixtures.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace kw {
namespace {

using namespace test;

// A short MIDI message packed with its status in the low byte: 0x99 is the status and 0x26 the
// note.
constexpr std::uint32_t kSnare = 0x2699;

// None leaves both buttons alone, for cases where the range fits or the destination is step 1.
enum class Overflow { None, Wrap, Truncate };

struct TrackCopyDlgTest : ::testing::Test {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 1, 0};
    MidiService midi{backend, clock};
    SequencerLock lock;
    RecordingMessageBoxService messages;
    RecordingHelpService help;
    KeyState keys;
    QWidget owner;
    SequencerState* state = nullptr;
    CTrackCopyDlg* dialog = nullptr;
    std::uint16_t out1 = 0;

    void SetUp() override {
        state = CreateSequencerState();
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(AddPattern(state, "Verse"), 1);
        ASSERT_EQ(AddPattern(state, "Chorus"), 1);
        // A new pattern's tracks already carry the names of the kit. These three are changed so
        // that the lists show which pattern they were filled from.
        std::strcpy(patternAt(state, 0)->tracks[0].name, "Kick");
        std::strcpy(patternAt(state, 1)->tracks[0].name, "Hat");
        std::strcpy(patternAt(state, 1)->tracks[2].name, "Ride");
        ASSERT_EQ(midi.openOutput(0, &out1), MidiResult::Ok);
        // The opened output is entered as the state's first port, and tests that need a sounding
        // track give it port 1 with this same handle.
        state->outHandles[0] = out1;
        state->outCount = 1;
        dialog = new CTrackCopyDlg({midi, lock, messages, help, keys}, &owner);
        dialog->setSequencerState(state);
    }
    void TearDown() override {
        // The dialog is a child of owner. Deleting it here takes it out of owner's children before
        // owner is destroyed with the fixture, and before the state it was given is freed.
        delete dialog;
        FreeSequencerState(midi, state);
    }

    template <typename W> W* control(int id) const {
        W* w = findControlAs<W>(dialog, id);
        // EXPECT is used because ASSERT cannot stand in a function that returns a value. The
        // failure names the id, which the caller's line alone would not show.
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    QString text(int id) const { return control<QLineEdit>(id)->text(); }
    Option3D* wrap() const { return control<Option3D>(CTrackCopyDlg::kWrapId); }
    Option3D* truncate() const { return control<Option3D>(CTrackCopyDlg::kTruncateId); }

    void open(int pattern, int track) {
        // The fields are set before show, since the dialog fills its lists and picks the current
        // rows from them as it opens. Source and destination start out as the same track.
        dialog->sourcePattern = dialog->destPattern = pattern;
        dialog->sourceTrack = dialog->destTrack = track;
        dialog->show();
    }
    // Call this after the destination step is set: both buttons are disabled while that step is 1,
    // and setting a higher one may choose Wrap by itself.
    void setOverflow(Overflow o) {
        if (o == Overflow::Wrap) {
            wrap()->click();
        } else if (o == Overflow::Truncate) {
            truncate()->click();
        }
    }
    Track& track(int pattern, int t) { return patternAt(state, pattern)->tracks[t]; }
};

TEST_F(TrackCopyDlgTest, OpensWithTheWholeRangeAndTheCallersTracks) {
    open(1, 2);
    EXPECT_EQ(dialog->windowTitle(), "Track Copy");
    EXPECT_EQ(text(CTrackCopyDlg::kFirstStepId), "1");
    EXPECT_EQ(text(CTrackCopyDlg::kLastStepId), "32");
    EXPECT_EQ(text(CTrackCopyDlg::kToStepId), "1");
    EXPECT_FALSE(wrap()->isEnabled());
    EXPECT_FALSE(truncate()->isEnabled());
    EXPECT_FALSE(wrap()->isChecked());
    EXPECT_FALSE(truncate()->isChecked());
    EXPECT_FALSE(control<Check3D>(CTrackCopyDlg::kCopyNoteDataId)->isChecked());

    for (const int id : {CTrackCopyDlg::kSourcePatternId, CTrackCopyDlg::kDestPatternId}) {
        auto* list = control<QComboBox>(id);
        ASSERT_EQ(list->count(), 3);
        EXPECT_EQ(list->itemText(0), "Pattern 1");
        EXPECT_EQ(list->itemText(2), "Chorus");
        EXPECT_EQ(list->currentIndex(), 1);
    }
    for (const int id : {CTrackCopyDlg::kSourceTrackId, CTrackCopyDlg::kDestTrackId}) {
        auto* list = control<QComboBox>(id);
        ASSERT_EQ(list->count(), kTracksPerPattern);
        EXPECT_EQ(list->itemText(0), "1:Hat");
        EXPECT_EQ(list->itemText(1), "2:Snare") << "a new pattern's kit names its tracks";
        EXPECT_EQ(list->itemText(2), "3:Ride");
        // The list numbers tracks from 1, so index 47 is track 48. It has no name, which leaves
        // the number, the colon and the space.
        EXPECT_EQ(list->itemText(47), "48: ");
        EXPECT_EQ(list->currentIndex(), 2);
    }
}

TEST_F(TrackCopyDlgTest, EveryOpeningStartsAgainFromOneThirtyTwoAndOne) {
    open(0, 0);
    dialog->firstStepEdit.SetValue(5);
    dialog->lastStepEdit.SetValue(9);
    // A destination above 1 also enables Wrap and chooses it, so the checks after the second
    // opening show that this is reset along with the numbers.
    dialog->toStepEdit.SetValue(12);
    dialog->reject();
    open(0, 0);
    EXPECT_EQ(dialog->firstStepEdit.value(), 1);
    EXPECT_EQ(dialog->lastStepEdit.value(), 32);
    EXPECT_EQ(dialog->toStepEdit.value(), 1);
    EXPECT_FALSE(wrap()->isEnabled());
    EXPECT_FALSE(wrap()->isChecked());
}

TEST_F(TrackCopyDlgTest, WrapAndTruncateFollowTheDestinationStep) {
    open(0, 0);
    // This walks through the states in order: leaving step 1 without a choice picks Wrap, a choice
    // made by hand survives the change from 2 to 20, and going back to 1 disables and clears both.
    // The last part matters because at step 1 no range of up to 32 steps can run past the end.
    dialog->toStepEdit.SetValue(2);
    EXPECT_TRUE(wrap()->isEnabled());
    EXPECT_TRUE(truncate()->isEnabled());
    EXPECT_TRUE(wrap()->isChecked()) << "Wrap when neither was chosen";
    truncate()->click();
    EXPECT_FALSE(wrap()->isChecked());
    EXPECT_TRUE(truncate()->isChecked());
    dialog->toStepEdit.SetValue(20);
    EXPECT_TRUE(truncate()->isChecked()) << "the user's choice stays";
    EXPECT_FALSE(wrap()->isChecked());
    dialog->toStepEdit.SetValue(1);
    EXPECT_FALSE(wrap()->isEnabled());
    EXPECT_FALSE(truncate()->isEnabled());
    EXPECT_FALSE(wrap()->isChecked());
    EXPECT_FALSE(truncate()->isChecked());
}

struct DialogCopyCase {
    const char* what;
    int first, last, to; // as shown, 1..32
    Overflow overflow;
    // Pairs of step index and step byte. The index counts from 0, unlike the fields above, so step
    // 5 in the dialog is index 4 here.
    StepList source;
    StepList expected;
};

// Steps 5-8 are indices 4 to 7, and going to step 30 they land on 29, 30, 31 and 32. Index 32 is
// past the end: Wrap puts it at 0, Truncate drops it. The last case shows that a byte may change
// on the way: 0x64 copied alone to the final step arrives as 0xE4, with the 0x80 bit set, while in
// the whole-track case it stays 0x64.
const DialogCopyCase kDialogCopies[] = {
    {"whole track",
     1,
     32,
     1,
     Overflow::None,
     {{0, 0xE4}, {9, 0x64}, {12, 0x80}},
     {{0, 0xE4}, {9, 0x64}, {12, 0x80}}},
    {"steps 5-8 to 30, Wrap",
     5,
     8,
     30,
     Overflow::Wrap,
     {{4, 0x81}, {5, 0x82}, {6, 0x83}, {7, 0x84}},
     {{29, 0x81}, {30, 0x82}, {31, 0x83}, {0, 0x84}}},
    {"steps 5-8 to 30, Truncate",
     5,
     8,
     30,
     Overflow::Truncate,
     {{4, 0x81}, {5, 0x82}, {6, 0x83}, {7, 0x84}},
     {{29, 0x81}, {30, 0x82}, {31, 0x83}}},
    {"a held trigger to step 32", 4, 4, 32, Overflow::Truncate, {{3, 0x64}}, {{31, 0xE4}}},
};

TEST_F(TrackCopyDlgTest, CopyUsesTheFieldsAndReportsTheChangedTrack) {
    for (const DialogCopyCase& c : kDialogCopies) {
        SCOPED_TRACE(c.what);
        setSteps(track(0, 0), c.source);
        // The state lives through all cases, so the destination is emptied; otherwise steps of an
        // earlier copy could pass for this one's.
        setSteps(track(2, 7), {});
        open(0, 0);
        auto* destPatterns = control<QComboBox>(CTrackCopyDlg::kDestPatternId);
        auto* destTracks = control<QComboBox>(CTrackCopyDlg::kDestTrackId);
        destPatterns->setCurrentIndex(2);
        destTracks->setCurrentIndex(7);
        dialog->firstStepEdit.SetValue(c.first);
        dialog->lastStepEdit.SetValue(c.last);
        dialog->toStepEdit.SetValue(c.to);
        // The overflow choice comes after the destination step, which decides whether the buttons
        // can be clicked at all.
        setOverflow(c.overflow);
        // A new spy in each round counts this copy alone. The signal carries the destination's
        // pattern and track, both counted from 0.
        QSignalSpy copied(dialog, &CTrackCopyDlg::trackCopied);

        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(stepsOf(track(2, 7)), stepsOf(c.expected));
        ASSERT_EQ(copied.count(), 1);
        EXPECT_EQ(copied[0][0].toInt(), 2);
        EXPECT_EQ(copied[0][1].toInt(), 7);
        EXPECT_TRUE(messages.texts().isEmpty());
    }
}

TEST_F(TrackCopyDlgTest, ChoosingAnotherSourcePatternRefillsItsTracksAndCopiesFromIt) {
    setSteps(track(1, 4), {{2, 0xC0}});
    open(0, 4);
    // Only the source moves to pattern 1. The destination stays at pattern 0, track 4, as set by
    // open, so the step has to cross from one pattern to the other.
    control<QComboBox>(CTrackCopyDlg::kSourcePatternId)->setCurrentIndex(1);
    auto* sourceTracks = control<QComboBox>(CTrackCopyDlg::kSourceTrackId);
    EXPECT_EQ(sourceTracks->itemText(0), "1:Hat");
    EXPECT_EQ(sourceTracks->currentIndex(), 4) << "the track stays chosen";
    EXPECT_EQ(dialog->sourcePattern, 1);
    dialog->accept();
    EXPECT_EQ(stepsOf(track(0, 4)), stepsOf({{2, 0xC0}}));
}

TEST_F(TrackCopyDlgTest, CopyNoteDataBringsTheSourcesNameAndNote) {
    Track& s = track(0, 0);
    s.message = kSnare;
    setSteps(s, {{1, 0xE0}});
    for (const bool noteData : {false, true}) {
        SCOPED_TRACE(noteData ? "Copy Note Data" : "steps only");
        // Name and message are put back in each round. Without that, the second round could not
        // tell a fresh copy from values that were already there.
        std::strcpy(track(0, 1).name, "Tom");
        track(0, 1).message = 0x2B90;
        open(0, 0);
        control<QComboBox>(CTrackCopyDlg::kDestTrackId)->setCurrentIndex(1);
        if (noteData) {
            control<Check3D>(CTrackCopyDlg::kCopyNoteDataId)->click();
        }
        dialog->accept();
        EXPECT_STREQ(track(0, 1).name, noteData ? "Kick" : "Tom");
        // The message is read through valueOf, which takes a copy, because EXPECT_EQ binds its
        // arguments by reference and the packed field may be unaligned.
        EXPECT_EQ(valueOf(track(0, 1).message), noteData ? kSnare : 0x2B90u);
        EXPECT_EQ(stepsOf(track(0, 1)), stepsOf({{1, 0xE0}}));
    }
}

TEST_F(TrackCopyDlgTest, AReversedRangeIsRefusedAndChangesNothing) {
    setSteps(track(0, 0), {{3, 0xE4}});
    Track& d = track(0, 1);
    setSteps(d, {{0, 0x64}});
    // The destination is set up as sounding and Copy Note Data is ticked, so the refusal is tested
    // against everything a copy could touch: steps, name, note and the signal. The range has to be
    // checked before the first of these.
    d.port = 1;
    d.outHandle = out1;
    d.sounding = 1;
    open(0, 0);
    control<QComboBox>(CTrackCopyDlg::kDestTrackId)->setCurrentIndex(1);
    control<Check3D>(CTrackCopyDlg::kCopyNoteDataId)->click();
    dialog->firstStepEdit.SetValue(10);
    dialog->lastStepEdit.SetValue(3);
    QSignalSpy copied(dialog, &CTrackCopyDlg::trackCopied);

    dialog->accept();
    EXPECT_EQ(messages.take(),
              QStringList{"The ending trigger cannot be before the starting trigger!"});
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(stepsOf(d), stepsOf({{0, 0x64}}));
    EXPECT_STREQ(d.name, "Snare");
    EXPECT_EQ(valueOf(d.sounding), 1);
    EXPECT_TRUE(backend.sent(0).empty()) << "not even the sounding note is released";
    EXPECT_EQ(copied.count(), 0);
}

TEST_F(TrackCopyDlgTest, ASoundingDestinationIsReleasedAtTheCopy) {
    Track& d = track(0, 1);
    d.port = 1;
    d.outHandle = out1;
    d.message = kSnare;
    d.sounding = 1;
    open(0, 0);
    control<QComboBox>(CTrackCopyDlg::kDestTrackId)->setCurrentIndex(1);
    dialog->accept();
    ASSERT_EQ(backend.sent(0).size(), 1u);
    // The release is built from the track's message 0x2699: status 0x99, note 0x26 and velocity 0,
    // which MIDI takes as note off. Sounding then goes back to 0, so the note is not released
    // twice.
    EXPECT_EQ(backend.sent(0)[0].bytes, (std::vector<std::uint8_t>{0x99, 0x26, 0x00}));
    EXPECT_EQ(valueOf(d.sounding), 0);
}

TEST_F(TrackCopyDlgTest, HelpOpensTheTrackCopyTopic) {
    open(0, 0);
    QTest::mouseClick(control<QPushButton>(CTrackCopyDlg::kHelpId), Qt::LeftButton);
    EXPECT_EQ(help.shown(), (std::vector<int>{61}));
    // Help must not close the dialog, or the choices made so far would be lost.
    EXPECT_TRUE(dialog->isVisible());
}

TEST_F(TrackCopyDlgTest, RunsModallyAndCopiesWithTheCopyButton) {
    setSteps(track(0, 0), {{0, 0xE4}});
    // The fields are set by hand because the open helper would make both tracks the same and show
    // the dialog without its modal loop.
    dialog->sourcePattern = dialog->destPattern = 0;
    dialog->sourceTrack = 0;
    dialog->destTrack = 5;
    // Queued before exec, which blocks until the dialog closes. The button with id 1 does the copy
    // and ends the loop.
    QTimer::singleShot(0, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        EXPECT_EQ(modal, dialog);
        if (modal != dialog) {
            dialog->reject();
            return;
        }
        QTest::mouseClick(findControlAs<QPushButton>(modal, 1), Qt::LeftButton);
    });
    EXPECT_EQ(dialog->exec(), QDialog::Accepted);
    EXPECT_EQ(stepsOf(track(0, 5)), stepsOf({{0, 0xE4}}));
}

TEST_F(TrackCopyDlgTest, CancelChangesNothing) {
    // The source needs a step here: with two empty tracks a copy made by mistake would not be
    // seen.
    setSteps(track(0, 0), {{0, 0xE4}});
    open(0, 0);
    control<QComboBox>(CTrackCopyDlg::kDestTrackId)->setCurrentIndex(1);
    QTest::mouseClick(control<QPushButton>(2), Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(stepsOf(track(0, 1)), Steps{});
}

} // namespace
} // namespace kw
