// Tempo and the tick: 24 ticks to the quarter note.
#pragma once

#include <cstdint>

namespace kw {

constexpr int kTicksPerQuarter = 24;
constexpr int kMinBpm = 1;
constexpr int kMaxBpm = 250;

// The whole-millisecond period the sequencer state records for a tempo (pendingPeriod): 60 / B x
// 1000 x (1/24), evaluated in extended precision and truncated. It is one below 2500 / B for the
// tempos that divide 2500, and it is what banks store; playback does not use it.
int TickPeriodMs(int bpm);

// The exact tick period that playback keeps: 2.5 s / B, in nanoseconds, rounded to the nearest.
std::uint64_t TickPeriodNanos(int bpm);

} // namespace kw
