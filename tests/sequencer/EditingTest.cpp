/*
 * Checks the pattern editing functions by calling them on a real state and comparing step bytes,
 * mute flags and the MIDI bytes that reach two virtual output devices. No engine runs: a test
 * marks a track as sounding itself, makes an edit, then looks at whether a release went out, and
 * with which message. Edits that end or redirect a note must send its release before the track
 * changes, otherwise the receiver would keep the note on. Tracks with the same nonzero group share
 * steps and mutes, and solo silences tracks through a mute bit separate from the user's.
 */
#include "sequencer/Editing.h"

#include "platform/VirtualMidi.h"
#include "sequencer/SequencerState.h"
#include "support/DevicePorts.h"
#include "support/StepFixtures.h"

#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <utility>
#include <vector>

namespace kw {
namespace {

using namespace test;

using Bytes = std::vector<std::uint8_t>;

// Packed with the status byte lowest: 0x99, then 0x26, then velocity 0. The release checks below
// therefore expect the bytes {0x99, 0x26, 0x00}.
constexpr std::uint32_t kSnare = 0x2699; // note 38 on channel 10, release form

std::array<std::int16_t, kTracksPerPattern> mutesOf(const SequencerState* s) {
    std::array<std::int16_t, kTracksPerPattern> m{};
    std::memcpy(m.data(), s->trackMute, sizeof(s->trackMute));
    return m;
}

struct EditingTest : ::testing::Test {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 1};
    MidiService midi{backend, clock};
    SequencerLock lock;
    KeyState keys;
    EditServices services{midi, keys};
    SequencerState* state = nullptr;
    Pattern* pattern = nullptr;
    std::uint16_t out1 = 0;
    std::uint16_t out2 = 0;

    void SetUp() override {
        state = CreateSequencerState();
        ASSERT_NE(state, nullptr);
        pattern = patternAt(state, 0);
        ASSERT_NE(pattern, nullptr);
        const auto handles = openOutputPorts(midi, lock, state, {0, 1});
        ASSERT_EQ(handles.size(), 2u);
        out1 = handles[0];
        out2 = handles[1];
        ASSERT_NE(out1, 0);
        ASSERT_NE(out2, 0);
    }
    void TearDown() override { FreeSequencerState(midi, state); }

    Track& track(int t) { return pattern->tracks[t]; }

    // A track on port 1 whose note the engine has switched on.
    Track& soundingTrack(int t, std::uint32_t message = kSnare) {
        // The fields are written directly rather than through the edit functions, so preparing a
        // track sends nothing. The reference lets a test go on to set the group or handle.
        Track& tr = track(t);
        tr.port = 1;
        tr.outHandle = out1;
        tr.message = message;
        tr.sounding = 1;
        return tr;
    }

