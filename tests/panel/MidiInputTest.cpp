// The main panel's answers to received MIDI: notes, Start and Stop from a MIDI keyboard on the
// virtual inputs, through the engine's input callback and the event ring, and the external
// controller's notes and values.
#include "callback/Engine.h"
#include "callback/RingStamp.h"
#include "grid/TrackGrid.h"
#include "platform/qt/WindowRegistry.h"
#include "resources/ResourceIds.h"
#include "sequencer/Editing.h"
#include "sequencer/Tempo.h"
#include "support/StepFixtures.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QCoreApplication>
#include <array>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace kw {
namespace {

using testing::PanelWindow;
using testing::PanelWorld;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kKick = 0x99 | (36 << 8); // note 36 on channel 10, as a track stores it
constexpr std::uint32_t kSnare = 0x99 | (38 << 8);

// A panel with two outputs (ports 1 and 2) and two started inputs, as the set-up dialog leaves it.
struct MidiRig {
    PanelWorld world;
    PanelWindow window{world};
    CZelbView* view = window.view;
    SequencerState* state = view->seqState();

    MidiRig() {
        world.openOutputs(state, 2);
        std::uint16_t handles[2] = {};
        for (int i = 0; i < 2; ++i) {
            world.midi.openInput(i, EngineMidiInput, &world.engine, &handles[i]);
        }
        {
            SequencerGuard guard(world.lock);
            for (int i = 0; i < 2; ++i) {
                state->inDeviceIds[i] = static_cast<std::int16_t>(i);
                state->inHandles[i] = handles[i];
            }
            state->inCount = 2;
        }
        for (std::uint16_t h : handles) {
            world.midi.startInput(h);
        }
    }

    Pattern* shown() const { return view->shownPattern(); }
    Pattern* pattern(int i) const { return patternAt(state, i); }

    // A message arrives on input `input`; the panel handles what the engine posted.
    void play(int input, const Bytes& bytes) {
        EXPECT_TRUE(world.backend.inject(input, bytes));
        settle();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            QCoreApplication::processEvents();
        }
    }
    void post(std::uint32_t message, std::uint32_t wParam) {
        world.windows.post(state->notifyWindow, message, wParam, 0);
        settle();
    }
    void setStep(int pattern, int track, int step, int velocity) {
        SequencerGuard guard(world.lock);
        EditStep(EditServices{world.midi, world.keys}, patternAt(state, pattern), track, step,
                 StepSet, velocity);
    }
    void programTrack(int track, std::uint32_t message, int port) {
        SequencerGuard guard(world.lock);
        Track& t = shown()->tracks[track];
        t.message = message;
        t.port = static_cast<std::int16_t>(port);
        ResolvePorts(state);
    }
    std::uint8_t step(int pattern, int track, int step) const {
        return patternAt(state, pattern)->tracks[track].steps[step];
    }
    int currentTrack() const { return view->trackGrid()->GetCurrentTrack(); }
    int stepCursor() const { return state->stepCursor; }
    // What every track of a new pattern plays until it is given a sound.
    std::uint32_t freshMessage() const {
        return patternAt(state, patternCount() - 1)->tracks[47].message;
    }
    int patternCount() const { return state->patternCount; }
};

// Everything a received note could change, to compare before and after.
struct Observed {
    std::array<std::uint8_t, sizeof(Pattern)> pattern{};
    int velocityField = 0;
    int defaultVelocity = 0;
    int currentTrack = 0;
    int stepCursor = 0;
    bool operator==(const Observed&) const = default;
};

Observed observe(const MidiRig& rig) {
    Observed o;
    std::memcpy(o.pattern.data(), rig.shown(), sizeof(Pattern));
    o.velocityField = rig.view->velocityField().value();
    o.defaultVelocity = rig.state->defaultVelocity;
    o.currentTrack = rig.currentTrack();
    o.stepCursor = rig.stepCursor();
    return o;
}

