// Copying a range of steps from one track into another, as the track copy dialog does it.
//
// The copy keeps the destination's notes well-formed: a note held into the first destination step
// ends before the first copied trigger, no note is held past the last step, a held note the copy
// leaves running ends before the destination's next trigger, and a destination that is sounding
// when the copy begins is released first. The source steps are read from a snapshot, so a track
// copied onto itself with overlapping ranges reads the steps as they were.
//
// Window thread, with the sequencer lock held by the caller.
#pragma once

#include "platform/MidiService.h"
#include "sequencer/Records.h"

namespace kw {

// What the copy does when it runs past the destination's last step.
enum class CopyOverflow {
    Wrap,     // go on at the destination's first step
    Truncate, // stop, even if source steps remain
};

enum class CopyNoteData {
    Keep, // the destination keeps its name, port, message and group
    Copy, // the destination takes the source's name, port, message and group
};

// Steps are 0..31, tracks 0..47, patterns 0..patternCount-1.
struct TrackCopyRequest {
    int sourcePattern = 0;
    int sourceTrack = 0;
    int destPattern = 0;
    int destTrack = 0;
    int firstStep = 0;
    int lastStep = kStepsPerTrack - 1;
    int toStep = 0;
    CopyOverflow overflow = CopyOverflow::Truncate;
    CopyNoteData noteData = CopyNoteData::Keep;
};

enum class TrackCopyStatus {
    Copied,
    EndBeforeStart, // firstStep > lastStep: nothing changed, not even a sounding note
    BadRequest,     // a pattern, track or step out of range: nothing changed
};

// Copies the range and returns Copied, or changes nothing and says why.
//
// Step bytes follow the note-track rules when both tracks are note tracks. Those rules would
// corrupt controller values (bit 7 is an end mark on a note track, but part of nothing on a
// controller track, whose values are 7-bit MIDI data), so where a controller track takes part the
// bytes are converted instead:
//   - into a controller track: a plain value copy; from a note track the velocity is copied and
//     the end bit dropped, so that every stored value stays a valid data byte;
//   - from a controller track into a note track: each non-zero value becomes a trigger of that
//     velocity that ends on its own step, so that no note is left held.
// The kind of the destination is taken after "Copy Note Data" has been applied.
TrackCopyStatus copyTrack(MidiService& midi, SequencerState* state,
                          const TrackCopyRequest& request);

} // namespace kw
