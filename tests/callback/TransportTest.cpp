/*
 * Exercises starting, stopping and panicking the transport on a rig where the tests fire the timer
 * ticks by hand and read back the messages recorded for each output. Start resets the playback
 * fields and puts a timer's id into the shared sequencer state; Stop reads the same state to
 * release what still sounds and clears that id. The last two tests cover input: a received batch
 * is boiled down to its notes and one start/stop byte, and that byte is then weighed against the
 * state to give a transport request.
 */
#include "EngineRig.h"
#include "sequencer/SongList.h"
#include "sequencer/Tempo.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(Transport, StartWritesTheTransportFieldsAndStartsTheExactTimer) {
    struct Case {
        int bpm;
    };
    for (const Case c : {Case{120}, Case{100}, Case{140}, Case{250}}) {
        Rig rig;
        rig.addPatterns(3);
        // Each field starts at a value Start must overwrite, so a reset that goes missing shows
        // up. The pattern is the exception: -1 in the request keeps the current one, so 2 has to
        // survive and also become the start pattern.
        rig.state->currentPattern = 2;
        rig.state->currentStep = 9;
        rig.state->stepMark = 4;
        rig.state->loopNumber = 5;
        rig.state->pendingPeriod = 33;
        rig.state->playPhase = 1;
        rig.state->songHead = farOf(NewSongEntry(1));
        rig.state->songCursor = kNullFar;
        ASSERT_EQ(startTransport(rig.context, {c.bpm, -1}), TransportStatus::Ok);
        const SequencerState& s = *rig.state;
        EXPECT_EQ(s.currentPattern, 2) << c.bpm;
        EXPECT_EQ(s.startPattern, 2) << c.bpm;
        EXPECT_EQ(s.playPhase, 0);
        EXPECT_EQ(s.currentStep, 0);
        EXPECT_EQ(s.pendingPeriod, 0);
        EXPECT_EQ(s.stepMark, 31);
        EXPECT_EQ(s.loopNumber, 1);
        // The temporaries give the comparison copies to bind to, not the fields themselves.
        EXPECT_EQ(FarPtr{s.songCursor}, FarPtr{s.songHead});
        EXPECT_EQ(s.playing, 1);
        ASSERT_NE(s.timerId, 0);
        EXPECT_EQ(rig.timer.periodOf(s.timerId), TickPeriodNanos(c.bpm)) << c.bpm;
        stopTransport(rig.context);
        // The song entry made above is detached under the lock and then released, after Stop has
        // ended playback that could still walk the list.
        releaseSong(replaceSong(rig.lock, rig.state, nullptr));
    }
}

TEST(Transport, StartAsksForAPatternWhenGivenOne) {
    Rig rig;
    rig.addPatterns(4);
    rig.state->currentPattern = 1;
    rig.start(120, 3);
    EXPECT_EQ(rig.state->currentPattern, 3);
    EXPECT_EQ(rig.state->startPattern, 3);
}

// The order of the checks matters: a missing output is refused before any field is touched, while
// a refused timer is noticed only after the reset. A second Start leaves the running timer alone,
// at 120 BPM and not the 90 asked for.
TEST(Transport, StartRefusals) {
    {
        Rig rig(0);
        rig.state->currentStep = 7;
        EXPECT_EQ(startTransport(rig.context, {120, -1}), TransportStatus::NoOutput);
        EXPECT_EQ(rig.state->currentStep, 7); // nothing changed
        EXPECT_EQ(rig.timer.liveCount(), 0);
    }
    {
        Rig rig;
        rig.timer.setRefuseEvents(true);
        rig.state->currentStep = 7;
        EXPECT_EQ(startTransport(rig.context, {120, -1}), TransportStatus::TimerNotCreated);
        EXPECT_EQ(rig.state->playing, 0);
        EXPECT_EQ(rig.state->timerId, 0);
        EXPECT_EQ(rig.state->currentStep, 0); // the fields are reset all the same
        EXPECT_EQ(rig.state->stepMark, 31);
    }
    {
        Rig rig;
        rig.start();
        const std::uint16_t id = rig.state->timerId;
        EXPECT_EQ(startTransport(rig.context, {90, -1}), TransportStatus::AlreadyPlaying);
        EXPECT_EQ(rig.timer.liveCount(), 1);
        EXPECT_EQ(rig.state->timerId, id);
        EXPECT_EQ(rig.timer.periodOf(id), TickPeriodNanos(120));
    }
}

