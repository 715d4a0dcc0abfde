/*
 * Checks undo and redo of bank edits by comparing encoded bank files, so a difference in any byte
 * that is saved shows up. A test changes the SequencerState directly or through the editing
 * functions, then calls commit, which compares the state with what the history last knew and
 * records the change. undo and redo write recorded values back into the same state, and they get
 * the MIDI service because taking away a note that sounds must also silence it. The history needs
 * a reset on the finished starting state before the first commit. The later tests cover merging,
 * the modified flag, memory limits and undo during play.
 */
#include "sequencer/BankHistory.h"

#include "files/BankFile.h"
#include "platform/VirtualMidi.h"
#include "sequencer/Editing.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"
#include "sequencer/Tempo.h"
#include "support/DevicePorts.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A small bank with its history and a virtual MIDI system. The order of the members matters: the
// backend is built from the clock and the service from both, so each must be declared after what
// it uses.
struct HistoryRig {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 1};
    MidiService midi{backend, clock};
    SequencerLock lock;
    KeyState keys;
    SequencerState* state = CreateSequencerState();
    BankHistory history;
    std::uint16_t out1 = 0;

    // Starts with patterns 0 and 1, the song 0, 1, 0 and two notes on track 2 of pattern 0. The
    // edits below rely on this, for example when they clear step 4 of that track.
    HistoryRig() {
        out1 = test::openOutputPorts(midi, lock, state, {0}).at(0);
        AddPattern(state, "Second");
        const int song[] = {0, 1, 0};
        state->songHead = farOf(buildSong(song).head);
        state->songCursor = state->songHead;
        Track& t = patternAt(state, 0)->tracks[2];
        t.steps[0] = 100;
        t.steps[4] = 90;
        t.group = 0;
        // Must come last: it takes the finished bank as the unmodified starting point, so that
        // none of the setup counts as an edit.
        history.reset(*state);
    }
    // The state is a raw pointer owned by the rig. The destructor's body runs before the members
    // are destroyed, so the MIDI service is still alive for this call.
    ~HistoryRig() { FreeSequencerState(midi, state); }

    Pattern* pattern(int i) const { return patternAt(state, i); }
    EditServices edit() { return EditServices{midi, keys}; }
    // The bank file's bytes: what the user would get on disk.
    Bytes bytes() const { return encodeBank(takeSnapshot(*state)); }
};

// strncpy fills the first size - 1 bytes and pads them with zeros, and the memset leaves the last
// byte zero. The name therefore ends inside its field, cut if too long, and nothing of a longer
// old name stays behind to show up as a difference in the bytes.
void setName(char* field, std::size_t size, const char* name) {
    std::memset(field, 0, size);
    std::strncpy(field, name, size - 1);
}

// A new kind of edit needs just one entry in the table below; the test runs each entry on a fresh
// rig.
struct EditCase {
    const char* name;
    std::function<void(HistoryRig&)> edit;
    std::function<void(HistoryRig&)> prepare = {}; // before the bytes are taken
};

