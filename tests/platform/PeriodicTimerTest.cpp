#include "platform/PeriodicTimer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kMs = 1'000'000;
// Waits in these tests are generous: they only bound how long a failing test hangs.
constexpr auto kPatience = 10s;

// What a callback saw: the CLOCK_MONOTONIC time of each call, in order.
struct Recorder {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint64_t> times;
    std::uint16_t lastId = 0;

    static void tick(std::uint16_t id, void* self) { static_cast<Recorder*>(self)->add(id); }

    void add(std::uint16_t id) {
        const std::uint64_t now = monotonicNanos();
        std::lock_guard lock(mutex);
        times.push_back(now);
        lastId = id;
        changed.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, kPatience, [&] { return times.size() >= count; });
    }
    std::vector<std::uint64_t> snapshot() {
        std::lock_guard lock(mutex);
        return times;
    }
    std::size_t count() {
        std::lock_guard lock(mutex);
        return times.size();
    }
    std::uint16_t id() {
        std::lock_guard lock(mutex);
        return lastId;
    }
};

TEST(PeriodicTimerTest, RefusesEventsItCannotRun) {
    PeriodicTimer timer;
    Recorder r;
    EXPECT_EQ(timer.setEvent(0, &Recorder::tick, &r), 0);
    EXPECT_EQ(timer.setEvent(5 * kMs, nullptr, &r), 0);
    EXPECT_EQ(timer.liveCount(), 0);
}

TEST(PeriodicTimerTest, AtMostMaxEventsRunAndIdsAreDistinctAndNonZero) {
    PeriodicTimer timer;
    Recorder r;
    std::vector<std::uint16_t> ids;
    for (int i = 0; i < PeriodicTimer::kMaxEvents; ++i) {
        const std::uint16_t id = timer.setEvent(1000 * kMs, &Recorder::tick, &r);
        ASSERT_NE(id, 0);
        for (std::uint16_t other : ids) {
            EXPECT_NE(other, id);
        }
        ids.push_back(id);
    }
    EXPECT_EQ(timer.setEvent(1000 * kMs, &Recorder::tick, &r), 0);
    timer.killEvent(ids[3]);
    EXPECT_EQ(timer.liveCount(), PeriodicTimer::kMaxEvents - 1);
    EXPECT_NE(timer.setEvent(1000 * kMs, &Recorder::tick, &r), 0);
}

TEST(PeriodicTimerTest, ResolutionRequestsAreCountedAndUnmatchedReleasesRefused) {
    PeriodicTimer timer;
    EXPECT_FALSE(timer.endPeriod(1));
    EXPECT_FALSE(timer.beginPeriod(0));
    EXPECT_TRUE(timer.beginPeriod(1));
    EXPECT_TRUE(timer.beginPeriod(1));
    EXPECT_EQ(timer.periodRequests(), 2);
    EXPECT_TRUE(timer.endPeriod(1));
    EXPECT_TRUE(timer.endPeriod(1));
    EXPECT_FALSE(timer.endPeriod(1));
    EXPECT_EQ(timer.periodRequests(), 0);
}

TEST(PeriodicTimerTest, TicksArriveWithTheirIdAndNeverBeforeTheirDeadline) {
    PeriodicTimer timer;
    Recorder r;
    constexpr std::uint64_t kPeriod = 3 * kMs + 250'000; // not a whole number of milliseconds
    const std::uint64_t t0 = monotonicNanos();
    const std::uint16_t id = timer.setEvent(kPeriod, &Recorder::tick, &r);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(r.waitFor(10));
    timer.killEvent(id);
    const auto times = r.snapshot();
    EXPECT_EQ(r.id(), id);
    for (std::size_t k = 0; k < times.size(); ++k) {
        EXPECT_GE(times[k], t0 + (k + 1) * kPeriod) << "tick " << k + 1;
        if (k > 0) {
            EXPECT_GE(times[k], times[k - 1]);
        }
    }
}

// A callback that takes half a period: with deadlines counted from the previous wake-up the lag
// would grow by half a period every tick; with absolute deadlines it stays put.
struct Slow : Recorder {
    static void tick(std::uint16_t id, void* self) {
        static_cast<Slow*>(self)->add(id);
        std::this_thread::sleep_for(std::chrono::nanoseconds(kPeriod / 2));
    }
    static constexpr std::uint64_t kPeriod = 10 * kMs;
};

