// The engine sends each tick's notes with the tick's ideal time, so that a back end that places
// messages in time plays them on the grid however late the timer thread woke.
#include "callback/ClockOut.h"
#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "callback/Transport.h"
#include "platform/MidiService.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"

#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace kw {
namespace {

// One output that records the time each message was meant for (none for a plain send).
class TimedBackend final : public MidiBackend {
public:
    class Port final : public MidiOutPort {
    public:
        explicit Port(std::vector<std::optional<std::uint64_t>>* log) : m_log(log) {}
        bool send(std::span<const std::uint8_t>) override {
            m_log->push_back(std::nullopt);
            return true;
        }
        bool sendAt(std::span<const std::uint8_t>, std::uint64_t at) override {
            m_log->push_back(at);
            return true;
        }

    private:
        std::vector<std::optional<std::uint64_t>>* m_log;
    };
    std::string apiName() const override { return "timed"; }
    int outputCount() override { return 1; }
    std::string outputName(int) override { return "timed"; }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int) override { return std::make_unique<Port>(&log); }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }

    std::vector<std::optional<std::uint64_t>> log;
};

struct TimedRig {
    ManualClock clock;
    TimedBackend backend;
    MidiService midi{backend, clock};
    ManualTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    EngineContext context{state, midi, timer, poster, lock, clock};

    TimedRig() {
        EXPECT_NE(state, nullptr);
        EXPECT_TRUE(reselectDevices(midi, lock, state, {{0}, {}}, {}).empty());
        Pattern* p = patternAt(state, 0);
        p->lastStep = 3; // 24-tick passes: a step every 6 ticks
        Track& t = p->tracks[0];
        t.port = 1;
        t.message = makeShortMessage(0x99, 36, 0);
        for (int step = 0; step < 4; ++step) {
            t.steps[step] = static_cast<std::uint8_t>(kStepEndBit | (90 + step));
        }
        ResolvePorts(state);
    }
    ~TimedRig() {
        stopTransport(context);
        FreeSequencerState(midi, state);
    }
};

