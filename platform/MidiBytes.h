// The MIDI status bytes the program speaks, with their channel in the low four bits where they
// have one. Every module that builds or reads a short message names its status here.
#pragma once

#include <cstdint>

namespace kw::midi {

constexpr std::uint8_t kNoteOff = 0x80;
constexpr std::uint8_t kNoteOn = 0x90;
constexpr std::uint8_t kKeyPressure = 0xA0;
constexpr std::uint8_t kControlChange = 0xB0;
constexpr std::uint8_t kProgramChange = 0xC0;
constexpr std::uint8_t kChannelPressure = 0xD0;
constexpr std::uint8_t kPitchBend = 0xE0;
constexpr std::uint8_t kSystem = 0xF0; // 0xF0 and above: no channel
constexpr std::uint8_t kSongPosition = 0xF2;
constexpr std::uint8_t kTimingClock = 0xF8;
constexpr std::uint8_t kStart = 0xFA;
constexpr std::uint8_t kContinue = 0xFB;
constexpr std::uint8_t kStop = 0xFC;
constexpr std::uint8_t kSystemReset = 0xFF;

constexpr std::uint8_t kAllSoundOff = 120; // the controller numbers
constexpr std::uint8_t kAllNotesOff = 123;

constexpr std::uint8_t kChannelMask = 0x0F;
// A channel message's kind, without its channel.
constexpr std::uint8_t kindOf(std::uint8_t status) {
    return static_cast<std::uint8_t>(status & 0xF0);
}

} // namespace kw::midi
