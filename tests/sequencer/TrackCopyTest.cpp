/*
 * Checks copyTrack, which copies a range of steps from one track to another, or onto the same
 * track, and on request the port, message, group and name as well. Tables of cases compare the
 * resulting step bytes, a sweep over many ranges checks that no note is left hanging, and further
 * tests cover refusals and the release of a sounding destination. Each test starts from a fresh
 * state with two patterns and two open virtual outputs, whose recorded traffic shows what was
 * sent. Positions in the code count from 0, while the case descriptions count steps from 1.
 */
#include "sequencer/TrackCopy.h"

#include "platform/VirtualMidi.h"
#include "sequencer/SequencerState.h"
#include "support/DevicePorts.h"
#include "support/StepFixtures.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

namespace kw {
namespace {

using namespace test;

// Messages are packed with the status in the lowest byte: 0x2490 is status 0x90 followed by 0x24,
// which is 36. The third byte, the velocity, is 0.
constexpr std::uint32_t kKick = 0x2490;   // note 36, channel 1, release form
constexpr std::uint32_t kSnare = 0x2699;  // note 38, channel 10
constexpr std::uint32_t kVolume = 0x07B0; // controller 7, channel 1

// With Wrap, steps that would land past index 31 continue at index 0. With Truncate they are
// dropped.
constexpr auto kWrap = CopyOverflow::Wrap;
constexpr auto kTruncate = CopyOverflow::Truncate;

// Lists only the steps that are not zero, each with its index, so a failed comparison shows the
// difference at a glance. Step 4 holding 0xE4 prints as "4:E4 ".
std::string show(const Steps& s) {
    std::string out;
    // The longest piece, such as "31:FF ", needs 6 characters and a terminator, so 8 bytes are
    // enough.
    char buf[8];
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 0) {
            std::snprintf(buf, sizeof buf, "%zu:%02X ", i, s[i]);
            out += buf;
        }
    }
    return out.empty() ? "(empty)" : out;
}

// Takes a copy of the whole record, so that a comparison before and after a call notices a change
// in any field and not just in the steps.
std::vector<std::uint8_t> patternBytes(const Pattern* p) {
    const auto* b = reinterpret_cast<const std::uint8_t*>(p);
    return {b, b + sizeof(Pattern)};
}

// Two outputs let a test put source and destination on different ports and see which of them a
// message went to. There are no inputs.
struct TrackCopyTest : ::testing::Test {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 0};
    MidiService midi{backend, clock};
    SequencerLock lock;
    SequencerState* state = nullptr;
    std::uint16_t out1 = 0;
    std::uint16_t out2 = 0;

    void SetUp() override {
        state = CreateSequencerState();
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(AddPattern(state, "Second"), 1);
        const auto handles = openOutputPorts(midi, lock, state, {0, 1});
        ASSERT_EQ(handles.size(), 2u);
        out1 = handles[0];
        out2 = handles[1];
        ASSERT_NE(out1, 0);
        ASSERT_NE(out2, 0);
    }
    // Also closes the two outputs opened in SetUp, so it has to run while midi is still alive.
    void TearDown() override { FreeSequencerState(midi, state); }

    // Returns a reference into the pattern's own block: writing through it changes the state that
    // copyTrack works on.
    Track& track(int pattern, int t) { return patternAt(state, pattern)->tracks[t]; }
    // Adds up both ports, so 0 means that nothing was sent anywhere.
    std::size_t sentCount() const { return backend.sent(0).size() + backend.sent(1).size(); }
};

// ---- step bytes --------------------------------------------------------------------------------

enum class Target { OtherTrack, SameTrack, OtherPattern };

// One copy and the whole destination track it must produce. Steps missing from a list are zero, so
// expected also states which steps have to be empty.
struct CopyCase {
    const char* what;
    StepList source;
    StepList dest; // ignored for a copy onto the source track itself
    // Indices from 0 to 31. The range includes last, and to is where the step at first lands.
    int first, last, to;
    CopyOverflow overflow;
    StepList expected;
    Target target = Target::OtherTrack;
    // Both tracks are note tracks unless a case says otherwise. The messages decide whether step
    // bytes are treated as notes or as plain controller values.
    std::uint32_t sourceMessage = kKick;
    std::uint32_t destMessage = kKick;
};

