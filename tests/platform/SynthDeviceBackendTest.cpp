// Kettlewerk Synth among the devices of every MIDI system: listed at its one id after the
// system's own devices, opened through the factory it was given, and a factory that cannot open
// its sound output says why without taking the other devices with it.
#include "platform/SynthDeviceBackend.h"

#include "platform/Clock.h"
#include "platform/MidiService.h"
#include "platform/VirtualMidi.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <new>
#include <ostream>
#include <string>
#include <vector>

namespace kw {
namespace {

// What a fake synth port was sent, shared with the test after the port has gone.
struct Heard {
    std::vector<std::vector<std::uint8_t>> messages;
    int opens = 0;
    int closes = 0;
};

class FakeSynthPort final : public MidiOutPort {
public:
    explicit FakeSynthPort(std::shared_ptr<Heard> heard) : m_heard(std::move(heard)) {}
    ~FakeSynthPort() override { ++m_heard->closes; }
    bool send(std::span<const std::uint8_t> bytes) override {
        m_heard->messages.emplace_back(bytes.begin(), bytes.end());
        return true;
    }

private:
    std::shared_ptr<Heard> m_heard;
};

SynthPortFactory workingFactory(const std::shared_ptr<Heard>& heard) {
    return [heard](std::string*) -> std::unique_ptr<MidiOutPort> {
        ++heard->opens;
        return std::make_unique<FakeSynthPort>(heard);
    };
}

SynthPortFactory failingFactory(const char* why) {
    return [why](std::string* error) -> std::unique_ptr<MidiOutPort> {
        *error = why;
        return nullptr;
    };
}

struct Kind {
    const char* name;
    int outputs; // of the inner system; -1 for a system with no devices at all
};
void PrintTo(const Kind& k, std::ostream* os) {
    *os << k.name;
}

class SynthDeviceUnderEveryBackEnd : public ::testing::TestWithParam<Kind> {
protected:
    std::unique_ptr<MidiBackend> innerBackend() {
        if (GetParam().outputs < 0) {
            return std::make_unique<NullMidiBackend>();
        }
        return std::make_unique<VirtualMidiBackend>(clock, GetParam().outputs, 1);
    }
    ManualClock clock;
};

TEST_P(SynthDeviceUnderEveryBackEnd, IsListedAtItsIdAfterTheSystemsOwnDevices) {
    auto heard = std::make_shared<Heard>();
    SynthDeviceBackend backend(innerBackend(), workingFactory(heard));
    MidiService midi(backend, clock);
    const int own = std::max(GetParam().outputs, 0);
    std::vector<int> expected;
    for (int id = 0; id < own; ++id) {
        expected.push_back(id);
    }
    expected.push_back(kSynthDeviceId);
    EXPECT_EQ(midi.outDeviceIds(), expected);
    EXPECT_EQ(midi.outDeviceCount(), own) << "the system's own ids keep their count";
    EXPECT_EQ(midi.outDeviceName(kSynthDeviceId), kSynthDeviceName);
    if (own > 0) {
        EXPECT_EQ(midi.outDeviceName(0), "Virtual Out 1");
    }

    std::uint16_t handle = 0;
    ASSERT_EQ(midi.openOutput(kSynthDeviceId, &handle), MidiResult::Ok);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(midi.sendShort(handle, 0x642499), MidiResult::Ok); // note 36 on channel 10
    ASSERT_EQ(heard->messages.size(), 1u);
    EXPECT_EQ(heard->messages[0], (std::vector<std::uint8_t>{0x99, 0x24, 0x64}));
    midi.closeOutput(handle);
    EXPECT_EQ(heard->closes, 1);
    // Ids that are neither the system's nor the synth's are refused as ever.
    EXPECT_EQ(midi.openOutput(kSynthDeviceId - 1, &handle), MidiResult::BadDevice);
    EXPECT_EQ(midi.openOutput(own, &handle), MidiResult::BadDevice);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SynthDeviceUnderEveryBackEnd,
                         ::testing::Values(Kind{"virtual", 2}, Kind{"none", -1}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(SynthDeviceBackend, AFailingFactorySaysWhyAndTheOtherDevicesPlayOn) {
    ManualClock clock;
    auto inner = std::make_unique<VirtualMidiBackend>(clock, 2, 0);
    VirtualMidiBackend* virtualDevices = inner.get();
    SynthDeviceBackend backend(std::move(inner), failingFactory("no sound card"));
    MidiService midi(backend, clock);

    std::uint16_t synth = 7;
    std::string error;
    EXPECT_EQ(midi.openOutput(kSynthDeviceId, &synth, &error), MidiResult::BadDevice);
    EXPECT_EQ(synth, 0);
    EXPECT_EQ(error, std::string(kSynthDeviceName) + ": no sound card");

    std::uint16_t other = 0;
    ASSERT_EQ(midi.openOutput(1, &other, &error), MidiResult::Ok);
    EXPECT_EQ(error, "") << "a success leaves no stale reason";
    EXPECT_EQ(midi.sendShort(other, 0x7F2490), MidiResult::Ok);
    EXPECT_EQ(virtualDevices->sent(1).size(), 1u);

    // A device of the system that refuses gives no reason of the synth's.
    virtualDevices->setOutputRefusesOpen(0, true);
    std::uint16_t refused = 0;
    EXPECT_EQ(midi.openOutput(0, &refused, &error), MidiResult::BadDevice);
    EXPECT_EQ(error, "");

    // New settings give a new factory; the next opening uses it.
    auto heard = std::make_shared<Heard>();
    backend.setFactory(workingFactory(heard));
    ASSERT_EQ(midi.openOutput(kSynthDeviceId, &synth, &error), MidiResult::Ok);
    EXPECT_EQ(heard->opens, 1);
}

TEST(SynthDeviceBackend, AFactoryWithoutWordsThatThrowsOrIsMissingStillGivesAReason) {
    ManualClock clock;
    const SynthPortFactory factories[] = {
        {}, // no sound output plugged in at all
        [](std::string*) -> std::unique_ptr<MidiOutPort> { return nullptr; },
        [](std::string*) -> std::unique_ptr<MidiOutPort> { throw std::bad_alloc(); },
    };
    for (const SynthPortFactory& factory : factories) {
        SynthDeviceBackend backend(std::make_unique<NullMidiBackend>(), factory);
        MidiService midi(backend, clock);
        std::uint16_t handle = 0;
        std::string error;
        EXPECT_EQ(midi.openOutput(kSynthDeviceId, &handle, &error), MidiResult::BadDevice);
        EXPECT_EQ(error.rfind(kSynthDeviceName, 0), 0u) << error;
        EXPECT_GT(error.size(), std::string(kSynthDeviceName).size() + 2) << error;
    }
}

// A system with a thousand and more ports (an id the registry could reach one day) never takes
// the synth's id: the synth is listed once, under its name, and opens as the synth.
TEST(SynthDeviceBackend, TheSynthsIdStaysTheSynthsWhenTheSystemReachesIt) {
    ManualClock clock;
    auto heard = std::make_shared<Heard>();
    SynthDeviceBackend backend(std::make_unique<VirtualMidiBackend>(clock, kSynthDeviceId + 2, 0),
                               workingFactory(heard));
    const std::vector<int> ids = backend.outputIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kSynthDeviceId), 1);
    EXPECT_EQ(ids.back(), kSynthDeviceId);
    EXPECT_EQ(backend.outputName(kSynthDeviceId), kSynthDeviceName);
    EXPECT_NE(backend.openOutput(kSynthDeviceId), nullptr);
    EXPECT_EQ(heard->opens, 1);
}

} // namespace
} // namespace kw
