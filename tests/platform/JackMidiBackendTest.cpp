#include "platform/JackMidiBackend.h"

#include "JackTestServer.h"
#include "platform/MidiBackends.h"
#include "platform/MidiService.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;
using test::JackArrival;
using test::JackCycle;
using test::jackMinusClock;
using test::JackRecorder;
using test::JackTestServer;

constexpr auto kPatience = 10s;

int findByName(MidiService& midi, bool outputs, const std::string& name) {
    const int count = outputs ? midi.outDeviceCount() : midi.inDeviceCount();
    for (int i = 0; i < count; ++i) {
        if ((outputs ? midi.outDeviceName(i) : midi.inDeviceName(i)) == name) {
            return i;
        }
    }
    return -1;
}

template <typename Pred> bool waitUntil(Pred pred) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

std::uint32_t noteOn(std::size_t index) {
    // The index travels in the note and the velocity, so every arrival names its message.
    const auto note = static_cast<std::uint32_t>(index % 128);
    const auto velocity = static_cast<std::uint32_t>(1 + index / 128);
    return 0x90u | (note << 8) | (velocity << 16);
}

std::size_t indexOf(const JackArrival& a) {
    return static_cast<std::size_t>(a.bytes[1]) + 128 * (static_cast<std::size_t>(a.bytes[2]) - 1);
}

struct Placement {
    std::size_t planned = 0;
    std::size_t checked = 0;     // arrived, and their ideal cycle ran
    std::size_t missedCycle = 0; // their ideal cycle is not in the record
    std::size_t disturbed = 0;   // their ideal cycle is next to a disturbed one
    std::size_t lost = 0;        // never arrived
    std::size_t sentLate = 0;    // handed over after their time: this test's own thread was late
    double worstError = 0;       // frames, over the checked ones
    std::size_t skippedCycles = 0;
    std::uint64_t xruns = 0;
};

class JackMidiBackendTest : public ::testing::TestWithParam<unsigned> {
protected:
    void SetUp() override { startServer(GetParam()); }

    void startServer(unsigned period) {
        if (!test::onPath("jackd")) {
            GTEST_SKIP() << "jackd is not installed";
        }
        ASSERT_TRUE(server.start(period)) << "the JACK server on the dummy driver did not come up";
        ASSERT_TRUE(recorder.open());
        backend = std::make_unique<JackMidiBackend>(clock);
        midi = std::make_unique<MidiService>(*backend, clock);
    }
    void TearDown() override {
        midi.reset();
        backend.reset();
        recorder.close();
    }

    std::uint16_t openRecorderOutput() {
        const int id = findByName(*midi, true, recorder.clientName() + ":in");
        EXPECT_GE(id, 0) << "the recorder's input is not listed";
        std::uint16_t handle = 0;
        EXPECT_EQ(midi->openOutput(id, &handle), MidiResult::Ok);
        return handle;
    }

    // Sends `count` note-ons at uneven times, each a little ahead of the time it is meant for,
    // and checks where each one landed.
    Placement playAndCheck(std::uint16_t handle, std::size_t count) {
        const std::uint64_t allowance = JackMidiBackend::kDefaultSendAllowanceMicros;
        const double toJack = jackMinusClock(clock);
        std::vector<std::uint64_t> intended(count);
        std::uint64_t at = clock.nowNanos() + 100'000'000; // the recorder's record has begun
        for (std::size_t i = 0; i < count; ++i) {
            // 2.9 to 4.2 ms apart, so the notes fall at every position within a period.
            at += 2'900'000 + (i * 7919 % 13) * 110'000;
            intended[i] = at;
        }
        // On a loaded machine this thread may wake after a note's time has passed; such a note
        // cannot be placed at its frame by any back end, so it is counted and not checked.
        std::vector<bool> late(count, false);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint64_t sendAt = intended[i] - 2'000'000;
            const std::uint64_t now = clock.nowNanos();
            if (sendAt > now) {
                std::this_thread::sleep_for(std::chrono::nanoseconds(sendAt - now));
            }
            EXPECT_EQ(midi->sendShortAt(handle, noteOn(i), intended[i]), MidiResult::Ok);
            late[i] = clock.nowNanos() > intended[i];
        }
        std::this_thread::sleep_for(100ms); // the last period and its latency
        waitUntil([&] { return recorder.arrivalCount() >= count; });
        std::this_thread::sleep_for(50ms);

