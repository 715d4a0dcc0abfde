#include "platform/Timer.h"

namespace kw {

std::uint16_t ManualTimer::setEvent(std::uint64_t periodNanos, TimerCallback callback,
                                    void* userData) {
    if (m_refuseEvents || !callback || periodNanos == 0) {
        return 0;
    }
    for (Event& e : m_events) {
        if (e.id == 0) {
            e = Event{m_nextId, periodNanos, callback, userData};
            m_nextId = static_cast<std::uint16_t>(m_nextId == 0xFFFF ? 1 : m_nextId + 1);
            return e.id;
        }
    }
    return 0;
}

void ManualTimer::setPeriod(std::uint16_t timerId, std::uint64_t periodNanos) {
    for (Event& e : m_events) {
        if (e.id != 0 && e.id == timerId && periodNanos != 0) {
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

int ManualTimer::fire(int ticks) {
    int calls = 0;
    for (int t = 0; t < ticks; ++t) {
        if (m_clock) {
            for (const Event& e : m_events) {
                if (e.id != 0) {
                    m_clock->advanceNanos(e.period);
                    break;
                }
            }
        }
        for (Event& e : m_events) {
            // Copy first: the callback may kill or replace its own event.
            const Event now = e;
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

int ManualTimer::liveCount() const {
    int n = 0;
    for (const Event& e : m_events) {
        n += e.id != 0 ? 1 : 0;
    }
    return n;
}

} // namespace kw