// One line per kind of edit the program makes to a bank.
const EditCase kEdits[] = {
    {"set step", [](HistoryRig& r) { EditStep(r.edit(), r.pattern(0), 3, 7, StepSet, 80); }},
    {"clear step", [](HistoryRig& r) { EditStep(r.edit(), r.pattern(0), 2, 4, StepClear, 0); }},
    {"extend note", [](HistoryRig& r) { EditStep(r.edit(), r.pattern(0), 2, 2, StepExtend, 0); }},
    {"all steps of a track",
     [](HistoryRig& r) {
         // Many steps are changed before the one commit that follows, so a single undo has to take
         // them all back.
         for (int s = 0; s < kStepsPerTrack; ++s) {
             EditStep(r.edit(), r.pattern(1), 5, s, StepSet, 64);
         }
     }},
    {"port", [](HistoryRig& r) { SetTrackPort(r.midi, r.state, &r.pattern(0)->tracks[2], 0); }},
    {"channel", [](HistoryRig& r) { SetTrackChannel(r.midi, &r.pattern(0)->tracks[2], 3); }},
    {"note", [](HistoryRig& r) { SetTrackNote(r.midi, &r.pattern(0)->tracks[2], 50); }},
    {"kind", [](HistoryRig& r) { ToggleTrackKind(r.midi, &r.pattern(0)->tracks[2]); }},
    {"group", [](HistoryRig& r) { SetTrackGroup(r.midi, r.state, r.pattern(0), 2, 3); }},
    {"mute", [](HistoryRig& r) { ToggleMute(r.midi, r.state, r.pattern(0), 2); }},
    {"solo", [](HistoryRig& r) { ToggleSolo(r.midi, r.state, r.pattern(0), 2); }},
    {"track name",
     [](HistoryRig& r) { setName(r.pattern(0)->tracks[2].name, kTrackNameSize, "Cowbell"); }},
    {"pattern name", [](HistoryRig& r) { setName(r.pattern(1)->name, kPatternNameSize, "Fill"); }},
    {"new pattern", [](HistoryRig& r) { AddPattern(r.state, "New Pattern"); }},
    {"copy pattern",
     [](HistoryRig& r) {
         // The rig has patterns 0 and 1, so the added one is pattern 2. Adding and copying are
         // committed together as one step.
         AddPattern(r.state, "Copy");
         CopyPatternData(r.pattern(0), r.pattern(2));
     }},
    {"clear pattern",
     [](HistoryRig& r) {
         for (Track& t : r.pattern(0)->tracks) {
             std::memset(t.steps, 0, sizeof t.steps);
         }
     }},
    {"song",
     [](HistoryRig& r) {
         // The old entries are released before the new list is built, so both the head and the
         // cursor have to be moved to the new one; a cursor left behind would point to a released
         // entry.
         const int song[] = {1, 1};
         releaseSong(songEntry(r.state->songHead));
         r.state->songHead = farOf(buildSong(song).head);
         r.state->songCursor = r.state->songHead;
     }},
    {"empty song",
     [](HistoryRig& r) {
         releaseSong(songEntry(r.state->songHead));
         r.state->songHead = kNullFar;
         r.state->songCursor = kNullFar;
     }},
    {"tempo", [](HistoryRig& r) { r.state->bpm = 100; }},
    {"default velocity", [](HistoryRig& r) { r.state->defaultVelocity = 64; }},
    {"loop count", [](HistoryRig& r) { r.pattern(0)->loopCount = 4; }},
    {"chain", [](HistoryRig& r) { r.pattern(0)->chainTo = 1; }},
    {"timing preset", [](HistoryRig& r) { r.pattern(1)->timingPreset = 5; }},
    {"send MIDI start", [](HistoryRig& r) { r.pattern(1)->sendMidiStart = 1; }},
    {"last step", [](HistoryRig& r) { r.pattern(0)->lastStep = 15; }},
    // The step-entry position goes back with the step it wrote.
    {"step entry write",
     [](HistoryRig& r) {
         // Writes step 4 and moves the position from 4 to 5, as one edit.
         EditStep(r.edit(), r.pattern(0), 2, 4, StepSet, 35);
         r.state->stepCursor = 5;
     },
     [](HistoryRig& r) {
         // The position is shown to the history before the edit, so the later commit sees only the
         // move from 4 to 5 along with the written step.
         r.state->stepCursor = 4;
         EXPECT_FALSE(r.history.commit(*r.state)); // turning step entry on is no edit
     }},
};

TEST(BankHistory, UndoGivesTheBankBytesBeforeEachEditAndRedoTheBytesAfter) {
    for (const EditCase& c : kEdits) {
        HistoryRig rig;
        // Most entries have no preparation, and calling an empty std::function would throw.
        if (c.prepare) {
            c.prepare(rig);
        }
        const Bytes before = rig.bytes();
        c.edit(rig);
        const Bytes after = rig.bytes();
        // An edit without effect would make the comparisons after undo pass without proving
        // anything.
        ASSERT_NE(after, before) << c.name << ": the edit changes nothing";
        EXPECT_TRUE(rig.history.commit(*rig.state)) << c.name;
        EXPECT_TRUE(rig.history.isModified()) << c.name;

        EXPECT_TRUE(rig.history.undo(rig.midi, rig.state).done()) << c.name;
        EXPECT_EQ(rig.bytes(), before) << c.name;
        EXPECT_FALSE(rig.history.isModified()) << c.name;
        // The history must take the undone state as its new reference. If this commit recorded a
        // step, it would also throw away the redo that comes next.
        EXPECT_FALSE(rig.history.commit(*rig.state)) << c.name << ": undo left a difference";

        EXPECT_TRUE(rig.history.redo(rig.midi, rig.state).done()) << c.name;
        EXPECT_EQ(rig.bytes(), after) << c.name;
        EXPECT_TRUE(rig.history.isModified()) << c.name;
        // A redone step has to be undoable again, so the cycle is closed once more.
        EXPECT_TRUE(rig.history.undo(rig.midi, rig.state).done()) << c.name;
        EXPECT_EQ(rig.bytes(), before) << c.name;
    }
}

