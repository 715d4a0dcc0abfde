/*
 * Runs RtMidiBackend against the real ALSA and JACK libraries, first with nothing to talk to and
 * then with a live server. Where the sequencer device or the server is missing, lists must be
 * empty and opens must give null. The JackBackendTest cases each start their own jackd and use
 * plain RtMidi clients with virtual ports as the other end, found by the end of their port name.
 * Messages arrive asynchronously, so the tests wait on a condition variable or poll with a time
 * limit. A test whose needs the machine does not meet is skipped, not failed.
 */
#include "platform/RtMidiBackend.h"

#include "JackTestServer.h"
#include "platform/MidiBackends.h"
#include "platform/MidiService.h"

#include <RtMidi.h>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// The limit for waits that should succeed. They end as soon as the message is there, so the full
// time is spent only on a failure.
constexpr auto kPatience = 10s;

// Asks only whether the device exists; it may still be closed to this user, which
// alsaSequencerUsable() tells.
bool haveAlsaSequencer() {
    return access("/dev/snd/seq", F_OK) == 0;
}
bool alsaSequencerUsable() {
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

// Points libjack of this process at a server name that nothing runs, so the tests do not depend on
// a JACK server the machine may happen to have.
void useAbsentJackServer() {
    const std::string name = "kw-absent-" + std::to_string(getpid());
    // The 1 replaces a value already in the environment. The setting stays for the rest of the
    // process, not just for the calling test.
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
}

// A port is ours if the part before the colon is our client name, alone or followed by a dash and
// digits, as in "Kettlewerk-01:in". Without a colon there is no client part to compare.
TEST(RtMidiBackendTest, OwnPortsAreRecognisedByClientName) {
    struct Case {
        const char* port;
        bool own;
    };
    const Case cases[] = {
        {"Kettlewerk:out", true},      // JACK
        {"Kettlewerk-01:in", true},    // JACK, second client of the same name
        {"Kettlewerk:in 129:0", true}, // ALSA
        {"Kettlewerk-probe:x", false}, // a name that only begins like ours
        {"Kettlewerk-:x", false},
        {"KettlewerkX:out", false},
        {"Kettlewerk", false},
        {"system:midi_playback_1", false},
        {"Midi Through:Midi Through Port-0 14:0", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RtMidiBackend::isOwnPort(c.port, "Kettlewerk"), c.own) << c.port;
    }
    // An empty client name owns nothing; it must not match everything.
    EXPECT_FALSE(RtMidiBackend::isOwnPort("Kettlewerk:out", ""));
}

// Ids are used although the lists are empty: a name is then an empty string and an open gives
// null, for 0 as well as for -1, with no exception.
void expectNoDevices(MidiBackend& backend) {
    for (int round = 0; round < 2; ++round) { // listing again after a failure is just as quiet
        EXPECT_EQ(backend.outputCount(), 0);
        EXPECT_EQ(backend.inputCount(), 0);
    }
    EXPECT_EQ(backend.outputName(0), "");
    EXPECT_EQ(backend.inputName(0), "");
    EXPECT_EQ(backend.openOutput(0), nullptr);
    EXPECT_EQ(backend.openInput(0), nullptr);
    EXPECT_EQ(backend.openOutput(-1), nullptr);
}

TEST(RtMidiBackendTest, AlsaWithoutTheSequencerDeviceHasNoDevicesAndDoesNotCrash) {
    // Existence decides here, not access rights, because a sequencer that is present may have
    // ports to list.
    if (haveAlsaSequencer()) {
        GTEST_SKIP() << "this machine has an ALSA sequencer";
    }
    SteadyClock clock;
    RtMidiBackend backend(RtMidiSystem::Alsa, clock, "Kettlewerk");
    EXPECT_EQ(backend.apiName(), "alsa");
    expectNoDevices(backend);
}

TEST(RtMidiBackendTest, JackWithoutAServerHasNoDevices) {
    useAbsentJackServer();
    // Makes sure the redirection took effect, as the rest would mean nothing with a server
    // answering.
    EXPECT_FALSE(jackServerRunning());
    SteadyClock clock;
    RtMidiBackend backend(RtMidiSystem::Jack, clock, "Kettlewerk");
    EXPECT_EQ(backend.apiName(), "jack");
    expectNoDevices(backend);
}

TEST(RtMidiBackendTest, MakeMidiBackendGivesTheAskedSystemOrNone) {
    useAbsentJackServer();
    SteadyClock clock;
    struct Case {
        MidiApi api;
        std::string name;
    };
    const Case cases[] = {
        {MidiApi::Alsa, "alsa"},
        {MidiApi::Jack, "jack"},
        {MidiApi::Virtual, "virtual"},
        {MidiApi::None, "none"},
        // No JACK server answers here, so the default is ALSA or nothing.
        {MidiApi::Default, alsaSequencerUsable() ? "alsa" : "none"},
    };
    for (const Case& c : cases) {
        auto backend = makeMidiBackend(c.api, clock);
        // Even MidiApi::None gives an object, one that calls itself "none".
        ASSERT_NE(backend, nullptr) << c.name;
        EXPECT_EQ(backend->apiName(), c.name);
        // With a sequencer the count depends on what is plugged in, so it is checked only without
        // one. Virtual devices do not depend on the machine and are left out.
        if (c.api != MidiApi::Virtual && !haveAlsaSequencer()) {
            EXPECT_EQ(backend->outputCount(), 0) << c.name;
        }
    }
}

// Returns the first id whose name ends in `end`, or -1. The client part in front is not compared,
// and the colon that callers put at the start of `end` makes it match a whole port name.
int findDevice(int count, const std::function<std::string(int)>& nameOf, const std::string& end) {
    for (int i = 0; i < count; ++i) {
        const std::string name = nameOf(i);
        // The length is checked first because the subtraction is unsigned and would wrap for a
        // shorter name. For "KwProbe:probe-in" and ":probe-in" it gives 16 - 9 = 7, the place of
        // the colon.
        if (name.size() >= end.size() &&
            name.compare(name.size() - end.size(), end.size(), end) == 0) {
            return i;
        }
    }
    return -1;
}

// The mutex guards both vectors, in which the same index belongs to the same message.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Bytes> messages;
    std::vector<std::uint64_t> micros;

    // The returned function holds `this`, so the object must outlive the deliveries.
    BackendInputFn fn() {
        return [this](std::span<const std::uint8_t> bytes, std::uint64_t at) {
            std::lock_guard lock(mutex);
            // The bytes are copied, since a span does not own what it points to.
            messages.emplace_back(bytes.begin(), bytes.end());
            micros.push_back(at);
            changed.notify_all();
        };
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        // The condition is tested before sleeping too, so messages that came before the call are
        // counted. False means that the time ran out.
        return changed.wait_for(lock, kPatience, [&] { return messages.size() >= count; });
    }
    // Takes the mutex itself, so it must not be called by a test that already holds it.
    std::size_t count() {
        std::lock_guard lock(mutex);
        return messages.size();
    }
};

class JackBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::onPath("jackd")) {
            GTEST_SKIP() << "jackd is not installed";
        }
        ASSERT_TRUE(server.start(256)) << "the JACK server on the dummy driver did not come up";
        backend = std::make_unique<RtMidiBackend>(RtMidiSystem::Jack, clock, "Kettlewerk");
    }
    // Closes our client while the server still runs. After a skipped SetUp the pointer is null and
    // this does nothing.
    void TearDown() override { backend.reset(); }

    test::JackTestServer server; // declared first: stopped after every client has gone
    ManualClock clock;
    std::unique_ptr<RtMidiBackend> backend;
};

TEST_F(JackBackendTest, DefaultChoosesJackWhereAServerRunsAndNoAlsaSequencer) {
    if (alsaSequencerUsable()) {
        GTEST_SKIP() << "this machine has an ALSA sequencer, which the default prefers";
    }
    EXPECT_EQ(makeMidiBackend(MidiApi::Default, clock)->apiName(), "jack");
}

TEST_F(JackBackendTest, ANoteSentOnOurOutputReachesAnotherClient) {
    RtMidiIn probe(RtMidi::UNIX_JACK, "KwProbe");
    // RtMidi drops SysEx, timing and active sensing by default; three times false lets them
    // through, so a stray message would be seen.
    probe.ignoreTypes(false, false, false);
    probe.openVirtualPort("probe-in");

    const int count = backend->outputCount();
    const int id = findDevice(
        count, [&](int i) { return backend->outputName(i); }, ":probe-in");
    ASSERT_GE(id, 0);
    auto out = backend->openOutput(id);
    ASSERT_NE(out, nullptr);
    const Bytes note{0x90, 0x24, 0x64};
    EXPECT_TRUE(out->send(note));

    std::vector<unsigned char> message;
    // getMessage() does not block and leaves the vector empty when nothing has come, hence the
    // polling.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (message.empty() && std::chrono::steady_clock::now() < until) {
        probe.getMessage(&message);
        if (message.empty()) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(Bytes(message.begin(), message.end()), note);

    // Our own open port is not offered as a device to play on.
    auto in = backend->openInput(0);
    const int after = backend->outputCount();
    for (int i = 0; i < after; ++i) {
        EXPECT_FALSE(RtMidiBackend::isOwnPort(backend->outputName(i), "Kettlewerk"))
            << backend->outputName(i);
    }
}

