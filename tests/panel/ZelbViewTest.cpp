/*
 * Drives the main panel through its public calls, clicked controls, posted messages and one grid
 * mouse press, then compares its fields, lamps and lists with the sequencer state they mirror. A
 * PanelWorld supplies recorded MIDI output, a timer that ticks when told to, and a log of message
 * boxes; it is built before the PanelWindow, so the window is destroyed first. Engine news travels
 * as queued messages, so checks on it come after processEvents. Where a test writes state fields
 * directly, it holds the world's lock. Modal dialogs are answered by a handler registered with
 * whenModal before the call that opens them.
 */
#include "callback/Transport.h"
#include "dialogs/EditValueDlg.h"
#include "dialogs/MidiSetupDlg.h"
#include "dialogs/SongEditDlg.h"
#include "dialogs/TrackCopyDlg.h"
#include "grid/StepIndicator.h"
#include "grid/TrackGrid.h"
#include "platform/GlobalMemory.h"
#include "platform/SharedTempo.h"
#include "resources/ResourceIds.h"
#include "resources/Strings.h"
#include "resources/Templates.h"
#include "sequencer/Editing.h"
#include "sequencer/Tempo.h"
#include "tests/panel/PanelFixture.h"
#include "widgets/DialogBuilder.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <ostream>
#include <vector>

namespace kw {
namespace {

using testing::PanelWindow;
using testing::PanelWorld;
using testing::whenModal;

// Looks for an edit control first, then a label. An id that is neither gives an empty string, so a
// wrong id shows up as a failed text comparison.
QString textOf(const CZelbView* view, int id) {
    if (auto* edit = findControlAs<QLineEdit>(view, id)) {
        return edit->text();
    }
    if (auto* label = findControlAs<QLabel>(view, id)) {
        return label->text();
    }
    return {};
}

// The id must exist in the view, because the found control is used without a null check.
bool enabled(const CZelbView* view, int id) {
    return findControl(view, id)->isEnabled();
}

// Track 0 of pattern 0 plays note 36 on channel 10 of port 1, with a trigger on step 0.
void programTrack(PanelWorld& world, SequencerState* state) {
    // Held to the end of the function, so the port, message and step change as one unit for a
    // timer callback that takes the same lock.
    SequencerGuard guard(world.lock);
    Pattern* p = patternAt(state, 0);
    Track& t = p->tracks[0];
    t.port = 1;
    // Status 0x99 is Note On (0x90) with channel nibble 9, which is channel 10 counted from one.
    // The velocity byte stays 0 here; the step carries the velocity, 100.
    t.message = makeShortMessage(0x99, 36, 0);
    // Runs after the port is written, so that it resolves the new number. Callers open the outputs
    // before this function; port 1 then lands on device 0, where the start and stop test finds the
    // bytes.
    ResolvePorts(state);
    EditStep(EditServices{world.midi, world.keys}, p, 0, 0, StepSet, 100);
}

// Copies the messages in the order they were sent, so a caller can keep the result while more is
// sent and compare it with plain byte lists.
std::vector<std::vector<std::uint8_t>> bytesSent(const PanelWorld& world, int device) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const RecordedMessage& m : world.backend.sent(device)) {
        out.push_back(m.bytes);
    }
    return out;
}

