// Start, Stop, PANIC and the tempo change: the transport the main panel and the headless player
// drive. These functions write the shared fields in the order the engine relies on and return a
// status; they show nothing, so each caller words its own messages ("No midi device is open for
// output!", "Oh Shit! Timer not created").
//
// Window thread (or the thread that owns the context). Each function takes the sequencer lock
// itself, so the caller must not hold it; stopTransport releases it while it waits for the timer.
#pragma once

#include "callback/EngineContext.h"
#include "sequencer/Records.h"

#include <cstdint>
#include <vector>

namespace kw {

enum class TransportStatus {
    Ok,
    NoOutput,        // no output port is open: nothing changed
    TimerNotCreated, // the transport fields are reset, but `playing` stays 0
    AlreadyPlaying,  // nothing changed: a second timer would double every tick
    NoState,
};

struct StartRequest {
    int bpm = 120;    // the tempo to start at (the panel's BPM field, not the state's `bpm`)
    int pattern = -1; // when 0 or more, `currentPattern` is set to it first
    // When non-zero: the time of the first tick on the engine's schedule clock (a bar line of a
    // transport or a session), instead of one period from now.
    std::uint64_t firstTickNanos = 0;
    // When non-zero: the tick period to play at, for a tempo from outside that is not a whole
    // BPM; `bpm` is then that tempo rounded.
    std::uint64_t periodNanos = 0;
};

// Writes the transport fields (`currentPattern` when asked, `startPattern`, `playPhase` 0,
// `currentStep` 0, `pendingPeriod` 0, `stepMark` 31, `songCursor` = `songHead`, `loopNumber` 1),
// then, unless `followExtClock` is set, starts the periodic timer at the exact period for
// `request.bpm` with the context as user data and stores its id in `timerId`; sets `playing` last.
// The timer runs on the context's schedule clock when it has one (StartEngineTimer).
TransportStatus startTransport(EngineContext& context, const StartRequest& request);

// Clears `playing`, kills the timer, releases every sounding track of the playing pattern and sends
// MIDI Stop (0xFC) to the first output port, in that order. Harmless while stopped.
void stopTransport(EngineContext& context);

// Resets every open output device (all notes off on every channel). Playback, `sounding` and the
// transport fields stay as they are.
void panic(EngineContext& context);

// Puts the engine's ticks on `clock` (null: back on the MIDI service's own clock). Only while
// stopped: returns false while playing, and nothing changes. A clock that runs while stopped goes
// on on the new time base.
bool setScheduleClock(EngineContext& context, const ScheduleClock* clock);

// A tempo from outside, which need not be a whole BPM: the next tick takes it, and the ticks after
// it are `periodNanos` apart, counted from it as a tempo change is. With `gridOrigin`, the
// outside tempo has its own ticks, and the k-th of them since the engine's first tick falls at
// *gridOrigin + k x periodNanos on the schedule clock: the engine's next tick goes to the one of
// its number, so that the patterns stay on the outside bars across the change. Ignored while
// stopped or for a zero period.
void setSchedulePeriod(EngineContext& context, std::uint64_t periodNanos,
                       const std::int64_t* gridOrigin = nullptr);

enum class TempoStatus { Applied, Stored, Ignored };

// Writes `bpm`, so that the tempo the user set is the one a saved bank keeps; in play and without
// external clock then also `pendingPeriod` (the whole-millisecond period banks store), and the
// engine moves the timer to the exact period from the next tick on (Applied). While stopped, or
// following an external clock or tempo (`externalTempo`), the tempo is only stored (Stored); the
// next Start plays it. A
// tempo below 1 writes nothing (Ignored); one above 250 is taken as 250.
// When Applied and `takesEffectAt` is given, it is set to the schedule time of the tick from which
// the new tempo counts.
TempoStatus changeTempo(EngineContext& context, int bpm, std::uint64_t* takesEffectAt = nullptr);

// The one safe way to change the song while it may be playing. Under the lock, `songHead` becomes
// `newHead` (null for an empty song) and `songCursor` moves into the new list: to its first entry
// that plays `currentPattern`, else to null, so that the song's first entry follows the playing
// pattern. Returns the old head; from the moment this returns
// the engine can no longer reach the old entries, so the caller may free them. The
// new list must be complete (prev/next linked) before the call: build it with buildSong and free
// the old one with releaseSong (sequencer/SongList.h).
SongEntry* replaceSong(SequencerLock& lock, SequencerState* state, SongEntry* newHead);

// A batch of received MIDI as the window side takes it from the event ring: the note-ons with a
// velocity, in order, and the last Start (0xFA) or Stop (0xFC), 0 when there was none. Entries are
// copied out, because a slot belongs to the engine again once it is taken.
struct ReceivedMidi {
    std::vector<RingEntry> notes;
    std::uint32_t startStop = 0;
};

// Lock held. Empties the event ring.
ReceivedMidi takeReceivedMidi(SequencerState* state);

enum class TransportRequest { None, Start, Stop };

// What a received Start or Stop asks of the transport: nothing unless external Start/Stop is on
// (`extStartStop`), a Start only while stopped and a Stop only while playing. Lock held.
TransportRequest externalTransportRequest(const SequencerState& state, std::uint32_t startStop);

} // namespace kw
