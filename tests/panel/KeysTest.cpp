// The main panel played from the computer keyboard: keys arrive as the frame forwards them
// (WM_USER+50, posted), modifiers are the keys held at that moment; and the Track menu.
#include "dialogs/MidiSetupDlg.h"
#include "dialogs/TrackCopyDlg.h"
#include "grid/TrackGrid.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "sequencer/Editing.h"
#include "support/StepFixtures.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QLineEdit>
#include <cstring>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

namespace kw {
namespace {

using test::Steps;
using test::stepsOf;
using test::valueOf;
using testing::PanelWindow;
using testing::PanelWorld;
using testing::whenModal;

constexpr std::uint8_t kEnd = kStepEndBit;

struct KeyPanel {
    PanelWorld world;
    PanelWindow w{world};
    CZelbView* view = w.view;
    SequencerState* state = w.view->seqState();

    // A key forwarded by the frame, handled as the window's queue delivers it.
    void press(int virtualKey) {
        world.windows.post(view->windowHandle16(), wm::ForwardedKey,
                           static_cast<std::uint32_t>(virtualKey), 0);
        QCoreApplication::processEvents();
    }
    // Pressed with `modifier` held down meanwhile.
    void pressWith(int modifier, int virtualKey) {
        world.keys.setDown(modifier, true);
        press(virtualKey);
        world.keys.setDown(modifier, false);
    }
    Pattern* shown() const { return view->shownPattern(); }
    Track& track(int t) const { return shown()->tracks[t]; }
    Steps steps(int t) {
        SequencerGuard guard(world.lock);
        return stepsOf(track(t));
    }
    int stepCursor() {
        SequencerGuard guard(world.lock);
        return state->stepCursor;
    }
    void setStepCursor(int position) {
        SequencerGuard guard(world.lock);
        state->stepCursor = static_cast<std::int16_t>(position);
    }
    void setSteps(int t, const test::StepList& list) {
        SequencerGuard guard(world.lock);
        test::setSteps(track(t), list);
    }
    void addPatterns(int count) {
        for (int i = 0; i < count; ++i) {
            SequencerGuard guard(world.lock);
            ASSERT_EQ(AddPattern(state, "More"), 1);
        }
        view->FillPatternLists();
        view->RefreshPatternControls();
    }
};

// The keyboard's columns, left to right and top to bottom, as the hot-keys page shows them.
struct StepKey {
    int key;
    int step;
};
const std::vector<StepKey> kStepKeyTable = {
    {'1', 0},  {'Q', 1},  {'A', 2},  {'Z', 3},  {'2', 4},  {'W', 5},  {'S', 6},  {'X', 7},
    {'3', 8},  {'E', 9},  {'D', 10}, {'C', 11}, {'4', 12}, {'R', 13}, {'F', 14}, {'V', 15},
    {'5', 16}, {'T', 17}, {'G', 18}, {'B', 19}, {'6', 20}, {'Y', 21}, {'H', 22}, {'N', 23},
    {'7', 24}, {'U', 25}, {'J', 26}, {'M', 27}, {'8', 28}, {'I', 29}, {'K', 30}, {vk::Comma, 31},
};

TEST(PanelKeys, EachStepKeyTogglesItsStepOfTheCurrentTrack) {
    KeyPanel p;
    p.view->trackGrid()->MoveCursor(2, 1);
    for (const StepKey& k : kStepKeyTable) {
        SCOPED_TRACE(k.step);
        p.press(k.key);
        // Set with the default velocity; a set step that ends its own note carries the end bit.
        EXPECT_EQ(p.steps(2), stepsOf({{k.step, 110 | kEnd}}));
        EXPECT_EQ(p.steps(0), Steps{}) << "only the current track changes";
        p.press(k.key);
        EXPECT_EQ(p.steps(2), Steps{});
    }
}

TEST(PanelKeys, StepKeysActTheSameWithShiftHeld) {
    KeyPanel p;
    p.pressWith(vk::Shift, 'Q');
    p.pressWith(vk::Shift, vk::Comma);
    EXPECT_EQ(p.steps(0), stepsOf({{1, 110 | kEnd}, {31, 110 | kEnd}}));
}

// Keys that reach the panel but mean nothing outside step entry and without Shift.
struct IdleKey {
    const char* name;
    int key;
};
void PrintTo(const IdleKey& c, std::ostream* os) {
    *os << c.name;
}

class PanelIdleKeys : public ::testing::TestWithParam<IdleKey> {};

TEST_P(PanelIdleKeys, ChangeNothing) {
    KeyPanel p;
    p.addPatterns(11);
    p.setSteps(0, {{0, 90 | kEnd}});
    p.press(GetParam().key);
    EXPECT_EQ(p.steps(0), stepsOf({{0, 90 | kEnd}}));
    EXPECT_EQ(p.stepCursor(), -1);
    EXPECT_EQ(valueOf(p.shown()->chainTo), 0);
    EXPECT_EQ(p.view->chainList()->currentIndex(), 0);
    EXPECT_EQ(p.view->recordNotes(), 0);
    EXPECT_EQ(valueOf(p.state->playing), 0);
    EXPECT_TRUE(p.world.messages.texts().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelIdleKeys,
    ::testing::Values(IdleKey{"Nine", '9'},           // a velocity key only in step entry
                      IdleKey{"Backspace", vk::Back}, // only in step entry
                      IdleKey{"F1", vk::F1}, IdleKey{"F3", vk::F1 + 2},
                      IdleKey{"F11", vk::F1 + 10}, // chain keys only with Shift
                      IdleKey{"Slash", vk::Slash}, IdleKey{"Backslash", vk::Backslash}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(PanelKeys, StepKeyWithAKeypadDigitHeldSetsItsVelocityAndMakesItTheDefault) {
    KeyPanel p;
    p.pressWith(vk::Numpad0 + 9, 'Q');
    EXPECT_EQ(p.steps(0), stepsOf({{1, 127 | kEnd}}));
    EXPECT_EQ(p.view->velocityField().value(), 127);
    EXPECT_EQ(findControlAs<QLineEdit>(p.view, ctl::VelocityField)->text().toStdString(), "127");
    EXPECT_EQ(valueOf(p.state->defaultVelocity), 127);
    // The next plain key uses the new default.
    p.press('A');
    EXPECT_EQ(p.steps(0), stepsOf({{1, 127 | kEnd}, {2, 127 | kEnd}}));
}

TEST(PanelKeys, StepKeyWithCtrlHeldExtendsTheNoteBefore) {
    KeyPanel p;
    p.press('1');
    p.pressWith(vk::Control, 'A');
    // The note of step 0 now holds through step 2, whose end mark closes it.
    EXPECT_EQ(p.steps(0), stepsOf({{0, 110}, {2, kEnd}}));
}

TEST(PanelKeys, DigitsWriteStepEntryWithTheirVelocities) {
    KeyPanel p;
    p.press(vk::F12);
    ASSERT_EQ(p.stepCursor(), 0);
    const int velocities[9] = {5, 10, 35, 55, 72, 95, 110, 120, 127};
    test::StepList expected;
    for (int digit = 1; digit <= 9; ++digit) {
        p.press('0' + digit);
        expected.push_back({digit - 1, static_cast<std::uint8_t>(velocities[digit - 1] | kEnd)});
        EXPECT_EQ(p.stepCursor(), digit) << digit;
    }
    // Each digit wrote the next step; none toggled its own step as a step key ("2" is step 4).
    EXPECT_EQ(p.steps(0), stepsOf(expected));
    EXPECT_EQ(valueOf(p.state->defaultVelocity), 110) << "entry velocities are not the default";
}

TEST(PanelKeys, InStepEntryLettersStillToggleTheirSteps) {
    KeyPanel p;
    p.press(vk::F12);
    p.setStepCursor(4);
    p.press('3');
    EXPECT_EQ(p.steps(0), stepsOf({{4, 35 | kEnd}}));
    EXPECT_EQ(p.stepCursor(), 5);
    p.press('Z');
    EXPECT_EQ(p.steps(0), stepsOf({{3, 110 | kEnd}, {4, 35 | kEnd}}));
    EXPECT_EQ(p.stepCursor(), 5) << "a step key does not move step entry";
}

TEST(PanelKeys, BackspaceInStepEntryClearsWithCtrlAndHoldsWithout) {
    KeyPanel p;
    p.setSteps(0, {{0, 100 | kEnd}, {1, 90 | kEnd}});
    p.press(vk::F12);
    p.setStepCursor(1);
    p.pressWith(vk::Control, vk::Back);
    EXPECT_EQ(p.steps(0), stepsOf({{0, 100 | kEnd}}));
    EXPECT_EQ(p.stepCursor(), 2);
    p.press(vk::Back);
    // Step 0's note now holds over steps 1 and 2.
    EXPECT_EQ(p.steps(0), stepsOf({{0, 100}, {2, kEnd}}));
    EXPECT_EQ(p.stepCursor(), 3);
}

TEST(PanelKeys, StepEntryEndsAfterTheLastStep) {
    KeyPanel p;
    {
        SequencerGuard guard(p.world.lock);
        p.shown()->lastStep = 2;
    }
    p.press(vk::F12);
    for (int key : {'4', '5', '6'}) {
        p.press(key);
    }
    EXPECT_EQ(p.stepCursor(), -1);
    EXPECT_EQ(p.steps(0), stepsOf({{0, 55 | kEnd}, {1, 72 | kEnd}, {2, 95 | kEnd}}));
    // Now the digits are step keys again: "4" toggles step 12.
    p.press('4');
    EXPECT_EQ(p.steps(0)[12], 110 | kEnd);
}

// Step Mode is a toggle, by its key and by the menu. F10, the key the menu names, does the same.
struct StepModeWay {
    const char* name;
    int key;     // forwarded key, or 0
    int command; // menu command, when no key
};
void PrintTo(const StepModeWay& c, std::ostream* os) {
    *os << c.name;
}

class PanelStepMode : public ::testing::TestWithParam<StepModeWay> {};

TEST_P(PanelStepMode, TogglesStepEntry) {
    const StepModeWay& c = GetParam();
    KeyPanel p;
    const auto toggle = [&] {
        if (c.key != 0) {
            p.press(c.key);
        } else {
            ASSERT_TRUE(p.view->handlesCommand(c.command));
            p.view->onCommand(c.command);
        }
    };
    toggle();
    EXPECT_EQ(p.stepCursor(), 0);
    p.setStepCursor(7);
    toggle();
    EXPECT_EQ(p.stepCursor(), -1);
    toggle();
    EXPECT_EQ(p.stepCursor(), 0);
}

INSTANTIATE_TEST_SUITE_P(Ways, PanelStepMode,
                         ::testing::Values(StepModeWay{"F12", vk::F12, 0},
                                           StepModeWay{"F10", vk::F10, 0},
                                           StepModeWay{"Menu", 0, cmd::StepMode}),
                         [](const auto& c) { return std::string(c.param.name); });

// Shift with F1 to F12 chains the shown pattern to pattern 0 to 11, if it exists.
struct ChainKey {
    const char* name;
    int patterns; // how many patterns the bank holds
    int key;
    int chainTo; // expected afterwards
};
void PrintTo(const ChainKey& c, std::ostream* os) {
    *os << c.name;
}

class PanelChainKeys : public ::testing::TestWithParam<ChainKey> {};

TEST_P(PanelChainKeys, ChooseTheChainToPattern) {
    const ChainKey& c = GetParam();
    KeyPanel p;
    p.addPatterns(c.patterns - 1);
    p.pressWith(vk::Shift, c.key);
    EXPECT_EQ(valueOf(p.shown()->chainTo), c.chainTo);
    EXPECT_EQ(p.view->chainList()->currentIndex(), c.chainTo);
    // The function key's own command did not run as well.
    EXPECT_EQ(p.steps(0), Steps{});
    EXPECT_EQ(p.stepCursor(), -1);
    EXPECT_EQ(p.view->recordNotes(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelChainKeys,
    ::testing::Values(ChainKey{"F3WithTwoPatterns", 2, vk::F1 + 2, 0}, // pattern 2 is missing
                      ChainKey{"F3WithThreePatterns", 3, vk::F1 + 2, 2},
                      ChainKey{"F1", 2, vk::F1, 0}, ChainKey{"F2", 2, vk::F2, 1},
                      ChainKey{"F5", 12, vk::F1 + 4, 4}, ChainKey{"F8", 12, vk::F1 + 7, 7},
                      ChainKey{"F9", 12, vk::F9, 8}, ChainKey{"F10", 12, vk::F10, 9},
                      ChainKey{"F12", 12, vk::F12, 11}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(PanelKeys, ShiftF4ChainsInsteadOfCopying) {
    KeyPanel p;
    p.addPatterns(4);
    bool copyShown = false;
    whenModal<CTrackCopyDlg>([&](CTrackCopyDlg* d) {
        copyShown = true;
        d->reject();
    });
    p.pressWith(vk::Shift, vk::F4);
    EXPECT_FALSE(copyShown);
    EXPECT_EQ(valueOf(p.shown()->chainTo), 3);
}

TEST(PanelKeys, F4CopiesTheCurrentTrack) {
    KeyPanel p;
    p.view->trackGrid()->MoveCursor(5, 1);
    int sourceTrack = -1;
    whenModal<CTrackCopyDlg>([&](CTrackCopyDlg* d) {
        sourceTrack = d->sourceTrack;
        d->reject();
    });
    p.press(vk::F4);
    EXPECT_EQ(sourceTrack, 5);
}

// The track commands, by their keys and by the menu.
struct TrackCommand {
    const char* name;
    int key;
    int command;
    int preset; // timing preset of the shown pattern; -1 for "4/4 - No Swing"
    enum Expect { AllSet, AllClear, OnBeat } expect;
};
void PrintTo(const TrackCommand& c, std::ostream* os) {
    *os << c.name;
}

int presetNamed(const SequencerState* state, const char* name) {
    for (int i = 0; i < kPresetCount; ++i) {
        char raw[kPresetNameSize + 1] = {};
        std::memcpy(raw, state->presets[i].name, kPresetNameSize);
        if (std::string(raw) == name) {
            return i;
        }
    }
    return -1;
}

class PanelTrackCommands : public ::testing::TestWithParam<TrackCommand> {};

TEST_P(PanelTrackCommands, EditTheCurrentTrack) {
    const TrackCommand& c = GetParam();
    KeyPanel p;
    int preset = c.preset;
    if (preset < 0) {
        preset = presetNamed(p.state, "4/4 - No Swing");
        ASSERT_GE(preset, 0);
    }
    {
        SequencerGuard guard(p.world.lock);
        p.shown()->timingPreset = static_cast<std::int16_t>(preset);
    }
    p.view->velocityField().SetValue(64);
    p.view->trackGrid()->MoveCursor(1, 1);
    // Step 1 is off every beat; step 3 holds a note over step 4.
    p.setSteps(1, {{1, 40 | kEnd}, {3, 30}, {4, kEnd}});
    p.setSteps(0, {{5, 20 | kEnd}});
    if (c.key != 0) {
        p.press(c.key);
    } else {
        ASSERT_TRUE(p.view->handlesCommand(c.command));
        p.view->onCommand(c.command);
    }
    Steps expected{};
    int beats = 0;
    for (int s = 0; s < kStepsPerTrack; ++s) {
        std::int16_t onBeat = 0;
        std::memcpy(&onBeat, &p.state->presets[preset].onBeat[s], sizeof onBeat);
        const bool set =
            c.expect == TrackCommand::AllSet || (c.expect == TrackCommand::OnBeat && onBeat != 0);
        beats += onBeat != 0;
        expected[static_cast<std::size_t>(s)] = set ? static_cast<std::uint8_t>(64 | kEnd) : 0;
    }
    if (c.expect == TrackCommand::OnBeat) {
        ASSERT_GT(beats, 0);
        ASSERT_LT(beats, kStepsPerTrack) << "the preset must have steps off the beat";
    }
    EXPECT_EQ(p.steps(1), expected);
    EXPECT_EQ(p.steps(0), stepsOf({{5, 20 | kEnd}})) << "other tracks stay";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PanelTrackCommands,
    ::testing::Values(
        TrackCommand{"F5", vk::F1 + 4, 0, 0, TrackCommand::AllSet},
        TrackCommand{"SetAllMenu", 0, cmd::SetAllTriggers, 0, TrackCommand::AllSet},
        TrackCommand{"F6", vk::F1 + 5, 0, 0, TrackCommand::AllClear},
        TrackCommand{"ClearAllMenu", 0, cmd::ClearAllTriggers, 0, TrackCommand::AllClear},
        TrackCommand{"F7NoSwing", vk::F1 + 6, 0, -1, TrackCommand::OnBeat},
        TrackCommand{"OnBeatMenuNoSwing", 0, cmd::SetTriggersOnBeat, -1, TrackCommand::OnBeat}),
    [](const auto& c) { return std::string(c.param.name); });

// The randomizer as its rules describe it, worked out here step by step: the step bytes a track
// must hold after Randomize with this seed.
Steps randomizedSteps(std::uint16_t seed) {
    std::uint32_t state = seed;
    const auto draw = [&state] {
        state = state * 214013u + 2531011u;
        return static_cast<int>((state >> 16) & 0x7FFF);
    };
    int choice[kStepsPerTrack] = {};
    int velocity[kStepsPerTrack] = {};
    bool previousSet = false;
    for (int s = 0; s < kStepsPerTrack; ++s) {
        velocity[s] = 35 + draw() % 80;
        choice[s] = draw() % (previousSet ? 3 : 2);
        previousSet = choice[s] != 0;
    }
    Steps out{};
    for (int s = 0; s < kStepsPerTrack; ++s) {
        // A note ends at the last step before one that does not hold it.
        const bool heldOn = s + 1 < kStepsPerTrack && choice[s + 1] == 2;
        const std::uint8_t end = heldOn ? 0 : kEnd;
        if (choice[s] == 1) {
            out[static_cast<std::size_t>(s)] = static_cast<std::uint8_t>(velocity[s] | end);
        } else if (choice[s] == 2) {
            out[static_cast<std::size_t>(s)] = end;
        }
    }
    return out;
}

TEST(PanelKeys, RandomizeFollowsItsGeneratorSeededByTheSecond) {
    KeyPanel p;
    std::int64_t now = 1'700'000'000;
    p.view->setCalendarClock([&now] { return now; });
    p.setSteps(0, {{0, 127 | kEnd}, {31, 127 | kEnd}});
    p.press(vk::F1 + 7);
    const Steps first = p.steps(0);
    EXPECT_EQ(first, randomizedSteps(static_cast<std::uint16_t>(now & 0xFFFF)));
    // Pressed again within the same second: the same track.
    p.press(vk::F1 + 7);
    EXPECT_EQ(p.steps(0), first);
    // The next second gives another one; the menu command does the same as the key.
    ++now;
    p.view->onCommand(cmd::RandomizeTrack);
    EXPECT_EQ(p.steps(0), randomizedSteps(static_cast<std::uint16_t>(now & 0xFFFF)));
    EXPECT_NE(p.steps(0), first);
    // Only the low 16 bits of the time count.
    now += 65536;
    p.press(vk::F1 + 7);
    EXPECT_EQ(p.steps(0), randomizedSteps(static_cast<std::uint16_t>(now & 0xFFFF)));
}

TEST(PanelKeys, RandomizedTracksHoldOnlyAfterATriggerAndKeepTheirVelocitiesInRange) {
    KeyPanel p;
    std::int64_t now = 0;
    p.view->setCalendarClock([&now] { return now; });
    int triggers = 0;
    int holds = 0;
    for (now = 0; now < 40; ++now) {
        p.press(vk::F1 + 7);
        const Steps s = p.steps(0);
        bool inNote = false;
        for (int i = 0; i < kStepsPerTrack; ++i) {
            const int v = s[static_cast<std::size_t>(i)] & kStepVelocityMask;
            if (v != 0) {
                ++triggers;
                EXPECT_GE(v, 35) << now;
                EXPECT_LE(v, 114) << now;
                inNote = (s[static_cast<std::size_t>(i)] & kEnd) == 0;
            } else if (s[static_cast<std::size_t>(i)] == kEnd) {
                ++holds;
                EXPECT_TRUE(inNote) << "an end mark without a note, seed " << now;
                inNote = false;
            } else if (!inNote) {
                EXPECT_EQ(s[static_cast<std::size_t>(i)], 0);
            }
        }
        EXPECT_FALSE(inNote) << "a note left without its end, seed " << now;
    }
    EXPECT_GT(triggers, 0);
    EXPECT_GT(holds, 0);
}

TEST(PanelKeys, SpaceStartsAndStops) {
    KeyPanel p;
    p.world.openOutputs(p.state, 1);
    p.press(vk::Space);
    EXPECT_EQ(valueOf(p.state->playing), 1);
    EXPECT_FALSE(findControl(p.view, ctl::Start)->isEnabled());
    p.press(vk::Space);
    EXPECT_EQ(valueOf(p.state->playing), 0);
    EXPECT_TRUE(findControl(p.view, ctl::Start)->isEnabled());
}

TEST(PanelKeys, SpaceWithoutAnOutputLeadsToTheDeviceSetUp) {
    KeyPanel p;
    p.world.chooseNoOutput(p.state);
    bool setupShown = false;
    whenModal<CMidiSetupDlg>([&](CMidiSetupDlg* d) {
        setupShown = true;
        d->reject();
    });
    p.press(vk::Space);
    EXPECT_TRUE(setupShown);
    ASSERT_EQ(p.world.messages.texts().size(), 1);
    EXPECT_EQ(p.world.messages.texts().at(0).toStdString(), text::kNoOutput);
    EXPECT_EQ(valueOf(p.state->playing), 0);
}

TEST(PanelKeys, F9TogglesRecordNotesThroughTheCheckBox) {
    KeyPanel p;
    p.press(vk::F9);
    EXPECT_EQ(p.view->recordNotesBox()->value(), 1);
    EXPECT_EQ(p.view->recordNotes(), 1);
    p.press(vk::F9);
    EXPECT_EQ(p.view->recordNotesBox()->value(), 0);
    EXPECT_EQ(p.view->recordNotes(), 0) << "the box and the panel's copy agree";
}

// Insert and Delete move the track cursor, always to the first label column; the first and the
// last track keep it.
struct CursorKey {
    const char* name;
    int fromTrack;
    int key;
    int toTrack;
};
void PrintTo(const CursorKey& c, std::ostream* os) {
    *os << c.name;
}

class PanelCursorKeys : public ::testing::TestWithParam<CursorKey> {};

TEST_P(PanelCursorKeys, MoveTheTrackCursor) {
    const CursorKey& c = GetParam();
    KeyPanel p;
    CTrackGrid* grid = p.view->trackGrid();
    grid->MoveCursor(c.fromTrack, 4);
    ASSERT_EQ(grid->GetCurrentTrack(), c.fromTrack);
    p.press(c.key);
    EXPECT_EQ(grid->GetCurrentTrack(), c.toTrack);
    EXPECT_EQ(grid->cursorColumn(), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelCursorKeys,
                         ::testing::Values(CursorKey{"InsertOnTrackZero", 0, vk::Insert, 0},
                                           CursorKey{"Insert", 3, vk::Insert, 2},
                                           CursorKey{"Delete", 3, vk::Delete, 4},
                                           CursorKey{"DeleteOnTheLastTrack", 47, vk::Delete, 47},
                                           CursorKey{"DeleteScrolls", 7, vk::Delete, 8}),
                         [](const auto& c) { return std::string(c.param.name); });

// Page Up and Down change the current track's note, End and Home its channel.
struct SoundKey {
    const char* name;
    int key;
    bool ctrl;
    std::uint8_t status; // the track's message afterwards; it starts as 0x90, note 36
    std::uint8_t note;
};
void PrintTo(const SoundKey& c, std::ostream* os) {
    *os << c.name;
}

class PanelSoundKeys : public ::testing::TestWithParam<SoundKey> {};

TEST_P(PanelSoundKeys, ChangeTheCurrentTracksNoteOrChannel) {
    const SoundKey& c = GetParam();
    KeyPanel p;
    p.view->trackGrid()->MoveCursor(1, 1);
    {
        SequencerGuard guard(p.world.lock);
        p.track(1).message = makeShortMessage(0x90, 36, 0);
    }
    if (c.ctrl) {
        p.pressWith(vk::Control, c.key);
    } else {
        p.press(c.key);
    }
    EXPECT_EQ(valueOf(p.track(1).message), makeShortMessage(c.status, c.note, 0));
    EXPECT_EQ(valueOf(p.track(0).message), makeShortMessage(0x90, 36, 0));
}

INSTANTIATE_TEST_SUITE_P(Cases, PanelSoundKeys,
                         ::testing::Values(SoundKey{"PageUp", vk::Prior, false, 0x90, 35},
                                           SoundKey{"PageDown", vk::Next, false, 0x90, 37},
                                           SoundKey{"CtrlPageUp", vk::Prior, true, 0x90, 24},
                                           SoundKey{"CtrlPageDown", vk::Next, true, 0x90, 48},
                                           SoundKey{"End", vk::End, false, 0x91, 36}),
                         [](const auto& c) { return std::string(c.param.name); });

TEST(PanelKeys, HomeTakesTheChannelBackDown) {
    KeyPanel p;
    p.press(vk::End);
    p.press(vk::End);
    p.press(vk::Home);
    EXPECT_EQ(valueOf(p.track(0).message) & 0xFF, 0x91u);
}

} // namespace
} // namespace kw
