// The engine's bytes 0-5 of an event-ring entry: where in the music a message arrived.
//
// Received notes are placed into patterns later, on the window thread, when the message has long
// been overtaken by the playback. So the engine stamps each entry with the position of the last
// tick played before the message arrived (the position of tick 0 when playback has started but not
// yet ticked):
//
//   byte 0     the pattern that tick played (0..99), or 0xFF when the transport was stopped
//   byte 1     the step that was current at that tick (0..31)
//   bytes 2-3  the tick within its pass, little-endian, 0xFFFF if larger
//   bytes 4-5  microseconds from that tick to the message, little-endian, 0xFFFF if longer
//
// With the tick period, the last two let a recorder put a note on the nearer of two steps.
#pragma once

#include "sequencer/Records.h"

#include <algorithm>
#include <cstdint>

namespace kw {

constexpr std::uint8_t kStampStopped = 0xFF;

struct RingStamp {
    std::uint8_t pattern = kStampStopped;
    std::uint8_t step = 0;
    std::uint16_t tick = 0;
    std::uint16_t microsSinceTick = 0;
    bool operator==(const RingStamp&) const = default;
};

inline void writeStamp(RingEntry* entry, const RingStamp& stamp) {
    entry->engine[0] = stamp.pattern;
    entry->engine[1] = stamp.step;
    entry->engine[2] = static_cast<std::uint8_t>(stamp.tick);
    entry->engine[3] = static_cast<std::uint8_t>(stamp.tick >> 8);
    entry->engine[4] = static_cast<std::uint8_t>(stamp.microsSinceTick);
    entry->engine[5] = static_cast<std::uint8_t>(stamp.microsSinceTick >> 8);
}

inline RingStamp readStamp(const RingEntry* entry) {
    RingStamp s;
    s.pattern = entry->engine[0];
    s.step = entry->engine[1];
    s.tick = static_cast<std::uint16_t>(entry->engine[2] | (entry->engine[3] << 8));
    s.microsSinceTick = static_cast<std::uint16_t>(entry->engine[4] | (entry->engine[5] << 8));
    return s;
}

inline std::uint16_t saturate16(std::uint64_t v) {
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(v, 0xFFFF));
}

} // namespace kw
