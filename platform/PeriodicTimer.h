// The real periodic timer: each event runs on a thread of its own and sleeps with clock_nanosleep
// to absolute CLOCK_MONOTONIC deadlines. Tick k of an event falls at base + k x period, computed
// from the base and a counter rather than by adding periods up, so no rounding builds up. A new
// period counts from the last deadline, which becomes the new base.
//
// The threads ask for SCHED_FIFO; where the system refuses, they run at normal priority.
//
// A thread that falls far behind its schedule (the machine was suspended, or a callback stalled)
// does not fire the missed ticks in a burst: up to kMaxLateTicks late ticks are fired back to back
// to catch up a short hiccup, beyond that the missed ticks are skipped, the event keeps to its
// grid and fires at the next deadline. Skipped ticks are counted (skippedTicks).
//
// killEvent may be called from any thread, also from the event's own callback (the event is then
// marked stopped and ends when the callback returns). From another thread it waits until a running
// callback has returned, so the caller must not hold anything the callback waits for.
#pragma once

#include "platform/Timer.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kw {

class PeriodicTimer final : public TimerService {
public:
    static constexpr int kMaxEvents = 16;
    static constexpr std::uint64_t kMaxLateTicks = 8;

    PeriodicTimer() = default;
    // Kills every event still running.
    ~PeriodicTimer() override;
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // Requests of 1 ms and more are accepted and counted; the deadlines are exact either way.
    bool beginPeriod(int milliseconds) override;
    // Refused when it matches no earlier request.
    bool endPeriod(int milliseconds) override;
    // Returns 0 for a zero period, a missing callback, when kMaxEvents run already or when the
    // thread cannot be started.
    std::uint16_t setEvent(std::uint64_t periodNanos, TimerCallback callback,
                           void* userData) override;
    // The same on a schedule clock: the thread sleeps by the system's clock until the schedule's
    // deadline is near, then reads the schedule again, so it never fires before the deadline on
    // the schedule's own time.
    std::uint16_t setEventOn(const ScheduleClock& clock, std::uint64_t firstNanos,
                             std::uint64_t periodNanos, TimerCallback callback,
                             void* userData) override;
    void setPeriod(std::uint16_t timerId, std::uint64_t periodNanos) override;
    void killEvent(std::uint16_t timerId) override;

    int periodRequests() const;
    int liveCount() const;
    // Ticks an event skipped because it was more than kMaxLateTicks behind (0 for an unknown id).
    std::uint64_t skippedTicks(std::uint16_t timerId) const;
    // Whether the event's thread got real-time priority.
    bool isRealtime(std::uint16_t timerId) const;

    struct Event; // shared with its thread, which may outlive killEvent when killed from itself

private:
    std::uint16_t startEvent(const ScheduleClock* clock, std::uint64_t base,
                             std::uint64_t periodNanos, TimerCallback callback, void* userData);
    std::shared_ptr<Event> find(std::uint16_t timerId) const;
    enum class JoinWhich { Exited, All };
    void joinFinished(JoinWhich which);

    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Event>> m_live;
    // Events killed from their own callback: their threads are joined later.
    std::vector<std::shared_ptr<Event>> m_finished;
    std::uint16_t m_nextId = 1;
    int m_periodRequests = 0;
};

} // namespace kw
