// Finds, to the frame, where a known sound starts in a recording.
//
// The synth places every note at its exact sample, so each hit of one drum at one velocity is the
// same waveform, moved. Drum samples rise over a few hundred frames, which leaves a level
// threshold a few frames off as soon as the tail of an earlier hit adds to the rise. Matching the
// hit's own beginning (rendered alone, starting at frame 0) against the recording is exact: the
// frame where the squared difference is least is where the hit starts.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace kw::test {

// The start of `hit` in `signal` nearest to `expected`, searched `radius` frames either side;
// nothing when the search window does not fit in the signal.
inline std::optional<std::ptrdiff_t> locateHit(const std::vector<float>& signal,
                                               const std::vector<float>& hit, double expected,
                                               std::ptrdiff_t radius) {
    const auto centre = static_cast<std::ptrdiff_t>(expected + 0.5);
    const auto length = static_cast<std::ptrdiff_t>(hit.size());
    std::optional<std::ptrdiff_t> best;
    double bestError = std::numeric_limits<double>::max();
    for (std::ptrdiff_t at = centre - radius; at <= centre + radius; ++at) {
        if (at < 0 || at + length > static_cast<std::ptrdiff_t>(signal.size())) {
            continue;
        }
        double error = 0.0;
        for (std::ptrdiff_t n = 0; n < length && error < bestError; ++n) {
            const double d = static_cast<double>(signal[static_cast<std::size_t>(at + n)]) -
                             static_cast<double>(hit[static_cast<std::size_t>(n)]);
            error += d * d;
        }
        if (error < bestError) {
            bestError = error;
            best = at;
        }
    }
    return best;
}

} // namespace kw::test