    std::vector<Bytes> sentTo(int device) const {
        std::vector<Bytes> out;
        for (const auto& m : backend.sent(device)) {
            out.push_back(m.bytes);
        }
        return out;
    }
    std::size_t sentCount() const { return backend.sent(0).size() + backend.sent(1).size(); }
};

// ---- steps -------------------------------------------------------------------------------------

struct StepCase {
    const char* what;
    StepList before;
    int op;
    int step;
    int velocity;
    StepList after;
    // Selects a controller track, whose step bytes are plain values, with no bit that ends a note.
    bool controller = false;
};

// In a note track's step byte the low seven bits are the velocity and 0x80 ends the note on that
// step. So 0xE4 is a short note of velocity 100 (0x64 | 0x80), 0x64 starts a held note, and a bare
// 0x80 is the end mark of an earlier one. Setting step 4 inside {2, 0x64}, {5, 0x80} with velocity
// 90 puts an end mark on step 3, stores 90 | 0x80 = 0xDA on step 4 and drops the old mark.
// Velocity 200 is capped at 127 before the end bit is added, giving 0xFF.
const StepCase kStepCases[] = {
    // StepSet
    {"velocity 0 means 110", {}, StepSet, 3, 0, {{3, 110 | 0x80}}},
    {"short note takes the new velocity", {{3, 0xE4}}, StepSet, 3, 20, {{3, 20 | 0x80}}},
    {"empty step inside a held note ends the note before it",
     {{2, 0x64}, {5, 0x80}},
     StepSet,
     4,
     90,
     {{2, 0x64}, {3, 0x80}, {4, 0xDA}}},
    {"on the end mark: the held note ends one step earlier",
     {{2, 0x64}, {5, 0x80}},
     StepSet,
     5,
     50,
     {{2, 0x64}, {4, 0x80}, {5, 50 | 0x80}}},
    {"right after the trigger: the trigger becomes a short note",
     {{0, 0x64}, {3, 0x80}},
     StepSet,
     1,
     90,
     {{0, 0xE4}, {1, 0xDA}}},
    {"held trigger keeps holding", {{2, 0x64}, {5, 0x80}}, StepSet, 2, 90, {{2, 90}, {5, 0x80}}},
    {"empty step before an unrelated note", {{5, 0xE4}}, StepSet, 2, 110, {{2, 0xEE}, {5, 0xE4}}},
    // Step 0 has no step before it: the moved end mark is dropped, nothing is written outside.
    {"step 0 with a later end mark", {{4, 0x80}}, StepSet, 0, 110, {{0, 0xEE}}},
    {"step 0 on a bare end mark",
     {{0, 0x80}, {28, 0x64}},
     StepSet,
     0,
     110,
     {{0, 0xEE}, {28, 0x64}}},
    {"velocity above 127 stays clear of the end bit", {}, StepSet, 9, 200, {{9, 0xFF}}},
    {"controller value is stored plainly", {}, StepSet, 3, 64, {{3, 64}}, true},
    {"controller ignores end marks", {{5, 0x80}}, StepSet, 3, 64, {{3, 64}, {5, 0x80}}, true},
    // StepClear
    {"short note", {{3, 0xE4}}, StepClear, 3, 0, {}},
    {"held trigger takes its end mark along", {{2, 0x64}, {5, 0x80}}, StepClear, 2, 0, {}},
    {"held trigger before another note", {{2, 0x64}, {5, 0xE4}}, StepClear, 2, 0, {{5, 0xE4}}},
    {"controller value only", {{3, 64}, {5, 0x80}}, StepClear, 3, 0, {{5, 0x80}}, true},
    // StepExtend
    {"step 0 cannot be extended", {{0, 0xE4}}, StepExtend, 0, 0, {{0, 0xE4}}},
    {"short note held on to s", {{2, 0xE4}}, StepExtend, 5, 0, {{2, 0x64}, {5, 0x80}}},
    {"on the end mark: one step shorter",
     {{2, 0x64}, {5, 0x80}},
     StepExtend,
     5,
     0,
     {{2, 0x64}, {4, 0x80}}},
    {"past the old end", {{2, 0x64}, {4, 0x80}}, StepExtend, 7, 0, {{2, 0x64}, {7, 0x80}}},
    {"over a short note at s", {{2, 0xE4}, {5, 0xC0}}, StepExtend, 5, 0, {{2, 0x64}, {5, 0x80}}},
    {"over a held note at s, whose end goes",
     {{2, 0xE4}, {5, 0x40}, {8, 0x80}},
     StepExtend,
     5,
     0,
     {{2, 0x64}, {5, 0x80}}},
    // The step before s is left alone: marking it would end the note there and strand s.
    {"inside a held note: the note now ends at s",
     {{2, 0x64}, {8, 0x80}},
     StepExtend,
     5,
     0,
     {{2, 0x64}, {5, 0x80}}},
    {"no earlier trigger: stray marks go, s stays",
     {{3, 0x80}, {9, 0xE4}},
     StepExtend,
     6,
     0,
     {{9, 0xE4}}},
    {"controller step is cleared", {{3, 64}}, StepExtend, 3, 0, {}, true},
    // StepToggle
    {"empty step is set", {}, StepToggle, 7, 0, {{7, 0xEE}}},
    {"end mark is set",
     {{2, 0x64}, {5, 0x80}},
     StepToggle,
     5,
     0,
     {{2, 0x64}, {4, 0x80}, {5, 0xEE}}},
    {"trigger is cleared", {{2, 0x64}, {5, 0x80}}, StepToggle, 2, 0, {}},
    // Unknown codes change nothing.
    {"code 5", {{2, 0xE4}}, 5, 2, 0, {{2, 0xE4}}},
    {"code -1", {{2, 0xE4}}, -1, 2, 0, {{2, 0xE4}}},
};

TEST_F(EditingTest, StepOperationsFollowTheStepByteRules) {
    for (const StepCase& c : kStepCases) {
        Track& t = track(5);
        t.message = c.controller ? 0x07B0 : kSnare;
        setSteps(t, c.before);
        const std::uint16_t handleBefore = t.outHandle;
        const std::int16_t groupBefore = t.group;
        const std::string nameBefore(t.name);
        // Only a click with a keypad digit held returns a velocity; the explicit codes return 0
        // here, even when StepSet stores one.
        EXPECT_EQ(EditStep(services, pattern, 5, c.step, c.op, c.velocity), 0) << c.what;
        EXPECT_EQ(stepsOf(t), stepsOf(c.after)) << c.what;
        // The fields around the step array are untouched: nothing is written outside it.
        EXPECT_EQ(t.group, groupBefore) << c.what;
        EXPECT_EQ(t.outHandle, handleBefore) << c.what;
        EXPECT_EQ(std::string(t.name), nameBefore) << c.what;
        EXPECT_EQ(stepsOf(track(4)), Steps{}) << c.what;
        EXPECT_EQ(stepsOf(track(6)), Steps{}) << c.what;
    }
}

TEST_F(EditingTest, ClickWithAKeypadDigitSetsItsVelocity) {
    for (int digit = 0; digit < 10; ++digit) {
        setSteps(track(0), {});
        // Without this the digit of the previous round would stay down, and since the lowest held
        // digit wins, it would be picked again.
        keys.releaseAll();
        keys.setDown(vk::Numpad0 + digit, true);
        const std::uint8_t v = EditStep(services, pattern, 0, 3, StepClick, 0);
        EXPECT_EQ(v, kKeypadVelocity[digit]) << digit;
        EXPECT_EQ(stepsOf(track(0)), stepsOf({{3, static_cast<std::uint8_t>(v | 0x80)}})) << digit;
    }
    EXPECT_EQ(kKeypadVelocity[3], 48);
    EXPECT_EQ(kKeypadVelocity[9], 127);

    // Digits are tried from 0 up, whatever order they were pressed in.
    keys.releaseAll();
    keys.setDown(vk::Numpad0 + 7, true);
    keys.setDown(vk::Numpad0 + 2, true);
    setSteps(track(0), {{3, 0xE4}});
    EXPECT_EQ(EditStep(services, pattern, 0, 3, StepClick, 0), 34);
    EXPECT_EQ(track(0).steps[3], 34 | 0x80) << "a keypad click sets, it never toggles off";
}

TEST_F(EditingTest, CtrlClickExtendsEvenWithAKeypadDigitHeld) {
    setSteps(track(0), {{2, 0xE4}});
    // Control has to be looked at before the digits. Were digit 3 tried first, the call would
    // return 48 and set a short note on step 5 rather than lengthen the note from step 2.
    keys.setDown(vk::Control, true);
    keys.setDown(vk::Numpad0 + 3, true);
    EXPECT_EQ(EditStep(services, pattern, 0, 5, StepClick, 0), 0);
    EXPECT_EQ(stepsOf(track(0)), stepsOf({{2, 0x64}, {5, 0x80}}));
}

TEST_F(EditingTest, PlainClickTogglesWithTheGivenVelocity) {
    EXPECT_EQ(EditStep(services, pattern, 0, 3, StepClick, 90), 0);
    EXPECT_EQ(track(0).steps[3], 0xDA);
    EXPECT_EQ(EditStep(services, pattern, 0, 3, StepClick, 90), 0);
    EXPECT_EQ(track(0).steps[3], 0);
}

TEST_F(EditingTest, OutOfRangeIndicesAndNullPatternChangeNothing) {
    std::vector<std::byte> before(sizeof(Pattern));
    std::memcpy(before.data(), pattern, sizeof(Pattern));
    // With a digit down, a click on a valid step would return that digit's velocity, so expecting
    // 0 shows that the range and null checks come before the keypad.
    keys.setDown(vk::Numpad0 + 5, true);
    // Track 48 and step 32 are the first indices past the end; tracks run from 0 to 47 and steps
    // from 0 to 31.
    const std::pair<int, int> bad[] = {{-1, 0}, {48, 0}, {0, -1}, {0, 32}, {1000, 1000}};
    for (const auto& [t, s] : bad) {
        for (int op = StepClear; op <= StepClick; ++op) {
            EXPECT_EQ(EditStep(services, pattern, t, s, op, 100), 0) << t << "," << s;
        }
    }
    EXPECT_EQ(EditStep(services, nullptr, 0, 0, StepClick, 100), 0);
    EXPECT_EQ(std::memcmp(before.data(), pattern, sizeof(Pattern)), 0);
}

TEST_F(EditingTest, LinkedTracksShareEveryStepEdit) {
    for (int t : {1, 4, 7}) {
        track(t).group = 3;
    }
    track(2).group = 5;
    track(4).sounding = 1; // linked copies alone send nothing
    setSteps(track(4), {{0, 0xE4}});
    EditStep(services, pattern, 4, 6, StepSet, 70);
    // Tracks 1 and 7 were given no steps of their own, so finding step 0 in them as well shows
    // that an edit copies the whole step row of the edited track, not only step 6.
    for (int t : {1, 4, 7}) {
        EXPECT_EQ(stepsOf(track(t)), stepsOf({{0, 0xE4}, {6, 70 | 0x80}})) << t;
    }
    EXPECT_EQ(stepsOf(track(2)), Steps{});
    EXPECT_EQ(sentCount(), 0u);
    for (int i = 0; i < kTracksPerPattern; ++i) {
        EXPECT_EQ(state->trackMute[i], 0);
    }
}

// ---- releases ----------------------------------------------------------------------------------

TEST_F(EditingTest, ReleaseIsTheMessageUnchangedAndOnlyWhileSounding) {
    Track& t = soundingTrack(0);
    ReleaseTrack(midi, &t);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}}));
    EXPECT_EQ(t.sounding, 0);
    ReleaseTrack(midi, &t);
    ReleaseTrack(midi, nullptr);
    EXPECT_EQ(sentTo(0).size(), 1u);

    // A port without a device resolves to handle 0: the track is marked released, nothing goes out.
    Track& silent = soundingTrack(1);
    silent.outHandle = 0;
    ReleaseTrack(midi, &silent);
    EXPECT_EQ(silent.sounding, 0);
    EXPECT_EQ(sentCount(), 1u);
}

