/*
 * Checks that a bank survives encoding and decoding: a SequencerState becomes a snapshot, the
 * snapshot becomes bytes, and the bytes become freshly allocated blocks again, in memory or by way
 * of a file on disk. Damaged input is made by changing or cutting a good file at computed offsets,
 * and failing saves are judged by what they leave in the folder. All but the last test share a
 * fixture that counts global blocks, so each state has to be released with FreeSequencerBlocks
 * before its test ends, and a refused read must leave nothing allocated.
 */
#include "files/BankFile.h"

#include "BankFixtures.h"
#include "TempFolder.h"
#include "platform/VirtualMidi.h"
#include "resources/Strings.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testing::bankBytes;
using testing::makeRichState;
using testing::setSong;

// File offsets of the fields the damage table changes.
constexpr std::size_t kImage = 14;
// The image starts at 14, after the 12 signature bytes and a 16-bit image size. It holds the
// struct's fields at their in-memory offsets, so offsetof can be passed in directly.
std::size_t stateAt(std::size_t fieldOffset) {
    return kImage + fieldOffset;
}
// Pattern byte `byte` (42 or more: the stored part) of record `index`.
std::size_t patternAt(int index, std::size_t byte) {
    // Byte 42 of record 0 lands at 8126 + 40 + 0 = 8166. This overload hides the patternAt that
    // takes a state; calls with a state pointer still find that one through the namespace of their
    // argument.
    return kBankHeaderSize + kBankPatternRecordSize * static_cast<std::size_t>(index) +
           kPatternNameSize + (byte - kPatternDataOffset);
}
// Tracks start at pattern byte 52 and take 70 bytes each, so 48 of them end at 52 + 48 * 70 =
// 3412, which is 42 + 3370, the end of the stored record. Track 1, field 4 is byte 52 + 70 + 4 =
// 126.
std::size_t trackAt(int pattern, int track, std::size_t field) {
    return patternAt(pattern, 52 + 70 * static_cast<std::size_t>(track) + field);
}

// Stores the low byte first, as the file does. A negative value is written as its 16-bit pattern,
// so -1 becomes FF FF.
void putU16(Bytes& b, std::size_t at, int v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// The result is unsigned, 0 to 65535: a stored -1 comes back as 65535.
int getU16(const Bytes& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8);
}

// Compares the number of global blocks before and after each test, so a test that forgets to free
// a state fails even when its own checks pass.
struct BankFileTest : ::testing::Test {
    int blocksBefore = 0;
    void SetUp() override { blocksBefore = globalBlockCount(); }
    void TearDown() override {
        // A test that stops at a failed ASSERT may leave its failure plan set; without this the
        // next test's allocations would fail too.
        clearGlobalFailurePlan();
        EXPECT_EQ(globalBlockCount(), blocksBefore) << "a block was leaked";
    }
};

TEST_F(BankFileTest, NewStateSavesAs11536BytesAndReadsBackAsNew) {
    SequencerState* s = CreateSequencerState();
    const Bytes bytes = bankBytes(s);
    // Freed before the first check, because a failing ASSERT leaves the test at once and would
    // skip a later free, adding a leak report to the real failure.
    FreeSequencerBlocks(s);

    // 8126 header bytes plus one record of 3410; a new state has no song, so nothing follows the
    // record.
    ASSERT_EQ(bytes.size(), 11536u);
    EXPECT_EQ(std::memcmp(bytes.data(), "Quindokwk.3\0", 12), 0);
    EXPECT_EQ(getU16(bytes, 12), 8110);
    // The record size sits at 14 + 8110 = 8124. It counts the 3370 data bytes without the 40-byte
    // name, so a whole record takes 3410.
    EXPECT_EQ(getU16(bytes, 8124), 3370);
    EXPECT_EQ(std::memcmp(bytes.data() + 8126, "Pattern 1\0", 10), 0);

    SequencerState* back = nullptr;
    ASSERT_TRUE(readBankBytes(bytes, &back).ok());
    // The unary plus makes a plain value of the field: the gtest macros take their arguments by
    // reference, and a byte-sized field would be printed as a character.
    EXPECT_EQ(+back->patternCount, 1);
    EXPECT_STREQ(patternAt(back, 0)->name, "Pattern 1");
    EXPECT_EQ(+back->songHead, kNullFar);
    EXPECT_EQ(+back->bpm, 120);
    EXPECT_EQ(+back->defaultVelocity, 110);
    FreeSequencerBlocks(back);
}

