// How exactly the engine keeps time on the real timer.
//
// Plays 48 triggered tracks (every track fires and ends on every tick, 96 messages a tick) on the
// virtual devices, at 250 and at 120 BPM, with and without a busy thread beside it, and measures
// three ways of timing the same tick work side by side:
//   absolute   the engine's way: PeriodicTimer, absolute deadlines at the exact period 2.5 s / BPM
//   relative   a plain loop that does the work and then sleeps one period (relative sleep)
//   whole-ms   absolute deadlines, but at the old whole-millisecond period (9 ms at 250 BPM)
// For each it prints the lateness of every tick against its own ideal schedule (median, p99, max),
// the tempo error of the whole run against the tempo asked for, and the CPU time of one tick.
//
// Usage: engine_timing_bench [--ticks N] (default 10000; the tempo error needs that many)
#include "callback/Engine.h"
#include "callback/Transport.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "platform/VirtualMidi.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <string>
#include <thread>
#include <time.h>
#include <vector>

namespace kw {
namespace {

std::uint64_t threadCpuNanos() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

enum class Method { Absolute, Relative, WholeMs };

const char* methodName(Method m) {
    switch (m) {
    case Method::Absolute:
        return "absolute";
    case Method::Relative:
        return "relative";
    case Method::WholeMs:
        return "whole-ms";
    }
    return "";
}

// One engine with its own state, devices and lock, so that runs side by side share nothing.
struct Player {
    SteadyClock& clock;
    VirtualMidiBackend backend;
    MidiService midi;
    PeriodicTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    EngineContext context;

    std::uint64_t ticksWanted = 0;
    std::vector<std::uint64_t> tickTimes; // clock nanos at the entry of each tick
    std::uint64_t cpuNanos = 0;
    std::atomic<std::uint64_t> ticksDone{0};

    Player(SteadyClock& c, std::uint64_t ticks)
        : clock(c), backend(c, 2, 0), midi(backend, c),
          context(state, midi, timer, poster, lock, c), ticksWanted(ticks) {
        tickTimes.reserve(ticks);
        reselectDevices(midi, lock, state, {{0, 1}, {}}, {});
        Pattern* p = patternAt(state, 0);
        p->timingPreset = 12; // all-zero record: step 0 fires and ends on every tick
        for (int t = 0; t < kTracksPerPattern; ++t) {
            Track& track = p->tracks[t];
            track.port = static_cast<std::int16_t>(1 + t % 2);
            track.message = makeShortMessage(static_cast<std::uint8_t>(0x90 | (t % 16)),
                                             static_cast<std::uint8_t>(36 + t), 0);
            track.steps[0] = kStepEndBit | 100;
        }
        ResolvePorts(state);
        // The transport fields as Start writes them, without Start's timer: the benchmark drives
        // the ticks itself so that it can time each one.
        state->followExtClock = 1;
        startTransport(context, {120, 0});
        state->followExtClock = 0;
    }
    ~Player() {
        stopTransport(context);
        FreeSequencerState(midi, state);
    }

