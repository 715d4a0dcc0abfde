#include "sequencer/PassWalker.h"

#include "sequencer/SequencerState.h"

#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace kw {
namespace {

struct StateDeleter {
    void operator()(SequencerState* s) const { FreeSequencerBlocks(s); }
};
using StatePtr = std::unique_ptr<SequencerState, StateDeleter>;

StatePtr newState() {
    StatePtr s(CreateSequencerState());
    EXPECT_NE(s, nullptr);
    return s;
}

// What one whole pass did: the ticks at which each step fired and released, in order.
struct PassTrace {
    std::uint32_t length = 0;
    std::vector<int> fired; // steps, in firing order
    std::vector<std::uint32_t> fireTicks;
    std::vector<int> released; // steps whose releases were due, in order
    std::vector<std::uint32_t> releaseTicks;
};

PassTrace walkOnePass(const TimingPreset& preset, int lastStep) {
    PassWalker walker;
    PassTrace trace;
    // A pass never runs longer than 65536 ticks; the bound keeps a faulty walker from spinning.
    for (std::uint32_t i = 0; i < 70000; ++i) {
        const PassTick t = walker.advance(preset, lastStep);
        EXPECT_EQ(t.tick, i);
        if (t.fires) {
            trace.fired.push_back(t.step);
            trace.fireTicks.push_back(t.tick);
        }
        if (t.releases) {
            trace.released.push_back(t.step);
            trace.releaseTicks.push_back(t.tick);
        }
        if (t.passEnds) {
            trace.length = i + 1;
            break;
        }
    }
    return trace;
}

TEST(PassWalker, PassLastsReleaseTickOfLastStepPlusOne) {
    auto s = newState();
    struct Case {
        int preset;
        int lastStep;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {0, 31, 192}, {1, 31, 192}, {2, 31, 192}, {3, 31, 192}, // two 4/4 bars
        {4, 31, 96},  {5, 31, 96},  {10, 31, 96},               // 10: steps 16-31 end at 95 too
        {8, 31, 768}, {0, 15, 96},                              // one bar
        {0, 0, 6},                                              // a single step: ticks 0..5
        {6, 31, 256}, {7, 31, 128}, {9, 31, 384}, {12, 31, 1},  // all-zero record
        {11, 15, 64}, {11, 16, 1}, // record 11 is all-zero from step 16 on
    };
    for (const Case& c : cases) {
        const PassTrace trace = walkOnePass(s->presets[c.preset], c.lastStep);
        EXPECT_EQ(trace.length, c.ticks) << "preset " << c.preset << " last step " << c.lastStep;
        EXPECT_EQ(PassWalker::passLength(s->presets[c.preset], c.lastStep), c.ticks)
            << "preset " << c.preset << " last step " << c.lastStep;
    }
}

TEST(PassWalker, StraightRecordFiresEveryStepAtItsTickAndReleasesIt) {
    auto s = newState();
    const PassTrace trace = walkOnePass(s->presets[3], 31); // heavy swing: odd steps + 4
    ASSERT_EQ(trace.fired.size(), 32u);
    ASSERT_EQ(trace.released.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        EXPECT_EQ(trace.fired[i], i);
        EXPECT_EQ(trace.fireTicks[i], static_cast<std::uint32_t>(6 * i + (i % 2 ? 4 : 0)));
        EXPECT_EQ(trace.released[i], i);
        EXPECT_EQ(trace.releaseTicks[i], static_cast<std::uint32_t>(6 * i + 5));
    }
}

TEST(PassWalker, QuirkyRecordPlaysItsFirstSixteenStepsOnce) {
    auto s = newState();
    const PassTrace trace = walkOnePass(s->presets[10], 31);
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(trace.fired, expected);
    EXPECT_EQ(trace.length, 96u);
}

TEST(PassWalker, ReleaseAtOrAfterTheNextStepIsNeverDue) {
    auto s = newState();
    struct Case {
        int preset;
        int silentStep; // its release tick is not reached while it is current
    };
    const Case cases[] = {
        {4, 5}, // release 19, step 6 begins at 18
        {5, 5},
        {6, 2}, // release 24 coincides with step 3
    };
    for (const Case& c : cases) {
        const PassTrace trace = walkOnePass(s->presets[c.preset], 31);
        EXPECT_EQ(trace.fired.size(), 32u) << "preset " << c.preset;
        for (int step : trace.released) {
            EXPECT_NE(step, c.silentStep) << "preset " << c.preset;
        }
        // Every other step does release.
        EXPECT_EQ(trace.released.size(), 31u) << "preset " << c.preset;
    }
}

TEST(PassWalker, AllZeroRecordFiresStepZeroOnEveryTick) {
    auto s = newState();
    PassWalker walker;
    for (int i = 0; i < 5; ++i) {
        const PassTick t = walker.advance(s->presets[12], 31);
        EXPECT_EQ(t.tick, 0u);
        EXPECT_EQ(t.step, 0);
        EXPECT_TRUE(t.fires);
        EXPECT_TRUE(t.releases); // release tick 0 is the current tick
        EXPECT_TRUE(t.passEnds);
    }
}

TEST(PassWalker, NextPassStartsAtTickZeroOnStepZero) {
    auto s = newState();
    PassWalker walker;
    PassTick t;
    do {
        t = walker.advance(s->presets[0], 3); // 24 ticks
    } while (!t.passEnds);
    EXPECT_EQ(t.tick, 23u);
    EXPECT_EQ(t.step, 3);
    EXPECT_EQ(walker.nextTick(), 0u);
    EXPECT_EQ(walker.nextStep(), 0);
    const PassTick first = walker.advance(s->presets[0], 3);
    EXPECT_EQ(first.tick, 0u);
    EXPECT_TRUE(first.fires);
    EXPECT_EQ(first.step, 0);
}

TEST(PassWalker, NegativeEntriesCountAsLargeUnsignedTicks) {
    // A damaged table with release tick -1 at the last step makes a pass of 65536 ticks; a 16-bit
    // tick counter would wrap and never end it.
    TimingPreset p{};
    p.releaseTick[0] = -1;
    const PassTrace trace = walkOnePass(p, 0);
    EXPECT_EQ(trace.length, 65536u);
    EXPECT_EQ(trace.fired, std::vector<int>{0});
    EXPECT_EQ(trace.released, std::vector<int>{0}); // tick 65535 matches 0xFFFF
}

TEST(PassWalker, LastStepOutsideTheTableIsClamped) {
    auto s = newState();
    EXPECT_EQ(walkOnePass(s->presets[0], 40).length, 192u);
    EXPECT_EQ(walkOnePass(s->presets[0], -3).length, 6u);
}

TEST(PassWalker, ShorterLastStepTakesEffectFromTheNextTick) {
    auto s = newState();
    PassWalker walker;
    for (int i = 0; i < 30; ++i) { // into step 5 of a 192-tick pass
        ASSERT_FALSE(walker.advance(s->presets[0], 31).passEnds);
    }
    // The pattern is shortened to four steps while tick 30 is next: the pass is already past the
    // new end, so it ends on this tick.
    const PassTick t = walker.advance(s->presets[0], 3);
    EXPECT_EQ(t.tick, 30u);
    EXPECT_TRUE(t.passEnds);
}

} // namespace
} // namespace kw