TEST_F(BankFileTest, SongIsStoredAsPatternIndicesAtTheEnd) {
    SequencerState* s = CreateSequencerState();
    AddPattern(s, "B");
    AddPattern(s, "C");
    setSong(s, {2, 0, 0, 1});
    const Bytes bytes = bankBytes(s);
    FreeSequencerBlocks(s);

    // The four song entries take two bytes each. No entry count is stored: the song is whatever
    // follows the last pattern record.
    ASSERT_EQ(bytes.size(), 8126u + 3 * 3410 + 8);
    const Bytes tail(bytes.end() - 8, bytes.end());
    EXPECT_EQ(tail, (Bytes{0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00}));
}

TEST_F(BankFileTest, RichBankRoundTripsByteForByte) {
    SequencerState* s = makeRichState();
    const Bytes first = bankBytes(s);
    FreeSequencerBlocks(s);

    SequencerState* back = nullptr;
    const FileReport report = readBankBytes(first, &back);
    ASSERT_TRUE(report.ok()) << report.detail;
    // Encoding the rebuilt state again compares all stored fields at once, including the bytes
    // left over behind a shortened name.
    EXPECT_EQ(bankBytes(back), first);

    // And the pieces a reader could get right by accident in the bytes but wrong in the blocks.
    EXPECT_EQ(+back->patternCount, 3);
    EXPECT_STREQ(patternAt(back, 0)->name, "Short");
    EXPECT_STREQ(patternAt(back, 2)->name, "123456789012345678901234567890123456789");
    EXPECT_EQ(+patternAt(back, 1)->chainTo, 2);
    EXPECT_EQ(+patternAt(back, 1)->timingPreset, 4);
    EXPECT_EQ(+back->currentPattern, 2) << "the displayed pattern is the stored one, not 0";
    std::vector<int> song;
    FarPtr last = kNullFar;
    for (SongEntry* e = songEntry(back->songHead); e; e = songEntry(e->next)) {
        song.push_back(e->pattern);
        // Each entry must point back to the one visited before it, and the first to nothing, so
        // this checks the backward links during the forward walk.
        EXPECT_EQ(+e->prev, last);
        last = farOf(e);
    }
    EXPECT_EQ(song, (std::vector<int>{2, 0, 0, 1}));
    EXPECT_EQ(+back->songCursor, +back->songHead);
    // Both ways of reaching the ring must agree; the next check rules out that they agree only
    // because both are null.
    EXPECT_EQ(farTo<EventRing>(back->eventRing), ringOf(back));
    EXPECT_NE(ringOf(back), nullptr);
    EXPECT_EQ(+back->outHandles[0], 0) << "no device is open before openStateDevices";
    EXPECT_EQ(+patternAt(back, 0)->tracks[3].outHandle, 0);
    EXPECT_EQ(+patternAt(back, 0)->tracks[3].port, 2) << "the port survives without devices";
    FreeSequencerBlocks(back);
}

