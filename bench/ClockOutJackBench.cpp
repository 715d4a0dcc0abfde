// Where MIDI clock lands on a JACK server: the engine's clock out through our back end against
// the same engine through RtMidi's JACK output, in one run.
//
// For each period size (256 and 1024 frames at 48 kHz) the program starts a JACK server of its
// own on the dummy driver and a recording client, then plays a bank for a while with MIDI clock
// to the recorder, three ways:
//   ours       the engine on the system clock, JackMidiBackend
//   ours-jt    the engine leading the JACK transport, its ticks on the server's frame clock
//   rtmidi     the engine on the system clock, RtMidi's JACK output (which only knows "now")
// The engine gives each clock the ideal time of its tick; a tee in front of the back end notes
// it. The ideal frame of a clock is the frame of that time on the server's clock plus a constant
// latency: one period for RtMidi (the least any JACK output can have), one period and the send
// allowance for ours. The placement error is the frame the recorder saw minus the ideal frame.
// It prints, per way and period, the median, p99 and max of the absolute error, the spread
// (latest minus earliest signed error), the clocks counted, those lost (a cycle the dummy server
// skipped loses its messages) and those left out because they fell next to a cycle the server
// skipped or disturbed.
//
// The last column is the clocks' spacing in the server's frames, first to last (1000 at 120 BPM
// for a frame-counting sequencer).
//
// Usage: clock_out_jack_bench [--seconds S] (default 10 per way and period), at 120 BPM.
#include "callback/ClockOut.h"
#include "callback/Engine.h"
#include "callback/JackTransportSync.h"
#include "callback/Transport.h"
#include "platform/JackMidiBackend.h"
#include "platform/JackTestServer.h" // the tests' JACK server and recorder
#include "platform/JackTransport.h"
#include "platform/MidiService.h"
#include "platform/PeriodicTimer.h"
#include "platform/RtMidiBackend.h"
#include "sequencer/SequencerState.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

using namespace std::chrono_literals;

// Passes everything on, and notes the time each clock was meant for.
class TeeBackend final : public MidiBackend {
public:
    explicit TeeBackend(MidiBackend& inner) : m_inner(inner) {}
    class Port final : public MidiOutPort {
    public:
        Port(std::unique_ptr<MidiOutPort> inner, TeeBackend& tee)
            : m_inner(std::move(inner)), m_tee(tee) {}
        bool send(std::span<const std::uint8_t> b) override { return m_inner->send(b); }
        bool sendAt(std::span<const std::uint8_t> b, std::uint64_t at) override {
            if (b.size() == 1 && b[0] == 0xF8) {
                std::lock_guard lock(m_tee.mutex);
                m_tee.clockTimes.push_back(at);
            }
            return m_inner->sendAt(b, at);
        }
        bool lost() const override { return m_inner->lost(); }

    private:
        std::unique_ptr<MidiOutPort> m_inner;
        TeeBackend& m_tee;
    };
    std::string apiName() const override { return m_inner.apiName(); }
    int outputCount() override { return m_inner.outputCount(); }
    std::string outputName(int id) override { return m_inner.outputName(id); }
    int inputCount() override { return 0; }
    std::string inputName(int) override { return {}; }
    std::unique_ptr<MidiOutPort> openOutput(int id) override {
        auto port = m_inner.openOutput(id);
        return port ? std::make_unique<Port>(std::move(port), *this) : nullptr;
    }
    std::unique_ptr<MidiInPort> openInput(int) override { return nullptr; }

    std::mutex mutex;
    std::vector<std::uint64_t> clockTimes;

private:
    MidiBackend& m_inner;
};

struct Figures {
    std::vector<double> errors; // signed, frames
    std::size_t leftOut = 0;
    std::size_t lost = 0;
    double framesPerTick = 0; // from the first clock to the last, as the server counts frames
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(at, values.size() - 1)];
}

enum class Way { Ours, OursOnTransport, RtMidi };