// In a note step the top bit ends the note and the low 7 bits are its velocity: 0x64 starts a held
// note, 0xE4 starts and ends one on the same step, 0x80 only ends one, and 0 is empty. A note
// still held gets its end on the step before the next trigger, or on step 31. With 0x64 at step 2
// and a trigger copied to step 9, step 8 becomes 0x80. When the trigger follows directly there is
// no free step between, so the held step itself turns from 0x64 into 0xE4.
const CopyCase kCopyCases[] = {
    {"whole track at step 1 reproduces the bytes",
     {{0, 0xE4}, {2, 0x64}, {5, 0x80}, {8, 0xD0}, {20, 0xFF}},
     {{3, 0xE0}, {31, 0xE0}},
     0,
     31,
     0,
     kTruncate,
     {{0, 0xE4}, {2, 0x64}, {5, 0x80}, {8, 0xD0}, {20, 0xFF}}},
    {"whole track: a held trigger on the last step gets its end bit",
     {{4, 0xE4}, {31, 0x64}},
     {},
     0,
     31,
     0,
     kTruncate,
     {{4, 0xE4}, {31, 0xE4}}},
    {"whole track: an empty last step under a held note becomes an end mark",
     {{28, 0x64}},
     {},
     0,
     31,
     0,
     kTruncate,
     {{28, 0x64}, {31, 0x80}}},
    {"whole track into another pattern",
     {{0, 0xE4}, {16, 0xB0}},
     {{7, 0xC4}},
     0,
     31,
     0,
     kTruncate,
     {{0, 0xE4}, {16, 0xB0}},
     Target::OtherPattern},
    {"steps 5-8 to step 30 with Wrap: step 8 goes to step 1",
     {{4, 0x81}, {5, 0x82}, {6, 0x83}, {7, 0x84}},
     {{0, 0xC0}, {1, 0xC1}},
     4,
     7,
     29,
     kWrap,
     {{29, 0x81}, {30, 0x82}, {31, 0x83}, {0, 0x84}, {1, 0xC1}}},
    {"steps 5-8 to step 30 with Truncate: only steps 30-32 are written",
     {{4, 0x81}, {5, 0x82}, {6, 0x83}, {7, 0x84}},
     {{0, 0xC0}, {1, 0xC1}},
     4,
     7,
     29,
     kTruncate,
     {{29, 0x81}, {30, 0x82}, {31, 0x83}, {0, 0xC0}, {1, 0xC1}}},
    {"wrap: a note held into the last step ends there, not across the wrap",
     {{4, 0x64}},
     {{0, 0xC0}, {1, 0xC1}},
     4,
     7,
     30,
     kWrap,
     {{30, 0x64}, {31, 0x80}}},
    {"a held trigger copied to step 32 is stored with its end bit",
     {{3, 0x64}},
     {},
     3,
     3,
     31,
     kTruncate,
     {{31, 0xE4}}},
    {"a destination note held from step 3 ends on step 9 before a trigger at step 10",
     {{0, 0xD0}},
     {{2, 0x64}},
     0,
     0,
     9,
     kTruncate,
     {{2, 0x64}, {8, 0x80}, {9, 0xD0}}},
    {"a destination note that already ends is left alone",
     {{0, 0xD0}},
     {{2, 0x64}, {4, 0x80}},
     0,
     0,
     6,
     kTruncate,
     {{2, 0x64}, {4, 0x80}, {6, 0xD0}}},
    {"a held destination note runs over copied empty steps and ends before the first trigger",
     {{2, 0xD0}},
     {{2, 0x64}},
     0,
     2,
     5,
     kTruncate,
     {{2, 0x64}, {6, 0x80}, {7, 0xD0}}},
    {"a copied end mark ends a held destination note",
     {{0, 0x80}},
     {{2, 0x64}, {9, 0x80}},
     0,
     0,
     5,
     kTruncate,
     {{2, 0x64}, {5, 0x80}, {9, 0x80}}},
    {"a copied end mark with nothing held is dropped",
     {{0, 0x80}},
     {{5, 0xC4}},
     0,
     0,
     5,
     kTruncate,
     {}},
    {"a held destination note ends at the last step when the copy empties it",
     {},
     {{25, 0x64}},
     0,
     1,
     30,
     kTruncate,
     {{25, 0x64}, {31, 0x80}}},
    {"a held trigger followed by another ends on its own step",
     {{0, 0x64}, {1, 0x65}},
     {},
     0,
     1,
     0,
     kTruncate,
     {{0, 0xE4}, {1, 0x65}, {31, 0x80}}},
    // The copy stops with a note still held: it may not run on past the last step, nor into the
    // destination's next trigger.
    {"a note left held ends at the last step when nothing follows",
     {{0, 0x64}},
     {},
     0,
     0,
     10,
     kTruncate,
     {{10, 0x64}, {31, 0x80}}},
    {"a note left held ends before the destination's next trigger",
     {{0, 0x64}},
     {{20, 0xC0}},
     0,
     0,
     10,
     kTruncate,
     {{10, 0x64}, {19, 0x80}, {20, 0xC0}}},
    {"a note left held right before a trigger ends on its own step",
     {{0, 0x64}},
     {{11, 0xC0}},
     0,
     0,
     10,
     kTruncate,
     {{10, 0xE4}, {11, 0xC0}}},
    {"a note left held ends at the destination's own end mark",
     {{0, 0x64}},
     {{15, 0x80}},
     0,
     0,
     10,
     kTruncate,
     {{10, 0x64}, {15, 0x80}}},
    {"a held note whose end mark the copy overwrote ends at the last step",
     {},
     {{2, 0x64}, {6, 0x80}},
     0,
     9,
     4,
     kTruncate,
     {{2, 0x64}, {31, 0x80}}},
    // Onto itself: the source is read as it was before the copy began.
    {"onto itself, steps 1-16 to step 2 with Wrap, reads the steps as they were",
     {{0, 0x81}, {1, 0x82}, {2, 0x83}, {3, 0x84}, {15, 0x90}, {16, 0xA0}},
     {},
     0,
     15,
     1,
     kWrap,
     {{0, 0x81}, {1, 0x81}, {2, 0x82}, {3, 0x83}, {4, 0x84}, {16, 0x90}},
     Target::SameTrack},
    {"onto itself over its own held note: the old note ends before the copy",
     {{0, 0x64}, {3, 0x80}},
     {},
     0,
     3,
     2,
     kTruncate,
     {{0, 0x64}, {1, 0x80}, {2, 0x64}, {5, 0x80}},
     Target::SameTrack},
    {"onto itself, the whole track at step 17 with Wrap rotates it",
     {{0, 0x81}, {15, 0x8F}, {16, 0x90}, {31, 0x9F}},
     {},
     0,
     31,
     16,
     kWrap,
     {{16, 0x81}, {31, 0x8F}, {0, 0x90}, {15, 0x9F}},
     Target::SameTrack},
    // Controller tracks hold plain 7-bit values, which the note rules would corrupt.
    {"controller to controller copies values as they are, also on the last step",
     {{0, 0x10}, {1, 0x7F}, {31, 0x40}},
     {{5, 0x22}},
     0,
     31,
     0,
     kTruncate,
     {{0, 0x10}, {1, 0x7F}, {31, 0x40}},
     Target::OtherTrack,
     kVolume,
     kVolume},
    {"controller values wrap like steps",
     {{0, 0x11}, {1, 0x12}, {2, 0x13}},
     {},
     0,
     2,
     30,
     kWrap,
     {{30, 0x11}, {31, 0x12}, {0, 0x13}},
     Target::OtherTrack,
     kVolume,
     kVolume},
    {"note to controller copies velocities without end bits",
     {{0, 0xE4}, {1, 0x64}, {2, 0x80}},
     {{2, 0x33}},
     0,
     2,
     0,
     kTruncate,
     {{0, 0x64}, {1, 0x64}},
     Target::OtherTrack,
     kKick,
     kVolume},
    {"controller to note makes each value a note that ends on its step",
     {{0, 0x10}, {1, 0x7F}, {5, 0x40}},
     {},
     0,
     31,
     0,
     kTruncate,
     {{0, 0x90}, {1, 0xFF}, {5, 0xC0}},
     Target::OtherTrack,
     kVolume,
     kKick},
    {"controller to note ends a held destination note before the first value",
     {{0, 0x10}},
     {{2, 0x64}},
     0,
     0,
     8,
     kTruncate,
     {{2, 0x64}, {7, 0x80}, {8, 0x90}},
     Target::OtherTrack,
     kVolume,
     kKick},
};

