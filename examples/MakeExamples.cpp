// Writes the example banks into a folder:
//   make_examples DIR
//
// The beats are written out below as one line of 32 steps per drum, so that they can be read and
// changed here rather than kept as bytes nobody can review. In a line, "X" is an accented hit,
// "x" a normal one, "o" a ghost note and "." a rest; a hit ends at its own step's release, as a
// click on the grid makes it. The drums are those of the kit every new pattern starts with, on
// port 1, which a new bank, and so every example, opens on the built-in synth.
#include "examples/ExampleBanks.h"
#include "files/BankFile.h"
#include "sequencer/DrumKit.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kw;

struct Line {
    const char* drum; // a name of the drum kit, blanks after it allowed
    const char* steps;
};

struct PatternPlan {
    const char* name;
    int timingPreset = 0;
    int lastStep = 31;
    int loopCount = 1;
    int chainTo = -1; // -1: the pattern chains to itself
    std::vector<Line> lines;
};

struct BankPlan {
    const char* fileName;
    int bpm = 120;
    bool songMode = false;
    std::vector<PatternPlan> patterns;
    std::vector<int> song;
};

// Timing presets of the built-in table.
constexpr int kStraight = 0;
constexpr int kMediumSwing = 2; // swung sixteenths, 2:1

std::vector<BankPlan> plans() {
    std::vector<BankPlan> banks;

    // A basic rock beat: eighth-note hi-hats, the snare on two and four, an open hat into the
    // next pass.
    banks.push_back({"rock-beat.kwk",
                     112,
                     false,
                     {{"Rock Beat",
                       kStraight,
                       31,
                       1,
                       -1,
                       {
                           {"Kick      ", "X.......X.x.....X.......X.x....."},
                           {"Snare     ", "....X.......X.......X.......X..."},
                           {"Closed Hat", "X.x.X.x.X.x.X.x.X.x.X.x.X.x.X..."},
                           {"Open Hat  ", "..............................x."},
                           {"Crash     ", "X..............................."},
                       }}},
                     {}});

    // A swing groove on swung sixteenths, in a chain: the groove twice, its variation on the
    // ride, a one-bar fill, and back to the groove.
    banks.push_back({"swing-groove.kwk",
                     96,
                     false,
                     {
                         {"Groove",
                          kMediumSwing,
                          31,
                          2,
                          1,
                          {
                              {"Kick      ", "X......x..X.....X......x..X....."},
                              {"Snare     ", "....X..o....X..o....X..o....X.o."},
                              {"Closed Hat", "XoxoXoxoXoxoXoxoXoxoXoxoXoxoXoxo"},
                          }},
                         {"Groove on the Ride",
                          kMediumSwing,
                          31,
                          1,
                          2,
                          {
                              {"Kick      ", "x.......x.......x.......x......."},
                              {"Snare     ", "....X..o....X.......X..o....X..."},
                              {"Closed Hat", "....x.......x.......x.......x..."},
                              {"Ride      ", "X...X..xX...X..xX...X..xX...X..x"},
                          }},
                         {"Fill",
                          kMediumSwing,
                          15,
                          1,
                          0,
                          {
                              {"Kick      ", "X..............."},
                              {"Snare     ", "X.ox..ox........"},
                              {"High Tom  ", "........X.x....."},
                              {"Mid Tom   ", "...........xX..."},
                              {"Low Tom   ", ".............xX."},
                              {"Crash     ", "...............X"},
                          }},
                     },
                     {}});

    // A short song: an intro, verse and chorus twice with a fill before each chorus, and an
    // ending. It opens in Song mode.
    banks.push_back({"short-song.kwk",
                     124,
                     true,
                     {
                         {"Intro",
                          kStraight,
                          31,
                          1,
                          -1,
                          {
                              {"Kick      ", "X.......X.......X.......X......."},
                              {"Closed Hat", "x.x.x.x.x.x.x.x.x.x.x.x.x.x.x.x."},
                          }},
                         {"Verse",
                          kStraight,
                          31,
                          2,
                          -1,
                          {
                              {"Kick      ", "X.......X.x.....X.......X.x....."},
                              {"Snare     ", "....X.......X.......X.......X..."},
                              {"Closed Hat", "X.x.X.x.X.x.X.x.X.x.X.x.X.x.X.x."},
                          }},
                         {"Chorus",
                          kStraight,
                          31,
                          2,
                          -1,
                          {
                              {"Kick      ", "X.....x.X.x...x.X.....x.X.x...x."},
                              {"Snare     ", "....X.......X.......X.......X..."},
                              {"Clap      ", "....x.......x.......x.......x..."},
                              {"Ride      ", "X.x.X.x.X.x.X.x.X.x.X.x.X.x.X.x."},
                              {"Crash     ", "X..............................."},
                          }},
                         {"Fill",
                          kStraight,
                          15,
                          1,
                          -1,
                          {
                              {"Snare     ", "X.x.X.xx........"},
                              {"High Tom  ", "........X.x....."},
                              {"Mid Tom   ", "..........x.X..."},
                              {"Low Tom   ", ".............xXx"},
                          }},
                         {"Ending",
                          kStraight,
                          15,
                          1,
                          -1,
                          {
                              {"Kick      ", "X..............."},
                              {"Crash     ", "X..............."},
                          }},
                     },
                     {0, 1, 3, 2, 1, 3, 2, 4}});
    return banks;
}

