// Rendering a bank to a WAV file through the built-in synth, as a multiple of real time: the
// heaviest pattern there is, 48 tracks with every one of their 32 steps set, at 250 BPM (a
// trigger every 60 ms on each track, 800 note-ons a second). The tracks play the twelve pieces of
// the drum kit, the others the kick, so cymbals and open hi-hats pile up their long tails.
//
// The figures are "x_realtime", seconds of audio per second of wall-clock time with the file
// writing included, and "x_realtime_cpu", per second of the process's CPU time: on a busy machine
// the second one says what the render itself costs.
#include "files/BankFile.h"
#include "sequencer/SequencerState.h"
#include "synth/AudioRender.h"

#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace kw {
namespace {

BankSnapshot everyStepSet() {
    SequencerState* s = CreateSequencerState();
    Pattern* p = patternAt(s, 0);
    p->lastStep = kStepsPerTrack - 1;
    p->timingPreset = 0; // 4/4, a step every six ticks
    for (Track& t : p->tracks) {
        for (std::uint8_t& step : t.steps) {
            step = 100;
        }
    }
    BankSnapshot bank = takeSnapshot(*s);
    FreeSequencerBlocks(s);
    return bank;
}

void BM_Render48TracksAt250Bpm(benchmark::State& st) {
    const BankSnapshot bank = everyStepSet();
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("kw-bench-render-" + std::to_string(::getpid()) + ".wav"))
                                 .string();
    RenderOptions options;
    options.bpm = 250;
    options.sampleRate = 48000;
    options.passes = static_cast<std::uint64_t>(st.range(0));
    double audioSeconds = 0.0;
    double wallSeconds = 0.0;
    double cpuSeconds = 0.0;
    std::uint64_t notes = 0;
    for (auto _ : st) {
        const auto begin = std::chrono::steady_clock::now();
        const std::clock_t cpuBegin = std::clock();
        const RenderResult r = renderBank(bank, path, options);
        const std::clock_t cpuEnd = std::clock();
        const auto end = std::chrono::steady_clock::now();
        if (r.status != RenderStatus::Ok) {
            st.SkipWithError(r.message.c_str());
            break;
        }
        audioSeconds += static_cast<double>(r.frames) / options.sampleRate;
        wallSeconds += std::chrono::duration<double>(end - begin).count();
        cpuSeconds += static_cast<double>(cpuEnd - cpuBegin) / CLOCKS_PER_SEC;
        notes += r.notes;
    }
    std::filesystem::remove(path);
    if (wallSeconds > 0.0) {
        st.counters["x_realtime"] = audioSeconds / wallSeconds;
        st.counters["x_realtime_cpu"] = audioSeconds / cpuSeconds;
        st.counters["audio_s"] = audioSeconds / static_cast<double>(st.iterations());
        st.counters["notes"] = static_cast<double>(notes) / static_cast<double>(st.iterations());
    }
}
// A pass is 192 ticks, 1.92 s at 250 BPM: eight passes are about 15 s of music.
BENCHMARK(BM_Render48TracksAt250Bpm)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace kw

BENCHMARK_MAIN();
