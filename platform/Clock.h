// The time base of MIDI timestamps, the message log and the engine's schedule.
#pragma once

#include <atomic>
#include <cstdint>

namespace kw {

class Clock {
public:
    virtual ~Clock() = default;
    // Microseconds since the clock's epoch (for the steady clock: the program's start).
    virtual std::uint64_t nowMicros() const = 0;
    // Nanoseconds on the same base; the engine schedules ticks with it.
    virtual std::uint64_t nowNanos() const = 0;
};

// CLOCK_MONOTONIC, counted from the moment the object was made.
class SteadyClock final : public Clock {
public:
    SteadyClock();
    std::uint64_t nowMicros() const override { return nowNanos() / 1000; }
    std::uint64_t nowNanos() const override;
    // Absolute CLOCK_MONOTONIC nanoseconds of this clock's epoch, for clock_nanosleep deadlines.
    std::uint64_t epochMonotonicNanos() const { return m_epoch; }

private:
    std::uint64_t m_epoch;
};

// A clock that moves only when told: tests and the manual timer step it.
class ManualClock final : public Clock {
public:
    std::uint64_t nowMicros() const override { return nowNanos() / 1000; }
    std::uint64_t nowNanos() const override { return m_nanos.load(std::memory_order_relaxed); }
    void setNanos(std::uint64_t n) { m_nanos.store(n, std::memory_order_relaxed); }
    void advanceNanos(std::uint64_t n) { m_nanos.fetch_add(n, std::memory_order_relaxed); }

private:
    std::atomic<std::uint64_t> m_nanos{0};
};

std::uint64_t monotonicNanos();

} // namespace kw
