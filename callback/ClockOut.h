// MIDI clock out: Timing Clock (0xF8), Start, Stop, Continue and Song Position Pointer, sent to
// the output ports the user chose for it, so that an arpeggiator, a delay or a second sequencer
// can follow Kettlewerk.
//
// The engine's tick is 1/24 quarter note, which is exactly the MIDI clock's: every tick played
// sends one 0xF8 to each clock port, with the tick's ideal time, so that a back end that places
// messages in time (JACK) puts each clock on its frame as it does the notes, and a tempo change
// glides the clock with the ticks. The first tick of a playback sends Start before its clock; in
// Song mode, a playback that resumes at a pattern further into the song sends Song Position
// Pointer and Continue instead, so that a follower picks up at the same place. Stop sends Stop.
// With `whileStopped`, the clock keeps running between playbacks (some devices take their tempo
// from it): the timer goes on ticking at the last tempo, and the next Start plays on its grid.
//
// Clock ports are chosen by device id; the program keeps them in its profile by port name and
// turns names into ids (clockOutPortsFor), so that the bank format stays as it is.
#pragma once

#include "callback/SyncSettings.h"
#include "sequencer/Records.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kw {

class MidiService;
struct EngineContext;

struct ClockOutPorts {
    std::array<std::int16_t, kMaxPorts> devices{};
    int count = 0;
    bool whileStopped = false;
    // Outputs opened for clock alone, outside the state's port table (the headless player's
    // --clock-out to a device no track plays on). Their owner opens and closes them.
    std::array<std::uint16_t, kMaxPorts> ownHandles{};
    int ownCount = 0;

    bool has(int deviceId) const {
        for (int i = 0; i < count && i < kMaxPorts; ++i) {
            if (devices[static_cast<std::size_t>(i)] == deviceId) {
                return true;
            }
        }
        return false;
    }
    bool add(int deviceId) {
        if (has(deviceId) || count >= kMaxPorts || deviceId < 0) {
            return false;
        }
        devices[static_cast<std::size_t>(count++)] = static_cast<std::int16_t>(deviceId);
        return true;
    }
    bool addOwnHandle(std::uint16_t handle) {
        if (handle == 0 || ownCount >= kMaxPorts) {
            return false;
        }
        ownHandles[static_cast<std::size_t>(ownCount++)] = handle;
        return true;
    }
    bool empty() const { return count == 0 && ownCount == 0; }
};

// The engine's clock-out bookkeeping, beside the playhead; guarded by the sequencer lock.
struct ClockOutRun {
    ClockOutPorts ports;
    // The timer that keeps the clock going while stopped (0: none), its tempo and the ideal time
    // of its last tick on the engine's time base.
    std::uint16_t idleTimerId = 0;
    int idleBpm = 120;
    std::uint64_t idleLastTickNanos = 0;
    // A timer being taken out of service, whose calls do nothing until it is killed.
    std::uint16_t retiredTimerId = 0;
};

// The lasting name of a device as lists show it: without the mark an absent port carries.
std::string clockPortName(const std::string& listedName);

// The device ids of the outputs whose names are in `names`. Window thread.
ClockOutPorts clockOutPortsFor(MidiService& midi, const std::vector<std::string>& names,
                               bool whileStopped);

// The clock choices of `settings`, by name, for this context's outputs: clockOutPortsFor, then
// setClockOut. Window thread.
void applyClockOut(EngineContext& context, const SyncSettings& settings, int bpm);

// Makes `ports` the clock ports. While stopped, starts the clock at `bpm` when `whileStopped`
// asks for it, or stops it when it no longer does. Window thread; takes the lock itself.
void setClockOut(EngineContext& context, const ClockOutPorts& ports, int bpm);

// For the engine (lock held): the open output handles that get clock, each once; the count.
int clockHandles(const EngineContext& context, std::array<std::uint16_t, kMaxPorts>& handles);
bool isClockHandle(const EngineContext& context, std::uint16_t handle);
// Sends one message to every clock port, with the time it is meant for (0: now).
void sendToClockPorts(EngineContext& context, std::uint32_t message, std::uint64_t atNanos);
// The Song Position Pointer a playback starting now begins at, in sixteenth notes (6 ticks): the
// playing pattern's first entry in the song when that is not the first; 0 in Pattern mode.
std::uint32_t startSongPosition(const SequencerState& state);
// Start, or Song Position Pointer and Continue, at the first tick of a playback.
void sendClockStart(EngineContext& context, std::uint64_t atNanos);

} // namespace kw