TEST_F(TrackCopyTest, CopiesStepBytesByTheNoteRules) {
    for (const CopyCase& c : kCopyCases) {
        SCOPED_TRACE(c.what);
        const int destPattern = c.target == Target::OtherPattern ? 1 : 0;
        // Source and destination are the same track 3 only for SameTrack. The other cases write to
        // track 4, in pattern 0 or 1.
        const int destTrack = c.target == Target::SameTrack ? 3 : 4;
        Track& s = track(0, 3);
        Track& d = track(destPattern, destTrack);
        s.message = c.sourceMessage;
        setSteps(s, c.source);
        // For a copy onto itself, s and d are the same track, so setting up a destination here
        // would wipe out the source steps.
        if (c.target != Target::SameTrack) {
            d.message = c.destMessage;
            setSteps(d, c.dest);
        }
        const Steps sourceBefore = stepsOf(s);

        // Note data is not requested, so the destination keeps its own message. That is what makes
        // the mixed note and controller cases possible.
        const TrackCopyRequest r{.sourcePattern = 0,
                                 .sourceTrack = 3,
                                 .destPattern = destPattern,
                                 .destTrack = destTrack,
                                 .firstStep = c.first,
                                 .lastStep = c.last,
                                 .toStep = c.to,
                                 .overflow = c.overflow};
        ASSERT_EQ(copyTrack(midi, state, r), TrackCopyStatus::Copied);
        // Compares the printed form, which lists the occupied steps of both tracks when they
        // differ.
        EXPECT_EQ(show(stepsOf(d)), show(stepsOf(c.expected)));
        if (c.target != Target::SameTrack) {
            EXPECT_EQ(stepsOf(s), sourceBefore) << "the source is only read";
        }
    }
}

