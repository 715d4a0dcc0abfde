// The headless file tools: `info` describes a bank in words, `export` writes its MIDI file, and
// `ports` lists the MIDI devices a bank's device ids refer to.
#include "app/CommandRegistry.h"
#include "app/Profile.h"
#include "app/SynthOutput.h"
#include "files/BankFile.h"
#include "files/MidiFile.h"
#include "platform/Clock.h"
#include "platform/MidiService.h"
#include "sequencer/SequencerState.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kw {
namespace {

// Each command asks this before it parses anything, so --help wins over an unknown option or a
// wrong number of words.
bool wantsHelp(const std::vector<std::string>& args) {
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            return true;
        }
    }
    return false;
}

// Prints the message the desktop program would show, with the file's name once, then the detail
// for the curious.
int reportFailure(const char* command, const std::string& path, const FileReport& report) {
    // Each message gets a line of its own. The result is always 1, which runExport returns as its
    // exit status; loadBank drops it and its callers return 1 themselves.
    for (const std::string& m : report.messages) {
        std::fprintf(stderr, "kettlewerk %s: %s: %s\n", command, path.c_str(), m.c_str());
    }
    if (!report.detail.empty()) {
        std::fprintf(stderr, "kettlewerk %s: %s\n", command, report.detail.c_str());
    }
    return 1;
}

// The words that are not options, in order; false (after saying so) for an option the command
// does not know. `flags` are the options it does know, each set to true when given.
bool splitArguments(const char* command, const std::vector<std::string>& args,
                    std::vector<std::pair<const char*, bool*>> flags,
                    std::vector<std::string>* words) {
    for (const std::string& a : args) {
        // A lone "-" is only one character long and so counts as a word. Nothing marks the end of
        // the options, so a file whose name starts with a dash has to be written as ./-name.
        if (a.size() > 1 && a[0] == '-') {
            auto known = std::find_if(flags.begin(), flags.end(),
                                      [&](const auto& f) { return a == f.first; });
            if (known == flags.end()) {
                std::fprintf(stderr, "kettlewerk %s: unknown option '%s' (see --help)\n", command,
                             a.c_str());
                return false;
            }
            *known->second = true;
            continue;
        }
        words->push_back(a);
    }
    return true;
}

// Why `target` must not be overwritten with a MIDI file, or empty: it is the bank being exported,
// or another bank. Either would lose a musician's work to a typing slip.
std::string exportTargetProblem(const std::string& bankPath, const std::string& target) {
    struct stat bank {};
    struct stat out {};
    if (::stat(target.c_str(), &out) != 0) {
        return {}; // a new file
    }
    // Device and inode are compared instead of the paths, because the same file can be spelled in
    // several ways: ./a.kwk, a symbolic link or a hard link to the bank are all recognised here.
    if (::stat(bankPath.c_str(), &bank) == 0 && bank.st_dev == out.st_dev &&
        bank.st_ino == out.st_ino) {
        return "is the bank being exported";
    }
    if (isBankFile(target)) {
        return "is a bank file";
    }
    return {};
}

// Reads a bank without building any blocks: only the decoded copy is needed.
bool loadBank(const char* command, const std::string& path, BankSnapshot* bank) {
    // On failure the reason has been printed and *bank is left as it was, so callers only have to
    // return 1. On success the snapshot must be taken before the blocks are freed, since it is
    // made from them.
    SequencerState* state = nullptr;
    const FileReport report = readBankFile(path, &state);
    if (!report.ok()) {
        reportFailure(command, path, report);
        return false;
    }
    *bank = takeSnapshot(*state);
    FreeSequencerBlocks(state);
    return true;
}

// Reads a fixed-size field that need not end in a zero: the scan stops at the first zero or at
// `size`, whichever comes first, so a completely filled name does not run on into the member
// behind it. Callers pass the sizeof of the array itself.
std::string fieldText(const char* field, std::size_t size) {
    std::size_t n = 0;
    while (n < size && field[n] != '\0') {
        ++n;
    }
    return std::string(field, n);
}

// Counts tracks, not steps: the break leaves a track at its first step with non-zero velocity
// bits, so a track with sixteen triggers adds 1, just like a track with one. Other bits set in a
// step do not count.
int countTracksWithTriggers(const Pattern& p) {
    int n = 0;
    for (const Track& t : p.tracks) {
        for (const std::uint8_t step : t.steps) {
            if ((step & kStepVelocityMask) != 0) {
                ++n;
                break;
            }
        }
    }
    return n;
}