TEST_F(EditingTest, ClearingSendsTheReleaseAlsoForTheLastNoteOfATrack) {
    struct Case {
        const char* what;
        StepList steps;
        int step;
    };
    const Case cases[] = {
        {"a note follows", {{2, 0x64}, {5, 0x80}, {9, 0xE4}}, 2},
        // Nothing follows the cleared note; without a release it would sound until Stop.
        {"last note of the track", {{2, 0xE4}}, 2},
        {"held note with nothing after it", {{30, 0x64}}, 30},
    };
    for (const Case& c : cases) {
        // The sent list grows across cases, and the exact comparison below fits only what the
        // current case sent.
        backend.clearSent();
        Track& t = soundingTrack(0);
        setSteps(t, c.steps);
        EditStep(services, pattern, 0, c.step, StepClear, 0);
        EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}})) << c.what;
        EXPECT_EQ(t.sounding, 0) << c.what;
    }
}

TEST_F(EditingTest, SettingAndExtendingSendNothing) {
    Track& t = soundingTrack(0);
    setSteps(t, {{2, 0xE4}});
    EditStep(services, pattern, 0, 4, StepSet, 100);
    EditStep(services, pattern, 0, 7, StepExtend, 0);
    EXPECT_EQ(sentCount(), 0u);
    EXPECT_EQ(t.sounding, 1);
}

