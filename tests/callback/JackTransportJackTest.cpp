// Following and leading the JACK transport, on a dummy server of the test's own. A second
// transport client plays the other side (the master we follow, or a DAW reading our bars), a
// recording client takes our MIDI clock with the frame of each, and a watching client notes where
// the transport was in every cycle, so that each clock can be placed in the bars: every one must
// fall on a tick (1/24 beat) of the bars, the first on a bar line.
#include "callback/ClockOut.h"
#include "callback/Engine.h"
#include "callback/JackTransportSync.h"
#include "callback/Transport.h"
#include "platform/JackMidiBackend.h"
#include "platform/JackTestServer.h"
#include "platform/JackTransport.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "sequencer/SequencerState.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/transport.h>
#include <optional>
#include <thread>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;

constexpr double kRate = 48000;
constexpr unsigned kPeriod = 256;
// Where a clock lands after the frame of its tick: one period and the send allowance.
constexpr double kLatencyFrames =
    kPeriod + JackMidiBackend::kDefaultSendAllowanceMicros * kRate / 1e6;

// One cycle as the transport stood at its start.
struct TransportCycle {
    std::uint32_t frameTime = 0;
    bool rolling = false;
    std::uint32_t frame = 0;
    bool bbt = false;
    std::int32_t bar = 0;
    std::int32_t beat = 0;
    std::int32_t tick = 0;
    double ticksPerBeat = 0;
    double bpm = 0;
};

// A client with no ports that notes the transport of every cycle into storage made up front.
class TransportWatch {
public:
    static constexpr std::size_t kMax = 1 << 15;
    TransportWatch() : m_cycles(kMax) {}
    ~TransportWatch() {
        if (m_client) {
            jack_deactivate(m_client);
            jack_client_close(m_client);
        }
    }
    bool open() {
        jack_status_t status{};
        m_client = jack_client_open("KwTransportWatch", JackNoStartServer, &status);
        if (!m_client) {
            return false;
        }
        jack_set_process_callback(m_client, &TransportWatch::process, this);
        return jack_activate(m_client) == 0;
    }
    std::vector<TransportCycle> cycles() const {
        const std::size_t n = m_count.load(std::memory_order_acquire);
        return {m_cycles.begin(), m_cycles.begin() + static_cast<std::ptrdiff_t>(n)};
    }

private:
    static int process(jack_nframes_t, void* self) {
        auto& w = *static_cast<TransportWatch*>(self);
        const std::size_t n = w.m_count.load(std::memory_order_relaxed);
        if (n >= kMax) {
            return 0;
        }
        jack_position_t pos{};
        TransportCycle& c = w.m_cycles[n];
        c.rolling = jack_transport_query(w.m_client, &pos) == JackTransportRolling;
        c.frameTime = jack_last_frame_time(w.m_client);
        c.frame = pos.frame;
        c.bbt = (pos.valid & JackPositionBBT) != 0;
        c.bar = pos.bar;
        c.beat = pos.beat;
        c.tick = pos.tick;
        c.ticksPerBeat = pos.ticks_per_beat;
        c.bpm = pos.beats_per_minute;
        w.m_count.store(n + 1, std::memory_order_release);
        return 0;
    }
    jack_client_t* m_client = nullptr;
    std::vector<TransportCycle> m_cycles;
    std::atomic<std::size_t> m_count{0};
};

// The transport frame at frame time `at`, from the cycle that holds it; none where the transport
// was not rolling or the cycle was not seen.
std::optional<std::pair<double, const TransportCycle*>>
transportFrameAt(const std::vector<TransportCycle>& cycles, double at) {
    for (const TransportCycle& c : cycles) {
        const double into = at - static_cast<double>(c.frameTime);
        if (into >= 0 && into < kPeriod) {
            if (!c.rolling) {
                return std::nullopt;
            }
            return std::make_pair(static_cast<double>(c.frame) + into, &c);
        }
    }
    return std::nullopt;
}

