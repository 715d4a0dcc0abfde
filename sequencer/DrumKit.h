// The drum kit every new pattern starts with.
//
// A new pattern's first tracks are laid out as a General MIDI drum kit, each named and on its GM
// note, all on channel 1 and port 1. Port 1 of a new bank is the built-in synth, whose default
// setting plays the GM drum kit on every channel, so the kit sounds as drums from the first click.
// On an external General MIDI instrument channel 1 is a melodic channel: moving the tracks to
// channel 10 is then the user's choice, made in the grid.
#pragma once

#include "sequencer/Records.h"

#include <array>
#include <cstdint>

namespace kw {

// Note numbers of the General MIDI percussion key map.
namespace gm {
constexpr std::uint8_t kKick = 36;
constexpr std::uint8_t kRimShot = 37;
constexpr std::uint8_t kSnare = 38;
constexpr std::uint8_t kClap = 39;
constexpr std::uint8_t kClosedHiHat = 42;
constexpr std::uint8_t kLowTom = 45;
constexpr std::uint8_t kOpenHiHat = 46;
constexpr std::uint8_t kMidTom = 47;
constexpr std::uint8_t kCrash = 49;
constexpr std::uint8_t kHighTom = 50;
constexpr std::uint8_t kRide = 51;
constexpr std::uint8_t kCowbell = 56;
} // namespace gm

struct DrumKitPiece {
    const char* name; // fits the grid's name column
    std::uint8_t note;
};

// Track t of a new pattern plays kDrumKit[t]; the tracks after the kit are unnamed kicks.
inline constexpr std::array<DrumKitPiece, 12> kDrumKit = {{
    {"Kick", gm::kKick},
    {"Snare", gm::kSnare},
    {"Closed Hat", gm::kClosedHiHat},
    {"Open Hat", gm::kOpenHiHat},
    {"Clap", gm::kClap},
    {"Low Tom", gm::kLowTom},
    {"Mid Tom", gm::kMidTom},
    {"High Tom", gm::kHighTom},
    {"Crash", gm::kCrash},
    {"Ride", gm::kRide},
    {"Rim Shot", gm::kRimShot},
    {"Cowbell", gm::kCowbell},
}};

// Channel 1 (stored 0), note-on status, in the release form tracks keep.
constexpr std::uint8_t kKitStatus = midi::kNoteOn; // channel 1
constexpr std::uint8_t kKitPort = 1;

} // namespace kw
