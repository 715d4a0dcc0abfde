// Creating, extending and releasing the shared sequencer records.
//
// The operations follow one rule for failure: whatever fails releases what the failing operation
// itself took and returns null (or 0); the caller reports. Records are handed around as host
// pointers; each begins with its own block handle, so farOf() gives its far pointer back.
#pragma once

#include "platform/MidiService.h"
#include "sequencer/Records.h"

#include <cstdint>

namespace kw {

// A new state with one pattern "Pattern 1", the built-in timing presets and an empty song, or
// null. Unwritten bytes are zero.
SequencerState* CreateSequencerState();
// Stops and closes every open input, closes every output, releases every pattern, song entry, the
// ring and the state block. A null state is ignored. The periodic timer must be killed first, and
// no lock that an input callback takes may be held (stopping an input waits for its callback).
void FreeSequencerState(MidiService& midi, SequencerState* state);

// 1 if a pattern was appended (its index is the old patternCount), 0 at 100 patterns or when
// memory runs out. The name is copied up to 39 characters.
int AddPattern(SequencerState* state, const char* name);
// 1 if the last pattern was removed and its block released, 0 when only pattern 0 is left. The
// caller makes sure nothing refers to it any more (the playing pattern, a chain, the song).
int RemoveLastPattern(SequencerState* state);
// Copies every parameter and all 48 tracks; not the destination's handle and name.
void CopyPatternData(const Pattern* source, Pattern* destination);
// Recomputes every track's outHandle and the state's controllerHandle from the port numbers.
void ResolvePorts(SequencerState* state);

SongEntry* NewSongEntry(int patternIndex);
void FreeSongEntry(SongEntry* entry);

EventRing* CreateEventRing(std::uint32_t capacity);
// The oldest waiting entry, or null when none waits. Its bytes stay valid until the engine writes
// that slot again.
RingEntry* TakeEvent(EventRing* ring);

// Copies the 32 built-in timing presets into a new state.
void LoadTimingPresets(SequencerState* state);

// Releases every block a state owns without touching MIDI: for states whose devices were never
// opened or are already closed (the bank reader's scratch states).
void FreeSequencerBlocks(SequencerState* state);

} // namespace kw
