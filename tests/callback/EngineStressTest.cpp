// The engine on the real timer at 250 BPM while other threads edit the playing pattern, play MIDI
// input into it and drain the event ring as fast as they can. Built on its own so that it can run
// under ThreadSanitizer: every access to the shared records must go through the sequencer lock.
#include "callback/Engine.h"
#include "callback/Transport.h"
#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "platform/VirtualMidi.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/Editing.h"
#include "sequencer/SequencerState.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <thread>
#include <tuple>

namespace kw {
namespace {

constexpr auto kPlayTime = std::chrono::milliseconds(2500);

TEST(EngineStress, EditsDuringPlayNeverLeaveANoteSounding) {
    SteadyClock clock;
    VirtualMidiBackend backend(clock, 2, 1);
    MidiService midi(backend, clock);
    PeriodicTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    KeyState keys;
    SequencerState* state = CreateSequencerState();
    ASSERT_NE(state, nullptr);
    EngineContext context(state, midi, timer, poster, lock, clock);
    ASSERT_TRUE(
        reselectDevices(midi, lock, state, {{0, 1}, {0}}, {EngineMidiInput, &context}).empty());
    Pattern* pattern = patternAt(state, 0);
    pattern->timingPreset = 9; // steps every 12 ticks, so releases and triggers interleave
    pattern->lastStep = 7;
    for (int t = 0; t < kTracksPerPattern; ++t) {
        Track& track = pattern->tracks[t];
        track.port = static_cast<std::int16_t>(1 + t % 2);
        track.message = makeShortMessage(static_cast<std::uint8_t>(0x90 | (t % 16)),
                                         static_cast<std::uint8_t>(30 + t), 0);
        for (int s = 0; s < kStepsPerTrack; ++s) {
            track.steps[s] = static_cast<std::uint8_t>((s + t) % 3 == 0 ? 100 : 0);
        }
    }
    ResolvePorts(state);

    ASSERT_EQ(startTransport(context, {250, 0}), TransportStatus::Ok);
    std::atomic<bool> running{true};
    std::atomic<long> edits{0};
    std::thread editor([&] {
        std::mt19937 rng(1234);
        const EditServices services{midi, keys};
        while (running.load(std::memory_order_relaxed)) {
            SequencerGuard guard(lock);
            // The upper half of the tracks is left alone: their held notes sound again on every
            // pass while still sounding, which is where a missing release would show.
            const int t = static_cast<int>(rng() % (kTracksPerPattern / 2));
            const int s = static_cast<int>(rng() % 8);
            switch (rng() % 9) {
            case 0:
            case 1:
                EditStep(services, pattern, t, s, static_cast<int>(rng() % 4),
                         static_cast<int>(1 + rng() % 127));
                break;
            case 2:
                SetTrackPort(midi, state, &pattern->tracks[t], static_cast<int>(rng() % 3));
                break;
            case 3:
                SetTrackChannel(midi, &pattern->tracks[t], static_cast<int>(rng() % 16));
                break;
            case 4:
                SetTrackNote(midi, &pattern->tracks[t], static_cast<int>(rng() % 128));
                break;
            case 5:
                ToggleMute(midi, state, pattern, t);
                break;
            case 6:
                // A solo releases and silences every other track, the untouched half too: so it
                // is switched on and off again in one section, and only now and then, so that
                // the untouched tracks are still sounding when their next trigger comes.
                if (rng() % 20'000'000 == 0) {
                    ToggleSolo(midi, state, pattern, t);
                    ToggleSolo(midi, state, pattern, t);
                }
                break;
            case 7:
                ToggleTrackKind(midi, &pattern->tracks[t]);
                break;
            default:
                pattern->lastStep = static_cast<std::int16_t>(rng() % 8);
                break;
            }
            edits.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::thread player([&] {
        std::uint8_t note = 0;
        while (running.load(std::memory_order_relaxed)) {
            backend.inject(0, {0x95, note, 64});
            note = static_cast<std::uint8_t>((note + 1) % 128);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    std::thread panel([&] {
        int bpm = 200;
        while (running.load(std::memory_order_relaxed)) {
            {
                SequencerGuard guard(lock);
                while (TakeEvent(ringOf(state))) {
                }
            }
            poster.take();
            changeTempo(context, bpm);
            bpm = bpm == 200 ? 250 : 200;
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    std::this_thread::sleep_for(kPlayTime);
    stopTransport(context);
    running = false;
    editor.join();
    player.join();
    panel.join();

    std::uint64_t ticks = 0;
    {
        SequencerGuard guard(lock);
        ticks = context.playhead.ticksPlayed;
        for (const Track& t : pattern->tracks) {
            EXPECT_EQ(t.sounding, 0);
        }
    }
    EXPECT_GT(ticks, 0u);
    EXPECT_GT(edits.load(), 0);
    // Every note-on on a device has a later release of the same note there.
    long noteOns = 0;
    for (int device = 0; device < 2; ++device) {
        std::map<std::tuple<int, int>, int> open;
        for (const RecordedMessage& m : backend.sent(device)) {
            if (m.bytes.size() == 3 && (m.bytes[0] & 0xF0) == 0x90) {
                int& count = open[{m.bytes[0], m.bytes[1]}];
                if (m.bytes[2] != 0) {
                    ++count;
                    ++noteOns;
                } else if (count > 0) {
                    --count;
                }
            }
        }
        for (const auto& [note, count] : open) {
            EXPECT_EQ(count, 0) << "device " << device << " status " << std::get<0>(note)
                                << " note " << std::get<1>(note);
        }
    }
    EXPECT_GT(noteOns, 0);
    FreeSequencerState(midi, state);
}

} // namespace
} // namespace kw
