// The time base the engine schedules its ticks on, when it is not the MIDI service's own clock.
//
// The engine gives every message the ideal time of its tick, and its timer wakes at those ideal
// times. By default they are times of the MIDI service's clock (the system's steady clock). A
// schedule clock puts them on another time base, such as a JACK server's frame counter or a shared
// session's timeline, which may run a little faster or slower than the system's clock or step at a
// glitch; it says where a moment of it falls on the service's clock, so that a back end that
// places messages in time plays them there.
//
// Any thread: the timer thread reads it at every wake-up, the engine at every tick.
#pragma once

#include "platform/Clock.h"

#include <cstdint>

namespace kw {

class ScheduleClock {
public:
    virtual ~ScheduleClock() = default;
    // Nanoseconds on the schedule's own base; never goes back.
    virtual std::uint64_t nowNanos() const = 0;
    // The service clock's nanoseconds of a moment of the schedule (one near now).
    virtual std::uint64_t serviceNanosAt(std::uint64_t scheduleNanos) const = 0;
};

// The service's clock itself as a schedule: the same nanoseconds on both sides.
class ServiceSchedule final : public ScheduleClock {
public:
    explicit ServiceSchedule(const Clock& clock) : m_clock(clock) {}
    std::uint64_t nowNanos() const override { return m_clock.nowNanos(); }
    std::uint64_t serviceNanosAt(std::uint64_t scheduleNanos) const override {
        return scheduleNanos;
    }

private:
    const Clock& m_clock;
};

// A schedule for tests that moves only when told, and that can sit at an offset from the service
// clock, as a server's frame clock does.
class ManualSchedule final : public ScheduleClock {
public:
    std::uint64_t nowNanos() const override { return m_nanos.load(std::memory_order_relaxed); }
    std::uint64_t serviceNanosAt(std::uint64_t scheduleNanos) const override {
        return scheduleNanos + m_serviceOffset.load(std::memory_order_relaxed);
    }
    void setNanos(std::uint64_t n) { m_nanos.store(n, std::memory_order_relaxed); }
    void advanceNanos(std::uint64_t n) { m_nanos.fetch_add(n, std::memory_order_relaxed); }
    void setServiceOffset(std::uint64_t n) { m_serviceOffset.store(n, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_nanos{0};
    std::atomic<std::uint64_t> m_serviceOffset{0};
};

} // namespace kw