// Returns 0 for help or a described bank, 2 for a wrong command line and 1 when the bank cannot be
// loaded. The description goes to standard output and complaints go to standard error, so the
// output can be piped.
int runInfo(const GlobalOptions&, const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        std::printf("Usage: kettlewerk info BANK.kwk\n\n"
                    "Describes a pattern bank: tempo, default velocity, play mode, the MIDI\n"
                    "devices it uses (by device id, as `kettlewerk ports` lists them), every\n"
                    "pattern and the song. Patterns are numbered from 1 and steps from 1, as the\n"
                    "program shows them.\n");
        return 0;
    }
    std::vector<std::string> words;
    if (!splitArguments("info", args, {}, &words)) {
        return 2;
    }
    if (words.size() != 1) {
        std::fprintf(stderr, "kettlewerk info: expected one bank file (see --help)\n");
        return 2;
    }
    BankSnapshot bank;
    if (!loadBank("info", words[0], &bank)) {
        return 1;
    }
    const SequencerState& s = bank.state;
    std::printf("Tempo: %d BPM\n", s.bpm);
    std::printf("Default velocity: %d\n", s.defaultVelocity);
    std::printf("Play mode: %s\n", s.playMode == 1 ? "Pattern" : "Song");
    std::printf("Output devices:");
    // The arrays start at 0 and the printed ports at 1. A comma follows every port but the last,
    // and the line after the loop adds "none" when there are no ports.
    for (int i = 0; i < s.outCount; ++i) {
        std::printf(" port %d = device %d%s", i + 1, s.outDeviceIds[i],
                    i + 1 < s.outCount ? "," : "");
    }
    std::printf("%s\n", s.outCount == 0 ? " none" : "");
    std::printf("Input devices:");
    for (int i = 0; i < s.inCount; ++i) {
        std::printf(" port %d = device %d%s", i + 1, s.inDeviceIds[i],
                    i + 1 < s.inCount ? "," : "");
    }
    std::printf("%s\n", s.inCount == 0 ? " none" : "");
    // The port is printed as stored, with 0 meaning that there is no line to print, while the
    // channel is stored from 0: a stored 9 is shown as channel 10.
    if (s.controllerPort != 0) {
        std::printf("Controller: input port %d, channel %d\n", s.controllerPort,
                    s.controllerChannel + 1);
    }
    std::printf("Patterns: %zu\n", bank.patterns.size());
    std::printf("  %3s  %-39s  %4s  %-35s  %5s  %5s  %6s\n", "#", "Name", "Last", "Timing", "Loops",
                "Chain", "Tracks");
    for (std::size_t i = 0; i < bank.patterns.size(); ++i) {
        const Pattern& p = bank.patterns[i];
        const std::string timing =
            fieldText(s.presets[p.timingPreset].name, sizeof(s.presets[p.timingPreset].name));
        // lastStep and chainTo are stored from 0 and shown from 1: a lastStep of 15 prints as 16
        // and a chainTo of 2 as pattern 3. A chainTo of -1 would print as 0. loopCount is a plain
        // count and is printed unchanged.
        std::printf("  %3zu  %-39s  %4d  %-35s  %5d  %5d  %6d\n", i + 1,
                    fieldText(p.name, sizeof(p.name)).c_str(), p.lastStep + 1, timing.c_str(),
                    p.loopCount, p.chainTo + 1, countTracksWithTriggers(p));
    }
    std::printf("Song:");
    // Song entries are pattern indices from 0, so 0, 0, 3 prints as 1 1 4 and matches the # column
    // of the table above.
    for (const std::int16_t index : bank.song) {
        std::printf(" %d", index + 1);
    }
    std::printf("%s\n", bank.song.empty() ? " empty" : "");
    return 0;
}

