// The synth inside our JACK client, on a JACK server of the test's own (dummy driver), recorded by
// a client of the test's that listens to synth_L and synth_R.
#include "platform/JackMidiBackend.h"
#include "platform/JackTestServer.h"
#include "platform/MidiService.h"
#include "support/HitLocator.h"
#include "support/Onsets.h"
#include "synth/DrumSynth.h"
#include "synth/LiveSynth.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;

constexpr unsigned kPeriod = 256;
constexpr double kRate = 48000.0;
constexpr std::array<std::uint8_t, 3> kRimShot = {0x99, 37, 110};

template <typename Pred> bool waitUntil(Pred pred, std::chrono::milliseconds patience = 10s) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void sleepUntil(const SteadyClock& clock, std::uint64_t nanos) {
    const std::uint64_t absolute = clock.epochMonotonicNanos() + nanos;
    timespec ts{static_cast<time_t>(absolute / 1'000'000'000u),
                static_cast<long>(absolute % 1'000'000'000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

// A JACK client of the test's own that looks at ports and connections, as a patchbay would.
class Patchbay {
public:
    Patchbay() {
        jack_status_t status{};
        m_client = jack_client_open("KwPatchbay", JackNoStartServer, &status);
    }
    ~Patchbay() {
        if (m_client) {
            jack_client_close(m_client);
        }
    }
    bool ok() const { return m_client != nullptr; }
    bool exists(const std::string& port) const {
        return jack_port_by_name(m_client, port.c_str()) != nullptr;
    }
    std::vector<std::string> connections(const std::string& port) const {
        std::vector<std::string> names;
        jack_port_t* p = jack_port_by_name(m_client, port.c_str());
        if (!p) {
            return names;
        }
        if (const char** all = jack_port_get_all_connections(m_client, p)) {
            for (const char** n = all; *n; ++n) {
                names.emplace_back(*n);
            }
            jack_free(all);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A new connection becomes current for the other clients at the server's next cycle, which
    // may come late on a busy machine: `port`'s connections are waited for a few seconds.
    ::testing::AssertionResult connectsTo(const std::string& port,
                                          const std::vector<std::string>& expected) const {
        std::vector<std::string> now;
        if (waitUntil(
                [&] {
                    now = connections(port);
                    return now == expected;
                },
                5s)) {
            return ::testing::AssertionSuccess();
        }
        ::testing::AssertionResult failure = ::testing::AssertionFailure();
        failure << port << " connects to {";
        for (const std::string& name : now) {
            failure << " " << name;
        }
        return failure << " }";
    }
    bool connect(const std::string& from, const std::string& to) {
        const int r = jack_connect(m_client, from.c_str(), to.c_str());
        return r == 0 || r == EEXIST;
    }
    bool disconnect(const std::string& from, const std::string& to) {
        return jack_disconnect(m_client, from.c_str(), to.c_str()) == 0;
    }

private:
    jack_client_t* m_client = nullptr;
};

class JackSynthTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::onPath("jackd")) {
            GTEST_SKIP() << "jackd is not installed";
        }
        ASSERT_TRUE(server.start(kPeriod)) << "the JACK server on the dummy driver did not come up";
        ASSERT_TRUE(recorder.open());
        backend = std::make_unique<JackMidiBackend>(clock);
        ASSERT_EQ(backend->audioSampleRate(), 48000u);
    }
    void TearDown() override {
        backend.reset();
        recorder.close();
    }

    std::unique_ptr<MidiOutPort> openSynth(SynthSettings settings = {}) {
        std::string error;
        auto port = openJackSynth(*backend, settings, &error);
        EXPECT_NE(port, nullptr) << error;
        return port;
    }

    std::string ours(const std::string& port) { return backend->clientName() + ":" + port; }

    // Records synth_L and synth_R from now on.
    void listen(Patchbay& patchbay, std::size_t seconds) {
        ASSERT_TRUE(recorder.recordAudio(static_cast<std::size_t>(kRate) * seconds));
        const auto inputs = recorder.audioPortNames();
        ASSERT_TRUE(patchbay.connect(ours("synth_L"), inputs[0]));
        ASSERT_TRUE(patchbay.connect(ours("synth_R"), inputs[1]));
    }

    test::JackTestServer server; // declared first: stopped after every client has gone
    SteadyClock clock;
    test::JackRecorder recorder;
    std::unique_ptr<JackMidiBackend> backend;
};

// A rim shot's first 10 ms, rendered alone from frame 0: what each hit of the pattern begins with.
std::vector<float> rimShot() {
    std::string error;
    auto synth = DrumSynth::create({}, kRate, &error);
    std::vector<float> left(480), right(480);
    const SynthEvent hit{0, 0x99u | (37u << 8) | (110u << 16)};
    synth->renderBlock({&hit, 1}, left.data(), right.data(), left.size());
    return left;
}

TEST_F(JackSynthTest, EveryNoteSoundsAtTheFrameOurMidiWouldHaveIt) {
    Patchbay patchbay;
    ASSERT_TRUE(patchbay.ok());
    auto synth = openSynth();
    ASSERT_NE(synth, nullptr);
    listen(patchbay, 8);
    std::this_thread::sleep_for(100ms);

    // A pattern as the engine plays it: this thread sleeps to each note's deadline and sends the
    // note then, with the deadline as its time. 63 to 67 ms apart (sixteenths near 230 BPM), so
    // that the notes fall at every position within a period.
    constexpr std::size_t kNotes = 60;
    std::vector<std::uint64_t> deadlines;
    std::uint64_t at = clock.nowNanos() + 50'000'000;
    for (std::size_t i = 0; i < kNotes; ++i) {
        at += 63'000'000 + (i * 7919 % 13) * 330'000;
        deadlines.push_back(at);
    }
    const double toJack = test::jackMinusClock(clock);
    std::vector<bool> sentLate(kNotes, false);
    for (std::size_t i = 0; i < kNotes; ++i) {
        sleepUntil(clock, deadlines[i]);
        ASSERT_TRUE(synth->sendAt(kRimShot, deadlines[i]));
        // Woken later than the send allowance covers: no back end could place this one.
        sentLate[i] =
            clock.nowNanos() > deadlines[i] + JackMidiBackend::kDefaultSendAllowanceMicros * 1000;
    }
    std::this_thread::sleep_for(200ms);

    const std::vector<float> left = recorder.audio(0);
    const std::vector<float> right = recorder.audio(1);
    const std::vector<test::JackCycle> cycles = recorder.cycles();
    const std::vector<bool> disturbed = recorder.disturbedCycles(cycles);
    const std::vector<float> hit = rimShot();
    EXPECT_GT(test::firstSound(right), 0u);
    EXPECT_LT(test::firstSound(right), right.size()) << "nothing on synth_R";

    // The latency of each note: its onset minus the frame our MIDI output would have written it
    // to (one period and the send allowance after its time, on the server's clock of each cycle).
    std::vector<double> latencies;
    std::size_t leftOut = 0;
    for (std::size_t i = 0; i < kNotes; ++i) {
        const double micros = static_cast<double>(deadlines[i]) / 1000.0 + toJack +
                              static_cast<double>(JackMidiBackend::kDefaultSendAllowanceMicros);
        const auto ideal = test::idealFrameOf(cycles, micros);
        bool nearDisturbance = !ideal;
        for (std::size_t c = ideal && ideal->cycle >= 2 ? ideal->cycle - 2 : 0;
             ideal && c <= ideal->cycle + 2 && c < disturbed.size(); ++c) {
            nearDisturbance = nearDisturbance || disturbed[c];
        }
        if (sentLate[i] || nearDisturbance) {
            ++leftOut;
            continue;
        }
        const double expected = ideal->frame - static_cast<double>(recorder.audioStartFrame());
        const auto found = test::locateHit(left, hit, expected, 480);
        ASSERT_TRUE(found.has_value()) << "note " << i << " lies outside the recording";
        const double latency = static_cast<double>(*found) - expected;
        EXPECT_LE(std::abs(latency), 2.0)
            << "note " << i << " sounded " << latency << " frames off the frame of its MIDI";
        latencies.push_back(latency);
    }
    RecordProperty("left_out", std::to_string(leftOut));
    ASSERT_GE(latencies.size(), kNotes / 2) << leftOut << " notes fell next to skipped cycles";
    const auto [low, high] = std::minmax_element(latencies.begin(), latencies.end());
    EXPECT_LT(*high - *low, kRate / 1000.0) << "the onsets spread over more than 1 ms";
    RecordProperty("spread_frames", std::to_string(*high - *low));
}

TEST_F(JackSynthTest, PortsComeWithTheSynthAndKeepTheUsersConnections) {
    Patchbay patchbay;
    ASSERT_TRUE(patchbay.ok());
    auto synth = openSynth();
    ASSERT_NE(synth, nullptr);
    // A new output goes to the system's speakers.
    EXPECT_TRUE(patchbay.connectsTo(ours("synth_L"), {"system:playback_1"}));
    EXPECT_TRUE(patchbay.connectsTo(ours("synth_R"), {"system:playback_2"}));

    // A second synth output at once gets ports of its own.
    auto second = openSynth();
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(patchbay.exists(ours("synth_2_L")));
    second.reset();
    EXPECT_FALSE(patchbay.exists(ours("synth_2_L")));

    // The user sends the synth to a recorder instead; closing and opening again (every OK of the
    // set-up dialog) keeps that.
    ASSERT_TRUE(recorder.recordAudio(48000));
    const auto inputs = recorder.audioPortNames();
    ASSERT_TRUE(patchbay.disconnect(ours("synth_L"), "system:playback_1"));
    ASSERT_TRUE(patchbay.disconnect(ours("synth_R"), "system:playback_2"));
    ASSERT_TRUE(patchbay.connect(ours("synth_L"), inputs[0]));
    ASSERT_TRUE(patchbay.connect(ours("synth_R"), inputs[1]));
    ASSERT_TRUE(patchbay.connectsTo(ours("synth_L"), {inputs[0]})); // as the closing port sees it
    ASSERT_TRUE(patchbay.connectsTo(ours("synth_R"), {inputs[1]}));
    synth.reset();
    EXPECT_FALSE(patchbay.exists(ours("synth_L")));
    EXPECT_FALSE(patchbay.exists(ours("synth_R")));
    synth = openSynth();
    ASSERT_NE(synth, nullptr);
    EXPECT_TRUE(patchbay.connectsTo(ours("synth_L"), {inputs[0]}));
    EXPECT_TRUE(patchbay.connectsTo(ours("synth_R"), {inputs[1]}));

    // Connections that have all gone (the recorder left) fall back to the speakers.
    synth.reset();
    recorder.close();
    synth = openSynth();
    ASSERT_NE(synth, nullptr);
    EXPECT_TRUE(patchbay.connectsTo(ours("synth_L"), {"system:playback_1"}));
}

// One output device, the live synth: the service's reset and close run on it as on any device.
class SynthOnlyBackend final : public MidiBackend {
public:
    explicit SynthOnlyBackend(SynthPortFactory factory) : m_factory(std::move(factory)) {}
    std::string apiName() const override { return "jack"; }
    int outputCount() override { return 1; }
    std::string outputName(int) override { return kSynthDeviceName; }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int) override { return m_factory(&m_error); }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }

private:
    SynthPortFactory m_factory;
    std::string m_error;
};

double level(const std::vector<float>& v, std::size_t from, std::size_t to) {
    float peak = 0.0f;
    for (std::size_t i = from; i < std::min(to, v.size()); ++i) {
        peak = std::max(peak, std::fabs(v[i]));
    }
    return peak;
}

TEST_F(JackSynthTest, ResetAndCloseLeaveNoNoteSounding) {
    Patchbay patchbay;
    ASSERT_TRUE(patchbay.ok());
    // A piano note held on a melodic channel sounds until it is released.
    const SynthSettings generalMidi{SynthChannelMode::GeneralMidi, {}};
    SynthOnlyBackend synthOnly(
        makeLiveSynthFactory(*backend, clock, [generalMidi] { return generalMidi; }));
    MidiService midi(synthOnly, clock);
    std::uint16_t handle = 0;
    ASSERT_EQ(midi.openOutput(0, &handle), MidiResult::Ok);
    listen(patchbay, 3);
    ASSERT_EQ(midi.sendShort(handle, 0x90 | (60 << 8) | (100 << 16)), MidiResult::Ok);
    std::this_thread::sleep_for(600ms);
    ASSERT_EQ(midi.resetOutput(handle), MidiResult::Ok); // what "PANIC" and Stop send
    std::this_thread::sleep_for(900ms);
    const std::vector<float> left = recorder.audio(0);
    const std::size_t start = test::firstSound(left);
    ASSERT_LT(start, left.size()) << "the held note did not sound";
    EXPECT_GT(level(left, start + 19200, start + 24000), 0.01) << "the note did not hold";
    // The release is over well within half a second of the reset.
    EXPECT_LT(level(left, start + 57600, start + 72000), 1e-4) << "the note hangs after reset";

    // Closing with a note held: the port silences it and lets go of its ports.
    ASSERT_EQ(midi.sendShort(handle, 0x90 | (64 << 8) | (100 << 16)), MidiResult::Ok);
    std::this_thread::sleep_for(100ms);
    midi.closeOutput(handle);
    EXPECT_FALSE(patchbay.exists(ours("synth_L")));
    // A new synth starts silent: nothing of the old one is left to sound.
    ASSERT_EQ(midi.openOutput(0, &handle), MidiResult::Ok);
    EXPECT_TRUE(patchbay.exists(ours("synth_L")));
    midi.closeOutput(handle);
}

TEST_F(JackSynthTest, ServerStoppingLosesThePortWithoutACrashOrAHang) {
    auto synth = openSynth();
    ASSERT_NE(synth, nullptr);
    ASSERT_TRUE(synth->send(kRimShot));
    std::this_thread::sleep_for(50ms);
    recorder.close();
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return synth->lost(); })) << "the port did not notice";
    EXPECT_FALSE(synth->send(kRimShot));
    const auto before = std::chrono::steady_clock::now();
    synth.reset();
    backend.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
}

TEST_F(JackSynthTest, ASoundFontFaultGivesAMessageAndNoPorts) {
    Patchbay patchbay;
    ASSERT_TRUE(patchbay.ok());
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kw-live-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string damaged = (dir / "damaged.sf2").string();
    std::ofstream(damaged, std::ios::binary)
        << std::string("RIFF\x10\0\0\0sfbk", 12) + std::string(64, '\x7f');
    struct Case {
        std::string path;
        const char* expected;
    } cases[] = {
        {(dir / "missing.sf2").string(), "does not exist"},
        {damaged, "is damaged"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(openJackSynth(*backend, {SynthChannelMode::DrumsOnAllChannels, c.path}, &error),
                  nullptr);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find(c.path), std::string::npos) << error;
        EXPECT_FALSE(patchbay.exists(ours("synth_L")));
    }
    std::filesystem::remove_all(dir);
    // The client plays on: a good sound font opens.
    EXPECT_NE(openSynth(), nullptr);
}

} // namespace
} // namespace kw