TEST(ZelbView, StartUpState) {
    PanelWorld world;
    PanelWindow w(world);
    ASSERT_TRUE(w.created);
    CZelbView* v = w.view;
    EXPECT_EQ(textOf(v, ctl::BpmField).toStdString(), "120");
    EXPECT_EQ(textOf(v, ctl::VelocityField).toStdString(), "110");
    EXPECT_EQ(textOf(v, ctl::LoopField).toStdString(), "1");
    EXPECT_EQ(v->bpmField().value(), 120);
    EXPECT_EQ(v->velocityField().value(), 110);
    EXPECT_EQ(v->loopField().value(), 1);
    EXPECT_EQ(v->alwaysDisplayBox()->value(), 1);
    EXPECT_EQ(findControlAs<Option3D>(v, ctl::PatternOption)->value(), 1);
    EXPECT_EQ(findControlAs<Option3D>(v, ctl::SongOption)->value(), 0);
    // Both lists are filled from the same patterns, so a new state with one pattern gives each of
    // them one selected row.
    for (QComboBox* list : {v->patternList(), v->chainList()}) {
        ASSERT_EQ(list->count(), 1);
        EXPECT_EQ(list->itemText(0).toStdString(), "Pattern 1");
        EXPECT_EQ(list->currentIndex(), 0);
    }
    EXPECT_EQ(v->timingList()->count(), kPresetCount);
    EXPECT_EQ(v->timingList()->currentIndex(), 0);
    EXPECT_EQ(textOf(v, ctl::PlayingName).toStdString(), "Pattern 1");
    EXPECT_EQ(v->recordNotes(), 0);
    EXPECT_EQ(v->recordNotesBox()->value(), 0);
    EXPECT_EQ(v->updating(), 0);
    // The panel is the window the engine posts to, and holds the 1 ms resolution.
    EXPECT_NE(v->windowHandle16(), 0);
    EXPECT_EQ(v->seqState()->notifyWindow, v->windowHandle16());
    EXPECT_EQ(world.windows.window(v->windowHandle16()), v);
    EXPECT_EQ(world.engine.state, v->seqState());
    EXPECT_EQ(v->seqState()->playMode, 1);
    // One request is outstanding while the panel lives; the creation and destruction tests check
    // that it drops to zero afterwards.
    EXPECT_EQ(world.timer.periodRequests(), 1);
    EXPECT_TRUE(world.messages.texts().isEmpty());
    // The frame is placed, and the lamps and the grid hang from the layout line.
    EXPECT_EQ(w.frame->pos(), QPoint(2, 10));
    EXPECT_EQ(w.frame->size(), QSize(637, 440));
    // QRect::bottom() is the last row inside the rectangle (top + height - 1), so adding 1 gives
    // the first row below the frame. The strip starts 20 pixels under that, and the grid 30 pixels
    // under the strip's top.
    const int bottom = findControl(v, ctl::PatternFrame)->geometry().bottom() + 1;
    EXPECT_EQ(v->stripTop(), bottom + 20);
    EXPECT_EQ(v->stepIndicator()->geometry(), QRect(144, v->stripTop(), 470, 17));
    EXPECT_EQ(v->trackGrid()->geometry(), QRect(5, v->stripTop() + 30, 623, 150));
    EXPECT_EQ(findControl(v, ctl::StepIndicator), v->stepIndicator());
    EXPECT_EQ(findControl(v, ctl::TrackGrid), v->trackGrid());
    EXPECT_FALSE(v->stepIndicator()->isEnabled());
    // A lit step of -1 means that no lamp is on; step 0 is a real lamp.
    EXPECT_EQ(v->stepIndicator()->litStep(), -1);
    EXPECT_TRUE(enabled(v, ctl::Start));
}

TEST(ZelbView, LabelsAndButtonsAreGreyFieldsAndListsAreNot) {
    PanelWorld world;
    PanelWindow w(world);
    const QColor grey(192, 192, 192);
    // Each kind of widget takes its background from its own palette role: Window for the form,
    // Button for push buttons, Base for edit fields and lists. The checks therefore read three
    // roles.
    EXPECT_EQ(w.view->palette().color(QPalette::Window), grey);
    EXPECT_EQ(findControl(w.view, ctl::Start)->palette().color(QPalette::Button), grey);
    EXPECT_NE(findControl(w.view, ctl::BpmField)->palette().color(QPalette::Base), grey);
    EXPECT_NE(w.view->patternList()->palette().color(QPalette::Base), grey);
    // The form paints its grey: a pixel of empty panel, right of the PANIC button.
    const QImage shot = w.view->grab().toImage();
    // The position is given in dialog units, so it moves with the dialog font just as the controls
    // do. Only the top left pixel of the converted rectangle is sampled.
    EXPECT_EQ(QColor(shot.pixel(dialogUnitsToPixels(360, 20, 1, 1).topLeft())), grey);
}

// One way for the panel's creation to go wrong, with the single message it must show and whether
// the window survives. Only the refused timer resolution is survivable: the panel reports it and
// goes on.
struct CreationFailure {
    const char* name;
    int failure; // 0 no spin button in the form, 1 resolution refused, 2 no memory
    const char* message;
    bool created;
};
// GoogleTest finds this by argument lookup and prints the case name in a failure, in place of the
// raw bytes of the struct.
void PrintTo(const CreationFailure& c, std::ostream* os) {
    *os << c.name;
}

class ZelbViewCreation : public ::testing::TestWithParam<CreationFailure> {};

