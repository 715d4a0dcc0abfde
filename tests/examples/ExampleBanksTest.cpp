// Each example bank opens, names the built-in synth as its port 1, holds the patterns, chain and
// song it is meant to, and plays its drums on the synth through the engine.
#include "examples/ExampleBanks.h"

#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "callback/Transport.h"
#include "files/BankFile.h"
#include "platform/SynthDevice.h"
#include "platform/SynthDeviceBackend.h"
#include "platform/VirtualMidi.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/DrumKit.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#ifndef KW_EXAMPLES_DIR
#error "KW_EXAMPLES_DIR names the folder make_examples writes to"
#endif

namespace kw {
namespace {

struct Shape {
    const char* name;
    // Index of the last step played, counted from 0: 31 means 32 steps and 15 means 16.
    int lastStep;
    int loopCount;
    // Index of the pattern that follows once the loops are done. A pattern that names itself goes
    // on repeating.
    int chainTo;
};

struct Expected {
    const char* fileName;
    int bpm;
    int playMode; // 1 Pattern, 0 Song
    std::vector<Shape> patterns;
    std::vector<int> song;
};

// The swing groove chains 0, 1, 2 and back to 0, with the first pattern played twice. In the short
// song each pattern chains to itself, so there the order can come only from the song list, whose
// numbers are pattern indices.
const Expected kExpected[] = {
    {"rock-beat.kwk", 112, 1, {{"Rock Beat", 31, 1, 0}}, {}},
    {"swing-groove.kwk",
     96,
     1,
     {{"Groove", 31, 2, 1}, {"Groove on the Ride", 31, 1, 2}, {"Fill", 15, 1, 0}},
     {}},
    {"short-song.kwk",
     124,
     0,
     {{"Intro", 31, 1, 0},
      {"Verse", 31, 2, 1},
      {"Chorus", 31, 2, 2},
      {"Fill", 15, 1, 3},
      {"Ending", 15, 1, 4}},
     {0, 1, 3, 2, 1, 3, 2, 4}},
};

std::string pathOf(const char* fileName) {
    return std::string(KW_EXAMPLES_DIR) + "/" + fileName;
}

// What the built-in synth is sent, shared with the test after the port has gone.
struct SynthLog {
    std::vector<std::vector<std::uint8_t>> messages;
};

class RecordingSynthPort final : public MidiOutPort {
public:
    explicit RecordingSynthPort(std::shared_ptr<SynthLog> log) : m_log(std::move(log)) {}
    bool send(std::span<const std::uint8_t> bytes) override {
        // The bytes are copied, because a span does not own what it points to and the log is read
        // later.
        m_log->messages.emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    std::shared_ptr<SynthLog> m_log;
};

// A bank opened as the program opens it, on its own devices, played on the manual timer. The
// built-in synth is here, at its id beside a virtual output, and records what it is sent.
struct Player {
    ManualClock clock;
    // The log is made before the backend, whose factory below captures it. The shared pointer
    // keeps it alive for the test and the port alike, whichever goes first.
    std::shared_ptr<SynthLog> synth = std::make_shared<SynthLog>();
    SynthDeviceBackend backend{std::make_unique<VirtualMidiBackend>(clock, 1, 0),
                               [log = synth](std::string*) -> std::unique_ptr<MidiOutPort> {
                                   return std::make_unique<RecordingSynthPort>(log);
                               }};
    MidiService midi{backend, clock};
    ManualTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    // Stays null if the bank cannot be read, so each test checks it before starting the transport.
    SequencerState* state = nullptr;
    // The context is tied to the members above, so it comes last and is destroyed first.
    EngineContext context{nullptr, midi, timer, poster, lock, clock};

