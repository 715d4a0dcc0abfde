// The main panel played from the computer keyboard, and the Track menu's commands that the
// function keys share.
#include "grid/TrackGrid.h"
#include "panel/ZelbView.h"
#include "platform/KeyState.h"
#include "resources/ResourceIds.h"
#include "sequencer/Editing.h"
#include "sequencer/SequencerState.h"
#include "widgets/ThreeDControls.h"

#include <QComboBox>
#include <QPushButton>
#include <QThread>
#include <cassert>
#include <cstring>
#include <ctime>
#include <functional>

namespace kw {

namespace {

// The keyboard's columns, left to right, top to bottom within a column, stand for steps 0 to 31.
// The last character is the comma, whose key code (188) is not its character code: the handler
// gives it step 31 by itself, so that entry never matches.
constexpr char kStepKeys[] = "1QAZ2WSX3EDC4RFV5TGB6YHN7UJM8IK,";
static_assert(sizeof(kStepKeys) - 1 == kStepsPerTrack);

// During step entry the digits 1 to 9 write the next step with these velocities.
constexpr int kEntryVelocities[9] = {5, 10, 35, 55, 72, 95, 110, 120, 127};

constexpr int kF5 = vk::F1 + 4;
constexpr int kF6 = vk::F1 + 5;
constexpr int kF7 = vk::F1 + 6;
constexpr int kF8 = vk::F1 + 7;

int stepOfKey(int virtualKey) {
    for (int step = 0; step < kStepsPerTrack; ++step) {
        if (kStepKeys[step] == virtualKey) {
            return step;
        }
    }
    return -1;
}

int entryVelocityOfKey(int virtualKey) {
    if (virtualKey >= '1' && virtualKey <= '9') {
        return kEntryVelocities[virtualKey - '1'];
    }
    return 0;
}

// The randomizer's generator: linear congruential, 15 bits out of each draw. Seeding it with the
// same second gives the same track, which lets a musician get a randomized track back by
// pressing the key again at once.
class TrackRandom {
public:
    explicit TrackRandom(std::uint16_t seed) : m_state(seed) {}
    int draw() {
        m_state = m_state * 214013u + 2531011u;
        return static_cast<int>((m_state >> 16) & 0x7FFFu);
    }

private:
    std::uint32_t m_state;
};

} // namespace

void CZelbView::handlePanelKey(int virtualKey) {
    assert(QThread::currentThread() == thread());
    if (!m_seqState || !m_shownPattern || !m_trackGrid) {
        return;
    }
    const int track = m_trackGrid->GetCurrentTrack();
    const bool shift = m_services.keys.isDown(vk::Shift);
    const bool ctrl = m_services.keys.isDown(vk::Control);
    int stepCursor = -1;
    {
        SequencerGuard guard(m_services.lock);
        stepCursor = m_seqState->stepCursor;
    }

    int velocity = stepCursor >= 0 ? entryVelocityOfKey(virtualKey) : 0;
    int step = velocity == 0 ? stepOfKey(virtualKey) : -1;
    int chainTarget = -1;
    if (velocity == 0 && step < 0) {
        if (shift && virtualKey >= vk::F1 && virtualKey <= vk::F12) {
            chainTarget = virtualKey - vk::F1;
        } else {
            step = handleCommandKey(virtualKey, track, stepCursor, ctrl);
        }
    }

    if (stepCursor >= 0 && velocity != 0) {
        writeStepEntry(track, StepSet, velocity);
    } else if (step >= 0) {
        clickStep(track, step);
    } else if (chainTarget >= 0) {
        chooseChainTarget(chainTarget);
    }
}

// Writes the step at the step-entry position and moves the position on.
void CZelbView::writeStepEntry(int track, int op, int velocity) {
    {
        SequencerGuard guard(m_services.lock);
        const int position = m_seqState->stepCursor;
        if (position < 0) {
            return;
        }
        EditStep(EditServices{m_services.midi, m_services.keys}, m_shownPattern, track, position,
                 op, velocity);
    }
    m_trackGrid->RedrawTrack(track);
    m_trackGrid->AdvanceStepCursor();
}

// A step key acts like a click on the step: Ctrl extends the note before it, a keypad digit held
// sets that velocity (which becomes the default), otherwise the step is toggled.
void CZelbView::clickStep(int track, int step) {
    std::uint8_t keypadVelocity = 0;
    {
        SequencerGuard guard(m_services.lock);
        keypadVelocity = EditStep(EditServices{m_services.midi, m_services.keys}, m_shownPattern,
                                  track, step, StepClick, m_seqState->defaultVelocity);
    }
    if (keypadVelocity != 0) {
        m_velocityField.SetValue(keypadVelocity);
    }
    m_trackGrid->RedrawTrack(track);
}

void CZelbView::chooseChainTarget(int target) {
    {
        SequencerGuard guard(m_services.lock);
        if (target >= m_seqState->patternCount) {
            return;
        }
        m_shownPattern->chainTo = static_cast<std::int16_t>(target);
    }
    m_chainList->setCurrentIndex(target);
}

// The Track menu's commands all edit the current track of the shown pattern under the lock and
// then redraw it; a grid with no current track does nothing.
void CZelbView::editCurrentTrack(const std::function<void(const EditServices&, int)>& edit) {
    const int track = m_trackGrid ? m_trackGrid->GetCurrentTrack() : -1;
    if (track < 0 || !m_shownPattern) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        edit(EditServices{m_services.midi, m_services.keys}, track);
    }
    m_trackGrid->RedrawTrack(track);
}

