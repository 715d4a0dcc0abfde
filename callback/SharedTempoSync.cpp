#include "callback/SharedTempoSync.h"

#include "callback/Engine.h"
#include "platform/SharedTempo.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace kw {
namespace {

// A tick due this close ahead is played now, with its due time: the back end places it there, and
// a second wake-up for less than this would cost more than it gains.
constexpr std::int64_t kPlayAheadNanos = 1'000'000;
// How far behind a tick may fall before the session's grid is taken to have jumped.
constexpr std::int64_t kJumpNanos = 50'000'000;

double beatOfTick(const Playhead& h, std::uint64_t tick) {
    return h.sharedBeatOffset + static_cast<double>(tick) / kTicksPerQuarter;
}

std::int64_t signedNanos(std::uint64_t n) {
    return static_cast<std::int64_t>(n);
}

// The next call of the timer at `due`: its period counts from the deadline it fired at last.
void timerTo(EngineContext& c, std::int64_t due) {
    Playhead& h = c.playhead;
    const std::int64_t period = std::max<std::int64_t>(due - signedNanos(h.nextTickNanos), 1000);
    if (c.state->timerId != 0) {
        c.timer.setPeriod(c.state->timerId, static_cast<std::uint64_t>(period));
    }
    h.nextTickNanos = h.nextTickNanos + static_cast<std::uint64_t>(period);
}

} // namespace

bool sharedTempoLeads(const EngineContext& c) {
    return c.sharedTempo && c.sharedTempo->joined() && !c.schedule && c.state &&
           c.state->followExtClock == 0;
}

std::uint64_t startOnSharedTempo(EngineContext& c, std::uint64_t leadNanos) {
    assert(c.lock.heldByThisThread());
    SharedTempo& tempo = *c.sharedTempo;
    tempo.capture();
    const std::int64_t asked = signedNanos(c.scheduleNanos() + leadNanos);
    const std::int64_t start = std::max(tempo.startAtBar(asked), asked);
    Playhead& h = c.playhead;
    h.onSharedTempo = true;
    h.sharedBeatOffset = 0;
    h.sharedTicks = 0;
    return static_cast<std::uint64_t>(start);
}

void playSharedTempoTick(EngineContext& c) {
    assert(c.lock.heldByThisThread());
    SequencerState& s = *c.state;
    Playhead& h = c.playhead;
    SharedTempo& tempo = *c.sharedTempo;
    tempo.capture();
    const std::int64_t now = signedNanos(c.scheduleNanos());
    std::int64_t due = tempo.timeAtBeat(beatOfTick(h, h.sharedTicks));
    if (due < now - kJumpNanos) {
        // The grid jumped back: whole bars later, this tick is in phase with the session again.
        const double behind = tempo.beatAt(now) - beatOfTick(h, h.sharedTicks);
        h.sharedBeatOffset += SharedTempo::kQuantum * std::ceil(behind / SharedTempo::kQuantum);
        due = tempo.timeAtBeat(beatOfTick(h, h.sharedTicks));
    }
    if (due > now + kPlayAheadNanos) {
        // Early: the session slowed down, or its grid moved on. Wait for the tick where it is now.
        if (due != signedNanos(h.nextTickNanos)) {
            timerTo(c, due);
        }
        return;
    }
    // The tempo the session plays is the one the bank shows; the panel hears it from the session.
    const int bpm = std::clamp(static_cast<int>(std::lround(tempo.tempo())), kMinBpm, kMaxBpm);
    s.bpm = static_cast<std::int16_t>(bpm);
    h.appliedBpm = bpm;
    h.tickNanos = static_cast<std::uint64_t>(std::max<std::int64_t>(due, 1));
    EnginePlayTick(c);
    h.tickNanos = 0;
    ++h.sharedTicks;
    timerTo(c, tempo.timeAtBeat(beatOfTick(h, h.sharedTicks)));
}

void sendTempoToSession(EngineContext& c, int bpm) {
    assert(c.lock.heldByThisThread());
    if (!c.sharedTempo || !c.sharedTempo->joined()) {
        return;
    }
    SharedTempo& tempo = *c.sharedTempo;
    tempo.capture();
    if (std::lround(tempo.tempo()) != bpm) {
        tempo.setTempo(bpm, signedNanos(c.scheduleNanos()));
    }
}

void applySharedTempo(EngineContext& c, const SyncSettings& settings) {
    SharedTempo* tempo = nullptr;
    {
        SequencerGuard guard(c.lock);
        tempo = c.sharedTempo;
    }
    if (tempo) {
        tempo->shareStartStop(settings.linkStartStop);
        tempo->join(settings.link);
    }
}

TransportRequest sessionTransportRequest(EngineContext& c, bool sessionPlaying) {
    SequencerGuard guard(c.lock);
    if (!c.state || !c.sharedTempo || !c.sharedTempo->joined() ||
        !c.sharedTempo->startStopShared()) {
        return TransportRequest::None;
    }
    if (sessionPlaying && c.state->playing == 0) {
        return TransportRequest::Start;
    }
    if (!sessionPlaying && c.state->playing != 0) {
        return TransportRequest::Stop;
    }
    return TransportRequest::None;
}

int followSessionTempo(EngineContext& c, double bpm) {
    SequencerGuard guard(c.lock);
    if (!c.state || !(bpm > 0)) {
        return 0;
    }
    const int rounded = std::clamp(static_cast<int>(std::lround(bpm)), kMinBpm, kMaxBpm);
    c.state->bpm = static_cast<std::int16_t>(rounded);
    ClockOutRun& run = c.clockOut;
    if (c.state->playing == 0 && run.idleTimerId != 0 && run.idleBpm != rounded) {
        // The clock that runs while stopped keeps the session's tempo too.
        run.idleBpm = rounded;
        c.timer.setPeriod(run.idleTimerId, TickPeriodNanos(rounded));
    }
    return rounded;
}

void stopOnSharedTempo(EngineContext& c) {
    assert(c.lock.heldByThisThread());
    if (c.playhead.onSharedTempo && c.sharedTempo && c.sharedTempo->joined()) {
        c.sharedTempo->capture();
        c.sharedTempo->announceStop(signedNanos(c.scheduleNanos()));
    }
    c.playhead.onSharedTempo = false;
}

} // namespace kw
