// A small onset detector for the tests that listen to what the synth renders.
//
// A drum hit is a jump in level: a sample is an onset when its magnitude rises above an absolute
// floor and well above the loudest sample of the few milliseconds before it (the tail of earlier
// hits), optionally leaving out the last fraction of a millisecond (see guardMs). After an onset
// the detector waits a refractory time, so that one hit's own attack is not counted twice. It suits
// short, loud sounds on top of decaying ones, which is what the tests play.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kw::test {

struct OnsetOptions {
    double sampleRate = 48000.0;
    float floor = 1e-3f;     // below this nothing counts as sound
    float rise = 4.0f;       // how far above the recent tail an onset must rise
    double lookBackMs = 3.0; // the recent tail
    double refractoryMs = 30.0;
    // The newest part of the recent tail left out of it, so that a hit whose attack takes a few
    // samples to build up is measured against the sound before it, not against its own start.
    double guardMs = 0.0;
};

// Frame indices of the onsets in `signal`.
inline std::vector<std::size_t> findOnsets(const std::vector<float>& signal,
                                           const OnsetOptions& o = {}) {
    const auto lookBack = static_cast<std::size_t>(o.lookBackMs * o.sampleRate / 1000.0);
    const auto refractory = static_cast<std::size_t>(o.refractoryMs * o.sampleRate / 1000.0);
    const auto guard = static_cast<std::size_t>(o.guardMs * o.sampleRate / 1000.0);
    std::vector<std::size_t> onsets;
    std::size_t next = 0;
    for (std::size_t n = 0; n < signal.size(); ++n) {
        const float level = std::fabs(signal[n]);
        if (n < next || level < o.floor) {
            continue;
        }
        float tail = 0.0f;
        const std::size_t end = n > guard ? n - guard : 0;
        for (std::size_t i = end > lookBack ? end - lookBack : 0; i < end; ++i) {
            tail = std::max(tail, std::fabs(signal[i]));
        }
        if (level > o.rise * tail) {
            onsets.push_back(n);
            next = n + refractory;
        }
    }
    return onsets;
}

// The first frame whose magnitude exceeds `floor`, or signal.size() when none does.
inline std::size_t firstSound(const std::vector<float>& signal, float floor = 1e-6f) {
    for (std::size_t n = 0; n < signal.size(); ++n) {
        if (std::fabs(signal[n]) > floor) {
            return n;
        }
    }
    return signal.size();
}

} // namespace kw::test