TEST_P(ZelbViewCreation, ReportsAndFailsOrGoesOn) {
    const CreationFailure& c = GetParam();
    PanelWorld world;
    // Taken before the window exists, so the comparison at the end covers what creation allocated,
    // including creation that stopped half way.
    const int blocksBefore = globalBlockCount();
    std::vector<ControlTemplate> withoutSpin;
    // Copies the real template minus one control, so the missing spin button is the only
    // difference in the list of controls.
    for (const ControlTemplate& t : mainPanelTemplate().controls) {
        if (t.id != ctl::BpmSpin) {
            withoutSpin.push_back(t);
        }
    }
    // Declared outside the window's block because the window receives its address; it must live at
    // least as long as the window.
    const DialogTemplate broken{102, "", 373, 231, withoutSpin};
    if (c.failure == 1) {
        world.timer.setRefuseResolution(true);
    }
    if (c.failure == 2) {
        // Has to be in force before the window is constructed, since the constructor creates the
        // panel and allocates its state. It is cleared right after that, so later allocations
        // succeed.
        setGlobalFailurePlan(GlobalFailurePlan{0, 1, -1, 1});
    }
    {
        PanelWindow w(world, c.failure == 0 ? &broken : nullptr);
        clearGlobalFailurePlan();
        EXPECT_EQ(w.created, c.created);
        ASSERT_EQ(world.messages.texts().size(), 1);
        EXPECT_EQ(world.messages.texts().at(0).toStdString(), c.message);
        if (c.created) {
            EXPECT_EQ(w.view->bpmField().value(), 120);
        } else {
            // A failed creation must leave no state pointer behind, as the view object itself
            // still exists and can be asked for it.
            EXPECT_EQ(w.view->seqState(), nullptr);
        }
    }
    // Whatever happened, nothing is left allocated once the panel is gone.
    EXPECT_EQ(globalBlockCount(), blocksBefore);
    // Holds for all three cases: a request that was granted has been given back, and a refused one
    // was not counted.
    EXPECT_EQ(world.timer.periodRequests(), 0);
}

// The last argument turns the case name into the test name, so the names may hold only letters and
// digits and must differ from each other.
INSTANTIATE_TEST_SUITE_P(
    Cases, ZelbViewCreation,
    ::testing::Values(CreationFailure{"NoSpinButton", 0, text::kNoSpinControl, false},
                      CreationFailure{"ResolutionRefused", 1, text::kTimerResolution, true},
                      CreationFailure{"NoMemory", 2, text::kAllocation, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ZelbView, StartAndStopOnTheVirtualDevices) {
    PanelWorld world;
    PanelWindow w(world);
    CZelbView* v = w.view;
    SequencerState* s = v->seqState();
    world.openOutputs(s, 2);
    programTrack(world, s);
    // Drops whatever opening the ports and programming the track sent, so the log starts with
    // playback.
    world.backend.clearSent();

    v->StartPlayback();
    ASSERT_EQ(s->playing, 1);
    ASSERT_NE(s->timerId, 0);
    EXPECT_TRUE(world.timer.isLive(s->timerId));
    // The timer period is compared in nanoseconds, the unit the timer keeps, while a tempo change
    // in play is passed on in milliseconds through pendingPeriod.
    EXPECT_EQ(world.timer.periodOf(s->timerId), TickPeriodNanos(120));
    EXPECT_EQ(s->currentPattern, 0);
    EXPECT_EQ(s->loopNumber, 1);
    EXPECT_EQ(textOf(v, ctl::LoopNumber).toStdString(), "1");
    EXPECT_FALSE(enabled(v, ctl::Start));
    EXPECT_FALSE(enabled(v, ctl::PatternOption));
    EXPECT_FALSE(enabled(v, ctl::SongOption));
    // The list is locked because the panel follows the playing pattern by default. With following
    // off it stays usable, as a later test shows.
    EXPECT_FALSE(v->patternList()->isEnabled());
    EXPECT_TRUE(enabled(v, ctl::Stop));

    world.timer.fire(1);
    ASSERT_NE(patternAt(s, 0)->tracks[0].sounding, 0) << "the first tick plays step 0";
    // Remembers the length of the log after the first tick, so the messages that Stop adds can be
    // addressed by index from here.
    const auto beforeStop = bytesSent(world, 0).size();

    v->StopPlayback();
    EXPECT_EQ(s->playing, 0);
    EXPECT_EQ(s->timerId, 0);
    EXPECT_EQ(world.timer.liveCount(), 0);
    const auto sent = bytesSent(world, 0);
    ASSERT_EQ(sent.size(), beforeStop + 2);
    // The release of the sounding note first, then MIDI Stop to the first port.
    EXPECT_EQ(sent[beforeStop], (std::vector<std::uint8_t>{0x99, 36, 0}));
    EXPECT_EQ(sent[beforeStop + 1], (std::vector<std::uint8_t>{0xFC}));
    // The second device is open too, but no track plays on it and the Stop byte goes to the first
    // port alone.
    EXPECT_TRUE(bytesSent(world, 1).empty());
    EXPECT_EQ(patternAt(s, 0)->tracks[0].sounding, 0);
    EXPECT_TRUE(enabled(v, ctl::Start));
    EXPECT_TRUE(enabled(v, ctl::PatternOption));
    EXPECT_TRUE(enabled(v, ctl::SongOption));
    EXPECT_TRUE(v->patternList()->isEnabled());
    EXPECT_EQ(v->stepIndicator()->litStep(), -1);
}

TEST(ZelbView, StartUsesTheTempoInTheField) {
    // 1 and 250 are the limits of the tempo field and 100 is an ordinary value. Each pass builds a
    // new world, so no tempo carries over.
    for (int bpm : {100, 250, 1}) {
        PanelWorld world;
        PanelWindow w(world);
        world.openOutputs(w.view->seqState(), 1);
        w.view->bpmField().SetValue(bpm);
        w.view->StartPlayback();
        const auto id = w.view->seqState()->timerId;
        EXPECT_EQ(world.timer.periodOf(id), TickPeriodNanos(bpm)) << bpm;
        // The tempo set while stopped is the bank's tempo, so that a save keeps it.
        EXPECT_EQ(w.view->seqState()->bpm, bpm) << bpm;
        w.view->StopPlayback();
    }
}

TEST(ZelbView, TempoChangeIsStoredAlwaysAndPlayedOnlyInPlayWithoutExternalClock) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    world.openOutputs(s, 1);
    // While stopped, a new tempo goes into the bank only. No timer is running, so no period is
    // left pending for it.
    w.view->bpmField().SetValue(90);
    EXPECT_EQ(s->bpm, 90);
    EXPECT_EQ(s->pendingPeriod, 0);
    w.view->StartPlayback();
    // In play the step from 90 to 91 does two things: it stores 91 and leaves the matching period
    // in pendingPeriod, not in the running timer directly.
    w.view->bpmField().Step(+1);
    EXPECT_EQ(s->bpm, 91);
    EXPECT_EQ(s->pendingPeriod, TickPeriodMs(91));
    w.view->StopPlayback();
    {
        // The pending period from the first run is cleared by hand. Otherwise the zero check below
        // could not tell a leftover from a value newly written under external clock.
        SequencerGuard guard(world.lock);
        s->followExtClock = 1;
        s->pendingPeriod = 0;
    }
    w.view->StartPlayback();
    EXPECT_EQ(s->timerId, 0) << "under external clock no timer runs";
    EXPECT_EQ(s->playing, 1);
    w.view->bpmField().SetValue(140);
    EXPECT_EQ(s->bpm, 140);
    EXPECT_EQ(s->pendingPeriod, 0) << "the external clock sets the pace";
    w.view->StopPlayback();
}

TEST(ZelbView, TimerThatCannotStartIsReported) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    world.openOutputs(s, 1);
    // Refuses timer events only, and is set after the window exists, so creation and its
    // resolution request have already succeeded.
    world.timer.setRefuseEvents(true);
    w.view->StartPlayback();
    ASSERT_EQ(world.messages.texts().size(), 1);
    EXPECT_EQ(world.messages.texts().at(0).toStdString(), text::kNoTimer);
    // A failed start has to undo its locks: playing is back to 0, and the Start button and the
    // pattern list are usable for another try.
    EXPECT_EQ(s->playing, 0);
    EXPECT_TRUE(enabled(w.view, ctl::Start));
    EXPECT_TRUE(w.view->patternList()->isEnabled());
    // The transport fields were already reset.
    EXPECT_EQ(s->stepMark, 31);
    EXPECT_EQ(s->loopNumber, 1);
}

