// Opening the MIDI devices a state names, and changing which devices those are.
//
// A state keeps its devices in two tables: `outDeviceIds`/`outHandles` make output ports 1..16
// and `inDeviceIds`/`inHandles` input ports 1..16. The functions here are the only code that
// fills the handle tables; they never show a message but return the failures in the order they
// happened, for the caller to put into words (the set-up dialog and the bank opening word an
// input failure differently).
//
// Window thread (or the thread that owns the state). Call without holding `lock`: the lock is
// taken in short sections, and never while an input is stopped (that waits for its callback,
// which takes the lock).
#pragma once

#include "platform/MidiService.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerLock.h"

#include <string>
#include <vector>

namespace kw {

// The engine's MIDI-input handler and its user data, given to every input opened.
struct InputHandler {
    MidiInputCallback callback = nullptr;
    void* userData = nullptr;
};

enum class DeviceDirection { Output, Input };

// One device that could not be opened (or, for an input, started): its table and its 0-based
// index there, and the MIDI system's reason when it gave one (the built-in synth says why its
// sound output did not open). Its handle stays 0, so nothing is ever sent on it or taken from it.
struct DeviceFailure {
    DeviceDirection direction;
    int index;
    std::string reason = {};
    bool operator==(const DeviceFailure&) const = default;
};

using DeviceFailures = std::vector<DeviceFailure>;

// The program's message for a failure: `standardText` ("Error opening midi device for
// output."), then the reason on a paragraph of its own when there is one.
inline std::string failureMessage(const char* standardText, const DeviceFailure& failure) {
    std::string text = standardText;
    if (!failure.reason.empty()) {
        text += "\n\n" + failure.reason;
    }
    return text;
}

// Opens the output and input devices a state names whose handles are all still 0 (a state just
// read from a file, or one whose ids were just filled in), stores their handles and resolves
// every track's port, then starts the inputs. Inputs are started only once every handle is in the
// state, so that no input callback ever sees a half-filled table. A null state does nothing.
DeviceFailures openStateDevices(MidiService& midi, SequencerLock& lock, SequencerState* state,
                                const InputHandler& inputs);

// The device ids, in port order, that are to become the state's ports (at most 16 of each).
struct DeviceSelection {
    std::vector<int> outputs;
    std::vector<int> inputs;
};

// Replaces the state's devices with the ones selected: the open inputs are stopped and closed
// and the new ones opened and started one by one (an input is started even when it failed to
// open, which its handle of 0 makes harmless); then every sounding track is released while its
// old output is still open, the old outputs are closed and the new ones opened; last, every
// track's port is resolved again. Failures to start an input are not reported here, only
// failures to open.
DeviceFailures reselectDevices(MidiService& midi, SequencerLock& lock, SequencerState* state,
                               const DeviceSelection& selection, const InputHandler& inputs);

} // namespace kw
