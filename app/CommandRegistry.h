// The command-line face of the program: global options and an optional sub-command with its
// arguments. The global options (--midi, --log) may stand anywhere on the line; main() takes them
// out and hands the sub-command every other word in its order, also words typed before the
// sub-command's name, so each sub-command parses its own options in any order among its arguments.
//
// Each sub-command lives in a file of its own and registers itself with a static RegisterCommand
// object, so adding one means adding a source file to the program and nothing else. The desktop
// program registers under the empty name: it runs when no sub-command is given.
#pragma once

#include "platform/MidiBackends.h"

#include <string>
#include <vector>

namespace kw {

struct GlobalOptions {
    MidiApi midi = MidiApi::Default;
    std::string logPath; // --log FILE: every MIDI message sent, one line each
    int argc = 0;        // the untouched command line, for the toolkit
    char** argv = nullptr;
};

struct Command {
    const char* name;    // "" for the desktop program
    const char* summary; // one line for --help
    // Returns the exit status; `args` are the arguments after the sub-command's name.
    int (*run)(const GlobalOptions& options, const std::vector<std::string>& args);
};

void registerCommand(const Command& command);
const std::vector<Command>& registeredCommands();

struct RegisterCommand {
    explicit RegisterCommand(const Command& command) { registerCommand(command); }
};

} // namespace kw