// The drum's track in the kit; the names above are padded with blanks to line the steps up.
int kitTrack(const char* drum) {
    std::string name = drum;
    while (!name.empty() && name.back() == ' ') {
        name.pop_back();
    }
    for (std::size_t i = 0; i < kDrumKit.size(); ++i) {
        if (name == kDrumKit[i].name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The step byte for one character of a line; false for a character that means nothing.
bool stepByte(char c, std::uint8_t* step) {
    switch (c) {
    case 'X':
        *step = kStepEndBit | 120;
        return true;
    case 'x':
        *step = kStepEndBit | 92;
        return true;
    case 'o':
        *step = kStepEndBit | 48;
        return true;
    case '.':
        *step = 0;
        return true;
    default:
        return false;
    }
}

bool fill(Pattern* pattern, const PatternPlan& plan, int index, std::string* error) {
    pattern->timingPreset = static_cast<std::int16_t>(plan.timingPreset);
    pattern->lastStep = static_cast<std::int16_t>(plan.lastStep);
    pattern->loopCount = static_cast<std::int16_t>(plan.loopCount);
    pattern->chainTo = static_cast<std::int16_t>(plan.chainTo < 0 ? index : plan.chainTo);
    for (const Line& line : plan.lines) {
        const int track = kitTrack(line.drum);
        const std::size_t length = std::strlen(line.steps);
        if (track < 0) {
            *error = std::string("no drum \"") + line.drum + "\" in the kit";
            return false;
        }
        if (length != static_cast<std::size_t>(plan.lastStep + 1)) {
            *error = std::string("the line of \"") + line.drum + "\" in \"" + plan.name +
                     "\" is not as long as the pattern";
            return false;
        }
        for (std::size_t s = 0; s < length; ++s) {
            if (!stepByte(line.steps[s], &pattern->tracks[track].steps[s])) {
                *error =
                    std::string("unknown step '") + line.steps[s] + "' in \"" + plan.name + "\"";
                return false;
            }
        }
    }
    return true;
}

// Builds the bank in a fresh state; null with `error` set when the plan is wrong.
SequencerState* build(const BankPlan& plan, std::string* error) {
    SequencerState* s = CreateSequencerState();
    if (!s) {
        *error = "out of memory";
        return nullptr;
    }
    s->bpm = static_cast<std::int16_t>(plan.bpm);
    s->playMode = plan.songMode ? 0 : 1;
    for (std::size_t i = 0; i < plan.patterns.size(); ++i) {
        const PatternPlan& p = plan.patterns[i];
        if (i > 0 && AddPattern(s, p.name) == 0) {
            *error = "cannot add a pattern";
            FreeSequencerBlocks(s);
            return nullptr;
        }
        Pattern* pattern = patternAt(s, static_cast<int>(i));
        if (!pattern) {
            *error = "a pattern went missing";
            FreeSequencerBlocks(s);
            return nullptr;
        }
        std::memset(pattern->name, 0, sizeof pattern->name);
        std::strncpy(pattern->name, p.name, sizeof pattern->name - 1);
        if (!fill(pattern, p, static_cast<int>(i), error)) {
            FreeSequencerBlocks(s);
            return nullptr;
        }
    }
    if (!plan.song.empty()) {
        const SongBuild song = buildSong(plan.song);
        if (!song.complete) {
            releaseSong(song.head);
            *error = "cannot build the song";
            FreeSequencerBlocks(s);
            return nullptr;
        }
        s->songHead = farOf(song.head);
        s->songCursor = s->songHead;
    }
    return s;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_examples DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<BankPlan> banks = plans();
    if (banks.size() != kExampleBanks.size()) {
        std::fprintf(stderr, "make_examples: the plans and the menu's list disagree\n");
        return 1;
    }
    for (std::size_t i = 0; i < banks.size(); ++i) {
        const BankPlan& plan = banks[i];
        if (std::strcmp(plan.fileName, kExampleBanks[i].fileName) != 0) {
            std::fprintf(stderr, "make_examples: %s is not the menu's %s\n", plan.fileName,
                         kExampleBanks[i].fileName);
            return 1;
        }
        std::string error;
        SequencerState* s = build(plan, &error);
        if (!s) {
            std::fprintf(stderr, "make_examples: %s: %s\n", plan.fileName, error.c_str());
            return 1;
        }
        const FileReport written = writeBankFile(takeSnapshot(*s), dir + "/" + plan.fileName);
        FreeSequencerBlocks(s);
        if (!written.ok()) {
            std::fprintf(stderr, "make_examples: %s\n", written.detail.c_str());
            return 1;
        }
    }
    return 0;
}
