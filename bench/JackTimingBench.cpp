// Where notes land on a JACK server: our back end against RtMidi's JACK output, in one run.
//
// For each period size (64, 256 and 1024 frames at 48 kHz) the program starts a JACK server of
// its own on the dummy driver and a recording client, then plays the same notes twice, the way
// the engine plays them: a thread sleeps to absolute deadlines (clock_nanosleep), and on waking
// sends the note meant for that deadline.
//   ours    JackMidiBackend, given the deadline as the note's time
//   ours-0  the same without its send allowance (one period of latency, no more)
//   rtmidi  RtMidi's JACK output, which only knows "now"
// The ideal frame of a note is the frame of its deadline on the server's clock plus a constant
// latency: one period for RtMidi (the least any JACK output can have), one period and the send
// allowance for ours. The placement error is the frame the recorder saw minus the ideal frame.
// It prints, per back end and period, the median, p99 and max of the absolute error, the spread
// (latest minus earliest signed error, which no constant latency can hide), and how many notes
// were lost or fell next to a cycle the server skipped (those are left out of the figures).
//
// Usage: jack_timing_bench [--notes N] (default 400 per back end and period)
#include "platform/JackMidiBackend.h"
#include "platform/JackTestServer.h" // the tests' JACK server and recorder
#include "platform/MidiService.h"

#include <RtMidi.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;

