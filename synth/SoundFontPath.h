// Which sound font the built-in synth loads.
#pragma once

#include "synth/SynthSettings.h"

#include <string>
#include <vector>

namespace kw {

// Where the system keeps its default General MIDI sound font, in the order they are tried: the
// file FluidSynth's own `synth.default-soundfont` setting names, then the path Debian's sound-font
// packages (timgm6mb-soundfont, fluid-soundfont-gm) register through the alternatives system.
std::vector<std::string> defaultSoundFontPaths();

// The file to load for `settings`: the user's own .sf2/.sf3 when one is set, else the first of the
// system's defaults that exists. "" with `*error` set to a message for the user when there is none.
// Only that the file exists and is a SoundFont is checked here; loading it may still fail.
std::string findSoundFont(const SynthSettings& settings, std::string* error);

} // namespace kw