// Each snapshot is taken after a commit, so the first undo, which takes back the tempo, leads to
// the bytes in "two", the next to "one" and the third to "start".
TEST(BankHistory, StepsUndoInReverseOrderAndANewEditForgetsTheRedo) {
    HistoryRig rig;
    const Bytes start = rig.bytes();
    EditStep(rig.edit(), rig.pattern(0), 0, 0, StepSet, 100);
    rig.history.commit(*rig.state);
    const Bytes one = rig.bytes();
    AddPattern(rig.state, "Third");
    rig.history.commit(*rig.state);
    const Bytes two = rig.bytes();
    rig.state->bpm = 90;
    rig.history.commit(*rig.state);
    ASSERT_EQ(rig.history.undoCount(), 3u);

    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(rig.bytes(), two);
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(rig.bytes(), one);
    // The unary plus hands the macro a plain integer value instead of a reference to the field.
    EXPECT_EQ(+rig.state->patternCount, 2);
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(rig.bytes(), start);
    // All three steps are used up; undo then reports that it did nothing.
    EXPECT_FALSE(rig.history.undo(rig.midi, rig.state).done());

    rig.history.redo(rig.midi, rig.state);
    EXPECT_EQ(rig.bytes(), one);
    // One of three steps has been redone, so the third pattern and the tempo could still be
    // redone. This edit starts from a different bank and both are dropped.
    rig.pattern(0)->loopCount = 7;
    rig.history.commit(*rig.state);
    EXPECT_FALSE(rig.history.canRedo());
    EXPECT_FALSE(rig.history.redo(rig.midi, rig.state).done());
}

TEST(BankHistory, AnEditNotYetCommittedIsRecordedBeforeUndo) {
    HistoryRig rig;
    const Bytes start = rig.bytes();
    rig.state->bpm = 99;
    rig.history.commit(*rig.state);
    const Bytes tempo = rig.bytes();
    // undo has to notice this change by itself and make it a step of its own. The first undo then
    // takes back only the loop count and leaves the tempo at 99; the second takes back the tempo.
    rig.pattern(0)->loopCount = 3; // no commit
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(rig.bytes(), tempo);
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(rig.bytes(), start);
}

// Commits that move the same value from one setting to another are joined into one step, so the
// expected count grows by one for each group and not for each commit.
TEST(BankHistory, AdjustingOneValueMergesUntilSealedOrSomethingElseIsEdited) {
    HistoryRig rig;
    const Bytes start = rig.bytes();
    for (int bpm : {1, 10, 100}) { // typing "100" into the tempo field
        rig.state->bpm = static_cast<std::int16_t>(bpm);
        rig.history.commit(*rig.state);
    }
    EXPECT_EQ(rig.history.undoCount(), 1u);
    Track& t = rig.pattern(0)->tracks[2];
    for (int port = 2; port <= 3; ++port) {
        t.port = static_cast<std::int16_t>(port);
        rig.history.commit(*rig.state);
    }
    EXPECT_EQ(rig.history.undoCount(), 2u);
    for (int velocity : {101, 102, 103}) { // the wheel over a sounding step
        // Step 0 already holds 100, so these are changes from one velocity to another, not a note
        // being set, and they join into one step.
        t.steps[0] = static_cast<std::uint8_t>(velocity);
        rig.history.commit(*rig.state);
    }
    EXPECT_EQ(rig.history.undoCount(), 3u);
    // Setting and clearing a step are edits of their own each time.
    for (int i = 0; i < 2; ++i) {
        // Step 9 is empty at first: the first toggle sets it to 80 and the second clears it.
        // Joined, the two would cancel out; apart, they raise the count from 3 to 5.
        EditStep(rig.edit(), rig.pattern(0), 2, 9, StepToggle, 80);
        rig.history.commit(*rig.state);
    }
    EXPECT_EQ(rig.history.undoCount(), 5u);
    rig.state->bpm = 120;
    rig.history.commit(*rig.state);
    // Ends the joining: 120 and 121 would otherwise be one step. The count goes to 6 with the
    // first and to 7 with the second.
    rig.history.seal();
    rig.state->bpm = 121;
    rig.history.commit(*rig.state);
    EXPECT_EQ(rig.history.undoCount(), 7u);
    while (rig.history.canUndo()) {
        rig.history.undo(rig.midi, rig.state);
    }
    EXPECT_EQ(rig.bytes(), start);
}

