/*
 * Works out which open outputs get MIDI clock, sends the clock messages to them, and runs the
 * timer that keeps the clock going between playbacks. The window-thread side turns port names into
 * device ids and stores them in the context's clockOut under the sequencer lock. The engine side,
 * called with that lock held, works out the handles afresh for every message, so a new choice of
 * ports counts from the next one sent.
 */
#include "callback/ClockOut.h"

#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "platform/MidiBytes.h"
#include "platform/MidiService.h"
#include "platform/NamedPortBackend.h"
#include "sequencer/PassWalker.h"
#include "sequencer/Tempo.h"

#include <algorithm>

namespace kw {
namespace {

// A Song Position Pointer counts sixteenth notes in 14 bits.
constexpr std::uint32_t kMaxSongPosition = 0x3FFF;
constexpr std::uint32_t kTicksPerSixteenth = kTicksPerQuarter / 4;

bool wantsIdleClock(const ClockOutPorts& ports) {
    return ports.whileStopped && !ports.empty();
}

// A preset out of range counts as preset 0, as in playTick, so the length worked out here matches
// the ticks really played.
std::uint32_t passTicks(const SequencerState& s, const Pattern& pattern) {
    int preset = pattern.timingPreset;
    if (preset < 0 || preset >= kPresetCount) {
        preset = 0;
    }
    return PassWalker::passLength(s.presets[preset], pattern.lastStep);
}

} // namespace

std::string clockPortName(const std::string& listedName) {
    const std::string mark = NamedPortBackend::kAbsentMark;
    if (listedName.size() >= mark.size() &&
        listedName.compare(listedName.size() - mark.size(), mark.size(), mark) == 0) {
        return listedName.substr(0, listedName.size() - mark.size());
    }
    return listedName;
}

ClockOutPorts clockOutPortsFor(MidiService& midi, const std::vector<std::string>& names,
                               bool whileStopped) {
    ClockOutPorts ports;
    ports.whileStopped = whileStopped;
    const int count = midi.outDeviceCount();
    for (int id = 0; id < count; ++id) {
        const std::string name = clockPortName(midi.outDeviceName(id));
        // Two devices listed under the same name both match, and both get clock.
        if (std::find(names.begin(), names.end(), name) != names.end()) {
            ports.add(id);
        }
    }
    return ports;
}

void applyClockOut(EngineContext& c, const SyncSettings& settings, int bpm) {
    setClockOut(c, clockOutPortsFor(c.midi, settings.clockOutPorts, settings.clockWhileStopped),
                bpm);
}

void setClockOut(EngineContext& c, const ClockOutPorts& ports, int bpm) {
    std::uint16_t stale = 0;
    {
        SequencerGuard guard(c.lock);
        ClockOutRun& run = c.clockOut;
        // The whole record is replaced, ownHandles included: ports that come from clockOutPortsFor
        // carry none, so handles added earlier are dropped.
        run.ports = ports;
        const bool playing = c.state && c.state->playing != 0;
        if (!wantsIdleClock(ports)) {
            // Clearing the id under the lock silences the timer at once: a call that still arrives
            // before the kill no longer matches idleTimerId and sends nothing.
            stale = run.idleTimerId;
            // An idle clock that is already running is left alone and keeps its tempo, whatever
            // bpm says.
            run.idleTimerId = 0;
        } else if (!playing && run.idleTimerId == 0) {
            const int b = std::clamp(bpm, kMinBpm, kMaxBpm);
            run.idleBpm = b;
            // With zero here the first tick takes the current time, rather than carrying on the
            // grid of an earlier run.
            run.idleLastTickNanos = 0;
            // StartEngineTimer needs the lock held, and the callback takes it too, so no tick can
            // look for the id before it is stored.
            run.idleTimerId = StartEngineTimer(c, 0, TickPeriodNanos(b));
        }
    }
    // Killing waits for a running tick, which takes the lock: done without it.
    if (stale != 0) {
        c.timer.killEvent(stale);
    }
}

int clockHandles(const EngineContext& c, std::array<std::uint16_t, kMaxPorts>& handles) {
    const SequencerState* s = c.state;
    const ClockOutPorts& ports = c.clockOut.ports;
    int n = 0;
    if (!s || ports.empty()) {
        return 0;
    }
    // One device chosen for two ports still gets one clock.
    const auto take = [&](std::uint16_t h) {
        // Only the first n entries are searched, as the caller's array may hold anything beyond
        // them.
        if (h != 0 && n < kMaxPorts &&
            std::find(handles.begin(), handles.begin() + n, h) == handles.begin() + n) {
            handles[static_cast<std::size_t>(n++)] = h;
        }
    };
    const int outs = std::min<int>(s->outCount, kMaxPorts);
    for (int i = 0; i < outs; ++i) {
        if (ports.has(s->outDeviceIds[i])) {
            take(s->outHandles[i]);
        }
    }
    for (int i = 0; i < ports.ownCount && i < kMaxPorts; ++i) {
        take(ports.ownHandles[static_cast<std::size_t>(i)]);
    }
    return n;
}

bool isClockHandle(const EngineContext& c, std::uint16_t handle) {
    std::array<std::uint16_t, kMaxPorts> handles{};
    const int n = clockHandles(c, handles);
    return handle != 0 &&
           std::find(handles.begin(), handles.begin() + n, handle) != handles.begin() + n;
}

void sendToClockPorts(EngineContext& c, std::uint32_t message, std::uint64_t atNanos) {
    std::array<std::uint16_t, kMaxPorts> handles{};
    const int n = clockHandles(c, handles);
    for (int i = 0; i < n; ++i) {
        const std::uint16_t h = handles[static_cast<std::size_t>(i)];
        if (atNanos != 0) {
            c.midi.sendShortAt(h, message, c.serviceNanosAt(atNanos));
        } else {
            c.midi.sendShort(h, message);
        }
    }
}

std::uint32_t startSongPosition(const SequencerState& s) {
    if (s.playMode != 0) {
        return 0;
    }
    std::uint64_t ticks = 0;
    int guardCount = 0;
    for (const SongEntry* e = songEntry(s.songHead); e && guardCount < 0x10000;
         e = songEntry(e->next), ++guardCount) {
        if (e->pattern == s.currentPattern) {
            // A position between two sixteenths is taken back to the one before: a follower
            // cannot be placed in between.
            return static_cast<std::uint32_t>(
                std::min<std::uint64_t>(ticks / kTicksPerSixteenth, kMaxSongPosition));
        }
        // Entries before the playing one add their full length: 16 steps of 6 ticks, looped twice,
        // make 192 ticks, so the next entry starts at position 32. A loop count below 1 counts as
        // one, as in endPass.
        if (const Pattern* p = patternAt(&s, e->pattern)) {
            const int loops = p->loopCount < 1 ? 1 : p->loopCount;
            ticks += std::uint64_t{passTicks(s, *p)} * static_cast<std::uint64_t>(loops);
        }
    }
    // The playing pattern is not in the song, so playback is announced with a plain Start.
    return 0;
}

void sendClockStart(EngineContext& c, std::uint64_t atNanos) {
    const std::uint32_t position = startSongPosition(*c.state);
    if (position == 0) {
        sendToClockPorts(c, midi::kStart, atNanos);
        return;
    }
    // The 14 bits go out as two 7-bit halves, low first: position 200 is sent as 72 and 1, since 1
    // * 128 + 72 = 200.
    const std::uint32_t spp =
        makeShortMessage(midi::kSongPosition, static_cast<std::uint8_t>(position & 0x7F),
                         static_cast<std::uint8_t>((position >> 7) & 0x7F));
    sendToClockPorts(c, spp, atNanos);
    sendToClockPorts(c, midi::kContinue, atNanos);
}

// The idle timer holds a pointer to this context, so it must be killed before the members go. The
// kill comes after the guard's scope, because a tick under way needs the lock to finish.
EngineContext::~EngineContext() {
    std::uint16_t idle = 0;
    {
        SequencerGuard guard(lock);
        idle = clockOut.idleTimerId;
        clockOut.idleTimerId = 0;
    }
    if (idle != 0) {
        timer.killEvent(idle);
    }
}

} // namespace kw