        const std::vector<JackCycle> cycles = recorder.cycles();
        const std::vector<JackArrival> arrivals = recorder.arrivals();
        Placement p;
        p.planned = count;
        p.skippedCycles = JackRecorder::missedCycles(cycles);
        p.xruns = recorder.xruns() + backend->xruns();
        const std::vector<bool> disturbed = recorder.disturbedCycles(cycles);
        // Two cycles either side of a disturbance, where a message may have gone a cycle off.
        const auto nearDisturbance = [&](std::size_t cycle) {
            const std::size_t from = cycle >= 2 ? cycle - 2 : 0;
            for (std::size_t c = from; c <= cycle + 2 && c < disturbed.size(); ++c) {
                if (disturbed[c]) {
                    return true;
                }
            }
            return false;
        };
        std::vector<bool> arrived(count, false);
        for (const JackArrival& a : arrivals) {
            const std::size_t i = indexOf(a);
            if (a.bytes[0] != 0x90 || i >= count || arrived[i]) {
                ADD_FAILURE() << "an arrival that was not sent, or came twice: index " << i;
                continue;
            }
            arrived[i] = true;
            if (late[i]) {
                ++p.sentLate;
                continue;
            }
            const double micros =
                static_cast<double>(intended[i]) / 1000.0 + toJack + static_cast<double>(allowance);
            const std::optional<test::IdealFrame> ideal = test::idealFrameOf(cycles, micros);
            if (!ideal) {
                ++p.missedCycle;
                continue;
            }
            if (nearDisturbance(ideal->cycle)) {
                ++p.disturbed;
                continue;
            }
            ++p.checked;
            const double error = static_cast<double>(a.frame) - ideal->frame;
            p.worstError = std::max(p.worstError, std::abs(error));
            EXPECT_LE(std::abs(error), 1.0) << "note " << i << " landed at frame " << a.frame
                                            << ", its ideal frame is " << ideal->frame;
        }
        p.lost = static_cast<std::size_t>(std::count(arrived.begin(), arrived.end(), false));
        return p;
    }

    JackTestServer server; // declared first: stopped after every client has gone
    SteadyClock clock;
    JackRecorder recorder;
    std::unique_ptr<JackMidiBackend> backend;
    std::unique_ptr<MidiService> midi;
};

TEST_P(JackMidiBackendTest, EveryNoteLandsWithinAFrameOfItsIdealFrame) {
    const std::uint16_t handle = openRecorderOutput();
    ASSERT_NE(handle, 0);
    EXPECT_EQ(backend->periodFrames(), GetParam());
    const Placement p = playAndCheck(handle, 300);
    RecordProperty("worst_error_frames", std::to_string(p.worstError));
    EXPECT_GT(p.checked, 0u);
    if (p.skippedCycles == 0 && p.xruns == 0) {
        // Nothing was skipped, so nothing may be missing or go out late.
        EXPECT_EQ(p.lost, 0u);
        EXPECT_EQ(p.missedCycle, 0u);
        EXPECT_EQ(p.disturbed, 0u);
        EXPECT_LE(backend->lateMessages(), p.sentLate);
    } else {
        // This machine misses cycles at small periods, and a missed cycle loses its events; what
        // did arrive on a cycle that ran was checked above.
        std::printf("period %u: %zu cycles skipped, %llu xruns; of %zu notes %zu were checked, "
                    "%zu lost, %zu meant for a skipped cycle, %zu next to a disturbed one, %zu "
                    "handed over late\n",
                    GetParam(), p.skippedCycles, static_cast<unsigned long long>(p.xruns),
                    p.planned, p.checked, p.lost, p.missedCycle, p.disturbed, p.sentLate);
    }
}

