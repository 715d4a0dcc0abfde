// The pattern-bank file (".kwk"): the whole sequencer content in one file.
//
// Layout, all integers little-endian, offsets from the start of the file (n patterns, m song
// entries):
//
//   0                 12 bytes    signature "Quindokwk.3" and its NUL; it also names the version
//   12                u16         size of the state image, always 8110
//   14                8110 bytes  the SequencerState block, byte for byte
//   8124              u16         size of a pattern record's data, always 3370
//   8126              3410 × n    pattern records, pattern 0 first: the 40-byte name field, then
//                                 Pattern bytes 42..3411 (parameters and the 48 tracks)
//   8126 + 3410 × n   2 × m       the song as u16 pattern indices, running to the end of the file
//
// n is the stored patternCount; no song length is stored. A new state saved is 11536 bytes.
//
// Reading comes in two phases, so that a file that turns out to be damaged never costs the user
// the bank they have:
//   1. readBankFile() parses and checks the whole file and builds a fresh state from it without
//      touching the current one or any MIDI device. On any refusal the caller simply keeps its
//      bank.
//   2. The caller stops using the old state, releases it (FreeSequencerState closes its devices),
//      swaps the new one in under the sequencer lock, and opens the devices the bank names
//      (openStateDevices() in sequencer/DeviceSetup.h).
// Writing works from a snapshot taken under the sequencer lock, so that the file I/O itself runs
// without the lock, and replaces the target only once the new file is complete on disk.
//
// Window thread (or any thread that owns the states involved); nothing here shows a dialog or
// takes the sequencer lock: callers pass in what they took under it.
#pragma once

#include "sequencer/Records.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kw {

constexpr char kBankSignature[12] = {'Q', 'u', 'i', 'n', 'd', 'o', 'k', 'w', 'k', '.', '3', '\0'};
constexpr std::uint16_t kBankImageSize = sizeof(SequencerState);
constexpr std::uint16_t kBankRecordDataSize = kPatternDataSize;
constexpr std::size_t kBankPatternRecordSize = kPatternNameSize + kPatternDataSize;
constexpr std::size_t kBankHeaderSize = sizeof(kBankSignature) + 2 + kBankImageSize + 2;
static_assert(kBankHeaderSize == 8126);
static_assert(kBankPatternRecordSize == 3410);

// The messages a refusal carries are the program's own texts, in resources/Strings.h.

enum class FileStatus {
    Ok,
    NotCompatible,    // the signature differs: another program's file or another version
    Damaged,          // right signature, contents out of range or cut short
    AllocationFailed, // a block for the new state could not be made
    SongTooLong,      // more song entries than there are block handles left for them
    CommandFailed,    // the file could not be opened, read, written or renamed
};

// What a file command did. `messages` are the texts to show the user, in order; empty on success.
// `detail` says in plain words what was wrong (for the command line and for tests), or is empty;
// it never repeats the file's name, which the caller knows and shows once. `reason` is the
// system's own word for a failed open, read or write ("No space left on device", "Permission
// denied"), the one thing a user can act on, or empty.
struct FileReport {
    FileStatus status = FileStatus::Ok;
    std::vector<std::string> messages;
    std::string detail;
    std::string reason;
    bool ok() const { return status == FileStatus::Ok; }
};

// Plain copies of everything the bank file holds, taken from the live blocks or decoded from a
// file. Far pointers and handles inside `state` are those of the moment it was taken.
struct BankSnapshot {
    SequencerState state{};
    std::vector<Pattern> patterns;  // index order; each Pattern's blockHandle is not meaningful
    std::vector<std::int16_t> song; // pattern indices in song order
};

// No more song entries can exist at once than there are block handles; a file that claims more is
// damaged, and a song list in memory is never walked further.
constexpr std::size_t kMaxSongEntries = 0xFFFF;

// The refusal of a song longer than the block handles left for it: each entry is a block, and the
// state, its event ring and its patterns take theirs first, so a song of up to 65535 entries can be
// written but only a few less can be held. Names the song's length and the longest that fits.
std::string songTooLongMessage(std::size_t entries, std::size_t fits);

// Copies the state, its patterns and its song. Call with the sequencer lock held; it allocates
// but does no I/O. The words that only mean something inside this run (handles, far pointers,
// the panel's window) are stored as 0, so that the same bank always gives the same bytes.
BankSnapshot takeSnapshot(const SequencerState& state);

// The file's bytes for a snapshot.
std::vector<std::uint8_t> encodeBank(const BankSnapshot& bank);

// Checks a whole file's bytes and decodes them. On refusal the report says why and `bank` is
// unspecified. Never reads outside `bytes`.
FileReport decodeBank(std::span<const std::uint8_t> bytes, BankSnapshot* bank);

// Phase one of opening: reads the file at `path`, checks it and builds a fresh state from it, with
// no device open (every handle 0), `notifyWindow` 0 for the caller to set, the transport stopped
// and the song cursor at the head. On success `*state` is the new state, which the caller owns; on
// any failure `*state` is null and nothing the caller holds has changed.
FileReport readBankFile(const std::string& path, SequencerState** state);
// The same from bytes already in memory.
FileReport readBankBytes(std::span<const std::uint8_t> bytes, SequencerState** state);
// Builds a fresh state from a decoded snapshot (the second half of readBankBytes).
FileReport buildState(const BankSnapshot& bank, SequencerState** state);

// Saves a snapshot as a bank file. The bytes go to a temporary file beside `path`, which is
// flushed to disk and then renamed over `path`; if anything fails the previous file at `path` is
// left exactly as it was and the report carries "Command failed.".
FileReport writeBankFile(const BankSnapshot& bank, const std::string& path);

// Writes `bytes` to `path` by way of a flushed temporary file and a rename, as writeBankFile does;
// the MIDI file writer shares it.
FileReport replaceFileContents(const std::string& path, std::span<const std::uint8_t> bytes);

// True when the file at `path` begins with the bank signature, whatever else it holds.
bool isBankFile(const std::string& path);

// True when a save to `path` writes a Standard MIDI File instead of a bank: its last three
// characters are "MID" exactly (a shorter path is compared whole).
bool isMidiFilePath(const std::string& path);

} // namespace kw
