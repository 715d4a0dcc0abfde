#include "sequencer/TrackCopy.h"

#include "sequencer/Editing.h"

#include <array>
#include <cassert>
#include <cstring>

namespace kw {
namespace {

using StepBytes = std::array<std::uint8_t, kStepsPerTrack>;

constexpr int kLastStep = kStepsPerTrack - 1;

bool validStep(int step) {
    return step >= 0 && step < kStepsPerTrack;
}
bool validTrack(int track) {
    return track >= 0 && track < kTracksPerPattern;
}

bool isTrigger(std::uint8_t step) {
    return (step & kStepVelocityMask) != 0;
}

// A note is held into `step` when the nearest used step before it is a trigger without its end
// bit: that note sounds on until something ends it.
bool heldInto(const std::uint8_t* steps, int step) {
    for (int j = step - 1; j >= 0; --j) {
        if (steps[j] != 0) {
            return (steps[j] & kStepEndBit) == 0;
        }
    }
    return false;
}

// Moves the destination step on; false when the copy stops at the end of the track.
bool advance(int& i, CopyOverflow overflow) {
    if (++i < kStepsPerTrack) {
        return true;
    }
    if (overflow == CopyOverflow::Wrap) {
        i = 0;
        return true;
    }
    return false;
}

// The copy has left a held note sounding into step `from` of the destination's own steps. It ends
// before the next trigger there, as a held note does at the start of the range, and at the last
// step at the latest, so that it never runs on past the end of the track.
void endHeldNoteFrom(std::uint8_t* steps, int from) {
    assert(from > 0);
    for (int j = from; j < kStepsPerTrack; ++j) {
        if (steps[j] == 0) {
            continue;
        }
        if (isTrigger(steps[j])) {
            steps[j - 1] |= kStepEndBit;
        }
        return; // a bare end mark ends the note where it stands
    }
    steps[kLastStep] = kStepEndBit;
}

void copyNoteSteps(const StepBytes& source, std::uint8_t* steps, const TrackCopyRequest& r) {
    int i = r.toStep;
    bool held = i > 0 && heldInto(steps, i);
    for (int k = r.firstStep; k <= r.lastStep; ++k) {
        const std::uint8_t o = source[static_cast<std::size_t>(k)];
        if (o == 0) {
            if (held && i == kLastStep) {
                steps[i] = kStepEndBit;
                held = false;
            } else {
                steps[i] = 0;
            }
        } else if (o == kStepEndBit) {
            steps[i] = held ? kStepEndBit : 0;
            held = false;
        } else {
            if (held) {
                // A note can only be held into a step that has one before it: nothing is held
                // into step 0, and a wrap happens only after the last step, which never holds.
                assert(i > 0);
                steps[i - 1] |= kStepEndBit;
                held = false;
            }
            steps[i] = o;
            if ((o & kStepEndBit) == 0) {
                if (i == kLastStep) {
                    steps[i] |= kStepEndBit;
                } else {
                    held = true;
                }
            }
        }
        if (!advance(i, r.overflow)) {
            break;
        }
    }
    if (held) {
        endHeldNoteFrom(steps, i);
    }
}

void copyControllerValues(const StepBytes& source, bool sourceIsController, std::uint8_t* steps,
                          const TrackCopyRequest& r) {
    int i = r.toStep;
    for (int k = r.firstStep; k <= r.lastStep; ++k) {
        const std::uint8_t o = source[static_cast<std::size_t>(k)];
        steps[i] = sourceIsController ? o : static_cast<std::uint8_t>(o & kStepVelocityMask);
        if (!advance(i, r.overflow)) {
            break;
        }
    }
}

// Controller values read as note steps: each value a trigger that ends on its own step.
void controllerValuesAsNotes(StepBytes& bytes) {
    for (std::uint8_t& b : bytes) {
        const auto velocity = static_cast<std::uint8_t>(b & kStepVelocityMask);
        b = velocity != 0 ? static_cast<std::uint8_t>(velocity | kStepEndBit) : 0;
    }
}

void copyNoteData(const Track& s, Track& d) {
    std::memcpy(d.name, s.name, sizeof d.name);
    d.port = s.port;
    d.outHandle = s.outHandle;
    d.message = s.message;
    d.group = s.group;
}

} // namespace

TrackCopyStatus copyTrack(MidiService& midi, SequencerState* state, const TrackCopyRequest& r) {
    Pattern* sourcePattern = patternAt(state, r.sourcePattern);
    Pattern* destPattern = patternAt(state, r.destPattern);
    if (!sourcePattern || !destPattern || !validTrack(r.sourceTrack) || !validTrack(r.destTrack) ||
        !validStep(r.firstStep) || !validStep(r.lastStep) || !validStep(r.toStep)) {
        return TrackCopyStatus::BadRequest;
    }
    if (r.firstStep > r.lastStep) {
        return TrackCopyStatus::EndBeforeStart;
    }
    const Track& s = sourcePattern->tracks[r.sourceTrack];
    Track& d = destPattern->tracks[r.destTrack];

    // Released before its message can change, so the note that sounds now is the one that ends.
    ReleaseTrack(midi, &d);
    if (r.noteData == CopyNoteData::Copy && &s != &d) {
        copyNoteData(s, d);
    }

    StepBytes source{};
    std::memcpy(source.data(), s.steps, source.size());
    const bool sourceIsController = isControllerTrack(s.message);
    if (isControllerTrack(d.message)) {
        copyControllerValues(source, sourceIsController, d.steps, r);
    } else {
        if (sourceIsController) {
            controllerValuesAsNotes(source);
        }
        copyNoteSteps(source, d.steps, r);
    }
    return TrackCopyStatus::Copied;
}

} // namespace kw
