/*
 * Plays a pass one tick per call, reporting what is due before moving on; position and fired flag
 * carry over between calls.
 */
#include "sequencer/PassWalker.h"

namespace kw {
namespace {

int clampLastStep(int lastStep) {
    if (lastStep < 0) {
        return 0;
    }
    return lastStep >= kStepsPerTrack ? kStepsPerTrack - 1 : lastStep;
}

// Table entries as the unsigned numbers they were always compared as.
std::uint32_t entry(const std::int16_t value) {
    // Without the cast a stored -1 would widen to 4294967295 instead of 65535.
    return static_cast<std::uint16_t>(value);
}

} // namespace

PassTick PassWalker::advance(const TimingPreset& preset, int lastStep) {
    const int last = clampLastStep(lastStep);
    PassTick out;
    out.tick = m_tick;
    out.step = m_step;
    if (!m_fired) {
        m_fired = true;
        out.fires = true;
    }
    if (m_tick == entry(preset.releaseTick[m_step])) {
        out.releases = true;
    }
    ++m_tick;
    if (m_step <= kStepsPerTrack - 2 && m_tick == entry(preset.stepTick[m_step + 1])) {
        ++m_step;
        m_fired = false;
    }
    // Tested after the increment: with a last release tick of 95, the call that plays tick 95 ends
    // the pass, matching a passLength of 96.
    if (entry(preset.releaseTick[last]) < m_tick) {
        out.passEnds = true;
        restart();
    }
    return out;
}

std::uint32_t PassWalker::passLength(const TimingPreset& preset, int lastStep) {
    return entry(preset.releaseTick[clampLastStep(lastStep)]) + 1;
}

} // namespace kw
