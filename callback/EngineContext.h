// What the playback engine's callbacks are given as user data.
//
// The timer callback and the MIDI-input callback reach the program only through this context: the
// shared SequencerState, the MIDI service they send on, the timer whose period they adjust, the
// poster that tells the main panel what changed, the one sequencer lock, and the clock that times
// input. The program makes one context where it wires its services together and hands its address
// to the timer and to every MIDI input it opens; the context must outlive both.
//
// Every field is guarded by `lock`: each callback holds it for its whole call, and window-side code
// takes it to read or write the state (or to replace `state` after a bank load, while stopped).
#pragma once

#include "callback/ClockOut.h"
#include "platform/Clock.h"
#include "platform/MidiService.h"
#include "platform/ScheduleClock.h"
#include "platform/SharedTempo.h"
#include "platform/Timer.h"
#include "platform/WindowMessages.h"
#include "sequencer/PassWalker.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"

#include <cstdint>

namespace kw {

// The engine's own bookkeeping, beside the shared records: the position inside the pass, and what
// has happened since the transport started. Reset by startTransport.
struct Playhead {
    PassWalker walker;
    // The tempo the timer runs at now; a tempo change in play is applied when `bpm` differs.
    int appliedBpm = 0;
    // A different pattern has just started (playback start, or a chain or song step to another
    // pattern): the next tick sends MIDI Start first when the pattern asks for it.
    bool patternStarting = true;
    // Stopped at a pass limit: further ticks play nothing until the transport stops.
    bool finished = false;
    std::uint64_t ticksPlayed = 0;
    std::uint64_t passesPlayed = 0;
    // Where and when the last tick played, for the time stamps of input entries: the pattern,
    // step and tick within the pass it played (before any move to the next pattern).
    std::uint64_t lastTickMicros = 0;
    int lastPattern = 0;
    int lastStep = 0;
    std::uint32_t lastTickInPass = 0;
    // Input messages dropped because the event ring was full.
    std::uint64_t droppedInput = 0;
    // The ideal time on `clock` of the timer tick being played (0 outside a timer tick) and of the
    // next one. Notes go out with it, so that a back end that places messages in time plays them
    // on the grid however late the timer thread woke.
    std::uint64_t tickNanos = 0;
    std::uint64_t nextTickNanos = 0;
    // The grid's period now: the exact period of `appliedBpm`, or the one a tempo from outside
    // asked for (setSchedulePeriod), which need not be a whole BPM.
    std::uint64_t periodNanos = 0;
    // A tempo from outside waiting for the next tick (0: none), and where that tempo's own ticks
    // fall when it has a grid (a transport's bars): its ticks are at gridOrigin + k x period.
    std::uint64_t requestedPeriod = 0;
    bool requestedOnGrid = false;
    std::int64_t requestedOrigin = 0;
    // The period that follows the one step that brings the grid onto the outside one.
    std::uint64_t followingPeriod = 0;
    // Playing on the shared tempo (SharedTempoSync.h): the ticks played since Start, and the
    // beats added to their count where the session's grid jumped.
    bool onSharedTempo = false;
    std::uint64_t sharedTicks = 0;
    double sharedBeatOffset = 0.0;
};

struct EngineContext {
    EngineContext(SequencerState* s, MidiService& m, TimerService& t, MessagePoster& p,
                  SequencerLock& l, const Clock& c)
        : state(s), midi(m), timer(t), poster(p), lock(l), clock(c) {}
    // Stops the clock that runs while stopped: its ticks must not outlive the context.
    ~EngineContext();
    EngineContext(const EngineContext&) = delete;
    EngineContext& operator=(const EngineContext&) = delete;

    // The clock the engine's ticks are scheduled on: `schedule` when one is set, else the MIDI
    // service's own clock.
    const ScheduleClock& activeSchedule() const { return schedule ? *schedule : serviceSchedule; }
    // The time the engine's schedule counts in, and the MIDI service's time of a moment of it.
    std::uint64_t scheduleNanos() const { return activeSchedule().nowNanos(); }
    std::uint64_t serviceNanosAt(std::uint64_t scheduleNanos) const {
        return activeSchedule().serviceNanosAt(scheduleNanos);
    }

    SequencerState* state;
    MidiService& midi;
    TimerService& timer;
    MessagePoster& poster;
    SequencerLock& lock;
    const Clock& clock;
    ServiceSchedule serviceSchedule{clock};
    // Another time base for the ticks (a JACK server's frames, a shared timeline), or null. Set
    // only while stopped, with setScheduleClock (Transport.h); it must outlive its use here.
    const ScheduleClock* schedule = nullptr;
    // The tempo comes from outside (a transport master): a tempo typed here is stored for the
    // bank but does not move the playing grid.
    bool externalTempo = false;
    // The tempo and bar grid shared with other programs (a Link session), or null. While it is
    // joined, playback follows it (SharedTempoSync.h). Set while stopped; it must outlive the
    // context.
    SharedTempo* sharedTempo = nullptr;
    Playhead playhead;
    ClockOutRun clockOut;
    // When non-zero, playback holds still after this many pattern passes in all (the headless
    // player's --passes); the transport is then stopped by its owner.
    std::uint64_t passLimit = 0;
};

} // namespace kw
