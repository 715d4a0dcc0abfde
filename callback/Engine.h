// The playback engine's two callbacks, each given an EngineContext as user data.
//
// Timer thread / MIDI-input thread: each takes the sequencer lock for its whole call, allocates
// nothing, never throws and never waits on the window thread (it only posts).
//
// Per tick the engine plays `currentPattern` by the pass rules (PassWalker): a note-on is the
// track's message with the step's velocity as third byte, a controller track sends its controller
// with the step's value; tracks with a non-zero `trackMute` stay silent; `sounding` is set at each
// note-on and cleared at its release. Releases follow the rule the MIDI file shares (PassWalker.h):
// a release ends a sounding note, at its end mark, before its track's next trigger, at the move to
// a different pattern and at Stop; an end mark on a silent track and a controller send nothing.
// After `loopCount` passes the engine moves on: to `chainTo` in Pattern mode (`playMode` 1), to the
// next song entry in Song mode (0), back to the first entry after the last. Notes still sounding
// when it moves to another pattern are released on the last tick of the old one, so a chain or a
// song never leaves a synth droning; the same pattern played again (a loop, a chain to itself, a
// repeated song entry) keeps its held notes. MIDI Start goes to the first port before a pattern's
// first tick when its `sendMidiStart` is set and a different pattern starts: at playback start, and
// at a chain or song step to another pattern, never at the same pattern's further rounds of passes.
//
// Notifications to `notifyWindow`:
//   wm::Timer            on every tick at which a step fires, after `currentStep`, `stepMark`,
//                        `loopNumber` and `currentPattern` show the new position.
//   wm::MidiEvents       after each message entered the event ring.
//   wm::ControllerNote   a note-on from the controller (data 1 low byte, data 2 high byte).
//   wm::ControllerChange a control change from the controller, likewise.
//
// `playPhase` stays 0 during play as Start wrote it, so that every refresh shows the loop number
// and pattern name; `stepMark` holds the step fired last.
#pragma once

#include "callback/EngineContext.h"

#include <cstdint>

namespace kw {

// The timer callback: one call is one tick, unless `followExtClock` is set (then the MIDI clock
// ticks) or the transport is stopped.
void EngineTimerCallback(std::uint16_t timerId, void* userData);

// Starts the timer that drives the ticks, on the context's schedule clock when it has one, with
// the first tick at `firstNanos` on it (0: one period from now). Returns the timer's id, 0 when
// it could not be made. Lock held.
std::uint16_t StartEngineTimer(EngineContext& context, std::uint64_t firstNanos,
                               std::uint64_t periodNanos);

// The MIDI-input callback for every input the program opens:
//   - Timing Clock (0xF8) plays one tick while playing with `followExtClock`;
//   - on `controllerHandle`, channel `controllerChannel`: note-ons and control changes are posted
//     as controller messages and go no further;
//   - note-ons with a velocity, Start (0xFA) and Stop (0xFC) enter the event ring, stamped with the
//     playing position (RingStamp.h); a full ring drops the new message and keeps the unread ones.
//     A note sets `learnPort` to the port number of its input when an output of that number is
//     open, else to the first output port (0 when none is open).
// Everything else is ignored.
void EngineMidiInput(std::uint16_t handle, std::uint32_t message, std::uint64_t timestampMicros,
                     void* userData);

// Plays one tick at the playhead, with `playhead.tickNanos` as its time. Lock held; for the
// callbacks and the shared tempo's timer ticks.
void EnginePlayTick(EngineContext& context);

// Releases every sounding note track of a pattern. Lock held by the caller.
void ReleaseSoundingTracks(MidiService& midi, Pattern* pattern);

} // namespace kw
