// The service's side of timed sends and of devices that a MIDI system takes away.
#include "platform/MidiService.h"

#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

// A back end whose ports can be made to go away, and which records how each message was sent.
class LosingBackend final : public MidiBackend {
public:
    // Equality covers the optional time as well as the bytes, so a plain send never equals a timed
    // one, not even one timed at 0.
    struct Sent {
        std::vector<std::uint8_t> bytes;
        std::optional<std::uint64_t> intendedNanos; // none for a plain send
        bool operator==(const Sent&) const = default;
    };
    // The state of one device, owned jointly by the back end and the ports opened on it. A test
    // can therefore still read what was sent, and how many ports closed, after the service has
    // destroyed a port. Ports write `sent` and `closedPorts` under the mutex; `lost` is atomic so
    // that a test can set it without the lock.
    struct Shared {
        std::mutex mutex;
        std::vector<Sent> sent;
        std::atomic<bool> lost{false};
        int closedPorts = 0;
    };
    class OutPort final : public MidiOutPort {
    public:
        explicit OutPort(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}
        // A port has no close call here, so its destruction is what counts as closing the device.
        ~OutPort() override {
            std::lock_guard lock(m_s->mutex);
            ++m_s->closedPorts;
        }
        // The empty braces become an optional without a value, which is how a plain send stays
        // distinct from one timed at 0.
        bool send(std::span<const std::uint8_t> bytes) override { return record(bytes, {}); }
        bool sendAt(std::span<const std::uint8_t> bytes, std::uint64_t at) override {
            return record(bytes, at);
        }
        bool lost() const override { return m_s->lost.load(); }

    private:
        // The loss is checked first, so `sent` holds only messages the port accepted.
        bool record(std::span<const std::uint8_t> bytes, std::optional<std::uint64_t> at) {
            if (lost()) {
                return false;
            }
            std::lock_guard lock(m_s->mutex);
            m_s->sent.push_back({{bytes.begin(), bytes.end()}, at});
            return true;
        }
        std::shared_ptr<Shared> m_s;
    };
    // The callback given to start() is dropped: this port never delivers input and serves only to
    // be lost.
    class InPort final : public MidiInPort {
    public:
        explicit InPort(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}
        bool start(BackendInputFn) override { return true; }
        void stop() override { ++stops; }
        bool lost() const override { return m_s->lost.load(); }
        int stops = 0;

    private:
        std::shared_ptr<Shared> m_s;
    };

    std::string apiName() const override { return "losing"; }
    int outputCount() override { return static_cast<int>(outs.size()); }
    std::string outputName(int id) override { return "out " + std::to_string(id); }
    int inputCount() override { return static_cast<int>(ins.size()); }
    std::string inputName(int id) override { return "in " + std::to_string(id); }
    std::unique_ptr<MidiOutPort> openOutput(int id) override {
        return std::make_unique<OutPort>(outs.at(static_cast<std::size_t>(id)));
    }
    std::unique_ptr<MidiInPort> openInput(int id) override {
        return std::make_unique<InPort>(ins.at(static_cast<std::size_t>(id)));
    }
    // Keeps the handler where a test can call it by hand, in place of a back end's own
    // notification. Setting an empty function clears it.
    void setPortsLostHandler(std::function<void()> h) override { handler = std::move(h); }

    // Two outputs, so that one can be lost while the other must keep working.
    std::vector<std::shared_ptr<Shared>> outs{std::make_shared<Shared>(),
                                              std::make_shared<Shared>()};
    std::vector<std::shared_ptr<Shared>> ins{std::make_shared<Shared>()};
    std::function<void()> handler;
};

using Sent = LosingBackend::Sent;

// The time asked for goes to the port untouched, while the send observer is given the clock's time
// in microseconds.
TEST(MidiServiceTimingTest, ATimedSendReachesThePortWithItsTime) {
    ManualClock clock;
    LosingBackend backend;
    MidiService midi(backend, clock);
    std::uint16_t h = 0;
    ASSERT_EQ(midi.openOutput(0, &h), MidiResult::Ok);
    std::vector<std::uint64_t> observed;
    midi.setSendObserver([&](std::uint64_t micros, std::uint16_t, std::span<const std::uint8_t>) {
        observed.push_back(micros);
    });
    // 5 000 000 ns is the 5000 µs expected of each observed send below, although the timed sends
    // ask for 4 250 000 and 4 500 000 ns.
    clock.setNanos(5'000'000);
    // A short message is packed with its status in the lowest byte: 0x643C90 goes out as 90 3C 64.
    EXPECT_EQ(midi.sendShortAt(h, 0x643C90, 4'250'000), MidiResult::Ok);
    EXPECT_EQ(midi.sendShort(h, 0x003C90), MidiResult::Ok);
    EXPECT_EQ(midi.sendShortAt(h, 0x00F0, 1), MidiResult::SendFailed) << "SysEx is no short one";
    EXPECT_EQ(midi.sendShortAt(0, 0x643C90, 1), MidiResult::BadHandle);
    // A note switched on by a timed send is still one the reset switches off.
    EXPECT_EQ(midi.sendShortAt(h, 0x7F2499, 4'500'000), MidiResult::Ok);
    // Emptied here so that index 0 below is the first message of the reset itself.
    backend.outs[0]->sent.clear();
    EXPECT_EQ(midi.resetOutput(h), MidiResult::Ok);
    ASSERT_FALSE(backend.outs[0]->sent.empty());
    // Note 0x3C was already ended by its velocity 0, so the only note left is 0x24 on status 0x99,
    // whose note-off is 0x89. The missing time shows that the reset sends plainly.
    EXPECT_EQ(backend.outs[0]->sent[0], (Sent{{0x89, 0x24, 0}, std::nullopt}));
    // Three sends went out, then the reset's note-off and sixteen All Notes Off.
    ASSERT_EQ(observed.size(), 3u + 1u + 16u);
    EXPECT_EQ(observed, (std::vector<std::uint64_t>(observed.size(), 5000)))
        << "the log sees the time of sending";
}

