// Ableton Link: the tempo and bar grid that studio programs and phones share over the local
// network, as a SharedTempo for the engine.
//
// The session counts time on CLOCK_MONOTONIC, the clock the timer sleeps on, rather than Link's
// usual CLOCK_MONOTONIC_RAW: the two drift apart by parts per million, and on one clock the
// engine's deadlines need no conversion that could drift. Link measures its peers' clocks against
// whichever clock it is given.
//
// Joining is off until join(true). Link's own thread runs the network side; the listener is
// called there when the session's tempo, its transport or its number of peers changes, and must
// only pass the news on (post a message), never call back into this object.
#pragma once

#include "platform/Clock.h"
#include "platform/SharedTempo.h"
#include "platform/WindowMessages.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kw {

class LinkSession final : public SharedTempo {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // Link's thread.
        virtual void linkTempoChanged(double bpm) = 0;
        virtual void linkPlayingChanged(bool playing) = 0;
        virtual void linkPeersChanged(std::size_t peers) = 0;
    };

    // `clock` is the program's clock (its epoch turns session times into the program's);
    // `bpm` is the tempo a session started here begins with.
    LinkSession(const SteadyClock& clock, double bpm);
    // Leaves the session.
    ~LinkSession() override;
    LinkSession(const LinkSession&) = delete;
    LinkSession& operator=(const LinkSession&) = delete;

    // Any thread. The listener must outlive the session or be replaced by null first.
    void setListener(Listener* listener);
    std::size_t peers() const;
    // The session's tempo now, from any thread but the engine's (which uses capture).
    double sessionTempo() const;

    void join(bool on) override;
    void shareStartStop(bool on) override;
    bool joined() const override;
    bool startStopShared() const override;
    void capture() override;
    double tempo() const override;
    double beatAt(std::int64_t nanos) const override;
    std::int64_t timeAtBeat(double beat) const override;
    bool sessionPlaying() const override;
    void setTempo(double bpm, std::int64_t atNanos) override;
    std::int64_t startAtBar(std::int64_t atNanos) override;
    void announceStop(std::int64_t atNanos) override;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Passes the session's news on to a window as posted messages (wm::LinkTempo, wm::LinkPlaying),
// for the window thread to act on.
class LinkNewsPoster final : public LinkSession::Listener {
public:
    LinkNewsPoster(MessagePoster& poster, WindowHandle window)
        : m_poster(poster), m_window(window) {}
    void linkTempoChanged(double bpm) override;
    void linkPlayingChanged(bool playing) override;
    void linkPeersChanged(std::size_t) override {}

private:
    MessagePoster& m_poster;
    WindowHandle m_window;
};

} // namespace kw
