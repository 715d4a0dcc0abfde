#include "callback/Engine.h"

#include "callback/ClockOut.h"
#include "callback/RingStamp.h"
#include "callback/SharedTempoSync.h"
#include "platform/MidiBytes.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace kw {
namespace {

// The period the engine's grid runs at for a tempo, within the tempo range.
std::uint64_t gridPeriodFor(int bpm);

// The ideal time of the tick the timer has just called for: the grid's next point, unless the
// call seems early, or more than two periods behind (the timer skipped ticks), when the count
// starts again from now.
std::uint64_t idealTickTime(std::uint64_t next, std::uint64_t now, std::uint64_t period) {
    if (next == 0 || next > now || now - next > 2 * period) {
        return now;
    }
    return next;
}

// A track's message in release form: a note-on of velocity 0. The third byte is masked so that a
// track whose message was stored with a velocity can never turn its release into a note-on.
std::uint32_t releaseMessage(std::uint32_t message) {
    return message & 0xFFFFu;
}

void releaseTrack(MidiService& midi, Track& track) {
    midi.sendShort(track.outHandle, releaseMessage(track.message));
    track.sounding = 0;
}

// The period the timer runs at for a tempo, which is kept within the tempo range.
std::uint64_t gridPeriodFor(int bpm) {
    return TickPeriodNanos(bpm < kMinBpm ? kMinBpm : (bpm > kMaxBpm ? kMaxBpm : bpm));
}

// Sends with the ideal time of the timer tick being played, when there is one.
MidiResult sendOnTick(EngineContext& c, std::uint16_t handle, std::uint32_t message) {
    const std::uint64_t at = c.playhead.tickNanos;
    return at != 0 ? c.midi.sendShortAt(handle, message, c.serviceNanosAt(at))
                   : c.midi.sendShort(handle, message);
}

void releaseOnTick(EngineContext& c, Track& track) {
    sendOnTick(c, track.outHandle, releaseMessage(track.message));
    track.sounding = 0;
}

void fireStep(EngineContext& c, Pattern& pattern, int step) {
    SequencerState& s = *c.state;
    for (int i = 0; i < kTracksPerPattern; ++i) {
        Track& track = pattern.tracks[i];
        const std::uint8_t velocity = track.steps[step] & kStepVelocityMask;
        if (velocity == 0 || s.trackMute[i] != 0) {
            continue;
        }
        const std::uint32_t message = track.message;
        const std::uint32_t on = releaseMessage(message) | (std::uint32_t{velocity} << 16);
        if (isControllerTrack(message)) {
            // A controller value has nothing to end: it is sent and forgotten.
            sendOnTick(c, track.outHandle, on);
            continue;
        }
        if (track.sounding != 0) {
            releaseOnTick(c, track);
        }
        if (sendOnTick(c, track.outHandle, on) == MidiResult::Ok) {
            track.sounding = 1;
        }
    }
}

void releaseStep(EngineContext& c, Pattern& pattern, int step) {
    for (Track& track : pattern.tracks) {
        if ((track.steps[step] & kStepEndBit) != 0 && track.sounding != 0 &&
            !isControllerTrack(track.message)) {
            releaseOnTick(c, track);
        }
    }
}

void post(EngineContext& c, std::uint32_t message, std::uint32_t wParam) {
    c.poster.post(c.state->notifyWindow, message, wParam, 0);
}

// The pattern that follows the current one once its passes are played; advances the song cursor.
int followingPattern(SequencerState& s) {
    const int current = s.currentPattern;
    if (s.playMode == 0) {
        // The cursor is always a live entry or null: the song is only ever replaced under the lock
        // by replaceSong, which moves the cursor into the new list.
        const SongEntry* entry = songEntry(s.songCursor);
        const SongEntry* next = entry ? songEntry(entry->next) : nullptr;
        if (!next) {
            next = songEntry(s.songHead); // the song starts again from its first entry
        }
        if (!next) {
            return current;
        }
        s.songCursor = farOf(next);
        return patternAt(&s, next->pattern) ? next->pattern : current;
    }
    const Pattern* pattern = patternAt(&s, current);
    const int chain = pattern ? pattern->chainTo : current;
    return patternAt(&s, chain) ? chain : current;
}

void endPass(EngineContext& c, Pattern& pattern) {
    SequencerState& s = *c.state;
    Playhead& h = c.playhead;
    ++h.passesPlayed;
    if (c.passLimit != 0 && h.passesPlayed >= c.passLimit) {
        h.finished = true;
        return;
    }
    // A loop count below 1 (typed as 0, or from a damaged bank) plays the pattern once.
    const int loops = pattern.loopCount < 1 ? 1 : pattern.loopCount;
    if (s.loopNumber < loops) {
        s.loopNumber = static_cast<std::int16_t>(s.loopNumber + 1);
        return;
    }
    const int next = followingPattern(s);
    if (next != s.currentPattern) {
        for (Track& track : pattern.tracks) {
            if (track.sounding != 0) {
                releaseOnTick(c, track);
            }
        }
    }
    // Only a different pattern starts anew. A slaved device restarts at every MIDI Start, so the
    // same pattern played on (a chain to itself, the default, or a song entry repeating the one
    // before) must not send it again at each round of passes.
    h.patternStarting = next != s.currentPattern;
    s.currentPattern = static_cast<std::int16_t>(next);
    s.loopNumber = 1;
}

void applyTempoChange(EngineContext& c) {
    SequencerState& s = *c.state;
    // pendingPeriod is only non-zero after a tempo change in this play (Start clears it), so a
    // stale `bpm` left from before Start never overrides the tempo the timer was started with.
    if (s.pendingPeriod == 0 || s.bpm < kMinBpm || s.bpm == c.playhead.appliedBpm ||
        c.externalTempo) {
        return;
    }
    const int bpm = s.bpm > kMaxBpm ? kMaxBpm : s.bpm;
    if (s.timerId != 0) {
        c.timer.setPeriod(s.timerId, TickPeriodNanos(bpm));
    }
    c.playhead.appliedBpm = s.bpm;
    c.playhead.periodNanos = TickPeriodNanos(bpm);
}

// A tempo from outside (setSchedulePeriod), at the tick of ideal time `ideal`: the ticks after it
// are the new period apart, or, on an outside grid, the next one goes to the outside tick of its
// own number (counted from Start) and the new period follows from there, so that the patterns
// stay on the outside bars.
void applyScheduleChange(EngineContext& c, std::uint64_t ideal) {
    Playhead& h = c.playhead;
    const std::uint16_t id = c.state->timerId;
    if (h.requestedPeriod != 0) {
        const std::uint64_t period = h.requestedPeriod;
        std::uint64_t step = period;
        if (h.requestedOnGrid) {
            // This tick is number ticksPlayed; the next one is due at its number on the grid, but
            // never sooner than a quarter of a tick from now, so that a late change cannot pile
            // ticks up.
            const double p = static_cast<double>(period);
            const double next =
                static_cast<double>(h.requestedOrigin) + static_cast<double>(h.ticksPlayed + 1) * p;
            const double gap = next - static_cast<double>(ideal);
            step = static_cast<std::uint64_t>(std::max(gap, p / 4));
            h.followingPeriod = step != period ? period : 0;
        }
        h.requestedPeriod = 0;
        h.requestedOnGrid = false;
        h.periodNanos = step;
        if (id != 0) {
            c.timer.setPeriod(id, step);
        }
    } else if (h.followingPeriod != 0) {
        h.periodNanos = h.followingPeriod;
        h.followingPeriod = 0;
        if (id != 0) {
            c.timer.setPeriod(id, h.periodNanos);
        }
    }
}

void playTick(EngineContext& c) {
    assert(c.lock.heldByThisThread());
    SequencerState& s = *c.state;
    Playhead& h = c.playhead;
    if (h.finished) {
        return;
    }
    Pattern* pattern = patternAt(&s, s.currentPattern);
    if (!pattern) {
        return;
    }
    h.lastTickMicros = c.clock.nowMicros();
    const bool playbackStarts = h.ticksPlayed == 0;
    ++h.ticksPlayed;
    // Clock ports hear Start (or where the song resumes) before the first clock, and one clock
    // per tick before the tick's notes, all at the tick's time.
    if (playbackStarts) {
        sendClockStart(c, h.tickNanos);
    }
    if (h.patternStarting) {
        h.patternStarting = false;
        // A clock port has just been told where playback begins: a second Start there would
        // restart a follower that is already running (or undo the song position it was given).
        if (pattern->sendMidiStart != 0 && s.outCount > 0 &&
            !(playbackStarts && isClockHandle(c, s.outHandles[0]))) {
            sendOnTick(c, s.outHandles[0], midi::kStart);
        }
    }
    sendToClockPorts(c, midi::kTimingClock, h.tickNanos);
    int preset = pattern->timingPreset;
    if (preset < 0 || preset >= kPresetCount) {
        preset = 0;
    }
    const PassTick t = h.walker.advance(s.presets[preset], pattern->lastStep);
    s.currentStep = static_cast<std::int16_t>(t.step);
    h.lastPattern = s.currentPattern;
    h.lastStep = t.step;
    h.lastTickInPass = t.tick;
    if (t.fires) {
        fireStep(c, *pattern, t.step);
    }
    if (t.releases) {
        releaseStep(c, *pattern, t.step);
    }
    if (t.passEnds) {
        endPass(c, *pattern);
    }
    if (t.fires) {
        s.stepMark = static_cast<std::int16_t>(t.step);
        post(c, wm::Timer, 0);
    }
}

// The 1-based output port number that learned notes from input `handle` are given.
std::int16_t learnPortFor(const SequencerState& s, std::uint16_t handle) {
    for (int i = 0; i < s.inCount && i < kMaxPorts; ++i) {
        if (s.inHandles[i] == handle) {
            if (i < s.outCount) {
                return static_cast<std::int16_t>(i + 1);
            }
            break;
        }
    }
    return s.outCount > 0 ? 1 : 0;
}

RingStamp stampNow(const EngineContext& c, std::uint64_t micros) {
    const SequencerState& s = *c.state;
    RingStamp stamp;
    if (s.playing == 0) {
        return stamp;
    }
    const Playhead& h = c.playhead;
    if (h.ticksPlayed == 0) {
        // Started, but the first tick is still to come: the music is at its very beginning.
        stamp.pattern = static_cast<std::uint8_t>(s.currentPattern);
        stamp.step = 0;
        stamp.tick = 0;
    } else {
        stamp.pattern = static_cast<std::uint8_t>(h.lastPattern);
        stamp.step = static_cast<std::uint8_t>(h.lastStep);
        stamp.tick = saturate16(h.lastTickInPass);
    }
    const std::uint64_t last = c.playhead.lastTickMicros;
    stamp.microsSinceTick = saturate16(micros > last ? micros - last : 0);
    return stamp;
}

// Enters one message into the ring; false when the ring is full or missing.
bool enqueue(EngineContext& c, std::uint32_t message, std::uint64_t micros) {
    EventRing* ring = ringOf(c.state);
    if (!ring || ring->capacity == 0) {
        return false;
    }
    if (ring->waitingCount >= ring->capacity) {
        ++c.playhead.droppedInput;
        return false;
    }
    RingEntry* entry = farTo<RingEntry>(ring->writePos);
    if (!entry) {
        return false;
    }
    writeStamp(entry, stampNow(c, micros));
    entry->message = message;
    const std::uint32_t next = std::uint32_t{farOffset(ring->writePos)} + kRingEntrySize;
    ring->writePos = farOffset(ring->end) <= next
                         ? ring->start
                         : makeFar(farSelector(ring->writePos), static_cast<std::uint16_t>(next));
    // The entry is complete before the count exposes it.
    ring->waitingCount = ring->waitingCount + 1;
    return true;
}

std::uint64_t gridPeriod(const Playhead& h) {
    return h.periodNanos != 0 ? h.periodNanos : gridPeriodFor(h.appliedBpm);
}

} // namespace

