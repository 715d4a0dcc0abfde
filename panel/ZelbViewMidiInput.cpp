// The main panel's answers to received MIDI: the batches the engine leaves in the event ring
// (external Start and Stop, note learning, step entry from a MIDI keyboard, recording while
// playing) and the external controller's notes and values.
#include "callback/Transport.h"
#include "grid/TrackGrid.h"
#include "panel/NoteRecording.h"
#include "panel/ZelbView.h"
#include "platform/KeyState.h"
#include "sequencer/Editing.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"

#include <QThread>
#include <cassert>
#include <vector>

namespace kw {

namespace {

// Controller numbers and notes the external controller speaks.
constexpr int kFirstVelocityController = 21; // 21..52: the velocity of steps 0..31
constexpr int kTrackController = 53;         // selects a track
constexpr int kFirstStepNote = 60;           // 60..91 toggle steps 0..31

} // namespace

void CZelbView::onMidiEvents() {
    assert(QThread::currentThread() == thread());
    if (!m_seqState) {
        return;
    }
    std::vector<RingEntry> notes;
    TransportRequest transport = TransportRequest::None;
    int learnPort = 0;
    {
        SequencerGuard guard(m_services.lock);
        ReceivedMidi received = takeReceivedMidi(m_seqState);
        notes = std::move(received.notes);
        transport = externalTransportRequest(*m_seqState, received.startStop);
        learnPort = m_seqState->learnPort;
    }
    if (transport == TransportRequest::Start) {
        StartPlayback();
    } else if (transport == TransportRequest::Stop) {
        StopPlayback();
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
    const int track = recordReceivedNotes(notes, velocity, learnPort);
    if (track >= 0) {
        learnReceivedNote(track, noteKey(last.message), learnPort, stepCursor);
    }
}

// Recording while playing: every note of the batch counts, not only the last, so that a chord or a
// flam played faster than the window follows still lands whole. Returns the shown pattern's track
// for the last note, -1 when it has none.
int CZelbView::recordReceivedNotes(const std::vector<RingEntry>& notes, int velocity,
                                   int learnPort) {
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
        track = findNoteTrack(*m_shownPattern, noteKey(notes.back().message), learnPort);
    }
    for (const Placement& p : recorded) {
        if (p.pattern == m_shownIndex) {
            m_trackGrid->RedrawTrack(p.track);
        }
    }
    return track;
}

// Note learning and step entry from the MIDI keyboard, on the shown pattern's `track`.
void CZelbView::learnReceivedNote(int track, std::uint32_t key, int learnPort, int stepCursor) {
    // The cursor goes first: moving it onto an empty track may carry the settings of the track it
    // leaves along, and the note learned here must be what stays.
    m_trackGrid->MoveCursor(track, col::Port);
    {
        SequencerGuard guard(m_services.lock);
        learnOnto(m_services.midi, *m_seqState, &m_shownPattern->tracks[track], key, learnPort);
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
