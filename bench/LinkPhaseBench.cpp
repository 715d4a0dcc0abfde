// How closely the engine keeps in phase with a Link session, over a long run.
//
// The program moves into a private loopback network (as the tests do), starts a second Link peer
// in a process of its own (the tests' kw_link_peer, on Link's usual raw clock), joins its session
// and plays a one-bar pattern of sixteenth notes on the real timer. For every note, soon after it
// is sent, the peer is asked where its session has the time the note was meant for; the phase
// error is the distance to the nearest sixteenth, in milliseconds. Every --change seconds the peer
// changes the session's tempo (120 and 133 BPM in turn); notes near a change are left out, since
// the peer can only answer for times on its present tempo.
//
// It prints the median, p99 and max of the absolute error, the mean signed error of the first
// and of the last tenth of the run (their difference is the drift), how many notes were measured,
// how late after its intended time each note left (the timer thread's wake-up), and the process's
// CPU time.
//
// Usage: link_phase_bench [--seconds S] [--change S]   (defaults 20 and 10)
#include "callback/Engine.h"
#include "callback/EngineContext.h"
#include "callback/Transport.h"
#include "platform/LinkSession.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"
#include "support/LinkPeer.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

// One output that keeps the intended time of every note-on it is sent.
class NoteTimes final : public MidiBackend {
public:
    class Port final : public MidiOutPort {
    public:
        Port(NoteTimes& owner, const Clock& clock) : m_owner(owner), m_clock(clock) {}
        bool send(std::span<const std::uint8_t> bytes) override { return sendAt(bytes, 0); }
        bool sendAt(std::span<const std::uint8_t> bytes, std::uint64_t at) override {
            if (bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90 && bytes[2] != 0) {
                const auto sent = static_cast<std::int64_t>(m_clock.nowNanos());
                std::lock_guard lock(m_owner.m_mutex);
                m_owner.m_times.push_back(static_cast<std::int64_t>(at));
                m_owner.m_late.push_back(static_cast<double>(sent - static_cast<std::int64_t>(at)) /
                                         1e6);
            }
            return true;
        }

    private:
        NoteTimes& m_owner;
        const Clock& m_clock;
    };
    explicit NoteTimes(const Clock& clock) : m_clock(clock) {}
    std::string apiName() const override { return "bench"; }
    int outputCount() override { return 1; }
    std::string outputName(int) override { return "bench"; }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int) override {
        return std::make_unique<Port>(*this, m_clock);
    }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }

    // The notes sent since the last call.
    std::vector<std::int64_t> takeNew() {
        std::lock_guard lock(m_mutex);
        std::vector<std::int64_t> out(m_times.begin() + static_cast<std::ptrdiff_t>(m_taken),
                                      m_times.end());
        m_taken = m_times.size();
        return out;
    }

    // How late after its intended time each note was sent (ms): the timer's wake-up.
    std::vector<double> lateness() {
        std::lock_guard lock(m_mutex);
        return m_late;
    }

private:
    const Clock& m_clock;
    std::mutex m_mutex;
    std::vector<std::int64_t> m_times;
    std::vector<double> m_late;
    std::size_t m_taken = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

double mean(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) {
        sum += v;
    }
    return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

double cpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int run(double seconds, double changeEvery) {
    test::enterPrivateNetwork();
    test::LinkPeer peer(120.0);
    if (!peer.ready()) {
        std::fprintf(stderr, "link_phase_bench: the peer did not start\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));

    SteadyClock clock;
    NoteTimes backend(clock);
    MidiService midi(backend, clock);
    PeriodicTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    EngineContext context(state, midi, timer, poster, lock, clock);
    LinkSession session(clock, 100.0);
    reselectDevices(midi, lock, state, {{0}, {}}, {});
    Pattern* p = patternAt(state, 0);
    p->lastStep = 15;
    p->tracks[0].port = 1;
    p->tracks[0].message = makeShortMessage(0x99, 42, 0);
    for (int step = 0; step < 16; ++step) {
        p->tracks[0].steps[step] = static_cast<std::uint8_t>(kStepEndBit | 80);
    }
    ResolvePorts(state);
    context.sharedTempo = &session;
    session.join(true);
    if (!test::waitFor([&] { return session.peers() == 1; })) {
        std::fprintf(stderr, "link_phase_bench: the peers did not find each other\n");
        FreeSequencerState(midi, state);
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    const double cpuBefore = cpuSeconds();
    const std::int64_t begin = static_cast<std::int64_t>(clock.nowNanos());
    const std::int64_t end = begin + static_cast<std::int64_t>(seconds * 1e9);
    const auto epoch = static_cast<std::int64_t>(clock.epochMonotonicNanos());
    startTransport(context, {120, 0});
    std::vector<double> errors; // signed, ms
    std::vector<std::int64_t> at;
    double bpm = 120.0;
    std::int64_t lastChange = begin;
    std::int64_t nextChange = begin + static_cast<std::int64_t>(changeEvery * 1e9);
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::int64_t now = static_cast<std::int64_t>(clock.nowNanos());
        if (now >= nextChange && now < end) {
            bpm = bpm == 120.0 ? 133.0 : 120.0;
            peer.ask("set-tempo " + std::to_string(bpm));
            lastChange = now;
            nextChange = now + static_cast<std::int64_t>(changeEvery * 1e9);
        }
        for (const std::int64_t note : backend.takeNew()) {
            // A note meant for before the last change (or just after it, while the change
            // travels to us) is left out: the peer answers on its present tempo only.
            if (note < lastChange + 500'000'000 || note > now + 500'000'000) {
                continue;
            }
            const double quarters = peer.phaseAt(note + epoch) * 4.0;
            const double beats = (quarters - std::round(quarters)) / 4.0;
            errors.push_back(beats * 60'000.0 / bpm);
            at.push_back(note);
        }
        if (now >= end) {
            break;
        }
    }
    stopTransport(context);
    const double cpu = cpuSeconds() - cpuBefore;
    FreeSequencerState(midi, state);

    std::vector<double> absolute;
    std::vector<double> first;
    std::vector<double> last;
    const std::int64_t tenth = (end - begin) / 10;
    for (std::size_t i = 0; i < errors.size(); ++i) {
        absolute.push_back(std::fabs(errors[i]));
        if (at[i] < begin + tenth) {
            first.push_back(errors[i]);
        } else if (at[i] >= end - tenth) {
            last.push_back(errors[i]);
        }
    }
    std::printf("Link phase error over %.0f s, tempo changed every %.0f s (ms)\n", seconds,
                changeEvery);
    std::printf("  notes measured %zu\n", errors.size());
    std::printf("  |error|  median %.4f  p99 %.4f  max %.4f\n", percentile(absolute, 0.5),
                percentile(absolute, 0.99), percentile(absolute, 1.0));
    std::printf("  mean signed error, first tenth %.4f, last tenth %.4f (drift %.4f)\n",
                mean(first), mean(last), mean(last) - mean(first));
    const std::vector<double> late = backend.lateness();
    std::printf("  sent after the intended time: median %.4f  p99 %.4f  max %.4f\n",
                percentile(late, 0.5), percentile(late, 0.99), percentile(late, 1.0));
    std::printf("  CPU %.3f s in %.0f s (%.3f%%)\n", cpu, seconds, 100.0 * cpu / seconds);
    return errors.empty() ? 1 : 0;
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    double seconds = 20;
    double change = 10;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) {
            seconds = std::atof(argv[i + 1]);
        } else if (std::strcmp(argv[i], "--change") == 0) {
            change = std::atof(argv[i + 1]);
        }
    }
    if (!(seconds > 0) || !(change > 0)) {
        std::fprintf(stderr, "usage: link_phase_bench [--seconds S] [--change S]\n");
        return 2;
    }
    return kw::run(seconds, change);
}
