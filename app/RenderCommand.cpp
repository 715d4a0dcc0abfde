// `kettlewerk render BANK.kwk OUT.wav`: what `kettlewerk play` would play, rendered through the
// built-in synth into a WAV file, faster than real time.
#include "app/CommandRegistry.h"
#include "files/BankFile.h"
#include "platform/MidiService.h"
#include "resources/Strings.h"
#include "sequencer/Records.h"
#include "sequencer/SequencerState.h"
#include "sequencer/Tempo.h"
#include "synth/AudioRender.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace kw {
namespace {

// Set by the signal handler and polled by the progress callback in runRender(). This type is one
// the language lets a handler write while the main flow reads it.
volatile std::sig_atomic_t g_cancelRequested = 0;

// Only sets the flag: printing or removing files is not allowed inside a handler, so the render
// stops later, when its progress callback next returns false.
extern "C" void onCancelSignal(int) {
    g_cancelRequested = 1;
}

constexpr const char* kHelp =
    "Usage: kettlewerk render [OPTION]... BANK.kwk OUT.wav\n"
    "\n"
    "Renders what 'kettlewerk play' would play into a WAV file (stereo, 32-bit float),\n"
    "every port's notes through the built-in synth, each note at its exact sample, with the\n"
    "release tail after the last note. Without --passes or --seconds the music plays once\n"
    "through: the song once, or the pattern's chain until it comes back. A cancelled\n"
    "(Ctrl-C) or failed render leaves no file behind.\n"
    "\n"
    "Options:\n"
    "  --pattern N        start with pattern N (1 is the first pattern), in Pattern mode\n"
    "  --song             play the song\n"
    "  --passes N         stop after N pattern passes in all\n"
    "  --seconds S        stop after S seconds (at most 3600)\n"
    "  --bpm B            tempo in beats per minute, 1 to 250\n"
    "  --rate HZ          sample rate, 8000 to 96000 (default 48000)\n"
    "  --soundfont FILE   a .sf2 or .sf3 sound font instead of the system's General MIDI one\n"
    "  --gm               plain General MIDI: drums on channel 10 only (default: the drum kit\n"
    "                     on every channel)\n"
    "  -h, --help         show this help and exit\n";

// Accepts a decimal number only if it fills the whole text and lies from `low` to `high`; "12x"
// stops at the x and is refused. A number too big for long long comes back from strtoll as the
// largest one, which the range test then refuses. `value` is written on success only.
bool parseWhole(const std::string& text, long long low, long long high, long long* value) {
    // With no digits to read, strtoll would leave `end` on the terminator and give 0, which the
    // test for trailing characters cannot tell from a real 0.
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

// The command line as given, before defaults. An empty optional means the option was absent, which
// checkArgs() needs to find clashing choices and renderOptionsFor() needs to fill in defaults.
struct RenderArgs {
    std::vector<std::string> files;
    std::optional<int> pattern;
    bool song = false;
    std::optional<long long> passes;
    std::optional<double> seconds;
    std::optional<int> bpm;
    std::optional<int> rate;
    std::optional<std::string> soundFont;
    bool generalMidi = false;
};

// Returns the status for a wrong command line, 2, so that a caller can print and leave in one
// statement; a bank or render that fails gives 1 instead.
int usage(const char* text) {
    std::fprintf(stderr, "kettlewerk render: %s\n", text);
    return 2;
}

// Has to list the same options as the branches of readValue(): one named here without a branch
// there would swallow its value and do nothing.
bool takesValue(const std::string& arg) {
    return arg == "--pattern" || arg == "--passes" || arg == "--seconds" || arg == "--bpm" ||
           arg == "--rate" || arg == "--soundfont";
}

// Reads the value of an option that takes one; `value` is empty when none was given. Returns -1
// to go on, else the exit status.
int readValue(const std::string& arg, const std::optional<std::string>& value, RenderArgs* o) {
    long long n = 0;
    if (arg == "--pattern") {
        if (!value || !parseWhole(*value, 1, kMaxPatterns, &n)) {
            std::fprintf(stderr, "kettlewerk render: --pattern takes a number from 1 to %d\n",
                         kMaxPatterns);
            return 2;
        }
        // Still counted from 1, as typed; renderOptionsFor() makes it an index.
        o->pattern = static_cast<int>(n);
    } else if (arg == "--passes") {
        if (!value || !parseWhole(*value, 1, 1'000'000'000, &n)) {
            return usage("--passes takes a positive number");
        }
        o->passes = n;
    } else if (arg == "--seconds") {
        char* end = nullptr;
        const double s = value ? std::strtod(value->c_str(), &end) : -1.0;
        // `end` stays null when no value was given, so it is tested before it is read. Writing !(s
        // > 0.0) instead of s <= 0.0 also refuses "nan", which strtod accepts and which compares
        // false with everything; "inf" fails the upper limit.
        if (!end || *end != '\0' || !value || value->empty() || !(s > 0.0) ||
            s > kMaxRenderSeconds) {
            return usage("--seconds takes a number of seconds above 0, at most 3600");
        }
        o->seconds = s;
    } else if (arg == "--bpm") {
        if (!value || !parseWhole(*value, kMinBpm, kMaxBpm, &n)) {
            const std::string text = "--bpm takes a tempo from " + std::to_string(kMinBpm) +
                                     " to " + std::to_string(kMaxBpm);
            return usage(text.c_str());
        }
        o->bpm = static_cast<int>(n);
    } else if (arg == "--rate") {
        if (!value || !parseWhole(*value, 8000, 96000, &n)) {
            return usage("--rate takes a sample rate from 8000 to 96000");
        }
        o->rate = static_cast<int>(n);
    } else if (arg == "--soundfont") {
        if (!value || value->empty()) {
            return usage("--soundfont takes a .sf2 or .sf3 file");
        }
        o->soundFont = *value;
    }
    // -1 cannot be mistaken for an exit status here: help ends with 0 and a wrong option with 2,
    // and callers stop on anything from 0 up.
    return -1;
}

// The words must name a bank and a WAV file, and the choices must go together. Returns -1 to go
// on, else the exit status.
int checkArgs(const RenderArgs& o) {
    if (o.files.size() != 2) {
        return usage(o.files.size() < 2 ? "which bank, and which WAV file? (kettlewerk render "
                                          "--help)"
                                        : "a bank and one WAV file only");
    }
    if (o.song && o.pattern) {
        return usage("--pattern plays in Pattern mode, --song in Song mode; choose one");
    }
    if (o.passes && o.seconds) {
        return usage("--passes or --seconds; choose one");
    }
    return -1;
}

// Returns -1 to go on, else the exit status.
int parseArgs(const std::vector<std::string>& args, RenderArgs* o) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        // A copy, because the "=value" part may be cut off it below.
        std::string arg = args[i];
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0) {
            // Splits at the first '=', so "--bpm=120" becomes "--bpm" and "120", and a file name
            // may hold further '=' signs. "--bpm=" gives a value that is present but empty, so the
            // next word is not taken in its place and readValue() refuses it.
            const auto eq = arg.find('=');
            if (eq != std::string::npos) {
                value = arg.substr(eq + 1);
                arg = arg.substr(0, eq);
            }
        }
        if (arg == "-h" || arg == "--help") {
            std::fputs(kHelp, stdout);
            return 0;
        } else if (arg == "--song" || arg == "--gm") {
            if (value) {
                std::fprintf(stderr, "kettlewerk render: %s takes no value\n", arg.c_str());
                return 2;
            }
            (arg == "--song" ? o->song : o->generalMidi) = true;
        } else if (takesValue(arg)) {
            // Takes the next word whatever it looks like and steps past it, so "--bpm --song"
            // offers "--song" as the tempo and is refused. At the last word the value stays empty,
            // and readValue() reports that.
            if (!value && i + 1 < args.size()) {
                value = args[++i];
            }
            if (const int status = readValue(arg, value, o); status >= 0) {
                return status;
            }
        } else if (arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "kettlewerk render: unknown option '%s' (see --help)\n",
                         arg.c_str());
            return 2;
        } else {
            // Order matters: the first name is the bank, the second the WAV file. A lone "-" ends
            // up here too, since the option test above wants more than one character.
            o->files.push_back(arg);
        }
    }
    // Runs after the last word, so that clashes are found in whatever order the options came.
    return checkArgs(*o);
}

