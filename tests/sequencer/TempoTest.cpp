/*
 * Checks two conversions from tempo to tick length, 2500 / BPM milliseconds: a whole-millisecond
 * period and a finer one in nanoseconds.
 */
#include "sequencer/Tempo.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

TEST(Tempo, RecordedPeriodIsOneLessForTemposThatDivide2500) {
    struct Case {
        int bpm;
        int period;
    };
    const Case cases[] = {
        {1, 2499},
        {2, 1249},
        {4, 624},
        {5, 499},
        {10, 249},
        {20, 124},
        {25, 99},
        {50, 49},
        {100, 24},
        {125, 19},
        {250, 9},
        // tempos that do not divide 2500 truncate 2500 / B
        {120, 20},
        {140, 17},
        {90, 27},
        {60, 41},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TickPeriodMs(c.bpm), c.period) << c.bpm << " BPM";
    }
}

// Rounds to the nearest nanosecond: 140 BPM gives 17,857,142.86, which becomes 17,857,143.
TEST(Tempo, PlaybackPeriodIsExact) {
    EXPECT_EQ(TickPeriodNanos(120), 20'833'333u);
    EXPECT_EQ(TickPeriodNanos(140), 17'857'143u);
    EXPECT_EQ(TickPeriodNanos(100), 25'000'000u);
    EXPECT_EQ(TickPeriodNanos(250), 10'000'000u);
}

} // namespace
} // namespace kw