    explicit Player(const char* fileName) {
        timer.attachClock(&clock);
        const FileReport read = readBankFile(pathOf(fileName), &state);
        // A constructor cannot use ASSERT, so a failed read is reported here and the state is left
        // null for the test to stop at.
        EXPECT_TRUE(read.ok()) << fileName << ": " << read.detail;
        if (!state) {
            return;
        }
        context.state = state;
        EXPECT_TRUE(openStateDevices(midi, lock, state, {}).empty()) << fileName;
        // A handle of 0 would mean that the port was not opened, and the tests would then record
        // no notes at all.
        EXPECT_NE(state->outHandles[0], 0) << fileName << ": port 1 opens on the synth";
    }
    ~Player() {
        if (state) {
            // The transport is stopped while the context still points to a living state; the state
            // is freed after that.
            stopTransport(context);
            FreeSequencerState(midi, state);
        }
    }
    // Plays `ticks` ticks; returns the notes the synth was told to switch on, as (note,
    // velocity), in order.
    std::vector<std::pair<int, int>> play(int ticks) {
        // The log keeps growing across calls, so the notes of this call are the ones after its
        // present size.
        const std::size_t before = synth->messages.size();
        for (int t = 0; t < ticks; ++t) {
            timer.fire();
        }
        std::vector<std::pair<int, int>> notes;
        for (std::size_t i = before; i < synth->messages.size(); ++i) {
            const std::vector<std::uint8_t>& b = synth->messages[i];
            // 0x90 is note on for the first channel. A velocity of 0 means note off in MIDI, so
            // such messages are left out, as is anything that is not three bytes long.
            if (b.size() == 3 && b[0] == 0x90 && b[2] != 0) {
                notes.emplace_back(b[1], b[2]);
            }
        }
        return notes;
    }
};

bool contains(const std::vector<std::pair<int, int>>& notes, int note) {
    return std::any_of(notes.begin(), notes.end(),
                       [note](const std::pair<int, int>& n) { return n.first == note; });
}

TEST(ExampleBanks, EveryExampleOfTheMenuIsWrittenAndChecked) {
    // The sizes are compared first, so the loop cannot run past the end of the expected list. The
    // order has to match too, not just the names.
    ASSERT_EQ(std::size(kExpected), kExampleBanks.size());
    for (std::size_t i = 0; i < kExampleBanks.size(); ++i) {
        EXPECT_STREQ(kExampleBanks[i].fileName, kExpected[i].fileName);
    }
}

TEST(ExampleBanks, NameTheSynthAndHoldTheirPatternsChainsAndSongs) {
    for (const Expected& e : kExpected) {
        SequencerState* s = nullptr;
        const FileReport read = readBankFile(pathOf(e.fileName), &s);
        ASSERT_TRUE(read.ok()) << e.fileName << ": " << read.detail;
        EXPECT_EQ(s->outCount, 1) << e.fileName;
        EXPECT_EQ(s->outDeviceIds[0], kSynthDeviceId) << e.fileName;
        EXPECT_EQ(s->inCount, 0) << e.fileName;
        EXPECT_EQ(s->bpm, e.bpm) << e.fileName;
        EXPECT_EQ(s->playMode, e.playMode) << e.fileName;
        // An ASSERT, because the loop below looks up patterns by index and would otherwise ask for
        // ones the bank does not hold.
        ASSERT_EQ(s->patternCount, e.patterns.size()) << e.fileName;
        for (std::size_t p = 0; p < e.patterns.size(); ++p) {
            const Pattern* pattern = patternAt(s, static_cast<int>(p));
            const Shape& shape = e.patterns[p];
            EXPECT_STREQ(pattern->name, shape.name) << e.fileName;
            EXPECT_EQ(pattern->lastStep, shape.lastStep) << shape.name;
            EXPECT_EQ(pattern->loopCount, shape.loopCount) << shape.name;
            EXPECT_EQ(pattern->chainTo, shape.chainTo) << shape.name;
            // Every track is the kit's and on port 1; each pattern has a kick or a snare.
            for (std::size_t t = 0; t < kDrumKit.size(); ++t) {
                EXPECT_STREQ(pattern->tracks[t].name, kDrumKit[t].name) << shape.name;
                EXPECT_EQ(pattern->tracks[t].port, 1) << shape.name;
            }
            // A step byte of 0 is an empty step, so one byte that is not 0 is enough. Tracks 0 and
            // 1 are the ones asked about.
            const auto anyStep = [&](int track) {
                const std::uint8_t* steps = pattern->tracks[track].steps;
                return std::any_of(steps, steps + kStepsPerTrack,
                                   [](std::uint8_t b) { return b != 0; });
            };
            EXPECT_TRUE(anyStep(0) || anyStep(1)) << shape.name;
        }
        EXPECT_EQ(songPatterns(s), e.song) << e.fileName;
        // No device was opened for this state, so its blocks are freed without going through a
        // MIDI service.
        FreeSequencerBlocks(s);
    }
}

TEST(ExampleBanks, RockBeatStartsWithKickHatAndCrashThenTheSnare) {
    Player player("rock-beat.kwk");
    ASSERT_NE(player.state, nullptr);
    ASSERT_EQ(startTransport(player.context, {112, -1}), TransportStatus::Ok);
    // The first tick already plays step 0, so one tick is enough to get the opening chord, in the
    // order of the tracks.
    const auto first = player.play(1);
    EXPECT_EQ(first, (std::vector<std::pair<int, int>>{
                         {gm::kKick, 120}, {gm::kClosedHiHat, 120}, {gm::kCrash, 120}}));
    // Beat two: the snare and a hat.
    const auto beatTwo = player.play(24);
    EXPECT_TRUE(contains(beatTwo, gm::kSnare));
    EXPECT_TRUE(contains(beatTwo, gm::kClosedHiHat));
    EXPECT_FALSE(contains(beatTwo, gm::kCrash));
}

TEST(ExampleBanks, SwingGrooveFollowsItsChainToTheRideAndTheFill) {
    Player player("swing-groove.kwk");
    ASSERT_NE(player.state, nullptr);
    ASSERT_EQ(startTransport(player.context, {96, 0}), TransportStatus::Ok);
    // A pattern of 32 steps is 192 ticks; the groove plays twice.
    const auto groove = player.play(2 * 192);
    EXPECT_FALSE(contains(groove, gm::kRide));
    // The last tick of a pattern already moves currentPattern on, so after 384 ticks it names the
    // ride pattern although none of its notes has been sent.
    EXPECT_EQ(player.state->currentPattern, 1);
    const auto ride = player.play(192);
    EXPECT_TRUE(contains(ride, gm::kRide));
    EXPECT_EQ(player.state->currentPattern, 2);
    // The fill is one bar of 16 steps, with the toms, then back to the groove.
    const auto fill = player.play(96);
    EXPECT_TRUE(contains(fill, gm::kHighTom));
    EXPECT_TRUE(contains(fill, gm::kLowTom));
    EXPECT_EQ(player.state->currentPattern, 0);
}

TEST(ExampleBanks, ShortSongPlaysItsSongFromTheIntro) {
    Player player("short-song.kwk");
    ASSERT_NE(player.state, nullptr);
    // Song mode is required here: in Pattern mode the intro chains to itself and the verse would
    // not be reached.
    ASSERT_EQ(player.state->playMode, 0);
    ASSERT_EQ(startTransport(player.context, {124, -1}), TransportStatus::Ok);
    const auto intro = player.play(192);
    EXPECT_TRUE(contains(intro, gm::kKick));
    EXPECT_FALSE(contains(intro, gm::kSnare)) << "the intro is kick and hat only";
    EXPECT_EQ(player.state->currentPattern, 1) << "then the verse";
    // The song begins 0, 1, 3. The verse has a loop count of 2, so its one entry lasts 384 ticks
    // before the fill, pattern 3, is due.
    const auto verse = player.play(2 * 192);
    EXPECT_TRUE(contains(verse, gm::kSnare));
    EXPECT_EQ(player.state->currentPattern, 3) << "then the fill";
}

} // namespace
} // namespace kw
