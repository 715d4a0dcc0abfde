// The engine playing in a Link session beside a second peer (a process of its own) on a private
// loopback network: its notes fall on the session's beats, its Start on the session's bar line, it
// follows the session's tempo and sends its own.
#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "callback/Transport.h"
#include "platform/LinkSession.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "support/LinkPeer.h"

#include <cmath>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <vector>

namespace kw {
namespace {

using test::LinkPeer;
using test::waitFor;

constexpr std::uint8_t kBarNote = 36;  // step 1 only: the bar line
constexpr std::uint8_t kStepNote = 42; // every step: a sixteenth note apart

struct Sent {
    std::int64_t at; // the time it was meant for, on the program's clock
    std::uint8_t note;
};

// One output that records the note-ons it is sent, with the time each was meant for.
class TimedBackend final : public MidiBackend {
public:
    class Port final : public MidiOutPort {
    public:
        explicit Port(TimedBackend& owner) : m_owner(owner) {}
        bool send(std::span<const std::uint8_t> bytes) override { return sendAt(bytes, 0); }
        bool sendAt(std::span<const std::uint8_t> bytes, std::uint64_t at) override {
            if (bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0) {
                std::lock_guard lock(m_owner.mutex);
                m_owner.notes.push_back({static_cast<std::int64_t>(at), bytes[1]});
            }
            return true;
        }

    private:
        TimedBackend& m_owner;
    };
    std::string apiName() const override { return "timed"; }
    int outputCount() override { return 1; }
    std::string outputName(int) override { return "timed"; }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int) override { return std::make_unique<Port>(*this); }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }

    std::vector<Sent> taken() {
        std::lock_guard lock(mutex);
        return notes;
    }

    std::mutex mutex;
    std::vector<Sent> notes;
};

double phaseDistance(double a, double b) {
    const double d = std::fmod(std::fabs(a - b), SharedTempo::kQuantum);
    return std::min(d, SharedTempo::kQuantum - d);
}

class SharedTempoEngineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::enterPrivateNetwork(); }

    void SetUp() override {
        ASSERT_NE(state, nullptr);
        ASSERT_TRUE(reselectDevices(midi, lock, state, {{0}, {}}, {}).empty());
        // One bar of sixteenths: a note on every step, and one more on the first.
        Pattern* p = patternAt(state, 0);
        p->lastStep = 15;
        p->timingPreset = 0;
        p->tracks[0].port = 1;
        p->tracks[0].message = makeShortMessage(0x99, kStepNote, 0);
        p->tracks[1].port = 1;
        p->tracks[1].message = makeShortMessage(0x99, kBarNote, 0);
        for (int step = 0; step < 16; ++step) {
            p->tracks[0].steps[step] = static_cast<std::uint8_t>(kStepEndBit | 80);
        }
        p->tracks[1].steps[0] = static_cast<std::uint8_t>(kStepEndBit | 100);
        ResolvePorts(state);
        context.sharedTempo = &session;
    }
    void TearDown() override {
        stopTransport(context);
        FreeSequencerState(midi, state);
    }

    // A peer whose session runs already (its tempo is the one both keep), found by ours.
    std::unique_ptr<LinkPeer> joinPeer(double bpm) {
        auto peer = std::make_unique<LinkPeer>(bpm);
        EXPECT_TRUE(peer->ready());
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        session.join(true);
        EXPECT_TRUE(waitFor([&] { return session.peers() == 1 && peer->peers() == 1; }));
        EXPECT_TRUE(waitFor([&] { return std::fabs(session.sessionTempo() - bpm) < 1e-3; }));
        // Link settles its measurement of the other clock over the first moments.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return peer;
    }

    // The worst distance, in milliseconds at `bpm`, between where the peer's session has each
    // note and where the note belongs: step n of the bar at beat n / 4 of the bar.
    double worstPhaseErrorMs(LinkPeer& peer, const std::vector<Sent>& notes, double bpm) {
        double worst = 0;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const double phase =
                peer.phaseAt(notes[i].at + static_cast<std::int64_t>(clock.epochMonotonicNanos()));
            const double expected = notes[i].note == kBarNote ? 0.0 : -1.0;
            if (expected == 0.0) {
                worst = std::max(worst, phaseDistance(phase, 0.0) * 60'000.0 / bpm);
            } else {
                // A sixteenth note: the phase is a whole quarter of a beat.
                const double quarters = phase * 4.0;
                worst = std::max(worst,
                                 std::fabs(quarters - std::round(quarters)) / 4.0 * 60'000.0 / bpm);
            }
        }
        return worst;
    }

    static std::vector<Sent> after(const std::vector<Sent>& notes, std::int64_t from) {
        std::vector<Sent> out;
        for (const Sent& s : notes) {
            if (s.at >= from) {
                out.push_back(s);
            }
        }
        return out;
    }

    SteadyClock clock;
    TimedBackend backend;
    MidiService midi{backend, clock};
    PeriodicTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    EngineContext context{state, midi, timer, poster, lock, clock};
    LinkSession session{clock, 120.0};
};

