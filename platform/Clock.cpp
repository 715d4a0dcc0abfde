/*
 * Reads CLOCK_MONOTONIC as a single nanosecond count and subtracts the reading taken at
 * construction, so a SteadyClock counts from near zero.
 */
#include "platform/Clock.h"

#include <ctime>

namespace kw {

std::uint64_t monotonicNanos() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

SteadyClock::SteadyClock() : m_epoch(monotonicNanos()) {}

std::uint64_t SteadyClock::nowNanos() const {
    return monotonicNanos() - m_epoch;
}

} // namespace kw