TEST_F(JackBackendTest, InputDeliversCompleteMessagesWithClockAndTimingButNotSysEx) {
    RtMidiOut probe(RtMidi::UNIX_JACK, "KwProbe");
    probe.openVirtualPort("probe-out");

    const int count = backend->inputCount();
    const int id = findDevice(
        count, [&](int i) { return backend->inputName(i); }, ":probe-out");
    ASSERT_GE(id, 0);
    auto in = backend->openInput(id);
    ASSERT_NE(in, nullptr);
    Received got;
    ASSERT_TRUE(in->start(got.fn()));
    // Set before sending and not moved afterwards, so each delivery must carry 123'456'000 ns /
    // 1000 = 123'456 microseconds.
    clock.setNanos(123'456'000);

    // SysEx, note on, timing clock, active sensing and stop. The first and the fourth are to be
    // dropped, which leaves three.
    const std::vector<Bytes> sent = {
        {0xF0, 0x7D, 0x01, 0xF7}, {0x90, 0x24, 0x64}, {0xF8}, {0xFE}, {0xFC}};
    for (const Bytes& m : sent) {
        probe.sendMessage(m.data(), m.size());
    }
    ASSERT_TRUE(got.waitFor(3));
    std::this_thread::sleep_for(50ms); // anything that should have been dropped has come by now
    {
        std::lock_guard lock(got.mutex);
        const std::vector<Bytes> expected = {{0x90, 0x24, 0x64}, {0xF8}, {0xFC}};
        EXPECT_EQ(got.messages, expected);
        for (std::uint64_t at : got.micros) {
            EXPECT_EQ(at, 123'456u);
        }
    }

    in->stop();
    const Bytes note{0x80, 0x24, 0x00};
    probe.sendMessage(note.data(), note.size());
    // That nothing comes cannot be waited for, so a fixed pause has to do.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got.count(), 3u);

    // The same port object can be started again after a stop, without being opened anew.
    ASSERT_TRUE(in->start(got.fn()));
    probe.sendMessage(note.data(), note.size());
    ASSERT_TRUE(got.waitFor(4));
    std::lock_guard lock(got.mutex);
    EXPECT_EQ(got.messages.back(), note);
}

TEST_F(JackBackendTest, AnInputCanBeStoppedFromItsOwnDelivery) {
    RtMidiOut probe(RtMidi::UNIX_JACK, "KwProbe");
    probe.openVirtualPort("probe-out");
    const int id = findDevice(
        backend->inputCount(), [&](int i) { return backend->inputName(i); }, ":probe-out");
    ASSERT_GE(id, 0);
    auto in = backend->openInput(id);
    ASSERT_NE(in, nullptr);
    Received got;
    // Kept outside the callback, which refers to it and to `in`; both have to exist as long as
    // deliveries can come.
    BackendInputFn record = got.fn();
    // stop() is called here from inside the callback it ends, so a stop that waited for the
    // running callback to return would wait for itself.
    ASSERT_TRUE(in->start([&](std::span<const std::uint8_t> bytes, std::uint64_t at) {
        record(bytes, at);
        in->stop(); // must neither hang nor let a second message through
    }));
    const Bytes timing{0xF8};
    probe.sendMessage(timing.data(), timing.size());
    ASSERT_TRUE(got.waitFor(1));
    probe.sendMessage(timing.data(), timing.size());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(got.count(), 1u);
    // This callback only records, so the input stays on and the count goes from 1 to 2.
    ASSERT_TRUE(in->start(got.fn())); // and it starts again
    probe.sendMessage(timing.data(), timing.size());
    EXPECT_TRUE(got.waitFor(2));
}

// The whole way a played note takes: the service's short message out to another client, and that
// client's note back in as a short message on the input callback.
TEST_F(JackBackendTest, TheMidiServiceSendsAndReceivesShortMessagesThroughJack) {
    // Both probes ask for the same client name, which is why the lookups below go by the port part
    // alone.
    RtMidiIn listener(RtMidi::UNIX_JACK, "KwProbe");
    listener.openVirtualPort("probe-in");
    RtMidiOut player(RtMidi::UNIX_JACK, "KwProbe");
    player.openVirtualPort("probe-out");
    MidiService midi(*backend, clock);

    const int outId = findDevice(
        midi.outDeviceCount(), [&](int i) { return midi.outDeviceName(i); }, ":probe-in");
    const int inId = findDevice(
        midi.inDeviceCount(), [&](int i) { return midi.inDeviceName(i); }, ":probe-out");
    ASSERT_GE(outId, 0);
    ASSERT_GE(inId, 0);

    struct Inbox {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::uint32_t> messages;
        // The service takes a plain function and a pointer, so the object comes back through
        // `self`.
        static void arrived(std::uint16_t, std::uint32_t message, std::uint64_t, void* self) {
            auto* box = static_cast<Inbox*>(self);
            std::lock_guard lock(box->mutex);
            box->messages.push_back(message);
            box->changed.notify_all();
        }
    } inbox;
    std::uint16_t in = 0;
    ASSERT_EQ(midi.openInput(inId, &Inbox::arrived, &inbox, &in), MidiResult::Ok);
    ASSERT_EQ(midi.startInput(in), MidiResult::Ok);
    const Bytes note{0x99, 0x26, 0x50};
    player.sendMessage(note.data(), note.size());
    {
        std::unique_lock lock(inbox.mutex);
        ASSERT_TRUE(
            inbox.changed.wait_for(lock, kPatience, [&] { return !inbox.messages.empty(); }));
        // The first byte is the lowest: 0x99 + (0x26 << 8) + (0x50 << 16) = 0x502699.
        EXPECT_EQ(inbox.messages.front(), 0x502699u);
    }
    // `inbox` is declared after `midi` and so is destroyed before it; closing the input here ends
    // the deliveries while it still exists.
    midi.closeInput(in);

    std::uint16_t out = 0;
    ASSERT_EQ(midi.openOutput(outId, &out), MidiResult::Ok);
    // The same packing the other way: 0x642490 goes out as 0x90, 0x24, 0x64.
    EXPECT_EQ(midi.sendShort(out, 0x642490), MidiResult::Ok);
    std::vector<unsigned char> message;
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (message.empty() && std::chrono::steady_clock::now() < until) {
        listener.getMessage(&message);
        if (message.empty()) {
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_EQ(Bytes(message.begin(), message.end()), (Bytes{0x90, 0x24, 0x64}));
    midi.closeOutput(out);
}

TEST_F(JackBackendTest, ADeviceThatWentAwayIsNotOpenedUnderItsOldPosition) {
    auto probe = std::make_unique<RtMidiIn>(RtMidi::UNIX_JACK, "KwProbe");
    probe->openVirtualPort("probe-in");
    const int count = backend->outputCount();
    const int id = findDevice(
        count, [&](int i) { return backend->outputName(i); }, ":probe-in");
    ASSERT_GE(id, 0);
    // The client leaves after the listing, so `id` is now a position in a list that no longer
    // holds true.
    probe.reset();
    // Null is the right answer even if another port has moved into that position: playing on the
    // wrong instrument would be worse than not opening.
    EXPECT_EQ(backend->openOutput(id), nullptr);
}

} // namespace
} // namespace kw