// Plays the engine for `seconds` with clock to the recorder, and places every clock it saw.
std::optional<Figures> play(Way way, test::JackRecorder& recorder, double seconds) {
    SteadyClock clock;
    std::unique_ptr<MidiBackend> inner;
    if (way == Way::RtMidi) {
        inner = std::make_unique<RtMidiBackend>(RtMidiSystem::Jack, clock, "KwRtMidi");
    } else {
        inner = std::make_unique<JackMidiBackend>(clock);
    }
    TeeBackend tee(*inner);
    MidiService midi(tee, clock);
    PeriodicTimer timer;
    RecordingPoster poster;
    SequencerLock lock;
    SequencerState* state = CreateSequencerState();
    if (!state) {
        return std::nullopt;
    }
    const std::string target = recorder.clientName() + ":in";
    int id = -1;
    for (int d = 0; d < midi.outDeviceCount(); ++d) {
        if (midi.outDeviceName(d) == target) {
            id = d;
        }
    }
    std::uint16_t handle = 0;
    if (id < 0 || midi.openOutput(id, &handle) != MidiResult::Ok) {
        std::fprintf(stderr, "clock_out_jack_bench: cannot open %s\n", target.c_str());
        FreeSequencerState(midi, state);
        return std::nullopt;
    }
    const std::size_t arrivalsBefore = recorder.arrivalCount();
    const double toJack = test::jackMinusClock(clock);
    {
        EngineContext context(state, midi, timer, poster, lock, clock);
        state->outDeviceIds[0] = static_cast<std::int16_t>(id);
        state->outHandles[0] = handle;
        state->outCount = 1;
        ClockOutPorts ports;
        ports.add(id);
        setClockOut(context, ports, 120);
        timer.beginPeriod(1);
        const auto length = std::chrono::duration<double>(seconds);
        if (way == Way::OursOnTransport) {
            JackTransport transport(clock, "KwBenchTransport");
            if (!transport.open()) {
                std::fprintf(stderr, "clock_out_jack_bench: no JACK transport\n");
                return std::nullopt;
            }
            JackTransportSync sync(context, transport, JackTransportRole::Lead, {120, 0});
            sync.requestStart();
            std::this_thread::sleep_for(length);
            sync.requestStop();
            std::this_thread::sleep_for(50ms);
        } else {
            startTransport(context, {120, 0});
            std::this_thread::sleep_for(length);
            stopTransport(context);
        }
        timer.endPeriod(1);
        std::this_thread::sleep_for(150ms); // the last period and its latency
        midi.closeOutput(handle);
        state->outHandles[0] = 0;
    }
    FreeSequencerState(midi, state);

    // RtMidi writes at the start of the next period: one period after "now" at the least.
    const double latencyMicros =
        way == Way::RtMidi ? 0.0
                           : static_cast<double>(JackMidiBackend::kDefaultSendAllowanceMicros);
    const std::vector<test::JackCycle> cycles = recorder.cycles();
    const std::vector<test::JackArrival> all = recorder.arrivals();
    const std::vector<bool> disturbed = recorder.disturbedCycles(cycles);
    std::vector<std::uint32_t> frames;
    for (std::size_t a = arrivalsBefore; a < all.size(); ++a) {
        if (all[a].bytes[0] == 0xF8) {
            frames.push_back(all[a].frame);
        }
    }
    Figures f;
    const std::vector<std::uint64_t>& meant = tee.clockTimes;
    std::vector<std::optional<test::IdealFrame>> ideals;
    for (const std::uint64_t at : meant) {
        ideals.push_back(
            test::idealFrameOf(cycles, static_cast<double>(at) / 1000.0 + toJack + latencyMicros));
    }
    // A cycle the server skipped loses its clocks. Without losses the clocks pair in order;
    // with them each arrival is paired with the clock whose ideal frame is nearest, which holds
    // while errors stay well under a tick (1000 frames), as ours do.
    const bool inOrder = frames.size() == meant.size();
    if (frames.size() > 1) {
        // Each clock one tick after the one before, unless clocks were lost on the way.
        const double ticks =
            inOrder ? static_cast<double>(frames.size() - 1)
                    : std::round((static_cast<double>(frames.back()) - frames.front()) /
                                 static_cast<double>(frames[1] - frames[0]));
        f.framesPerTick = (static_cast<double>(frames.back()) - frames.front()) / ticks;
    }
    f.lost = meant.size() > frames.size() ? meant.size() - frames.size() : 0;
    std::size_t i = 0;
    for (std::size_t a = 0; a < frames.size() && i < meant.size(); ++a, ++i) {
        const double frame = frames[a];
        const auto distance = [&](std::size_t k) {
            return ideals[k] ? std::abs(frame - ideals[k]->frame) : 1e18;
        };
        while (!inOrder && i + 1 < meant.size() && distance(i + 1) < distance(i)) {
            ++i;
        }
        const std::optional<test::IdealFrame>& ideal = ideals[i];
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
        f.errors.push_back(frame - ideal->frame);
    }
    return f;
}

void print(const char* name, unsigned period, const Figures& f) {
    std::vector<double> absolute;
    for (double e : f.errors) {
        absolute.push_back(std::abs(e));
    }
    const auto [lo, hi] = std::minmax_element(f.errors.begin(), f.errors.end());
    const double spread = f.errors.empty() ? 0 : *hi - *lo;
    std::printf("%-8s %5u  %6zu  %8.2f  %8.2f  %8.2f  %8.2f  %5zu  %6zu  %8.2f\n", name, period,
                f.errors.size(), percentile(absolute, 0.5), percentile(absolute, 0.99),
                percentile(absolute, 1.0), spread, f.lost, f.leftOut, f.framesPerTick);
}

int run(double seconds) {
    if (!test::onPath("jackd")) {
        std::fprintf(stderr, "clock_out_jack_bench: jackd is not installed\n");
        return 1;
    }
    std::printf("MIDI clock placement error in frames at 48 kHz, 120 BPM (|error|: median, p99, "
                "max; spread = latest - earliest)\n");
    std::printf("%-8s %5s  %6s  %8s  %8s  %8s  %8s  %5s  %6s  %8s\n", "way", "frames", "clocks",
                "median", "p99", "max", "spread", "lost", "xrun'd", "tick");
    for (unsigned period : {256u, 1024u}) {
        test::JackTestServer server;
        if (!server.start(period)) {
            std::fprintf(stderr, "clock_out_jack_bench: no JACK server at %u frames\n", period);
            return 1;
        }
        test::JackRecorder recorder;
        if (!recorder.open()) {
            std::fprintf(stderr, "clock_out_jack_bench: the recorder did not open\n");
            return 1;
        }
        const struct {
            Way way;
            const char* name;
        } ways[] = {
            {Way::Ours, "ours"}, {Way::OursOnTransport, "ours-jt"}, {Way::RtMidi, "rtmidi"}};
        for (const auto& w : ways) {
            const std::optional<Figures> f = play(w.way, recorder, seconds);
            if (!f) {
                return 1;
            }
            print(w.name, period, *f);
        }
        recorder.close();
    }
    return 0;
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    double seconds = 10;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::strtod(argv[++i], nullptr);
        } else {
            std::fprintf(stderr, "usage: clock_out_jack_bench [--seconds S]\n");
            return 2;
        }
    }
    if (!(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "clock_out_jack_bench: --seconds takes more than 0, at most 3600\n");
        return 2;
    }
    return kw::run(seconds);
}
