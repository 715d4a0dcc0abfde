// The Link session against a second peer in a process of its own, on a private loopback network.
#include "platform/LinkSession.h"

#include "support/LinkPeer.h"

#include <atomic>
#include <cmath>
#include <gtest/gtest.h>
#include <memory>

namespace kw {
namespace {

using test::LinkPeer;
using test::monotonicNow;
using test::waitFor;

// Each peer sees the session's tempo on its own clock, and clocks run apart by parts per million.
constexpr double kTempoEps = 1e-3;

// The distance in beats between two phases in a bar, the shorter way round.
double phaseDistance(double a, double b) {
    double d = std::fmod(std::fabs(a - b), SharedTempo::kQuantum);
    return std::min(d, SharedTempo::kQuantum - d);
}

double beatsToMillis(double beats, double bpm) {
    return beats * 60'000.0 / bpm;
}

class RecordingListener final : public LinkSession::Listener {
public:
    void linkTempoChanged(double bpm) override { lastTempo = bpm; }
    void linkPlayingChanged(bool playing) override {
        playingChanges.fetch_add(1);
        lastPlaying = playing;
    }
    void linkPeersChanged(std::size_t peers) override { lastPeers = static_cast<int>(peers); }

    std::atomic<double> lastTempo{0.0};
    std::atomic<int> playingChanges{0};
    std::atomic<bool> lastPlaying{false};
    std::atomic<int> lastPeers{-1};
};

class LinkSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::enterPrivateNetwork(); }

    // Joins a session with the peer and waits until both see each other.
    void join(LinkSession& session, LinkPeer& peer) {
        ASSERT_TRUE(peer.ready());
        session.join(true);
        ASSERT_TRUE(waitFor([&] { return session.peers() == 1 && peer.peers() == 1; }))
            << "the peers did not find each other";
    }

    // A peer whose session has run for a while already: when two sessions meet, the one that has
    // run longer by more than half a second is the one both keep (closer than that, a coin toss).
    static std::unique_ptr<LinkPeer> establishedPeer(double bpm) {
        auto peer = std::make_unique<LinkPeer>(bpm);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        return peer;
    }

    SteadyClock clock;
};

TEST_F(LinkSessionTest, JoiningTakesTheSessionsTempoAndTellsTheListener) {
    auto owner = establishedPeer(133.0);
    LinkPeer& peer = *owner;
    LinkSession session(clock, 120.0);
    RecordingListener listener;
    session.setListener(&listener);
    EXPECT_FALSE(session.joined());
    join(session, peer);
    EXPECT_TRUE(session.joined());
    // The peer was there first, so its tempo is the session's.
    ASSERT_TRUE(waitFor([&] { return std::fabs(session.sessionTempo() - 133.0) < kTempoEps; }))
        << session.sessionTempo();
    session.capture();
    EXPECT_NEAR(session.tempo(), 133.0, kTempoEps);
    EXPECT_TRUE(waitFor([&] { return listener.lastPeers.load() == 1; }));
    EXPECT_NEAR(listener.lastTempo.load(), 133.0, kTempoEps);
    EXPECT_NEAR(peer.tempo(), 133.0, kTempoEps);
}

TEST_F(LinkSessionTest, TempoSetHereReachesThePeer) {
    auto owner = establishedPeer(133.0);
    LinkPeer& peer = *owner;
    LinkSession session(clock, 120.0);
    join(session, peer);
    ASSERT_TRUE(waitFor([&] { return std::fabs(session.sessionTempo() - 133.0) < kTempoEps; }));
    session.capture();
    session.setTempo(97.0, static_cast<std::int64_t>(clock.nowNanos()));
    EXPECT_TRUE(waitFor([&] { return std::fabs(peer.tempo() - 97.0) < kTempoEps; }))
        << peer.tempo();
    // And the other way round.
    ASSERT_EQ(peer.ask("set-tempo 151.5"), "ok");
    EXPECT_TRUE(waitFor([&] { return std::fabs(session.sessionTempo() - 151.5) < kTempoEps; }));
}

