#include "files/BankFile.h"

#include "files/AtomicFile.h"
#include "platform/GlobalMemory.h"
#include "resources/Strings.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"
#include "sequencer/Tempo.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

// The longest file that can hold a bank: every pattern and the longest possible song. Anything
// longer is refused before it is read, so that a huge or endless file cannot exhaust memory.
constexpr std::size_t kMaxBankFileSize =
    kBankHeaderSize + kBankPatternRecordSize * kMaxPatterns + 2 * kMaxSongEntries + 1;

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}

template <typename T> void putBytes(std::vector<std::uint8_t>& out, const T* p, std::size_t n) {
    // Copied by hand rather than inserted: GCC's optimiser, inlining the insert of a record's
    // bytes into the reserved vector, warns of an overflow that cannot happen.
    const std::size_t at = out.size();
    out.resize(at + n);
    std::memcpy(out.data() + at, p, n);
}

std::uint16_t getU16(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

FileReport refuse(FileStatus status, const char* message, std::string detail) {
    FileReport r;
    r.status = status;
    r.messages.emplace_back(message);
    r.detail = std::move(detail);
    return r;
}

FileReport damaged(std::string detail) {
    return refuse(FileStatus::Damaged, text::kDamaged, std::move(detail));
}

bool terminated(const char* field, std::size_t size) {
    return std::memchr(field, '\0', size) != nullptr;
}

bool inRange(int v, int low, int high) {
    return v >= low && v <= high;
}

// A stored pattern index as the program numbers patterns (from 1). The word is read as the
// unsigned number it is on disk, so that 0xFFFF reads as pattern 65536, not as pattern 0.
std::string patternNumber(std::int16_t index) {
    return std::to_string(static_cast<std::uint16_t>(index) + 1);
}

// The words of a state image that only mean something in the run that made them.
void clearRunWords(SequencerState& s) {
    s.notifyWindow = 0;
    s.blockHandle = 0;
    std::memset(s.outHandles, 0, sizeof(s.outHandles));
    std::memset(s.inHandles, 0, sizeof(s.inHandles));
    s.eventRing = kNullFar;
    std::memset(s.patterns, 0, sizeof(s.patterns));
    s.songCursor = kNullFar;
    s.songHead = kNullFar;
    s.controllerHandle = 0;
}

// The values the program itself keeps in every field that indexes something or that playback
// divides by; a file outside them was not written by this program and is refused as damaged.
std::string checkState(const SequencerState& s) {
    const int n = s.patternCount;
    if (n < 1 || n > kMaxPatterns) {
        return "pattern count " + std::to_string(n) + " is outside 1..100";
    }
    if (s.outCount > kMaxPorts || s.inCount > kMaxPorts) {
        return "more than 16 MIDI ports";
    }
    if (!inRange(s.currentPattern, 0, n - 1)) {
        return "current pattern " + patternNumber(s.currentPattern) + " does not exist";
    }
    if (!inRange(s.bpm, kMinBpm, kMaxBpm)) {
        return "tempo " + std::to_string(s.bpm) + " is outside " + std::to_string(kMinBpm) + ".." +
               std::to_string(kMaxBpm);
    }
    if (!inRange(s.defaultVelocity, 1, 127)) {
        return "default velocity " + std::to_string(s.defaultVelocity) + " is outside 1..127";
    }
    if (!inRange(s.playMode, 0, 1)) {
        return "unknown play mode " + std::to_string(s.playMode);
    }
    if (!inRange(s.stepCursor, -1, kStepsPerTrack - 1)) {
        return "step-entry position " + std::to_string(s.stepCursor) + " is outside -1..31";
    }
    if (!inRange(s.controllerPort, 0, kMaxPorts)) {
        return "controller port " + std::to_string(s.controllerPort) + " is outside 0..16";
    }
    if (!inRange(s.soloActive, 0, 1)) {
        return "solo flag " + std::to_string(s.soloActive) + " is neither 0 nor 1";
    }
    for (int t = 0; t < kTracksPerPattern; ++t) {
        if (!inRange(s.trackMute[t], 0, 3)) {
            return "mute state of track " + std::to_string(t + 1) + " is outside 0..3";
        }
    }
    for (int k = 0; k < kPresetCount; ++k) {
        if (!terminated(s.presets[k].name, sizeof(s.presets[k].name))) {
            return "timing preset " + std::to_string(k) + " has an unterminated name";
        }
    }
    return {};
}

std::string checkPattern(const Pattern& p, int index, int patternCount) {
    const std::string which = "pattern " + std::to_string(index + 1);
    if (!inRange(p.lastStep, 0, kStepsPerTrack - 1)) {
        return which + ": last step " + std::to_string(p.lastStep) + " is outside 0..31";
    }
    if (!inRange(p.timingPreset, 0, kPresetCount - 1)) {
        return which + ": timing preset " + std::to_string(p.timingPreset) + " does not exist";
    }
    if (!inRange(p.loopCount, 1, 999)) {
        return which + ": loop count " + std::to_string(p.loopCount) + " is outside 1..999";
    }
    if (!inRange(p.chainTo, 0, patternCount - 1)) {
        return which + ": chains to pattern " + patternNumber(p.chainTo) + ", which does not exist";
    }
    for (int t = 0; t < kTracksPerPattern; ++t) {
        const Track& tr = p.tracks[t];
        const std::string track = which + ", track " + std::to_string(t + 1);
        if (!inRange(tr.port, 0, kMaxPorts)) {
            return track + ": port " + std::to_string(tr.port) + " is outside 0..16";
        }
        if (!inRange(tr.group, 0, 8)) {
            return track + ": link group " + std::to_string(tr.group) + " is outside 0..8";
        }
        const std::uint32_t m = tr.message;
        // Only a note or controller template in release form: anything else would be sent to the
        // instruments as whatever message its bytes happen to make.
        if ((!isNoteTrack(m) && !isControllerTrack(m)) || messageData1(m) > 0x7F ||
            (m >> 16) != 0) {
            return track + ": not a note or controller track";
        }
        if (!terminated(tr.name, sizeof(tr.name))) {
            return track + ": unterminated name";
        }
    }
    return {};
}

} // namespace

