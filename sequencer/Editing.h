// Step and track editing. Whenever a change could leave a note hanging on an instrument, the
// operation first sends that track's release (its message unchanged: a note-on with velocity 0).
//
// Window thread, with the sequencer lock held by the caller.
#pragma once

#include "platform/KeyState.h"
#include "platform/MidiService.h"
#include "sequencer/Records.h"

#include <cstdint>

namespace kw {

enum StepOp : int {
    StepClear = 0,
    StepSet = 1,
    StepExtend = 2,
    StepToggle = 3,
    StepClick = 4, // decided by the keys held: Ctrl extends, a keypad digit sets its velocity
};

// Velocity a click sets while keypad digit 0..9 is held.
constexpr std::uint8_t kKeypadVelocity[10] = {7, 21, 34, 48, 62, 76, 88, 95, 110, 127};

struct EditServices {
    MidiService& midi;
    const KeyState& keys;
};

// Returns the keypad velocity a StepClick took, or 0.
std::uint8_t EditStep(const EditServices& services, Pattern* pattern, int track, int step, int op,
                      int velocity);

// If the track is sounding, sends its release and clears `sounding`.
void ReleaseTrack(MidiService& midi, Track* track);

void SetTrackPort(MidiService& midi, SequencerState* state, Track* track, int port);
void SetTrackChannel(MidiService& midi, Track* track, int channel);
void SetTrackNote(MidiService& midi, Track* track, int note);
void ToggleTrackKind(MidiService& midi, Track* track);
void SetTrackGroup(MidiService& midi, SequencerState* state, Pattern* pattern, int track,
                   int group);
void ToggleMute(MidiService& midi, SequencerState* state, Pattern* pattern, int track);
void ToggleSolo(MidiService& midi, SequencerState* state, Pattern* pattern, int track);

} // namespace kw
