#include "files/MidiFile.h"

#include "BankFixtures.h"
#include "TempFolder.h"
#include "callback/EngineRig.h"
#include "resources/Strings.h"
#include "sequencer/DrumKit.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <array>
#include <cstdio>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

namespace kw {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Event {
    std::uint64_t tick;
    std::uint8_t status, data1, data2;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << "{" << e.tick << ", " << int{e.status} << ", " << int{e.data1} << ", "
              << int{e.data2} << "}";
}

std::uint32_t bigEndian32(const Bytes& b, std::size_t at) {
    return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
           (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// Reads back the channel events of a file the writer made (which never uses running status),
// with absolute ticks; meta events are checked by the byte-for-byte tests.
std::vector<Event> channelEvents(const Bytes& file) {
    std::vector<Event> events;
    std::size_t at = 22;
    std::uint64_t now = 0;
    while (at < file.size()) {
        std::uint64_t delta = 0;
        std::uint8_t b = 0;
        do {
            b = file.at(at++);
            delta = (delta << 7) | (b & 0x7F);
        } while (b & 0x80);
        now += delta;
        const std::uint8_t status = file.at(at++);
        if (status == 0xFF) {
            const std::uint8_t length = file.at(at + 1);
            at += 2u + length;
            continue;
        }
        events.push_back({now, status, file.at(at), file.at(at + 1)});
        at += 2;
    }
    return events;
}

// A bank of `patterns` patterns without triggers, and the song given.
struct Bank {
    SequencerState* s;
    explicit Bank(int patterns, const std::vector<int>& song = {}) : s(CreateSequencerState()) {
        for (int i = 1; i < patterns; ++i) {
            AddPattern(s, "P");
        }
        testing::setSong(s, song);
    }
    ~Bank() { FreeSequencerBlocks(s); }
    Pattern& operator[](int i) { return *patternAt(s, i); }
    Bytes midi() const { return encodeMidiFile(takeSnapshot(*s)); }
};

TEST(MidiFileTest, OneTriggerMatchesTheWorkedExampleByteForByte) {
    Bank bank(1);
    bank[0].tracks[0].steps[0] = 0xE4;
    const Bytes expected = {
        'M',  'T',  'h',  'd',  0,    0,    0,    6,    0, 0, 0, 1, 0, 0x18, // header
        'M',  'T',  'r',  'k',  0,    0,    0,    33,                        // track, 33 bytes
        0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,                      // 4/4
        0x00, 0xFF, 0x59, 0x02, 0x00, 0x00,                                  // C major
        0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, // 120 BPM: 500000 microseconds a beat
        0x60, 0x90, 0x24, 0x64,                   // tick 96, velocity 100
        0x05, 0x90, 0x24, 0x00,                   // tick 101, release
        0x00, 0xFF, 0x2F, 0x00,                   // end of track
    };
    EXPECT_EQ(bank.midi(), expected);
}

TEST(MidiFileTest, BankWithoutTriggersHoldsOnlyTheMetaEvents) {
    Bank bank(3, {0, 1});
    const Bytes file = bank.midi();
    ASSERT_EQ(file.size(), 47u);
    EXPECT_EQ(bigEndian32(file, 18), 25u);
    EXPECT_TRUE(channelEvents(file).empty());
}

TEST(MidiFileTest, SongPlaysInOrderThenEveryPatternAfterOneBar) {
    Bank bank(2, {0, 1, 0});
    bank[0].tracks[0].steps[0] = 1; // held: ends as a different pattern follows
    bank[1].tracks[0].steps[0] = 2;
    const std::vector<Event> expected = {
        {0, 0x90, 36, 1},   {191, 0x90, 36, 0},  // song A,
        {192, 0x90, 36, 2}, {383, 0x90, 36, 0},  // B,
        {384, 0x90, 36, 1}, {575, 0x90, 36, 0},  // A, its note ending with the song
        {672, 0x90, 36, 1}, {863, 0x90, 36, 0},  // 576 + 96 gap, then 0
        {864, 0x90, 36, 2}, {1055, 0x90, 36, 0}, // and 1
    };
    EXPECT_EQ(channelEvents(bank.midi()), expected);
}

TEST(MidiFileTest, HeldNoteEndsOnlyAtTheStepWithTheReleaseBit) {
    Bank bank(1);
    bank[0].tracks[2].steps[0] = 0x64; // trigger, no release bit: held
    bank[0].tracks[2].steps[4] = 0x80; // end mark alone: a release and no trigger
    // Track 2 of a new pattern is the closed hi-hat.
    const std::vector<Event> expected = {{96, 0x90, gm::kClosedHiHat, 100},
                                         {96 + 29, 0x90, gm::kClosedHiHat, 0}};
    EXPECT_EQ(channelEvents(bank.midi()), expected);
}

// A release ends a note that sounds, as in playback: nothing for an end mark on a silent track,
// a release before a sounding track's next trigger, and the same pattern again keeps its note.
TEST(MidiFileTest, ReleasesEndOnlySoundingNotes) {
    Bank bank(2, {0, 0, 1});
    for (int i = 0; i < 2; ++i) {
        bank[i].lastStep = 3; // 24-tick passes of "4/4 - No Swing"
    }
    bank[0].tracks[0].steps[1] = 0x80; // a bare end mark: the kick does not sound
    bank[0].tracks[1].steps[0] = 50;   // held ...
    bank[0].tracks[1].steps[2] = 60;   // ... and triggered again: the first note ends first
    const std::vector<Event> expected = {
        {0, 0x90, gm::kSnare, 50},
        {12, 0x90, gm::kSnare, 0},
        {12, 0x90, gm::kSnare, 60}, // first entry
        {24, 0x90, gm::kSnare, 0},
        {24, 0x90, gm::kSnare, 50}, // the same pattern again: ended by the trigger
        {36, 0x90, gm::kSnare, 0},
        {36, 0x90, gm::kSnare, 60},
        {47, 0x90, gm::kSnare, 0}, // pattern 2 follows: held notes end on the last tick before it
        {72 + 96, 0x90, gm::kSnare, 50},
        {72 + 96 + 12, 0x90, gm::kSnare, 0},
        {72 + 96 + 12, 0x90, gm::kSnare, 60},
        {72 + 96 + 23, 0x90, gm::kSnare, 0}, // the pattern section ends each pattern's own notes
    };
    EXPECT_EQ(channelEvents(bank.midi()), expected);
}

// The file is what the sequencer plays: the song played once by the engine and the song section of
// the exported file hold the same messages at the same ticks, releases included.
TEST(MidiFileTest, SongSectionHoldsWhatPlaybackSends) {
    Rig rig(1);
    rig.addPatterns(2);
    for (int i = 0; i < 2; ++i) {
        rig.pattern(i)->lastStep = 7;
        rig.pattern(i)->loopCount = 1;
    }
    rig.noteTrack(0, 0, 1, 0, 36).steps[0] = kStepEndBit | 100; // a short note
    Track& held = rig.noteTrack(0, 1, 1, 9, 42);
    held.steps[1] = 70; // held, triggered again at step 5 ...
    held.steps[5] = 71; // ... and still sounding when the pattern ends
    rig.noteTrack(0, 2, 1, 0, 38).steps[3] = kStepEndBit; // a bare end mark
    Track& controller = rig.noteTrack(0, 3, 1, 2, 74);
    controller.message = makeShortMessage(0xB2, 74, 0);
    controller.steps[2] = kStepEndBit | 90;      // a controller: nothing to end
    rig.noteTrack(1, 0, 1, 0, 36).steps[4] = 80; // held into the song's next round
    rig.noteTrack(1, 4, 1, 1, 50).steps[0] = 60;
    rig.noteTrack(1, 4, 1, 1, 50).steps[6] = kStepEndBit;
    const std::vector<int> song = {0, 0, 1};
    rig.state->songHead = farOf(buildSong(song).head);
    rig.state->playMode = 0;

    const std::vector<std::uint8_t> file = encodeMidiFile(takeSnapshot(*rig.state));
    rig.start(120, 0);
    std::vector<Event> played;
    std::uint64_t songTicks = 0;
    std::size_t seen = 0;
    while (rig.context.playhead.passesPlayed < song.size()) {
        rig.timer.fire();
        const std::vector<RecordedMessage> sent = rig.backend.sent(0);
        for (; seen < sent.size(); ++seen) {
            const std::vector<std::uint8_t>& b = sent[seen].bytes;
            ASSERT_EQ(b.size(), 3u);
            played.push_back({songTicks, b[0], b[1], b[2]});
        }
        ++songTicks;
    }
    std::vector<Event> exported;
    for (const Event& e : channelEvents(file)) {
        if (e.tick < songTicks) {
            exported.push_back(e);
        }
    }
    ASSERT_FALSE(played.empty());
    EXPECT_EQ(exported, played);
}

TEST(MidiFileTest, ReleaseTickAtOrAfterTheNextStepSendsNoRelease) {
    const struct {
        int preset;
        int step;
        std::uint64_t stepTick;
        const char* why;
    } table[] = {
        {4, 5, 15, "release tick 19 falls after step 6 begins at 18"},
        {5, 5, 16, "swung 2/4: step 5 at 16, release 19, step 6 at 18"},
        {6, 2, 16, "release tick 24 is step 3's own tick"},
        {0, 5, 30, "control row: 4/4 releases at 35, before step 6"},
    };
    for (const auto& row : table) {
        Bank bank(1);
        bank[0].timingPreset = static_cast<std::int16_t>(row.preset);
        bank[0].tracks[0].steps[row.step] = 0xE4;
        std::vector<Event> expected = {{96 + row.stepTick, 0x90, 36, 100}};
        // Unreleased by its step, the note rings on to the end of the pass.
        const std::uint64_t lastTick = bank.s->presets[row.preset].releaseTick[31];
        expected.push_back({96 + (row.preset == 0 ? row.stepTick + 5 : lastTick), 0x90, 36, 0});
        EXPECT_EQ(channelEvents(bank.midi()), expected) << row.why;
    }
}

TEST(MidiFileTest, TriggersComeBeforeReleasesAndTracksInIndexOrder) {
    // Preset 12 has all-zero tables: a pass is one tick, step 0 fires once and releases at once.
    Bank bank(2);
    for (int i = 0; i < 2; ++i) {
        bank[i].timingPreset = 12;
    }
    bank[0].tracks[5].steps[0] = 0x81;
    bank[0].tracks[1].steps[0] = 0x82;
    bank[1].tracks[0].steps[0] = 0x83;
    const std::vector<Event> expected = {
        {96, 0x90, gm::kSnare, 2}, {96, 0x90, gm::kLowTom, 1}, // pattern 0: tracks 1 and 5
        {96, 0x90, gm::kSnare, 0}, {96, 0x90, gm::kLowTom, 0},
        {97, 0x90, gm::kKick, 3},  {97, 0x90, gm::kKick, 0}, // pattern 1 starts on the next tick
    };
    EXPECT_EQ(channelEvents(bank.midi()), expected);
}

TEST(MidiFileTest, MutedUnroutedAndControllerTracksAreAllWritten) {
    Bank bank(1);
    bank.s->trackMute[0] = 1;
    bank.s->trackMute[1] = 2;
    bank.s->soloActive = 1;
    bank[0].tracks[0].steps[0] = 10;
    bank[0].tracks[1].steps[0] = 20;
    bank[0].tracks[1].port = 3; // a port that is not open
    bank[0].tracks[2].message = makeShortMessage(0xB5, 74, 0);
    bank[0].tracks[2].steps[0] = 0xFF; // controller value 127; bit 7 ends nothing: no "release"
    bank[0].tracks[3].group = 2;
    bank[0].tracks[3].message = makeShortMessage(0x99, 42, 0);
    bank[0].tracks[3].steps[0] = 30;
    const std::vector<Event> expected = {
        {96, 0x90, gm::kKick, 10}, {96, 0x90, gm::kSnare, 20}, {96, 0xB5, 74, 127},
        {96, 0x99, 42, 30},        {287, 0x90, gm::kKick, 0},  {287, 0x90, gm::kSnare, 0},
        {287, 0x99, 42, 0}, // held notes
    };
    EXPECT_EQ(channelEvents(bank.midi()), expected);
}

TEST(MidiFileTest, SilenceLongerThan16BitsKeepsItsLength) {
    // 400 empty passes of 192 ticks: 76800 ticks, which a 16-bit clock would wrap.
    std::vector<int> song(400, 1);
    song.push_back(0);
    Bank bank(2, song);
    bank[0].tracks[0].steps[0] = 7;
    const Bytes file = bank.midi();
    const std::vector<Event> events = channelEvents(file);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0], (Event{76800, 0x90, 36, 7}));
    EXPECT_EQ(events[2], (Event{76800 + 192 + 96, 0x90, 36, 7})) << "pattern 0 opens the section";
    // 76800 = 4 × 16384 + 88 × 128 + 0: three bytes.
    const Bytes delta(file.begin() + 43, file.begin() + 46);
    EXPECT_EQ(delta, (Bytes{0x84, 0xD8, 0x00}));
}

// The Set Tempo event at time 0 carries the bank's tempo, so that a reader plays a 140 BPM bank at
// 140 and not at the standard's default 120; it is the only change to the file's bytes.
TEST(MidiFileTest, TempoEventCarriesTheBanksTempo) {
    const struct {
        int bpm;
        std::uint32_t micros;
    } table[] = {
        {120, 500000}, {140, 428571}, // 428571.4 rounded
        {250, 240000}, {7, 8571429},  // 8571428.6 rounded
        {4, 15000000}, {3, 0xFFFFFF}, // 20000000 does not fit three bytes: the slowest there is
    };
    for (const auto& row : table) {
        Bank bank(1);
        bank.s->bpm = static_cast<std::int16_t>(row.bpm);
        bank[0].tracks[0].steps[0] = 0xE4;
        const Bytes file = bank.midi();
        ASSERT_EQ(file.size(), 55u) << row.bpm;
        const Bytes tempo(file.begin() + 36, file.begin() + 43);
        EXPECT_EQ(tempo, (Bytes{0x00, 0xFF, 0x51, 0x03, static_cast<std::uint8_t>(row.micros >> 16),
                                static_cast<std::uint8_t>(row.micros >> 8),
                                static_cast<std::uint8_t>(row.micros)}))
            << row.bpm;
        EXPECT_EQ(midiTempoFor(row.bpm), row.micros);
    }
}

TEST(MidiFileTest, VariableLengthAndBigEndianHelpers) {
    const struct {
        std::uint32_t value;
        Bytes bytes;
    } table[] = {
        {0, {0x00}},
        {96, {0x60}},
        {127, {0x7F}},
        {128, {0x81, 0x00}},
        {200, {0x81, 0x48}},
        {16383, {0xFF, 0x7F}},
        {16384, {0x81, 0x80, 0x00}},
        {0x0FFFFFFF, {0xFF, 0xFF, 0xFF, 0x7F}}, // the largest the standard allows
    };
    for (const auto& row : table) {
        Bytes out;
        EXPECT_EQ(writeVariableLength(out, row.value), static_cast<int>(row.bytes.size()));
        EXPECT_EQ(out, row.bytes) << row.value;
    }
    Bytes out;
    writeBigEndian16(out, 0x0018);
    writeBigEndian32(out, 0x01020304);
    EXPECT_EQ(out, (Bytes{0x00, 0x18, 0x01, 0x02, 0x03, 0x04}));
}

TEST(MidiFileTest, WrittenFileEqualsTheEncodingAndReplacesAnOldOne) {
    testing::TempFolder dir;
    SequencerState* s = testing::makeRichState();
    const BankSnapshot snap = takeSnapshot(*s);
    FreeSequencerBlocks(s);
    const std::string path = dir.path("song.MID");
    testing::writeAll(path, {9, 9, 9});
    ASSERT_TRUE(writeMidiFile(snap, path).ok());
    EXPECT_EQ(testing::readAll(path), encodeMidiFile(snap));
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"song.MID"});

    const FileReport r = writeMidiFile(snap, dir.path("nowhere/song.MID"));
    EXPECT_EQ(r.status, FileStatus::CommandFailed);
    EXPECT_EQ(r.messages, std::vector<std::string>{text::kCommandFailed});
}