TEST_F(BankFileTest, TransportOfABankSavedDuringPlayReadsBackStopped) {
    SequencerState* s = CreateSequencerState();
    s->playing = 1;
    s->timerId = 77;
    s->pendingPeriod = 20;
    s->playPhase = 3;
    s->currentStep = 9;
    s->stepMark = 4;
    s->loopNumber = 5;
    s->learnPort = 2;
    patternAt(s, 0)->tracks[7].sounding = 1;
    const Bytes bytes = bankBytes(s);
    FreeSequencerBlocks(s);
    // Shows that saving does not reset the transport, so the stopped values checked below must
    // come from the reader.
    EXPECT_EQ(getU16(bytes, stateAt(offsetof(SequencerState, playing))), 1)
        << "the file holds what the blocks held";

    SequencerState* back = nullptr;
    ASSERT_TRUE(readBankBytes(bytes, &back).ok());
    EXPECT_EQ(+back->playing, 0);
    EXPECT_EQ(+back->timerId, 0);
    EXPECT_EQ(+back->pendingPeriod, 0);
    EXPECT_EQ(+back->playPhase, 0);
    EXPECT_EQ(+back->currentStep, 0);
    // The rest values of stepMark and loopNumber are 31 and 1, so clearing the transport fields to
    // zero would not be enough.
    EXPECT_EQ(+back->stepMark, 31);
    EXPECT_EQ(+back->loopNumber, 1);
    EXPECT_EQ(+back->learnPort, 0);
    EXPECT_EQ(+patternAt(back, 0)->tracks[7].sounding, 0);
    FreeSequencerBlocks(back);
}

TEST_F(BankFileTest, SingleTrailingByteAfterTheSongIsIgnored) {
    SequencerState* s = CreateSequencerState();
    setSong(s, {0, 0});
    Bytes bytes = bankBytes(s);
    FreeSequencerBlocks(s);
    // The song part is now 5 bytes long: two whole entries and one byte that cannot form a third.
    bytes.push_back(0x00);

    SequencerState* back = nullptr;
    ASSERT_TRUE(readBankBytes(bytes, &back).ok());
    int entries = 0;
    for (SongEntry* e = songEntry(back->songHead); e; e = songEntry(e->next)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2);
    FreeSequencerBlocks(back);
}

TEST_F(BankFileTest, FullFortyBytePatternNameIsCutTo39Characters) {
    SequencerState* s = CreateSequencerState();
    Bytes bytes = bankBytes(s);
    FreeSequencerBlocks(s);
    // Overwrites all 40 name bytes, terminator included. The reader has to put a NUL into the last
    // one, which leaves 39 characters.
    std::memset(bytes.data() + kBankHeaderSize, 'x', kPatternNameSize);

    SequencerState* back = nullptr;
    ASSERT_TRUE(readBankBytes(bytes, &back).ok());
    EXPECT_EQ(std::string(patternAt(back, 0)->name), std::string(39, 'x'));
    FreeSequencerBlocks(back);
}

// One row of the damage table: `apply` changes a copy of the good file in place and may also
// shorten it, and `expected` is the status the reader must give.
struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    FileStatus expected;
};

