/*
 * Runs timer events by hand: time stands still until fire() is called, which moves the clocks it
 * was given and then runs the callbacks on the caller's own thread. The events live in a table of
 * slots where id 0 means free; setEvent fills a slot, and the other methods find it again by id.
 * An event set through setEventOn also carries a schedule clock and an absolute deadline, which
 * fire() moves on by one period per tick.
 */
#include "platform/Timer.h"

#include <algorithm>

namespace kw {

std::uint16_t ManualTimer::setEvent(std::uint64_t periodNanos, TimerCallback callback,
                                    void* userData) {
    if (m_refuseEvents || !callback || periodNanos == 0) {
        return 0;
    }
    for (Event& e : m_events) {
        if (e.id == 0) {
            e = Event{m_nextId, periodNanos, callback, userData};
            // Id 0 marks a free slot and a refused event, so the count goes from 0xFFFF to 1.
            m_nextId = static_cast<std::uint16_t>(m_nextId == 0xFFFF ? 1 : m_nextId + 1);
            return e.id;
        }
    }
    return 0;
}

std::uint16_t ManualTimer::setEventOn(const ScheduleClock& clock, std::uint64_t firstNanos,
                                      std::uint64_t periodNanos, TimerCallback callback,
                                      void* userData) {
    const std::uint16_t id = setEvent(periodNanos, callback, userData);
    for (Event& e : m_events) {
        if (id != 0 && e.id == id) {
            e.schedule = &clock;
            // A first deadline already past is pulled up to the present: 500 asked for at 800
            // gives 800.
            e.next = std::max(firstNanos, clock.nowNanos());
        }
    }
    return id;
}

void ManualTimer::setPeriod(std::uint16_t timerId, std::uint64_t periodNanos) {
    for (Event& e : m_events) {
        if (e.id != 0 && e.id == timerId && periodNanos != 0) {
            // The new period counts from the last deadline, as the real timer's does.
            if (e.schedule) {
                // Needs the old period, so it comes before the assignment below: next 3000 with
                // period 1000 puts the last deadline at 2000, and a new period of 250 gives 2250.
                e.next = e.next - e.period + periodNanos;
            }
            e.period = periodNanos;
        }
    }
}

void ManualTimer::killEvent(std::uint16_t timerId) {
    for (Event& e : m_events) {
        if (e.id != 0 && e.id == timerId) {
            e = Event{};
        }
    }
}

// Each tick moves the clocks once, then calls every live event once, whatever its period. Returns
// the number of callbacks run.
int ManualTimer::fire(int ticks) {
    int calls = 0;
    for (int t = 0; t < ticks; ++t) {
        if (m_clock) {
            for (const Event& e : m_events) {
                if (e.id != 0) {
                    // One step per tick, by the period of the first live slot; the break keeps
                    // further events from adding theirs.
                    m_clock->advanceNanos(e.period);
                    break;
                }
            }
        }
        if (m_schedule) {
            for (const Event& e : m_events) {
                if (e.id != 0 && e.schedule) {
                    // The max keeps the schedule clock from running backwards: a deadline of 2000
                    // at 2500 leaves it at 2500.
                    m_schedule->setNanos(std::max(e.next, m_schedule->nowNanos()));
                    break;
                }
            }
        }
        for (Event& e : m_events) {
            // Copy first: the callback may kill or replace its own event.
            const Event now = e;
            if (now.schedule) {
                // Moved on before the callback, so that a setPeriod or killEvent made inside it
                // has the last word. From next 3000 and period 1000 this stores 4000, and a
                // callback that sets 250 makes it 3250.
                e.next = now.next + now.period;
            }
            if (now.id != 0) {
                now.callback(now.id, now.user);
                ++calls;
            }
        }
    }
    return calls;
}

bool ManualTimer::isLive(std::uint16_t timerId) const {
    for (const Event& e : m_events) {
        if (e.id != 0 && e.id == timerId) {
            return true;
        }
    }
    return false;
}

std::uint64_t ManualTimer::periodOf(std::uint16_t timerId) const {
    for (const Event& e : m_events) {
        if (e.id != 0 && e.id == timerId) {
            return e.period;
        }
    }
    return 0;
}

const ScheduleClock* ManualTimer::scheduleOf(std::uint16_t timerId) const {
    for (const Event& e : m_events) {
        if (e.id != 0 && e.id == timerId) {
            return e.schedule;
        }
    }
    return nullptr;
}

std::uint64_t ManualTimer::nextDeadlineOf(std::uint16_t timerId) const {
    for (const Event& e : m_events) {
        if (e.id != 0 && e.id == timerId) {
            return e.next;
        }
    }
    return 0;
}

int ManualTimer::liveCount() const {
    int n = 0;
    for (const Event& e : m_events) {
        n += e.id != 0 ? 1 : 0;
    }
    return n;
}

} // namespace kw
