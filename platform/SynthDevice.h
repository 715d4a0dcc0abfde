// The built-in synth as an output device.
//
// Kettlewerk Synth is listed among the output devices of every MIDI system (ALSA, JACK, the
// virtual devices and none), always under the same device id, so that a bank that plays on it
// opens on it on any machine. The id lies far above the ids the port-name registry hands out
// (which count up from 0 in the order ports are first seen), so it can never take the place of
// an instrument a bank already names.
#pragma once

#include "platform/MidiBackend.h"

#include <functional>
#include <memory>
#include <string>

namespace kw {

inline constexpr int kSynthDeviceId = 1000;
inline constexpr const char* kSynthDeviceName = "Kettlewerk Synth";

// Opens the synth's sound output. Null with `*error` set to a message for the user when no audio
// output can be opened (no sound card, a sound font that cannot be read).
using SynthPortFactory = std::function<std::unique_ptr<MidiOutPort>(std::string* error)>;

} // namespace kw
