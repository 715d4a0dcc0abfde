#include "app/CommandRegistry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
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
             "Kettlewerk is a drum-pattern step sequencer that plays its patterns on external\n"
             "MIDI instruments.\n"
             "\n"
             "Options:\n"
             "  --midi=alsa|jack|virtual|none  the MIDI system to use (default: ALSA where the\n"
             "                                 sequencer exists, else JACK, else none)\n"
             "  --log FILE                     write every MIDI message sent to FILE\n"
             "  -h, --help                     show this help and exit\n"
             "  -V, --version                  show the version and exit\n");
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
}

} // namespace
} // namespace kw

int main(int argc, char** argv) {
    using namespace kw;
    GlobalOptions options;
    options.argc = argc;
    options.argv = argv;
    std::vector<std::string> rest;
    int i = 1;
    // Global options come before the sub-command; everything from the first other word on belongs
    // to the sub-command (or, without one, to the desktop program).
    for (; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            printHelp(stdout);
            return 0;
        }
        if (arg == "-V" || arg == "--version") {
            std::printf("kettlewerk %s\n", KW_VERSION);
            return 0;
        }
        if (arg.rfind("--midi=", 0) == 0 || arg == "--midi") {
            std::string value;
            if (arg == "--midi") {
                if (i + 1 >= argc) {
                    std::fprintf(stderr, "kettlewerk: --midi needs a value\n");
                    return 2;
                }
                value = argv[++i];
            } else {
                value = arg.substr(7);
            }
            if (!parseMidiApi(value, &options.midi)) {
                std::fprintf(stderr,
                             "kettlewerk: unknown MIDI system '%s' (use alsa, jack, "
                             "virtual or none)\n",
                             value.c_str());
                return 2;
            }
            continue;
        }
        if (arg.rfind("--log=", 0) == 0) {
            options.logPath = arg.substr(6);
            continue;
        }
        if (arg == "--log") {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kettlewerk: --log needs a file name\n");
                return 2;
            }
            options.logPath = argv[++i];
            continue;
        }
        break;
    }
    std::string name;
    if (i < argc && argv[i][0] != '-' && findCommand(argv[i])) {
        name = argv[i++];
    }
    for (; i < argc; ++i) {
        rest.emplace_back(argv[i]);
    }
    if (const Command* command = findCommand(name)) {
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
