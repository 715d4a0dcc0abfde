// Reading, writing and exporting a full bank: 100 patterns, every track with triggers on every
// other step (half of them ending at their release), and a 100-entry song.
#include "files/BankFile.h"
#include "files/MidiFile.h"
#include "sequencer/SequencerState.h"
#include "sequencer/SongList.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kw {
namespace {

// Builds the bank in a live sequencer state, copies it out with takeSnapshot and then frees that
// state, so callers get only the snapshot and have no state to release.
BankSnapshot fullBank() {
    SequencerState* s = CreateSequencerState();
    // Adds patterns until AddPattern stops returning 1; the loops below index kMaxPatterns
    // patterns, so they rely on the bank being full by then.
    while (AddPattern(s, "Pattern") == 1) {
    }
    for (int i = 0; i < kMaxPatterns; ++i) {
        Pattern* p = patternAt(s, i);
        // Cycles through presets 0 to 10, so pattern 11 is back at 0.
        p->timingPreset = static_cast<std::int16_t>(i % 11);
        for (int t = 0; t < kTracksPerPattern; ++t) {
            for (int step = 0; step < kStepsPerTrack; step += 2) {
                // Step 0 stores 0x80 | 100 = 228 and step 2 stores plain 100; odd steps are not
                // written.
                p->tracks[t].steps[step] =
                    static_cast<std::uint8_t>((step % 4 == 0 ? 0x80 : 0) | 100);
            }
        }
    }
    std::vector<int> song(kMaxPatterns);
    for (int i = 0; i < kMaxPatterns; ++i) {
        song[i] = i;
    }
    s->songHead = farOf(buildSong(song).head);
    BankSnapshot bank = takeSnapshot(*s);
    // Must come after the snapshot, which reads the state and its song.
    FreeSequencerBlocks(s);
    return bank;
}

std::string benchPath(const char* name) {
    // The process id keeps two runs at the same time from sharing a file.
    return (std::filesystem::temp_directory_path() /
            ("kw-bench-" + std::to_string(::getpid()) + "-" + name))
        .string();
}

void BM_EncodeBank(benchmark::State& st) {
    const BankSnapshot bank = fullBank();
    for (auto _ : st) {
        benchmark::DoNotOptimize(encodeBank(bank));
    }
}
BENCHMARK(BM_EncodeBank);

void BM_ReadBankFromMemory(benchmark::State& st) {
    const std::vector<std::uint8_t> bytes = encodeBank(fullBank());
    for (auto _ : st) {
        SequencerState* s = nullptr;
        readBankBytes(bytes, &s);
        // Each pass gets a new state, so it is freed inside the loop and the time includes that.
        FreeSequencerBlocks(s);
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations() * bytes.size()));
}
BENCHMARK(BM_ReadBankFromMemory);

void BM_ReadBankFile(benchmark::State& st) {
    const std::string path = benchPath("read.kwk");
    // Written once before the loop, so only reading and freeing are timed.
    writeBankFile(fullBank(), path);
    for (auto _ : st) {
        SequencerState* s = nullptr;
        readBankFile(path, &s);
        FreeSequencerBlocks(s);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_ReadBankFile);

// Includes flushing to disk and the rename, which is what a user waits for on Save.
void BM_WriteBankFile(benchmark::State& st) {
    const BankSnapshot bank = fullBank();
    const std::string path = benchPath("write.kwk");
    for (auto _ : st) {
        // Every pass after the first replaces the file left by the one before.
        writeBankFile(bank, path);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteBankFile)->Unit(benchmark::kMillisecond);

void BM_EncodeMidiFile(benchmark::State& st) {
    const BankSnapshot bank = fullBank();
    std::size_t size = 0;
    for (auto _ : st) {
        // Kept outside the loop so the last pass's size can be reported as a counter.
        size = encodeMidiFile(bank).size();
    }
    st.counters["file_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_EncodeMidiFile)->Unit(benchmark::kMillisecond);

void BM_WriteMidiFile(benchmark::State& st) {
    const BankSnapshot bank = fullBank();
    const std::string path = benchPath("export.mid");
    for (auto _ : st) {
        writeMidiFile(bank, path);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_WriteMidiFile)->Unit(benchmark::kMillisecond);

// What the window thread holds the sequencer lock for when it saves or exports.
void BM_TakeSnapshot(benchmark::State& st) {
    SequencerState* s = nullptr;
    // takeSnapshot needs a live state, and fullBank has already freed its own, so one is rebuilt
    // from the encoded bytes.
    readBankBytes(encodeBank(fullBank()), &s);
    for (auto _ : st) {
        benchmark::DoNotOptimize(takeSnapshot(*s));
    }
    FreeSequencerBlocks(s);
}
BENCHMARK(BM_TakeSnapshot);

} // namespace
} // namespace kw

BENCHMARK_MAIN();