TEST(ZelbView, StartWithoutOutputOpensTheSetUpDialog) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    world.chooseNoOutput(s);
    // First the user cancels: nothing plays.
    bool shown = false;
    // Must be registered before StartPlayback, which does not return while the modal dialog is
    // open. The handler closes the dialog and so lets the call go on.
    whenModal<CMidiSetupDlg>([&](CMidiSetupDlg* d) {
        shown = true;
        d->reject();
    });
    w.view->StartPlayback();
    EXPECT_TRUE(shown);
    ASSERT_EQ(world.messages.texts().size(), 1);
    EXPECT_EQ(world.messages.texts().at(0).toStdString(), text::kNoOutput);
    EXPECT_EQ(s->playing, 0);
    EXPECT_EQ(world.timer.liveCount(), 0);
    // Then the user picks an output: playback starts on it.
    world.messages.clear();
    whenModal<CMidiSetupDlg>([](CMidiSetupDlg* d) {
        findControlAs<QListWidget>(d, ctl::OutputList)->item(1)->setSelected(true);
        d->accept();
    });
    w.view->StartPlayback();
    // The missing output is reported on this attempt too; choosing an output in the dialog then
    // lets the same call carry on into playback, without a second press of Start.
    EXPECT_EQ(world.messages.texts().size(), 1);
    EXPECT_EQ(s->outCount, 1);
    // Row 1 of the list stands for device 1. It becomes the first chosen output, which is why the
    // Stop byte is looked for on device 1 below.
    EXPECT_EQ(s->outDeviceIds[0], 1);
    EXPECT_EQ(s->playing, 1);
    w.view->StopPlayback();
    EXPECT_EQ(bytesSent(world, 1).back(), (std::vector<std::uint8_t>{0xFC}));
}