// Enters an entry into the ring as the engine would, for messages the engine itself never queues.
void putInRing(MidiRig& rig, std::uint32_t message) {
    SequencerGuard guard(rig.world.lock);
    EventRing* ring = ringOf(rig.state);
    RingEntry* entry = farTo<RingEntry>(ring->writePos);
    writeStamp(entry, RingStamp{});
    entry->message = message;
    const std::uint32_t next = std::uint32_t{farOffset(ring->writePos)} + kRingEntrySize;
    ring->writePos = farOffset(ring->end) <= next
                         ? ring->start
                         : makeFar(farSelector(ring->writePos), static_cast<std::uint16_t>(next));
    ring->waitingCount = ring->waitingCount + 1;
}

// ---- External Start and Stop ------------------------------------------------------------------

struct TransportCase {
    const char* name;
    int extStartStop;
    bool playingBefore;
    std::vector<Bytes> batch; // injected before the panel gets to handle any of them
    bool playingAfter;
};
void PrintTo(const TransportCase& c, std::ostream* os) {
    *os << c.name;
}

class ExternalTransport : public ::testing::TestWithParam<TransportCase> {};

TEST_P(ExternalTransport, OnlyTheLastMessageOfABatchCounts) {
    const TransportCase& c = GetParam();
    MidiRig rig;
    {
        SequencerGuard guard(rig.world.lock);
        rig.state->extStartStop = static_cast<std::int16_t>(c.extStartStop);
    }
    if (c.playingBefore) {
        rig.view->StartPlayback();
        ASSERT_EQ(rig.state->playing, 1);
    }
    for (const Bytes& m : c.batch) {
        ASSERT_TRUE(rig.world.backend.inject(0, m));
    }
    rig.settle();
    EXPECT_EQ(rig.state->playing != 0, c.playingAfter);
    EXPECT_EQ(rig.world.timer.liveCount(), c.playingAfter ? 1 : 0) << "never a second timer";
    EXPECT_EQ(findControl(rig.view, ctl::Start)->isEnabled(), !c.playingAfter);
    EXPECT_TRUE(rig.world.messages.texts().isEmpty());
    rig.view->StopPlayback();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalTransport,
    ::testing::Values(
        TransportCase{"StartWhileStopped", 1, false, {{0xFA}}, true},
        TransportCase{"StopWhilePlaying", 1, true, {{0xFC}}, false},
        // Only the Stop counts, and nothing plays.
        TransportCase{"StartThenStopWhileStopped", 1, false, {{0xFA}, {0xFC}}, false},
        TransportCase{"StopThenStartWhilePlaying", 1, true, {{0xFC}, {0xFA}}, true},
        TransportCase{"StartWhilePlaying", 1, true, {{0xFA}}, true},
        TransportCase{"StopWhileStopped", 1, false, {{0xFC}}, false},
        TransportCase{"StartIgnoredWithoutExtStartStop", 0, false, {{0xFA}}, false},
        TransportCase{"StopIgnoredWithoutExtStartStop", 0, true, {{0xFC}}, true},
        // A note after the Start does not hide it: notes and transport are kept apart.
        TransportCase{"StartThenNote", 1, false, {{0xFA}, {0x99, 36, 100}}, true}),
    [](const auto& p) { return std::string(p.param.name); });

// ---- Notes that change nothing ----------------------------------------------------------------

struct SilentCase {
    const char* name;
    bool shiftHeld;
    bool throughRing; // put into the ring directly: the engine never queues it itself
    std::uint32_t message;
};
void PrintTo(const SilentCase& c, std::ostream* os) {
    *os << c.name;
}

class NotesThatChangeNothing : public ::testing::TestWithParam<SilentCase> {};

