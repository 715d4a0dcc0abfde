// The Standard MIDI File export: a Type-0 file of the song followed by every pattern.
//
// Layout (big-endian fields, delta times as variable-length quantities):
//
//   0    "MThd" 00 00 00 06   header chunk of 6 bytes
//   8    00 00 00 01 00 18    format 0, one track, 24 ticks per quarter note
//   14   "MTrk" + u32 length  the one track chunk; the length counts the bytes that follow it
//   22   00 FF 58 04 04 02 18 08   time signature 4/4
//   30   00 FF 59 02 00 00         key signature C major
//   36   00 FF 51 03 tt tt tt      set tempo: the bank's tempo in microseconds per quarter note
//   43   events: delta, status, data 1, data 2 (always with status, never running status)
//   end  00 FF 2F 00               end of track
//
// A delta is at most the standard's four bytes (0x0FFFFFFF ticks); a longer silence is bridged
// with empty text events (delta FF 01 00), which every reader skips.
//
// Sections in time: one pass of each song entry's pattern in song order, one silent 4/4 bar (96
// ticks, also after an empty song), then one pass of every pattern in index order. A pass is
// rendered by PassWalker, the same walker playback uses, and its releases follow playback's rule
// (PassWalker.h): a release ends a sounding note, so the file sounds like the sequencer. Within a
// tick, triggers come before releases and tracks go in index order; mute, solo, ports and link
// groups do not filter anything, so a muted track's notes are in the file with their releases.
// The tempo event carries the bank's `bpm`, so that a 140 BPM bank plays at 140 in any reader
// rather than at the standard's default 120.
//
// Time is counted in 64 bits, so long silences and long songs keep their timing. The track's
// length is written last, once every event is out, because a long song is written in pieces and
// never held whole.
#pragma once

#include "files/BankFile.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kw {

constexpr std::uint16_t kMidiDivision = 24;
constexpr std::uint32_t kMidiGapTicks = 96;
// The largest tempo a Set Tempo event's three bytes hold (about 3.58 BPM): slower banks (1 to 3
// BPM) are written at it.
constexpr std::uint32_t kMaxMidiTempo = 0xFFFFFF;

// The Set Tempo value for a tempo in beats per minute: microseconds per quarter note, rounded.
std::uint32_t midiTempoFor(int bpm);

// Big-endian and variable-length helpers, appending to `out`.
void writeBigEndian16(std::vector<std::uint8_t>& out, std::uint16_t value);
void writeBigEndian32(std::vector<std::uint8_t>& out, std::uint32_t value);
// Seven bits per byte, most significant group first, bit 7 set on all but the last byte; 0 is one
// byte 00. Returns the number of bytes written (1..5).
int writeVariableLength(std::vector<std::uint8_t>& out, std::uint32_t value);

// The whole file for a snapshot. Song entries naming a pattern that does not exist are skipped.
std::vector<std::uint8_t> encodeMidiFile(const BankSnapshot& bank);

// How far a long export has come: `done` of `total` song entries and patterns are written.
using MidiFileProgress = std::function<void(std::size_t done, std::size_t total)>;

// Writes the file for a snapshot through a flushed temporary file and a rename, so that a failure
// leaves any previous file at `path` as it was ("Command failed." in the report). A song of tens
// of thousands of entries makes a file of hundreds of megabytes; `progress`, when given, hears
// of each song entry and pattern as it is written.
FileReport writeMidiFile(const BankSnapshot& bank, const std::string& path,
                         const MidiFileProgress& progress = {});

} // namespace kw
