// MIDI clock out through our JACK back end, recorded by a client of the test's own on a dummy
// server: every clock lands within a frame of the frame its tick was meant for, 24 to a beat
// across a tempo change, with Start before the first and Stop after the last.
#include "callback/ClockOut.h"
#include "callback/Engine.h"
#include "callback/Transport.h"
#include "platform/JackMidiBackend.h"
#include "platform/JackTestServer.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"
#include "support/DevicePorts.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace kw {
namespace {

using namespace std::chrono_literals;

// Passes everything on to the JACK back end, and notes the time each clock was meant for and
// whether it was handed over too late for its frame, which a loaded machine's timer thread may do
// and no back end can make good.
class TeeBackend final : public MidiBackend {
public:
    TeeBackend(MidiBackend& inner, const Clock& clock) : m_inner(inner), m_clock(clock) {}
    class Port final : public MidiOutPort {
    public:
        Port(std::unique_ptr<MidiOutPort> inner, TeeBackend& tee)
            : m_inner(std::move(inner)), m_tee(tee) {}
        bool send(std::span<const std::uint8_t> b) override { return m_inner->send(b); }
        bool sendAt(std::span<const std::uint8_t> b, std::uint64_t at) override {
            const bool sent = m_inner->sendAt(b, at);
            if (b.size() == 1 && b[0] == 0xF8) {
                // The process thread must have the message before its cycle begins, and waking
                // takes it a while too on a loaded machine: half the allowance is kept for that.
                const std::uint64_t margin = JackMidiBackend::kDefaultSendAllowanceMicros * 500;
                std::lock_guard lock(m_tee.mutex);
                m_tee.clockTimes.push_back(at);
                m_tee.late.push_back(m_tee.m_clock.nowNanos() > at + margin);
            }
            return sent;
        }

    private:
        std::unique_ptr<MidiOutPort> m_inner;
        TeeBackend& m_tee;
    };
    std::string apiName() const override { return m_inner.apiName(); }
    int outputCount() override { return m_inner.outputCount(); }
    std::string outputName(int id) override { return m_inner.outputName(id); }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int id) override {
        auto port = m_inner.openOutput(id);
        return port ? std::make_unique<Port>(std::move(port), *this) : nullptr;
    }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }

    std::mutex mutex;
    std::vector<std::uint64_t> clockTimes;
    std::vector<bool> late;

private:
    MidiBackend& m_inner;
    const Clock& m_clock;
};