TEST_P(NotesThatChangeNothing, LeaveTracksCursorAndVelocityAlone) {
    const SilentCase& c = GetParam();
    MidiRig rig;
    rig.programTrack(0, kKick, 1);
    rig.setStep(0, 0, 0, 100);
    rig.view->trackGrid()->MoveCursor(0, 1);
    rig.world.keys.setDown(vk::Shift, c.shiftHeld);
    const Observed before = observe(rig);
    if (c.throughRing) {
        putInRing(rig, c.message);
        rig.post(wm::MidiEvents, 0);
    } else {
        rig.play(0, {messageStatus(c.message), messageData1(c.message), messageData2(c.message)});
    }
    EXPECT_EQ(observe(rig), before);
    rig.world.keys.setDown(vk::Shift, false);
}

INSTANTIATE_TEST_SUITE_P(Cases, NotesThatChangeNothing,
                         ::testing::Values(
                             // Record Notes off, step entry off, Shift not held.
                             SilentCase{"NoteWithoutAnyMode", false, false,
                                        0x99 | (38 << 8) | (90 << 16)},
                             // A release sent as a note-on, also when it gets into the ring.
                             SilentCase{"VelocityZeroNoteOn", true, false, kSnare},
                             SilentCase{"VelocityZeroNoteOnInTheRing", true, true, kSnare},
                             SilentCase{"NoteOff", true, false, 0x89 | (38 << 8) | (64 << 16)},
                             SilentCase{"ControlChange", true, true, 0xB9 | (7 << 8) | (64 << 16)}),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- Note learning ----------------------------------------------------------------------------

TEST(MidiInput, ShiftLearnsANewNoteOntoTheFirstEmptyTrack) {
    MidiRig rig;
    rig.programTrack(0, kKick, 1);
    rig.setStep(0, 0, 0, 100);
    // Track 1 has a sound of its own but no steps: it counts as empty.
    rig.programTrack(1, 0x90 | (50 << 8), 2);
    rig.view->trackGrid()->MoveCursor(5, 3);
    rig.world.keys.setDown(vk::Shift, true);
    rig.play(0, {0x99, 38, 90});
    rig.world.keys.setDown(vk::Shift, false);

    const Track& learned = rig.shown()->tracks[1];
    EXPECT_EQ(test::valueOf(learned.message), kSnare);
    EXPECT_EQ(learned.port, 1) << "input 1 plays on port 1";
    EXPECT_EQ(learned.outHandle, rig.state->outHandles[0]);
    EXPECT_EQ(rig.currentTrack(), 1);
    EXPECT_EQ(rig.view->trackGrid()->cursorColumn(), 1);
    EXPECT_EQ(rig.view->velocityField().value(), 90);
    EXPECT_EQ(rig.state->defaultVelocity, 90);
    for (int s = 0; s < kStepsPerTrack; ++s) {
        EXPECT_EQ(rig.step(0, 1, s), 0) << "learning writes no step";
    }
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), kKick);
}

TEST(MidiInput, AKnownNoteFindsItsTrackAndAnotherPortTakesAnother) {
    MidiRig rig;
    rig.programTrack(3, kSnare, 1);
    rig.setStep(0, 3, 4, 100);
    rig.world.keys.setDown(vk::Shift, true);
    // From input 1 (port 1) the note is the one track 3 plays, although track 0 is empty.
    rig.play(0, {0x99, 38, 70});
    EXPECT_EQ(rig.currentTrack(), 3);
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), rig.freshMessage());
    // The same note from input 2 comes with port 2: a new note, on the first empty track.
    rig.play(1, {0x99, 38, 71});
    rig.world.keys.setDown(vk::Shift, false);
    EXPECT_EQ(rig.currentTrack(), 0);
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), kSnare);
    EXPECT_EQ(rig.shown()->tracks[0].port, 2);
    EXPECT_EQ(rig.shown()->tracks[0].outHandle, rig.state->outHandles[1]);
    EXPECT_EQ(rig.shown()->tracks[3].port, 1);
}

TEST(MidiInput, WithEveryTrackTakenOnlyTheVelocityChanges) {
    MidiRig rig;
    for (int t = 0; t < kTracksPerPattern; ++t) {
        rig.setStep(0, t, t % kStepsPerTrack, 50);
    }
    rig.view->trackGrid()->MoveCursor(2, 1);
    rig.world.keys.setDown(vk::Shift, true);
    Observed expected = observe(rig);
    rig.play(0, {0x99, 38, 77});
    rig.world.keys.setDown(vk::Shift, false);
    expected.velocityField = 77;
    expected.defaultVelocity = 77;
    EXPECT_EQ(observe(rig), expected);
}