TEST_F(EditingTest, ClearingALinkedStepReleasesEveryLinkedNoteTrack) {
    soundingTrack(1).group = 2;
    soundingTrack(3, 0x2A99).group = 2;
    soundingTrack(8, 0x07B9).group = 2; // a controller track has no note to end
    // Only track 1 gets steps. Track 3 is released all the same, because the release follows the
    // sounding flag and the group, not the track's own steps.
    setSteps(track(1), {{4, 0xE4}});
    EditStep(services, pattern, 1, 4, StepClear, 0);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}, {0x99, 0x2A, 0x00}}));
    EXPECT_EQ(track(3).sounding, 0);
    EXPECT_EQ(track(8).sounding, 1);
}

TEST_F(EditingTest, PortChangeReleasesOnTheOldPortFirst) {
    Track& t = soundingTrack(0);
    // The handle must still be the old one when the release goes out; once outHandle is out2,
    // device 0 could no longer be told to end the note.
    SetTrackPort(midi, state, &t, 2);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}}));
    EXPECT_TRUE(sentTo(1).empty());
    EXPECT_EQ(t.port, 2);
    EXPECT_EQ(t.outHandle, out2);
    EXPECT_EQ(t.sounding, 0);

    // The same port again changes nothing and sends nothing.
    t.sounding = 1;
    SetTrackPort(midi, state, &t, 2);
    EXPECT_EQ(t.sounding, 1);
    EXPECT_EQ(sentCount(), 1u);

    struct Case {
        int port;
        int stored;
        std::uint16_t handle;
    };
    const Case cases[] = {
        {40, 16, 0}, // clamped; slot 16 has no device
        {-3, 0, 0},
        {5, 5, 0}, // beyond the open devices: kept, silent
        {1, 1, out1},
    };
    // The cases run in sequence on one track, so each starts from the port the one before it left:
    // 2, 16, 0, 5, 1. A repeated port would fall under the unchanged rule above and prove nothing.
    for (const Case& c : cases) {
        SetTrackPort(midi, state, &t, c.port);
        EXPECT_EQ(t.port, c.stored) << c.port;
        EXPECT_EQ(t.outHandle, c.handle) << c.port;
    }
    SetTrackPort(midi, nullptr, &t, 2);
    SetTrackPort(midi, state, nullptr, 2);
    EXPECT_EQ(t.port, 1);
}

