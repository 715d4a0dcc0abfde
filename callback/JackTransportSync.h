// Playback locked to the JACK transport, in one of two roles:
//   Follow  the transport's master decides: playback starts when the transport rolls and stops
//           when it stops, at the master's tempo; a start in the middle of a bar waits for the
//           next bar line, so that the patterns' bars fall on the master's.
//   Lead    Kettlewerk is the timebase master: it counts bars, beats and ticks at its own tempo
//           for every other client, and Start and Stop move the transport.
// In both roles the engine follows the transport's rolling, and its ticks are scheduled on the
// server's frame clock, so that they stay locked to the other clients for hours, whatever the
// server's frames do against the system clock.
//
// A thread of its own waits for the transport to change (the transport's process callback wakes
// it within the cycle the change happened in), starts or stops the engine, and posts
// wm::TransportSync to the state's `notifyWindow` with the Change in wParam, so that the window
// can show it. It takes the sequencer lock through the transport functions, never across a wait.
// The other members are for the window thread (or the headless player's loop).
#pragma once

#include "callback/EngineContext.h"
#include "callback/Transport.h"
#include "platform/JackTransport.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace kw {

enum class JackTransportRole { Follow, Lead };

class JackTransportSync {
public:
    enum class Change : std::uint32_t { None, Started, Stopped, StartFailed };

    // Puts the engine's schedule on the transport's frame clock (stopping playback first if it
    // runs); the transport must be open. Leading takes the timebase at once; leading() says
    // whether another master held on to it.
    JackTransportSync(EngineContext& context, JackTransport& transport, JackTransportRole role,
                      const StartRequest& start);
    // Stops the thread and playback, gives the schedule back to the system clock and lets go of
    // the timebase.
    ~JackTransportSync();
    JackTransportSync(const JackTransportSync&) = delete;
    JackTransportSync& operator=(const JackTransportSync&) = delete;

    JackTransportRole role() const { return m_role; }
    bool leading() const { return m_transport.leading(); }

    // What to start with when the transport rolls: the pattern and our tempo (which the master's
    // replaces in Follow).
    void setStart(const StartRequest& request);
    // The Start button: starts the transport (from its beginning when leading); playback begins
    // once it rolls. The Stop button: stops the transport.
    void requestStart();
    void requestStop();
    // Our tempo changed: the engine takes it (unless a master decides the tempo) and, when
    // leading, the bars count on at it from the tick where the engine does.
    TempoStatus changeTempo(int bpm);

    // One look at the transport, acting on what changed; the thread calls it at every wake-up.
    Change poll();

private:
    StartRequest startAt(const JackTransportState& q, std::uint64_t now) const;
    void run();

    EngineContext& m_context;
    JackTransport& m_transport;
    const JackTransportRole m_role;
    mutable std::mutex m_mutex; // guards the fields up to m_anchorFrame
    StartRequest m_start;
    // While leading: the first tick's schedule time and the transport frame there.
    std::uint64_t m_anchorNanos = 0;
    std::uint32_t m_anchorFrame = 0;
    std::mutex m_pollMutex; // one poll at a time; guards the two below
    bool m_rolling = false;
    double m_masterBpm = 0;
    double m_startBeats = 0; // the master's beat count at the first tick
    std::atomic<bool> m_quit{false};
    std::thread m_thread;
};

} // namespace kw