// The engine on our JACK back end, sending clock (and Start, Stop) to the recorder.
struct JackRig {
    test::JackTestServer server;
    test::JackRecorder recorder;
    TransportWatch watch;
    SteadyClock clock;
    std::optional<JackMidiBackend> jack;
    std::optional<MidiService> midi;
    PeriodicTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = nullptr;
    std::optional<EngineContext> context;
    std::uint16_t handle = 0;

    bool up() {
        if (!server.start(kPeriod) || !recorder.open() || !watch.open()) {
            return false;
        }
        jack.emplace(clock);
        midi.emplace(*jack, clock);
        state = CreateSequencerState();
        context.emplace(state, *midi, timer, poster, lock, clock);
        int id = -1;
        for (int d = 0; d < midi->outDeviceCount(); ++d) {
            if (midi->outDeviceName(d) == recorder.clientName() + ":in") {
                id = d;
            }
        }
        if (id < 0 || midi->openOutput(id, &handle) != MidiResult::Ok) {
            return false;
        }
        state->outDeviceIds[0] = static_cast<std::int16_t>(id);
        state->outHandles[0] = handle;
        state->outCount = 1;
        ClockOutPorts ports;
        ports.add(id);
        setClockOut(*context, ports, 120);
        return true;
    }
    ~JackRig() {
        if (context) {
            stopTransport(*context);
            context.reset();
        }
        if (midi && handle != 0) {
            midi->closeOutput(handle);
            state->outHandles[0] = 0;
        }
        if (state) {
            FreeSequencerState(*midi, state);
        }
    }
    // The frame times at which the clocks' ticks fell.
    std::vector<double> clockTicks() const {
        std::vector<double> out;
        for (const test::JackArrival& a : recorder.arrivals()) {
            if (a.bytes[0] == 0xF8) {
                out.push_back(static_cast<double>(a.frame) - kLatencyFrames);
            }
        }
        return out;
    }
    // Whether a tick's clock may have been put off its frame by the server (a cycle it skipped or
    // disturbed, two cycles either side) or reached the back end too late for its frame (a loaded
    // machine's timer): such a clock lands at a cycle's first frame.
    bool mayBeOff(double tickFrame) const {
        const auto cycles = recorder.cycles();
        const std::vector<bool> disturbed = recorder.disturbedCycles(cycles);
        const double arrival = tickFrame + kLatencyFrames;
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            const double start = cycles[i].frames;
            if (arrival >= start && arrival < start + cycles[i].length + 1) {
                for (std::size_t c = i >= 2 ? i - 2 : 0; c <= i + 2 && c < disturbed.size(); ++c) {
                    if (disturbed[c]) {
                        return true;
                    }
                }
                return arrival == start && jack->lateMessages() > 0;
            }
        }
        return true;
    }
    // Whether the server skipped or disturbed a cycle between two ticks' clocks (a clock may have
    // been lost there).
    bool disturbedBetween(double fromTick, double toTick) const {
        const auto cycles = recorder.cycles();
        const std::vector<bool> disturbed = recorder.disturbedCycles(cycles);
        for (std::size_t i = 0; i < cycles.size(); ++i) {
            const double start = cycles[i].frames;
            if (disturbed[i] && start >= fromTick + kLatencyFrames - 2 * kPeriod &&
                start <= toTick + kLatencyFrames + 2 * kPeriod) {
                return true;
            }
        }
        return false;
    }
    std::vector<JackTransportSync::Change> changes() {
        std::vector<JackTransportSync::Change> out;
        for (const PostedMessage& m : poster.take()) {
            if (m.message == wm::TransportSync) {
                out.push_back(static_cast<JackTransportSync::Change>(m.wParam));
            }
        }
        return out;
    }
};

// Waits until `done` holds, for at most a few seconds.
bool waitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

bool playing(JackRig& rig) {
    SequencerGuard guard(rig.lock);
    return rig.state->playing != 0;
}

