// A tempo and a beat grid shared with other programs: an Ableton Link session (LinkSession.h).
//
// The peers of a session agree on a tempo and on where the bars fall (a bar is kQuantum beats);
// each peer counts beats on its own scale, but whole multiples of the quantum are the session's bar
// lines for everyone. The engine plays tick n of a playback at beat n / 24 of this grid, after
// startAtBar put beat 0 on a bar line, so that Kettlewerk's steps fall on the session's beats.
//
// Times are nanoseconds on the program's clock (Clock::nowNanos of the clock the engine
// schedules with), whatever the session counts in inside.
//
// The engine's side (capture and the reads that follow it, the changes) is used by one thread at
// a time: the caller holds the sequencer lock. The reads answer from the last capture, so that one
// tick sees one consistent grid.
#pragma once

#include <cstdint>

namespace kw {

class SharedTempo {
public:
    static constexpr double kQuantum = 4.0;

    virtual ~SharedTempo() = default;

    // Joins or leaves the session, shares Start and Stop with it or not. Not with the sequencer
    // lock held: joining talks to the network side.
    virtual void join(bool on) = 0;
    virtual void shareStartStop(bool on) = 0;
    // Whether the program takes part in a session now.
    virtual bool joined() const = 0;
    // Whether Start and Stop are shared with the session's other peers.
    virtual bool startStopShared() const = 0;

    // Takes a fresh view of the session for the reads below.
    virtual void capture() = 0;
    virtual double tempo() const = 0;
    virtual double beatAt(std::int64_t nanos) const = 0;
    virtual std::int64_t timeAtBeat(double beat) const = 0;
    // The session's transport, when Start and Stop are shared: playing or not.
    virtual bool sessionPlaying() const = 0;

    // Changes, sent to the session at once (and seen by the next capture).
    // The tempo from `atNanos` on; the beat at that moment stays where it is.
    virtual void setTempo(double bpm, std::int64_t atNanos) = 0;
    // Puts beat 0 on the first bar line of the session at or after `atNanos` (at `atNanos` itself
    // when no other peer is there to keep in step with) and returns its time. When Start and Stop
    // are shared, the session hears that playback starts then.
    virtual std::int64_t startAtBar(std::int64_t atNanos) = 0;
    // When Start and Stop are shared, the session hears that playback stopped at `atNanos`.
    virtual void announceStop(std::int64_t atNanos) = 0;
};

} // namespace kw