TEST_F(BankFileTest, RefusesEveryDamagedOrForeignFileWithoutLeaking) {
    // Each helper returns a function that is run later, on that row's copy, so it captures its
    // arguments by value. Despite its name, `sig` sets a single byte at any offset, and `song`
    // overwrites the last song entry.
    const auto sig = [](std::size_t at, std::uint8_t v) { return [=](Bytes& b) { b[at] = v; }; };
    const auto u16 = [](std::size_t at, int v) { return [=](Bytes& b) { putU16(b, at, v); }; };
    const auto cut = [](std::size_t size) { return [=](Bytes& b) { b.resize(size); }; };
    const auto song = [](int v) { return [=](Bytes& b) { putU16(b, b.size() - 2, v); }; };
    using S = SequencerState;
    // End of the third record, 18356; the 8 song bytes follow. Wrong or missing bytes among the
    // first 12 make a file foreign, while faults behind them make it damaged.
    const std::size_t end = 8126 + 3 * 3410;
    const FileStatus foreign = FileStatus::NotCompatible;
    const FileStatus damaged = FileStatus::Damaged;
    const std::vector<Damage> table = {
        {"first signature byte", sig(0, 'q'), foreign},
        {"the NUL after the signature text", sig(11, ' '), foreign},
        {"another format version", sig(10, '2'), foreign},
        {"shorter than the signature", cut(11), foreign},
        {"an empty file", cut(0), foreign},
        {"ends right after the signature", cut(12), damaged},
        {"image one byte short of the block", u16(12, 8109), damaged},
        {"image one byte longer than the block", u16(12, 8111), damaged},
        {"ends inside the image", cut(14 + 8000), damaged},
        {"ends before the record size", cut(8124), damaged},
        {"record data one byte short", u16(8124, 3369), damaged},
        {"record data one byte long", u16(8124, 3371), damaged},
        {"no patterns", u16(stateAt(offsetof(S, patternCount)), 0), damaged},
        {"more than 100 patterns", u16(stateAt(offsetof(S, patternCount)), 101), damaged},
        // The count claims a fourth record; the song's 8 bytes are too few to be one.
        {"more patterns claimed than stored", u16(stateAt(offsetof(S, patternCount)), 4), damaged},
        {"ends one byte into the last record", cut(end - 3410 + 1), damaged},
        {"ends one byte before the end of a record", cut(end - 1), damaged},
        {"current pattern past the last", u16(stateAt(offsetof(S, currentPattern)), 3), damaged},
        {"negative current pattern", u16(stateAt(offsetof(S, currentPattern)), -1), damaged},
        {"song names a missing pattern", song(3), damaged},
        {"song names a negative pattern", song(0xFFFF), damaged},
        {"tempo 0 (the tick period would divide by it)", u16(stateAt(offsetof(S, bpm)), 0),
         damaged},
        {"tempo above the field's 250", u16(stateAt(offsetof(S, bpm)), 251), damaged},
        {"default velocity 0", sig(stateAt(offsetof(S, defaultVelocity)), 0), damaged},
        {"default velocity 128", sig(stateAt(offsetof(S, defaultVelocity)), 128), damaged},
        {"17 output ports", u16(stateAt(offsetof(S, outCount)), 17), damaged},
        {"17 input ports", u16(stateAt(offsetof(S, inCount)), 17), damaged},
        {"controller port 17", u16(stateAt(offsetof(S, controllerPort)), 17), damaged},
        {"play mode 2", u16(stateAt(offsetof(S, playMode)), 2), damaged},
        {"step cursor 32", u16(stateAt(offsetof(S, stepCursor)), 32), damaged},
        {"mute state 4", u16(stateAt(offsetof(S, trackMute) + 2 * 47), 4), damaged},
        {"solo flag 2", u16(stateAt(offsetof(S, soloActive)), 2), damaged},
        {"unterminated preset name",
         [](Bytes& b) {
             // Fills the 40-byte name at the end of preset 31, bytes 192 to 231 of its 232, so
             // that no NUL is left inside the field.
             std::memset(b.data() + stateAt(offsetof(S, presets) + 31 * 232 + 192), 'n', 40);
         },
         damaged},
        {"last step 32", u16(patternAt(1, offsetof(Pattern, lastStep)), 32), damaged},
        {"last step -1", u16(patternAt(1, offsetof(Pattern, lastStep)), -1), damaged},
        {"timing preset 32", u16(patternAt(2, offsetof(Pattern, timingPreset)), 32), damaged},
        {"chain to a missing pattern", u16(patternAt(0, offsetof(Pattern, chainTo)), 3), damaged},
        {"loop count 0", u16(patternAt(0, offsetof(Pattern, loopCount)), 0), damaged},
        {"loop count 1000", u16(patternAt(0, offsetof(Pattern, loopCount)), 1000), damaged},
        {"track port 17", u16(trackAt(2, 47, 0), 17), damaged},
        {"track port -1", u16(trackAt(0, 0, 0), -1), damaged},
        {"link group 9", u16(trackAt(1, 5, 10), 9), damaged},
        {"a SysEx status as track message", sig(trackAt(0, 1, 4), 0xF0), damaged},
        {"a note number above 127", sig(trackAt(0, 1, 5), 0x80), damaged},
        {"a velocity inside the release template", sig(trackAt(0, 1, 6), 1), damaged},
        {"unterminated track name",
         [](Bytes& b) { std::memset(b.data() + trackAt(2, 47, 44), 't', 26); }, damaged},
    };

    SequencerState* s = CreateSequencerState();
    AddPattern(s, "B");
    AddPattern(s, "C");
    // With three patterns the valid indices are 0 to 2, which makes 3 the smallest wrong index in
    // the rows above.
    setSong(s, {2, 0, 0, 1});
    const Bytes good = bankBytes(s);
    FreeSequencerBlocks(s);
    {
        SequencerState* back = nullptr;
        // Without this check, a reader that refused everything as damaged would pass most of the
        // table.
        ASSERT_TRUE(readBankBytes(good, &back).ok()) << "the undamaged file reads";
        FreeSequencerBlocks(back);
    }
    for (const Damage& row : table) {
        // Each row starts from an undamaged copy, so one row's change cannot cause the refusal
        // expected of another.
        Bytes bytes = good;
        row.apply(bytes);
        SequencerState* back = nullptr;
        const int blocks = globalBlockCount();
        const FileReport r = readBankBytes(bytes, &back);
        EXPECT_EQ(r.status, row.expected) << row.what;
        EXPECT_EQ(back, nullptr) << row.what;
        EXPECT_EQ(globalBlockCount(), blocks) << row.what;
        // Has to be an ASSERT, since the next check reads messages[0].
        ASSERT_EQ(r.messages.size(), 1u) << row.what;
        EXPECT_EQ(r.messages[0], row.expected == foreign ? text::kNotCompatible : text::kDamaged)
            << row.what;
        EXPECT_FALSE(r.detail.empty()) << row.what;
    }
}

