#include "sequencer/Tempo.h"

namespace kw {

int TickPeriodMs(int bpm) {
    if (bpm < 1) {
        bpm = 1;
    }
    // The factor is the double nearest to 1/24, as the period always was computed; the product is
    // taken in extended precision. Truncating that result gives 24 for 100 BPM, not 25.
    const double oneTwentyFourth = 1.0 / 24.0;
    const long double p =
        60.0L / static_cast<long double>(bpm) * 1000.0L * static_cast<long double>(oneTwentyFourth);
    return static_cast<int>(p);
}

std::uint64_t TickPeriodNanos(int bpm) {
    if (bpm < 1) {
        bpm = 1;
    }
    const std::uint64_t b = static_cast<std::uint64_t>(bpm);
    return (2'500'000'000ull + b / 2) / b;
}

} // namespace kw
