// What the built-in synth costs while it plays live inside our JACK client.
//
// The program starts a JACK server of its own on the dummy driver (48 kHz, 256 frames), opens the
// synth in our JACK client as the program does, and plays 48 tracks at 250 BPM the way the engine
// plays them: a thread sleeps to each sixteenth's deadline (60 ms apart) and sends that step's
// notes with the deadline as their time, and each note's release half a step later. It prints,
// for each load, the process's CPU time over the wall time (the share of one core, the synth's
// rendering on the JACK process thread included; the server is another process and not counted)
// and the server's DSP load (the share of each period the clients' processing took), with the
// xruns and the notes that went out late.
//   idle       the synth open, no notes
//   sparse     each track on every fourth step (12 notes a step)
//   every step all 48 tracks on every step (48 notes a step): the worst a bank can ask
// Beside each load, the same notes rendered by the synth alone, without JACK, in blocks of 256
// frames ("render only": CPU time over the audio's duration), which shows what of the cost is
// the synth's own voices and what the live path adds.
//
// Usage: synth_live_bench [--seconds S] (default 10 per load)
#include "platform/JackMidiBackend.h"
#include "platform/JackTestServer.h" // the tests' JACK server
#include "synth/DrumSynth.h"
#include "synth/LiveSynth.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <jack/jack.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;

constexpr int kTracks = 48;
constexpr double kBpm = 250.0;
constexpr std::uint64_t kStepNanos = static_cast<std::uint64_t>(60e9 / kBpm / 4.0);

void sleepUntil(const SteadyClock& clock, std::uint64_t nanos) {
    const std::uint64_t absolute = clock.epochMonotonicNanos() + nanos;
    timespec ts{static_cast<time_t>(absolute / 1'000'000'000u),
                static_cast<long>(absolute % 1'000'000'000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Load {
    const char* name;
    int everyNthStep; // 0: no notes
};

// Track t plays GM drum note 35 + t (the whole percussion map), on channel 1.
std::array<std::uint8_t, 3> note(int track, std::uint8_t velocity) {
    return {0x90, static_cast<std::uint8_t>(35 + track), velocity};
}

// The CPU share of one core that rendering `seconds` of the load takes the synth alone.
double renderOnly(const Load& load, double seconds) {
    std::string error;
    auto synth = DrumSynth::create({}, 48000.0, &error);
    if (!synth || load.everyNthStep == 0) {
        return 0.0;
    }
    constexpr std::size_t kBlock = 256;
    const auto stepFrames = static_cast<std::uint64_t>(48000.0 * 60.0 / kBpm / 4.0);
    const auto total = static_cast<std::uint64_t>(seconds * 48000.0);
    std::vector<float> left(kBlock), right(kBlock);
    // Live, the steps fall at every frame of FluidSynth's 64-frame grid, and so on every layer
    // of the synth; here they are moved the same way, or every note would share one layer.
    struct Timed {
        std::uint64_t frame;
        std::uint32_t message;
    };
    std::vector<Timed> all;
    for (std::uint64_t step = 0; step * stepFrames < total; ++step) {
        const std::uint64_t start = step * stepFrames + (step * 37) % 64;
        for (int half = 0; half < 2; ++half) {
            for (int t = 0; t < kTracks; ++t) {
                if ((step + static_cast<std::uint64_t>(t)) % load.everyNthStep == 0) {
                    const auto bytes = note(t, half ? 0 : 100);
                    all.push_back({start + (half ? stepFrames / 2 : 0),
                                   bytes[0] | (std::uint32_t{bytes[1]} << 8) |
                                       (std::uint32_t{bytes[2]} << 16)});
                }
            }
        }
    }
    std::vector<SynthEvent> events;
    std::size_t next = 0;
    const double cpuStart = processCpuSeconds();
    for (std::uint64_t at = 0; at < total; at += kBlock) {
        events.clear();
        while (next < all.size() && all[next].frame < at + kBlock) {
            events.push_back({static_cast<std::uint32_t>(all[next].frame - at), all[next].message});
            ++next;
        }
        synth->renderBlock(events, left.data(), right.data(), kBlock);
    }
    return (processCpuSeconds() - cpuStart) / seconds;
}

void run(double seconds) {
    test::JackTestServer server;
    if (!server.start(256)) {
        std::fprintf(stderr, "synth_live_bench: the JACK server did not come up\n");
        std::exit(1);
    }
    SteadyClock clock;
    JackMidiBackend backend(clock);
    std::string error;
    std::unique_ptr<MidiOutPort> synth = openJackSynth(backend, {}, &error);
    if (!synth) {
        std::fprintf(stderr, "synth_live_bench: %s\n", error.c_str());
        std::exit(1);
    }
    jack_status_t status{};
    jack_client_t* observer = jack_client_open("KwLoad", JackNoStartServer, &status);
    std::this_thread::sleep_for(300ms);

    std::printf("48 tracks at 250 BPM, sixteenths, on a JACK dummy server (48 kHz, 256 frames), "
                "%.0f s each\n",
                seconds);
    std::printf("%-11s %10s %12s %10s %6s %6s %13s\n", "load", "notes/s", "cpu/1 core", "DSP load",
                "xruns", "late", "render only");
    for (const Load& load : {Load{"idle", 0}, Load{"sparse", 4}, Load{"every step", 1}}) {
        const std::uint64_t xrunsBefore = backend.xruns();
        const std::uint64_t lateBefore = backend.lateMessages();
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = processCpuSeconds();
        double dspSum = 0.0;
        int dspCount = 0;
        std::size_t notes = 0;
        const std::uint64_t start = clock.nowNanos() + 20'000'000;
        const auto steps = static_cast<std::uint64_t>(seconds * 1e9 / kStepNanos);
        for (std::uint64_t s = 0; s < steps; ++s) {
            const std::uint64_t at = start + s * kStepNanos;
            sleepUntil(clock, at);
            if (load.everyNthStep > 0) {
                for (int t = 0; t < kTracks; ++t) {
                    if ((s + static_cast<std::uint64_t>(t)) % load.everyNthStep == 0) {
                        synth->sendAt(note(t, 100), at);
                        ++notes;
                    }
                }
            }
            sleepUntil(clock, at + kStepNanos / 2);
            if (load.everyNthStep > 0) {
                for (int t = 0; t < kTracks; ++t) {
                    if ((s + static_cast<std::uint64_t>(t)) % load.everyNthStep == 0) {
                        synth->sendAt(note(t, 0), at + kStepNanos / 2);
                    }
                }
            }
            if (observer && s % 8 == 0) {
                dspSum += jack_cpu_load(observer);
                ++dspCount;
            }
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        const double cpu = processCpuSeconds() - cpuStart;
        std::this_thread::sleep_for(1s); // the tails of the last notes, before the next load
        std::printf("%-11s %10.0f %11.1f%% %9.1f%% %6llu %6llu %12.1f%%\n", load.name,
                    static_cast<double>(notes) / wall, 100.0 * cpu / wall,
                    dspCount ? dspSum / dspCount : 0.0,
                    static_cast<unsigned long long>(backend.xruns() - xrunsBefore),
                    static_cast<unsigned long long>(backend.lateMessages() - lateBefore),
                    100.0 * renderOnly(load, seconds));
        std::fflush(stdout);
    }
    if (observer) {
        jack_client_close(observer);
    }
    synth.reset();
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    double seconds = 10.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        }
    }
    if (!(seconds > 0.0)) {
        std::fprintf(stderr, "Usage: synth_live_bench [--seconds S]\n");
        return 2;
    }
    kw::run(seconds);
    return 0;
}
