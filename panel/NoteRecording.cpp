/*
 * Turns a note taken from the engine's ring into a step of a pattern. recordNote runs the chain:
 * the entry's stamp gives pattern and time, findNoteTrack picks the track, learnOnto binds it to
 * the note and port, and nearestStep turns the time into a step for EditStep. Its early returns
 * all come before learnOnto, so a note that finds no pattern or track changes nothing.
 */
#include "panel/NoteRecording.h"

#include "callback/RingStamp.h"
#include "platform/MidiService.h"
#include "sequencer/Editing.h"
#include "sequencer/PassWalker.h"
#include "sequencer/SequencerState.h"

#include <cmath>

namespace kw {

namespace {

bool hasNoSteps(const Track& track) {
    for (std::uint8_t b : track.steps) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

} // namespace

int findNoteTrack(const Pattern& pattern, std::uint32_t key, int learnPort) {
    int empty = -1;
    for (int t = 0; t < kTracksPerPattern; ++t) {
        const Track& track = pattern.tracks[t];
        if (track.message == key && track.port == learnPort) {
            return t;
        }
        // The search goes on past the first empty track, because a matching track further down
        // still wins over it.
        if (empty < 0 && hasNoSteps(track)) {
            empty = t;
        }
    }
    return empty;
}

void learnOnto(MidiService& midi, const SequencerState& state, Track* track, std::uint32_t key,
               int learnPort) {
    // The release must precede the assignments below, while the track still holds its old message,
    // port and handle.
    if (track->message != key || track->port != learnPort) {
        ReleaseTrack(midi, track);
    }
    track->message = key;
    track->port = static_cast<std::int16_t>(learnPort);
    // Ports count from 1 and handles from 0, so port 1 takes outHandles[0]; a port out of range
    // gets handle 0.
    track->outHandle =
        learnPort >= 1 && learnPort <= kMaxPorts ? state.outHandles[learnPort - 1] : 0;
}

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
    // With steps at ticks 0, 6, 12 and 18 in a pass of 24, position 21.5 is 3.5 from step 3 but
    // 2.5 from the end, giving step 0.
    if (std::fabs(passLength - tickPosition) <= bestDistance) {
        best = 0;
    }
    return best;
}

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
    // The cap keeps a late next tick from moving the note more than one tick ahead.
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

} // namespace kw