INSTANTIATE_TEST_SUITE_P(PeriodSizes, JackMidiBackendTest, ::testing::Values(64u, 256u, 1024u),
                         [](const auto& param) { return std::to_string(param.param) + "Frames"; });

class JackMidiBackendAt256Test : public JackMidiBackendTest {};

TEST_P(JackMidiBackendAt256Test, LateMessagesGoOutAtOnceInTheOrderSent) {
    const std::uint16_t handle = openRecorderOutput();
    ASSERT_NE(handle, 0);
    const std::uint64_t now = clock.nowNanos();
    // Meant for times already past, the second even earlier than the first: the order sent is
    // the order played, and neither waits.
    EXPECT_EQ(midi->sendShortAt(handle, noteOn(0), now - 100'000'000), MidiResult::Ok);
    EXPECT_EQ(midi->sendShortAt(handle, noteOn(1), now - 200'000'000), MidiResult::Ok);
    EXPECT_EQ(midi->sendShort(handle, noteOn(2)), MidiResult::Ok);
    ASSERT_TRUE(waitUntil([&] { return recorder.arrivalCount() >= 3; }));
    const std::vector<JackArrival> a = recorder.arrivals();
    ASSERT_EQ(a.size(), 3u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(indexOf(a[i]), i);
    }
    EXPECT_EQ(a[0].frame, a[1].frame) << "both late ones go out at the first frame they can";
    EXPECT_LE(a[1].frame, a[2].frame);
    // The two sent for the past are late; the one sent for now is late only when the process
    // cycle itself came later than the send allowance, as it may on a machine under load.
    EXPECT_GE(backend->lateMessages(), 2u);
    EXPECT_LE(backend->lateMessages(), 3u);
}