BankSnapshot takeSnapshot(const SequencerState& state) {
    BankSnapshot bank;
    std::memcpy(&bank.state, &state, sizeof(SequencerState));
    const int count = state.patternCount <= kMaxPatterns ? state.patternCount : kMaxPatterns;
    bank.patterns.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const Pattern* p = patternAt(&state, i);
        if (!p) {
            break;
        }
        Pattern copy;
        std::memcpy(&copy, p, sizeof(Pattern));
        copy.blockHandle = 0;
        for (Track& t : copy.tracks) {
            t.outHandle = 0;
        }
        bank.patterns.push_back(copy);
    }
    bank.state.patternCount = static_cast<std::uint16_t>(bank.patterns.size());
    for (const SongEntry* e = songEntry(state.songHead); e && bank.song.size() < kMaxSongEntries;
         e = songEntry(e->next)) {
        bank.song.push_back(e->pattern);
    }
    clearRunWords(bank.state);
    return bank;
}

std::vector<std::uint8_t> encodeBank(const BankSnapshot& bank) {
    std::vector<std::uint8_t> out;
    out.reserve(kBankHeaderSize + kBankPatternRecordSize * bank.patterns.size() +
                2 * bank.song.size());
    putBytes(out, kBankSignature, sizeof(kBankSignature));
    putU16(out, kBankImageSize);
    putBytes(out, &bank.state, sizeof(SequencerState));
    putU16(out, kBankRecordDataSize);
    for (const Pattern& p : bank.patterns) {
        putBytes(out, p.name, sizeof(p.name));
        putBytes(out, reinterpret_cast<const std::uint8_t*>(&p) + kPatternDataOffset,
                 kPatternDataSize);
    }
    for (const std::int16_t index : bank.song) {
        putU16(out, static_cast<std::uint16_t>(index));
    }
    return out;
}