// The detail names an index as the file stores it: the unsigned word, numbered from 1 as the
// program shows patterns, so that 0xFFFF is never taken for pattern 0.
TEST_F(BankFileTest, DamageDetailNamesTheStoredIndexAsWritten) {
    SequencerState* s = CreateSequencerState();
    AddPattern(s, "B");
    setSong(s, {1, 0});
    const Bytes good = bankBytes(s);
    FreeSequencerBlocks(s);
    struct Case {
        const char* what;
        std::size_t at;
        const char* says;
    };
    // The song has two entries, so the word at size - 2 is the second. 0xFFFF is 65535, shown as
    // 65536 when counted from 1.
    const Case cases[] = {
        {"song entry 0xFFFF", good.size() - 2, "song entry 2 names pattern 65536"},
        {"chain to 0xFFFF", patternAt(1, offsetof(Pattern, chainTo)),
         "pattern 2: chains to pattern 65536"},
        {"current pattern 0xFFFF", stateAt(offsetof(SequencerState, currentPattern)),
         "current pattern 65536"},
    };
    for (const Case& c : cases) {
        Bytes bytes = good;
        putU16(bytes, c.at, 0xFFFF);
        SequencerState* back = nullptr;
        const FileReport r = readBankBytes(bytes, &back);
        EXPECT_EQ(r.status, FileStatus::Damaged) << c.what;
        EXPECT_NE(r.detail.find(c.says), std::string::npos) << c.what << ": " << r.detail;
        // Read as a signed word, 0xFFFF would be -1 and be shown as pattern 0; this catches that
        // mistake.
        EXPECT_EQ(r.detail.find("pattern 0"), std::string::npos) << c.what << ": " << r.detail;
    }
}

