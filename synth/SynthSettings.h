// How the built-in synth sounds. Kept in the profile (zelb.ini, section [Synth]); banks do not
// store it, so a bank sounds the same on every machine with the same settings.
#pragma once

#include <string>

namespace kw {

enum class SynthChannelMode {
    // Every one of the 16 channels plays the General MIDI drum kit, so that a track on any
    // channel is a drum: the default, because a new track sits on channel 1.
    DrumsOnAllChannels,
    // Plain General MIDI: channel 10 plays drums, the others melodic programs.
    GeneralMidi,
};

struct SynthSettings {
    SynthChannelMode mode = SynthChannelMode::DrumsOnAllChannels;
    // A .sf2 or .sf3 file; empty for the system's default General MIDI sound font.
    std::string soundFont;
    bool operator==(const SynthSettings&) const = default;
};

} // namespace kw
