#include "platform/LinkSession.h"

#include <ableton/Link.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>

namespace kw {
namespace {

using MonotonicLink = ableton::BasicLink<ableton::platforms::linux::ClockMonotonic>;
using std::chrono::microseconds;

} // namespace

struct LinkSession::Impl {
    Impl(const SteadyClock& c, double bpm)
        : epochNanos(static_cast<std::int64_t>(c.epochMonotonicNanos())), link(bpm) {}

    // Session time (CLOCK_MONOTONIC microseconds) and the program's nanoseconds.
    microseconds sessionTime(std::int64_t nanos) const {
        return microseconds((nanos + epochNanos) / 1000);
    }
    std::int64_t programNanos(microseconds t) const {
        return static_cast<std::int64_t>(t.count()) * 1000 - epochNanos;
    }

    const std::int64_t epochNanos;
    // Before the session, which calls through them until it is gone.
    std::mutex listenerMutex;
    Listener* listener = nullptr;
    MonotonicLink link;
    // The engine's view, refreshed by capture; only the engine's side touches it.
    std::optional<MonotonicLink::SessionState> view;
};

LinkSession::LinkSession(const SteadyClock& clock, double bpm)
    : m_impl(std::make_unique<Impl>(clock, bpm)) {
    Impl* impl = m_impl.get();
    // Link calls these on its own thread; the listener is looked up under its mutex each time, so
    // that it can be replaced while the session runs.
    impl->link.setTempoCallback([impl](double sessionBpm) {
        std::lock_guard lock(impl->listenerMutex);
        if (impl->listener) {
            impl->listener->linkTempoChanged(sessionBpm);
        }
    });
    impl->link.setStartStopCallback([impl](bool playing) {
        std::lock_guard lock(impl->listenerMutex);
        if (impl->listener) {
            impl->listener->linkPlayingChanged(playing);
        }
    });
    impl->link.setNumPeersCallback([impl](std::size_t peers) {
        std::lock_guard lock(impl->listenerMutex);
        if (impl->listener) {
            impl->listener->linkPeersChanged(peers);
        }
    });
    m_impl->view = m_impl->link.captureAudioSessionState();
}

LinkSession::~LinkSession() {
    setListener(nullptr);
    m_impl->link.enable(false);
}

void LinkSession::setListener(Listener* listener) {
    std::lock_guard lock(m_impl->listenerMutex);
    m_impl->listener = listener;
}

void LinkSession::join(bool on) {
    m_impl->link.enable(on);
}

void LinkSession::shareStartStop(bool on) {
    m_impl->link.enableStartStopSync(on);
}

std::size_t LinkSession::peers() const {
    return m_impl->link.numPeers();
}

double LinkSession::sessionTempo() const {
    return m_impl->link.captureAppSessionState().tempo();
}

bool LinkSession::joined() const {
    return m_impl->link.isEnabled();
}

bool LinkSession::startStopShared() const {
    return m_impl->link.isStartStopSyncEnabled();
}

void LinkSession::capture() {
    m_impl->view = m_impl->link.captureAudioSessionState();
}

double LinkSession::tempo() const {
    return m_impl->view->tempo();
}

double LinkSession::beatAt(std::int64_t nanos) const {
    return m_impl->view->beatAtTime(m_impl->sessionTime(nanos), kQuantum);
}

std::int64_t LinkSession::timeAtBeat(double beat) const {
    return m_impl->programNanos(m_impl->view->timeAtBeat(beat, kQuantum));
}

bool LinkSession::sessionPlaying() const {
    return m_impl->view->isPlaying();
}

void LinkSession::setTempo(double bpm, std::int64_t atNanos) {
    m_impl->view->setTempo(bpm, m_impl->sessionTime(atNanos));
    m_impl->link.commitAudioSessionState(*m_impl->view);
}

std::int64_t LinkSession::startAtBar(std::int64_t atNanos) {
    MonotonicLink::SessionState& view = *m_impl->view;
    const microseconds at = m_impl->sessionTime(atNanos);
    // Alone, beat 0 goes where it was asked for; with peers, Link moves it on to the next moment
    // whose phase in the bar is 0, so that the session's bars do not jump for anyone.
    view.requestBeatAtTime(0.0, at, kQuantum);
    const microseconds start = view.timeAtBeat(0.0, kQuantum);
    if (m_impl->link.isStartStopSyncEnabled()) {
        view.setIsPlaying(true, start);
    }
    m_impl->link.commitAudioSessionState(view);
    return m_impl->programNanos(start);
}

void LinkSession::announceStop(std::int64_t atNanos) {
    if (!m_impl->link.isStartStopSyncEnabled()) {
        return;
    }
    m_impl->view->setIsPlaying(false, m_impl->sessionTime(atNanos));
    m_impl->link.commitAudioSessionState(*m_impl->view);
}

void LinkNewsPoster::linkTempoChanged(double bpm) {
    const double thousandths = std::clamp(bpm, 0.0, 1e6) * 1000.0;
    m_poster.post(m_window, wm::LinkTempo, static_cast<std::uint32_t>(std::lround(thousandths)), 0);
}

void LinkNewsPoster::linkPlayingChanged(bool playing) {
    m_poster.post(m_window, wm::LinkPlaying, playing ? 1 : 0, 0);
}

} // namespace kw