TEST(ClockOutJack, EveryClockLandsWithinAFrameOfItsTickAndABeatIsAlways24) {
    if (!test::onPath("jackd")) {
        GTEST_SKIP() << "jackd is not installed";
    }
    test::JackTestServer server;
    ASSERT_TRUE(server.start(256)) << "the JACK server on the dummy driver did not come up";
    test::JackRecorder recorder;
    ASSERT_TRUE(recorder.open());
    SteadyClock clock;
    JackMidiBackend jack(clock);
    TeeBackend tee(jack, clock);
    MidiService midi(tee, clock);
    PeriodicTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    ASSERT_NE(state, nullptr);
    {
        EngineContext context(state, midi, timer, poster, lock, clock);
        int id = -1;
        for (int d = 0; d < midi.outDeviceCount(); ++d) {
            if (midi.outDeviceName(d) == recorder.clientName() + ":in") {
                id = d;
            }
        }
        ASSERT_GE(id, 0) << "the recorder's input is not listed";
        ASSERT_NE(test::openOutputPorts(midi, lock, state, {id}).at(0), 0);
        ClockOutPorts ports;
        ports.add(id);
        setClockOut(context, ports, 120);

        std::this_thread::sleep_for(100ms); // the recorder's record has begun
        ASSERT_EQ(startTransport(context, {120, 0}), TransportStatus::Ok);
        std::this_thread::sleep_for(1500ms);
        ASSERT_EQ(changeTempo(context, 97), TempoStatus::Applied);
        std::this_thread::sleep_for(1500ms);
        stopTransport(context);
        std::this_thread::sleep_for(100ms); // the last period and its latency
        test::openOutputPorts(midi, lock, state, {});
    }
    const double toJack = test::jackMinusClock(clock);
    const std::uint64_t lateInJack = jack.lateMessages();
    const std::vector<test::JackCycle> cycles = recorder.cycles();
    const std::vector<test::JackArrival> arrivals = recorder.arrivals();
    const std::vector<std::uint64_t> meant = tee.clockTimes;
    FreeSequencerState(midi, state);

    ASSERT_GE(arrivals.size(), 3u);
    EXPECT_EQ(arrivals.front().bytes[0], 0xFA);
    EXPECT_EQ(arrivals.back().bytes[0], 0xFC);
    std::vector<std::uint32_t> frames;
    for (const test::JackArrival& a : arrivals) {
        if (a.bytes[0] == 0xF8) {
            frames.push_back(a.frame);
        }
    }
    ASSERT_GT(meant.size(), 24u * 5);
    // A cycle the server skipped loses its messages; then the clocks can no longer be paired with
    // their ticks, and only the ticks' times below are checked.
    const bool lost = frames.size() != meant.size();
    if (lost) {
        EXPECT_GT(test::JackRecorder::missedCycles(cycles) + recorder.xruns() + jack.xruns(), 0u)
            << "a clock was lost on its way although the server missed nothing";
    }

    // Where each clock should be: its tick's ideal time, one period and the send allowance on.
    const std::vector<bool> disturbed = recorder.disturbedCycles(cycles);
    // Two cycles either side of a disturbance, where a message may have gone a cycle off.
    const auto nearDisturbance = [&](std::size_t cycle) {
        for (std::size_t c = cycle >= 2 ? cycle - 2 : 0; c <= cycle + 2 && c < disturbed.size();
             ++c) {
            if (disturbed[c]) {
                return true;
            }
        }
        return false;
    };
    std::size_t checked = 0;
    std::uint64_t lateLanded = 0;
    for (std::size_t i = 0; i < frames.size() && !lost; ++i) {
        if (tee.late[i]) {
            continue;
        }
        const double micros = static_cast<double>(meant[i]) / 1000.0 + toJack +
                              static_cast<double>(JackMidiBackend::kDefaultSendAllowanceMicros);
        const auto ideal = test::idealFrameOf(cycles, micros);
        if (!ideal || nearDisturbance(ideal->cycle)) {
            continue; // a cycle the server skipped or disturbed places nothing exactly
        }
        ++checked;
        if (std::abs(static_cast<double>(frames[i]) - ideal->frame) <= 1.0) {
            continue;
        }
        // A process cycle that ran late (a loaded machine) finds a message after its frame has
        // gone: the back end counts it and writes it at the first frame of the next cycle. Any
        // other frame is a placement fault.
        const bool cycleStart = std::any_of(cycles.begin(), cycles.end(),
                                            [&](const auto& c) { return c.frames == frames[i]; });
        EXPECT_TRUE(cycleStart) << "clock " << i << " landed at " << frames[i] << ", its frame is "
                                << ideal->frame;
        ++lateLanded;
    }
    EXPECT_LE(lateLanded, lateInJack) << "clocks off their frame that the back end did not know";
    EXPECT_TRUE(lost || checked > frames.size() / 4);

    // The ticks' own times: one exact period of the tempo in force apart, and the tempo changes
    // once, from one tick to the next, so every beat holds 24 clocks of one tempo or the other.
    // A timer that stalled for more than two periods (a loaded machine) makes the engine start
    // its count again from the late tick; that may happen once, never more. The timer then
    // catches up with the ticks it owes, which the engine plays at once and takes for the new
    // grid, so the few ticks after a restart need not be a period apart.
    constexpr std::size_t kCatchUpTicks = 8;
    std::size_t change = 0;
    int restarts = 0;
    std::size_t restartedAt = 0;
    for (std::size_t i = 1; i < meant.size(); ++i) {
        const std::uint64_t gap = meant[i] - meant[i - 1];
        if (change == 0 && gap == TickPeriodNanos(97)) {
            change = i;
        }
        const std::uint64_t period = change == 0 ? TickPeriodNanos(120) : TickPeriodNanos(97);
        if (gap > 2 * period) {
            ++restarts;
            restartedAt = i;
            continue;
        }
        if (restarts > 0 && i - restartedAt <= kCatchUpTicks) {
            continue;
        }
        EXPECT_EQ(gap, period) << "clock " << i;
    }
    EXPECT_LE(restarts, 1);
    ASSERT_GT(change, 24u);
    ASSERT_LT(change + 24, meant.size());
    // (A beat measured in frames is 24 of these periods on the server's clock, which need not
    // run at the system clock's pace: the dummy driver's does not. Only with JACK transport on do
    // the ticks count frames.)
}

} // namespace
} // namespace kw
