#include "sequencer/Editing.h"

#include "platform/MidiBytes.h"

#include <algorithm>
#include <cstring>

namespace kw {
namespace {

constexpr int kDefaultEditVelocity = 110;
constexpr int kMaxGroup = 8;
constexpr int kMaxPort = 16;

bool validTrack(int track) {
    return track >= 0 && track < kTracksPerPattern;
}
bool validStep(int step) {
    return step >= 0 && step < kStepsPerTrack;
}

std::uint8_t velocityOf(std::uint8_t step) {
    return step & kStepVelocityMask;
}

// Index of the first non-zero step after `step`, or -1.
int nextUsedStep(const std::uint8_t* steps, int step) {
    for (int i = step + 1; i < kStepsPerTrack; ++i) {
        if (steps[i] != 0) {
            return i;
        }
    }
    return -1;
}

// A later bare end mark belongs to a note held across `step`; it is dropped because the note now
// ends at or before `step`. Returns true when a mark was dropped.
bool dropLaterEndMark(std::uint8_t* steps, int step) {
    const int next = nextUsedStep(steps, step);
    if (next >= 0 && steps[next] == kStepEndBit) {
        steps[next] = 0;
        return true;
    }
    return false;
}

// Ends the note held into `step` on the step before it. Step 0 has no step before it inside the
// pattern; the mark is dropped there rather than moved to the last step, because the new trigger
// at step 0 carries its own end bit and its release ends whatever the track still holds, while a
// mark on the last step would be left without a note whenever nothing is held over the pass end.
void endHeldNoteBefore(std::uint8_t* steps, int step) {
    if (step > 0) {
        steps[step - 1] |= kStepEndBit;
    }
}

void setStep(Track& t, int s, std::uint8_t velocity) {
    std::uint8_t* steps = t.steps;
    if (isControllerTrack(t.message)) {
        steps[s] = velocity;
        return;
    }
    const std::uint8_t old = steps[s];
    if (old > kStepEndBit) {
        steps[s] = velocity | kStepEndBit;
    } else if (old == 0) {
        steps[s] = velocity | kStepEndBit;
        // Inside a note held across s the note now ends just before the new trigger.
        if (dropLaterEndMark(steps, s)) {
            endHeldNoteBefore(steps, s);
        }
    } else if (old == kStepEndBit) {
        steps[s] = velocity | kStepEndBit;
        endHeldNoteBefore(steps, s);
    } else {
        steps[s] = velocity; // a held trigger keeps holding, with the new velocity
    }
}

void clearStep(MidiService& midi, Track& t, int s) {
    std::uint8_t* steps = t.steps;
    steps[s] = 0;
    if (isControllerTrack(t.message)) {
        return;
    }
    dropLaterEndMark(steps, s);
    // The cleared trigger may be the one sounding now, and with its end bit gone the engine would
    // never end it. The release is sent also when no later step is used: that is exactly the
    // case of a track's last note, which would otherwise hang until playback stops.
    ReleaseTrack(midi, &t);
}

void extendStep(Track& t, int s) {
    std::uint8_t* steps = t.steps;
    if (s == 0) {
        return; // no earlier note to hold
    }
    if (isControllerTrack(t.message)) {
        steps[s] = 0;
        return;
    }
    const std::uint8_t old = steps[s];
    if (old == kStepEndBit) {
        // Extending onto the end of a held note shortens it by one step.
        steps[s] = 0;
        steps[s - 1] |= kStepEndBit;
        return;
    }
    int trigger = -1;
    for (int i = s - 1; i >= 0; --i) {
        if (steps[i] == kStepEndBit) {
            steps[i] = 0; // the end of an earlier note, which now holds on through s
        } else if (velocityOf(steps[i]) != 0) {
            trigger = i;
            break;
        }
    }
    if (trigger < 0) {
        return;
    }
    steps[trigger] &= kStepVelocityMask;
    steps[s] = kStepEndBit;
    if (old <= kStepVelocityMask) {
        // A held trigger at s, or an empty step inside a held note: the note now ends at s, so the
        // end mark further on would be left without a note. The step before s keeps its value;
        // marking it too would end the note there and strand the mark at s.
        dropLaterEndMark(steps, s);
    }
}

int keypadVelocity(const KeyState& keys) {
    for (int digit = 0; digit < 10; ++digit) {
        if (keys.isDown(vk::Numpad0 + digit)) {
            return kKeypadVelocity[digit];
        }
    }
    return 0;
}

void copyStepsToGroup(Pattern& p, int track) {
    const Track& source = p.tracks[track];
    const std::int16_t group = source.group;
    if (group == 0) {
        return;
    }
    for (int i = 0; i < kTracksPerPattern; ++i) {
        if (i != track && p.tracks[i].group == group) {
            std::memcpy(p.tracks[i].steps, source.steps, sizeof(source.steps));
        }
    }
}

// After a cleared step has been copied to the linked tracks, each of them may hold a note whose
// trigger is gone, just like the edited track.
void releaseGroupNotes(MidiService& midi, Pattern& p, int track) {
    const std::int16_t group = p.tracks[track].group;
    if (group == 0) {
        return;
    }
    for (int i = 0; i < kTracksPerPattern; ++i) {
        Track& t = p.tracks[i];
        if (i != track && t.group == group && !isControllerTrack(t.message)) {
            ReleaseTrack(midi, &t);
        }
    }
}

} // namespace

void ReleaseTrack(MidiService& midi, Track* track) {
    if (!track || track->sounding == 0) {
        return;
    }
    // A send that fails, or goes to handle 0, changes nothing: there is nothing more to try.
    midi.sendShort(track->outHandle, track->message);
    track->sounding = 0;
}

std::uint8_t EditStep(const EditServices& services, Pattern* pattern, int track, int step, int op,
                      int velocity) {
    if (!pattern || !validTrack(track) || !validStep(step) || op < StepClear || op > StepClick) {
        return 0;
    }
    if (velocity == 0) {
        velocity = kDefaultEditVelocity;
    }
    // Bit 7 of a note step is the end mark, so a velocity must stay within 1..127.
    const auto v = static_cast<std::uint8_t>(std::clamp(velocity, 1, 127));

    std::uint8_t result = 0;
    int operation = op;
    if (operation == StepClick) {
        if (services.keys.isDown(vk::Control)) {
            operation = StepExtend;
        } else if (const int keypad = keypadVelocity(services.keys); keypad != 0) {
            operation = StepSet;
            result = static_cast<std::uint8_t>(keypad);
        } else {
            operation = StepToggle;
        }
    }
    Track& t = pattern->tracks[track];
    if (operation == StepToggle) {
        operation = velocityOf(t.steps[step]) == 0 ? StepSet : StepClear;
    }
    switch (operation) {
    case StepClear:
        clearStep(services.midi, t, step);
        break;
    case StepSet:
        setStep(t, step, result != 0 ? result : v);
        break;
    case StepExtend:
        extendStep(t, step);
        break;
    default:
        break;
    }
    copyStepsToGroup(*pattern, track);
    if (operation == StepClear && !isControllerTrack(t.message)) {
        releaseGroupNotes(services.midi, *pattern, track);
    }
    return result;
}

void SetTrackPort(MidiService& midi, SequencerState* state, Track* track, int port) {
    if (!state || !track) {
        return;
    }
    port = std::clamp(port, 0, kMaxPort);
    if (port == track->port) {
        return;
    }
    ReleaseTrack(midi, track);
    track->port = static_cast<std::int16_t>(port);
    // Not checked against outCount: a port without an open device holds handle 0 in its slot.
    track->outHandle = port == 0 ? std::uint16_t{0} : state->outHandles[port - 1];
}

void SetTrackChannel(MidiService& midi, Track* track, int channel) {
    if (!track) {
        return;
    }
    channel = std::clamp(channel, 0, 15);
    const std::uint32_t message = track->message;
    if (channel == (messageStatus(message) & 0x0F)) {
        return;
    }
    ReleaseTrack(midi, track);
    track->message = (message & ~std::uint32_t{0x0F}) | static_cast<std::uint32_t>(channel);
}

void SetTrackNote(MidiService& midi, Track* track, int note) {
    if (!track) {
        return;
    }
    // The note field wraps: one below 0 is 127 and one above 127 is 0. Reducing modulo 128 gives
    // the same for every value one wrap reaches and keeps any other value a valid data byte.
    note = ((note % 128) + 128) % 128;
    const std::uint32_t message = track->message;
    if (note == messageData1(message)) {
        return;
    }
    ReleaseTrack(midi, track);
    track->message = makeShortMessage(messageStatus(message), static_cast<std::uint8_t>(note), 0);
}

void ToggleTrackKind(MidiService& midi, Track* track) {
    if (!track) {
        return;
    }
    const std::uint32_t message = track->message;
    const std::uint8_t channel = messageStatus(message) & midi::kChannelMask;
    std::uint8_t status = 0;
    if (isNoteTrack(message)) {
        ReleaseTrack(midi, track);
        status = static_cast<std::uint8_t>(midi::kControlChange | channel);
    } else {
        status = static_cast<std::uint8_t>(midi::kNoteOn | channel);
    }
    track->message = makeShortMessage(status, messageData1(message), 0);
    // Step bytes mean different things to the two kinds, so switching discards them.
    std::memset(track->steps, 0, sizeof(track->steps));
}

void SetTrackGroup(MidiService& midi, SequencerState* state, Pattern* pattern, int track,
                   int group) {
    if (!state || !pattern || !validTrack(track) || group < 0 || group > kMaxGroup) {
        return;
    }
    Track& t = pattern->tracks[track];
    if (group != 0) {
        for (int i = 0; i < kTracksPerPattern; ++i) {
            const Track& leader = pattern->tracks[i];
            if (leader.group != group) {
                continue;
            }
            // Joining a group takes on its steps and mute state. If the group's note is sounding,
            // this track's own note ends with it at the group's next end mark.
            state->trackMute[track] = state->trackMute[i];
            if (i != track) {
                std::memcpy(t.steps, leader.steps, sizeof(t.steps));
            }
            if (leader.sounding == 0) {
                ReleaseTrack(midi, &t);
            }
            break;
        }
    }
    t.group = static_cast<std::int16_t>(group);
}

void ToggleMute(MidiService& midi, SequencerState* state, Pattern* pattern, int track) {
    if (!state || !pattern || !validTrack(track)) {
        return;
    }
    // Bit 0 is the user's mute, bit 1 the silence of a solo: the user's click flips bit 0 only.
    const auto mute = static_cast<std::int16_t>(state->trackMute[track] ^ 1);
    state->trackMute[track] = mute;
    Track& t = pattern->tracks[track];
    if (mute == 1 || mute == 3) {
        ReleaseTrack(midi, &t);
    }
    if (t.group == 0) {
        return;
    }
    for (int i = 0; i < kTracksPerPattern; ++i) {
        Track& linked = pattern->tracks[i];
        if (i == track || linked.group != t.group) {
            continue;
        }
        state->trackMute[i] = mute;
        std::memcpy(linked.steps, t.steps, sizeof(linked.steps));
        if (t.sounding == 0) {
            ReleaseTrack(midi, &linked);
        }
    }
}

void ToggleSolo(MidiService& midi, SequencerState* state, Pattern* pattern, int track) {
    if (!state || !pattern || !validTrack(track)) {
        return;
    }
    // A second solo of the same, playing track ends the solo; any other solo starts or moves it.
    const bool soloOn = !(state->soloActive == 1 && state->trackMute[track] == 0);
    state->soloActive = soloOn ? 1 : 0;
    const std::int16_t group = pattern->tracks[track].group;
    for (int i = 0; i < kTracksPerPattern; ++i) {
        const std::int16_t mute = state->trackMute[i];
        if (i == track || (group != 0 && pattern->tracks[i].group == group)) {
            state->trackMute[i] = 0;
        } else if (soloOn) {
            if (mute == 0) {
                state->trackMute[i] = 2;
                ReleaseTrack(midi, &pattern->tracks[i]);
            } else if (mute == 1) {
                state->trackMute[i] = 3;
            }
        } else if (mute == 2) {
            state->trackMute[i] = 0;
        } else if (mute == 3) {
            state->trackMute[i] = 1;
        }
    }
}

} // namespace kw
