// Any bytes at all, read as a bank: the reader must refuse or accept them without touching memory
// outside the blocks, and whatever it builds must be a usable state that releases every block.
#include "files/BankFile.h"
#include "files/MidiFile.h"
#include "sequencer/PassWalker.h"
#include "sequencer/SequencerState.h"

#include <cstdio>
#include <cstdlib>
#include <span>

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "bank reader broke its promise: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kw;
    const int blocksBefore = globalBlockCount();
    SequencerState* state = nullptr;
    const FileReport report = readBankBytes(std::span<const std::uint8_t>(data, size), &state);
    require(report.ok() == (state != nullptr), "a state exactly when the report says ok");
    require(report.ok() || report.messages.size() == 1, "one message for a refused file");
    if (state) {
        require(state->patternCount >= 1 && patternAt(state, 0) != nullptr, "pattern 0 exists");
        require(patternAt(state, state->currentPattern) != nullptr, "current pattern exists");
        require(state->playing == 0 && state->timerId == 0, "the transport is stopped");
        for (const SongEntry* e = songEntry(state->songHead); e; e = songEntry(e->next)) {
            require(patternAt(state, e->pattern) != nullptr, "song entries name patterns");
        }
        // What was accepted must also save and export.
        const BankSnapshot snapshot = takeSnapshot(*state);
        const std::vector<std::uint8_t> again = encodeBank(snapshot);
        require(again.size() == size - (size - kBankHeaderSize) % 2, "the bank saves whole");
        // A hostile bank can ask for billions of ticks (long passes in a long song); exporting
        // it is correct but slow, so only banks of ordinary length are exported here.
        std::uint64_t ticks = 0;
        for (const std::int16_t index : snapshot.song) {
            const Pattern& p = snapshot.patterns[static_cast<std::size_t>(index)];
            ticks += PassWalker::passLength(snapshot.state.presets[p.timingPreset], p.lastStep);
        }
        if (ticks < 10'000'000) {
            encodeMidiFile(snapshot);
        }
        FreeSequencerBlocks(state);
    }
    require(globalBlockCount() == blocksBefore, "every block is released");
    return 0;
}
