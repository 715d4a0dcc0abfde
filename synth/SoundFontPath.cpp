/*
 * Picks the one sound font path the synth loads, or says in words for the user why there is none.
 * A path set by the user is checked in steps (it exists, is a regular file, opens for reading, has
 * a SoundFont header), and the first failed step ends the search without falling back to a system
 * default. With no path set, the candidates of defaultSoundFontPaths are tried in order and the
 * first regular file wins.
 */
#include "synth/SoundFontPath.h"

#include "synth/FluidLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fluidsynth.h>
#include <fstream>

namespace kw {

namespace {

constexpr const char* kDebianDefault = "/usr/share/sounds/sf2/default-GM.sf2";

void setError(std::string* error, std::string text) {
    if (error != nullptr) {
        *error = std::move(text);
    }
}

bool isRegularFile(const std::string& path) {
    // The error_code overload makes a missing or unreachable path a plain false instead of an
    // exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace

std::vector<std::string> defaultSoundFontPaths() {
    quietFluidSynthLog();
    std::vector<std::string> paths;
    if (fluid_settings_t* settings = new_fluid_settings()) {
        char* named = nullptr;
        // The string handed back is a copy the caller owns, so it is released with fluid_free once
        // the vector holds its own.
        if (fluid_settings_dupstr(settings, "synth.default-soundfont", &named) == FLUID_OK &&
            named != nullptr) {
            if (*named != '\0') {
                paths.emplace_back(named);
            }
            fluid_free(named);
        }
        delete_fluid_settings(settings);
    }
    // Added unless FluidSynth already named it, so the list has one or two entries and is never
    // empty; findSoundFont relies on that when it calls back().
    if (paths.empty() || paths.front() != kDebianDefault) {
        paths.emplace_back(kDebianDefault);
    }
    return paths;
}

std::string findSoundFont(const SynthSettings& settings, std::string* error) {
    if (settings.soundFont.empty()) {
        const std::vector<std::string> paths = defaultSoundFontPaths();
        for (const std::string& path : paths) {
            if (isRegularFile(path)) {
                return path;
            }
        }
        setError(error, "No General MIDI sound font is installed (looked for " + paths.back() +
                            "). Install the package timgm6mb-soundfont, or choose a sound font "
                            "in the Midi Device Selection dialog.");
        return {};
    }
    const std::string& path = settings.soundFont;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        setError(error, "The sound font \"" + path + "\" does not exist.");
        return {};
    }
    if (!isRegularFile(path)) {
        setError(error, "The sound font \"" + path + "\" is not a file.");
        return {};
    }
    {
        // Opened only to learn whether it can be read; the inner scope closes it again before
        // FluidSynth looks at it.
        std::ifstream probe(path, std::ios::binary);
        if (!probe) {
            setError(error, "The sound font \"" + path +
                                "\" cannot be read: " + std::strerror(errno) + ".");
            return {};
        }
    }
    // The RIFF header names the file's kind; anything else (a MIDI file, a WAV, a bank chosen by
    // mistake) is refused before FluidSynth tries to parse it.
    if (fluid_is_soundfont(path.c_str()) == 0) {
        setError(error, "\"" + path + "\" is not a SoundFont (.sf2 or .sf3) file.");
        return {};
    }
    return path;
}

} // namespace kw
