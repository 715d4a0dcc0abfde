// MIDI clock out on the manual timer and the virtual devices: what a clock port hears, in what
// order, and at what times.
#include "callback/ClockOut.h"

#include "EngineRig.h"
#include "sequencer/SongList.h"
#include "sequencer/Tempo.h"
#include "support/DevicePorts.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kClock{0xF8};
const Bytes kStart{0xFA};
const Bytes kContinue{0xFB};
const Bytes kStop{0xFC};

// The rig with output device `clockDevice` chosen for clock.
void chooseClock(Rig& rig, std::initializer_list<int> devices, bool whileStopped = false) {
    ClockOutPorts ports;
    for (int d : devices) {
        ports.add(d);
    }
    ports.whileStopped = whileStopped;
    setClockOut(rig.context, ports, 120);
}

// Everything but the clocks, and the number of clocks, of what device `id` received.
struct Heard {
    std::vector<Bytes> others;
    int clocks = 0;
};
Heard heard(const Rig& rig, int id) {
    Heard h;
    for (const Bytes& b : rig.sent(id)) {
        if (b == kClock) {
            ++h.clocks;
        } else {
            h.others.push_back(b);
        }
    }
    return h;
}

TEST(ClockOut, StartThenOneClockPerTickThenStopOnTheClockPortOnly) {
    Rig rig;
    chooseClock(rig, {1});
    rig.noteTrack(0, 0, 2, 0, 36).steps[0] = 99; // a note on the clock port too
    rig.start();
    const auto traced = rig.playTraced(30, 1);
    ASSERT_GE(traced.size(), 3u);
    // Start, then the first clock, then the tick's note, all at the first tick.
    EXPECT_EQ(traced[0], (Rig::Sent{0, kStart}));
    EXPECT_EQ(traced[1], (Rig::Sent{0, kClock}));
    EXPECT_EQ(traced[2], (Rig::Sent{0, bytes3(makeShortMessage(0x90, 36, 99))}));
    stopTransport(rig.context);
    const Heard clockPort = heard(rig, 1);
    EXPECT_EQ(clockPort.clocks, 30);
    EXPECT_EQ(clockPort.others.front(), kStart);
    EXPECT_EQ(clockPort.others.back(), kStop);
    // The first port is no clock port: it gets the Stop it always got, and no clock.
    EXPECT_EQ(heard(rig, 0).clocks, 0);
    EXPECT_EQ(heard(rig, 0).others, (std::vector<Bytes>{kStop}));
}

TEST(ClockOut, PatternStartOnAClockPortIsNotASecondStartAtPlaybackStart) {
    Rig rig;
    rig.addPatterns(2);
    for (int i = 0; i < 2; ++i) {
        rig.pattern(i)->timingPreset = 12; // one-tick passes
        rig.pattern(i)->chainTo = static_cast<std::int16_t>(1 - i);
        rig.pattern(i)->sendMidiStart = 1;
    }
    rig.state->playMode = 1;
    chooseClock(rig, {0});
    rig.start(120, 0);
    rig.timer.fire(2);
    stopTransport(rig.context);
    // Playback start: one Start. The chained pattern's own Start still restarts the follower.
    const auto all = rig.sent(0);
    const std::vector<Bytes> wanted = {kStart, kClock, kStart, kClock, kStop};
    EXPECT_EQ(all, wanted);
}

TEST(ClockOut, SongResumedFurtherInSendsSongPositionAndContinue) {
    struct Case {
        int startPattern; // pattern the song resumes at
        std::vector<Bytes> first;
    };
    // Song: pattern 0 (32 sixteenths, 2 loops), pattern 1: pattern 1 begins at sixteenth 64
    // (0x40); a pattern at the song's start is an ordinary Start.
    const Case cases[] = {
        {1, {{0xF2, 0x40, 0x00}, kContinue, kClock}},
        {0, {kStart, kClock}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.startPattern);
        Rig rig;
        rig.addPatterns(2);
        rig.pattern(0)->loopCount = 2;
        const int order[] = {0, 1};
        const SongBuild song = buildSong(order);
        ASSERT_TRUE(song.complete);
        replaceSong(rig.lock, rig.state, song.head);
        rig.state->playMode = 0;
        chooseClock(rig, {1});
        rig.start(120, k.startPattern);
        rig.timer.fire();
        EXPECT_EQ(rig.sent(1), k.first);
    }
}