TEST(PeriodicTimerTest, DeadlinesAreAbsoluteSoASlowCallbackDoesNotDelayTheSchedule) {
    PeriodicTimer timer;
    Slow r;
    const std::uint64_t t0 = monotonicNanos();
    const std::uint16_t id = timer.setEvent(Slow::kPeriod, &Slow::tick, &r);
    ASSERT_NE(id, 0);
    constexpr std::size_t kTicks = 40;
    ASSERT_TRUE(r.waitFor(kTicks));
    timer.killEvent(id);
    const auto times = r.snapshot();
    const std::uint64_t ideal = t0 + kTicks * Slow::kPeriod;
    // Relative sleeping would put this tick 20 periods late; allow a loaded machine 8.
    EXPECT_LT(times[kTicks - 1], ideal + 8 * Slow::kPeriod);
    EXPECT_GE(times[kTicks - 1], ideal);
}

TEST(PeriodicTimerTest, KillWaitsForARunningCallbackAndStopsTheTicks) {
    struct Blocking {
        std::atomic<bool> inside{false};
        std::atomic<bool> finished{false};
        std::atomic<int> calls{0};
        static void tick(std::uint16_t, void* self) {
            auto* b = static_cast<Blocking*>(self);
            if (b->calls.fetch_add(1) == 0) {
                b->inside = true;
                std::this_thread::sleep_for(100ms);
                b->finished = true;
            }
        }
    };
    PeriodicTimer timer;
    Blocking b;
    const std::uint16_t id = timer.setEvent(2 * kMs, &Blocking::tick, &b);
    ASSERT_NE(id, 0);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!b.inside && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(b.inside);
    timer.killEvent(id);
    EXPECT_TRUE(b.finished);
    const int calls = b.calls;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(b.calls, calls);
    EXPECT_EQ(timer.liveCount(), 0);
    timer.killEvent(id); // a second kill of the same id is harmless
}

struct SelfKiller {
    PeriodicTimer* timer = nullptr;
    std::atomic<int> calls{0};
    static void tick(std::uint16_t id, void* self) {
        auto* s = static_cast<SelfKiller*>(self);
        if (++s->calls == 3) {
            s->timer->killEvent(id);
        }
    }
};

