// The built-in synth's sound output, where the program starts.
//
// makeSynthPortFactory() is the one place that decides how Kettlewerk Synth sounds: it builds the
// factory that the device list calls whenever a bank or the set-up dialog opens the synth. Every
// command of the program (the window, `play`, `ports`) gets its factory here, so the sound output
// is plugged in once for all of them.
#pragma once

#include "platform/MidiBackends.h"
#include "platform/SynthDevice.h"
#include "platform/SynthDeviceBackend.h"
#include "synth/SynthSettings.h"

#include <memory>
#include <string>

namespace kw {

// The factory that opens the synth's sound output with `settings` (its channels and sound font):
// inside our own JACK client when `backend` runs on a JACK server, else through the system's audio
// drivers. Where no sound output opens, the factory says why.
SynthPortFactory makeSynthPortFactory(SynthDeviceBackend& backend, const Clock& clock,
                                      const SynthSettings& settings);

// The MIDI system chosen by --midi, its ALSA and JACK ports under their ids kept in the profile at
// `profilePath`, with Kettlewerk Synth added at kSynthDeviceId and opened by the factory for
// `settings`. `clientName` is what other programs see us as. Never null.
std::unique_ptr<SynthDeviceBackend>
makeMidiBackendWithSynth(MidiApi api, const Clock& clock, const std::string& profilePath,
                         const SynthSettings& settings,
                         const std::string& clientName = "Kettlewerk");

} // namespace kw