TEST_P(JackMidiBackendAt256Test, AMessageMeantForTheFarFutureHoldsNothingUp) {
    const std::uint16_t handle = openRecorderOutput();
    ASSERT_NE(handle, 0);
    const std::uint64_t now = clock.nowNanos();
    EXPECT_EQ(midi->sendShortAt(handle, noteOn(0), now + 3600'000'000'000), MidiResult::Ok);
    EXPECT_EQ(midi->sendShort(handle, noteOn(1)), MidiResult::Ok);
    ASSERT_TRUE(waitUntil([&] { return recorder.arrivalCount() >= 2; }));
    const std::vector<JackArrival> a = recorder.arrivals();
    EXPECT_EQ(indexOf(a[0]), 0u);
    EXPECT_EQ(indexOf(a[1]), 1u);
}

TEST_P(JackMidiBackendAt256Test, WhatWasQueuedGoesOutBeforeThePortCloses) {
    const std::uint16_t handle = openRecorderOutput();
    ASSERT_NE(handle, 0);
    // A program that stops sends its releases and closes at once; they must not be lost.
    const std::uint64_t now = clock.nowNanos();
    EXPECT_EQ(midi->sendShortAt(handle, noteOn(0), now + 30'000'000), MidiResult::Ok);
    EXPECT_EQ(midi->sendShortAt(handle, noteOn(1), now + 40'000'000), MidiResult::Ok);
    midi->closeOutput(handle);
    std::this_thread::sleep_for(50ms);
    const std::vector<JackArrival> a = recorder.arrivals();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(indexOf(a[0]), 0u);
    EXPECT_EQ(indexOf(a[1]), 1u);
}

TEST_P(JackMidiBackendAt256Test, FollowsAChangeOfThePeriodSize) {
    const std::uint16_t handle = openRecorderOutput();
    ASSERT_NE(handle, 0);
    if (!recorder.setPeriod(1024)) {
        GTEST_SKIP() << "the dummy driver refused another period size";
    }
    ASSERT_TRUE(waitUntil([&] { return backend->periodFrames() == 1024; }));
    const Placement p = playAndCheck(handle, 100);
    EXPECT_GT(p.checked, 0u);
    if (p.skippedCycles == 0 && p.xruns == 0) {
        EXPECT_EQ(p.lost, 0u);
    }
}

TEST_P(JackMidiBackendAt256Test, ListsShowOtherProgramsPortsByNameNeverOurOwn) {
    EXPECT_EQ(backend->clientName(), "Kettlewerk");
    const std::uint16_t out = openRecorderOutput();
    ASSERT_NE(out, 0);
    const int in = findByName(*midi, false, recorder.clientName() + ":out");
    ASSERT_GE(in, 0);
    std::uint16_t inHandle = 0;
    ASSERT_EQ(
        midi->openInput(
            in, [](std::uint16_t, std::uint32_t, std::uint64_t, void*) {}, nullptr, &inHandle),
        MidiResult::Ok);
    // Our ports exist under short names, connected to the ports they stand for ...
    jack_status_t status{};
    jack_client_t* probe = jack_client_open("KwPortProbe", JackNoStartServer, &status);
    ASSERT_NE(probe, nullptr);
    jack_port_t* ours = jack_port_by_name(probe, "Kettlewerk:out_1");
    ASSERT_NE(ours, nullptr);
    EXPECT_TRUE(jack_port_connected_to(ours, (recorder.clientName() + ":in").c_str()));
    EXPECT_NE(jack_port_by_name(probe, "Kettlewerk:in_1"), nullptr);
    jack_client_close(probe);
    // ... and never in the lists.
    for (int i = 0; i < midi->outDeviceCount(); ++i) {
        EXPECT_EQ(midi->outDeviceName(i).rfind("Kettlewerk", 0), std::string::npos)
            << midi->outDeviceName(i);
    }
    for (int i = 0; i < midi->inDeviceCount(); ++i) {
        EXPECT_EQ(midi->inDeviceName(i).rfind("Kettlewerk", 0), std::string::npos)
            << midi->inDeviceName(i);
    }
    // A port closed and opened again keeps its name, which connections elsewhere may remember.
    midi->closeOutput(out);
    EXPECT_NE(openRecorderOutput(), 0);
    probe = jack_client_open("KwPortProbe", JackNoStartServer, &status);
    ASSERT_NE(probe, nullptr);
    EXPECT_NE(jack_port_by_name(probe, "Kettlewerk:out_1"), nullptr);
    EXPECT_EQ(jack_port_by_name(probe, "Kettlewerk:out_2"), nullptr);
    jack_client_close(probe);
}

struct Inputs {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::uint32_t> messages;
    std::vector<std::uint64_t> micros;

    static void record(std::uint16_t, std::uint32_t message, std::uint64_t at, void* self) {
        auto& in = *static_cast<Inputs*>(self);
        std::lock_guard lock(in.mutex);
        in.messages.push_back(message);
        in.micros.push_back(at);
        in.arrived.notify_all();
    }
};

TEST_P(JackMidiBackendAt256Test, InputCarriesTheTimeOfItsFrame) {
    const int id = findByName(*midi, false, recorder.clientName() + ":out");
    ASSERT_GE(id, 0);
    Inputs inputs;
    std::uint16_t handle = 0;
    ASSERT_EQ(midi->openInput(id, &Inputs::record, &inputs, &handle), MidiResult::Ok);
    ASSERT_EQ(midi->startInput(handle), MidiResult::Ok);
    const double toService = -jackMinusClock(clock);
    recorder.sendOnce({0x99, 36, 100}, 200);
    ASSERT_TRUE(waitUntil([&] { return recorder.sent(); }));
    std::unique_lock lock(inputs.mutex);
    ASSERT_TRUE(inputs.arrived.wait_for(lock, kPatience, [&] { return !inputs.messages.empty(); }));
    EXPECT_EQ(inputs.messages[0], 0x99u | (36u << 8) | (100u << 16));
    // Captured one period before the frame it came at: the time of frame 200 of the cycle before.
    const JackCycle c = recorder.sentCycle();
    const double length = static_cast<double>(c.nextMicros - c.micros);
    const double expected =
        static_cast<double>(c.micros) + 200.0 * length / c.length - length + toService;
    const double frameMicros = 1e6 / 48000.0;
    EXPECT_NEAR(static_cast<double>(inputs.micros[0]), expected, frameMicros + 1.0);
}

TEST_P(JackMidiBackendAt256Test, ServerStopWhilePlayingClosesEachDeviceWithOneReport) {
    const std::uint16_t out = openRecorderOutput();
    ASSERT_NE(out, 0);
    const int inId = findByName(*midi, false, recorder.clientName() + ":out");
    Inputs inputs;
    std::uint16_t in = 0;
    ASSERT_EQ(midi->openInput(inId, &Inputs::record, &inputs, &in), MidiResult::Ok);
    ASSERT_EQ(midi->startInput(in), MidiResult::Ok);

    std::mutex lossMutex;
    std::vector<MidiDeviceLoss> losses;
    int batches = 0;
    midi->setDevicesLostObserver([&](const std::vector<MidiDeviceLoss>& batch) {
        std::lock_guard lock(lossMutex);
        losses.insert(losses.end(), batch.begin(), batch.end());
        ++batches;
    });
    std::atomic<bool> playing{true};
    std::thread player([&] {
        std::size_t i = 0;
        while (playing.load()) {
            midi->sendShortAt(out, noteOn(i++ % 128), clock.nowNanos());
            std::this_thread::sleep_for(1ms);
        }
    });
    ASSERT_TRUE(waitUntil([&] { return recorder.arrivalCount() > 10; }));
    recorder.close();
    server.stop();
    EXPECT_TRUE(waitUntil([&] {
        std::lock_guard lock(lossMutex);
        return losses.size() >= 2;
    }));
    std::this_thread::sleep_for(200ms); // a second report would come by now
    playing.store(false);
    player.join();
    {
        std::lock_guard lock(lossMutex);
        ASSERT_EQ(losses.size(), 2u);
        EXPECT_EQ(batches, 1) << "both devices in one report";
        for (const MidiDeviceLoss& loss : losses) {
            const bool output = loss.direction == MidiDeviceLoss::Direction::Output;
            EXPECT_EQ(loss.handle, output ? out : in);
            EXPECT_EQ(loss.name, output ? "KwRecorder:in" : "KwRecorder:out");
        }
    }
    EXPECT_EQ(midi->openOutputCount(), 0);
    EXPECT_EQ(midi->openInputCount(), 0);
    EXPECT_EQ(midi->sendShort(out, noteOn(1)), MidiResult::BadHandle);
    EXPECT_EQ(midi->outDeviceCount(), 0);

    // The program outlives its server: a new one is found and played on.
    ASSERT_TRUE(server.start(256));
    ASSERT_TRUE(recorder.open());
    const std::uint16_t again = openRecorderOutput();
    ASSERT_NE(again, 0);
    EXPECT_EQ(midi->sendShort(again, noteOn(5)), MidiResult::Ok);
    EXPECT_TRUE(waitUntil([&] { return recorder.arrivalCount() >= 1; }));
}

// What the service reported about lost devices and devices that came back.
struct DeviceReports {
    std::mutex mutex;
    std::vector<MidiDeviceLoss> losses;
    int lossBatches = 0;
    std::vector<std::vector<MidiDeviceLoss>> backs;

    explicit DeviceReports(MidiService& midi) {
        midi.setDevicesLostObserver([this](const std::vector<MidiDeviceLoss>& batch) {
            std::lock_guard lock(mutex);
            losses.insert(losses.end(), batch.begin(), batch.end());
            ++lossBatches;
        });
        midi.setDevicesBackObserver([this](const std::vector<MidiDeviceLoss>& back) {
            std::lock_guard lock(mutex);
            backs.push_back(back);
        });
    }
    std::size_t lossCount() {
        std::lock_guard lock(mutex);
        return losses.size();
    }
    std::size_t backCount() {
        std::lock_guard lock(mutex);
        return backs.size();
    }
};

// The devices go away with the recorder, either because its server stops or because the
// recorder alone quits; when it is back, the service opens both devices again under their old
// handles, says so once, and what is sent on the old handle, and received, flows again.
TEST_P(JackMidiBackendAt256Test, LostDevicesComeBackUnderTheirHandlesWhenTheirPortsReturn) {
    for (const bool serverStops : {true, false}) {
        SCOPED_TRACE(serverStops ? "the server stops" : "the recorder quits");
        const std::uint16_t out = openRecorderOutput();
        ASSERT_NE(out, 0);
        const int inId = findByName(*midi, false, recorder.clientName() + ":out");
        Inputs inputs;
        std::uint16_t in = 0;
        ASSERT_EQ(midi->openInput(inId, &Inputs::record, &inputs, &in), MidiResult::Ok);
        ASSERT_EQ(midi->startInput(in), MidiResult::Ok);
        DeviceReports reports(*midi);

        recorder.close();
        if (serverStops) {
            server.stop();
        }
        // Reported when it goes, also while the server runs on.
        ASSERT_TRUE(waitUntil([&] { return reports.lossCount() >= 2; }));
        EXPECT_EQ(midi->sendShort(out, noteOn(1)), MidiResult::BadHandle);
        EXPECT_EQ(midi->lostDeviceCount(), 2);
        std::this_thread::sleep_for(700ms); // longer than the back end's look for a server
        EXPECT_EQ(reports.backCount(), 0u);

        if (serverStops) {
            ASSERT_TRUE(server.start(256));
        }
        const std::size_t arrivedBefore = recorder.arrivalCount();
        ASSERT_TRUE(recorder.open());
        ASSERT_TRUE(waitUntil([&] { return reports.backCount() >= 1; }));
        std::this_thread::sleep_for(300ms); // a second report would come by now
        {
            std::lock_guard lock(reports.mutex);
            ASSERT_EQ(reports.backs.size(), 1u) << "one report for the return";
            ASSERT_EQ(reports.backs[0].size(), 2u);
            EXPECT_EQ(reports.backs[0][0].handle, out);
            EXPECT_EQ(reports.backs[0][0].name, "KwRecorder:in");
            EXPECT_EQ(reports.backs[0][1].handle, in);
            EXPECT_EQ(reports.backs[0][1].name, "KwRecorder:out");
            EXPECT_EQ(reports.losses.size(), 2u);
            EXPECT_EQ(reports.lossBatches, 1) << "one report for the loss";
        }
        EXPECT_EQ(midi->lostDeviceCount(), 0);
        EXPECT_EQ(midi->sendShort(out, noteOn(5)), MidiResult::Ok);
        EXPECT_TRUE(waitUntil([&] { return recorder.arrivalCount() > arrivedBefore; }));
        recorder.sendOnce({0x99, 36, 100}, 10);
        std::unique_lock lock(inputs.mutex);
        EXPECT_TRUE(inputs.arrived.wait_for(lock, kPatience, [&] {
            return !inputs.messages.empty();
        })) << "the input was started again";
        lock.unlock();
        midi->setDevicesLostObserver({});
        midi->setDevicesBackObserver({});
        midi->closeInput(in);
        midi->closeOutput(out);
    }
}

INSTANTIATE_TEST_SUITE_P(Period, JackMidiBackendAt256Test, ::testing::Values(256u),
                         [](const auto& param) { return std::to_string(param.param) + "Frames"; });

TEST(JackMidiBackendChoiceTest, JackIsOurOwnBackEnd) {
    SteadyClock clock;
    auto backend = makeMidiBackend(MidiApi::Jack, clock);
    EXPECT_NE(dynamic_cast<JackMidiBackend*>(backend.get()), nullptr);
    EXPECT_EQ(backend->apiName(), "jack");
}

} // namespace
} // namespace kw