void EnginePlayTick(EngineContext& c) {
    playTick(c);
}

void ReleaseSoundingTracks(MidiService& midi, Pattern* pattern) {
    if (!pattern) {
        return;
    }
    for (Track& track : pattern->tracks) {
        if (track.sounding != 0) {
            releaseTrack(midi, track);
        }
    }
}

std::uint16_t StartEngineTimer(EngineContext& c, std::uint64_t firstNanos,
                               std::uint64_t periodNanos) {
    assert(c.lock.heldByThisThread());
    if (!c.schedule && firstNanos == 0) {
        return c.timer.setEvent(periodNanos, EngineTimerCallback, &c);
    }
    const std::uint64_t first = firstNanos != 0 ? firstNanos : c.scheduleNanos() + periodNanos;
    return c.timer.setEventOn(c.activeSchedule(), first, periodNanos, EngineTimerCallback, &c);
}

void EngineTimerCallback(std::uint16_t timerId, void* userData) {
    auto& c = *static_cast<EngineContext*>(userData);
    SequencerGuard guard(c.lock);
    if (!c.state || (timerId != 0 && timerId == c.clockOut.retiredTimerId)) {
        return;
    }
    if (c.state->playing == 0) {
        ClockOutRun& run = c.clockOut;
        if (timerId != 0 && timerId == run.idleTimerId) {
            // The clock that runs while stopped keeps to its grid as playback does.
            const std::uint64_t period = gridPeriodFor(run.idleBpm);
            const std::uint64_t next =
                run.idleLastTickNanos != 0 ? run.idleLastTickNanos + period : 0;
            run.idleLastTickNanos = idealTickTime(next, c.scheduleNanos(), period);
            sendToClockPorts(c, midi::kTimingClock, run.idleLastTickNanos);
        }
        return;
    }
    if (c.state->followExtClock != 0) {
        return;
    }
    if (c.playhead.onSharedTempo) {
        playSharedTempoTick(c);
        return;
    }
    // The timer keeps to an exact grid, which the playhead follows from the start on.
    Playhead& h = c.playhead;
    const std::uint64_t ideal = idealTickTime(h.nextTickNanos, c.scheduleNanos(), gridPeriod(h));
    h.tickNanos = ideal;
    applyTempoChange(c);
    applyScheduleChange(c, ideal);
    playTick(c);
    // A new tempo counts from this tick's deadline, as the timer's new period does.
    h.nextTickNanos = ideal + gridPeriod(h);
    h.tickNanos = 0;
}