namespace {

// 2. The state image: exactly one SequencerState block.
FileReport decodeImage(std::span<const std::uint8_t> bytes, std::size_t& at, BankSnapshot* bank) {
    if (bytes.size() < at + 2) {
        return damaged("the file ends before the state image");
    }
    const std::uint16_t imageSize = getU16(bytes, at);
    at += 2;
    if (imageSize != kBankImageSize) {
        return damaged("state image of " + std::to_string(imageSize) + " bytes, not 8110");
    }
    if (bytes.size() < at + kBankImageSize) {
        return damaged("the file ends inside the state image");
    }
    std::memcpy(&bank->state, bytes.data() + at, kBankImageSize);
    at += kBankImageSize;
    if (std::string problem = checkState(bank->state); !problem.empty()) {
        return damaged(std::move(problem));
    }
    return {};
}

// 3. The pattern records, as many as the image counts.
FileReport decodePatterns(std::span<const std::uint8_t> bytes, std::size_t& at,
                          BankSnapshot* bank) {
    if (bytes.size() < at + 2) {
        return damaged("the file ends before the pattern records");
    }
    const std::uint16_t recordSize = getU16(bytes, at);
    at += 2;
    if (recordSize != kBankRecordDataSize) {
        return damaged("pattern records of " + std::to_string(recordSize) + " bytes, not 3370");
    }
    const int n = bank->state.patternCount;
    bank->patterns.assign(static_cast<std::size_t>(n), Pattern{});
    for (int i = 0; i < n; ++i) {
        if (bytes.size() < at + kBankPatternRecordSize) {
            return damaged("the file ends inside pattern " + std::to_string(i + 1));
        }
        Pattern& p = bank->patterns[static_cast<std::size_t>(i)];
        std::memcpy(p.name, bytes.data() + at, kPatternNameSize);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&p) + kPatternDataOffset,
                    bytes.data() + at + kPatternNameSize, kPatternDataSize);
        at += kBankPatternRecordSize;
        // The name proper ends at the first NUL within its 40 bytes, and is at most 39
        // characters long: a full field gets its terminator in the last byte.
        if (!terminated(p.name, kPatternNameSize)) {
            p.name[kPatternNameSize - 1] = '\0';
        }
        if (std::string problem = checkPattern(p, i, n); !problem.empty()) {
            return damaged(std::move(problem));
        }
    }
    return {};
}

// 4. The song runs to the end of the file; a single trailing byte is not an entry.
FileReport decodeSong(std::span<const std::uint8_t> bytes, std::size_t at, BankSnapshot* bank) {
    const std::size_t entries = (bytes.size() - at) / 2;
    if (entries > kMaxSongEntries) {
        return damaged("the song is longer than any song can be");
    }
    const int n = bank->state.patternCount;
    bank->song.clear();
    bank->song.reserve(entries);
    for (std::size_t e = 0; e < entries; ++e, at += 2) {
        const auto index = static_cast<std::int16_t>(getU16(bytes, at));
        if (!inRange(index, 0, n - 1)) {
            return damaged("song entry " + std::to_string(e + 1) + " names pattern " +
                           patternNumber(index) + ", which does not exist");
        }
        bank->song.push_back(index);
    }
    return {};
}

// Takes the stored image into a fresh state, keeping the state's own blocks (its handle, its ring
// and its first pattern, which becomes the bank's pattern 0) and leaving it stopped, with no
// device open and no song yet.
void takeStoredImage(SequencerState* s, const SequencerState& stored) {
    const std::uint16_t handle = s->blockHandle;
    const FarPtr ring = s->eventRing;
    const FarPtr first = s->patterns[0];
    std::memcpy(s, &stored, sizeof(SequencerState));
    s->blockHandle = handle;
    s->eventRing = ring;
    std::memset(s->patterns, 0, sizeof(s->patterns));
    s->patterns[0] = first;
    s->patternCount = 1;
    s->songHead = kNullFar;
    s->songCursor = kNullFar;
    s->notifyWindow = 0;
    std::memset(s->outHandles, 0, sizeof(s->outHandles));
    std::memset(s->inHandles, 0, sizeof(s->inHandles));
    s->controllerHandle = 0;

    // A bank saved during play stores the transport as it was at that moment, with a timer id of
    // another run. The new state is stopped, so nothing ever acts on those words. startPattern is
    // kept: Start writes it before anything reads it.
    s->playing = 0;
    s->timerId = 0;
    s->pendingPeriod = 0;
    s->playPhase = 0;
    s->currentStep = 0;
    s->stepMark = kStepsPerTrack - 1;
    s->loopNumber = 1;
    s->learnPort = 0;
}

// Makes the bank's patterns in the state and copies them in. False when memory runs out.
bool takeStoredPatterns(SequencerState* s, const BankSnapshot& bank) {
    for (std::size_t i = 0; i < bank.patterns.size(); ++i) {
        const Pattern& stored = bank.patterns[i];
        if (i > 0 && AddPattern(s, stored.name) == 0) {
            return false;
        }
        Pattern* p = patternAt(s, static_cast<int>(i));
        // The whole name field, so that the bytes after the terminator come back as they were.
        std::memcpy(p->name, stored.name, sizeof(p->name));
        CopyPatternData(&stored, p);
        for (Track& t : p->tracks) {
            t.outHandle = 0;
            t.sounding = 0; // nothing sounds in a run that has sent no note yet
        }
    }
    return true;
}

} // namespace

