// tallow-cli: the command-line front end of Tallowmere.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "command.h"
#include "platform/console.h"

namespace cli {

// Dispatches the program's first argument to a registered command. RegisterCommand fills one
// shared list held as a function-local static, so the list exists on first use, even when a
// registration runs before main. main then takes the name off the arguments, looks it up among the
// sorted commands and returns what the command's run function returns, or a usage code when
// nothing matches.
static std::vector<Command>& Registry() {
    static std::vector<Command> commands;
    return commands;
}

bool RegisterCommand(const Command& command) {
    Registry().push_back(command);
    return true;
}

const std::vector<Command>& Commands() {
    auto& commands = Registry();
    // Sorts the shared list in place on each call, so the order shown does not depend on the order
    // of registration.
    std::sort(commands.begin(), commands.end(),
              [](const Command& a, const Command& b) { return std::strcmp(a.name, b.name) < 0; });
    return commands;
}

void PrintError(const std::string& command, const std::string& message) {
    std::cerr << "tallow-cli " << command << ": " << message << "\n";
}

static void PrintUsage(std::FILE* out) {
    std::fprintf(out, "usage: tallow-cli COMMAND [ARGS...]\n\ncommands:\n");
    for (const auto& c : Commands())
        std::fprintf(out, "  %-14s %s\n  %-14s   %s\n", c.name, c.usage, "", c.summary);
}

}  // namespace cli

int main(int argc, char** argv) {
    platform::UseUtf8Console();
    std::vector<std::string> args = platform::ProgramArguments(argc, argv);
    if (args.empty()) {
        cli::PrintUsage(stderr);
        return cli::kExitUsage;
    }
    std::string name = args.front();
    args.erase(args.begin());
    if (name == "--help" || name == "-h" || (name == "help" && args.empty())) {
        cli::PrintUsage(stdout);
        return cli::kExitOk;
    }
    // "tallow-cli help NAME" and "tallow-cli NAME --help" show one command.
    bool help = std::find(args.begin(), args.end(), "--help") != args.end();
    // "help mount" becomes the name "mount" with help set, and then takes the same path as "mount
    // --help".
    if (name == "help" && !args.empty()) {
        name = args.front();
        help = true;
    }
    for (const auto& c : cli::Commands()) {
        if (name != c.name) continue;
        if (help) {
            std::printf("usage: tallow-cli %s %s\n  %s\n", c.name, c.usage, c.summary);
            return cli::kExitOk;
        }
        return c.run(args);
    }
    cli::PrintError(name, "unknown command (try tallow-cli --help)");
    return cli::kExitUsage;
}
