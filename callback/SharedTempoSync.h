// Playback on a shared tempo (an Ableton Link session, platform/SharedTempo.h).
//
// While the context's shared tempo is joined, Start puts beat 0 of the session's grid on its next
// bar line (quantum 4; at once when no other peer is there) and the first tick plays there; tick n
// of the playback then plays at beat n / 24 of the session's grid, its deadline read from the
// session anew at every tick. So the tempo follows the session's, glides with it when a peer
// changes it, and the steps stay on the session's beats for as long as it runs: there is no grid
// of our own that could drift from it. A tempo typed here goes to the session (changeTempo).
//
// The timer keeps its periodic event: after each tick the engine sets its period to the distance
// to the next deadline, which the timer counts from the deadline it has just fired at.
//
// Should the session's grid jump back under a playing pattern (joining a session whose bars fall
// elsewhere), the engine does not fire the missed ticks in a burst: it moves its count on by whole
// bars, so that the pattern waits less than a bar and goes on in phase with the session's bars.
#pragma once

#include "callback/EngineContext.h"
#include "callback/SyncSettings.h"
#include "callback/Transport.h"

#include <cstdint>

namespace kw {

// Lock held. Whether a Start now plays on the shared tempo.
bool sharedTempoLeads(const EngineContext& context);

// Lock held, from startTransport: puts the session's beat 0 on the first bar line after `lead`
// from now and returns the program clock's time of it, where the first tick is due.
std::uint64_t startOnSharedTempo(EngineContext& context, std::uint64_t leadNanos);

// Timer thread, lock held, playing on the shared tempo: plays the tick that is due (or waits for
// it) and sets the timer to the next one.
void playSharedTempoTick(EngineContext& context);

// Lock held: the session hears a tempo typed here, unless it has that tempo already (a session
// tempo between two whole BPM is not rounded for everyone by the panel showing it).
void sendTempoToSession(EngineContext& context, int bpm);

// Window thread, without the lock (joining talks to the network side): joins or leaves the
// session, and shares Start and Stop with it or not, as `settings` say.
void applySharedTempo(EngineContext& context, const SyncSettings& settings);

// What the window side does when the session's transport changes (wm::LinkPlaying): start when it
// started and we are stopped, stop when it stopped and we play; nothing unless Start and Stop are
// shared. Takes the lock itself.
TransportRequest sessionTransportRequest(EngineContext& context, bool sessionPlaying);

// The tempo the session plays, as the window side hears of it (wm::LinkTempo): the bank's `bpm`
// follows, rounded, and goes back to the session only if it is typed. Returns the rounded tempo
// (0 when there is no state). Takes the lock itself.
int followSessionTempo(EngineContext& context, double bpm);

// Lock held, from stopTransport: the session hears of the Stop when Start and Stop are shared.
void stopOnSharedTempo(EngineContext& context);

} // namespace kw
