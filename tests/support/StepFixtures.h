// Step bytes in tests: a track's 32 steps as an array, written as (step, value) pairs.
#pragma once

#include "sequencer/Records.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace kw::test {

using Steps = std::array<std::uint8_t, kStepsPerTrack>;
// Steps written as (step, value) pairs, steps 0-based; every other step is 0.
using StepList = std::vector<std::pair<int, std::uint8_t>>;

// Record fields are packed and may be unaligned: checks take copies, never references.
template <typename T> T valueOf(T v) {
    return v;
}

inline Steps stepsOf(const StepList& list) {
    Steps s{};
    for (const auto& [i, v] : list) {
        s[static_cast<std::size_t>(i)] = v;
    }
    return s;
}

inline Steps stepsOf(const Track& t) {
    Steps s{};
    std::memcpy(s.data(), t.steps, s.size());
    return s;
}

inline void setSteps(Track& t, const StepList& list) {
    const Steps s = stepsOf(list);
    std::memcpy(t.steps, s.data(), s.size());
}

} // namespace kw::test
