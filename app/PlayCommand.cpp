// `kettlewerk play BANK.kwk`: the headless player, for live rigs without a screen and for
// end-to-end tests. It plays exactly as the desktop program does after Start, and stops the same
// way: every sounding note is released and MIDI Stop is sent.
#include "app/CommandRegistry.h"
#include "app/Profile.h"
#include "callback/Engine.h"
#include "callback/MessageLog.h"
#include "callback/Transport.h"
#include "files/BankFile.h"
#include "platform/MidiService.h"
#include "platform/NamedPortBackend.h"
#include "platform/PeriodicTimer.h"
#include "sequencer/DeviceSetup.h"
#include "sequencer/SequencerState.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kw {
namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

extern "C" void onStopSignal(int) {
    g_stopRequested = 1;
}

constexpr const char* kHelp =
    "Usage: kettlewerk [--midi=SYSTEM] [--log FILE] play [OPTION]... BANK.kwk\n"
    "\n"
    "Plays a pattern bank without a window, as the program does after pressing Start: the\n"
    "bank's play mode, its current pattern and its tempo, on the output devices it names.\n"
    "Stops on Ctrl-C (or a kill, a closed terminal, a closed pipe), after --seconds or after\n"
    "--passes; stopping releases every sounding note and sends MIDI Stop to the first output.\n"
    "\n"
    "Options:\n"
    "  --out ID[,ID...]   output devices for ports 1, 2, ...: a device number as --list shows\n"
    "                     it, or a part of the device's name\n"
    "  --list             list the output devices and exit\n"
    "  --pattern N        start with pattern N (1 is the first pattern), in Pattern mode\n"
    "  --bpm B            tempo in beats per minute, 1 to 250\n"
    "  --song             play the song\n"
    "  --seconds S        stop after S seconds\n"
    "  --passes N         stop after N pattern passes in all\n"
    "  -h, --help         show this help and exit\n";

struct PlayOptions {
    std::string bankPath;
    std::vector<std::string> outs;
    bool list = false;
    std::optional<int> pattern;
    std::optional<int> bpm;
    bool song = false;
    std::optional<double> seconds;
    std::optional<long long> passes;
};

bool parseInt(const std::string& text, long long low, long long high, long long* value) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || v < low || v > high) {
        return false;
    }
    *value = v;
    return true;
}

std::vector<std::string> splitCommas(const std::string& text) {
    std::vector<std::string> parts;
    std::string::size_type from = 0;
    while (true) {
        const auto comma = text.find(',', from);
        parts.push_back(text.substr(from, comma - from));
        if (comma == std::string::npos) {
            return parts;
        }
        from = comma + 1;
    }
}

// Returns 0 to go on, or the exit status.
int parseArgs(const std::vector<std::string>& args, PlayOptions* o, bool* done) {
    *done = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::string value;
        bool hasValue = false;
        if (arg.rfind("--", 0) == 0) {
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
                hasValue = true;
            }
        }
        auto needValue = [&]() -> bool {
            if (hasValue) {
                return true;
            }
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "kettlewerk play: %s needs a value\n", arg.c_str());
                return false;
            }
            value = args[++i];
            return true;
        };
        long long n = 0;
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            *done = true;
            return 0;
        } else if (arg == "--list") {
            o->list = true;
        } else if (arg == "--song") {
            o->song = true;
        } else if (arg == "--out") {
            if (!needValue()) {
                return 2;
            }
            for (const std::string& id : splitCommas(value)) {
                if (id.empty()) {
                    std::fprintf(stderr, "kettlewerk play: empty device in --out '%s'\n",
                                 value.c_str());
                    return 2;
                }
                o->outs.push_back(id);
            }
            if (o->outs.size() > static_cast<std::size_t>(kMaxPorts)) {
                std::fprintf(stderr, "kettlewerk play: at most %d output devices\n", kMaxPorts);
                return 2;
            }
        } else if (arg == "--pattern") {
            if (!needValue() || !parseInt(value, 1, kMaxPatterns, &n)) {
                std::fprintf(stderr, "kettlewerk play: --pattern takes a number from 1 to %d\n",
                             kMaxPatterns);
                return 2;
            }
            o->pattern = static_cast<int>(n);
        } else if (arg == "--bpm") {
            if (!needValue() || !parseInt(value, 1, 250, &n)) {
                std::fprintf(stderr, "kettlewerk play: --bpm takes a tempo from 1 to 250\n");
                return 2;
            }
            o->bpm = static_cast<int>(n);
        } else if (arg == "--passes") {
            if (!needValue() || !parseInt(value, 1, 1'000'000'000, &n)) {
                std::fprintf(stderr, "kettlewerk play: --passes takes a positive number\n");
                return 2;
            }
            o->passes = n;
        } else if (arg == "--seconds") {
            char* end = nullptr;
            const double s = needValue() ? std::strtod(value.c_str(), &end) : -1.0;
            if (!end || *end != '\0' || value.empty() || !(s > 0.0) || s > 1e9) {
                std::fprintf(stderr, "kettlewerk play: --seconds takes a positive number\n");
                return 2;
            }
            o->seconds = s;
        } else if (arg.rfind("-", 0) == 0 && arg != "-") {
            std::fprintf(stderr, "kettlewerk play: unknown option '%s'\n", arg.c_str());
            return 2;
        } else if (o->bankPath.empty()) {
            o->bankPath = arg;
        } else {
            std::fprintf(stderr, "kettlewerk play: one bank file only ('%s')\n", arg.c_str());
            return 2;
        }
    }
    if (o->list) {
        return 0;
    }
    if (o->bankPath.empty()) {
        std::fprintf(stderr, "kettlewerk play: which bank? (kettlewerk play --help)\n");
        return 2;
    }
    if (o->song && o->pattern) {
        std::fprintf(stderr, "kettlewerk play: --pattern plays in Pattern mode, --song in Song "
                             "mode; choose one\n");
        return 2;
    }
    return 0;
}