struct Figures {
    std::vector<double> errors; // signed, frames
    std::size_t lost = 0;
    std::size_t leftOut = 0;
    std::uint64_t xruns = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

void sleepUntil(const SteadyClock& clock, std::uint64_t nanos) {
    const std::uint64_t absolute = clock.epochMonotonicNanos() + nanos;
    timespec ts{static_cast<time_t>(absolute / 1'000'000'000u),
                static_cast<long>(absolute % 1'000'000'000u)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) != 0) {
    }
}

std::array<std::uint8_t, 3> noteBytes(std::size_t i) {
    return {0x90, static_cast<std::uint8_t>(i % 128), static_cast<std::uint8_t>(1 + i / 128)};
}

// Plays `count` notes at engine-like deadlines through `send` and reads where they landed.
template <typename Send>
Figures play(const SteadyClock& clock, test::JackRecorder& recorder, std::size_t count,
             double extraLatencyMicros, Send send) {
    const std::size_t arrivalsBefore = recorder.arrivalCount();
    const double toJack = test::jackMinusClock(clock);
    std::vector<std::uint64_t> deadlines(count);
    std::uint64_t at = clock.nowNanos() + 50'000'000;
    for (std::size_t i = 0; i < count; ++i) {
        at += 2'900'000 + (i * 7919 % 13) * 110'000; // every position within a period
        deadlines[i] = at;
    }
    for (std::size_t i = 0; i < count; ++i) {
        sleepUntil(clock, deadlines[i]);
        send(i, deadlines[i]);
    }
    std::this_thread::sleep_for(150ms);

    const std::vector<test::JackCycle> cycles = recorder.cycles();
    const std::vector<test::JackArrival> arrivals = recorder.arrivals();
    const std::vector<bool> disturbed = recorder.disturbedCycles(cycles);
    Figures f;
    std::vector<bool> arrived(count, false);
    for (std::size_t a = arrivalsBefore; a < arrivals.size(); ++a) {
        const test::JackArrival& arrival = arrivals[a];
        const std::size_t i = arrival.bytes[1] + 128u * (arrival.bytes[2] - 1u);
        if (i >= count || arrived[i]) {
            continue;
        }
        arrived[i] = true;
        const double micros =
            static_cast<double>(deadlines[i]) / 1000.0 + toJack + extraLatencyMicros;
        const std::optional<test::IdealFrame> ideal = test::idealFrameOf(cycles, micros);
        bool near = !ideal;
        if (ideal) {
            const std::size_t from = ideal->cycle >= 2 ? ideal->cycle - 2 : 0;
            for (std::size_t c = from; c <= ideal->cycle + 2 && c < disturbed.size(); ++c) {
                near = near || disturbed[c];
            }
        }
        if (near) {
            ++f.leftOut;
            continue;
        }
        f.errors.push_back(static_cast<double>(arrival.frame) - ideal->frame);
    }
    f.lost = static_cast<std::size_t>(std::count(arrived.begin(), arrived.end(), false));
    return f;
}

void print(const char* name, unsigned period, const Figures& f) {
    std::vector<double> absolute;
    for (double e : f.errors) {
        absolute.push_back(std::abs(e));
    }
    const auto [lo, hi] = std::minmax_element(f.errors.begin(), f.errors.end());
    const double spread = f.errors.empty() ? 0 : *hi - *lo;
    std::printf("%-7s %5u  %6zu  %8.2f  %8.2f  %8.2f  %8.2f  %5zu  %6zu\n", name, period,
                f.errors.size(), percentile(absolute, 0.5), percentile(absolute, 0.99),
                percentile(absolute, 1.0), spread, f.lost, f.leftOut);
}

int run(std::size_t notes) {
    if (!test::onPath("jackd")) {
        std::fprintf(stderr, "jack_timing_bench: jackd is not installed\n");
        return 1;
    }
    std::printf("placement error in frames at 48 kHz (|error|: median, p99, max; spread = latest "
                "- earliest)\n");
    std::printf("%-7s %5s  %6s  %8s  %8s  %8s  %8s  %5s  %6s\n", "backend", "frames", "notes",
                "median", "p99", "max", "spread", "lost", "xrun'd");
    for (unsigned period : {64u, 256u, 1024u}) {
        test::JackTestServer server;
        if (!server.start(period)) {
            std::fprintf(stderr, "jack_timing_bench: no JACK server at %u frames\n", period);
            return 1;
        }
        test::JackRecorder recorder;
        if (!recorder.open()) {
            std::fprintf(stderr, "jack_timing_bench: the recorder did not open\n");
            return 1;
        }
        const std::string target = recorder.clientName() + ":in";
        SteadyClock clock;
        // Ours with the default send allowance, and without one: then a note whose timer woke
        // after the period that should carry it has begun goes out late.
        for (const std::uint64_t allowance :
             {JackMidiBackend::kDefaultSendAllowanceMicros, std::uint64_t{0}}) {
            JackMidiBackend backend(clock, JackMidiBackend::Options{"Kettlewerk", allowance});
            MidiService midi(backend, clock);
            int id = -1;
            for (int i = 0; i < midi.outDeviceCount(); ++i) {
                if (midi.outDeviceName(i) == target) {
                    id = i;
                }
            }
            std::uint16_t handle = 0;
            if (midi.openOutput(id, &handle) != MidiResult::Ok) {
                std::fprintf(stderr, "jack_timing_bench: cannot open %s\n", target.c_str());
                return 1;
            }
            const Figures f = play(clock, recorder, notes, static_cast<double>(allowance),
                                   [&](std::size_t i, std::uint64_t deadline) {
                                       const auto b = noteBytes(i);
                                       midi.sendShortAt(handle,
                                                        b[0] | (std::uint32_t{b[1]} << 8) |
                                                            (std::uint32_t{b[2]} << 16),
                                                        deadline);
                                   });
            print(allowance == 0 ? "ours-0" : "ours", period, f);
        }
        {
            RtMidiOut out(RtMidi::UNIX_JACK, "KwRtMidi");
            int port = -1;
            for (unsigned i = 0; i < out.getPortCount(); ++i) {
                if (out.getPortName(i) == target) {
                    port = static_cast<int>(i);
                }
            }
            if (port < 0) {
                std::fprintf(stderr, "jack_timing_bench: RtMidi does not list %s\n",
                             target.c_str());
                return 1;
            }
            out.openPort(static_cast<unsigned>(port), "out");
            const Figures f = play(clock, recorder, notes, 0.0, [&](std::size_t i, std::uint64_t) {
                const auto b = noteBytes(i);
                out.sendMessage(b.data(), b.size());
            });
            print("rtmidi", period, f);
        }
        recorder.close();
    }
    return 0;
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    std::size_t notes = 400;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--notes") == 0 && i + 1 < argc) {
            notes = static_cast<std::size_t>(std::strtoul(argv[++i], nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: jack_timing_bench [--notes N]\n");
            return 2;
        }
    }
    if (notes == 0 || notes > 127 * 128) {
        std::fprintf(stderr, "jack_timing_bench: --notes takes 1 to %d\n", 127 * 128);
        return 2;
    }
    return kw::run(notes);
}