// Every copy between note tracks leaves a well-formed track, whatever range, destination step and
// overflow were chosen: no trigger arrives while a note is still held, and nothing is held past
// the last step. The source is not well-formed itself (step 4 triggers under the note of step 1).
TEST_F(TrackCopyTest, EveryRangeLeavesNoNoteHeldIntoATriggerOrPastTheLastStep) {
    const StepList source = {{0, 0x64}, {3, 0xE0}, {7, 0x50}, {12, 0x80}, {30, 0x40}};
    // Well-formed to begin with: the note from step 1 ends at 5 and the one from 20 ends at 24,
    // while 9 and 28 end on their own step. Any fault found afterwards comes from the copy.
    const StepList dest = {{1, 0x30}, {5, 0x80}, {9, 0xB1}, {20, 0x70}, {24, 0x80}, {28, 0xF0}};
    for (const CopyOverflow overflow : {kWrap, kTruncate}) {
        // The strides sample the combinations instead of trying them all. Ranges start at every
        // third step, grow by 5 steps at a time, and land on even steps.
        for (int first = 0; first < kStepsPerTrack; first += 3) {
            for (int last = first; last < kStepsPerTrack; last += 5) {
                for (int to = 0; to < kStepsPerTrack; to += 2) {
                    // Both tracks are written anew each round, because the previous copy has
                    // changed the destination.
                    setSteps(track(0, 0), source);
                    setSteps(track(0, 1), dest);
                    ASSERT_EQ(copyTrack(midi, state,
                                        {.sourceTrack = 0,
                                         .destTrack = 1,
                                         .firstStep = first,
                                         .lastStep = last,
                                         .toStep = to,
                                         .overflow = overflow}),
                              TrackCopyStatus::Copied);
                    const Steps s = stepsOf(track(0, 1));
                    // Follows the track as playback order would: 0x64 leaves a note held, 0x80 or
                    // 0xE4 leaves none, and an empty step changes nothing.
                    bool held = false;
                    for (std::size_t i = 0; i < s.size(); ++i) {
                        // Velocity bits mark a trigger. The check comes before held is updated,
                        // since the question is whether an earlier note still runs when this one
                        // starts.
                        if (s[i] & kStepVelocityMask) {
                            EXPECT_FALSE(held)
                                << "trigger at " << i << " under a held note, " << first << "-"
                                << last << " to " << to << ": " << show(s);
                        }
                        if (s[i] != 0) {
                            held = (s[i] & kStepEndBit) == 0;
                        }
                    }
                    // Nothing after step 31 could end a note, so none may be open when the walk is
                    // over.
                    EXPECT_FALSE(held) << first << "-" << last << " to " << to << ": " << show(s);
                }
            }
        }
    }
}