void EngineMidiInput(std::uint16_t handle, std::uint32_t message, std::uint64_t timestampMicros,
                     void* userData) {
    auto& c = *static_cast<EngineContext*>(userData);
    SequencerGuard guard(c.lock);
    if (!c.state) {
        return;
    }
    SequencerState& s = *c.state;
    const std::uint8_t status = messageStatus(message);
    if (status == midi::kTimingClock) {
        if (s.playing != 0 && s.followExtClock != 0) {
            playTick(c);
        }
        return;
    }
    if (status == midi::kStart || status == midi::kStop) {
        if (enqueue(c, status, timestampMicros)) {
            post(c, wm::MidiEvents, 0);
        }
        return;
    }
    if (status < midi::kNoteOff || status >= midi::kSystem) {
        return; // running data or system messages the engine has no use for
    }
    const std::uint8_t kind = midi::kindOf(status);
    const std::uint8_t data1 = messageData1(message) & 0x7F;
    const std::uint8_t data2 = messageData2(message) & 0x7F;
    const std::uint32_t dataWord = std::uint32_t{data1} | (std::uint32_t{data2} << 8);
    if (handle != 0 && handle == s.controllerHandle &&
        (status & midi::kChannelMask) == s.controllerChannel) {
        if (kind == midi::kNoteOn && data2 != 0) {
            post(c, wm::ControllerNote, dataWord);
        } else if (kind == midi::kControlChange) {
            post(c, wm::ControllerChange, dataWord);
        }
        return;
    }
    if (kind == midi::kNoteOn && data2 != 0) {
        s.learnPort = learnPortFor(s, handle);
        if (enqueue(c, makeShortMessage(status, data1, data2), timestampMicros)) {
            post(c, wm::MidiEvents, 0);
        }
    }
}

} // namespace kw