TEST_F(BankFileTest, EveryAllocationFailureWhileBuildingReportsAndReleasesAll) {
    SequencerState* s = makeRichState();
    const Bytes bytes = bankBytes(s);
    FreeSequencerBlocks(s);
    // State, ring header, ring data, pattern 0, patterns 1 and 2, four song entries.
    constexpr int kAllocations = 10;
    // A skip of n lets n allocations succeed and fails the next one, so the loop stops the build
    // once at each of its 1 + 2 + 3 + 4 = 10 allocations.
    for (int skip = 0; skip < kAllocations; ++skip) {
        GlobalFailurePlan plan;
        plan.allocSkip = skip;
        setGlobalFailurePlan(plan);
        SequencerState* back = nullptr;
        const FileReport r = readBankBytes(bytes, &back);
        clearGlobalFailurePlan();
        EXPECT_EQ(r.status, FileStatus::AllocationFailed) << "allocation " << skip;
        EXPECT_EQ(r.messages, std::vector<std::string>{text::kAllocation});
        EXPECT_EQ(back, nullptr);
        EXPECT_EQ(globalBlockCount(), blocksBefore) << "allocation " << skip;
    }
    GlobalFailurePlan plan;
    plan.allocSkip = kAllocations;
    setGlobalFailurePlan(plan);
    SequencerState* back = nullptr;
    // With ten allocations allowed the read succeeds, and with nine it failed above, so the count
    // is exact. If building a state takes more or fewer blocks, kAllocations has to follow.
    EXPECT_TRUE(readBankBytes(bytes, &back).ok()) << "one more allocation than the bank needs";
    clearGlobalFailurePlan();
    FreeSequencerBlocks(back);
}

// Every song entry is a block, and the 16-bit block handles run out a few entries short of the
// 65535 a file can hold, with memory to spare. Such a song is refused for what it is, naming the
// longest song that fits, and that one loads.
TEST_F(BankFileTest, SongLongerThanTheHandlesLeftIsRefusedNamingTheLongestThatFits) {
    // A fresh state of one pattern takes four handles: state, ring header, ring data, pattern.
    const std::size_t fits = static_cast<std::size_t>(globalHandlesFree() - 4);
    ASSERT_GT(fits, 65500u) << "the test process holds blocks of its own";
    BankSnapshot bank;
    {
        SequencerState* s = CreateSequencerState();
        ASSERT_NE(s, nullptr);
        // The over-long songs are made by editing this snapshot, as a state could not hold them:
        // each entry there needs a handle, while the snapshot's song is a plain list of indices.
        bank = takeSnapshot(*s);
        FreeSequencerBlocks(s);
    }
    // Tries the smallest song that is too long and the largest the format allows, so both ends of
    // the refused range are covered.
    for (const std::size_t entries : {fits + 1, std::size_t{kMaxSongEntries}}) {
        bank.song.assign(entries, 0);
        SequencerState* back = nullptr;
        const FileReport r = readBankBytes(encodeBank(bank), &back);
        EXPECT_EQ(r.status, FileStatus::SongTooLong) << entries;
        EXPECT_EQ(r.messages, std::vector<std::string>{songTooLongMessage(entries, fits)});
        EXPECT_EQ(back, nullptr);
        EXPECT_EQ(globalBlockCount(), blocksBefore) << entries;
    }
    EXPECT_EQ(songTooLongMessage(65532, 65531),
              "The song has 65532 entries, more than Kettlewerk can hold: the longest song that "
              "fits has 65531 entries.");
    // The length given in the message must be exact, so a song of just that length has to load,
    // using up the handles that were free.
    bank.song.assign(fits, 0);
    SequencerState* back = nullptr;
    ASSERT_TRUE(readBankBytes(encodeBank(bank), &back).ok()) << "the song named as fitting";
    EXPECT_EQ(songPatterns(back).size(), fits);
    FreeSequencerBlocks(back);
}

TEST_F(BankFileTest, FileThatCannotBeReadFailsTheCommand) {
    testing::TempFolder dir;
    SequencerState* back = nullptr;
    for (const std::string& path : {dir.path("missing.kwk"), dir.path("")}) {
        const FileReport r = readBankFile(path, &back);
        EXPECT_EQ(r.status, FileStatus::CommandFailed) << path;
        EXPECT_EQ(r.messages, std::vector<std::string>{text::kCommandFailed});
        EXPECT_EQ(back, nullptr);
    }
}

TEST_F(BankFileTest, SavedFileReadsBackFromDisk) {
    testing::TempFolder dir;
    SequencerState* s = makeRichState();
    const BankSnapshot snap = takeSnapshot(*s);
    FreeSequencerBlocks(s);
    const std::string path = dir.path("bank.kwk");
    ASSERT_TRUE(writeBankFile(snap, path).ok());
    // The file must hold exactly the encoded bytes, with nothing added or translated on the way to
    // disk.
    EXPECT_EQ(testing::readAll(path), encodeBank(snap));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"bank.kwk"}) << "no temporary file left";

    SequencerState* back = nullptr;
    ASSERT_TRUE(readBankFile(path, &back).ok());
    EXPECT_EQ(bankBytes(back), encodeBank(snap));
    FreeSequencerBlocks(back);
}

