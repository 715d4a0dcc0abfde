// Writes a few valid banks into a folder, as the fuzzer's starting corpus:
//   make_bank_seeds DIR
#include "files/BankFile.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <cstdio>
#include <string>

namespace {

using namespace kw;

// Replaces the head instead of joining an existing chain, so the state must not have a song yet.
void appendSong(SequencerState* s, std::initializer_list<int> indices) {
    s->songHead = farOf(buildSong(std::span<const int>(indices.begin(), indices.size())).head);
}

// Consumes `s`: its blocks are released even when writing fails, so the caller must not use it
// afterwards.
bool save(SequencerState* s, const std::string& path) {
    const FileReport r = writeBankFile(takeSnapshot(*s), path);
    FreeSequencerBlocks(s);
    if (!r.ok()) {
        std::fprintf(stderr, "make_bank_seeds: %s\n", r.detail.c_str());
    }
    return r.ok();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bank_seeds DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = save(CreateSequencerState(), dir + "/new.kwk");

    SequencerState* s = CreateSequencerState();
    AddPattern(s, "Two");
    AddPattern(s, "Three");
    patternAt(s, 0)->tracks[0].steps[0] = 0xE4;
    patternAt(s, 1)->timingPreset = 10;
    patternAt(s, 1)->tracks[47].message = makeShortMessage(0xB3, 7, 0);
    patternAt(s, 1)->tracks[47].steps[3] = 90;
    // Steps count from 0 and the last one is played, so 7 makes a pass of eight.
    patternAt(s, 2)->lastStep = 7;
    patternAt(s, 2)->chainTo = 0;
    s->outCount = 2;
    s->outDeviceIds[0] = 0;
    s->outDeviceIds[1] = 1;
    s->inCount = 1;
    s->inDeviceIds[0] = 0;
    s->controllerPort = 1;
    s->currentPattern = 1;
    appendSong(s, {2, 0, 0, 1});
    // The save stands before `ok`, so an earlier failure neither skips this bank nor leaves its
    // state unreleased.
    ok = save(s, dir + "/song.kwk") && ok;

    s = CreateSequencerState();
    // Starts at 1 because a new state already has pattern 0.
    for (int i = 1; i < kMaxPatterns; ++i) {
        AddPattern(s, ("P" + std::to_string(i + 1)).c_str());
        // The remainders keep track and step in range while the one set step moves on with each
        // pattern.
        patternAt(s, i)->tracks[i % kTracksPerPattern].steps[i % kStepsPerTrack] = 0x80 | 64;
    }
    ok = save(s, dir + "/full.kwk") && ok;
    return ok ? 0 : 1;
}