TEST_F(EditingTest, ChannelChangeReleasesOnTheOldChannelFirst) {
    Track& t = soundingTrack(0);
    SetTrackChannel(midi, &t, 3);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}}));
    EXPECT_EQ(t.message, 0x2693u);
    t.sounding = 1;
    SetTrackChannel(midi, &t, 3);
    EXPECT_EQ(t.sounding, 1) << "same channel: nothing to release";
    // 20 is clamped to 15, the nibble 0xF. The track is still sounding from above, so this call
    // sends the second release, with message 0x2693; the next one, clamped to 0, finds the flag
    // cleared and sends nothing.
    SetTrackChannel(midi, &t, 20);
    EXPECT_EQ(t.message, 0x269Fu);
    SetTrackChannel(midi, &t, -1);
    EXPECT_EQ(t.message, 0x2690u);
    EXPECT_EQ(sentTo(0).size(), 2u);
    SetTrackChannel(midi, nullptr, 3);
}

TEST_F(EditingTest, NoteChangeReleasesTheOldNoteAndWrapsOnce) {
    Track& t = soundingTrack(0);
    SetTrackNote(midi, &t, 50);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}}));
    EXPECT_EQ(t.message, 0x3299u);
    EXPECT_EQ(t.sounding, 0);

    // Values outside 0 to 127 are shifted by 128 once, so 200 gives 72 and -5 gives 123. 300
    // shifted once is 172, still too large, and keeping its low seven bits leaves 44.
    const std::pair<int, std::uint8_t> cases[] = {
        {200, 72},  {-5, 123}, {-1, 127}, {128, 0},
        {127, 127}, {0, 0},    {300, 44}, // beyond one wrap the value is still kept a data byte
    };
    for (const auto& [note, stored] : cases) {
        SetTrackNote(midi, &t, note);
        EXPECT_EQ(t.message, makeShortMessage(0x99, stored, 0)) << note;
    }
    t.sounding = 1;
    // 44 is the note the last case left in the track, so this call asks for no change; reordering
    // the cases would break it.
    SetTrackNote(midi, &t, 44);
    EXPECT_EQ(t.sounding, 1) << "same note: nothing to release";
    SetTrackNote(midi, nullptr, 3);
}

