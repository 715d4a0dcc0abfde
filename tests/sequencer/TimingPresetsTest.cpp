#include "sequencer/SequencerState.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace kw {
namespace {

struct TimingPresetsTest : ::testing::Test {
    // A host-side scratch record is enough: loading touches nothing but the presets.
    std::unique_ptr<SequencerState> state = std::make_unique<SequencerState>();
    void SetUp() override { LoadTimingPresets(state.get()); }
    const TimingPreset& preset(int k) const { return state->presets[k]; }
};

std::vector<int> column(const std::int16_t (&table)[kStepsPerTrack]) {
    return {table, table + kStepsPerTrack};
}

TEST_F(TimingPresetsTest, ThirtyTwoRecordsByName) {
    const char* const names[12] = {
        "4/4 - No Swing",
        "4/4 - Light Swing",
        "4/4 - Med. Swing",
        "4/4 - Heavy Swing",
        "2/4 - No Swing",
        "2/4 - Med Swing",
        "6/8",
        "3/8",
        "16/4 - 1/4 Note Triggers",
        "8/4 - 1/8th Note Triggers",
        "Quirky 4/4 #1Quirky 4/4 #2Undefined", // three names run together, shown as one
        "Undefined",
    };
    for (int k = 0; k < kPresetCount; ++k) {
        const std::string expected = k < 12 ? names[k] : k < 22 ? "Undefined" : "";
        EXPECT_EQ(std::string(preset(k).name), expected) << k;
    }
}

TEST_F(TimingPresetsTest, RegularRecordsFollowTheirRule) {
    struct Rule {
        int stride;
        int oddSwing;
        int releaseAfter;
        int beatEvery;
    };
    const Rule rules[10] = {
        {6, 0, 5, 4}, {6, 1, 5, 4}, {6, 2, 5, 4}, {6, 4, 5, 4},   {3, 0, 2, 8},
        {3, 1, 2, 8}, {8, 0, 7, 3}, {4, 0, 3, 6}, {24, 0, 23, 1}, {12, 0, 11, 2},
    };
    for (int k = 0; k < 10; ++k) {
        const Rule& r = rules[k];
        for (int i = 0; i < kStepsPerTrack; ++i) {
            int release = r.stride * i + r.releaseAfter;
            // The two 2/4 records end step 5 late and step 14 early; 6/8 ends step 2 with step 3.
            if ((k == 4 || k == 5) && i == 5) {
                release = 19;
            } else if ((k == 4 || k == 5) && i == 14) {
                release = 43;
            } else if (k == 6 && i == 2) {
                release = 24;
            }
            EXPECT_EQ(preset(k).stepTick[i], r.stride * i + (i % 2 == 1 ? r.oddSwing : 0))
                << k << "/" << i;
            EXPECT_EQ(preset(k).releaseTick[i], release) << k << "/" << i;
            EXPECT_EQ(preset(k).onBeat[i], i % r.beatEvery == 0 ? 1 : 0) << k << "/" << i;
        }
    }
    // A few values spelled out, so the rule above is not checked against itself alone.
    EXPECT_EQ(preset(3).stepTick[3], 22);
    EXPECT_EQ(preset(5).stepTick[5], 16);
    EXPECT_EQ(preset(5).releaseTick[5], 19);
    EXPECT_EQ(preset(4).releaseTick[14], 43);
    EXPECT_EQ(preset(8).releaseTick[31], 767);
}

TEST_F(TimingPresetsTest, QuirkyRecordIsTabulated) {
    const TimingPreset& q = preset(10);
    EXPECT_EQ(column(q.stepTick),
              (std::vector<int>{0, 12, 24, 27, 30, 33, 36, 48, 51, 56, 60, 68, 72, 79, 84, 91,
                                0, 7,  12, 19, 24, 31, 36, 43, 48, 55, 60, 67, 72, 79, 84, 91}));
    EXPECT_EQ(column(q.releaseTick),
              (std::vector<int>{11, 23, 26, 29, 32, 35, 47, 50, 55, 59, 67, 71, 78, 83, 90, 95,
                                5,  11, 17, 23, 29, 35, 41, 47, 53, 59, 65, 71, 77, 83, 89, 95}));
    std::vector<int> beats;
    for (int i = 0; i < kStepsPerTrack; ++i) {
        if (q.onBeat[i] != 0) {
            EXPECT_EQ(q.onBeat[i], 1);
            beats.push_back(i);
        }
    }
    EXPECT_EQ(beats, (std::vector<int>{0, 2, 7, 12, 16, 20, 24, 28}));
}

TEST_F(TimingPresetsTest, RecordElevenIsHalfATableAndTheRestAreEmpty) {
    const TimingPreset& h = preset(11);
    for (int i = 0; i < kStepsPerTrack; ++i) {
        EXPECT_EQ(h.stepTick[i], i < 16 ? 4 * i : 0) << i;
        EXPECT_EQ(h.releaseTick[i], i < 16 ? 4 * i + 3 : 0) << i;
        EXPECT_EQ(h.onBeat[i], i == 0 || i == 6 || i == 12 ? 1 : 0) << i;
    }
    for (int k = 12; k < kPresetCount; ++k) {
        for (int i = 0; i < kStepsPerTrack; ++i) {
            EXPECT_EQ(preset(k).stepTick[i], 0) << k << "/" << i;
            EXPECT_EQ(preset(k).releaseTick[i], 0) << k << "/" << i;
            EXPECT_EQ(preset(k).onBeat[i], 0) << k << "/" << i;
        }
    }
}

TEST_F(TimingPresetsTest, BeatsFallExactlyOnQuarterNotes) {
    for (int k = 0; k <= 11; ++k) {
        const int steps = k == 11 ? 16 : kStepsPerTrack;
        for (int i = 0; i < steps; ++i) {
            EXPECT_EQ(preset(k).onBeat[i] == 1, preset(k).stepTick[i] % 24 == 0) << k << "/" << i;
        }
    }
}

TEST_F(TimingPresetsTest, NamesAreCopiedWithTheirTerminatorOnly) {
    auto scratch = std::make_unique<SequencerState>();
    for (TimingPreset& p : scratch->presets) {
        std::memset(p.name, 'z', sizeof(p.name));
    }
    LoadTimingPresets(scratch.get());
    for (int k = 0; k < kPresetCount; ++k) {
        const TimingPreset& p = scratch->presets[k];
        const std::size_t len = std::strlen(p.name);
        EXPECT_EQ(std::string(p.name), std::string(preset(k).name)) << k;
        for (std::size_t b = len + 1; b < sizeof(p.name); ++b) {
            EXPECT_EQ(p.name[b], 'z') << k << " byte " << b;
        }
    }
    LoadTimingPresets(nullptr);
}

} // namespace
} // namespace kw