// Checks that every clock tick falls on a tick of the bars that `beatsAt` counts (from the
// transport frame), the first on a bar line, and that no tick of the bars is skipped or doubled;
// `slack` is how far the bars themselves can be read (a master's tick field is a whole number).
// Ticks at the transport frames `unplaced` names are left out.
void expectClocksOnTheBars(
    const JackRig& rig, const std::vector<double>& ticks, const std::vector<TransportCycle>& cycles,
    const std::function<double(double)>& beatsAt, double slackFrames, double frameTicks,
    const std::function<bool(double)>& unplaced = [](double) { return false; }) {
    ASSERT_GT(ticks.size(), 48u);
    long long last = -1;
    std::size_t lastIndex = 0;
    std::size_t placed = 0;
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        SCOPED_TRACE(i);
        const auto at = transportFrameAt(cycles, ticks[i]);
        if (!at || rig.mayBeOff(ticks[i]) || unplaced(at->first)) {
            // A cycle the watch did not see, or one that placed nothing exactly (and may have lost
            // a clock: the count starts again after it).
            last = -1;
            continue;
        }
        const double tick24 = beatsAt(at->first) * 24;
        const long long nearest = std::llround(tick24);
        EXPECT_LE(std::abs(tick24 - static_cast<double>(nearest)) * frameTicks, slackFrames)
            << "off the bars' tick grid";
        if (i == 0) {
            EXPECT_EQ(nearest % 96, 0) << "the first clock is not on a bar line";
        } else if (last >= 0 && !rig.disturbedBetween(ticks[lastIndex], ticks[i])) {
            EXPECT_EQ(nearest - last, static_cast<long long>(i - lastIndex))
                << "a tick of the bars was skipped or doubled";
        }
        last = nearest;
        lastIndex = i;
        ++placed;
    }
    EXPECT_GT(placed, ticks.size() / 2);
}

TEST(JackTransportSync, FollowTakesStartStopTempoAndTheBarFromTheMaster) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    JackRig rig;
    ASSERT_TRUE(rig.up()) << "the JACK server or its clients did not come up";
    JackTransport master(rig.clock, "KwMaster");
    JackTransport ours(rig.clock, "KwTransport");
    ASSERT_TRUE(master.open());
    ASSERT_TRUE(ours.open());
    master.resetTempo(100);
    ASSERT_TRUE(master.lead(true));
    // Half way into the second beat: the patterns wait for the next bar line.
    constexpr std::uint32_t kStartFrame = 43'200; // 1.5 beats at 100 BPM
    master.locate(kStartFrame);
    std::uint32_t changeFrame = 0;
    {
        JackTransportSync sync(*rig.context, ours, JackTransportRole::Follow, {120, 0});
        EXPECT_FALSE(sync.leading());
        std::this_thread::sleep_for(200ms);
        EXPECT_FALSE(playing(rig)) << "playing before the transport rolls";
        master.start();
        ASSERT_TRUE(waitUntil([&] { return playing(rig); }));
        std::this_thread::sleep_for(2500ms);
        // The master speeds up from where it is now.
        changeFrame = master.query().frame;
        master.setTempo(150, changeFrame);
        std::this_thread::sleep_for(2000ms);
        master.stop();
        ASSERT_TRUE(waitUntil([&] { return !playing(rig); })) << "still playing after the stop";
        std::this_thread::sleep_for(100ms); // the last period and its latency
        const auto changes = rig.changes();
        ASSERT_EQ(changes.size(), 2u);
        EXPECT_EQ(changes[0], JackTransportSync::Change::Started);
        EXPECT_EQ(changes[1], JackTransportSync::Change::Stopped);
    }
    const auto arrivals = rig.recorder.arrivals();
    ASSERT_FALSE(arrivals.empty());
    EXPECT_EQ(arrivals.front().bytes[0], 0xFA);
    EXPECT_EQ(arrivals.back().bytes[0], 0xFC);
    const double beatFrames100 = kRate * 60 / 100;
    const double changeBeats = changeFrame / beatFrames100;
    const auto beatsAt = [&](double frame) {
        return frame < changeFrame ? frame / beatFrames100
                                   : changeBeats + (frame - changeFrame) * 150 / (60 * kRate);
    };
    // The start is read to the frame; the rephasing after the tempo change from the master's
    // whole ticks (1/1920 beat, 10 frames at 150 BPM).
    const std::vector<double> ticks = rig.clockTicks();
    const auto cycles = rig.watch.cycles();
    const auto first = transportFrameAt(cycles, ticks.front());
    ASSERT_TRUE(first.has_value());
    if (!rig.mayBeOff(ticks.front())) {
        EXPECT_NEAR(first->first, 4 * beatFrames100, 4.0) << "not on the second bar's line";
    }
    // A tick or two after the change still fall at the old tempo: the master tells its new tempo
    // only once it plays it, and the engine takes it at its next tick.
    const auto reacting = [&](double frame) {
        return frame >= changeFrame && frame < changeFrame + 2 * beatFrames100 / 24 + kPeriod;
    };
    expectClocksOnTheBars(rig, ticks, cycles, beatsAt, 12.0, 800, reacting);
    // Before the change the clocks are exactly a tick of 100 BPM apart, to the frame.
    for (std::size_t i = 1; i < ticks.size(); ++i) {
        const auto at = transportFrameAt(cycles, ticks[i]);
        if (at && at->first < changeFrame - 2 * beatFrames100 && !rig.mayBeOff(ticks[i]) &&
            !rig.mayBeOff(ticks[i - 1])) {
            EXPECT_NEAR(ticks[i] - ticks[i - 1], beatFrames100 / 24, 1.0) << i;
        }
    }
}

