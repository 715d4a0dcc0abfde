// The main panel's answers to received MIDI: the batches the engine leaves in the event ring
// (external Start and Stop, note learning, step entry from a MIDI keyboard, recording while
// playing) and the external controller's notes and values.
#include "callback/RingStamp.h"
#include "grid/TrackGrid.h"
#include "panel/ZelbView.h"
#include "platform/KeyState.h"
#include "sequencer/Editing.h"
#include "sequencer/PassWalker.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"

#include <QThread>
#include <cassert>
#include <cmath>
#include <vector>

namespace kw {

namespace {

constexpr std::uint32_t kMidiStart = 0xFA;
constexpr std::uint32_t kMidiStop = 0xFC;

// Controller numbers and notes the external controller speaks.
constexpr int kFirstVelocityController = 21; // 21..52: the velocity of steps 0..31
constexpr int kTrackController = 53;         // selects a track
constexpr int kFirstStepNote = 60;           // 60..91 toggle steps 0..31

bool isNoteOn(std::uint32_t message) {
    return (messageStatus(message) & 0xF0) == 0x90 && messageData2(message) != 0;
}

// The note as a track stores it: status with channel and the note number, velocity 0.
std::uint32_t noteKey(std::uint32_t message) {
    return message & 0xFFFFu;
}

bool hasNoSteps(const Track& track) {
    for (std::uint8_t b : track.steps) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

// The track a received note belongs to: the one that already plays it on the port it came with,
// else the first track without any step. -1 when every track is taken.
int findNoteTrack(const Pattern& pattern, std::uint32_t key, int learnPort) {
    int empty = -1;
    for (int t = 0; t < kTracksPerPattern; ++t) {
        const Track& track = pattern.tracks[t];
        if (track.message == key && track.port == learnPort) {
            return t;
        }
        if (empty < 0 && hasNoSteps(track)) {
            empty = t;
        }
    }
    return empty;
}

// Note learning: the track plays the received note on the port it came with. A note the track
// still sounds is released first, so that changing its message never leaves it hanging.
void learnOnto(MidiService& midi, const SequencerState& state, Track* track, std::uint32_t key,
               int learnPort) {
    if (track->message != key || track->port != learnPort) {
        ReleaseTrack(midi, track);
    }
    track->message = key;
    track->port = static_cast<std::int16_t>(learnPort);
    track->outHandle =
        learnPort >= 1 && learnPort <= kMaxPorts ? state.outHandles[learnPort - 1] : 0;
}

// The step of a pass nearest to `tickPosition` (ticks from the start of the pass, with a
// fraction). Only the steps a pass reaches count: their ticks must grow and fall inside the pass,
// as the pass walker moves on only at an exact match. A note closer to the end of the pass than to
// its last step belongs to step 0 of the next pass. On an exact tie the later step wins, as
// rounding does.
int nearestStep(const TimingPreset& preset, int lastStep, double tickPosition) {
    const int last =
        lastStep < 0 ? 0 : (lastStep >= kStepsPerTrack ? kStepsPerTrack - 1 : lastStep);
    const double passLength = PassWalker::passLength(preset, last);
    int best = 0;
    double bestDistance = std::fabs(tickPosition);
    std::uint32_t reached = 0;
    for (int j = 1; j <= last; ++j) {
        const std::uint32_t tick = static_cast<std::uint16_t>(preset.stepTick[j]);
        if (tick <= reached || tick >= passLength) {
            break;
        }
        reached = tick;
        const double distance = std::fabs(tickPosition - tick);
        if (distance <= bestDistance) {
            best = j;
            bestDistance = distance;
        }
    }
    if (std::fabs(passLength - tickPosition) <= bestDistance) {
        best = 0;
    }
    return best;
}

// Where a note played during playback lands.
struct Placement {
    int pattern = -1;
    int track = -1;
    int step = -1;
};

// Writes a note played during playback into the pattern that was playing when the engine received
// it, on its learned track, at the step nearest to that moment, with its velocity. `tickMicros` is
// the tick period the transport ran at, or 0 under an external clock, whose ticks come when they
// come: then only the tick itself places the note. Lock held.
Placement recordNote(const EditServices& edit, SequencerState& state, const RingEntry& entry,
                     int learnPort, double tickMicros) {
    const RingStamp stamp = readStamp(&entry);
    if (stamp.pattern == kStampStopped) {
        return {};
    }
    Pattern* pattern = patternAt(&state, stamp.pattern);
    if (!pattern) {
        return {};
    }
    const std::uint32_t key = noteKey(entry.message);
    const int track = findNoteTrack(*pattern, key, learnPort);
    if (track < 0) {
        return {};
    }
    learnOnto(edit.midi, state, &pattern->tracks[track], key, learnPort);
    double fraction = 0.0;
    if (tickMicros > 0.0) {
        fraction = std::fmin(1.0, stamp.microsSinceTick / tickMicros);
    }
    int preset = pattern->timingPreset;
    if (preset < 0 || preset >= kPresetCount) {
        preset = 0;
    }
    const TimingPreset timing = state.presets[preset];
    const int step = nearestStep(timing, pattern->lastStep, stamp.tick + fraction);
    EditStep(edit, pattern, track, step, StepSet, messageData2(entry.message) & 0x7F);
    return {stamp.pattern, track, step};
}

} // namespace

void CZelbView::onMidiEvents() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    std::vector<RingEntry> notes;
    std::uint32_t transport = 0;
    int extStartStop = 0;
    int playing = 0;
    int learnPort = 0;
    {
        SequencerGuard guard(m_services.lock);
        // Entries are copied out at once: a slot belongs to the engine again once it is taken.
        while (const RingEntry* e = TakeEvent(ringOf(m_seqState))) {
            const RingEntry entry = *e;
            if (isNoteOn(entry.message)) {
                notes.push_back(entry);
            } else if (entry.message == kMidiStart || entry.message == kMidiStop) {
                transport = entry.message;
            }
        }
        extStartStop = m_seqState->extStartStop;
        playing = m_seqState->playing;
        learnPort = m_seqState->learnPort;
    }