TEST(EngineTickTime, NotesCarryTheIdealTimeOfTheirTickHoweverLateTheTimerWoke) {
    TimedRig rig;
    const std::uint64_t start = 1'000'000'000;
    rig.clock.setNanos(start);
    ASSERT_EQ(startTransport(rig.context, {120, 0}), TransportStatus::Ok);
    const std::uint64_t period = TickPeriodNanos(120);
    struct Tick {
        std::uint64_t lateNanos; // how late the timer wakes for this tick
        bool onGrid;             // whether the notes carry the grid time (else: now)
    };
    const Tick ticks[] = {
        {0, true},
        {250'000, true},
        {40'000, true},
        {3'000'000, true},
        {100, true},
        {1'000'000, true},
        // More than two periods behind: the timer skipped ticks, the count starts again.
        {3 * period, false},
        {0, true},
        {600'000, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
        {0, true},
    };
    std::uint64_t grid = start;
    bool sawNotes = false;
    for (std::size_t n = 0; n < std::size(ticks); ++n) {
        SCOPED_TRACE(n);
        grid += period;
        const std::uint64_t now = grid + ticks[n].lateNanos;
        rig.clock.setNanos(now);
        const std::size_t before = rig.backend.log.size();
        rig.timer.fire();
        if (!ticks[n].onGrid) {
            grid = now; // the grid follows on from the tick that started it again
        }
        for (std::size_t i = before; i < rig.backend.log.size(); ++i) {
            sawNotes = true;
            ASSERT_TRUE(rig.backend.log[i].has_value());
            EXPECT_EQ(*rig.backend.log[i], grid);
        }
    }
    EXPECT_TRUE(sawNotes);
}

TEST(EngineTickTime, ATempoChangeCountsFromTheTickItTookEffectAt) {
    TimedRig rig;
    rig.clock.setNanos(5'000'000'000);
    ASSERT_EQ(startTransport(rig.context, {120, 0}), TransportStatus::Ok);
    std::uint64_t grid = 5'000'000'000 + TickPeriodNanos(120);
    rig.clock.setNanos(grid + 200'000);
    rig.timer.fire(); // tick 0: the first step's note
    ASSERT_EQ(changeTempo(rig.context, 200), TempoStatus::Applied);
    std::size_t checked = 0;
    for (int tick = 1; tick <= 12; ++tick) {
        SCOPED_TRACE(tick);
        // Tick 1 is already due at the old period; it applies the new one, which counts from it.
        grid += TickPeriodNanos(tick == 1 ? 120 : 200);
        rig.clock.setNanos(grid + 150'000);
        const std::size_t before = rig.backend.log.size();
        rig.timer.fire();
        for (std::size_t i = before; i < rig.backend.log.size(); ++i) {
            ASSERT_TRUE(rig.backend.log[i].has_value());
            EXPECT_EQ(*rig.backend.log[i], grid);
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST(EngineTickTime, StopSendsItsReleasesAndStopNow) {
    TimedRig rig;
    rig.clock.setNanos(1'000'000);
    ASSERT_EQ(startTransport(rig.context, {120, 0}), TransportStatus::Ok);
    rig.clock.advanceNanos(TickPeriodNanos(120));
    rig.timer.fire();
    const std::size_t before = rig.backend.log.size();
    stopTransport(rig.context);
    ASSERT_GT(rig.backend.log.size(), before);
    for (std::size_t i = before; i < rig.backend.log.size(); ++i) {
        EXPECT_FALSE(rig.backend.log[i].has_value()) << "sent outside a tick: meant for now";
    }
}

// On a schedule clock of its own (a server's frames), the engine's grid is that clock's: the
// timer wakes on it, the first tick falls where Start asked, and each message goes out at the
// service clock's time of its tick.
struct ScheduledRig : TimedRig {
    ManualSchedule schedule;
    static constexpr std::uint64_t kServiceOffset = 7'000'000;
    ScheduledRig() {
        schedule.setServiceOffset(kServiceOffset);
        schedule.setNanos(2'000'000'000);
        timer.attachSchedule(&schedule);
        EXPECT_TRUE(setScheduleClock(context, &schedule));
    }
    // Fires one tick and returns the times its messages were meant for.
    std::vector<std::uint64_t> tick() {
        const std::size_t before = backend.log.size();
        timer.fire();
        std::vector<std::uint64_t> out;
        for (std::size_t i = before; i < backend.log.size(); ++i) {
            EXPECT_TRUE(backend.log[i].has_value());
            out.push_back(backend.log[i].value_or(0));
        }
        return out;
    }
};

TEST(EngineScheduleClock, TicksStartWhereAskedAndGoOutAtTheirServiceTime) {
    ScheduledRig rig;
    const std::uint64_t first = 2'100'000'000;
    const std::uint64_t period = 20'547'945; // 121.666 BPM: a tempo from outside
    ASSERT_EQ(startTransport(rig.context, {122, 0, first, period}), TransportStatus::Ok);
    const std::uint16_t id = rig.state->timerId;
    EXPECT_EQ(rig.timer.scheduleOf(id), &rig.schedule);
    EXPECT_EQ(rig.timer.nextDeadlineOf(id), first);
    EXPECT_EQ(rig.timer.periodOf(id), period);
    std::size_t notes = 0;
    for (std::uint64_t k = 0; k < 24; ++k) {
        SCOPED_TRACE(k);
        for (std::uint64_t at : rig.tick()) {
            EXPECT_EQ(at, first + k * period + ScheduledRig::kServiceOffset);
            ++notes;
        }
    }
    EXPECT_GE(notes, 4u);
}

TEST(EngineScheduleClock, AnOutsideTempoMovesTheGridAndATypedOneIsOnlyStored) {
    ScheduledRig rig;
    rig.context.externalTempo = true;
    const std::uint64_t first = 2'050'000'000;
    ASSERT_EQ(startTransport(rig.context, {120, 0, first, 0}), TransportStatus::Ok);
    const std::uint64_t period = TickPeriodNanos(120);
    rig.tick();
    rig.tick(); // ticks 0 and 1
    // The user types a tempo while the transport's master decides it: kept for the bank only.
    EXPECT_EQ(changeTempo(rig.context, 200), TempoStatus::Stored);
    EXPECT_EQ(rig.state->bpm, 200);
    const std::uint64_t slower = period * 2;
    setSchedulePeriod(rig.context, slower);
    // Tick 2 is due at the old period; it takes the new one, which counts from it, on the timer
    // and on the grid alike.
    std::uint64_t grid = first + 2 * period;
    rig.tick();
    EXPECT_EQ(rig.timer.periodOf(rig.state->timerId), slower);
    std::size_t checked = 0;
    for (int k = 3; k < 14; ++k) {
        grid += slower;
        EXPECT_EQ(rig.timer.nextDeadlineOf(rig.state->timerId), grid) << k;
        for (std::uint64_t at : rig.tick()) {
            EXPECT_EQ(at, grid + ScheduledRig::kServiceOffset) << k;
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

TEST(EngineScheduleClock, AnOutsideGridIsJoinedInOneStepAndKeptAfterwards) {
    ScheduledRig rig;
    rig.context.externalTempo = true;
    const std::uint64_t first = 2'050'000'000;
    const std::uint64_t period = TickPeriodNanos(120);
    ASSERT_EQ(startTransport(rig.context, {120, 0, first, 0}), TransportStatus::Ok);
    rig.tick(); // tick 0 at `first`
    // The master now runs at 150 BPM, and its tick that matches our tick 0 (the bar we started
    // on) lies a third of a tick off where ours was: we lag behind its bars.
    const std::uint64_t faster = TickPeriodNanos(150);
    const std::int64_t origin = static_cast<std::int64_t>(first + faster / 3);
    setSchedulePeriod(rig.context, faster, &origin);
    for (std::uint64_t at : rig.tick()) { // tick 1, still on our grid, takes the change
        EXPECT_EQ(at, first + period + ScheduledRig::kServiceOffset);
    }
    // Tick 2 goes to the master's tick 2, and the ones after follow at its tempo.
    std::uint64_t grid = first + faster / 3 + 2 * faster;
    for (int n = 2; n < 12; ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(rig.timer.nextDeadlineOf(rig.state->timerId), grid);
        for (std::uint64_t at : rig.tick()) {
            EXPECT_EQ(at, grid + ScheduledRig::kServiceOffset);
        }
        grid += faster;
    }
    EXPECT_EQ(rig.timer.periodOf(rig.state->timerId), faster);
}

TEST(EngineScheduleClock, ChangesOnlyWhileStoppedAndTakesTheRunningClockAlong) {
    ScheduledRig rig;
    ClockOutPorts ports;
    ports.add(0);
    ports.whileStopped = true;
    // The clock that runs while stopped is moved off the service clock and back again.
    ASSERT_TRUE(setScheduleClock(rig.context, nullptr));
    setClockOut(rig.context, ports, 120);
    const std::uint16_t idle = rig.context.clockOut.idleTimerId;
    ASSERT_NE(idle, 0);
    EXPECT_EQ(rig.timer.scheduleOf(idle), nullptr);
    ASSERT_TRUE(setScheduleClock(rig.context, &rig.schedule));
    const std::uint16_t moved = rig.context.clockOut.idleTimerId;
    EXPECT_FALSE(rig.timer.isLive(idle));
    EXPECT_EQ(rig.timer.scheduleOf(moved), &rig.schedule);
    EXPECT_EQ(rig.timer.liveCount(), 1);
    // A start at a bar line of its own retires the running clock rather than play on its grid.
    const std::uint64_t first = rig.schedule.nowNanos() + 3'000'000;
    ASSERT_EQ(startTransport(rig.context, {120, 0, first, 0}), TransportStatus::Ok);
    EXPECT_EQ(rig.timer.liveCount(), 1);
    EXPECT_FALSE(rig.timer.isLive(moved));
    EXPECT_EQ(rig.context.clockOut.retiredTimerId, 0);
    EXPECT_EQ(rig.timer.nextDeadlineOf(rig.state->timerId), first);
    EXPECT_FALSE(setScheduleClock(rig.context, nullptr)) << "refused while playing";
    EXPECT_EQ(rig.context.schedule, &rig.schedule);
    stopTransport(rig.context);
    EXPECT_TRUE(setScheduleClock(rig.context, nullptr));
    EXPECT_EQ(rig.context.schedule, nullptr);
}

} // namespace
} // namespace kw
