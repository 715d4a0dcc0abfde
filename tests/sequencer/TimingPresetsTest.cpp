#include "sequencer/PassWalker.h"
#include "sequencer/SequencerState.h"

#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kw {
namespace {

// Records 0 to 11 place steps; 12 to 31 are empty. Record 10 starts again at tick 0 halfway and
// record 11 has only 16 steps, so only their first 16 steps are ever reached in play.
constexpr int kPlacedRecords = 12;
int playedSteps(int record) {
    return record == 10 || record == 11 ? 16 : kStepsPerTrack;
}

// The swing records and the straight record each one swings: the same steps, the odd ones late.
struct SwingFamily {
    int straight;
    std::vector<int> swung; // lightest swing first
};
const SwingFamily kSwingFamilies[] = {{0, {1, 2, 3}}, {4, {5}}};

bool isSwung(int record) {
    for (const SwingFamily& f : kSwingFamilies) {
        for (int r : f.swung) {
            if (r == record) {
                return true;
            }
        }
    }
    return false;
}

struct TimingPresetsTest : ::testing::Test {
    // A host-side scratch record is enough: loading touches nothing but the presets.
    std::unique_ptr<SequencerState> state = std::make_unique<SequencerState>();
    void SetUp() override { LoadTimingPresets(state.get()); }
    const TimingPreset& preset(int k) const { return state->presets[k]; }
};

TEST_F(TimingPresetsTest, NamedRecordsComeFirstAndEveryNameFitsItsField) {
    std::set<std::string> names;
    for (int k = 0; k < kPresetCount; ++k) {
        const std::string name = preset(k).name;
        EXPECT_LT(name.size(), sizeof(preset(k).name)) << k;
        if (k <= 10) {
            EXPECT_NE(name, "") << k;
            EXPECT_NE(name, "Undefined") << k;
            EXPECT_TRUE(names.insert(name).second) << k << " repeats " << name;
        } else {
            EXPECT_EQ(name, k <= 21 ? "Undefined" : "") << k;
        }
    }
    // A new pattern plays on the first record: plain 4/4.
    EXPECT_EQ(std::string(preset(0).name), "4/4 - No Swing");
}

TEST_F(TimingPresetsTest, PlayedStepsStartInOrderAndEachEndsAfterItStarts) {
    for (int k = 0; k < kPlacedRecords; ++k) {
        EXPECT_EQ(preset(k).stepTick[0], 0) << k;
        for (int i = 0; i < playedSteps(k); ++i) {
            if (i > 0) {
                EXPECT_GT(preset(k).stepTick[i], preset(k).stepTick[i - 1]) << k << "/" << i;
            }
            EXPECT_GT(preset(k).releaseTick[i], preset(k).stepTick[i]) << k << "/" << i;
        }
    }
}

TEST_F(TimingPresetsTest, AStraightStepEndsOneTickBeforeTheNextSaveForTheKnownOddOnes) {
    struct Odd {
        int record;
        int step;
        int release;
    };
    const Odd odd[] = {
        {4, 5, 19},  // 2/4: ends after step 6 has begun at 18, so the release is never sent
        {5, 5, 19},  // the same in the swung 2/4
        {4, 14, 43}, // 2/4: ends a tick early
        {5, 14, 43}, {6, 2, 24}, // 6/8: ends together with step 3
    };
    for (int k = 0; k < kPlacedRecords; ++k) {
        if (isSwung(k)) {
            continue;
        }
        for (int i = 0; i + 1 < playedSteps(k); ++i) {
            int expected = preset(k).stepTick[i + 1] - 1;
            for (const Odd& o : odd) {
                if (o.record == k && o.step == i) {
                    expected = o.release;
                }
            }
            EXPECT_EQ(preset(k).releaseTick[i], expected) << k << "/" << i;
        }
    }
}

TEST_F(TimingPresetsTest, SwingDelaysOnlyTheOddStepsAndMoreForHeavierSwing) {
    for (const SwingFamily& family : kSwingFamilies) {
        const TimingPreset& straight = preset(family.straight);
        int lastDelay = 0;
        for (int k : family.swung) {
            const int delay = preset(k).stepTick[1] - straight.stepTick[1];
            EXPECT_GT(delay, lastDelay) << k;
            lastDelay = delay;
            for (int i = 0; i < kStepsPerTrack; ++i) {
                EXPECT_EQ(preset(k).stepTick[i], straight.stepTick[i] + (i % 2 == 1 ? delay : 0))
                    << k << "/" << i;
                // Notes end where the straight record ends them, so a swung note is shorter.
                EXPECT_EQ(preset(k).releaseTick[i], straight.releaseTick[i]) << k << "/" << i;
                EXPECT_EQ(preset(k).onBeat[i], straight.onBeat[i]) << k << "/" << i;
            }
        }
    }
}

TEST_F(TimingPresetsTest, BeatsFallExactlyOnQuarterNotes) {
    for (int k = 0; k < kPlacedRecords; ++k) {
        for (int i = 0; i < playedSteps(k); ++i) {
            EXPECT_EQ(preset(k).onBeat[i] == 1, preset(k).stepTick[i] % 24 == 0) << k << "/" << i;
            EXPECT_TRUE(preset(k).onBeat[i] == 0 || preset(k).onBeat[i] == 1) << k << "/" << i;
        }
    }
}

TEST_F(TimingPresetsTest, WholePassesOfTheMetricRecordsAreWholeBars) {
    // Record and the quarter notes in its bar. The 6/8 and 3/8 records and the half record 11
    // step in other units and stand apart.
    const std::pair<int, int> metric[] = {{0, 4}, {1, 4},  {2, 4}, {3, 4}, {4, 2},
                                          {5, 2}, {8, 16}, {9, 8}, {10, 4}};
    for (const auto& [k, beats] : metric) {
        const int lastStep = playedSteps(k) - 1;
        EXPECT_EQ(PassWalker::passLength(preset(k), lastStep) % (24 * beats), 0u) << k;
    }
}

TEST_F(TimingPresetsTest, WhatIsNeverPlayedIsZero) {
    for (int k = 0; k < kPresetCount; ++k) {
        // Record 10's second half holds ticks, though play never reaches it.
        const int from = k >= kPlacedRecords ? 0 : k == 11 ? 16 : kStepsPerTrack;
        for (int i = from; i < kStepsPerTrack; ++i) {
            EXPECT_EQ(preset(k).stepTick[i], 0) << k << "/" << i;
            EXPECT_EQ(preset(k).releaseTick[i], 0) << k << "/" << i;
            EXPECT_EQ(preset(k).onBeat[i], 0) << k << "/" << i;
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