TEST(BankHistory, AdjustmentsThatReturnToTheSavedValueLeaveTheBankUnmodified) {
    HistoryRig rig;
    Track& t = rig.pattern(0)->tracks[2];
    // A copy of the value, since the calls below change the track's own message.
    const std::uint32_t message = t.message;
    SetTrackNote(rig.midi, &t, messageData1(message) + 1);
    rig.history.commit(*rig.state);
    EXPECT_TRUE(rig.history.isModified());
    SetTrackNote(rig.midi, &t, messageData1(message));
    rig.history.commit(*rig.state);
    EXPECT_FALSE(rig.history.isModified());
    // The two changes join into one step that ends where it began, so the step is dropped and not
    // kept as an undo without effect.
    EXPECT_FALSE(rig.history.canUndo());
}

TEST(BankHistory, ModifiedFollowsTheSavedStepAndSettingsThatAreNotUndone) {
    HistoryRig rig;
    EXPECT_FALSE(rig.history.isModified());
    rig.state->stepCursor = 3; // moving the step-entry position is no edit
    EXPECT_FALSE(rig.history.commit(*rig.state));
    EXPECT_FALSE(rig.history.isModified());

    rig.pattern(0)->chainTo = 1;
    rig.history.commit(*rig.state);
    // The saved point now lies after the first step, so leaving it by undo makes the bank modified
    // and returning by redo clears that.
    rig.history.markSaved();
    EXPECT_FALSE(rig.history.isModified());
    rig.history.undo(rig.midi, rig.state);
    EXPECT_TRUE(rig.history.isModified());
    rig.history.redo(rig.midi, rig.state);
    EXPECT_FALSE(rig.history.isModified());
    // Undone past the save and edited anew: the saved bank can no longer be reached.
    rig.history.undo(rig.midi, rig.state);
    // The new step replaces the one that led to the saved bank. There is again one step to undo,
    // as at the save, so the number of steps alone cannot tell whether the bank is the saved one.
    rig.pattern(0)->chainTo = 0;
    rig.pattern(1)->chainTo = 0;
    rig.history.commit(*rig.state);
    EXPECT_TRUE(rig.history.isModified());

    HistoryRig other;
    other.state->extStartStop = 1; // a setting: modified, but there is nothing to undo
    // commit returns true because something changed, which does not mean that there is a step to
    // undo.
    EXPECT_TRUE(other.history.commit(*other.state));
    EXPECT_TRUE(other.history.isModified());
    EXPECT_FALSE(other.history.canUndo());
    other.history.markSaved();
    EXPECT_FALSE(other.history.isModified());
}

TEST(BankHistory, MemoryStaysWithinItsLimitsByForgettingTheOldestSteps) {
    HistoryRig rig;
    // The first limit is the number of steps, the second their size in bytes. Here the byte limit
    // is wide, so that the count of 10 decides.
    BankHistory small(BankHistory::Limits{10, std::size_t{1} << 20});
    small.reset(*rig.state);
    for (int i = 0; i < 50; ++i) {
        // The three remainders together pick a different byte in each of the 50 rounds, and
        // flipping a bit changes it for certain, so every round has an edit of its own to record.
        rig.pattern(i % 2)->tracks[i % 48].steps[i % 32] ^= 0x40;
        small.commit(*rig.state);
    }
    EXPECT_EQ(small.undoCount(), 10u);
    // 200 commits cannot reach 1000 steps, so here it is the size that makes the history forget.
    BankHistory tight(BankHistory::Limits{1000, 100 * 1024});
    tight.reset(*rig.state);
    for (int i = 0; i < 200; ++i) {
        rig.pattern(0)->tracks[0].steps[i % 32] = static_cast<std::uint8_t>(1 + i % 120);
        tight.commit(*rig.state);
        // Checked after each commit, because the limit has to hold all the time and not just at
        // the end.
        ASSERT_LE(tight.bytes(), std::size_t{100 * 1024});
    }
    EXPECT_GT(tight.undoCount(), 1u);
    EXPECT_LT(tight.undoCount(), 200u);
    // Undone to the oldest step kept, the bank is still not the saved one.
    while (tight.canUndo()) {
        // The steps that led from the starting bank were forgotten, so undo stops short of it.
        tight.undo(rig.midi, rig.state);
    }
    EXPECT_TRUE(tight.isModified());
}