// The target is judged before the bank is read, and nothing is written until the bank has loaded.
// Returns 2 for a wrong command line, and 1 for a refused target, a bank that does not load or a
// failed write.
int runExport(const GlobalOptions&, const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        std::printf("Usage: kettlewerk export [--force] BANK.kwk OUT.mid\n\n"
                    "Writes the bank as a Type-0 Standard MIDI File at 24 ticks per quarter note:\n"
                    "the song, one silent bar, then every pattern once. It is the file the\n"
                    "program writes when a bank is saved under a name ending in MID. An existing\n"
                    "OUT.mid is replaced only once the new file is complete.\n"
                    "\n"
                    "Options:\n"
                    "  --force     write even when OUT.mid is a bank file (or the bank itself)\n");
        return 0;
    }
    bool force = false;
    std::vector<std::string> words;
    if (!splitArguments("export", args, {{"--force", &force}}, &words)) {
        return 2;
    }
    if (words.size() != 2) {
        std::fprintf(stderr, "kettlewerk export: expected a bank file and a MIDI file name "
                             "(see --help)\n");
        return 2;
    }
    const std::string& bankPath = words[0];
    const std::string& target = words[1];
    // Only a bank file is a reason to refuse. An existing file of another kind, such as an earlier
    // export, is replaced without --force.
    if (const std::string problem = exportTargetProblem(bankPath, target);
        !problem.empty() && !force) {
        std::fprintf(stderr,
                     "kettlewerk export: %s %s; it is left as it is (--force writes over it)\n",
                     target.c_str(), problem.c_str());
        return 1;
    }
    BankSnapshot bank;
    if (!loadBank("export", bankPath, &bank)) {
        return 1;
    }
    // A long song makes a file of hundreds of megabytes that takes seconds: a person at a terminal
    // sees it coming along. Scripts and logs (standard error not a terminal) get no such lines.
    MidiFileProgress progress;
    // -1 lies outside 0 to 100, so the first report is printed even at 0 percent. If it is still
    // -1 after the write, no progress line was begun.
    int shownPercent = -1;
    if (::isatty(STDERR_FILENO) != 0) {
        progress = [&](std::size_t done, std::size_t total) {
            // A total of 0 counts as complete, which avoids dividing by zero. Multiplying first
            // keeps the fraction: 50 of 200 gives 5000 / 200 = 25. The line is redrawn only when
            // the whole percentage changes, however often the writer reports.
            const int percent = total == 0 ? 100 : static_cast<int>(done * 100 / total);
            if (percent != shownPercent) {
                shownPercent = percent;
                std::fprintf(stderr, "\rkettlewerk export: %s %3d%%", target.c_str(), percent);
                std::fflush(stderr);
            }
        };
    }
    const FileReport report = writeMidiFile(bank, target, progress);
    // Ends the progress line, so that a failure message or the shell's prompt starts on a new one.
    if (shownPercent >= 0) {
        std::fputc('\n', stderr);
    }
    if (!report.ok()) {
        return reportFailure("export", target, report);
    }
    return 0;
}

// Sets up the MIDI system through makeMidiBackendWithSynth with the profile's synth settings, as
// the desktop program does, so the devices are listed from the same kind of set-up that the window
// uses.
int runPorts(const GlobalOptions& options, const std::vector<std::string>& args) {
    if (wantsHelp(args)) {
        std::printf("Usage: kettlewerk [--midi=alsa|jack|virtual|none] ports\n\n"
                    "Lists the MIDI output and input devices of the chosen MIDI system with the\n"
                    "device ids that banks store for their ports.\n");
        return 0;
    }
    std::vector<std::string> words;
    if (!splitArguments("ports", args, {}, &words)) {
        return 2;
    }
    if (!words.empty()) {
        std::fprintf(stderr, "kettlewerk ports: takes no arguments (see --help)\n");
        return 2;
    }
    // The order of these locals matters: the profile is loaded before its synth settings are read,
    // and because locals are destroyed in reverse, the service goes before the backend and clock
    // it was given.
    SteadyClock clock;
    Profile profile(Profile::defaultPath());
    profile.load();
    auto backend = makeMidiBackendWithSynth(options.midi, clock, profile.path().toStdString(),
                                            profile.synthSettings());
    MidiService midi(*backend, clock);
    std::printf("MIDI system: %s\n", midi.apiName().c_str());
    const std::vector<int> outs = midi.outDeviceIds();
    std::printf("Output devices:%s\n", outs.empty() ? " none" : "");
    for (int id : outs) {
        std::printf("  %d  %s\n", id, midi.outDeviceName(id).c_str());
    }
    const std::vector<int> ins = midi.inDeviceIds();
    std::printf("Input devices:%s\n", ins.empty() ? " none" : "");
    for (int id : ins) {
        std::printf("  %d  %s\n", id, midi.inDeviceName(id).c_str());
    }
    return 0;
}

// Nothing refers to these three objects by name; constructing them at static initialisation is
// what registers the commands.
const RegisterCommand kInfo({"info", "describe a pattern bank in words", &runInfo});
const RegisterCommand kExport({"export", "write a bank as a Standard MIDI File", &runExport});
const RegisterCommand kPorts({"ports", "list the MIDI devices with their ids", &runPorts});

} // namespace
} // namespace kw