// The file's contents, decoded without building a state; the file has been checked already.
bool readSnapshot(const std::string& path, BankSnapshot* bank) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                          std::istreambuf_iterator<char>()};
    return !in.bad() && decodeBank(bytes, bank).ok();
}

// A bar on standard error while it is a terminal, redrawn when the percentage changes.
class ProgressBar {
public:
    // Asked once: with standard error sent to a file or a pipe, show() and finish() print nothing,
    // which keeps carriage returns out of logs.
    ProgressBar() : m_terminal(::isatty(STDERR_FILENO) != 0) {}
    void show(double done) {
        if (!m_terminal) {
            return;
        }
        // Rounds down, so 0.999 still shows 99%. `done` has to stay from 0 to 1, because the
        // counts of '#' and '.' taken from it must not go negative.
        const int percent = static_cast<int>(done * 100.0);
        if (percent == m_shown) {
            return;
        }
        m_shown = percent;
        constexpr int kWidth = 40;
        // Multiplies before dividing, as percent / 100 alone would be 0 below 100. At 37% this
        // gives 1480 / 100 = 14 marks and 26 dots.
        const int filled = percent * kWidth / 100;
        // The carriage return draws over the previous bar; the fixed bar width and the padded
        // percentage make each drawing cover the one before.
        std::fprintf(stderr, "\rRendering [%s%s] %3d%%", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), percent);
        std::fflush(stderr);
    }
    // Ends the bar's line, so that the next message does not run on behind it; without a drawn bar
    // there is no line to end.
    void finish() {
        if (m_terminal && m_shown >= 0) {
            std::fputc('\n', stderr);
        }
    }