TEST_F(SharedTempoEngineTest, StartWaitsForTheBarLineAndEveryStepIsOnTheSessionsGrid) {
    auto peer = joinPeer(128.0);
    const std::int64_t asked = static_cast<std::int64_t>(clock.nowNanos());
    ASSERT_EQ(startTransport(context, {90, 0}), TransportStatus::Ok);
    // Up to a bar's wait, then more than a bar of play.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    stopTransport(context);
    const std::vector<Sent> notes = backend.taken();
    ASSERT_GT(notes.size(), 20u);
    // The first notes are the bar's (a step and the bar note together), less than one bar after
    // Start, on the session's bar line.
    ASSERT_EQ(notes[1].note, kBarNote);
    EXPECT_EQ(notes[0].at, notes[1].at);
    EXPECT_LT(notes[0].at - asked, static_cast<std::int64_t>(4 * 60e9 / 128.0) + 20'000'000);
    EXPECT_LT(worstPhaseErrorMs(*peer, notes, 128.0), 1.0);
    // The session's tempo, not the one Start asked for, and the bank shows it.
    const std::int64_t sixteenth = static_cast<std::int64_t>(60e9 / 128.0 / 4.0);
    for (std::size_t i = 1; i < notes.size(); ++i) {
        if (notes[i].note == kStepNote && notes[i - 1].note == kStepNote) {
            EXPECT_NEAR(static_cast<double>(notes[i].at - notes[i - 1].at),
                        static_cast<double>(sixteenth), 100'000.0);
        }
    }
    EXPECT_EQ(state->bpm, 128);
}

TEST_F(SharedTempoEngineTest, FollowsAPeersTempoChangeWithinOneBeatAndStaysInPhase) {
    auto peer = joinPeer(120.0);
    ASSERT_EQ(startTransport(context, {120, 0}), TransportStatus::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const std::int64_t changed = static_cast<std::int64_t>(clock.nowNanos());
    ASSERT_EQ(peer->ask("set-tempo 100"), "ok");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    stopTransport(context);
    // One beat at the old tempo after the change, every note is where the new tempo has it.
    const std::vector<Sent> later = after(backend.taken(), changed + 500'000'000);
    ASSERT_GT(later.size(), 12u);
    EXPECT_LT(worstPhaseErrorMs(*peer, later, 100.0), 1.0);
    const std::int64_t sixteenth = static_cast<std::int64_t>(60e9 / 100.0 / 4.0);
    for (std::size_t i = 1; i < later.size(); ++i) {
        if (later[i].note == kStepNote && later[i - 1].note == kStepNote) {
            EXPECT_NEAR(static_cast<double>(later[i].at - later[i - 1].at),
                        static_cast<double>(sixteenth), 100'000.0);
        }
    }
    EXPECT_EQ(state->bpm, 100);
}

TEST_F(SharedTempoEngineTest, TempoTypedHereReachesThePeerAndThePlayingGrid) {
    auto peer = joinPeer(120.0);
    ASSERT_EQ(startTransport(context, {120, 0}), TransportStatus::Ok);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const std::int64_t changed = static_cast<std::int64_t>(clock.nowNanos());
    EXPECT_EQ(changeTempo(context, 150), TempoStatus::Applied);
    EXPECT_TRUE(waitFor([&] { return std::fabs(peer->tempo() - 150.0) < 1e-3; })) << peer->tempo();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    stopTransport(context);
    const std::vector<Sent> later = after(backend.taken(), changed + 100'000'000);
    ASSERT_GT(later.size(), 12u);
    EXPECT_LT(worstPhaseErrorMs(*peer, later, 150.0), 1.0);
    // Typed while stopped, it goes to the session too.
    EXPECT_EQ(changeTempo(context, 97), TempoStatus::Stored);
    EXPECT_TRUE(waitFor([&] { return std::fabs(peer->tempo() - 97.0) < 1e-3; }));
}

TEST_F(SharedTempoEngineTest, SharedStartAndStopReachThePeer) {
    auto peer = joinPeer(120.0);
    session.shareStartStop(true);
    ASSERT_EQ(startTransport(context, {120, 0}), TransportStatus::Ok);
    EXPECT_TRUE(waitFor([&] { return peer->ask("playing") == "playing 1"; }));
    stopTransport(context);
    EXPECT_TRUE(waitFor([&] { return peer->ask("playing") == "playing 0"; }));
}

} // namespace
} // namespace kw