TEST(ZelbView, PanicResetsEveryOutputAndPlaysOn) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    world.openOutputs(s, 2);
    w.view->StartPlayback();
    // Cleared after the start, so the log holds only what Panic sends; no tick is fired in
    // between.
    world.backend.clearSent();
    w.view->Panic();
    EXPECT_EQ(s->playing, 1);
    EXPECT_TRUE(world.timer.isLive(s->timerId));
    for (int device : {0, 1}) {
        const auto sent = bytesSent(world, device);
        // All Notes Off (controller 123) on each of the sixteen channels.
        int allNotesOff = 0;
        for (const auto& m : sent) {
            // The mask drops the channel: 0xB0 to 0xBF all become 0xB0, Control Change. The
            // condition is a bool, so it adds 1 for a match and 0 otherwise.
            allNotesOff += m.size() == 3 && (m[0] & 0xF0) == 0xB0 && m[1] == 123;
        }
        EXPECT_EQ(allNotesOff, 16) << device;
    }
    w.view->StopPlayback();
}

TEST(ZelbView, TimerMessageLightsTheLampAndShowsTheLoop) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    world.openOutputs(s, 1);
    w.view->StartPlayback();
    {
        // The step and loop are set by hand and no tick is fired, so the engine cannot move them
        // before the panel reads them.
        SequencerGuard guard(world.lock);
        s->currentStep = 5;
        s->loopNumber = 3;
    }
    // Posting only queues the message. The panel handles it inside processEvents, where it reads
    // the step and loop from the state, as both parameters are 0.
    world.windows.post(s->notifyWindow, wm::Timer, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view->stepIndicator()->litStep(), 5);
    EXPECT_EQ(textOf(w.view, ctl::LoopNumber).toStdString(), "3");
    // Outside phase 0 only the lamp moves.
    {
        SequencerGuard guard(world.lock);
        s->playPhase = 1;
        s->currentStep = 6;
        s->loopNumber = 4;
    }
    world.windows.post(s->notifyWindow, wm::Timer, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view->stepIndicator()->litStep(), 6);
    // The state already says loop 4, so the 3 still on screen shows that the label was left alone.
    EXPECT_EQ(textOf(w.view, ctl::LoopNumber).toStdString(), "3");
    w.view->StopPlayback();
}

TEST(ZelbView, TicksOfTheEngineLightTheLamps) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    world.openOutputs(s, 1);
    programTrack(world, s);
    w.view->StartPlayback();
    // Ticks until the engine has fired a few steps, each posting its refresh to the panel.
    for (int i = 0; i < 40; ++i) {
        world.timer.fire(1);
    }
    int step = -1;
    {
        SequencerGuard guard(world.lock);
        step = s->currentStep;
    }
    // Guards the test itself: if the engine had never moved past step 0, a matching lamp would say
    // little about the ticks.
    ASSERT_GT(step, 0);
    // Several passes let the whole queue of refreshes drain, including any that are posted during
    // a pass. The lamp then shows the latest step.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(w.view->stepIndicator()->litStep(), step);
    w.view->StopPlayback();
    EXPECT_EQ(w.view->stepIndicator()->litStep(), -1);
}

TEST(ZelbView, VelocityPickedOnTheGridBecomesTheDefault) {
    PanelWorld world;
    PanelWindow w(world);
    // A click on step 0 of track 0 with keypad 9 held sets velocity 127.
    world.keys.setDown(vk::Numpad0 + 9, true);
    w.view->trackGrid()->handleMouseDown(MouseButton::Left, QPoint(156, 26));
    world.keys.setDown(vk::Numpad0 + 9, false);
    // A step holds more than its velocity, so the mask cuts out the velocity bits before the
    // comparison. The picked value then has to reach the panel's field and the state's default as
    // well.
    EXPECT_EQ(patternAt(w.view->seqState(), 0)->tracks[0].steps[0] & kStepVelocityMask, 127);
    EXPECT_EQ(w.view->velocityField().value(), 127);
    EXPECT_EQ(textOf(w.view, ctl::VelocityField).toStdString(), "127");
    EXPECT_EQ(w.view->seqState()->defaultVelocity, 127);
}