TEST(JackTransportSync, LeadGivesOurBarsAndTempoToAnotherClient) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    JackRig rig;
    ASSERT_TRUE(rig.up()) << "the JACK server or its clients did not come up";
    JackTransport ours(rig.clock, "KwTransport");
    JackTransport other(rig.clock, "KwDaw");
    ASSERT_TRUE(ours.open());
    ASSERT_TRUE(other.open());
    other.locate(96'000); // wherever the DAW was left: Start begins at the song's start
    {
        JackTransportSync sync(*rig.context, ours, JackTransportRole::Lead, {90, 0});
        ASSERT_TRUE(sync.leading());
        sync.requestStart();
        ASSERT_TRUE(waitUntil([&] { return playing(rig); }));
        std::this_thread::sleep_for(1500ms);
        const JackTransportState seen = other.query();
        EXPECT_TRUE(seen.rolling);
        ASSERT_TRUE(seen.hasBbt) << "no bars for the other client";
        EXPECT_DOUBLE_EQ(seen.bpm, 90);
        EXPECT_EQ(seen.beatsPerBar, 4);
        EXPECT_EQ(sync.changeTempo(120), TempoStatus::Applied);
        std::this_thread::sleep_for(1500ms);
        EXPECT_DOUBLE_EQ(other.query().bpm, 120);
        sync.requestStop();
        ASSERT_TRUE(waitUntil([&] { return !playing(rig); }));
        EXPECT_FALSE(other.query().rolling);
        std::this_thread::sleep_for(100ms);
    }
    // Another master may take the timebase once we let it go.
    EXPECT_TRUE(other.lead(true));
    // The bars as the other client read them: beats from bar, beat and tick of each cycle.
    const auto cycles = rig.watch.cycles();
    const auto beatsAt = [&](double frame) {
        for (const TransportCycle& c : cycles) {
            const double into = frame - static_cast<double>(c.frame);
            if (c.rolling && c.bbt && into >= 0 && into < kPeriod) {
                return (c.bar - 1) * 4.0 + (c.beat - 1) + c.tick / c.ticksPerBeat +
                       into * c.bpm / (60 * kRate);
            }
        }
        ADD_FAILURE() << "no bars at transport frame " << frame;
        return 0.0;
    };
    const std::vector<double> ticks = rig.clockTicks();
    const auto first = transportFrameAt(cycles, ticks.front());
    ASSERT_TRUE(first.has_value());
    if (!rig.mayBeOff(ticks.front())) {
        EXPECT_NEAR(first->first, 0.0, 4.0) << "the first clock is not at the song's start";
    }
    // The bars' whole ticks are 1/1920 beat: 17 frames at 90 BPM.
    expectClocksOnTheBars(rig, ticks, cycles, beatsAt, 18.0, 1000);
}

} // namespace
} // namespace kw