FileReport decodeBank(std::span<const std::uint8_t> bytes, BankSnapshot* bank) {
    // 1. The signature, all 12 bytes including its NUL: anything else is another program's file
    //    or another version, and is the one refusal the user is told about as such.
    if (bytes.size() < sizeof(kBankSignature) ||
        std::memcmp(bytes.data(), kBankSignature, sizeof(kBankSignature)) != 0) {
        return refuse(FileStatus::NotCompatible, text::kNotCompatible,
                      "the file does not begin with the bank signature");
    }
    if (bytes.size() > kMaxBankFileSize) {
        return damaged("the file is longer than any bank can be");
    }
    std::size_t at = sizeof(kBankSignature);
    if (FileReport report = decodeImage(bytes, at, bank); !report.ok()) {
        return report;
    }
    if (FileReport report = decodePatterns(bytes, at, bank); !report.ok()) {
        return report;
    }
    if (FileReport report = decodeSong(bytes, at, bank); !report.ok()) {
        return report;
    }
    clearRunWords(bank->state);
    return {};
}

FileReport buildState(const BankSnapshot& bank, SequencerState** out) {
    *out = nullptr;
    SequencerState* s = CreateSequencerState();
    if (!s) {
        return refuse(FileStatus::AllocationFailed, text::kAllocation, "no memory for a new state");
    }
    takeStoredImage(s, bank.state);
    auto allocationFailed = [&] {
        FreeSequencerBlocks(s);
        return refuse(FileStatus::AllocationFailed, text::kAllocation,
                      "no memory for the bank's patterns or song");
    };
    if (!takeStoredPatterns(s, bank)) {
        return allocationFailed();
    }
    // Memory is not what runs out first for a long song: the handles do. Saying "Error allocating
    // Data" for that would send the user looking for memory that is there.
    const int fits = globalHandlesFree();
    if (bank.song.size() > static_cast<std::size_t>(fits < 0 ? 0 : fits)) {
        FreeSequencerBlocks(s);
        return refuse(FileStatus::SongTooLong,
                      songTooLongMessage(bank.song.size(), static_cast<std::size_t>(fits)).c_str(),
                      "the song needs more block handles than are left");
    }
    const std::vector<int> song(bank.song.begin(), bank.song.end());
    const SongBuild built = buildSong(song);
    s->songHead = farOf(built.head); // also an incomplete song, so that freeing the state frees it
    if (!built.complete) {
        return allocationFailed();
    }
    s->songCursor = s->songHead;
    ResolvePorts(s);
    *out = s;
    return {};
}

std::string songTooLongMessage(std::size_t entries, std::size_t fits) {
    return "The song has " + std::to_string(entries) +
           " entries, more than Kettlewerk can hold: the longest song that fits has " +
           std::to_string(fits) + " entries.";
}

FileReport readBankBytes(std::span<const std::uint8_t> bytes, SequencerState** state) {
    *state = nullptr;
    BankSnapshot bank;
    FileReport report = decodeBank(bytes, &bank);
    if (!report.ok()) {
        return report;
    }
    return buildState(bank, state);
}

FileReport readBankFile(const std::string& path, SequencerState** state) {
    *state = nullptr;
    auto failed = [&](const char* what) {
        FileReport r = refuse(FileStatus::CommandFailed, text::kCommandFailed,
                              std::string(what) + ": " + std::strerror(errno));
        r.reason = std::strerror(errno);
        return r;
    };
    // Non-blocking, so that a FIFO or a device named by mistake cannot hang the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return failed("cannot open");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        errno = EINVAL;
        return failed("not a regular file");
    }
    std::vector<std::uint8_t> bytes;
    // One byte past the longest bank, so that an over-long file is seen to be one.
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), kMaxBankFileSize) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            errno = err;
            return failed("read failed");
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(got);
    return readBankBytes(bytes, state);
}

FileReport replaceFileContents(const std::string& path, std::span<const std::uint8_t> bytes) {
    AtomicFile file;
    if (!file.open(path) || !file.write(bytes) || !file.commit()) {
        FileReport r = refuse(FileStatus::CommandFailed, text::kCommandFailed, file.error());
        r.reason = file.reason();
        return r;
    }
    return {};
}

FileReport writeBankFile(const BankSnapshot& bank, const std::string& path) {
    return replaceFileContents(path, encodeBank(bank));
}

bool isBankFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    char head[sizeof(kBankSignature)] = {};
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const ssize_t n = regular ? ::read(fd, head, sizeof head) : 0;
    ::close(fd);
    return n == static_cast<ssize_t>(sizeof head) &&
           std::memcmp(head, kBankSignature, sizeof head) == 0;
}

bool isMidiFilePath(const std::string& path) {
    const std::size_t n = path.size();
    return (n < 3 ? path : path.substr(n - 3)) == "MID";
}

} // namespace kw
