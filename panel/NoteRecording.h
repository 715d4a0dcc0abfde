// Recording: where a note received from a MIDI keyboard goes. Note learning gives a track the
// received note; a note played during playback is written into the pattern that was playing, at
// the step nearest to the moment the engine received it. The rules work on the records alone, so
// that the panel only decides when they apply.
//
// Lock held for every function here.
#pragma once

#include "sequencer/Records.h"

#include <cstdint>

namespace kw {

class MidiService;
struct EditServices;

// The note as a track stores it: status with channel and the note number, velocity 0.
constexpr std::uint32_t noteKey(std::uint32_t message) {
    return message & 0xFFFFu;
}

// The track a received note belongs to: the one that already plays it on the port it came with,
// else the first track without any step. -1 when every track is taken.
int findNoteTrack(const Pattern& pattern, std::uint32_t key, int learnPort);

// Note learning: the track plays the received note on the port it came with. A note the track
// still sounds is released first, so that changing its message never leaves it hanging.
void learnOnto(MidiService& midi, const SequencerState& state, Track* track, std::uint32_t key,
               int learnPort);

// The step of a pass nearest to `tickPosition` (ticks from the start of the pass, with a
// fraction). Only the steps a pass reaches count: their ticks must grow and fall inside the pass,
// as the pass walker moves on only at an exact match. A note closer to the end of the pass than to
// its last step belongs to step 0 of the next pass. On an exact tie the later step wins, as
// rounding does.
int nearestStep(const TimingPreset& preset, int lastStep, double tickPosition);

// Where a note played during playback lands; -1 everywhere when it landed nowhere.
struct Placement {
    int pattern = -1;
    int track = -1;
    int step = -1;
};

// Writes a note played during playback into the pattern that was playing when the engine received
// it, on its learned track, at the step nearest to that moment, with its velocity. `tickMicros` is
// the tick period the transport ran at, or 0 under an external clock, whose ticks come when they
// come: then only the tick itself places the note.
Placement recordNote(const EditServices& edit, SequencerState& state, const RingEntry& entry,
                     int learnPort, double tickMicros);

} // namespace kw