TEST(ZelbView, FollowingSwitchesToThePatternThatPlays) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    ASSERT_EQ(AddPattern(s, "Second"), 1);
    // AddPattern changes the state alone. The lists must be filled again before row 1 exists and
    // can be selected.
    w.view->FillPatternLists();
    world.openOutputs(s, 1);
    w.view->StartPlayback();
    {
        SequencerGuard guard(world.lock);
        // Stands in for the engine moving to another pattern; the panel notices on the next timer
        // message.
        s->currentPattern = 1;
    }
    world.windows.post(s->notifyWindow, wm::Timer, 0, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view->shownIndex(), 1);
    EXPECT_EQ(w.view->patternList()->currentIndex(), 1);
    EXPECT_EQ(textOf(w.view, ctl::PlayingName).toStdString(), "Second");
    // Not following: only the label changes.
    w.view->alwaysDisplayBox()->click();
    EXPECT_EQ(w.view->alwaysDisplayBox()->value(), 0);
    EXPECT_TRUE(w.view->patternList()->isEnabled());
    {
        SequencerGuard guard(world.lock);
        s->currentPattern = 0;
    }
    world.windows.post(s->notifyWindow, wm::Timer, 0, 0);
    QCoreApplication::processEvents();
    // Pattern 1 stays on show while the label already names pattern 0: what is edited and what is
    // playing are now separate.
    EXPECT_EQ(w.view->shownIndex(), 1);
    EXPECT_EQ(textOf(w.view, ctl::PlayingName).toStdString(), "Pattern 1");
    w.view->StopPlayback();
}

TEST(ZelbView, StartWithoutFollowingPlaysThePatternThatPlayedLast) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    ASSERT_EQ(AddPattern(s, "Second"), 1);
    w.view->FillPatternLists();
    world.openOutputs(s, 1);
    w.view->alwaysDisplayBox()->click(); // untick
    // With following off, showing a pattern does not make it the one to play, so the start below
    // still uses pattern 0.
    w.view->ShowPattern(1);
    w.view->StartPlayback();
    EXPECT_EQ(s->currentPattern, 0);
    EXPECT_TRUE(w.view->patternList()->isEnabled()) << "not following: the list stays usable";
    w.view->StopPlayback();
    w.view->alwaysDisplayBox()->click(); // tick: shows the playing pattern again
    EXPECT_EQ(w.view->shownIndex(), 0);
    // With following on, the shown pattern is also the current one. The same two calls as before
    // now start pattern 1.
    w.view->ShowPattern(1);
    w.view->StartPlayback();
    EXPECT_EQ(s->currentPattern, 1);
    w.view->StopPlayback();
}

TEST(ZelbView, SongModeNeedsASong) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    // The state has no song entries, so the panel puts the choice back to Pattern itself. The
    // checks below cover both the button and playMode, which must agree.
    findControlAs<Option3D>(w.view, ctl::SongOption)->click();
    ASSERT_EQ(world.messages.texts().size(), 1);
    EXPECT_EQ(world.messages.texts().at(0).toStdString(), text::kNoSong);
    EXPECT_EQ(findControlAs<Option3D>(w.view, ctl::PatternOption)->value(), 1);
    EXPECT_EQ(s->playMode, 1);
    EXPECT_TRUE(w.view->chainList()->isEnabled());
}

TEST(ZelbView, SongModeShowsTheFirstEntryAndLocksTheLists) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    ASSERT_EQ(AddPattern(s, "Second"), 1);
    w.view->FillPatternLists();
    // The entry plays pattern 1, not 0, so that a switch to Song mode visibly changes both the
    // current and the shown pattern.
    SongEntry* only = NewSongEntry(1);
    ASSERT_NE(only, nullptr);
    {
        SequencerGuard guard(world.lock);
        s->songHead = farOf(only);
    }
    findControlAs<Option3D>(w.view, ctl::SongOption)->click();
    EXPECT_TRUE(world.messages.texts().isEmpty());
    EXPECT_EQ(s->playMode, 0);
    EXPECT_EQ(s->currentPattern, 1);
    EXPECT_EQ(w.view->shownIndex(), 1);
    EXPECT_FALSE(w.view->chainList()->isEnabled());
    EXPECT_FALSE(w.view->patternList()->isEnabled());
    EXPECT_FALSE(w.view->alwaysDisplayBox()->isEnabled());
    EXPECT_EQ(w.view->alwaysDisplayBox()->value(), 1);
    // A song of one entry has no next entry: the chain-to list shows nothing.
    EXPECT_EQ(w.view->chainList()->currentIndex(), -1);
    // Back to Pattern mode: the lists come back.
    findControlAs<Option3D>(w.view, ctl::PatternOption)->click();
    EXPECT_EQ(s->playMode, 1);
    EXPECT_TRUE(w.view->chainList()->isEnabled());
    EXPECT_TRUE(w.view->alwaysDisplayBox()->isEnabled());
    {
        // The test owns the entry. Both far pointers are cleared before it is freed, or the state
        // would still point at a freed block when the window is torn down.
        SequencerGuard guard(world.lock);
        s->songHead = kNullFar;
        s->songCursor = kNullFar;
    }
    FreeSongEntry(only);
}

