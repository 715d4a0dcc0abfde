// Walking one pass of a pattern, tick by tick: the rules by which a pattern's steps sound in time.
//
// Playback and the Standard MIDI File writer both step a pattern with this walker, so the two can
// never disagree about when a step fires or a note ends. The walker knows nothing of MIDI: each
// tick it says which step fires its triggers, whether that step's releases are due, and whether the
// pass is over. The caller turns that into messages.
//
// The rules, with preset P and last step L of the pattern:
//   1. A pass starts at tick 0 on step 0, nothing fired yet.
//   2. At each tick the current step j fires if it has not fired yet (its note-ons: every track
//      whose step byte has velocity bits 0-6 set). Then, if the tick equals P.releaseTick[j], the
//      releases of step j are due (every track whose step byte has bit 7 set).
//   3. The tick advances; if j <= 30 and the tick now equals P.stepTick[j+1], step j+1 becomes
//      current. Steps move only on an exact match, so a table whose ticks restart (or never grow)
//      leaves the later steps unreached.
//   4. The pass goes on while P.releaseTick[L] is not below the tick; the next pass begins at tick
//   0
//      on the following call.
// Table entries are read as unsigned 16-bit numbers, as the tables were always compared; the tick
// itself is counted in 32 bits, so a pass of up to 65536 ticks ends where it should.
//
// A release is due only while its step is still current: a release tick that falls at or after the
// next step's tick is never reached, and that step's notes ring on until something else ends them.
//
// Which releases go out, in playback and in the MIDI file alike: a release ends a note that
// sounds, and nothing else. A note track sounds from its trigger until one of these ends it, each
// sending the track's release once:
//   - an end mark (bit 7) of the track at its release tick;
//   - the track's next trigger, which releases the note first, so every note-on has its own end;
//   - the move to a different pattern (chain or song step), on the last tick of the old one; the
//     same pattern played again keeps its held notes;
//   - the end of play (Stop, or the end of the file's section).
// An end mark on a track that does not sound (a bare end mark, a muted track's note) sends
// nothing, and a controller track has nothing to end: its value is sent and forgotten. This is
// the rule of the instrument's side: a release for a note that never began can cut off the same
// note from another source, and a controller's "release" would set the controller to 0. Sending
// every end mark would also make an exported file sound different from what was played.
#pragma once

#include "sequencer/Records.h"

#include <cstdint>

namespace kw {

// What happens at one tick of a pass.
struct PassTick {
    std::uint32_t tick = 0; // tick within the pass, from 0
    int step = 0;           // the current step at this tick
    bool fires = false;     // `step` fires its triggers now (first tick it is current)
    bool releases = false;  // the releases of `step` are due now
    bool passEnds = false;  // this was the last tick of the pass
};

class PassWalker {
public:
    // Starts again at tick 0 of a new pass.
    void restart() {
        m_tick = 0;
        m_step = 0;
        m_fired = false;
    }

    // Plays one tick. The preset and last step are read afresh on every call, so that an edit
    // during play is heard from the next tick on. A last step outside 0..31 is taken as the nearest
    // valid one. After the tick that ends a pass, the next call begins a new one.
    PassTick advance(const TimingPreset& preset, int lastStep);

    // The tick and step the next call will play.
    std::uint32_t nextTick() const { return m_tick; }
    int nextStep() const { return m_step; }
    bool nextStepFired() const { return m_fired; }

    // Ticks of one whole pass: releaseTick[L] + 1 (unsigned).
    static std::uint32_t passLength(const TimingPreset& preset, int lastStep);

private:
    std::uint32_t m_tick = 0;
    int m_step = 0;
    bool m_fired = false;
};

} // namespace kw
