// The periodic timer that drives playback.
//
// A periodic event calls its callback once per period on a thread of its own, at absolute
// deadlines: tick n of a period P falls at start + n x P, so a period that is not a whole number of
// milliseconds (2.5 s / 140 BPM) keeps exact time without drift. The period can be changed while
// the event runs; the new period counts from the last deadline, so the change takes effect at the
// next tick without a jump.
#pragma once

#include "platform/Clock.h"
#include "platform/ScheduleClock.h"

#include <cstdint>

namespace kw {

// Timer thread: one call per tick.
using TimerCallback = void (*)(std::uint16_t timerId, void* userData);

class TimerService {
public:
    virtual ~TimerService() = default;
    // Resolution requests are accepted and counted; an implementation may refuse (returns false).
    virtual bool beginPeriod(int milliseconds) = 0;
    virtual bool endPeriod(int milliseconds) = 0;
    // Starts a periodic event; the first call comes one period from now. Returns its id, or 0 when
    // it cannot be created.
    virtual std::uint16_t setEvent(std::uint64_t periodNanos, TimerCallback callback,
                                   void* userData) = 0;
    // Starts a periodic event whose deadlines are moments of `clock` rather than of the system's
    // clock: the first at `firstNanos` (at once when that has passed), then one period apart on
    // that clock, however it runs against the system's. The clock must outlive the event.
    virtual std::uint16_t setEventOn(const ScheduleClock& clock, std::uint64_t firstNanos,
                                     std::uint64_t periodNanos, TimerCallback callback,
                                     void* userData) = 0;
    // Changes the period of a running event; may be called from its own callback.
    virtual void setPeriod(std::uint16_t timerId, std::uint64_t periodNanos) = 0;
    // Stops the event and returns when no call of its callback is running. Called from the event's
    // own callback, it stops the event without waiting for that call (which is the caller itself).
    virtual void killEvent(std::uint16_t timerId) = 0;
};

// A timer for tests: nothing fires until fire() is called, which runs the callbacks of every live
// event on the calling thread, once per call.
class ManualTimer final : public TimerService {
public:
    bool beginPeriod(int) override {
        ++m_periodRequests;
        return !m_refuseResolution;
    }
    bool endPeriod(int) override {
        --m_periodRequests;
        return true;
    }
    std::uint16_t setEvent(std::uint64_t periodNanos, TimerCallback callback,
                           void* userData) override;
    std::uint16_t setEventOn(const ScheduleClock& clock, std::uint64_t firstNanos,
                             std::uint64_t periodNanos, TimerCallback callback,
                             void* userData) override;
    void setPeriod(std::uint16_t timerId, std::uint64_t periodNanos) override;
    void killEvent(std::uint16_t timerId) override;

    // Fires `ticks` ticks of every live event. Returns the number of callback calls made.
    int fire(int ticks = 1);

    bool isLive(std::uint16_t timerId) const;
    std::uint64_t periodOf(std::uint16_t timerId) const;
    int liveCount() const;
    int periodRequests() const { return m_periodRequests; }
    void setRefuseResolution(bool refuse) { m_refuseResolution = refuse; }
    // Makes the next setEvent calls return 0, to reach the "timer not created" paths.
    void setRefuseEvents(bool refuse) { m_refuseEvents = refuse; }
    // With a clock attached, each fired tick first moves the clock on by the period of the first
    // live event, so that timestamps follow the schedule the timer stands for.
    void attachClock(ManualClock* clock) { m_clock = clock; }
    // With a schedule attached, each fired tick first moves it to the next deadline of the first
    // live event that runs on a schedule clock, as the real timer would wake there.
    void attachSchedule(ManualSchedule* schedule) { m_schedule = schedule; }
    // The schedule clock an event runs on (null: the system's) and its next deadline on it.
    const ScheduleClock* scheduleOf(std::uint16_t timerId) const;
    std::uint64_t nextDeadlineOf(std::uint16_t timerId) const;

private:
    struct Event {
        std::uint16_t id = 0;
        std::uint64_t period = 0;
        TimerCallback callback = nullptr;
        void* user = nullptr;
        const ScheduleClock* schedule = nullptr;
        std::uint64_t next = 0; // the next deadline on `schedule`
    };
    static constexpr int kMaxEvents = 16;
    Event m_events[kMaxEvents];
    std::uint16_t m_nextId = 1;
    int m_periodRequests = 0;
    bool m_refuseResolution = false;
    bool m_refuseEvents = false;
    ManualClock* m_clock = nullptr;
    ManualSchedule* m_schedule = nullptr;
};

} // namespace kw