TEST_F(LinkSessionTest, BeatGridAgreesWithThePeersWithinAMillisecond) {
    auto owner = establishedPeer(128.0);
    LinkPeer& peer = *owner;
    LinkSession session(clock, 90.0);
    join(session, peer);
    ASSERT_TRUE(waitFor([&] { return std::fabs(session.sessionTempo() - 128.0) < kTempoEps; }));
    // Link settles its measurement of the other clock over the first moments of a session.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int i = 0; i < 5; ++i) {
        session.capture();
        const std::int64_t at = static_cast<std::int64_t>(clock.nowNanos()) + 50'000'000;
        const double ours = std::fmod(session.beatAt(at), SharedTempo::kQuantum);
        const double theirs =
            peer.phaseAt(at + static_cast<std::int64_t>(clock.epochMonotonicNanos()));
        EXPECT_LT(beatsToMillis(phaseDistance(ours + SharedTempo::kQuantum, theirs), 128.0), 1.0)
            << "ours " << ours << ", the peer's " << theirs;
        // The grid reads back: the time of a beat is the time it was read at.
        EXPECT_NEAR(static_cast<double>(session.timeAtBeat(session.beatAt(at)) - at), 0.0, 2000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

TEST_F(LinkSessionTest, StartWaitsForThePeersNextBarLine) {
    auto owner = establishedPeer(140.0);
    LinkPeer& peer = *owner;
    LinkSession session(clock, 140.0);
    join(session, peer);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const double bar = 4 * 60e9 / 140.0;
    for (int i = 0; i < 3; ++i) {
        session.capture();
        const std::int64_t asked = static_cast<std::int64_t>(clock.nowNanos()) + 20'000'000;
        const std::int64_t start = session.startAtBar(asked);
        EXPECT_GE(start, asked - 1000);
        EXPECT_LT(static_cast<double>(start - asked), bar);
        const double phase =
            peer.phaseAt(start + static_cast<std::int64_t>(clock.epochMonotonicNanos()));
        EXPECT_LT(beatsToMillis(phaseDistance(phase, 0.0), 140.0), 1.0) << phase;
        // Beat 0 is now the start, and the next bar line is beat 4.
        session.capture();
        EXPECT_NEAR(session.beatAt(start), 0.0, 1e-3);
        EXPECT_NEAR(static_cast<double>(session.timeAtBeat(4.0) - start), bar, 2000.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
}

TEST_F(LinkSessionTest, AloneStartIsWhereItWasAsked) {
    LinkSession session(clock, 100.0);
    session.join(true);
    session.capture();
    const std::int64_t asked = static_cast<std::int64_t>(clock.nowNanos()) + 7'654'321;
    const std::int64_t start = session.startAtBar(asked);
    // Link counts whole microseconds.
    EXPECT_NEAR(static_cast<double>(start - asked), 0.0, 1000.0);
    session.capture();
    EXPECT_NEAR(static_cast<double>(session.timeAtBeat(1.0) - start), 0.6e9, 2000.0);
}

TEST_F(LinkSessionTest, StartAndStopAreSharedOnlyWhenAsked) {
    auto owner = establishedPeer(120.0);
    LinkPeer& peer = *owner;
    LinkSession session(clock, 120.0);
    RecordingListener listener;
    session.setListener(&listener);
    join(session, peer);
    // Not shared: a start here leaves the peer's transport alone.
    session.capture();
    session.startAtBar(static_cast<std::int64_t>(clock.nowNanos()));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer.ask("playing"), "playing 0");

    session.shareStartStop(true);
    EXPECT_TRUE(session.startStopShared());
    session.capture();
    session.startAtBar(static_cast<std::int64_t>(clock.nowNanos()));
    EXPECT_TRUE(waitFor([&] { return peer.ask("playing") == "playing 1"; }));
    session.capture();
    session.announceStop(static_cast<std::int64_t>(clock.nowNanos()));
    EXPECT_TRUE(waitFor([&] { return peer.ask("playing") == "playing 0"; }));

    // The peer's Start reaches the listener, and the engine's view.
    const int before = listener.playingChanges.load();
    ASSERT_EQ(peer.ask("play"), "ok");
    EXPECT_TRUE(
        waitFor([&] { return listener.playingChanges.load() > before && listener.lastPlaying; }));
    // The engine's view keeps its own last change for a moment before it takes the session's.
    EXPECT_TRUE(waitFor([&] {
        session.capture();
        return session.sessionPlaying();
    }));
}

} // namespace
} // namespace kw