private:
    bool m_terminal;
    // No percentage yet: -1 differs from 0, so the first call draws even at 0%.
    int m_shown = -1;
};

// Reads and checks the bank as `play` would, saying why it cannot be read. The render takes the
// bank as the file has it: a state built from a bank without output devices has had its tracks
// taken off their ports, but the render plays every port.
bool readBank(const std::string& bankPath, BankSnapshot* bank) {
    SequencerState* state = nullptr;
    // Builds a full state only for the checks and messages that come with it; the contents handed
    // back are decoded separately by readSnapshot().
    const FileReport read = readBankFile(bankPath, &state);
    if (!read.ok()) {
        for (const std::string& m : read.messages) {
            std::fprintf(stderr, "kettlewerk render: %s: %s\n", bankPath.c_str(), m.c_str());
        }
        if (!read.detail.empty()) {
            std::fprintf(stderr, "kettlewerk render: %s\n", read.detail.c_str());
        }
        return false;
    }
    // A state just read holds no open device: only its blocks need releasing.
    FreeSequencerBlocks(state);
    if (!readSnapshot(bankPath, bank)) {
        std::fprintf(stderr, "kettlewerk render: %s: %s\n", bankPath.c_str(), text::kCommandFailed);
        return false;
    }
    return true;
}

// Turns the checked arguments into the render's options. With neither --song nor --pattern,
// `start` keeps the default that RenderOptions gives it.
RenderOptions renderOptionsFor(const RenderArgs& a) {
    RenderOptions options;
    if (a.song) {
        options.start = RenderOptions::Start::Song;
    } else if (a.pattern) {
        options.start = RenderOptions::Start::Pattern;
        // From the user's count to an index: --pattern 1 becomes 0.
        options.pattern = *a.pattern - 1;
    }
    // Here 0 stands for "not given", for the seconds below as well; readValue() refuses 0 for
    // both, so a typed value cannot be confused with it.
    options.passes = a.passes ? static_cast<std::uint64_t>(*a.passes) : 0;
    options.seconds = a.seconds ? *a.seconds : 0.0;
    options.bpm = a.bpm ? *a.bpm : 0;
    options.sampleRate = a.rate ? *a.rate : 48000;
    options.synth.mode =
        a.generalMidi ? SynthChannelMode::GeneralMidi : SynthChannelMode::DrumsOnAllChannels;
    options.synth.soundFont = a.soundFont ? *a.soundFont : std::string();
    return options;
}

// Ctrl-C, a kill or a closed terminal cancel the render, which then removes its temporary file:
// dying at once would leave it behind.
void cancelOnSignals() {
    g_cancelRequested = 0;
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        // The braces zero the fields not set below, sa_flags among them; otherwise sigaction would
        // be handed whatever was on the stack.
        struct sigaction action {};
        action.sa_handler = onCancelSignal;
        sigemptyset(&action.sa_mask);
        ::sigaction(number, &action, nullptr);
    }
}

// Returns 0 when the file was written or help was shown, 1 when the bank or the render failed or
// was cancelled, and 2 for a wrong command line.
int runRender(const GlobalOptions&, const std::vector<std::string>& args) {
    RenderArgs a;
    if (const int status = parseArgs(args, &a); status >= 0) {
        return status;
    }
    // parseArgs() lets only exactly two names through, so both indexes exist.
    const std::string& bankPath = a.files[0];
    const std::string& wavPath = a.files[1];
    BankSnapshot bank;
    if (!readBank(bankPath, &bank)) {
        return 1;
    }
    const RenderOptions options = renderOptionsFor(a);
    // Installed just before rendering: until here nothing has been written, so a signal may end
    // the program in the usual way.
    cancelOnSignals();
    ProgressBar bar;
    // The callback does two jobs: it draws the bar, and it returns false once a signal has come,
    // which is how the render learns that it should stop.
    const RenderResult result = renderBank(bank, wavPath, options, [&](double done) {
        bar.show(done);
        return g_cancelRequested == 0;
    });
    // Comes before the messages below, which would otherwise continue the bar's line.
    bar.finish();
    switch (result.status) {
    case RenderStatus::Ok:
        // The cast keeps the fraction of a second: 72000 frames at 48000 Hz print as 1.50 s, where
        // whole-number division would give 1.
        std::fprintf(stderr, "kettlewerk render: wrote %s: %.2f s at %d Hz, %llu notes\n",
                     wavPath.c_str(), static_cast<double>(result.frames) / options.sampleRate,
                     options.sampleRate, static_cast<unsigned long long>(result.notes));
        return 0;
    case RenderStatus::Cancelled:
        std::fprintf(stderr, "kettlewerk render: cancelled; no file written\n");
        return 1;
    case RenderStatus::Failed:
        break;
    }
    std::fprintf(stderr, "kettlewerk render: %s\n", result.message.c_str());
    return 1;
}

// Ties the word "render" to runRender(). Being at namespace scope, it is set up without a call
// from anywhere in these functions.
const RegisterCommand kRegisterRender{
    {"render", "render a bank to a WAV file through the built-in synth", runRender}};

} // namespace
} // namespace kw