TEST(BankHistory, UndoDuringPlayReleasesTheNotesItTakesAway) {
    HistoryRig rig;
    rig.state->playing = 1;
    Track& t = rig.pattern(0)->tracks[2];
    t.steps[8] = 120;
    rig.history.commit(*rig.state);
    // No engine runs in this test; the flag is set by hand to say that the track's note is on.
    t.sounding = 1; // the engine played step 8
    // Empties the record so that what is counted below was sent by the undo alone.
    rig.backend.clearSent();
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(+t.steps[8], 0);
    EXPECT_EQ(+t.sounding, 0);
    // One message on port 0: the track's own status and note with velocity 0, which ends the note.
    const auto sent = rig.backend.sent(0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].bytes,
              (std::vector<std::uint8_t>{messageStatus(t.message), messageData1(t.message), 0}));
    // An untouched sounding track plays on.
    Track& other = rig.pattern(0)->tracks[3];
    other.sounding = 1;
    // An edit that leaves track 3 alone, so undoing it must neither clear its flag nor send
    // anything.
    rig.pattern(0)->loopCount = 5;
    rig.history.commit(*rig.state);
    rig.backend.clearSent();
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(+other.sounding, 1);
    EXPECT_TRUE(rig.backend.sent(0).empty());
    // Undoing an unmute silences the track wherever it sounds.
    rig.state->trackMute[3] = 1;
    rig.history.commit(*rig.state);
    rig.state->trackMute[3] = 0;
    rig.history.commit(*rig.state);
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(+rig.state->trackMute[3], 1);
    EXPECT_EQ(+other.sounding, 0);
}

TEST(BankHistory, TempoUndoneInPlayReachesTheEngine) {
    HistoryRig rig;
    rig.state->playing = 1;
    rig.state->bpm = 100;
    rig.history.commit(*rig.state);
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(+rig.state->bpm, 120);
    // Restoring bpm alone is not enough during play: the tick period that belongs to it, here for
    // 120, must be set as pending too.
    EXPECT_EQ(+rig.state->pendingPeriod, TickPeriodMs(120));
}

TEST(BankHistory, UndoNeverRemovesThePatternThatPlays) {
    HistoryRig rig;
    AddPattern(rig.state, "Third");
    rig.history.commit(*rig.state);
    rig.state->playing = 1;
    // The third pattern has index 2 and is the one the next undo would remove.
    rig.state->currentPattern = 2;
    EXPECT_EQ(rig.history.undo(rig.midi, rig.state).status, HistoryRestore::Status::PatternPlaying);
    // The refusal leaves the bank as it was and keeps the step, so the same undo succeeds once
    // another pattern plays.
    EXPECT_EQ(+rig.state->patternCount, 3);
    rig.state->currentPattern = 0;
    rig.state->startPattern = 0;
    const HistoryRestore undone = rig.history.undo(rig.midi, rig.state);
    EXPECT_TRUE(undone.done());
    // The result also says that the number of patterns changed, here from 3 to 2.
    EXPECT_TRUE(undone.patternCount);
    EXPECT_EQ(+rig.state->patternCount, 2);
}

TEST(BankHistory, ASongUndoneWhilePlayingKeepsTheCursorOnThePlayingPattern) {
    HistoryRig rig;
    const int song[] = {1};
    releaseSong(songEntry(rig.state->songHead));
    rig.state->songHead = farOf(buildSong(song).head);
    rig.state->songCursor = rig.state->songHead;
    rig.history.commit(*rig.state);
    // The song 0, 1, 0 had its cursor on the first entry, which is pattern 0, so putting the old
    // cursor back would be wrong. With pattern 1 current, the cursor has to land on the second
    // entry of the restored song.
    rig.state->currentPattern = 1;
    rig.history.undo(rig.midi, rig.state);
    EXPECT_EQ(songPatterns(rig.state), (std::vector<int>{0, 1, 0}));
    const SongEntry* cursor = songEntry(rig.state->songCursor);
    ASSERT_NE(cursor, nullptr);
    EXPECT_EQ(cursor->pattern, 1);
}

} // namespace
} // namespace kw
