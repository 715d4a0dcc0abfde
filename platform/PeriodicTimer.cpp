#include "platform/PeriodicTimer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace kw {
namespace {

// The thread waits on a condition variable (which killEvent and setPeriod can interrupt) until
// this close to a deadline, then sleeps the rest with clock_nanosleep for an exact wake-up.
constexpr std::uint64_t kFineSleepNanos = 2'000'000;
constexpr int kRealtimePriority = 40;
constexpr std::uint64_t kScheduleRecheckNanos = 20'000;

timespec toTimespec(std::uint64_t nanos) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(nanos / 1'000'000'000ull);
    ts.tv_nsec = static_cast<long>(nanos % 1'000'000'000ull);
    return ts;
}

void sleepUntil(std::uint64_t deadline) {
    const timespec ts = toTimespec(deadline);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

} // namespace

struct PeriodicTimer::Event {
    std::uint16_t id = 0;
    TimerCallback callback = nullptr;
    void* user = nullptr;
    const ScheduleClock* schedule = nullptr; // null: deadlines on CLOCK_MONOTONIC
    std::thread thread;
    bool realtime = false;
    std::atomic<std::uint64_t> skipped{0};
    std::atomic<bool> exited{false};

    std::mutex mutex; // guards the fields below
    std::condition_variable wake;
    bool stop = false;
    std::uint64_t pendingPeriod = 0; // 0: no change asked
    std::uint64_t period = 0;

    void run(std::uint64_t base);
};

// Timer thread: the schedule lives in locals; only the period and the stop flag are shared.
// `base` is the deadline before the first one; on a schedule clock it may lie before the clock's
// zero, which the unsigned arithmetic below carries through, since only whole deadlines are
// compared.
void PeriodicTimer::Event::run(std::uint64_t base) {
    std::uint64_t ticks = 0; // deadlines fired since `base`
    std::uint64_t current = 0;
    std::unique_lock lock(mutex);
    current = period;
    for (;;) {
        if (stop) {
            return;
        }
        if (pendingPeriod != 0) {
            base += ticks * current;
            ticks = 0;
            current = pendingPeriod;
            period = pendingPeriod;
            pendingPeriod = 0;
        }
        const std::uint64_t deadline = base + (ticks + 1) * current;
        const std::uint64_t now = schedule ? schedule->nowNanos() : monotonicNanos();
        if (now < deadline) {
            const std::uint64_t remaining = deadline - now;
            if (remaining > kFineSleepNanos) {
                const auto until = std::chrono::steady_clock::now() +
                                   std::chrono::nanoseconds(remaining - kFineSleepNanos);
                wake.wait_until(lock, until, [this] { return stop || pendingPeriod != 0; });
                continue; // look at the stop flag, the period and the clock again
            }
            lock.unlock();
            if (schedule) {
                // The schedule's nanoseconds are not quite the system's: sleep what is left by the
                // system's clock, then look again. A clock that stands still (its server has
                // gone) is looked at no more often than every kScheduleRecheckNanos.
                sleepUntil(monotonicNanos() + std::max(remaining, kScheduleRecheckNanos));
            } else {
                sleepUntil(deadline);
            }
            lock.lock();
            continue; // the deadline has passed now, unless the schedule runs slow
        }
        if ((now - deadline) / current > kMaxLateTicks) {
            // Far behind: keep to the grid but drop the ticks that were missed, so that the next
            // one to fire is the last deadline that has passed.
            const std::uint64_t missed = (now - deadline) / current;
            ticks += missed;
            skipped.fetch_add(missed, std::memory_order_relaxed);
            continue;
        }
        ++ticks;
        lock.unlock();
        callback(id, user);
        lock.lock();
    }
}

PeriodicTimer::~PeriodicTimer() {
    std::vector<std::uint16_t> ids;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& e : m_live) {
            ids.push_back(e->id);
        }
    }
    for (std::uint16_t id : ids) {
        killEvent(id);
    }
    joinFinished(JoinWhich::All);
}

bool PeriodicTimer::beginPeriod(int milliseconds) {
    if (milliseconds < 1) {
        return false;
    }
    std::lock_guard lock(m_mutex);
    ++m_periodRequests;
    return true;
}

bool PeriodicTimer::endPeriod(int milliseconds) {
    std::lock_guard lock(m_mutex);
    if (milliseconds < 1 || m_periodRequests == 0) {
        return false;
    }
    --m_periodRequests;
    return true;
}

