#include "callback/Transport.h"

#include "callback/Engine.h"
#include "callback/SharedTempoSync.h"
#include "platform/MidiBytes.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"

#include <array>
#include <vector>

namespace kw {
namespace {

// A timer taken out of service under the lock is killed here, without it: killing waits for a
// running tick, which needs the lock.
void killRetired(EngineContext& c, std::uint16_t retired) {
    if (retired == 0) {
        return;
    }
    c.timer.killEvent(retired);
    SequencerGuard guard(c.lock);
    if (c.clockOut.retiredTimerId == retired) {
        c.clockOut.retiredTimerId = 0;
    }
}

TransportStatus startLocked(EngineContext& c, const StartRequest& request, std::uint16_t& retired) {
    SequencerGuard guard(c.lock);
    SequencerState* s = c.state;
    if (!s) {
        return TransportStatus::NoState;
    }
    if (s->outCount == 0) {
        return TransportStatus::NoOutput;
    }
    if (s->playing != 0) {
        return TransportStatus::AlreadyPlaying;
    }
    if (request.pattern >= 0 && patternAt(s, request.pattern)) {
        s->currentPattern = static_cast<std::int16_t>(request.pattern);
    }
    s->startPattern = s->currentPattern;
    s->playPhase = 0;
    s->currentStep = 0;
    s->pendingPeriod = 0;
    s->stepMark = 31;
    s->songCursor = s->songHead;
    s->loopNumber = 1;
    const int bpm =
        request.bpm < kMinBpm ? kMinBpm : (request.bpm > kMaxBpm ? kMaxBpm : request.bpm);
    const std::uint64_t period =
        request.periodNanos != 0 ? request.periodNanos : TickPeriodNanos(bpm);
    c.playhead = Playhead{};
    c.playhead.appliedBpm = bpm;
    c.playhead.periodNanos = period;
    c.playhead.lastTickMicros = c.clock.nowMicros();
    ClockOutRun& clock = c.clockOut;
    // In a shared session the first tick waits for the session's next bar line, at least one
    // tick from now; the timer then starts on a grid of its own, as at a transport's bar line.
    const std::uint64_t firstTick = request.firstTickNanos != 0 ? request.firstTickNanos
                                    : s->followExtClock == 0 && sharedTempoLeads(c)
                                        ? startOnSharedTempo(c, period)
                                        : 0;
    if (s->followExtClock == 0 && clock.idleTimerId != 0 && firstTick == 0) {
        // The clock that ran while stopped becomes the playback timer, so that the first tick
        // falls on its grid: a follower sees no clock early or late at Start. The new period
        // counts from its last deadline, as the timer's does.
        s->timerId = clock.idleTimerId;
        clock.idleTimerId = 0;
        c.timer.setPeriod(s->timerId, period);
        c.playhead.nextTickNanos =
            clock.idleLastTickNanos != 0 ? clock.idleLastTickNanos + period : 0;
    } else if (s->followExtClock == 0) {
        if (clock.idleTimerId != 0) {
            // Playback starts on a grid of its own (a transport's bar line): the clock that ran
            // while stopped gives way to it.
            retired = clock.idleTimerId;
            clock.retiredTimerId = retired;
            clock.idleTimerId = 0;
        }
        // The lock is held, so the first tick cannot run before `playing` is set below.
        c.playhead.nextTickNanos = firstTick != 0 ? firstTick : c.scheduleNanos() + period;
        const std::uint16_t id = StartEngineTimer(c, firstTick, period);
        if (id == 0) {
            c.playhead.onSharedTempo = false;
            return TransportStatus::TimerNotCreated;
        }
        s->timerId = id;
    }
    s->playing = 1;
    return TransportStatus::Ok;
}

} // namespace

TransportStatus startTransport(EngineContext& c, const StartRequest& request) {
    std::uint16_t retired = 0;
    const TransportStatus status = startLocked(c, request, retired);
    killRetired(c, retired);
    return status;
}

bool setScheduleClock(EngineContext& c, const ScheduleClock* clock) {
    std::uint16_t retired = 0;
    {
        SequencerGuard guard(c.lock);
        if (c.state && c.state->playing != 0) {
            return false;
        }
        c.schedule = clock;
        ClockOutRun& run = c.clockOut;
        if (run.idleTimerId != 0) {
            // The clock that runs while stopped moves to the new time base, on a new grid.
            retired = run.idleTimerId;
            run.retiredTimerId = retired;
            run.idleLastTickNanos = 0;
            run.idleTimerId = StartEngineTimer(c, 0, TickPeriodNanos(run.idleBpm));
        }
    }
    killRetired(c, retired);
    return true;
}

void setSchedulePeriod(EngineContext& c, std::uint64_t periodNanos,
                       const std::int64_t* gridOrigin) {
    SequencerGuard guard(c.lock);
    if (!c.state || c.state->playing == 0 || c.state->timerId == 0 || periodNanos == 0) {
        return;
    }
    // Applied by the next tick itself, on the timer's thread: a period changed from here could
    // reach the timer after it has counted that tick's deadline, and the grid would part from it.
    Playhead& h = c.playhead;
    h.requestedPeriod = periodNanos;
    h.requestedOnGrid = gridOrigin != nullptr;
    h.requestedOrigin = gridOrigin ? *gridOrigin : 0;
}

void stopTransport(EngineContext& c) {
    std::uint16_t timerId = 0;
    bool wasPlaying = false;
    {
        SequencerGuard guard(c.lock);
        if (!c.state) {
            return;
        }
        wasPlaying = c.state->playing != 0;
        c.state->playing = 0;
        stopOnSharedTempo(c);
        timerId = c.state->timerId;
        c.state->timerId = 0;
        ClockOutRun& clock = c.clockOut;
        if (timerId != 0 && clock.ports.whileStopped && !clock.ports.empty() &&
            clock.idleTimerId == 0) {
            // The clock runs on at the tempo it had, on the same grid.
            clock.idleTimerId = timerId;
            clock.idleBpm = c.playhead.appliedBpm;
            const std::uint64_t period = c.playhead.periodNanos != 0
                                             ? c.playhead.periodNanos
                                             : TickPeriodNanos(c.playhead.appliedBpm);
            clock.idleLastTickNanos =
                c.playhead.nextTickNanos != 0 ? c.playhead.nextTickNanos - period : 0;
            timerId = 0;
        }
    }
    // Killing waits for a running tick, which needs the lock: so it is done without it. A tick that
    // slips in before the kill finds `playing` cleared and plays nothing.
    if (timerId != 0) {
        c.timer.killEvent(timerId);
    }
    SequencerGuard guard(c.lock);
    SequencerState* s = c.state;
    if (!s) {
        return;
    }
    ReleaseSoundingTracks(c.midi, patternAt(s, s->currentPattern));
    c.midi.sendShort(s->outHandles[0], midi::kStop);
    if (wasPlaying) {
        // Clock ports hear Stop once each; the first port has had it already.
        std::array<std::uint16_t, kMaxPorts> handles{};
        const int n = clockHandles(c, handles);
        for (int i = 0; i < n; ++i) {
            if (handles[static_cast<std::size_t>(i)] != s->outHandles[0]) {
                c.midi.sendShort(handles[static_cast<std::size_t>(i)], midi::kStop);
            }
        }
    }
}

void panic(EngineContext& c) {
    std::vector<std::uint16_t> handles;
    {
        SequencerGuard guard(c.lock);
        if (!c.state) {
            return;
        }
        for (int i = 0; i < c.state->outCount && i < kMaxPorts; ++i) {
            handles.push_back(c.state->outHandles[i]);
        }
    }
    for (std::uint16_t h : handles) {
        c.midi.resetOutput(h);
    }
}

TempoStatus changeTempo(EngineContext& c, int bpm, std::uint64_t* takesEffectAt) {
    SequencerGuard guard(c.lock);
    SequencerState* s = c.state;
    if (s && s->playing == 0 && c.clockOut.idleTimerId != 0 && bpm >= kMinBpm) {
        // The clock that runs while stopped follows the tempo field, which the next Start takes.
        c.clockOut.idleBpm = bpm > kMaxBpm ? kMaxBpm : bpm;
        c.timer.setPeriod(c.clockOut.idleTimerId, TickPeriodNanos(c.clockOut.idleBpm));
    }
    if (!s || bpm < kMinBpm) {
        return TempoStatus::Ignored;
    }
    const int b = bpm > kMaxBpm ? kMaxBpm : bpm;
    s->bpm = static_cast<std::int16_t>(b);
    if (s->followExtClock == 0) {
        sendTempoToSession(c, b);
    }
    if (s->followExtClock != 0 || s->playing == 0 || c.externalTempo) {
        return TempoStatus::Stored;
    }
    if (c.playhead.onSharedTempo) {
        // The session has the new tempo, and the next tick's deadline comes from it.
        return TempoStatus::Applied;
    }
    s->pendingPeriod = static_cast<std::int16_t>(TickPeriodMs(b));
    if (takesEffectAt) {
        *takesEffectAt = c.playhead.nextTickNanos;
    }
    return TempoStatus::Applied;
}

SongEntry* replaceSong(SequencerLock& lock, SequencerState* s, SongEntry* newHead) {
    SequencerGuard guard(lock);
    if (!s) {
        return nullptr;
    }
    SongEntry* old = songEntry(s->songHead);
    s->songHead = farOf(newHead);
    // No entry yet (null) makes the engine go to the head once the playing pattern's passes end.
    SongEntry* cursor = nullptr;
    int guardCount = 0;
    for (SongEntry* e = newHead; e && guardCount < 0x10000; e = songEntry(e->next), ++guardCount) {
        if (e->pattern == s->currentPattern) {
            cursor = e;
            break;
        }
    }
    s->songCursor = farOf(cursor);
    return old;
}

ReceivedMidi takeReceivedMidi(SequencerState* state) {
    ReceivedMidi received;
    while (const RingEntry* e = TakeEvent(ringOf(state))) {
        const RingEntry entry = *e;
        const std::uint8_t status = messageStatus(entry.message);
        if (midi::kindOf(status) == midi::kNoteOn && messageData2(entry.message) != 0) {
            received.notes.push_back(entry);
        } else if (entry.message == midi::kStart || entry.message == midi::kStop) {
            received.startStop = entry.message;
        }
    }
    return received;
}

TransportRequest externalTransportRequest(const SequencerState& state, std::uint32_t startStop) {
    if (state.extStartStop == 0) {
        return TransportRequest::None;
    }
    if (startStop == midi::kStart && state.playing == 0) {
        return TransportRequest::Start;
    }
    if (startStop == midi::kStop && state.playing != 0) {
        return TransportRequest::Stop;
    }
    return TransportRequest::None;
}

} // namespace kw
