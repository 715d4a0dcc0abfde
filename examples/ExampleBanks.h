// The example banks the program ships, as the Help menu lists them. make_examples writes each one
// under its file name at build time; the desktop program looks for them beside itself and under
// the install prefix's share folder.
#pragma once

#include <array>

namespace kw {

struct ExampleBank {
    const char* fileName;
    const char* title; // the menu text
};

inline constexpr std::array<ExampleBank, 3> kExampleBanks = {{
    {"rock-beat.kwk", "Rock Beat"},
    {"swing-groove.kwk", "Swing Groove"},
    {"short-song.kwk", "Short Song"},
}};

} // namespace kw