TEST(MidiServiceTimingTest, TimedAndPlainSendsKeepTheirOrderAndTimes) {
    ManualClock clock;
    LosingBackend backend;
    MidiService midi(backend, clock);
    std::uint16_t h = 0;
    ASSERT_EQ(midi.openOutput(0, &h), MidiResult::Ok);
    midi.sendShortAt(h, 0x643C90, 100);
    midi.sendShort(h, 0x003C90);
    // The packed value carries no data byte, so the program number goes out as 0: C5 00.
    midi.sendShortAt(h, 0xC5, 300); // program change: two bytes
    const std::vector<Sent> expected = {
        {{0x90, 0x3C, 0x64}, 100}, {{0x90, 0x3C, 0x00}, std::nullopt}, {{0xC5, 0x00}, 300}};
    EXPECT_EQ(backend.outs[0]->sent, expected);
}

// Gathers one batch for each observer call, so the number of batches tells how often the service
// reported and a batch's size how many devices it named. The lock is needed because the observer
// is called from the threads that run the handler.
struct Reports {
    std::mutex mutex;
    std::vector<std::vector<MidiDeviceLoss>> batches;
    void add(const std::vector<MidiDeviceLoss>& lost) {
        std::lock_guard lock(mutex);
        batches.push_back(lost);
    }
};

TEST(MidiServiceDeviceLossTest, LostDevicesCloseWithOneReportForAll) {
    ManualClock clock;
    LosingBackend backend;
    MidiService midi(backend, clock);
    ASSERT_TRUE(backend.handler) << "the service listens for lost ports";
    Reports reports;
    midi.setDevicesLostObserver([&](const std::vector<MidiDeviceLoss>& l) { reports.add(l); });
    std::uint16_t out0 = 0;
    std::uint16_t out1 = 0;
    std::uint16_t in0 = 0;
    ASSERT_EQ(midi.openOutput(0, &out0), MidiResult::Ok);
    ASSERT_EQ(midi.openOutput(1, &out1), MidiResult::Ok);
    ASSERT_EQ(midi.openInput(
                  0, [](std::uint16_t, std::uint32_t, std::uint64_t, void*) {}, nullptr, &in0),
              MidiResult::Ok);
    ASSERT_EQ(midi.startInput(in0), MidiResult::Ok);

    // Setting the flags tells the service nothing by itself. The send below fails, yet the handle
    // stays open until the handler runs, which is why both losses can share one report.
    backend.outs[0]->lost = true;
    backend.ins[0]->lost = true;
    EXPECT_EQ(midi.sendShort(out0, 0x643C90), MidiResult::SendFailed);
    // The back end tells the service on a thread of its own, twice even: one report for both.
    std::thread([&] { backend.handler(); }).join();
    // Each thread is joined at once, so the two calls follow one another and the results can be
    // read without a lock. The second finds the lost devices already closed and must not report an
    // empty batch.
    std::thread([&] { backend.handler(); }).join();
    ASSERT_EQ(reports.batches.size(), 1u);
    const std::vector<MidiDeviceLoss>& losses = reports.batches[0];
    ASSERT_EQ(losses.size(), 2u);
    // Outputs come before inputs in a report.
    EXPECT_EQ(losses[0].direction, MidiDeviceLoss::Direction::Output);
    EXPECT_EQ(losses[0].handle, out0);
    EXPECT_EQ(losses[0].name, "out 0");
    EXPECT_EQ(losses[1].direction, MidiDeviceLoss::Direction::Input);
    EXPECT_EQ(losses[1].handle, in0);
    EXPECT_EQ(losses[1].name, "in 0");
    // Readable although the port is gone, because the back end still holds the device's state.
    EXPECT_EQ(backend.outs[0]->closedPorts, 1);
    EXPECT_EQ(backend.outs[1]->closedPorts, 0);
    EXPECT_EQ(midi.openOutputCount(), 1);
    EXPECT_EQ(midi.openInputCount(), 0);
    // The lost handle is silent now; the other device plays on.
    EXPECT_EQ(midi.sendShort(out0, 0x643C90), MidiResult::BadHandle);
    EXPECT_EQ(midi.sendShort(out1, 0x643C90), MidiResult::Ok);
    // Only the send on the lost but still open port counts; the later one on a closed handle does
    // not.
    EXPECT_EQ(midi.failedSends(), 1u);
}

TEST(MidiServiceDeviceLossTest, AServiceGoneTakesItsHandlerWithIt) {
    // The back end outlives the service here. A handler left behind would call into a destroyed
    // service.
    ManualClock clock;
    LosingBackend backend;
    {
        MidiService midi(backend, clock);
        EXPECT_TRUE(backend.handler);
    }
    EXPECT_FALSE(backend.handler);
}

} // namespace
} // namespace kw