void CZelbView::setAllTriggers() {
    editCurrentTrack([this](const EditServices& edit, int track) {
        for (int step = 0; step < kStepsPerTrack; ++step) {
            EditStep(edit, m_shownPattern, track, step, StepSet, m_seqState->defaultVelocity);
        }
    });
}

void CZelbView::clearAllTriggers() {
    editCurrentTrack([this](const EditServices& edit, int track) {
        for (int step = 0; step < kStepsPerTrack; ++step) {
            EditStep(edit, m_shownPattern, track, step, StepClear, 0);
        }
    });
}

void CZelbView::setTriggersOnBeat() {
    editCurrentTrack([this](const EditServices& edit, int track) {
        const int preset = m_shownPattern->timingPreset;
        if (preset < 0 || preset >= kPresetCount) {
            return; // a damaged pattern names no preset: there are no beats to set
        }
        const TimingPreset& timing = m_seqState->presets[preset];
        for (int step = 0; step < kStepsPerTrack; ++step) {
            std::int16_t onBeat = 0;
            std::memcpy(&onBeat, &timing.onBeat[step], sizeof onBeat);
            if (onBeat != 0) {
                EditStep(edit, m_shownPattern, track, step, StepSet, m_seqState->defaultVelocity);
            } else {
                EditStep(edit, m_shownPattern, track, step, StepClear, 0);
            }
        }
    });
}

void CZelbView::randomizeTrack() {
    const std::int64_t seconds =
        m_calendarSeconds ? m_calendarSeconds() : static_cast<std::int64_t>(std::time(nullptr));
    editCurrentTrack([this, seconds](const EditServices& edit, int track) {
        for (int step = 0; step < kStepsPerTrack; ++step) {
            EditStep(edit, m_shownPattern, track, step, StepClear, 0);
        }
        TrackRandom random(static_cast<std::uint16_t>(seconds & 0xFFFF));
        // A hold may only follow a sounding step, so the choice has a third option only then.
        bool previousSet = false;
        for (int step = 0; step < kStepsPerTrack; ++step) {
            const int velocity = 35 + random.draw() % 80;
            const int choice = random.draw() % (previousSet ? 3 : 2);
            if (choice == 0) {
                EditStep(edit, m_shownPattern, track, step, StepClear, 0);
                previousSet = false;
            } else if (choice == 1) {
                EditStep(edit, m_shownPattern, track, step, StepSet, velocity);
                previousSet = true;
            } else {
                EditStep(edit, m_shownPattern, track, step, StepExtend, 0);
            }
        }
    });
}

// A toggle: from off the grid starts step entry at step 0; from on, a position past every last
// step ends it.
void CZelbView::toggleStepMode() {
    if (!m_seqState || !m_trackGrid) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        if (m_seqState->stepCursor >= 0) {
            m_seqState->stepCursor = kStepsPerTrack;
        }
    }
    m_trackGrid->AdvanceStepCursor();
}

// F9 goes through the check box, so that the box and the panel's copy of it never disagree. The
// box reports a click only when it becomes ticked; when it is unticked here the panel takes the
// new value itself, as a click would have made it do.
void CZelbView::toggleRecordNotes() {
    m_recordNotesBox->setValue(m_recordNotes == 0 ? 1 : 0);
    if (m_recordNotesBox->value() != m_recordNotes) {
        onRecordNotes();
    }
}

int CZelbView::handleCommandKey(int virtualKey, int track, int stepCursor, bool ctrl) {
    switch (virtualKey) {
    case vk::Back:
        if (stepCursor >= 0) {
            writeStepEntry(track, ctrl ? StepClear : StepExtend, 0);
        }
        break;
    case vk::Space:
        if (m_startButton->isEnabled()) {
            StartPlayback();
        } else {
            StopPlayback();
        }
        break;
    case vk::Prior:
        m_trackGrid->ChangeValue(col::Note, -1);
        break;
    case vk::Next:
        m_trackGrid->ChangeValue(col::Note, +1);
        break;
    case vk::End:
        m_trackGrid->ChangeValue(col::Channel, +1);
        break;
    case vk::Home:
        m_trackGrid->ChangeValue(col::Channel, -1);
        break;
    // At the first and last track the cursor stays where it is, but still goes to the
    // track's first column.
    case vk::Insert:
        m_trackGrid->MoveCursor(track > 0 ? track - 1 : 0, col::Port);
        break;
    case vk::Delete:
        m_trackGrid->MoveCursor(track < kTracksPerPattern - 1 ? track + 1 : track, col::Port);
        break;
    case vk::F4:
        runTrackCopy();
        break;
    case kF5:
        setAllTriggers();
        break;
    case kF6:
        clearAllTriggers();
        break;
    case kF7:
        setTriggersOnBeat();
        break;
    case kF8:
        randomizeTrack();
        break;
    case vk::F9:
        toggleRecordNotes();
        break;
    // The Track menu names F10 for Step Mode. Here F10 reaches the panel like any other
    // function key, so it does what the menu says, as F12 does.
    case vk::F10:
    case vk::F12:
        toggleStepMode();
        break;
    case vk::Comma:
        return kStepsPerTrack - 1;
    default:
        break;
    }
    return -1;
}

} // namespace kw