TEST_F(EditingTest, KindToggleReleasesANoteTrackAndDiscardsTheSteps) {
    Track& t = soundingTrack(0);
    setSteps(t, {{0, 0xE4}, {8, 0x64}, {12, 0x80}});
    ToggleTrackKind(midi, &t);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}}));
    EXPECT_EQ(t.message, 0x26B9u);
    EXPECT_EQ(stepsOf(t), Steps{});

    // Steps can't carry over between kinds: the controller value 64 is the byte 0x40, which a note
    // track would read as a held note with no end mark.
    setSteps(t, {{3, 64}});
    ToggleTrackKind(midi, &t);
    EXPECT_EQ(t.message, 0x2699u);
    EXPECT_EQ(stepsOf(t), Steps{});
    EXPECT_EQ(sentTo(0).size(), 1u);
    ToggleTrackKind(midi, nullptr);
}

// ---- groups, mute and solo ---------------------------------------------------------------------

TEST_F(EditingTest, JoiningAGroupTakesItsStepsAndMute) {
    track(2).group = 4;
    setSteps(track(2), {{0, 0xE4}, {8, 0xE4}});
    state->trackMute[2] = 1;
    Track& t = soundingTrack(5);
    setSteps(t, {{3, 0xE4}});

    // The track gives up its own steps on joining, and no member of the group is sounding, so its
    // note has to be released now. Its mute follows the group too, from 0 to 1.
    SetTrackGroup(midi, state, pattern, 5, 4);
    EXPECT_EQ(t.group, 4);
    EXPECT_EQ(stepsOf(t), stepsOf(track(2)));
    EXPECT_EQ(state->trackMute[5], 1);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}})) << "the group is silent";
}

TEST_F(EditingTest, JoiningASoundingGroupLeavesTheNoteToTheGroupsEnd) {
    // Here a member is already sounding, so the newcomer's note is kept: no release goes out, and
    // the flag stays set for the edit or event that ends the group's note.
    soundingTrack(2).group = 4;
    Track& t = soundingTrack(5);
    SetTrackGroup(midi, state, pattern, 5, 4);
    EXPECT_EQ(t.sounding, 1);
    EXPECT_EQ(sentCount(), 0u);
}

TEST_F(EditingTest, GroupChangesOutsideOneToEightOrToAnEmptyGroup) {
    Track& t = soundingTrack(5);
    setSteps(t, {{3, 0xE4}});
    // Groups run from 1 to 8, with 0 for none; 9 and -1 are ignored rather than clamped, unlike
    // ports and channels.
    SetTrackGroup(midi, state, pattern, 5, 9);
    SetTrackGroup(midi, state, pattern, 5, -1);
    SetTrackGroup(midi, state, pattern, 48, 1);
    SetTrackGroup(midi, nullptr, pattern, 5, 1);
    SetTrackGroup(midi, state, nullptr, 5, 1);
    EXPECT_EQ(t.group, 0);

    SetTrackGroup(midi, state, pattern, 5, 6); // nobody in group 6 yet
    // Without a member to copy from, the track keeps its own steps and becomes the first of the
    // group.
    EXPECT_EQ(t.group, 6);
    EXPECT_EQ(stepsOf(t), stepsOf({{3, 0xE4}}));
    SetTrackGroup(midi, state, pattern, 5, 0);
    EXPECT_EQ(t.group, 0);
    EXPECT_EQ(t.sounding, 1);
    EXPECT_EQ(sentCount(), 0u);
}

TEST_F(EditingTest, MuteFlipsTheUsersBitAndReleasesWhenMuting) {
    struct Case {
        std::int16_t from;
        std::int16_t to;
        bool releases;
    };
    // Bit 0 is the user's mute and bit 1 the silence imposed by a solo; the toggle flips bit 0
    // alone. From 2 to 3 the track was silent already, yet a note still marked sounding gets its
    // release, while 3 to 2 clears the user's bit and leaves the track silent.
    const Case cases[] = {{0, 1, true}, {1, 0, false}, {2, 3, true}, {3, 2, false}};
    for (const Case& c : cases) {
        backend.clearSent();
        soundingTrack(0);
        state->trackMute[0] = c.from;
        ToggleMute(midi, state, pattern, 0);
        EXPECT_EQ(state->trackMute[0], c.to) << c.from;
        EXPECT_EQ(sentTo(0).size(), c.releases ? 1u : 0u) << c.from;
    }
}