TEST(ClockOut, ClockRunsWhileStoppedOnOneGridAcrossStartAndStop) {
    Rig rig;
    chooseClock(rig, {1}, true);
    ASSERT_EQ(rig.timer.liveCount(), 1);
    rig.timer.fire(5);
    EXPECT_EQ(heard(rig, 1).clocks, 5);
    EXPECT_TRUE(heard(rig, 1).others.empty());
    // The stopped clock follows the tempo field.
    changeTempo(rig.context, 100);
    EXPECT_EQ(rig.timer.periodOf(rig.context.clockOut.idleTimerId), TickPeriodNanos(100));
    // Start takes the running clock over as its timer: no second timer, no extra clock.
    const std::uint16_t idle = rig.context.clockOut.idleTimerId;
    rig.start(140);
    EXPECT_EQ(rig.state->timerId, idle);
    EXPECT_EQ(rig.timer.liveCount(), 1);
    EXPECT_EQ(rig.timer.periodOf(idle), TickPeriodNanos(140));
    rig.timer.fire(3);
    stopTransport(rig.context);
    EXPECT_EQ(rig.timer.liveCount(), 1); // the clock runs on ...
    rig.timer.fire(2);
    const std::vector<Bytes> wanted = {kClock, kClock, kClock, kClock, kClock, kStart,
                                       kClock, kClock, kClock, kStop,  kClock, kClock};
    EXPECT_EQ(rig.sent(1), wanted);
    chooseClock(rig, {1}, false); // ... until it is no longer wanted
    EXPECT_EQ(rig.timer.liveCount(), 0);
    EXPECT_EQ(rig.context.clockOut.idleTimerId, 0);
}

TEST(ClockOut, ClockPortsAreFoundByNameAndMarkedAbsentPortsMatchToo) {
    Rig rig;
    const ClockOutPorts ports = clockOutPortsFor(rig.midi, {"Virtual Out 2", "Gone synth"}, true);
    EXPECT_EQ(ports.count, 1);
    EXPECT_TRUE(ports.has(1));
    EXPECT_TRUE(ports.whileStopped);
    EXPECT_EQ(clockPortName("Gone synth (not present)"), "Gone synth");
    EXPECT_EQ(clockPortName("Virtual Out 2"), "Virtual Out 2");
}

// A back end whose one output records the time each message was meant for.
class IntendedTimes final : public MidiBackend {
public:
    struct Message {
        Bytes bytes;
        std::uint64_t at;
    };
    class Port final : public MidiOutPort {
    public:
        explicit Port(std::vector<Message>* log) : m_log(log) {}
        bool send(std::span<const std::uint8_t> b) override {
            m_log->push_back({Bytes(b.begin(), b.end()), 0});
            return true;
        }
        bool sendAt(std::span<const std::uint8_t> b, std::uint64_t at) override {
            m_log->push_back({Bytes(b.begin(), b.end()), at});
            return true;
        }

    private:
        std::vector<Message>* m_log;
    };
    std::string apiName() const override { return "intended"; }
    int outputCount() override { return 1; }
    std::string outputName(int) override { return "timed"; }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int) override { return std::make_unique<Port>(&log); }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }
    std::vector<Message> log;
};

TEST(ClockOut, EveryClockCarriesItsTicksIdealTimeAndGlidesOverATempoChange) {
    ManualClock clock;
    IntendedTimes backend;
    MidiService midi(backend, clock);
    ManualTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    ASSERT_NE(state, nullptr);
    EngineContext context(state, midi, timer, poster, lock, clock);
    ASSERT_NE(test::openOutputPorts(midi, lock, state, {0}).at(0), 0);
    ClockOutPorts ports;
    ports.add(0);
    setClockOut(context, ports, 120);

    const std::uint64_t start = 5'000'000'000;
    clock.setNanos(start);
    ASSERT_EQ(startTransport(context, {120, 0}), TransportStatus::Ok);
    // Two beats at 120, then a change to 97 and two more beats; the timer wakes late by varying
    // amounts, which must not move the clocks.
    std::uint64_t ideal = start;
    std::vector<std::uint64_t> expected;
    const std::uint64_t lateness[] = {0, 310'000, 2'400'000, 50'000};
    for (int tick = 0; tick < 96; ++tick) {
        if (tick == 48) {
            changeTempo(context, 97);
        }
        // The new tempo counts from the tick at which the engine takes it.
        ideal += TickPeriodNanos(tick <= 48 ? 120 : 97);
        expected.push_back(ideal);
        clock.setNanos(ideal + lateness[tick % 4]);
        timer.fire();
    }
    stopTransport(context);
    std::vector<std::uint64_t> clocks;
    for (const auto& m : backend.log) {
        if (m.bytes == kClock) {
            clocks.push_back(m.at);
        }
    }
    EXPECT_EQ(clocks, expected);
    // 24 clocks to each beat of the tempo in force: a beat at 97 lasts 24 periods of 97.
    EXPECT_EQ(clocks[72] - clocks[48], 24 * TickPeriodNanos(97));
    EXPECT_EQ(clocks[24] - clocks[0], 24 * TickPeriodNanos(120));
    FreeSequencerState(midi, state);
}

} // namespace
} // namespace kw
