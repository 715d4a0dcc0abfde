#include "app/CommandRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#ifndef KW_VERSION
#define KW_VERSION "0.3.0"
#endif

namespace kw {

std::vector<Command>& commandTable() {
    static std::vector<Command> table;
    return table;
}

void registerCommand(const Command& command) {
    commandTable().push_back(command);
}

const std::vector<Command>& registeredCommands() {
    return commandTable();
}

namespace {

const Command* findCommand(const std::string& name) {
    const auto& table = registeredCommands();
    auto it =
        std::find_if(table.begin(), table.end(), [&](const Command& c) { return name == c.name; });
    return it == table.end() ? nullptr : &*it;
}

void printHelp(std::FILE* out) {
    std::fprintf(
        out, "Usage: kettlewerk [OPTION]... [BANK.kwk]\n"
             "       kettlewerk [OPTION]... COMMAND [ARG]...\n"
             "\n"
             "Kettlewerk is a drum-pattern step sequencer that plays its patterns on its\n"
             "built-in synth, Kettlewerk Synth, or on external MIDI instruments.\n"
             "\n"
             "Options:\n"
             "  --midi=alsa|jack|virtual|none  the MIDI system to use (default: ALSA where the\n"
             "                                 sequencer exists, else JACK, else none)\n"
             "  --log FILE                     write every MIDI message sent to FILE\n"
             "  -h, --help                     show this help and exit\n"
             "  -V, --version                  show the version and exit\n"
             "\n"
             "Options may stand anywhere on the line, before or after the command and its\n"
             "arguments.\n");
    bool header = false;
    for (const Command& c : registeredCommands()) {
        if (c.name[0] == '\0') {
            continue;
        }
        if (!header) {
            std::fprintf(out, "\nCommands (each takes --help):\n");
            header = true;
        }
        std::fprintf(out, "  %-10s %s\n", c.name, c.summary);
    }
    std::fprintf(out,
                 "\n"
                 "Environment:\n"
                 "  NSM_URL   set by an NSM session manager (New Session Manager, RaySession,\n"
                 "            Agordejo): the window then keeps its bank in the session, saves\n"
                 "            it when the manager saves, and names its MIDI ports after the\n"
                 "            session's client\n"
                 "\n"
                 "Files:\n"
                 "  ~/.config/zelb.ini   the recent-file list and the MIDI port names that banks'\n"
                 "                       device ids stand for (under $XDG_CONFIG_HOME when set)\n");
}

// The value of an option written as "--name=value" or as "--name value" (which takes the next
// word, moving `i` on): 1 when `arg` is the option, 0 when it is not, -1 when the value is missing.
int optionValue(const std::string& arg, const char* option, int argc, char** argv, int& i,
                std::string* value) {
    const std::string name = option;
    if (arg.rfind(name + "=", 0) == 0) {
        *value = arg.substr(name.size() + 1);
        return 1;
    }
    if (arg != name) {
        return 0;
    }
    if (i + 1 >= argc) {
        return -1;
    }
    *value = argv[++i];
    return 1;
}

// Users put options where they think of them: `kettlewerk play groove.kwk --midi=virtual` as
// often as `kettlewerk --midi=virtual play groove.kwk`. So the global options are taken from
// anywhere on the line, and every other word keeps its order for the sub-command. Returns the exit
// status when the line is answered or refused here.
std::optional<int> takeGlobalOptions(int argc, char** argv, GlobalOptions* options,
                                     std::vector<std::string>* words, bool* wantsHelp) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        std::string value;
        if (arg == "-h" || arg == "--help") {
            *wantsHelp = true;
            words->push_back(arg); // a sub-command answers its own --help
            continue;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("kettlewerk %s\n", KW_VERSION);
            return 0;
        }
        if (const int got = optionValue(arg, "--midi", argc, argv, i, &value); got != 0) {
            if (got < 0) {
                std::fprintf(stderr, "kettlewerk: --midi needs a value\n");
                return 2;
            }
            if (!parseMidiApi(value, &options->midi)) {
                std::fprintf(stderr,
                             "kettlewerk: unknown MIDI system '%s' (use alsa, jack, "
                             "virtual or none)\n",
                             value.c_str());
                return 2;
            }
            continue;
        }
        if (const int got = optionValue(arg, "--log", argc, argv, i, &value); got != 0) {
            if (got < 0) {
                std::fprintf(stderr, "kettlewerk: --log needs a file name\n");
                return 2;
            }
            options->logPath = value;
            continue;
        }
        words->push_back(arg);
    }
    return std::nullopt;
}

// The sub-command is the first word that names one; words before it (its own options, typed
// early) still go to it, in `rest` with the words after it. Null when no word names one.
const Command* takeCommand(const std::vector<std::string>& words, std::vector<std::string>* rest) {
    const Command* command = nullptr;
    for (const std::string& word : words) {
        if (!command && word[0] != '-') {
            const Command* named = findCommand(word);
            if (named && named->name[0] != '\0') {
                command = named;
                continue;
            }
        }
        rest->push_back(word);
    }
    return command;
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    using namespace kw;
    GlobalOptions options;
    options.argc = argc;
    options.argv = argv;
    std::vector<std::string> words;
    bool wantsHelp = false;
    if (const std::optional<int> answered =
            takeGlobalOptions(argc, argv, &options, &words, &wantsHelp)) {
        return *answered;
    }
    std::vector<std::string> rest;
    const Command* command = takeCommand(words, &rest);
    if (!command && wantsHelp) {
        printHelp(stdout);
        return 0;
    }
    // Without a sub-command, everything goes to the desktop program.
    if (!command) {
        command = findCommand("");
    }
    if (command) {
        return command->run(options, rest);
    }
    if (!rest.empty() && rest.front().rfind("-", 0) == 0) {
        std::fprintf(stderr, "kettlewerk: unknown option '%s'\n", rest.front().c_str());
    } else if (!rest.empty()) {
        std::fprintf(stderr, "kettlewerk: unknown command '%s'\n", rest.front().c_str());
    }
    printHelp(stderr);
    return 2;
}
