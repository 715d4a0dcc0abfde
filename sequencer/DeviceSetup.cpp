/*
 * Opens the MIDI ports named in a state's device tables and records their handles there, either
 * for a state with nothing open yet or in place of the ports it has. The shared tables are changed
 * only in short locked sections, while ports are opened, closed, started and stopped with the lock
 * free. Both entry points resolve the tracks' ports once the output handles are stored, and both
 * return the failures they gathered as a list of table positions.
 */
#include "sequencer/DeviceSetup.h"

#include "sequencer/Editing.h"
#include "sequencer/SequencerState.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace kw {

namespace {

// Caps a stored count so that loops over the tables stay inside them: with 16 ports, a count of 20
// gives 16.
int tableCount(std::uint16_t count) {
    return std::min<int>(count, kMaxPorts);
}

// Ids past the first kMaxPorts are dropped without an entry in the failures.
std::size_t selectedCount(const std::vector<int>& ids) {
    return std::min<std::size_t>(ids.size(), kMaxPorts);
}

// Empties the input table under the lock, then stops and closes what it held without the lock.
void closeInputs(MidiService& midi, SequencerLock& lock, SequencerState* state,
                 std::size_t newCount) {
    std::vector<std::uint16_t> old;
    {
        SequencerGuard guard(lock);
        for (int i = 0; i < tableCount(state->inCount); ++i) {
            old.push_back(state->inHandles[i]);
            state->inHandles[i] = 0;
            state->inDeviceIds[i] = -1;
        }
        // Set in the same locked section that empties the slots, so whoever takes the lock next
        // finds the new count with the old handles already gone.
        state->inCount = static_cast<std::uint16_t>(newCount);
    }
    // The guard has ended by here: stopping waits for the input callback, which may itself be
    // waiting for the lock, so holding it would deadlock.
    for (std::uint16_t handle : old) {
        midi.stopInput(handle);
        midi.closeInput(handle);
    }
}

void reopenInputs(MidiService& midi, SequencerLock& lock, SequencerState* state,
                  const std::vector<int>& ids, const InputHandler& inputs,
                  DeviceFailures& failures) {
    const std::size_t count = selectedCount(ids);
    closeInputs(midi, lock, state, count);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t handle = 0;
        {
            SequencerGuard guard(lock);
            state->inDeviceIds[i] = static_cast<std::int16_t>(ids[i]);
        }
        const MidiResult result = midi.openInput(ids[i], inputs.callback, inputs.userData, &handle);
        {
            SequencerGuard guard(lock);
            // Stored before the input is started, so the slot is filled by the time its callback
            // can run.
            state->inHandles[i] = handle;
        }
        if (result != MidiResult::Ok) {
            failures.push_back({DeviceDirection::Input, static_cast<int>(i)});
        }
        midi.startInput(handle); // also after a failure; a handle of 0 is refused quietly
    }
}

void reopenOutputs(MidiService& midi, SequencerLock& lock, SequencerState* state,
                   const std::vector<int>& ids, DeviceFailures& failures) {
    const std::size_t count = selectedCount(ids);
    std::vector<std::uint16_t> old;
    {
        SequencerGuard guard(lock);
        // A note still sounding would hang on an instrument whose port is closed under it, so
        // every sounding track is released while its device is still open.
        for (int p = 0; p < state->patternCount; ++p) {
            if (Pattern* pattern = patternAt(state, p)) {
                for (Track& track : pattern->tracks) {
                    ReleaseTrack(midi, &track);
                }
            }
        }
        for (int i = 0; i < tableCount(state->outCount); ++i) {
            old.push_back(state->outHandles[i]);
            state->outHandles[i] = 0;
            state->outDeviceIds[i] = -1;
        }
        // Count and ids change together under one lock; the handles follow one at a time as each
        // port opens.
        state->outCount = static_cast<std::uint16_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            state->outDeviceIds[i] = static_cast<std::int16_t>(ids[i]);
        }
    }
    for (std::uint16_t handle : old) {
        midi.closeOutput(handle);
    }
    for (std::size_t i = 0; i < count; ++i) {
        std::uint16_t handle = 0;
        std::string reason;
        const MidiResult result = midi.openOutput(ids[i], &handle, &reason);
        {
            SequencerGuard guard(lock);
            state->outHandles[i] = handle;
        }
        if (result != MidiResult::Ok) {
            failures.push_back({DeviceDirection::Output, static_cast<int>(i), reason});
        }
    }
}

} // namespace

DeviceFailures openStateDevices(MidiService& midi, SequencerLock& lock, SequencerState* state,
                                const InputHandler& inputs) {
    DeviceFailures failures;
    if (!state) {
        return failures;
    }
    // Zeroed at full table size because the whole arrays are copied into the state below: with two
    // outputs, slots 2 and up receive 0.
    std::uint16_t outs[kMaxPorts] = {};
    std::uint16_t ins[kMaxPorts] = {};
    const int outCount = tableCount(state->outCount);
    const int inCount = tableCount(state->inCount);
    for (int i = 0; i < outCount; ++i) {
        std::string reason;
        if (midi.openOutput(state->outDeviceIds[i], &outs[i], &reason) != MidiResult::Ok) {
            // Forces the slot to 0 whatever the failed call left in it.
            outs[i] = 0;
            failures.push_back({DeviceDirection::Output, i, reason});
        }
    }
    for (int i = 0; i < inCount; ++i) {
        if (midi.openInput(state->inDeviceIds[i], inputs.callback, inputs.userData, &ins[i]) !=
            MidiResult::Ok) {
            ins[i] = 0;
            failures.push_back({DeviceDirection::Input, i});
        }
    }
    {
        SequencerGuard guard(lock);
        std::memcpy(state->outHandles, outs, sizeof(outs));
        std::memcpy(state->inHandles, ins, sizeof(ins));
        // Must follow the copies, since a track's port is looked up in the output handles just
        // stored.
        ResolvePorts(state);
    }
    for (int i = 0; i < inCount; ++i) {
        // An input that failed to open has handle 0 and is skipped, so it is listed once and not
        // again as a failed start.
        if (ins[i] != 0 && midi.startInput(ins[i]) != MidiResult::Ok) {
            failures.push_back({DeviceDirection::Input, i});
        }
    }
    return failures;
}

DeviceFailures reselectDevices(MidiService& midi, SequencerLock& lock, SequencerState* state,
                               const DeviceSelection& selection, const InputHandler& inputs) {
    DeviceFailures failures;
    if (!state) {
        return failures;
    }
    // Inputs go first, so their failures precede those of the outputs, the reverse of
    // openStateDevices.
    reopenInputs(midi, lock, state, selection.inputs, inputs, failures);
    reopenOutputs(midi, lock, state, selection.outputs, failures);
    // Taken only now because both helpers lock for themselves.
    SequencerGuard guard(lock);
    ResolvePorts(state);
    return failures;
}

} // namespace kw
