/*
 * Exercises opening and replacing the MIDI devices of a sequencer state against a virtual backend.
 * Each test picks devices, makes some of them fail, then compares the returned failure list with
 * the handles left in the state, where 0 means that nothing is open. A track's own handle is
 * checked too, since it is looked up from those lists by port number. Teardown frees the state
 * through the same MIDI service and then expects no open port, so a device left open by a test
 * shows up there.
 */
#include "sequencer/DeviceSetup.h"

#include "platform/VirtualMidi.h"
#include "sequencer/SequencerState.h"

#include <gtest/gtest.h>
#include <vector>

namespace kw {
namespace {

struct InputLog {
    int calls = 0;
    std::uint32_t message = 0;
};
void logInput(std::uint16_t, std::uint32_t message, std::uint64_t, void* userData) {
    auto* log = static_cast<InputLog*>(userData);
    ++log->calls;
    log->message = message;
}

struct DeviceSetupTest : ::testing::Test {
    ManualClock clock;
    VirtualMidiBackend backend{clock, 2, 2};
    MidiService midi{backend, clock};
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    InputLog log;

    void SetUp() override { ASSERT_NE(state, nullptr); }
    void TearDown() override {
        FreeSequencerState(midi, state);
        EXPECT_EQ(midi.openOutputCount(), 0);
        EXPECT_EQ(midi.openInputCount(), 0);
    }
};

// The index is a slot in the state's device list, not a device id: slot 0 asks for device 1 below,
// and its refusal is reported as output 0.
constexpr DeviceFailure outputFailed(int index) {
    return {DeviceDirection::Output, index};
}
constexpr DeviceFailure inputFailed(int index) {
    return {DeviceDirection::Input, index};
}

TEST_F(DeviceSetupTest, OpeningAStatesDevicesReportsEachFailingPortAndStartsInputs) {
    Track& snare = patternAt(state, 0)->tracks[3];
    // Ports count from 1 while the arrays count from 0, so port 2 must end up with outHandles[1],
    // the slot that gets device 0.
    snare.port = 2;
    state->outCount = 3;
    state->outDeviceIds[0] = 1;
    state->outDeviceIds[1] = 0;
    state->outDeviceIds[2] = 7; // a device this computer lacks
    state->inCount = 2;
    state->inDeviceIds[0] = 0;
    state->inDeviceIds[1] = 1;
    state->controllerPort = 1;
    backend.setOutputRefusesOpen(1, true);
    backend.setInputRefusesOpen(1, true);

    const DeviceFailures failures = openStateDevices(midi, lock, state, {&logInput, &log});
    EXPECT_EQ(failures, (DeviceFailures{outputFailed(0), outputFailed(2), inputFailed(1)}));
    EXPECT_EQ(+state->outHandles[0], 0) << "refused device 1";
    EXPECT_NE(+state->outHandles[1], 0);
    EXPECT_EQ(+state->outHandles[2], 0) << "missing device 7";
    EXPECT_NE(+state->inHandles[0], 0);
    EXPECT_EQ(+state->inHandles[1], 0);
    EXPECT_EQ(+snare.outHandle, +state->outHandles[1]) << "port 2";
    EXPECT_EQ(+state->controllerHandle, +state->inHandles[0]);

    EXPECT_TRUE(backend.inject(0, {0x90, 60, 100})) << "input 1 is started";
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.message, makeShortMessage(0x90, 60, 100));
}

TEST_F(DeviceSetupTest, ReselectingReleasesSoundingNotesAndReplacesEveryDevice) {
    ASSERT_TRUE(reselectDevices(midi, lock, state, {{0}, {0}}, {&logInput, &log}).empty());
    Track& kick = patternAt(state, 0)->tracks[0];
    kick.port = 1;
    kick.message = makeShortMessage(0x99, 36, 0);
    // The port was written directly, so the track's handle has to be looked up again before the
    // reselection can release the note on it.
    ResolvePorts(state);
    kick.sounding = 1;

    backend.setInputRefusesOpen(0, true);
    const DeviceFailures failures =
        reselectDevices(midi, lock, state, {{7, 1}, {0, 1}}, {&logInput, &log});
    EXPECT_EQ(failures, (DeviceFailures{inputFailed(0), outputFailed(0)}))
        << "inputs are reopened first";
    const std::vector<RecordedMessage> released = backend.sent(0);
    ASSERT_EQ(released.size(), 1u) << "the kick's release, on the old device";
    EXPECT_EQ(released[0].bytes, (std::vector<std::uint8_t>{0x99, 36, 0}));
    EXPECT_EQ(kick.sounding, 0);

    EXPECT_EQ(+state->outCount, 2);
    // A device that failed to open keeps its slot and id, so the later ones don't move up and port
    // 2 still means device 1.
    EXPECT_EQ(+state->outDeviceIds[0], 7);
    EXPECT_EQ(+state->outDeviceIds[1], 1);
    EXPECT_EQ(+state->outHandles[0], 0);
    EXPECT_NE(+state->outHandles[1], 0);
    EXPECT_EQ(+kick.outHandle, 0) << "port 1 is the device that failed";
    EXPECT_EQ(+state->inCount, 2);
    EXPECT_EQ(+state->inHandles[0], 0);
    EXPECT_EQ(midi.openOutputCount(), 1) << "the old output is closed";
    EXPECT_EQ(midi.openInputCount(), 1);
    EXPECT_TRUE(backend.inject(1, {0x90, 61, 90})) << "input 2 is started";
    EXPECT_EQ(log.calls, 1);
}

} // namespace
} // namespace kw