TEST(MidiInput, LearningWithoutAnOutputKeepsTheLearnedNote) {
    // With no output open the learned track has no handle; moving the cursor onto it from a
    // programmed track must not carry that track's sound over the note just learned.
    PanelWorld world;
    PanelWindow window(world);
    SequencerState* s = window.view->seqState();
    world.chooseNoOutput(s);
    std::uint16_t in = 0;
    world.midi.openInput(0, EngineMidiInput, &world.engine, &in);
    {
        SequencerGuard guard(world.lock);
        s->inDeviceIds[0] = 0;
        s->inHandles[0] = in;
        s->inCount = 1;
        Track& t = patternAt(s, 0)->tracks[0];
        t.message = kKick;
        EditStep(EditServices{world.midi, world.keys}, patternAt(s, 0), 0, 0, StepSet, 100);
    }
    world.midi.startInput(in);
    world.keys.setDown(vk::Shift, true);
    world.backend.inject(0, {0x99, 38, 90});
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
    world.keys.setDown(vk::Shift, false);
    EXPECT_EQ(window.view->trackGrid()->GetCurrentTrack(), 1);
    EXPECT_EQ(test::valueOf(patternAt(s, 0)->tracks[1].message), kSnare);
    EXPECT_EQ(patternAt(s, 0)->tracks[1].port, 0);
}

// ---- Step entry from a MIDI keyboard ----------------------------------------------------------

TEST(MidiInput, StepEntryFillsSuccessiveStepsAndEndsAfterTheLastStep) {
    MidiRig rig;
    {
        SequencerGuard guard(rig.world.lock);
        rig.shown()->lastStep = 2;
    }
    rig.view->trackGrid()->AdvanceStepCursor();
    ASSERT_EQ(rig.stepCursor(), 0);
    const int velocities[] = {40, 80, 120};
    for (int i = 0; i < 3; ++i) {
        rig.play(0, {0x99, 36, static_cast<std::uint8_t>(velocities[i])});
        EXPECT_EQ(rig.stepCursor(), i < 2 ? i + 1 : -1) << "after note " << i;
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rig.step(0, 0, i), velocities[i] | kStepEndBit) << i;
    }
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), kKick);
    EXPECT_EQ(rig.view->velocityField().value(), 120);
    // Step entry is over: a further note writes nothing.
    rig.play(0, {0x99, 36, 10});
    EXPECT_EQ(rig.step(0, 0, 3), 0);
    EXPECT_EQ(rig.step(0, 0, 0), 40 | kStepEndBit);
}

TEST(MidiInput, InOneBatchOnlyTheLastNoteIsEntered) {
    MidiRig rig;
    const std::uint32_t secondTrack = test::valueOf(rig.shown()->tracks[1].message);
    rig.view->trackGrid()->AdvanceStepCursor();
    for (std::uint8_t note : {std::uint8_t{36}, std::uint8_t{38}, std::uint8_t{42}}) {
        ASSERT_TRUE(rig.world.backend.inject(0, {0x99, note, 100}));
    }
    rig.settle();
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), 0x99u | (42 << 8));
    EXPECT_EQ(rig.step(0, 0, 0), 100 | kStepEndBit);
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[1].message), secondTrack);
    EXPECT_EQ(rig.stepCursor(), 1);
}

TEST(MidiInput, RecordNotesWhileStoppedOnlyLearns) {
    MidiRig rig;
    rig.view->recordNotesBox()->click();
    ASSERT_EQ(rig.view->recordNotes(), 1);
    rig.view->trackGrid()->AdvanceStepCursor();
    rig.play(0, {0x99, 38, 64});
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), kSnare);
    for (int s = 0; s < kStepsPerTrack; ++s) {
        EXPECT_EQ(rig.step(0, 0, s), 0) << s;
    }
    EXPECT_EQ(rig.stepCursor(), 0) << "Record Notes takes the place of step entry";
    EXPECT_EQ(rig.view->velocityField().value(), 64);
}

