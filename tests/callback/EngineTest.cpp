#include "EngineRig.h"
#include "callback/RingStamp.h"
#include "sequencer/Editing.h"
#include "sequencer/SongList.h"
#include "sequencer/Tempo.h"

#include <gtest/gtest.h>
#include <utility>

namespace kw {
namespace {

using Sent = Rig::Sent;

std::vector<std::uint8_t> on(std::uint8_t channel, std::uint8_t note, std::uint8_t velocity) {
    return {static_cast<std::uint8_t>(0x90 | channel), note, velocity};
}
std::vector<std::uint8_t> off(std::uint8_t channel, std::uint8_t note) {
    return on(channel, note, 0);
}

TEST(Engine, NotesSoundAtStepTicksAndEndAtReleaseTicks) {
    Rig rig;
    Pattern* p = rig.pattern(0);
    p->lastStep = 3; // 24-tick passes of "4/4 - No Swing"
    Track& t = rig.noteTrack(0, 0, 1, 9, 36);
    t.steps[0] = kStepEndBit | 100; // ends at its own release tick 5
    t.steps[2] = 64;                // held: nothing ends it within the pass
    rig.start();
    const std::vector<Sent> expected = {
        {0, on(9, 36, 100)},  {5, off(9, 36)},  {12, on(9, 36, 64)},
        {24, off(9, 36)}, // the held note ends before the same track sounds again
        {24, on(9, 36, 100)}, {29, off(9, 36)}, {36, on(9, 36, 64)},
    };
    EXPECT_EQ(rig.playTraced(40), expected);
    EXPECT_EQ(rig.sent(1).size(), 0u);
}

TEST(Engine, CurrentStepFollowsAndEachFiredStepPostsTheTimerMessage) {
    Rig rig;
    rig.pattern(0)->lastStep = 3;
    rig.start();
    std::vector<int> steps;
    for (int tick = 0; tick < 24; ++tick) {
        rig.timer.fire();
        steps.push_back(rig.state->currentStep);
    }
    std::vector<int> expected;
    for (int tick = 0; tick < 24; ++tick) {
        expected.push_back(tick / 6);
    }
    EXPECT_EQ(steps, expected);
    EXPECT_EQ(rig.state->stepMark, 3);
    EXPECT_EQ(rig.state->playPhase, 0);
    const auto timers = rig.posted(wm::Timer);
    ASSERT_EQ(timers.size(), 4u); // one per step, not per tick
    for (const PostedMessage& m : timers) {
        EXPECT_EQ(m.window, kPanelWindow);
    }
}

TEST(Engine, MutedAndSoloSilencedTracksStaySilent) {
    struct Case {
        const char* what;
        std::int16_t mute;
        bool sounds;
    };
    const Case cases[] = {
        {"plays", 0, true},
        {"muted by the user", 1, false},
        {"silenced by a solo", 2, false},
        {"both", 3, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.pattern(0)->lastStep = 0;
        rig.noteTrack(0, 4, 1, 0, 40).steps[0] = 90;
        rig.state->trackMute[4] = c.mute;
        rig.start();
        rig.timer.fire();
        EXPECT_EQ(rig.sent(0).size(), c.sounds ? 1u : 0u) << c.what;
        EXPECT_EQ(rig.pattern(0)->tracks[4].sounding, c.sounds ? 1 : 0) << c.what;
    }
}

TEST(Engine, MuteAndSoloDuringPlayTakeEffectOnTheNextStep) {
    Rig rig;
    Pattern* p = rig.pattern(0);
    p->lastStep = 3;
    for (int track = 0; track < 2; ++track) {
        Track& t = rig.noteTrack(0, track, 1, 0, 36 + track);
        for (int s = 0; s < 4; ++s) {
            t.steps[s] = kStepEndBit | 80;
        }
    }
    rig.start();
    rig.playTraced(6); // step 0: both sound and end
    KeyState keys;
    {
        SequencerGuard guard(rig.lock);
        ToggleSolo(rig.midi, rig.state, p, 1); // track 1 alone
    }
    const std::vector<Sent> soloed = {{0, on(0, 37, 80)}, {5, off(0, 37)}};
    EXPECT_EQ(rig.playTraced(6), soloed);
    {
        SequencerGuard guard(rig.lock);
        ToggleSolo(rig.midi, rig.state, p, 1); // solo off again
        ToggleMute(rig.midi, rig.state, p, 1);
    }
    const std::vector<Sent> muted = {{0, on(0, 36, 80)}, {5, off(0, 36)}};
    EXPECT_EQ(rig.playTraced(6), muted);
}

TEST(Engine, ChainsAfterLoopCountPasses) {
    Rig rig;
    rig.addPatterns(3);
    struct Setup {
        int pattern;
        std::int16_t loops;
        std::int16_t chainTo;
    };
    for (const Setup& s : {Setup{0, 2, 2}, Setup{1, 1, 0}, Setup{2, 3, 1}}) {
        rig.pattern(s.pattern)->lastStep = 0;
        rig.pattern(s.pattern)->loopCount = s.loops;
        rig.pattern(s.pattern)->chainTo = s.chainTo;
    }
    rig.state->playMode = 1;
    rig.start(120, 0);
    std::vector<std::pair<int, int>> seen; // (pattern, loop number) at each pass
    for (int pass = 0; pass < 8; ++pass) {
        seen.emplace_back(rig.state->currentPattern, rig.state->loopNumber);
        rig.playPasses(1);
    }
    const std::vector<std::pair<int, int>> expected = {
        {0, 1}, {0, 2}, {2, 1}, {2, 2}, {2, 3}, {1, 1}, {0, 1}, {0, 2},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(rig.state->startPattern, 0);
}

TEST(Engine, OddLoopCountsAndChainsNeverStallPlayback) {
    struct Case {
        const char* what;
        std::int16_t loops;
        std::int16_t chainTo;
        int patternAfterOnePass;
    };
    const Case cases[] = {
        {"loop count 0 plays once", 0, 1, 1},
        {"negative loop count plays once", -4, 1, 1},
        {"chain beyond the patterns stays", 1, 57, 0},
        {"negative chain stays", 1, -1, 0},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.addPatterns(2);
        rig.pattern(0)->lastStep = 0;
        rig.pattern(0)->loopCount = c.loops;
        rig.pattern(0)->chainTo = c.chainTo;
        rig.state->playMode = 1;
        rig.start(120, 0);
        rig.playPasses(1);
        EXPECT_EQ(rig.state->currentPattern, c.patternAfterOnePass) << c.what;
        EXPECT_EQ(rig.state->loopNumber, 1) << c.what;
    }
}

SongEntry* makeSong(std::vector<int> patterns) {
    const SongBuild song = buildSong(patterns);
    EXPECT_TRUE(song.complete);
    return song.head;
}

TEST(Engine, SongPlaysItsEntriesInOrderAndStartsAgainAtItsEnd) {
    Rig rig;
    rig.addPatterns(4);
    for (int i = 0; i < 4; ++i) {
        rig.pattern(i)->lastStep = 0;
        rig.pattern(i)->loopCount = 1;
    }
    rig.pattern(3)->loopCount = 2;
    SongEntry* head = makeSong({1, 3, 2});
    rig.state->songHead = farOf(head);
    rig.state->playMode = 0;
    rig.start(120, 1); // Song mode shows, and so starts with, the first entry's pattern
    EXPECT_EQ(FarPtr{rig.state->songCursor}, farOf(head));
    std::vector<int> played;
    for (int pass = 0; pass < 9; ++pass) {
        played.push_back(rig.state->currentPattern);
        const SongEntry* cursor = songEntry(rig.state->songCursor);
        ASSERT_NE(cursor, nullptr);
        EXPECT_EQ(cursor->pattern, rig.state->currentPattern);
        rig.playPasses(1);
    }
    EXPECT_EQ(played, (std::vector<int>{1, 3, 3, 2, 1, 3, 3, 2, 1}));
}

TEST(Engine, SongReplacedDuringPlayIsFollowedAndTheOldEntriesAreNeverRead) {
    Rig rig;
    rig.addPatterns(4);
    for (int i = 0; i < 4; ++i) {
        rig.pattern(i)->lastStep = 0;
    }
    rig.state->songHead = farOf(makeSong({1, 2, 3}));
    rig.state->playMode = 0;
    rig.start(120, 1);
    rig.playPasses(1);
    ASSERT_EQ(rig.state->currentPattern, 2);

    struct Case {
        std::vector<int> song;
        std::vector<int> then; // patterns of the passes after the current one
    };
    // Pattern 2 is in the new song: play on from its entry.
    SongEntry* old = replaceSong(rig.lock, rig.state, makeSong({0, 2, 1}));
    releaseSong(old);
    rig.playPasses(1);
    std::vector<int> played;
    for (int i = 0; i < 4; ++i) {
        played.push_back(rig.state->currentPattern);
        rig.playPasses(1);
    }
    EXPECT_EQ(played, (std::vector<int>{1, 0, 2, 1}));

    // The playing pattern is not in the newer song: the song starts from its head next.
    ASSERT_EQ(rig.state->currentPattern, 0);
    old = replaceSong(rig.lock, rig.state, makeSong({3, 2}));
    releaseSong(old);
    EXPECT_EQ(FarPtr{rig.state->songCursor}, kNullFar);
    rig.playPasses(1);
    played.clear();
    for (int i = 0; i < 3; ++i) {
        played.push_back(rig.state->currentPattern);
        rig.playPasses(1);
    }
    EXPECT_EQ(played, (std::vector<int>{3, 2, 3}));

    // An empty song: the playing pattern goes on.
    releaseSong(replaceSong(rig.lock, rig.state, nullptr));
    const int playing = rig.state->currentPattern;
    rig.playPasses(2);
    EXPECT_EQ(rig.state->currentPattern, playing);
}

TEST(Engine, HeldNoteIsReleasedWhenPlaybackMovesToAnotherPattern) {
    Rig rig;
    rig.addPatterns(2);
    for (int i = 0; i < 2; ++i) {
        rig.pattern(i)->lastStep = 1; // 12 ticks
        rig.pattern(i)->chainTo = static_cast<std::int16_t>(1 - i);
    }
    rig.noteTrack(0, 0, 1, 0, 50).steps[0] = 100; // held, never ended in the pattern
    rig.noteTrack(1, 5, 1, 0, 60).steps[0] = 100;
    rig.state->playMode = 1;
    rig.start(120, 0);
    const std::vector<Sent> expected = {
        {0, on(0, 50, 100)},  {11, off(0, 50)}, // last tick of pattern 0, before pattern 1 starts
        {12, on(0, 60, 100)}, {23, off(0, 60)}, {24, on(0, 50, 100)},
    };
    EXPECT_EQ(rig.playTraced(25), expected);
    EXPECT_EQ(rig.pattern(1)->tracks[5].sounding, 0);
    EXPECT_EQ(rig.pattern(0)->tracks[0].sounding, 1);
}

TEST(Engine, HeldNoteCarriesOnWhenTheSamePatternPlaysAgain) {
    Rig rig;
    rig.pattern(0)->lastStep = 1;
    rig.pattern(0)->loopCount = 1; // chains to itself
    Track& t = rig.noteTrack(0, 0, 1, 0, 50);
    t.steps[0] = 100;
    t.steps[1] = kStepEndBit; // end mark of the held note at step 1's release tick
    rig.start();
    const std::vector<Sent> expected = {
        {0, on(0, 50, 100)}, {11, off(0, 50)}, {12, on(0, 50, 100)}, {23, off(0, 50)}};
    EXPECT_EQ(rig.playTraced(24), expected);
}

TEST(Engine, ControllerTrackSendsItsValueAndNothingToEnd) {
    Rig rig;
    rig.pattern(0)->lastStep = 0;
    Track& t = rig.pattern(0)->tracks[2];
    t.port = 2;
    t.message = makeShortMessage(0xB3, 7, 0);
    t.steps[0] = 0x55;
    ResolvePorts(rig.state);
    rig.pattern(0)->timingPreset = 12; // one-tick passes
    rig.start();
    rig.timer.fire(3);
    const std::vector<std::vector<std::uint8_t>> expected(3, {0xB3, 7, 0x55});
    EXPECT_EQ(rig.sent(1), expected);
    EXPECT_EQ(t.sounding, 0);
}

TEST(Engine, SendMidiStartGoesToTheFirstPortWhenThePatternStarts) {
    Rig rig;
    rig.addPatterns(2);
    for (int i = 0; i < 2; ++i) {
        rig.pattern(i)->timingPreset = 12; // one-tick passes
        rig.pattern(i)->loopCount = 2;
        rig.pattern(i)->chainTo = static_cast<std::int16_t>(1 - i);
    }
    rig.pattern(1)->sendMidiStart = 1;
    rig.noteTrack(1, 0, 1, 0, 36).steps[0] = kStepEndBit | 99;
    rig.state->playMode = 1;
    rig.start(120, 0);
    const std::vector<Sent> expected = {
        {2, {0xFA}},        {2, on(0, 36, 99)}, {2, off(0, 36)}, // pattern 1 starts: Start first
        {3, on(0, 36, 99)}, {3, off(0, 36)},                     // its second pass: no Start
        {6, {0xFA}},        {6, on(0, 36, 99)}, {6, off(0, 36)},
    };
    EXPECT_EQ(rig.playTraced(7), expected);
    EXPECT_TRUE(rig.sent(1).empty());
}

TEST(Engine, SendMidiStartAlsoGoesOutWhenPlaybackStartsOnThePattern) {
    Rig rig;
    rig.pattern(0)->sendMidiStart = 1;
    rig.noteTrack(0, 0, 1, 0, 36).steps[0] = 99;
    rig.start();
    const std::vector<Sent> expected = {{0, {0xFA}}, {0, on(0, 36, 99)}};
    EXPECT_EQ(rig.playTraced(3), expected);
}

// A device slaved to MIDI Start restarts at each one, so Start goes out only when a different
// pattern begins: never again while the same pattern plays on, by its loops, a chain to itself or
// a song entry repeating the one before.
TEST(Engine, MidiStartGoesOutOnlyWhenADifferentPatternStarts) {
    struct Case {
        const char* what;
        std::int16_t playMode;
        std::vector<int> song;
        std::vector<int> startTicks; // the ticks (one-tick passes) that send Start
    };
    const Case cases[] = {
        {"pattern 1 chained to itself", 1, {}, {0}},
        {"a song 1, 1, 2 played round twice", 0, {0, 0, 1}, {0, 2, 3, 5}},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.addPatterns(2);
        for (int i = 0; i < 2; ++i) {
            rig.pattern(i)->timingPreset = 12; // one-tick passes
            rig.pattern(i)->loopCount = 1;
            rig.pattern(i)->chainTo = static_cast<std::int16_t>(i); // the default: itself
            rig.pattern(i)->sendMidiStart = 1;
        }
        if (!c.song.empty()) {
            rig.state->songHead = farOf(makeSong(c.song));
        }
        rig.state->playMode = c.playMode;
        rig.start(120, 0);
        std::vector<int> startTicks;
        for (const Sent& s : rig.playTraced(6)) {
            if (s.bytes == std::vector<std::uint8_t>{0xFA}) {
                startTicks.push_back(s.tick);
            }
        }
        EXPECT_EQ(startTicks, c.startTicks) << c.what;
    }
}

TEST(Engine, NoteThatCouldNotBeSentIsNotMarkedSounding) {
    Rig rig;
    rig.noteTrack(0, 0, 1, 0, 36).steps[0] = 99;
    rig.noteTrack(0, 1, 2, 0, 37).steps[0] = 99;
    rig.backend.setOutputFailsSends(0, true); // the first device vanished
    rig.start();
    rig.timer.fire();
    EXPECT_EQ(rig.pattern(0)->tracks[0].sounding, 0);
    EXPECT_EQ(rig.pattern(0)->tracks[1].sounding, 1); // playback goes on on the other device
    EXPECT_EQ(rig.sent(1), (std::vector<std::vector<std::uint8_t>>{on(0, 37, 99)}));
}

TEST(Engine, PassLimitHoldsPlaybackStill) {
    Rig rig;
    rig.pattern(0)->timingPreset = 12; // one-tick passes
    rig.noteTrack(0, 0, 1, 0, 36).steps[0] = kStepEndBit | 99;
    rig.context.passLimit = 3;
    rig.start();
    rig.timer.fire(10);
    EXPECT_EQ(rig.sent(0).size(), 6u);
    EXPECT_TRUE(rig.context.playhead.finished);
}

TEST(Engine, ExternalClockTicksInsteadOfTheTimer) {
    Rig rig;
    rig.pattern(0)->lastStep = 1;
    rig.noteTrack(0, 0, 1, 0, 36).steps[1] = kStepEndBit | 70;
    rig.state->followExtClock = 1;
    rig.backend.inject(0, {0xF8}); // clock while stopped plays nothing
    rig.start();
    EXPECT_EQ(rig.state->timerId, 0);
    EXPECT_EQ(rig.timer.liveCount(), 0);
    rig.timer.fire(20);
    for (int i = 0; i < 6; ++i) {
        rig.backend.inject(i % 2, {0xF8}); // either input may carry the clock
    }
    EXPECT_TRUE(rig.sent(0).empty()); // ticks 0-5 are step 0
    rig.backend.inject(0, {0xF8});
    EXPECT_EQ(rig.sent(0), (std::vector<std::vector<std::uint8_t>>{on(0, 36, 70)}));
    for (int i = 0; i < 5; ++i) {
        rig.backend.inject(0, {0xF8});
    }
    EXPECT_EQ(rig.sent(0).size(), 2u); // released at tick 11
    EXPECT_EQ(rig.context.playhead.ticksPlayed, 12u);
    EXPECT_EQ(rig.posted(wm::MidiEvents).size(), 0u); // clocks never enter the ring
}

// Following an external clock is switched on while the internal timer runs: from then on only the
// clock ticks, and a timer tick that still arrives plays nothing, or every step would come twice.
TEST(Engine, TimerTicksPlayNothingWhileFollowingTheExternalClock) {
    Rig rig;
    rig.pattern(0)->lastStep = 3;
    rig.noteTrack(0, 0, 1, 0, 36).steps[1] = kStepEndBit | 70;
    rig.start();
    ASSERT_NE(rig.state->timerId, 0);
    rig.timer.fire(3);
    {
        SequencerGuard guard(rig.lock);
        rig.state->followExtClock = 1;
    }
    rig.timer.fire(20); // would reach step 1 (tick 6) and its release
    EXPECT_EQ(rig.context.playhead.ticksPlayed, 3u);
    EXPECT_EQ(rig.state->currentStep, 0);
    EXPECT_TRUE(rig.sent(0).empty());
    for (int i = 0; i < 4; ++i) {
        rig.backend.inject(0, {0xF8}); // the clock carries on from tick 3 to step 1 at tick 6
    }
    EXPECT_EQ(rig.context.playhead.ticksPlayed, 7u);
    EXPECT_EQ(rig.sent(0), (std::vector<std::vector<std::uint8_t>>{on(0, 36, 70)}));
}

TEST(Engine, TempoChangeDuringPlayMovesTheTimerAtTheNextTick) {
    Rig rig;
    rig.start(120);
    const std::uint16_t id = rig.state->timerId;
    EXPECT_EQ(rig.timer.periodOf(id), TickPeriodNanos(120));
    rig.timer.fire(5);
    EXPECT_EQ(changeTempo(rig.context, 140), TempoStatus::Applied);
    EXPECT_EQ(rig.state->bpm, 140);
    EXPECT_EQ(rig.state->pendingPeriod, 17);                 // what the bank stores
    EXPECT_EQ(rig.timer.periodOf(id), TickPeriodNanos(120)); // until the engine's next tick
    rig.timer.fire();
    EXPECT_EQ(rig.timer.periodOf(id), TickPeriodNanos(140));
    EXPECT_EQ(rig.state->pendingPeriod, 17);
}

TEST(Engine, StaleStateTempoNeverOverridesTheStartTempo) {
    Rig rig;
    rig.state->bpm = 90;           // from an earlier play
    rig.state->pendingPeriod = 27; // Start clears it
    rig.start(130);
    rig.timer.fire(3);
    EXPECT_EQ(rig.timer.periodOf(rig.state->timerId), TickPeriodNanos(130));
}

TEST(Engine, TempoChangeWhenStoppedOrOnExternalClockIsStoredButNotPlayed) {
    struct Case {
        const char* what;
        bool play;
        std::int16_t extClock;
        int bpm;
        TempoStatus status;
        int storedBpm; // what a saved bank then says
    };
    const Case cases[] = {
        {"stopped", false, 0, 140, TempoStatus::Stored, 140},
        {"external clock", true, 1, 140, TempoStatus::Stored, 140},
        {"zero", true, 0, 0, TempoStatus::Ignored, 100},
        {"zero while stopped", false, 0, 0, TempoStatus::Ignored, 100},
    };
    for (const Case& c : cases) {
        Rig rig;
        rig.state->bpm = 100;
        rig.state->followExtClock = c.extClock;
        if (c.play) {
            rig.start(100);
        }
        EXPECT_EQ(changeTempo(rig.context, c.bpm), c.status) << c.what;
        EXPECT_EQ(rig.state->bpm, c.storedBpm) << c.what;
        EXPECT_EQ(rig.state->pendingPeriod, 0) << c.what;
    }
}

} // namespace
} // namespace kw