// ---- refusals ----------------------------------------------------------------------------------

struct RefusedCase {
    const char* what;
    TrackCopyRequest request;
    TrackCopyStatus status;
};

// Fields left out keep their defaults. A range that runs backwards has a status of its own, while
// an index outside the patterns, tracks or steps is a bad request. The first row also asks for
// note data, so a refusal that came too late would show in the destination's name and message as
// well.
const RefusedCase kRefusedCases[] = {
    {"steps 10 to 3",
     {.sourceTrack = 0,
      .destTrack = 1,
      .firstStep = 9,
      .lastStep = 2,
      .toStep = 4,
      .noteData = CopyNoteData::Copy},
     TrackCopyStatus::EndBeforeStart},
    {"steps 2 to 1",
     {.sourceTrack = 0, .destTrack = 1, .firstStep = 1, .lastStep = 0},
     TrackCopyStatus::EndBeforeStart},
    {"no such source pattern", {.sourcePattern = 2, .destTrack = 1}, TrackCopyStatus::BadRequest},
    {"no such destination pattern",
     {.destPattern = -1, .destTrack = 1},
     TrackCopyStatus::BadRequest},
    {"track 49", {.destTrack = 48}, TrackCopyStatus::BadRequest},
    {"step 33", {.destTrack = 1, .lastStep = 32}, TrackCopyStatus::BadRequest},
    {"destination step 33", {.destTrack = 1, .toStep = 32}, TrackCopyStatus::BadRequest},
};

TEST_F(TrackCopyTest, RefusedRequestsChangeNothingNotEvenASoundingNote) {
    for (const RefusedCase& c : kRefusedCases) {
        SCOPED_TRACE(c.what);
        Track& s = track(0, 0);
        s.message = kSnare;
        std::strcpy(s.name, "Snare");
        setSteps(s, {{0, 0xE4}, {5, 0x64}});
        Track& d = track(0, 1);
        d.port = 1;
        d.outHandle = out1;
        // Marked as sounding on an open port, so a copy that went ahead would first send a
        // release. The sent count of 0 below shows that the request is checked before that.
        d.sounding = 1;
        setSteps(d, {{2, 0x64}});
        // Both patterns are saved in full, because a bad index might write to a track other than
        // the one being watched.
        const auto first = patternBytes(patternAt(state, 0));
        const auto second = patternBytes(patternAt(state, 1));

        EXPECT_EQ(copyTrack(midi, state, c.request), c.status);
        EXPECT_EQ(patternBytes(patternAt(state, 0)), first);
        EXPECT_EQ(patternBytes(patternAt(state, 1)), second);
        EXPECT_EQ(sentCount(), 0u);
    }
}

// ---- releases and note data --------------------------------------------------------------------