// Steps without the end bit stay sounding until something releases them, so Stop owes a note-off
// to tracks 0 and 1 only. Port numbers count from 1: track 0 on port 2 shows up in sent(1).
TEST(Transport, StopReleasesSoundingTracksThenSendsMidiStopToTheFirstPort) {
    Rig rig;
    rig.pattern(0)->lastStep = 3;
    rig.noteTrack(0, 0, 2, 0, 36).steps[0] = 100;               // held
    rig.noteTrack(0, 1, 1, 1, 38).steps[0] = 101;               // held
    rig.noteTrack(0, 2, 1, 1, 42).steps[0] = kStepEndBit | 102; // ends at tick 5
    rig.start();
    // Eight ticks go past the end of track 2's note at tick 5, so a further note-off for note 42
    // would be a duplicate.
    rig.timer.fire(8);
    rig.backend.clearSent();
    // Stop zeroes the id in the state, so it is saved to ask the timer about it afterwards.
    const std::uint16_t id = rig.state->timerId;
    stopTransport(rig.context);
    EXPECT_EQ(rig.state->playing, 0);
    EXPECT_EQ(rig.state->timerId, 0);
    EXPECT_FALSE(rig.timer.isLive(id));
    EXPECT_EQ(rig.sent(0), (std::vector<std::vector<std::uint8_t>>{{0x91, 38, 0}, {0xFC}}));
    EXPECT_EQ(rig.sent(1), (std::vector<std::vector<std::uint8_t>>{{0x90, 36, 0}}));
    for (const Track& t : rig.pattern(0)->tracks) {
        EXPECT_EQ(t.sounding, 0);
    }
    // Ticks after Stop play nothing; a second Stop only sends MIDI Stop again.
    rig.timer.fire(30);
    stopTransport(rig.context);
    // One note-off and 0xFC from the first Stop, plus 0xFC from the second, make three.
    EXPECT_EQ(rig.sent(0).size(), 3u);
}

TEST(Transport, StopSendsMidiStopEvenWithoutMidiStart) {
    Rig rig;
    rig.start();
    rig.timer.fire(2);
    stopTransport(rig.context);
    // The exact list also shows that Start sent no 0xFA here.
    EXPECT_EQ(rig.sent(0), (std::vector<std::vector<std::uint8_t>>{{0xFC}}));
}

TEST(Transport, PanicResetsEveryOutputAndPlaybackGoesOn) {
    Rig rig;
    rig.pattern(0)->lastStep = 3;
    rig.noteTrack(0, 0, 1, 0, 36).steps[0] = 100;
    rig.noteTrack(0, 0, 1, 0, 36).steps[1] = 100;
    rig.start();
    rig.timer.fire(2);
    panic(rig.context);
    EXPECT_EQ(rig.state->playing, 1);
    // Panic silences the devices but leaves the track marked as sounding.
    EXPECT_EQ(rig.pattern(0)->tracks[0].sounding, 1);
    // Both devices saw All Notes Off on every channel.
    for (int d = 0; d < 2; ++d) {
        int allNotesOff = 0;
        for (const auto& m : rig.sent(d)) {
            allNotesOff += m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 123 ? 1 : 0;
        }
        EXPECT_EQ(allNotesOff, 16) << "device " << d;
    }
    // Counted after the panic, so its own messages cannot pass for the note of step 1.
    const auto before = rig.sent(0).size();
    rig.timer.fire(6); // step 1 still plays
    EXPECT_GT(rig.sent(0).size(), before);
}

TEST(Transport, ReceivedBatchKeepsItsNotesInOrderAndTheLastStartOrStop) {
    Rig rig;
    rig.backend.inject(0, {0x90, 36, 100});
    rig.backend.inject(0, {0xFA});
    rig.backend.inject(0, {0x99, 38, 20});
    rig.backend.inject(0, {0xFC});
    ReceivedMidi received;
    {
        // One guard spans both the taking and the look at the emptied ring; the checks on the
        // batch need no lock, as it is a local object by then.
        SequencerGuard guard(rig.lock);
        received = takeReceivedMidi(rig.state);
        EXPECT_EQ(TakeEvent(ringOf(rig.state)), nullptr); // the ring is empty afterwards
    }
    ASSERT_EQ(received.notes.size(), 2u);
    // Packed records: their fields are read by value, never bound to a reference.
    const std::uint32_t first = received.notes[0].message;
    const std::uint32_t second = received.notes[1].message;
    // The status is in the low byte, then the note, then the velocity: 0x90, 36 (0x24) and 100
    // (0x64) give 0x642490.
    EXPECT_EQ(first, 0x642490u);
    EXPECT_EQ(second, 0x142699u);
    EXPECT_EQ(received.startStop, 0xFCu);
}

TEST(Transport, ExternalStartAndStopOnlyWithExternalTransportAndOnlyAsAChange) {
    struct Case {
        int extStartStop;
        int playing;
        std::uint32_t startStop;
        TransportRequest expected;
    };
    // A request comes out only if external transport is on and the byte would change the playing
    // state.
    const Case cases[] = {
        {1, 0, 0xFA, TransportRequest::Start},
        {1, 1, 0xFC, TransportRequest::Stop},
        {1, 1, 0xFA, TransportRequest::None}, // already playing: no second timer
        {1, 0, 0xFC, TransportRequest::None},
        {0, 0, 0xFA, TransportRequest::None}, // external transport off
        {0, 1, 0xFC, TransportRequest::None},
        {1, 0, 0, TransportRequest::None}, // a batch of notes only
    };
    Rig rig;
    for (const Case& c : cases) {
        rig.state->extStartStop = static_cast<std::int16_t>(c.extStartStop);
        rig.state->playing = static_cast<std::int16_t>(c.playing);
        EXPECT_EQ(externalTransportRequest(*rig.state, c.startStop), c.expected)
            << c.extStartStop << c.playing << c.startStop;
    }
    // The loop sets the flag with no timer behind it, so it is left at 0 whatever the table's last
    // row holds.
    rig.state->playing = 0;
}

} // namespace
} // namespace kw