    if (extStartStop != 0) {
        if (transport == kMidiStart && playing == 0) {
            StartPlayback();
        } else if (transport == kMidiStop && playing != 0) {
            StopPlayback();
        }
    }

    int stepCursor = -1;
    {
        SequencerGuard guard(m_services.lock);
        stepCursor = m_seqState->stepCursor;
    }
    if (m_recordNotes == 0 && stepCursor == -1 && !m_services.keys.isDown(vk::Shift)) {
        return;
    }
    if (notes.empty() || !m_shownPattern || !m_trackGrid) {
        return;
    }
    const RingEntry& last = notes.back();
    const int velocity = messageData2(last.message) & 0x7F;
    m_velocityField.SetValue(velocity);

    // Recording while playing: every note of the batch counts, not only the last, so that a
    // chord or a flam played faster than the window follows still lands whole.
    std::vector<Placement> recorded;
    int track = -1;
    {
        SequencerGuard guard(m_services.lock);
        m_seqState->defaultVelocity = static_cast<std::uint8_t>(velocity);
        if (m_recordNotes != 0) {
            double tickMicros = 0.0;
            if (m_seqState->followExtClock == 0) {
                int bpm = m_bpmField.value();
                bpm = bpm < kMinBpm ? kMinBpm : (bpm > kMaxBpm ? kMaxBpm : bpm);
                tickMicros = static_cast<double>(TickPeriodNanos(bpm)) / 1000.0;
            }
            const EditServices edit{m_services.midi, m_services.keys};
            for (const RingEntry& entry : notes) {
                const Placement p = recordNote(edit, *m_seqState, entry, learnPort, tickMicros);
                if (p.pattern >= 0) {
                    recorded.push_back(p);
                }
            }
        }
        track = findNoteTrack(*m_shownPattern, noteKey(last.message), learnPort);
    }
    for (const Placement& p : recorded) {
        if (p.pattern == m_shownIndex) {
            m_trackGrid->RedrawTrack(p.track);
        }
    }
    if (track < 0) {
        return;
    }
    // The cursor goes first: moving it onto an empty track may carry the settings of the track it
    // leaves along, and the note learned here must be what stays.
    m_trackGrid->MoveCursor(track, col::Port);
    {
        SequencerGuard guard(m_services.lock);
        learnOnto(m_services.midi, *m_seqState, &m_shownPattern->tracks[track],
                  noteKey(last.message), learnPort);
        const int position = m_seqState->stepCursor;
        // Step entry follows unless Record Notes is on (the note was recorded above, or the
        // transport is stopped and the note is only learned) or only Shift was held.
        if (m_recordNotes == 0 && stepCursor >= 0 && position >= 0 && position < kStepsPerTrack) {
            EditStep(EditServices{m_services.midi, m_services.keys}, m_shownPattern, track,
                     position, StepSet, m_seqState->defaultVelocity);
        } else {
            stepCursor = -1;
        }
    }
    m_trackGrid->RedrawTrack(track);
    if (stepCursor >= 0) {
        m_trackGrid->AdvanceStepCursor();
    }
}

void CZelbView::onControllerChange(int number, int value) {
    assert(QThread::currentThread() == thread());
    if (!m_seqState || !m_trackGrid || number < kFirstVelocityController ||
        number > kTrackController) {
        return;
    }
    if (number == kTrackController) {
        if (value < kTracksPerPattern) {
            m_trackGrid->MoveCursor(value, col::Port);
        }
        return;
    }
    const int step = number - kFirstVelocityController;
    const int track = m_trackGrid->GetCurrentTrack();
    if (value == 0 || track < 0 || track >= kTracksPerPattern) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        if (!m_shownPattern ||
            (m_shownPattern->tracks[track].steps[step] & kStepVelocityMask) == 0) {
            return; // this message changes velocities; it never makes a trigger
        }
        EditStep(EditServices{m_services.midi, m_services.keys}, m_shownPattern, track, step,
                 StepSet, value);
    }
    m_trackGrid->RedrawTrack(track);
}

void CZelbView::onControllerNote(int note, int velocity) {
    assert(QThread::currentThread() == thread());
    if (!m_seqState || !m_trackGrid || note < kFirstStepNote ||
        note >= kFirstStepNote + kStepsPerTrack || velocity == 0) {
        return;
    }
    const int track = m_trackGrid->GetCurrentTrack();
    if (track < 0 || track >= kTracksPerPattern) {
        return;
    }
    {
        SequencerGuard guard(m_services.lock);
        if (!m_shownPattern) {
            return;
        }
        EditStep(EditServices{m_services.midi, m_services.keys}, m_shownPattern, track,
                 note - kFirstStepNote, StepToggle, velocity);
    }
    m_trackGrid->RedrawTrack(track);
}

} // namespace kw
