// A playing engine on the manual timer and the virtual devices, for the engine's tests.
#pragma once

#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "callback/Transport.h"
#include "platform/MidiService.h"
#include "platform/VirtualMidi.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kw {

// Lets a test step the engine by hand: it sets up tracks through the rig, starts the transport,
// fires the timer tick by tick, and then reads back what the virtual outputs and the poster
// recorded. Nothing plays until the test fires the timer. The state is shared by the setup helpers
// and the engine context, so patterns have to exist before tracks are put on them.
constexpr WindowHandle kPanelWindow = 7;

inline std::vector<std::uint8_t> bytes3(std::uint32_t m) {
    return {messageStatus(m), messageData1(m), messageData2(m)};
}

struct Rig {
    // Declaration order matters: each member is built from ones above it, and the context, which
    // takes them all, comes last.
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 2};
    MidiService midi{backend, clock};
    ManualTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    EngineContext context{state, midi, timer, poster, lock, clock};

    explicit Rig(int outputs = 2) {
        timer.attachClock(&clock);
        // An ASSERT returns from its function, which a constructor does not allow, so a failed
        // check here does not end the test.
        EXPECT_NE(state, nullptr);
        DeviceSelection devices{{}, {0, 1}};
        for (int i = 0; i < outputs; ++i) {
            devices.outputs.push_back(i);
        }
        EXPECT_TRUE(
            reselectDevices(midi, lock, state, devices, {EngineMidiInput, &context}).empty());
        state->notifyWindow = kPanelWindow;
    }
    ~Rig() {
        // Playback ends before the state it plays from is freed; the members themselves outlive
        // this body.
        stopTransport(context);
        FreeSequencerState(midi, state);
    }

    Pattern* pattern(int i) { return patternAt(state, i); }
    void addPatterns(int total) {
        while (state->patternCount < total) {
            // ASSERT leaves the function when a pattern is refused; with EXPECT the count would
            // stay short and the loop would never end.
            ASSERT_EQ(AddPattern(state, "More"), 1);
        }
    }
    // A note track on a port and channel (0-based), with no steps.
    Track& noteTrack(int patternIndex, int track, int port, int channel, int note) {
        Track& t = pattern(patternIndex)->tracks[track];
        t.port = static_cast<std::int16_t>(port);
        t.message = makeShortMessage(static_cast<std::uint8_t>(0x90 | channel),
                                     static_cast<std::uint8_t>(note), 0);
        // The port was written straight into the track, so the ports are resolved again before it
        // plays.
        ResolvePorts(state);
        return t;
    }
    void start(int bpm = 120, int patternIndex = -1) {
        ASSERT_EQ(startTransport(context, {bpm, patternIndex}), TransportStatus::Ok);
    }
    // Everything output device `id` received, bytes only.
    std::vector<std::vector<std::uint8_t>> sent(int id) const {
        std::vector<std::vector<std::uint8_t>> out;
        for (const RecordedMessage& m : backend.sent(id)) {
            out.push_back(m.bytes);
        }
        return out;
    }
    std::vector<PostedMessage> posted(std::uint32_t message) {
        std::vector<PostedMessage> out;
        for (const PostedMessage& p : poster.take()) {
            if (p.message == message) {
                out.push_back(p);
            }
        }
        return out;
    }
    struct Sent {
        int tick;
        std::vector<std::uint8_t> bytes;
        bool operator==(const Sent&) const = default;
    };
    // Plays `ticks` ticks and returns what output device `id` received at each.
    std::vector<Sent> playTraced(int ticks, int id = 0) {
        std::vector<Sent> out;
        // Messages from before the call are skipped: with 2 already recorded and 2 more at the
        // first tick, entries 2 and 3 are returned as tick 0.
        std::size_t seen = backend.sent(id).size();
        for (int t = 0; t < ticks; ++t) {
            timer.fire();
            const auto all = backend.sent(id);
            for (std::size_t i = seen; i < all.size(); ++i) {
                out.push_back({t, all[i].bytes});
            }
            seen = all.size();
        }
        return out;
    }
    // Plays ticks until `passes` more passes have ended, returns the ticks played.
    int playPasses(int passes) {
        const std::uint64_t target =
            context.playhead.passesPlayed + static_cast<std::uint64_t>(passes);
        int ticks = 0;
        // The cap ends the loop if no pass ever finishes; the result is then 1,000,000, with no
        // failure raised.
        while (context.playhead.passesPlayed < target && ticks < 1'000'000) {
            timer.fire();
            ++ticks;
        }
        return ticks;
    }
};

} // namespace kw
