// The built-in synth's live sound: the output port that Kettlewerk Synth opens as.
//
// Under JACK the synth plays inside our own JACK client, on its audio ports synth_L and synth_R,
// with every message at the frame our MIDI ports would write it to (JackMidiBackend). Under any
// other MIDI system it plays through FluidSynth's own audio drivers, PipeWire, PulseAudio and
// ALSA in that order, whichever opens first, with every message at its sample in the stream
// (SynthStream). Where no sound output opens (a machine without a sound card) opening fails with
// a message that says so; nothing else of the program depends on it, and rendering to a file
// needs no sound output at all.
//
// Whatever a port leaves sounding is silenced when it closes: All Notes Off and All Sound Off go
// to every channel before the sound output is let go.
#pragma once

#include "platform/AudioHost.h"
#include "platform/Clock.h"
#include "platform/MidiBackend.h"
#include "platform/SynthDevice.h"
#include "synth/SynthSettings.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kw {

// How the synth meets FluidSynth's audio drivers.
struct SynthDriverOptions {
    // Tried in this order; names this build of FluidSynth does not have are passed over.
    std::vector<std::string> drivers = {"pipewire", "pulseaudio", "alsa"};
    double sampleRate = 48000.0;
    // Frames per callback: 5.3 ms at 48 kHz, so that a note is heard soon after a click.
    int periodFrames = 256;
    int periods = 3;
};

// Opens the synth inside `host`'s process cycle. Null with `*error` set for the user when the
// sound font cannot be loaded or the host has no sound output to give.
std::unique_ptr<MidiOutPort> openJackSynth(AudioHost& host, const SynthSettings& settings,
                                           std::string* error);

// Opens the synth on the first of FluidSynth's audio drivers that opens, timed by `clock` (the
// service's). Null with `*error` set for the user when the sound font cannot be loaded or none of
// the drivers opens.
std::unique_ptr<MidiOutPort> openDriverSynth(const Clock& clock, const SynthSettings& settings,
                                             const SynthDriverOptions& options, std::string* error);

// The factory that Kettlewerk Synth opens with: inside our JACK client when `backend` is JACK,
// else on FluidSynth's drivers. `settings` is asked at every open, so that a changed sound font or
// channel mode is heard from the next open on. `backend` and `clock` must outlive the factory.
SynthPortFactory makeLiveSynthFactory(MidiBackend& backend, const Clock& clock,
                                      std::function<SynthSettings()> settings);

} // namespace kw