TEST_F(EditingTest, MutingOneLinkedTrackMutesTheGroup) {
    Track& a = soundingTrack(1);
    a.group = 2;
    setSteps(a, {{0, 0xE4}});
    soundingTrack(6, 0x2A99).group = 2;
    track(9).group = 3;
    ToggleMute(midi, state, pattern, 1);
    EXPECT_EQ(state->trackMute[1], 1);
    EXPECT_EQ(state->trackMute[6], 1);
    EXPECT_EQ(state->trackMute[9], 0);
    // Track 6 had no steps of its own; syncing the group for the mute hands it track 1's steps
    // too, so the toggled track is the source.
    EXPECT_EQ(stepsOf(track(6)), stepsOf(a));
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}, {0x99, 0x2A, 0x00}}));

    ToggleMute(midi, state, pattern, 6);
    EXPECT_EQ(state->trackMute[1], 0);
    EXPECT_EQ(state->trackMute[6], 0);
}

TEST_F(EditingTest, SoloTwiceRestoresEveryOtherTracksMute) {
    state->trackMute[2] = 1;
    soundingTrack(1);
    const auto before = mutesOf(state);

    ToggleSolo(midi, state, pattern, 0);
    EXPECT_EQ(state->soloActive, 1);
    EXPECT_EQ(state->trackMute[0], 0);
    // Solo adds 2 to the other tracks and keeps what the user set: 0 becomes 2, and the user's 1
    // on track 2 becomes 3. Taking that bit away again is what lets the second toggle restore the
    // mutes.
    EXPECT_EQ(state->trackMute[1], 2);
    EXPECT_EQ(state->trackMute[2], 3);
    EXPECT_EQ(state->trackMute[47], 2);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}})) << "track 1 was playing";

    ToggleSolo(midi, state, pattern, 0);
    EXPECT_EQ(state->soloActive, 0);
    EXPECT_EQ(mutesOf(state), before);
}

TEST_F(EditingTest, SoloMovesToAnotherTrackAndTakesItsGroupAlong) {
    track(3).group = 1;
    track(6).group = 1;
    ToggleSolo(midi, state, pattern, 0);
    // Marked sounding only after it has the solo, so the release seen below can come only from the
    // solo moving away.
    soundingTrack(0);
    ToggleSolo(midi, state, pattern, 3);
    EXPECT_EQ(state->soloActive, 1);
    EXPECT_EQ(state->trackMute[3], 0);
    EXPECT_EQ(state->trackMute[6], 0);
    EXPECT_EQ(state->trackMute[0], 2);
    EXPECT_EQ(state->trackMute[1], 2);
    // The track that had the solo is silenced now, and its note ends with it.
    EXPECT_EQ(track(0).sounding, 0);
    EXPECT_EQ(sentTo(0), (std::vector<Bytes>{{0x99, 0x26, 0x00}}));

    // Soloing a track the user had muted keeps the solo on and unmutes it.
    state->trackMute[10] = 1;
    ToggleSolo(midi, state, pattern, 10);
    EXPECT_EQ(state->soloActive, 1);
    EXPECT_EQ(state->trackMute[10], 0);
    EXPECT_EQ(state->trackMute[3], 2);
}

TEST_F(EditingTest, MuteAndSoloIgnoreNullsAndBadTracks) {
    const auto before = mutesOf(state);
    ToggleMute(midi, nullptr, pattern, 0);
    ToggleMute(midi, state, nullptr, 0);
    ToggleMute(midi, state, pattern, 48);
    ToggleSolo(midi, nullptr, pattern, 0);
    ToggleSolo(midi, state, nullptr, 0);
    ToggleSolo(midi, state, pattern, -1);
    // The whole mute array is compared, so a write to a wrong track would show as well as one to
    // track 0.
    EXPECT_EQ(mutesOf(state), before);
    EXPECT_EQ(state->soloActive, 0);
}

} // namespace
} // namespace kw