    // Returns false once enough ticks are done.
    bool tick(std::uint16_t id) {
        const std::uint64_t n = ticksDone.load(std::memory_order_relaxed);
        if (n >= ticksWanted) {
            return false;
        }
        tickTimes.push_back(clock.nowNanos());
        const std::uint64_t cpu0 = threadCpuNanos();
        EngineTimerCallback(id, &context);
        cpuNanos += threadCpuNanos() - cpu0;
        ticksDone.store(n + 1, std::memory_order_release);
        return true;
    }
};

void timerTrampoline(std::uint16_t id, void* user) {
    static_cast<Player*>(user)->tick(id);
}

struct Result {
    Method method;
    double medianUs = 0;
    double p99Us = 0;
    double maxUs = 0;
    double tempoErrorPercent = 0;
    double cpuUsPerTick = 0;
    bool realtime = false;
};

Result evaluate(Method method, const Player& p, std::uint64_t startNanos, std::uint64_t period,
                std::uint64_t exactPeriod, bool realtime) {
    Result r{method};
    r.realtime = realtime;
    const std::size_t n = p.tickTimes.size();
    if (n < 2) {
        return r;
    }
    std::vector<double> late(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double ideal = static_cast<double>(startNanos) +
                             static_cast<double>(i + 1) * static_cast<double>(period);
        late[i] = (static_cast<double>(p.tickTimes[i]) - ideal) / 1000.0;
    }
    std::sort(late.begin(), late.end());
    r.medianUs = late[n / 2];
    r.p99Us = late[std::min(n - 1, n * 99 / 100)];
    r.maxUs = late.back();
    const double measured =
        static_cast<double>(p.tickTimes[n - 1] - p.tickTimes[0]) / static_cast<double>(n - 1);
    // A longer period is a slower tempo: the error is that of the tempo, not of the period.
    r.tempoErrorPercent = (static_cast<double>(exactPeriod) / measured - 1.0) * 100.0;
    r.cpuUsPerTick = static_cast<double>(p.cpuNanos) / static_cast<double>(n) / 1000.0;
    return r;
}

std::vector<Result> runTempo(int bpm, std::uint64_t ticks, bool busy) {
    SteadyClock clock;
    const std::uint64_t exact = TickPeriodNanos(bpm);
    const std::uint64_t whole = static_cast<std::uint64_t>(TickPeriodMs(bpm)) * 1'000'000ull;

    std::atomic<bool> stopBusy{false};
    std::thread busyThread;
    if (busy) {
        busyThread = std::thread([&] {
            volatile std::uint64_t x = 0;
            while (!stopBusy.load(std::memory_order_relaxed)) {
                x = x + 1;
            }
        });
    }

    auto absolute = std::make_unique<Player>(clock, ticks);
    auto relative = std::make_unique<Player>(clock, ticks);
    auto wholeMs = std::make_unique<Player>(clock, ticks);

    const std::uint64_t absStart = clock.nowNanos();
    const std::uint16_t absId = absolute->timer.setEvent(exact, timerTrampoline, absolute.get());
    const std::uint64_t wholeStart = clock.nowNanos();
    const std::uint16_t wholeId = wholeMs->timer.setEvent(whole, timerTrampoline, wholeMs.get());

    // The relative loop gets the same priority the timer threads ask for, so that only the way
    // of sleeping differs.
    bool relativeRealtime = false;
    const std::uint64_t relStart = clock.nowNanos();
    std::thread loop([&] {
        sched_param param{};
        param.sched_priority = 80;
        relativeRealtime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
        const timespec sleep{static_cast<time_t>(exact / 1'000'000'000ull),
                             static_cast<long>(exact % 1'000'000'000ull)};
        while (true) {
            clock_nanosleep(CLOCK_MONOTONIC, 0, &sleep, nullptr);
            if (!relative->tick(1)) {
                break;
            }
        }
    });

    // Keep the virtual devices' recordings small while the runs go on.
    while (absolute->ticksDone.load() < ticks || wholeMs->ticksDone.load() < ticks ||
           relative->ticksDone.load() < ticks) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        absolute->backend.clearSent();
        relative->backend.clearSent();
        wholeMs->backend.clearSent();
    }
    const bool absRealtime = absolute->timer.isRealtime(absId);
    const bool wholeRealtime = wholeMs->timer.isRealtime(wholeId);
    absolute->timer.killEvent(absId);
    wholeMs->timer.killEvent(wholeId);
    loop.join();
    stopBusy = true;
    if (busyThread.joinable()) {
        busyThread.join();
    }
    return {
        evaluate(Method::Absolute, *absolute, absStart, exact, exact, absRealtime),
        evaluate(Method::Relative, *relative, relStart, exact, exact, relativeRealtime),
        evaluate(Method::WholeMs, *wholeMs, wholeStart, whole, exact, wholeRealtime),
    };
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    using namespace kw;
    std::uint64_t ticks = 10'000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ticks") == 0 && i + 1 < argc) {
            ticks = std::strtoull(argv[++i], nullptr, 10);
        } else {
            std::fprintf(stderr, "usage: %s [--ticks N]\n", argv[0]);
            return 2;
        }
    }
    if (ticks < 2) {
        ticks = 2;
    }
    std::printf("48 triggered tracks, 96 messages a tick, %llu ticks a run, virtual devices\n",
                static_cast<unsigned long long>(ticks));
    std::printf("lateness against each method's own schedule; tempo error against the tempo "
                "asked for\n\n");
    std::printf("%4s  %-4s  %-9s %4s  %10s %10s %10s  %12s  %10s\n", "BPM", "busy", "method", "rt",
                "median us", "p99 us", "max us", "tempo err %", "cpu us/tick");
    for (int bpm : {250, 120}) {
        for (bool busy : {false, true}) {
            for (const Result& r : runTempo(bpm, ticks, busy)) {
                std::printf("%4d  %-4s  %-9s %4s  %10.1f %10.1f %10.1f  %12.5f  %10.2f\n", bpm,
                            busy ? "yes" : "no", methodName(r.method), r.realtime ? "yes" : "no",
                            r.medianUs, r.p99Us, r.maxUs, r.tempoErrorPercent, r.cpuUsPerTick);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