// A device number, or the first device whose name contains the text.
int findOutput(MidiService& midi, const std::string& id) {
    long long n = 0;
    const int count = midi.outDeviceCount();
    if (parseInt(id, 0, 1'000'000, &n)) {
        return n < count ? static_cast<int>(n) : -1;
    }
    for (int d = 0; d < count; ++d) {
        if (midi.outDeviceName(d).find(id) != std::string::npos) {
            return d;
        }
    }
    return -1;
}

void listOutputs(MidiService& midi) {
    const int count = midi.outDeviceCount();
    if (count == 0) {
        std::printf("No output devices (%s).\n", midi.apiName().c_str());
    }
    for (int d = 0; d < count; ++d) {
        std::printf("%d  %s\n", d, midi.outDeviceName(d).c_str());
    }
}

struct StateOwner {
    MidiService& midi;
    SequencerState* state = nullptr;
    ~StateOwner() { FreeSequencerState(midi, state); }
};

int runPlay(const GlobalOptions& global, const std::vector<std::string>& args) {
    PlayOptions o;
    bool done = false;
    if (const int status = parseArgs(args, &o, &done); status != 0 || done) {
        return status;
    }
    // The order matters at the end: the state (and with it every input whose callback uses the
    // context) goes first, then the context and the lock, then the MIDI service, then the log that
    // observes it.
    SteadyClock clock;
    MessageLog log;
    // Device ids are the port-name registry's, as in the desktop program, so a bank plays on the
    // same instruments here as there.
    auto backend = makeNamedMidiBackend(global.midi, clock, Profile::defaultPath().toStdString());
    MidiService midi(*backend, clock);
    midi.setDeviceLostObserver([](const MidiDeviceLoss& loss) {
        std::fprintf(stderr, "kettlewerk play: the MIDI system closed '%s'; playing on\n",
                     loss.name.c_str());
    });
    if (o.list) {
        listOutputs(midi);
        return 0;
    }
    PeriodicTimer timer;
    RecordingPoster poster; // no window: the loop below reads what the engine posts
    SequencerLock lock;
    EngineContext context(nullptr, midi, timer, poster, lock, clock);

    StateOwner owner{midi};
    const FileReport read = readBankFile(o.bankPath, &owner.state);
    if (!read.ok()) {
        for (const std::string& m : read.messages) {
            std::fprintf(stderr, "kettlewerk play: %s: %s\n", o.bankPath.c_str(), m.c_str());
        }
        if (!read.detail.empty()) {
            std::fprintf(stderr, "kettlewerk play: %s\n", read.detail.c_str());
        }
        return 1;
    }
    SequencerState* state = owner.state;
    context.state = state;

    if (!global.logPath.empty()) {
        if (!log.open(global.logPath)) {
            std::fprintf(stderr, "kettlewerk play: cannot write the log '%s'\n",
                         global.logPath.c_str());
            return 1;
        }
        log.attach(midi);
    }

    state->notifyWindow = 1;

    if (!o.outs.empty()) {
        for (std::size_t i = 0; i < o.outs.size(); ++i) {
            const int device = findOutput(midi, o.outs[i]);
            if (device < 0) {
                std::fprintf(stderr, "kettlewerk play: no output device '%s' (%s); see --list\n",
                             o.outs[i].c_str(), midi.apiName().c_str());
                return 1;
            }
            state->outDeviceIds[i] = static_cast<std::int16_t>(device);
        }
        state->outCount = static_cast<std::uint16_t>(o.outs.size());
    }
    for (const DeviceFailure& failure :
         openStateDevices(midi, lock, state, {EngineMidiInput, &context})) {
        std::fprintf(stderr, "kettlewerk play: %s\n",
                     failure.direction == DeviceDirection::Output ? filetext::kOutputOpenFailed
                                                                  : filetext::kInputOpenFailed);
    }
    int openOutputs = 0;
    for (int i = 0; i < state->outCount && i < kMaxPorts; ++i) {
        log.mapHandle(state->outHandles[i], i + 1);
        openOutputs += state->outHandles[i] != 0 ? 1 : 0;
    }
    if (openOutputs == 0) {
        std::fprintf(stderr, "kettlewerk play: No midi device is open for output!\n");
        return 1;
    }

    StartRequest start;
    {
        SequencerGuard guard(lock);
        if (o.song || (state->playMode == 0 && !o.pattern)) {
            const SongEntry* head = songEntry(state->songHead);
            if (!head && o.song) {
                std::fprintf(stderr, "kettlewerk play: You must build (edit) the song before you "
                                     "can play it!\n");
                return 1;
            }
            state->playMode = head ? 0 : 1;
            if (head) {
                start.pattern = head->pattern;
            }
        } else {
            state->playMode = 1;
        }
        if (o.pattern) {
            if (*o.pattern > state->patternCount) {
                std::fprintf(stderr, "kettlewerk play: the bank has %d patterns\n",
                             state->patternCount);
                return 1;
            }
            start.pattern = *o.pattern - 1;
        }
        const int stored = state->bpm;
        start.bpm = o.bpm ? *o.bpm : (stored >= 1 && stored <= 250 ? stored : 120);
        context.passLimit = o.passes ? static_cast<std::uint64_t>(*o.passes) : 0;
    }

    g_stopRequested = 0;
    // A closed terminal or ssh session (SIGHUP) and a closed pipe on our output (SIGPIPE) end the
    // play as Ctrl-C does: by default they would kill the player with notes left sounding on the
    // instruments and no MIDI Stop. Writes to a closed pipe then just fail, which we can live with.
    for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
    timer.beginPeriod(1);
    const TransportStatus status = startTransport(context, start);
    if (status != TransportStatus::Ok) {
        std::fprintf(stderr, "kettlewerk play: %s\n",
                     status == TransportStatus::TimerNotCreated ? "Oh Shit! Timer not created"
                                                                : "cannot start playback");
        timer.endPeriod(1);
        return 1;
    }
    using Steady = std::chrono::steady_clock;
    const auto deadline = o.seconds ? Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                                          std::chrono::duration<double>(*o.seconds))
                                    : Steady::time_point::max();
    bool finished = false;
    // A log that cannot be written is said at once, not only at the end: the musician may rely on
    // it to know what was played. Playback goes on.
    bool logFailureSaid = false;
    auto sayLogFailure = [&] {
        if (!logFailureSaid) {
            std::fprintf(stderr, "kettlewerk play: cannot write the log '%s': %s\n",
                         global.logPath.c_str(), log.error().c_str());
            logFailureSaid = true;
        }
    };
    while (!g_stopRequested && !finished && Steady::now() < deadline) {
        if (log.failed()) {
            sayLogFailure();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        bool inputWaiting = false;
        for (const PostedMessage& m : poster.take()) {
            inputWaiting = inputWaiting || m.message == wm::MidiEvents;
        }
        TransportRequest transport = TransportRequest::None;
        {
            SequencerGuard guard(lock);
            finished = context.playhead.finished;
            if (inputWaiting) {
                transport = externalTransportRequest(*state, takeReceivedMidi(state).startStop);
            }
        }
        if (transport == TransportRequest::Stop) {
            stopTransport(context);
        } else if (transport == TransportRequest::Start) {
            startTransport(context, start);
        }
    }
    stopTransport(context);
    timer.endPeriod(1);
    std::uint64_t ticks = 0;
    std::uint64_t passes = 0;
    {
        SequencerGuard guard(lock);
        ticks = context.playhead.ticksPlayed;
        passes = context.playhead.passesPlayed;
    }
    std::fprintf(stderr, "kettlewerk play: stopped after %llu ticks, %llu passes\n",
                 static_cast<unsigned long long>(ticks), static_cast<unsigned long long>(passes));
    midi.setSendObserver({});
    if (!log.close()) {
        sayLogFailure();
        return 1;
    }
    return 0;
}

const RegisterCommand kRegisterPlay{{"play", "play a bank without a window", runPlay}};

} // namespace
} // namespace kw