// A disk that fills up half-way through the save: the file size limit makes the write fail after
// its first 4096 bytes, as a full disk would.
TEST_F(BankFileTest, SaveThatFailsHalfWayLeavesTheOldFileIntact) {
    testing::TempFolder dir;
    const std::string path = dir.path("bank.kwk");
    const Bytes old = {'o', 'l', 'd'};
    testing::writeAll(path, old);
    SequencerState* s = makeRichState();
    const BankSnapshot snap = takeSnapshot(*s);
    FreeSequencerBlocks(s);

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. With the signal
    // ignored, the write returns an error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise the
    // soft one again afterwards.
    rlimit small = saved;
    // The rich bank takes 8126 + 3 * 3410 + 8 = 18364 bytes, so the save is sure to hit this
    // limit.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const FileReport r = writeBankFile(snap, path);
    // Restored before the checks, since the limit holds for the whole process and would also cut
    // off a test log written to a file.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(r.status, FileStatus::CommandFailed);
    EXPECT_EQ(r.messages, std::vector<std::string>{text::kCommandFailed});
    EXPECT_EQ(testing::readAll(path), old);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"bank.kwk"}) << "the partial file is gone";
}

TEST_F(BankFileTest, SaveThatCannotReplaceTheTargetLeavesItAsItWas) {
    testing::TempFolder dir;
    SequencerState* s = CreateSequencerState();
    const BankSnapshot snap = takeSnapshot(*s);
    FreeSequencerBlocks(s);
    // A folder where the file should go cannot be renamed over.
    const std::string folder = dir.path("taken.kwk");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const FileReport intoFolder = writeBankFile(snap, folder);
    EXPECT_EQ(intoFolder.status, FileStatus::CommandFailed);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // The failed save must also remove whatever it wrote beside the target.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.kwk"});
    // A folder that does not exist.
    EXPECT_EQ(writeBankFile(snap, dir.path("nowhere/bank.kwk")).status, FileStatus::CommandFailed);
}

TEST_F(BankFileTest, SaveKeepsTheOldFilesPermissionsAndFollowsLinks) {
    testing::TempFolder dir;
    const std::string real = dir.path("real.kwk");
    const std::string link = dir.path("link.kwk");
    testing::writeAll(real, {1, 2, 3});
    // chmod is not subject to the umask, so the mode is exactly 0640 here, and a save that created
    // the file anew with common default permissions would show.
    ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
    ASSERT_EQ(::symlink(real.c_str(), link.c_str()), 0);
    SequencerState* s = CreateSequencerState();
    const BankSnapshot snap = takeSnapshot(*s);
    FreeSequencerBlocks(s);

    ASSERT_TRUE(writeBankFile(snap, link).ok());
    struct stat st {};
    // lstat looks at the link itself, while the stat below follows it to the real file. A save
    // that replaced the link by a file would fail here.
    ASSERT_EQ(::lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link stays a link";
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(testing::readAll(real).size(), 11536u);
}

// The last three characters decide, and no dot is needed: "songMID" and "MID" count, while "ID"
// and the empty path are too short to match.
TEST(BankFilePathTest, OnlyAnUpperCaseMidEndingWritesAMidiFile) {
    const struct {
        const char* path;
        bool midi;
    } table[] = {
        {"song.MID", true},  {"songMID", true},
        {"MID", true},       {"song.mid", false}, // compared exactly, upper case only
        {"song.kwk", false}, {"ID", false},
        {"", false},         {"song.MIDI", false},
    };
    for (const auto& row : table) {
        EXPECT_EQ(isMidiFilePath(row.path), row.midi) << row.path;
    }
}

} // namespace
} // namespace kw
