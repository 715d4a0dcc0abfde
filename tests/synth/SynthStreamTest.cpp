// The synth on a stream that calls for blocks (FluidSynth's drivers), stepped on a manual clock:
// each note must sound at the frame its time maps to, whatever the callbacks' wake-ups do.
#include "synth/SynthStream.h"

#include "platform/Clock.h"
#include "support/HitLocator.h"
#include "support/Onsets.h"
#include "synth/DrumSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace kw {
namespace {

constexpr double kRate = 48000.0;
constexpr std::uint32_t kBlock = 256;
constexpr std::uint64_t kStart = 1'000'000'000; // the clock when the stream starts
constexpr std::uint32_t kRimShot = 0x99 | (37u << 8) | (110u << 16);

std::unique_ptr<DrumSynth> makeSynth() {
    std::string error;
    auto synth = DrumSynth::create({}, kRate, &error);
    EXPECT_NE(synth, nullptr) << error;
    return synth;
}

std::uint64_t blockNanos() {
    return static_cast<std::uint64_t>(std::llround(kBlock * 1e9 / kRate));
}

// A rim shot's first 10 ms, rendered alone from frame 0: what each hit of the pattern begins with.
std::vector<float> rimShot() {
    auto synth = makeSynth();
    std::vector<float> left(480), right(480);
    const SynthEvent hit{0, kRimShot};
    synth->renderBlock({&hit, 1}, left.data(), right.data(), left.size());
    return left;
}

struct Played {
    std::vector<float> left;
    std::uint64_t late = 0;
    std::uint64_t resyncs = 0;
    std::uint64_t latency = 0;
};

// Plays the stream for `blocks` callbacks. Callback k is due at kStart + k blocks and comes
// `delay(k)` nanoseconds after that; `post(k)` runs before it, as the sending thread would.
template <typename Delay, typename Post> Played play(std::size_t blocks, Delay delay, Post post) {
    auto synth = makeSynth();
    ManualClock clock;
    SynthStream stream(*synth, clock, {kBlock, SynthStream::kDefaultSendAllowanceMicros});
    Played run;
    run.left.resize(blocks * kBlock);
    std::vector<float> right(kBlock);
    for (std::size_t k = 0; k < blocks; ++k) {
        post(k, stream, clock);
        clock.setNanos(kStart + k * blockNanos() + delay(k));
        stream.render(run.left.data() + k * kBlock, right.data(), kBlock);
    }
    run.late = stream.lateMessages();
    run.resyncs = stream.resyncs();
    run.latency = stream.latencyNanos();
    return run;
}

// The note times of a pattern: 62.3 ms apart, so that they fall at every position in a block.
std::vector<std::uint64_t> patternTimes(std::size_t count, std::uint64_t first) {
    std::vector<std::uint64_t> times;
    for (std::size_t i = 0; i < count; ++i) {
        times.push_back(first + i * 62'300'000 + (i * 7919 % 11) * 130'000);
    }
    return times;
}

// Posts each note once the stream's time has come within a millisecond of it, as the engine's
// timer sends a note when it wakes for its tick.
auto postOnTime(const std::vector<std::uint64_t>& times) {
    return
        [times, next = std::size_t{0}](std::size_t k, SynthStream& stream, ManualClock&) mutable {
            const std::uint64_t now = kStart + k * blockNanos();
            while (next < times.size() && times[next] < now + 1'000'000) {
                EXPECT_TRUE(stream.post(kRimShot, times[next]));
                ++next;
            }
        };
}

// For each note, where it starts minus the frame its time maps to (kStart at frame 0, plus the
// latency), in frames; a note not found within 10 ms of its frame fails the test.
// `slowness` is how much slower the stream's frames go than the clock (1e-4: 100 ppm).
std::vector<double> errorsOf(const Played& run, const std::vector<std::uint64_t>& times,
                             double slowness = 0.0) {
    const std::vector<float> hit = rimShot();
    std::vector<double> errors;
    for (std::uint64_t t : times) {
        const double ideal =
            static_cast<double>(t + run.latency - kStart) * kRate / 1e9 / (1.0 + slowness);
        const auto at = test::locateHit(run.left, hit, ideal, 480);
        if (!at) {
            ADD_FAILURE() << "no hit within 10 ms of frame " << ideal;
            continue;
        }
        errors.push_back(static_cast<double>(*at) - ideal);
    }
    return errors;
}

TEST(SynthStream, NotesSoundAtTheirFrameWhateverTheWakeUps) {
    std::mt19937 random(7);
    struct Case {
        const char* name;
        std::function<std::uint64_t(std::size_t)> delay;
        double slowness;
        double tolerance; // frames
    } cases[] = {
        {"callbacks on time", [](std::size_t) { return std::uint64_t{0}; }, 0.0, 0.5},
        {"every third callback up to 3 ms late",
         [&](std::size_t k) {
             return k % 3 == 1 ? std::uint64_t{random() % 3'000'000} : std::uint64_t{0};
         },
         0.0, 0.5},
        // Bursts of lateness, as on a busy machine: twenty callbacks in a row up to 2 ms late.
        {"runs of late callbacks",
         [&](std::size_t k) {
             return k % 50 >= 30 ? std::uint64_t{random() % 2'000'000} : std::uint64_t{0};
         },
         0.0, 0.5},
        // A sound card 100 ppm slower than our clock: the mapping lags by at most the drift of
        // two windows (the least lateness of a window is that of its first callback), 68 us.
        {"a slow sound card",
         [](std::size_t k) {
             return static_cast<std::uint64_t>(static_cast<double>(k * blockNanos()) * 1e-4);
         },
         1e-4, 3.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto times = patternTimes(12, kStart + 20'000'000);
        const Played run = play(200, c.delay, postOnTime(times));
        EXPECT_EQ(run.late, 0u);
        EXPECT_EQ(run.resyncs, 1u);
        const std::vector<double> errors = errorsOf(run, times, c.slowness);
        ASSERT_EQ(errors.size(), times.size());
        for (double e : errors) {
            EXPECT_LE(std::abs(e), c.tolerance);
        }
    }
}

TEST(SynthStream, LatencyIsOneBlockAndTheSendAllowance) {
    auto synth = makeSynth();
    ManualClock clock;
    SynthStream stream(*synth, clock, {kBlock, 1000});
    EXPECT_EQ(stream.latencyNanos(), blockNanos() + 1'000'000);
    // A stream that asks for more at a time than it said raises the latency to that, once.
    std::vector<float> left(1024), right(1024);
    clock.setNanos(kStart);
    stream.render(left.data(), right.data(), 1024);
    EXPECT_EQ(stream.latencyNanos(), 1024 * 1'000'000'000ull / 48000 + 1'000'000);
}

TEST(SynthStream, AfterAStallNotesKeepTheirSpacing) {
    // The stream stops asking for 200 ms after block 100 (a suspended machine, an underrun),
    // then goes on: the mapping starts again from the callback after the stall.
    const std::uint64_t stall = 200'000'000;
    const auto delay = [&](std::size_t k) { return k > 100 ? stall : 0; };
    const auto times = patternTimes(8, kStart + 100 * blockNanos() + stall + 30'000'000);
    const Played run = play(260, delay, [&](std::size_t k, SynthStream& s, ManualClock&) {
        if (k == 101) {
            for (std::uint64_t t : times) {
                EXPECT_TRUE(s.post(kRimShot, t));
            }
        }
    });
    EXPECT_EQ(run.resyncs, 2u);
    // Frame 101 blocks in is where the mapping started again, at the time of that callback.
    const std::uint64_t resyncNanos = kStart + 101 * blockNanos() + stall;
    const std::vector<float> hit = rimShot();
    for (std::uint64_t t : times) {
        const double ideal =
            101.0 * kBlock + static_cast<double>(t + run.latency - resyncNanos) * kRate / 1e9;
        const auto at = test::locateHit(run.left, hit, ideal, 480);
        ASSERT_TRUE(at.has_value());
        EXPECT_NEAR(static_cast<double>(*at), ideal, 0.5);
    }
}

TEST(SynthStream, LateMessagesSoundAtTheStartOfTheNextBlock) {
    // Two notes meant for a time whose block has long been asked for (the second a little
    // earlier still, sent after the first): both sound at once, at the start of the next block.
    std::vector<std::uint64_t> posted;
    const Played run = play(
        200, [](std::size_t) { return std::uint64_t{0}; },
        [&](std::size_t k, SynthStream& s, ManualClock&) {
            if (k == 50) {
                EXPECT_TRUE(s.post(kRimShot, kStart + 10 * blockNanos()));
                EXPECT_TRUE(s.post(0x99 | (49u << 8) | (90u << 16), kStart + 9 * blockNanos()));
            }
        });
    EXPECT_EQ(run.late, 2u);
    const std::size_t first = test::firstSound(run.left);
    EXPECT_GE(first, 50 * kBlock);
    EXPECT_LT(first, 50 * kBlock + 48) << "the late notes did not sound at once";
}

TEST(SynthStream, AFullRingRefusesAndTheStreamGoesOn) {
    auto synth = makeSynth();
    ManualClock clock;
    SynthStream stream(*synth, clock, {kBlock, 1000});
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < SynthStream::kRingMessages + 10; ++i) {
        accepted += stream.post(0x89 | (37u << 8), kStart) ? 1 : 0;
    }
    EXPECT_EQ(accepted, SynthStream::kRingMessages - 1);
    // Each block takes at most kMaxMessagesPerBlock; the rest wait for the next blocks.
    std::vector<float> left(kBlock), right(kBlock);
    for (int k = 0; k < 10 && !stream.drained(); ++k) {
        clock.setNanos(kStart + 100'000'000 + static_cast<std::uint64_t>(k) * blockNanos());
        stream.render(left.data(), right.data(), kBlock);
    }
    EXPECT_TRUE(stream.drained());
    EXPECT_TRUE(stream.post(kRimShot, clock.nowNanos()));
}

} // namespace
} // namespace kw
