#include "sequencer/Records.h"
#include "sequencer/SequencerState.h"

#include <array>
#include <cstring>

namespace kw {
namespace {

// Record 10 places its steps irregularly; its second half restarts at tick 0, so only its first 16
// steps are ever reached in play.
constexpr std::int16_t kQuirkyStep[32] = {0,  12, 24, 27, 30, 33, 36, 48, 51, 56, 60,
                                          68, 72, 79, 84, 91, 0,  7,  12, 19, 24, 31,
                                          36, 43, 48, 55, 60, 67, 72, 79, 84, 91};
constexpr std::int16_t kQuirkyRelease[32] = {11, 23, 26, 29, 32, 35, 47, 50, 55, 59, 67,
                                             71, 78, 83, 90, 95, 5,  11, 17, 23, 29, 35,
                                             41, 47, 53, 59, 65, 71, 77, 83, 89, 95};
constexpr int kQuirkyBeats[] = {0, 2, 7, 12, 16, 20, 24, 28};

struct Rule {
    const char* name;
    int stride;       // stepTick = stride * i
    int oddSwing;     // added to stepTick of odd steps
    int releaseAfter; // releaseTick = stride * i + releaseAfter
    int beatEvery;    // onBeat where i mod beatEvery = 0
};

// Records 0 to 9 follow one rule each; the exceptions are patched in below.
constexpr Rule kRules[10] = {
    {"4/4 - No Swing", 6, 0, 5, 4},
    {"4/4 - Light Swing", 6, 1, 5, 4},
    {"4/4 - Med. Swing", 6, 2, 5, 4},
    {"4/4 - Heavy Swing", 6, 4, 5, 4},
    {"2/4 - No Swing", 3, 0, 2, 8},
    {"2/4 - Med Swing", 3, 1, 2, 8},
    {"6/8", 8, 0, 7, 3},
    {"3/8", 4, 0, 3, 6},
    {"16/4 - 1/4 Note Triggers", 24, 0, 23, 1},
    {"8/4 - 1/8th Note Triggers", 12, 0, 11, 2},
};

// The name of record 10 is three names run together; it is shown that way in the timing list.
constexpr const char* kRecord10Name = "Quirky 4/4 #1Quirky 4/4 #2Undefined";

std::array<TimingPreset, kPresetCount> buildPresets() {
    std::array<TimingPreset, kPresetCount> presets{};
    for (int r = 0; r < 10; ++r) {
        const Rule& rule = kRules[r];
        TimingPreset& p = presets[static_cast<std::size_t>(r)];
        for (int i = 0; i < kStepsPerTrack; ++i) {
            p.stepTick[i] =
                static_cast<std::int16_t>(rule.stride * i + (i % 2 ? rule.oddSwing : 0));
            p.releaseTick[i] = static_cast<std::int16_t>(rule.stride * i + rule.releaseAfter);
            p.onBeat[i] = i % rule.beatEvery == 0 ? 1 : 0;
        }
        std::strcpy(p.name, rule.name);
    }
    // The two 2/4 records end step 5 at tick 19 (after step 6 has begun, so it is never sent) and
    // step 14 at tick 43; the 6/8 record ends step 2 at tick 24, together with step 3.
    for (int r : {4, 5}) {
        presets[static_cast<std::size_t>(r)].releaseTick[5] = 19;
        presets[static_cast<std::size_t>(r)].releaseTick[14] = 43;
    }
    presets[6].releaseTick[2] = 24;

    TimingPreset& quirky = presets[10];
    for (int i = 0; i < kStepsPerTrack; ++i) {
        quirky.stepTick[i] = kQuirkyStep[i];
        quirky.releaseTick[i] = kQuirkyRelease[i];
        quirky.onBeat[i] = 0;
    }
    for (int b : kQuirkyBeats) {
        quirky.onBeat[b] = 1;
    }
    std::strcpy(quirky.name, kRecord10Name);

    // Record 11 is half a table: sixteen 3/8-like steps, then zeros.
    TimingPreset& half = presets[11];
    for (int i = 0; i < 16; ++i) {
        half.stepTick[i] = static_cast<std::int16_t>(4 * i);
        half.releaseTick[i] = static_cast<std::int16_t>(4 * i + 3);
        half.onBeat[i] = (i == 0 || i == 6 || i == 12) ? 1 : 0;
    }
    for (int r = 11; r <= 21; ++r) {
        std::strcpy(presets[static_cast<std::size_t>(r)].name, "Undefined");
    }
    // Records 22 to 31 keep empty names.
    return presets;
}

const std::array<TimingPreset, kPresetCount>& builtInPresets() {
    static const auto presets = buildPresets();
    return presets;
}

} // namespace

void LoadTimingPresets(SequencerState* state) {
    if (!state) {
        return;
    }
    const auto& presets = builtInPresets();
    for (int r = 0; r < kPresetCount; ++r) {
        TimingPreset& dst = state->presets[r];
        const TimingPreset& src = presets[static_cast<std::size_t>(r)];
        std::memcpy(dst.stepTick, src.stepTick, sizeof(dst.stepTick));
        std::memcpy(dst.releaseTick, src.releaseTick, sizeof(dst.releaseTick));
        std::memcpy(dst.onBeat, src.onBeat, sizeof(dst.onBeat));
        // The name up to and including its terminator; the rest of the field stays as it was.
        std::memcpy(dst.name, src.name, std::strlen(src.name) + 1);
    }
}

} // namespace kw
