// Choosing the MIDI system at start-up: --midi=alsa|jack|virtual, or by default ALSA where the
// sequencer device exists, else JACK where a server runs, else none (empty device lists).
#pragma once

#include "platform/Clock.h"
#include "platform/MidiBackend.h"

#include <memory>
#include <string>

namespace kw {

enum class MidiApi { Default, Alsa, Jack, Virtual, None };

// Parses "alsa", "jack", "virtual", "none"; returns false for anything else.
bool parseMidiApi(const std::string& text, MidiApi* api);

// Never throws and never returns null: a system that cannot be reached gives a back end with no
// devices. `clientName` is what other programs see us as.
std::unique_ptr<MidiBackend> makeMidiBackend(MidiApi api, const Clock& clock,
                                             const std::string& clientName = "Kettlewerk");

} // namespace kw