// ---- The external controller ------------------------------------------------------------------

struct ControllerCase {
    const char* name;
    std::uint32_t message; // wm::ControllerChange or wm::ControllerNote
    int number;
    int value;
    std::uint8_t stepBefore; // step 4 of the current track (track 2)
    std::uint8_t stepAfter;
    int trackAfter;
};
void PrintTo(const ControllerCase& c, std::ostream* os) {
    *os << c.name;
}

class Controller : public ::testing::TestWithParam<ControllerCase> {};

TEST_P(Controller, ChangesStepsAndSelectsTracks) {
    const ControllerCase& c = GetParam();
    MidiRig rig;
    rig.view->trackGrid()->MoveCursor(2, 4);
    {
        SequencerGuard guard(rig.world.lock);
        rig.shown()->tracks[2].steps[4] = c.stepBefore;
    }
    ASSERT_EQ(rig.step(0, 2, 4), c.stepBefore);
    rig.post(c.message, static_cast<std::uint32_t>(c.number | (c.value << 8)));
    EXPECT_EQ(rig.step(0, 2, 4), c.stepAfter);
    EXPECT_EQ(rig.currentTrack(), c.trackAfter);
    for (int s = 0; s < kStepsPerTrack; ++s) {
        if (s != 4) {
            EXPECT_EQ(rig.step(0, 2, s), 0) << "step " << s;
        }
    }
}

constexpr std::uint32_t kCc = wm::ControllerChange;
constexpr std::uint32_t kNote = wm::ControllerNote;

INSTANTIATE_TEST_SUITE_P(
    Cases, Controller,
    ::testing::Values(ControllerCase{"TrackSelectLast", kCc, 53, 47, 0, 0, 47},
                      ControllerCase{"TrackSelectBeyondLast", kCc, 53, 48, 0, 0, 2},
                      ControllerCase{"VelocityOfATrigger", kCc, 25, 60, 0xE4, 60 | 0x80, 2},
                      ControllerCase{"VelocityOfAHeldTrigger", kCc, 25, 60, 0x64, 60, 2},
                      // Controller values change velocities; they never make triggers.
                      ControllerCase{"VelocityOfAnEmptyStep", kCc, 25, 60, 0, 0, 2},
                      ControllerCase{"VelocityZero", kCc, 25, 0, 0xE4, 0xE4, 2},
                      ControllerCase{"BelowTheRange", kCc, 20, 60, 0xE4, 0xE4, 2},
                      ControllerCase{"AboveTheRange", kCc, 54, 10, 0xE4, 0xE4, 2},
                      ControllerCase{"NoteSetsAnEmptyStep", kNote, 64, 70, 0, 70 | 0x80, 2},
                      ControllerCase{"NoteClearsATrigger", kNote, 64, 70, 0xE4, 0, 2},
                      ControllerCase{"NoteVelocityZero", kNote, 64, 0, 0, 0, 2},
                      ControllerCase{"NoteBelowTheRange", kNote, 59, 70, 0, 0, 2},
                      ControllerCase{"NoteAboveTheRange", kNote, 92, 70, 0, 0, 2}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MidiInput, ControllerPortAndChannelReachThePanel) {
    MidiRig rig;
    {
        SequencerGuard guard(rig.world.lock);
        rig.state->controllerPort = 2;
        rig.state->controllerHandle = rig.state->inHandles[1];
        rig.state->controllerChannel = 3;
    }
    rig.view->trackGrid()->MoveCursor(1, 1);
    rig.play(1, {0x93, 60 + 7, 90});
    EXPECT_EQ(rig.step(0, 1, 7), 90 | kStepEndBit);
    rig.play(1, {0xB3, 53, 9});
    EXPECT_EQ(rig.currentTrack(), 9);
    // The controller's notes are not learned: no track took the note.
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), rig.freshMessage());
    // Another channel on the same input is an ordinary keyboard.
    rig.world.keys.setDown(vk::Shift, true);
    rig.play(1, {0x92, 60, 90});
    rig.world.keys.setDown(vk::Shift, false);
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), 0x92u | (60 << 8));
}

