// Output devices opened as a state's ports in tests, through the engine's device set-up as the
// set-up dialog opens them, so that every rig fills the port tables the way the program does.
#pragma once

#include "sequencer/DeviceSetup.h"

#include <cstdint>
#include <vector>

namespace kw::test {

// Makes the devices `ids` the state's output ports 1, 2, ... (and no inputs), resolves every
// track's port, and returns the handles in port order; a device that failed to open has 0.
inline std::vector<std::uint16_t> openOutputPorts(MidiService& midi, SequencerLock& lock,
                                                  SequencerState* state, std::vector<int> ids) {
    reselectDevices(midi, lock, state, DeviceSelection{std::move(ids), {}}, {});
    std::vector<std::uint16_t> handles;
    for (int i = 0; i < state->outCount; ++i) {
        handles.push_back(state->outHandles[i]);
    }
    return handles;
}

} // namespace kw::test