TEST(ZelbView, FieldsAndBoxesWriteTheShownPattern) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    w.view->velocityField().SetValue(64);
    EXPECT_EQ(s->defaultVelocity, 64);
    w.view->loopField().SetValue(12);
    EXPECT_EQ(patternAt(s, 0)->loopCount, 12);
    findControlAs<Check3D>(w.view, ctl::SendMidiStart)->click();
    EXPECT_EQ(patternAt(s, 0)->sendMidiStart, 1);
    // Note recording is kept by the view, so it is read from there; the loop count and the MIDI
    // Start box belong to the shown pattern.
    w.view->recordNotesBox()->click();
    EXPECT_EQ(w.view->recordNotes(), 1);
    // The panel's own refresh writes the fields without writing back.
    {
        SequencerGuard guard(world.lock);
        patternAt(s, 0)->loopCount = 7;
        s->defaultVelocity = 30;
    }
    // Loads the fields from the state. If this ran the same path as a user's edit, a field could
    // write an old value over the 7 and 30 just set.
    w.view->RefreshAll();
    EXPECT_EQ(w.view->loopField().value(), 7);
    EXPECT_EQ(w.view->velocityField().value(), 30);
    EXPECT_EQ(patternAt(s, 0)->loopCount, 7);
}

TEST(ZelbView, ValueEntryThroughTheDialog) {
    PanelWorld world;
    PanelWindow w(world);
    SequencerState* s = w.view->seqState();
    world.openOutputs(s, 1);
    // Started first, so the accepted value has to reach the pending period as well as the bank.
    w.view->StartPlayback();
    int seenMin = 0;
    int seenMax = 0;
    whenModal<CEditValueDlg>([&](CEditValueDlg* d) {
        // The limits are read while the dialog is open and checked afterwards, since the dialog
        // pointer is not used outside the handler.
        seenMin = d->minValue;
        seenMax = d->maxValue;
        findControlAs<QLineEdit>(d, CEditValueDlg::kEditId)->setText(QStringLiteral("140"));
        d->accept();
    });
    // Qt takes ownership of a posted event and deletes it after delivery, so it must be created
    // with new. The first parameter names the field to edit.
    QCoreApplication::postEvent(w.view, new PostedMessageEvent(wm::ValueEntry, ctl::BpmField, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(seenMin, 1);
    EXPECT_EQ(seenMax, 250);
    EXPECT_EQ(w.view->bpmField().value(), 140);
    EXPECT_EQ(textOf(w.view, ctl::BpmField).toStdString(), "140");
    EXPECT_EQ(s->bpm, 140);
    EXPECT_EQ(s->pendingPeriod, TickPeriodMs(140));
    // Cancel leaves the field alone.
    whenModal<CEditValueDlg>([](CEditValueDlg* d) {
        findControlAs<QLineEdit>(d, CEditValueDlg::kEditId)->setText(QStringLiteral("20"));
        d->reject();
    });
    QCoreApplication::postEvent(w.view, new PostedMessageEvent(wm::ValueEntry, ctl::LoopField, 0));
    QCoreApplication::processEvents();
    EXPECT_EQ(w.view->loopField().value(), 1);
    EXPECT_EQ(patternAt(s, 0)->loopCount, 1);
    w.view->StopPlayback();
}

TEST(ZelbView, CopyTrackStartsFromTheCurrentTrackOfTheShownPattern) {
    PanelWorld world;
    PanelWindow w(world);
    ASSERT_EQ(AddPattern(w.view->seqState(), "Second"), 1);
    w.view->FillPatternLists();
    w.view->alwaysDisplayBox()->click(); // untick, so that another pattern can be shown
    w.view->ShowPattern(1);
    // The first argument is the track and the second the step, so track 3 is what the dialog
    // should offer on both sides.
    w.view->trackGrid()->MoveCursor(3, 1);
    // The fields start at -1, which is no valid index, so a dialog that never opened cannot pass
    // for one showing pattern or track 0.
    struct Seen {
        int sourcePattern = -1, destPattern = -1, sourceTrack = -1, destTrack = -1;
    } seen;
    whenModal<CTrackCopyDlg>([&](CTrackCopyDlg* d) {
        seen = {d->sourcePattern, d->destPattern, d->sourceTrack, d->destTrack};
        d->reject();
    });
    ASSERT_TRUE(w.view->handlesCommand(cmd::CopyTrack));
    w.view->onCommand(cmd::CopyTrack);
    EXPECT_EQ(seen.sourcePattern, 1);
    EXPECT_EQ(seen.destPattern, 1);
    EXPECT_EQ(seen.sourceTrack, 3);
    EXPECT_EQ(seen.destTrack, 3);
    EXPECT_EQ(w.view->trackCopyDialog().sequencerState(), w.view->seqState());
}

TEST(ZelbView, EditSongOpensTheSongEditorOnTheState) {
    PanelWorld world;
    PanelWindow w(world);
    // Stays null if the dialog never opens, and the comparison with the live state then fails.
    SequencerState* given = nullptr;
    whenModal<CSongEditDlg>([&](CSongEditDlg* d) {
        given = d->sequencerState();
        d->reject();
    });
    ASSERT_TRUE(w.view->handlesCommand(cmd::EditSong));
    w.view->onCommand(cmd::EditSong);
    EXPECT_EQ(given, w.view->seqState());
}

TEST(ZelbView, DestroyedWhilePlayingKillsTheTimerBeforeReleasingTheState) {
    PanelWorld world;
    const int blocksBefore = globalBlockCount();
    // Copied out of the state during play, because the state no longer exists when the id is
    // checked after the block.
    std::uint16_t timerId = 0;
    {
        PanelWindow w(world);
        world.openOutputs(w.view->seqState(), 1);
        programTrack(world, w.view->seqState());
        w.view->StartPlayback();
        timerId = w.view->seqState()->timerId;
        ASSERT_TRUE(world.timer.isLive(timerId));
    }
    EXPECT_FALSE(world.timer.isLive(timerId));
    // No tick can reach the released state any more.
    EXPECT_EQ(world.timer.fire(3), 0);
    EXPECT_EQ(globalBlockCount(), blocksBefore);
    EXPECT_EQ(world.engine.state, nullptr);
    EXPECT_EQ(world.midi.openOutputCount(), 0);
    EXPECT_EQ(world.timer.periodRequests(), 0);
}

} // namespace
} // namespace kw