TEST(PeriodicTimerTest, AnEventCanKillItselfFromItsCallback) {
    PeriodicTimer timer;
    SelfKiller s{&timer};
    const std::uint16_t id = timer.setEvent(1 * kMs, &SelfKiller::tick, &s);
    ASSERT_NE(id, 0);
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (timer.liveCount() != 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(timer.liveCount(), 0);
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(s.calls, 3);
    // The finished thread is joined by the next event or by the destructor, without a hang.
    Recorder r;
    const std::uint16_t next = timer.setEvent(1 * kMs, &Recorder::tick, &r);
    ASSERT_NE(next, 0);
    EXPECT_TRUE(r.waitFor(2));
}

TEST(PeriodicTimerTest, DestroyingTheTimerStopsEventsThatKilledThemselves) {
    SelfKiller s;
    {
        PeriodicTimer timer;
        s.timer = &timer;
        ASSERT_NE(timer.setEvent(1 * kMs, &SelfKiller::tick, &s), 0);
        const auto until = std::chrono::steady_clock::now() + kPatience;
        while (timer.liveCount() != 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_EQ(s.calls, 3);
}

// The tick that sets a new period is the base of the new schedule: the next tick comes one new
// period after that tick's deadline, never on the old grid.
struct Changer : Recorder {
    PeriodicTimer* timer = nullptr;
    static void tick(std::uint16_t id, void* self) {
        auto* c = static_cast<Changer*>(self);
        c->add(id);
        if (c->count() == kChangeAt) {
            c->timer->setPeriod(id, kLong);
        }
    }
    static constexpr std::size_t kChangeAt = 10;
    static constexpr std::uint64_t kShort = 5 * kMs;
    static constexpr std::uint64_t kLong = 15 * kMs;
};

TEST(PeriodicTimerTest, SetPeriodFromTheCallbackCountsFromTheLastDeadline) {
    PeriodicTimer timer;
    Changer c;
    c.timer = &timer;
    const std::uint64_t t0 = monotonicNanos();
    const std::uint16_t id = timer.setEvent(Changer::kShort, &Changer::tick, &c);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(c.waitFor(Changer::kChangeAt + 3));
    timer.killEvent(id);
    const auto times = c.snapshot();
    const std::uint64_t rebase = t0 + Changer::kChangeAt * Changer::kShort;
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_GE(times[Changer::kChangeAt - 1 + n], rebase + n * Changer::kLong) << n;
    }
    // Counting the new period from the start instead would put the first new tick 100 ms later
    // than this; a loaded machine is allowed half of that.
    EXPECT_LT(times[Changer::kChangeAt], rebase + Changer::kLong + 50 * kMs);
}

TEST(PeriodicTimerTest, SetPeriodFromAnotherThreadWakesTheSleepingEvent) {
    PeriodicTimer timer;
    Recorder r;
    // A period long enough that the test would time out if the change waited for it.
    const std::uint16_t id = timer.setEvent(60'000 * kMs, &Recorder::tick, &r);
    ASSERT_NE(id, 0);
    std::this_thread::sleep_for(5ms);
    timer.setPeriod(id, 2 * kMs);
    ASSERT_TRUE(r.waitFor(3));
    timer.setPeriod(id, 0); // ignored: a zero period would never end
    timer.setPeriod(0xFFFF, 1 * kMs);
    const std::size_t before = r.count();
    EXPECT_TRUE(r.waitFor(before + 2));
    timer.killEvent(id);
}

TEST(PeriodicTimerTest, KillReturnsPromptlyWhileTheEventSleepsALongPeriod) {
    PeriodicTimer timer;
    Recorder r;
    const std::uint16_t id = timer.setEvent(60'000 * kMs, &Recorder::tick, &r);
    ASSERT_NE(id, 0);
    timer.killEvent(id); // would hang this test for a minute if the sleep could not be broken
    EXPECT_EQ(r.count(), 0u);
}

TEST(PeriodicTimerTest, TwoEventsRunAtOnceAndKillingOneLeavesTheOther) {
    PeriodicTimer timer;
    Recorder a;
    Recorder b;
    const std::uint16_t idA = timer.setEvent(2 * kMs, &Recorder::tick, &a);
    const std::uint16_t idB = timer.setEvent(3 * kMs, &Recorder::tick, &b);
    ASSERT_NE(idA, 0);
    ASSERT_NE(idB, 0);
    ASSERT_NE(idA, idB);
    ASSERT_TRUE(a.waitFor(5));
    ASSERT_TRUE(b.waitFor(5));
    EXPECT_EQ(a.id(), idA);
    EXPECT_EQ(b.id(), idB);
    timer.killEvent(idA);
    const std::size_t aAfterKill = a.count();
    const std::size_t bAfterKill = b.count();
    ASSERT_TRUE(b.waitFor(bAfterKill + 5));
    EXPECT_EQ(a.count(), aAfterKill);
    EXPECT_EQ(timer.liveCount(), 1);
}

// A stall of a hundred periods (as after a suspend) must not come back as a hundred ticks at once.
struct Staller : Recorder {
    std::atomic<std::uint64_t> stallEnd{0};
    static void tick(std::uint16_t id, void* self) {
        auto* s = static_cast<Staller*>(self);
        s->add(id);
        if (s->count() == 2) {
            std::this_thread::sleep_for(std::chrono::nanoseconds(100 * kPeriod));
            s->stallEnd = monotonicNanos();
        }
    }
    static constexpr std::uint64_t kPeriod = 2 * kMs;
};

// A schedule clock at half the system's speed, as a server's frame clock that loses frames would
// run slow (only much less so): the timer must wait for the schedule's deadlines, not the system's.
class HalfSpeedSchedule final : public ScheduleClock {
public:
    std::uint64_t nowNanos() const override { return (monotonicNanos() - m_start) / 2; }
    std::uint64_t serviceNanosAt(std::uint64_t n) const override { return n; }

private:
    std::uint64_t m_start = monotonicNanos();
};

// Records the schedule's time of every call, and changes the period from the kChangeAt-th.
struct ScheduleRecorder {
    static constexpr std::size_t kChangeAt = 6;
    static constexpr std::uint64_t kLong = 4 * kMs;
    const ScheduleClock* clock = nullptr;
    PeriodicTimer* timer = nullptr;
    Recorder calls;
    std::mutex mutex;
    std::vector<std::uint64_t> scheduleTimes;
    static void tick(std::uint16_t id, void* self) {
        auto& r = *static_cast<ScheduleRecorder*>(self);
        std::size_t n = 0;
        {
            std::lock_guard lock(r.mutex);
            r.scheduleTimes.push_back(r.clock->nowNanos());
            n = r.scheduleTimes.size();
        }
        if (n == kChangeAt) {
            r.timer->setPeriod(id, kLong);
        }
        r.calls.add(id);
    }
};

TEST(PeriodicTimerTest, OnAScheduleClockTicksKeepToItsDeadlinesFromTheFirstOneAsked) {
    PeriodicTimer timer;
    HalfSpeedSchedule schedule;
    ScheduleRecorder r;
    r.clock = &schedule;
    r.timer = &timer;
    constexpr std::uint64_t kFirst = 15 * kMs;
    constexpr std::uint64_t kPeriod = 2 * kMs + 500'000;
    const std::uint16_t id =
        timer.setEventOn(schedule, kFirst, kPeriod, &ScheduleRecorder::tick, &r);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(r.calls.waitFor(ScheduleRecorder::kChangeAt + 3));
    timer.killEvent(id);
    std::lock_guard lock(r.mutex);
    const auto& times = r.scheduleTimes;
    // Woken by the system's clock, tick k would come at half its schedule time.
    for (std::size_t k = 0; k < ScheduleRecorder::kChangeAt; ++k) {
        EXPECT_GE(times[k], kFirst + k * kPeriod) << "tick " << k;
    }
    // The new period counts from the deadline of the call that asked for it.
    const std::uint64_t rebase = kFirst + (ScheduleRecorder::kChangeAt - 1) * kPeriod;
    for (std::size_t n = 1; n <= 3; ++n) {
        EXPECT_GE(times[ScheduleRecorder::kChangeAt - 1 + n], rebase + n * ScheduleRecorder::kLong)
            << n;
    }
}

TEST(PeriodicTimerTest, FarBehindTheScheduleSkipsTicksInsteadOfBursting) {
    PeriodicTimer timer;
    Staller s;
    const std::uint16_t id = timer.setEvent(Staller::kPeriod, &Staller::tick, &s);
    ASSERT_NE(id, 0);
    ASSERT_TRUE(s.waitFor(30));
    const std::uint64_t skipped = timer.skippedTicks(id);
    timer.killEvent(id);
    EXPECT_GE(skipped, 100 - PeriodicTimer::kMaxLateTicks - 2);
    const auto times = s.snapshot();
    const std::uint64_t end = s.stallEnd;
    std::size_t burst = 0;
    for (std::uint64_t t : times) {
        burst += (t >= end && t < end + 5 * Staller::kPeriod) ? 1 : 0;
    }
    // Within five periods after the stall at most the catch-up ticks and the regular ones fire.
    EXPECT_LE(burst, PeriodicTimer::kMaxLateTicks + 7);
    EXPECT_EQ(timer.skippedTicks(id), 0u); // unknown once killed
}

// The manual timer stands in for the real one in tests of the engine; it must keep its contract.
struct ManualTimerTest : ::testing::Test {
    ManualTimer timer;
    struct Counter {
        int calls = 0;
        std::uint16_t lastId = 0;
        ManualTimer* timer = nullptr;
        bool killSelf = false;
        std::uint64_t newPeriod = 0;
        static void tick(std::uint16_t id, void* self) {
            auto* c = static_cast<Counter*>(self);
            ++c->calls;
            c->lastId = id;
            if (c->newPeriod != 0) {
                c->timer->setPeriod(id, c->newPeriod);
            }
            if (c->killSelf) {
                c->timer->killEvent(id);
            }
        }
    };
};

TEST_F(ManualTimerTest, NothingFiresUntilFireIsCalledThenOnceForEachLiveEventPerTick) {
    Counter a;
    Counter b;
    const std::uint16_t idA = timer.setEvent(20 * kMs, &Counter::tick, &a);
    const std::uint16_t idB = timer.setEvent(10 * kMs, &Counter::tick, &b);
    ASSERT_NE(idA, 0);
    ASSERT_NE(idB, 0);
    EXPECT_NE(idA, idB);
    EXPECT_EQ(a.calls, 0);
    EXPECT_EQ(timer.fire(3), 6);
    EXPECT_EQ(a.calls, 3);
    EXPECT_EQ(b.calls, 3);
    EXPECT_EQ(a.lastId, idA);
    timer.killEvent(idA);
    EXPECT_FALSE(timer.isLive(idA));
    EXPECT_EQ(timer.fire(), 1);
    EXPECT_EQ(a.calls, 3);
    EXPECT_EQ(timer.liveCount(), 1);
}

TEST_F(ManualTimerTest, RefusalsReachTheNotCreatedPaths) {
    Counter c;
    EXPECT_EQ(timer.setEvent(0, &Counter::tick, &c), 0);
    EXPECT_EQ(timer.setEvent(5 * kMs, nullptr, &c), 0);
    timer.setRefuseEvents(true);
    EXPECT_EQ(timer.setEvent(5 * kMs, &Counter::tick, &c), 0);
    timer.setRefuseEvents(false);
    EXPECT_NE(timer.setEvent(5 * kMs, &Counter::tick, &c), 0);
    timer.setRefuseResolution(true);
    EXPECT_FALSE(timer.beginPeriod(1));
    timer.setRefuseResolution(false);
    EXPECT_TRUE(timer.beginPeriod(1));
    EXPECT_EQ(timer.periodRequests(), 2);
    EXPECT_TRUE(timer.endPeriod(1));
    EXPECT_EQ(timer.periodRequests(), 1);
}

TEST_F(ManualTimerTest, PeriodChangesAndSelfKillFromTheCallback) {
    Counter c;
    c.timer = &timer;
    const std::uint16_t id = timer.setEvent(20 * kMs, &Counter::tick, &c);
    c.newPeriod = 25 * kMs;
    timer.fire();
    EXPECT_EQ(timer.periodOf(id), 25 * kMs);
    timer.setPeriod(id, 0);
    EXPECT_EQ(timer.periodOf(id), 25 * kMs);
    c.newPeriod = 0;
    c.killSelf = true;
    EXPECT_EQ(timer.fire(5), 1);
    EXPECT_EQ(c.calls, 2);
    EXPECT_FALSE(timer.isLive(id));
    EXPECT_EQ(timer.periodOf(id), 0u);
}

TEST_F(ManualTimerTest, AnAttachedClockFollowsThePeriodOfTheFirstLiveEvent) {
    ManualClock clock;
    timer.attachClock(&clock);
    Counter c;
    const std::uint16_t id = timer.setEvent(17'857'143, &Counter::tick, &c);
    timer.fire(7);
    EXPECT_EQ(clock.nowNanos(), 7u * 17'857'143u);
    timer.killEvent(id);
    timer.fire(3);
    EXPECT_EQ(clock.nowNanos(), 7u * 17'857'143u);
}

TEST_F(ManualTimerTest, AnAttachedScheduleMovesToTheDeadlinesOfEventsOnIt) {
    ManualSchedule schedule;
    schedule.setNanos(1'000);
    timer.attachSchedule(&schedule);
    Counter c;
    const std::uint16_t id = timer.setEventOn(schedule, 50'000, 7'000, &Counter::tick, &c);
    EXPECT_EQ(timer.scheduleOf(id), &schedule);
    EXPECT_EQ(timer.nextDeadlineOf(id), 50'000u);
    timer.fire(3);
    EXPECT_EQ(schedule.nowNanos(), 64'000u); // 50 000, 57 000, 64 000
    timer.setPeriod(id, 10'000);             // counts from the last deadline
    timer.fire();
    EXPECT_EQ(schedule.nowNanos(), 74'000u);
    // A first deadline already passed is due at once, never in the past.
    const std::uint16_t late = timer.setEventOn(schedule, 5'000, 7'000, &Counter::tick, &c);
    EXPECT_EQ(timer.nextDeadlineOf(late), 74'000u);
    EXPECT_EQ(timer.scheduleOf(timer.setEvent(7'000, &Counter::tick, &c)), nullptr);
}

TEST_F(ManualTimerTest, IdsOfLiveEventsAreNeverReusedAndNeverZero) {
    Counter c;
    std::vector<std::uint16_t> ids;
    for (int i = 0; i < 16; ++i) {
        ids.push_back(timer.setEvent(kMs, &Counter::tick, &c));
        EXPECT_NE(ids.back(), 0);
    }
    EXPECT_EQ(timer.setEvent(kMs, &Counter::tick, &c), 0); // all slots taken
    timer.killEvent(ids[0]);
    const std::uint16_t again = timer.setEvent(kMs, &Counter::tick, &c);
    ASSERT_NE(again, 0);
    for (std::size_t i = 1; i < ids.size(); ++i) {
        EXPECT_NE(again, ids[i]);
    }
}

} // namespace
} // namespace kw