std::uint16_t PeriodicTimer::setEvent(std::uint64_t periodNanos, TimerCallback callback,
                                      void* userData) {
    return startEvent(nullptr, monotonicNanos(), periodNanos, callback, userData);
}

std::uint16_t PeriodicTimer::setEventOn(const ScheduleClock& clock, std::uint64_t firstNanos,
                                        std::uint64_t periodNanos, TimerCallback callback,
                                        void* userData) {
    // The first deadline is one period after the base.
    return startEvent(&clock, firstNanos - periodNanos, periodNanos, callback, userData);
}

std::uint16_t PeriodicTimer::startEvent(const ScheduleClock* clock, std::uint64_t base,
                                        std::uint64_t periodNanos, TimerCallback callback,
                                        void* userData) {
    if (periodNanos == 0 || !callback) {
        return 0;
    }
    joinFinished(JoinWhich::Exited);
    std::lock_guard lock(m_mutex);
    if (static_cast<int>(m_live.size()) >= kMaxEvents) {
        return 0;
    }
    // Ids are never 0 and never those of a live event.
    while (m_nextId == 0 || std::any_of(m_live.begin(), m_live.end(),
                                        [&](const auto& e) { return e->id == m_nextId; })) {
        ++m_nextId;
    }
    auto event = std::make_shared<Event>();
    event->id = m_nextId++;
    event->callback = callback;
    event->user = userData;
    event->schedule = clock;
    event->period = periodNanos;
    try {
        // The thread holds its own reference: an event killed from its callback outlives the kill.
        event->thread = std::thread([event, base] {
            event->run(base);
            event->exited.store(true, std::memory_order_release);
        });
    } catch (...) {
        return 0;
    }
    sched_param param{};
    param.sched_priority = kRealtimePriority;
    event->realtime = pthread_setschedparam(event->thread.native_handle(), SCHED_FIFO, &param) == 0;
    m_live.push_back(event);
    return event->id;
}

void PeriodicTimer::setPeriod(std::uint16_t timerId, std::uint64_t periodNanos) {
    const auto event = find(timerId);
    if (!event || periodNanos == 0) {
        return;
    }
    std::lock_guard lock(event->mutex);
    event->pendingPeriod = periodNanos;
    event->wake.notify_all();
}

void PeriodicTimer::killEvent(std::uint16_t timerId) {
    std::shared_ptr<Event> event;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_live.begin(), m_live.end(),
                                     [&](const auto& e) { return e->id == timerId; });
        if (timerId == 0 || it == m_live.end()) {
            return;
        }
        event = *it;
        m_live.erase(it);
        if (std::this_thread::get_id() == event->thread.get_id()) {
            m_finished.push_back(event); // killed from its own callback: cannot join itself
        }
    }
    {
        std::lock_guard lock(event->mutex);
        event->stop = true;
        event->wake.notify_all();
    }
    if (std::this_thread::get_id() != event->thread.get_id()) {
        event->thread.join();
    }
}

void PeriodicTimer::joinFinished(JoinWhich which) {
    std::vector<std::shared_ptr<Event>> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_finished.begin(); it != m_finished.end();) {
            // One still inside its last callback is left for later: that callback may be the
            // caller, or may be waiting for something the caller holds.
            const bool done = (*it)->exited.load(std::memory_order_acquire);
            const bool self = (*it)->thread.get_id() == std::this_thread::get_id();
            if (!self && (done || which == JoinWhich::All)) {
                finished.push_back(*it);
                it = m_finished.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& e : finished) {
        e->thread.join();
    }
}

std::shared_ptr<PeriodicTimer::Event> PeriodicTimer::find(std::uint16_t timerId) const {
    std::lock_guard lock(m_mutex);
    for (const auto& e : m_live) {
        if (e->id == timerId && timerId != 0) {
            return e;
        }
    }
    return nullptr;
}

int PeriodicTimer::periodRequests() const {
    std::lock_guard lock(m_mutex);
    return m_periodRequests;
}

int PeriodicTimer::liveCount() const {
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_live.size());
}

std::uint64_t PeriodicTimer::skippedTicks(std::uint16_t timerId) const {
    const auto event = find(timerId);
    return event ? event->skipped.load(std::memory_order_relaxed) : 0;
}

bool PeriodicTimer::isRealtime(std::uint16_t timerId) const {
    const auto event = find(timerId);
    return event && event->realtime;
}

} // namespace kw