namespace kw {
namespace {

// A joined session whose grid is a plain line at its tempo, with Start and Stop shared; it keeps
// the tempi it is sent.
class SharedTempoStub final : public SharedTempo {
public:
    void join(bool) override {}
    void shareStartStop(bool) override {}
    bool joined() const override { return true; }
    bool startStopShared() const override { return true; }
    void capture() override {}
    double tempo() const override { return bpm; }
    // Beats = nanoseconds * bpm / 60e9. At 120 BPM one second is 1e9 * 120 / 60e9 = 2 beats, and
    // beat 0 lies at time 0.
    double beatAt(std::int64_t nanos) const override {
        return static_cast<double>(nanos) * bpm / 60e9;
    }
    // The inverse of beatAt: beat 2 at 120 BPM gives 1e9 ns. The cast drops the fraction, so a
    // round trip can lose up to a nanosecond. bpm must not be zero.
    std::int64_t timeAtBeat(double beat) const override {
        return static_cast<std::int64_t>(beat * 60e9 / bpm);
    }
    bool sessionPlaying() const override { return false; }
    // Records the tempo without adopting it, so bpm keeps its value and sent shows each attempt to
    // change the session.
    void setTempo(double b, std::int64_t) override { sent.push_back(b); }
    // Returns the time it was given, so a start does not wait for the next bar.
    std::int64_t startAtBar(std::int64_t atNanos) override { return atNanos; }
    void announceStop(std::int64_t) override {}

    double bpm = 133.456;
    std::vector<double> sent;
};

TEST(ZelbView, LinkNewsShowsTheSessionsTempoAndStartsAndStopsThePanel) {
    PanelWorld world;
    PanelWindow w(world);
    SharedTempoStub session;
    world.engine.sharedTempo = &session;
    SequencerState* s = w.view->seqState();
    world.openOutputs(s, 1);
    // The session's tempo between two whole BPM: shown and kept rounded, never sent back.
    world.windows.post(s->notifyWindow, wm::LinkTempo, 133456, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(textOf(w.view, ctl::BpmField).toStdString(), "133");
    {
        SequencerGuard guard(world.lock);
        EXPECT_EQ(s->bpm, 133);
    }
    // Sending the rounded 133 back would pull the whole session away from 133.456, so a tempo that
    // came from the session has to stop at the panel.
    EXPECT_TRUE(session.sent.empty());
    // A peer's Start and Stop start and stop the panel's playback.
    world.windows.post(s->notifyWindow, wm::LinkPlaying, 1, 0);
    QCoreApplication::processEvents();
    {
        SequencerGuard guard(world.lock);
        EXPECT_EQ(s->playing, 1);
    }
    world.windows.post(s->notifyWindow, wm::LinkPlaying, 0, 0);
    QCoreApplication::processEvents();
    {
        SequencerGuard guard(world.lock);
        EXPECT_EQ(s->playing, 0);
    }
    // Locals are destroyed in reverse order, so the session goes before the window. The pointer is
    // removed first, and the window's teardown cannot reach a dead object.
    world.engine.sharedTempo = nullptr;
}

} // namespace
} // namespace kw