// Debian's python3-mido reads the file and must find the same events at the same ticks.
TEST(MidiFileTest, IndependentReaderSeesTheSameEvents) {
    if (std::system("/usr/bin/python3 -c 'import mido' 2>/dev/null") != 0) {
        GTEST_SKIP() << "python3-mido is not installed";
    }
    testing::TempFolder dir;
    SequencerState* s = testing::makeRichState();
    s->bpm = 140;
    const BankSnapshot snap = takeSnapshot(*s);
    FreeSequencerBlocks(s);
    const std::string path = dir.path("rich.MID");
    ASSERT_TRUE(writeMidiFile(snap, path).ok());

    const std::string command = std::string("/usr/bin/python3 ") + KW_MIDO_SCRIPT + " " + path;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) {
        output.append(buffer.data(), n);
    }
    ASSERT_EQ(::pclose(pipe), 0) << output;

    std::istringstream lines(output);
    std::string kind;
    int type = -1, tracks = -1, division = -1;
    std::string word;
    lines >> kind >> type >> word >> tracks >> word >> division;
    EXPECT_EQ(type, 0);
    EXPECT_EQ(tracks, 1);
    EXPECT_EQ(division, 24);
    std::vector<Event> seen;
    std::vector<std::string> metas;
    long tempo = -1;
    std::uint64_t tempoTick = 1;
    while (lines >> kind) {
        std::uint64_t tick = 0;
        if (kind == "tempo") {
            lines >> tempoTick >> tempo;
            continue;
        }
        if (kind == "meta") {
            lines >> tick >> word;
            metas.push_back(word);
            continue;
        }
        int status = 0, d1 = 0, d2 = 0;
        lines >> tick >> status >> d1 >> d2;
        seen.push_back({tick, static_cast<std::uint8_t>(status), static_cast<std::uint8_t>(d1),
                        static_cast<std::uint8_t>(d2)});
    }
    EXPECT_EQ(metas, (std::vector<std::string>{"time_signature", "key_signature", "set_tempo",
                                               "end_of_track"}));
    EXPECT_EQ(tempoTick, 0u);
    EXPECT_EQ(tempo, 428571) << "mido reads the bank's 140 BPM";
    const std::vector<Event> ours = channelEvents(encodeMidiFile(snap));
    ASSERT_FALSE(ours.empty());
    EXPECT_EQ(seen, ours);
}

} // namespace
} // namespace kw