// ---- Recording while playing ------------------------------------------------------------------

struct RecordCase {
    const char* name;
    int preset;
    int lastStep;
    int lastTick;    // tick within the pass that played last before the note
    double tickPart; // how far into the following tick period the note came
    int expectedStep;
};
void PrintTo(const RecordCase& c, std::ostream* os) {
    *os << c.name;
}

class Recording : public ::testing::TestWithParam<RecordCase> {};

// The transport runs at 120 BPM on the manual timer, whose clock moves one period per tick; the
// note arrives `tickPart` of a period after the tick `lastTick`.
TEST_P(Recording, PutsTheNoteOnTheNearestStep) {
    const RecordCase& c = GetParam();
    MidiRig rig;
    rig.world.timer.attachClock(&rig.world.clock);
    {
        SequencerGuard guard(rig.world.lock);
        rig.shown()->timingPreset = static_cast<std::int16_t>(c.preset);
        rig.shown()->lastStep = static_cast<std::int16_t>(c.lastStep);
    }
    rig.view->recordNotesBox()->click();
    rig.view->StartPlayback();
    rig.world.timer.fire(c.lastTick + 1);
    rig.world.clock.advanceNanos(
        static_cast<std::uint64_t>(c.tickPart * static_cast<double>(TickPeriodNanos(120))));
    rig.play(0, {0x99, 36, 99});
    rig.view->StopPlayback();

    const Track& track = rig.pattern(0)->tracks[0];
    EXPECT_EQ(test::valueOf(track.message), kKick);
    for (int s = 0; s < kStepsPerTrack; ++s) {
        EXPECT_EQ(track.steps[s], s == c.expectedStep ? 99 | kStepEndBit : 0) << "step " << s;
    }
    EXPECT_EQ(rig.view->velocityField().value(), 99);
    EXPECT_EQ(rig.currentTrack(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Recording,
    ::testing::Values(
        // "4/4 - No Swing": a step every 6 ticks, a pass of 192 ticks.
        RecordCase{"OnTheTick", 0, 31, 0, 0.0, 0}, RecordCase{"JustAfterAStep", 0, 31, 13, 0.2, 2},
        RecordCase{"JustBeforeAStep", 0, 31, 16, 0.6, 3},
        // The fraction of a tick decides between two steps 6 ticks apart.
        RecordCase{"LessThanHalfWay", 0, 31, 26, 0.9, 4},
        RecordCase{"MoreThanHalfWay", 0, 31, 27, 0.1, 5},
        RecordCase{"ExactlyHalfWayGoesToTheLaterStep", 0, 31, 27, 0.0, 5},
        // Near the end of the pass a note belongs to the first step of the next one.
        RecordCase{"NearTheEndWrapsToStepZero", 0, 31, 190, 0.0, 0},
        RecordCase{"NearTheLastStep", 0, 31, 187, 0.9, 31},
        // A shorter pattern ends sooner: four steps are 24 ticks.
        RecordCase{"ShortPatternWraps", 0, 3, 22, 0.0, 0},
        RecordCase{"ShortPatternLastStep", 0, 3, 19, 0.0, 3},
        // "4/4 - Heavy Swing" moves odd steps 4 ticks later: step 1 is at tick 10.
        RecordCase{"SwingHoldsBackTheOffBeat", 3, 31, 4, 0.5, 0},
        RecordCase{"SwingOffBeat", 3, 31, 8, 0.0, 1},
        // Record 10's second half starts again at tick 0 and is never reached: a note at tick 0
        // is step 0, not step 16; its pass is 96 ticks, its last reached step 15 at tick 91.
        RecordCase{"UnreachedStepsDoNotCount", 10, 31, 0, 0.0, 0},
        RecordCase{"QuirkyEndWraps", 10, 31, 94, 0.0, 0},
        RecordCase{"QuirkyLastReachedStep", 10, 31, 93, 0.0, 15}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(MidiInput, RecordingKeepsEveryNoteOfABatch) {
    MidiRig rig;
    rig.world.timer.attachClock(&rig.world.clock);
    rig.view->recordNotesBox()->click();
    rig.view->StartPlayback();
    rig.world.timer.fire(12 + 1); // step 2 has just played
    // A kick and a snare together, both before the panel gets to them.
    ASSERT_TRUE(rig.world.backend.inject(0, {0x99, 36, 100}));
    ASSERT_TRUE(rig.world.backend.inject(0, {0x99, 38, 60}));
    rig.world.timer.fire(6); // the engine plays on before the window catches up
    rig.settle();
    rig.view->StopPlayback();
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[0].message), kKick);
    EXPECT_EQ(test::valueOf(rig.shown()->tracks[1].message), kSnare);
    EXPECT_EQ(rig.step(0, 0, 2), 100 | kStepEndBit) << "placed by when it was played";
    EXPECT_EQ(rig.step(0, 1, 2), 60 | kStepEndBit);
    EXPECT_EQ(rig.currentTrack(), 1) << "the cursor follows the last note";
    // The grid shows the notes at once.
    const QImage before = rig.view->trackGrid()->image();
    rig.view->trackGrid()->SetPattern(rig.shown());
    EXPECT_EQ(rig.view->trackGrid()->image(), before);
}

TEST(MidiInput, RecordingAddsToAKnownTrackOnThePatternThatPlayed) {
    MidiRig rig;
    rig.world.timer.attachClock(&rig.world.clock);
    ASSERT_EQ(AddPattern(rig.state, "Second"), 1);
    rig.view->FillPatternLists();
    rig.programTrack(5, kKick, 1);
    rig.setStep(0, 5, 0, 100);
    rig.view->recordNotesBox()->click();
    rig.view->StartPlayback();
    // Not following: the second pattern is shown while the first plays.
    rig.view->alwaysDisplayBox()->click();
    rig.view->ShowPattern(1);
    rig.world.timer.fire(24 + 1); // step 4
    rig.play(0, {0x99, 36, 80});
    rig.view->StopPlayback();
    EXPECT_EQ(rig.step(0, 5, 4), 80 | kStepEndBit);
    EXPECT_EQ(rig.step(0, 5, 0), 100 | kStepEndBit);
    EXPECT_EQ(test::valueOf(rig.pattern(0)->tracks[0].message), rig.freshMessage())
        << "the known track, not an empty one";
    for (int s = 0; s < kStepsPerTrack; ++s) {
        EXPECT_EQ(rig.step(1, 0, s), 0) << "nothing lands in the shown pattern";
    }
}

TEST(MidiInput, RecordingUnderExternalClockPlacesByClockTicks) {
    MidiRig rig;
    {
        SequencerGuard guard(rig.world.lock);
        rig.state->followExtClock = 1;
    }
    rig.view->recordNotesBox()->click();
    rig.view->StartPlayback();
    ASSERT_EQ(rig.state->playing, 1);
    for (int i = 0; i < 9; ++i) {
        rig.world.backend.inject(1, {0xF8});
    }
    // The time since the ninth clock says nothing: the next clock comes when it comes. Counted,
    // this long a wait would have made the note a tie of steps 1 and 2, which the later wins.
    rig.world.clock.advanceNanos(50'000'000);
    rig.play(0, {0x99, 36, 90});
    rig.view->StopPlayback();
    EXPECT_EQ(rig.step(0, 0, 1), 90 | kStepEndBit) << "tick 8 is nearer step 1 (tick 6)";
    EXPECT_EQ(rig.step(0, 0, 2), 0);
}

} // namespace
} // namespace kw