TEST_F(TrackCopyTest, SoundingDestinationIsReleasedWithItsOwnMessageBeforeTheCopy) {
    Track& s = track(0, 0);
    s.port = 2;
    s.outHandle = out2;
    s.message = kKick;
    Track& d = track(0, 1);
    d.port = 1;
    d.outHandle = out1;
    d.message = kSnare;
    d.sounding = 1;

    ASSERT_EQ(
        copyTrack(midi, state, {.sourceTrack = 0, .destTrack = 1, .noteData = CopyNoteData::Copy}),
        TrackCopyStatus::Copied);
    ASSERT_EQ(backend.sent(0).size(), 1u);
    // A note-on for note 38 on channel 10 with velocity 0, which MIDI treats as a note-off.
    EXPECT_EQ(backend.sent(0)[0].bytes, (std::vector<std::uint8_t>{0x99, 0x26, 0x00}));
    EXPECT_TRUE(backend.sent(1).empty()) << "the source's port plays nothing";
    // The flag must be cleared with the release, or the note would be released a second time later
    // on.
    EXPECT_EQ(valueOf(d.sounding), 0);
}

TEST_F(TrackCopyTest, SilentDestinationSendsNothing) {
    track(0, 1).port = 1;
    // The port is open and the handle valid, so the silence can only come from the sounding flag,
    // which is 0 in a new pattern.
    track(0, 1).outHandle = out1;
    ASSERT_EQ(copyTrack(midi, state, {.sourceTrack = 0, .destTrack = 1}), TrackCopyStatus::Copied);
    EXPECT_EQ(sentCount(), 0u);
}

// Runs the same copy in both modes. All the fields compared are set again at the start of each
// round, because the tracks are shared between the rounds.
TEST_F(TrackCopyTest, NoteDataTravelsOnlyWhenAskedAndStepsEitherWay) {
    for (const CopyNoteData noteData : {CopyNoteData::Keep, CopyNoteData::Copy}) {
        const bool copies = noteData == CopyNoteData::Copy;
        SCOPED_TRACE(copies ? "Copy Note Data" : "steps only");
        Track& s = track(0, 0);
        s.port = 2;
        s.outHandle = out2;
        s.message = kSnare;
        s.group = 3;
        std::strcpy(s.name, "Snare");
        setSteps(s, {{0, 0xE4}, {8, 0xD0}});
        Track& d = track(1, 5);
        d.port = 1;
        d.outHandle = out1;
        d.message = kKick;
        d.group = 0;
        std::strcpy(d.name, "Kick");
        setSteps(d, {{4, 0xC4}});
        // Mutes are kept in the state by track number and not in the pattern, so entry 5 belongs
        // to the destination track in whichever pattern is playing.
        state->trackMute[5] = 1;

        ASSERT_EQ(
            copyTrack(midi, state,
                      {.sourceTrack = 0, .destPattern = 1, .destTrack = 5, .noteData = noteData}),
            TrackCopyStatus::Copied);
        EXPECT_EQ(show(stepsOf(d)), show(stepsOf({{0, 0xE4}, {8, 0xD0}})));
        EXPECT_STREQ(d.name, copies ? "Snare" : "Kick");
        EXPECT_EQ(valueOf(d.port), copies ? 2 : 1);
        // The handle has to travel together with the port number, since a track with port 2 and
        // the handle of port 1 would play on the wrong device.
        EXPECT_EQ(valueOf(d.outHandle), copies ? out2 : out1);
        EXPECT_EQ(valueOf(d.message), copies ? kSnare : kKick);
        EXPECT_EQ(valueOf(d.group), copies ? 3 : 0);
        EXPECT_EQ(valueOf(state->trackMute[5]), 1) << "mute state is not note data";
    }
}

// The destination begins as a note track but takes over the controller message, so the steps must
// be treated by the message it ends up with. By the old one, 0x10 would become 0x90 and 0x40 would
// become 0xC0.
TEST_F(TrackCopyTest, CopyNoteDataFromAControllerTrackCopiesItsValuesPlainly) {
    Track& s = track(0, 0);
    s.message = kVolume;
    setSteps(s, {{0, 0x10}, {31, 0x40}});
    Track& d = track(0, 1);
    d.message = kKick;
    ASSERT_EQ(
        copyTrack(midi, state, {.sourceTrack = 0, .destTrack = 1, .noteData = CopyNoteData::Copy}),
        TrackCopyStatus::Copied);
    EXPECT_EQ(valueOf(d.message), kVolume);
    EXPECT_EQ(show(stepsOf(d)), show(stepsOf({{0, 0x10}, {31, 0x40}})));
}

} // namespace
} // namespace kw
