#pragma once
// tallow-cli commands register themselves: each command lives in a file of
// its own (cmd_*.cpp) and adds one TALLOW_CLI_COMMAND at namespace scope.

#include <string>
#include <vector>

namespace cli {

// Exit codes scripts can rely on.
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,   // the command ran but something it was asked failed
    kExitNotFound = 2,  // the thing asked for is not there (no icon, no such database)
    kExitUsage = 64,    // wrong arguments
};

using CommandFunction = int (*)(const std::vector<std::string>& args);

struct Command {
    const char* name;
    const char* usage;    // one line: arguments after the command name
    const char* summary;  // one line: what it does
    CommandFunction run;
};

// Returns true so that it can initialise a static.
bool RegisterCommand(const Command& command);
const std::vector<Command>& Commands();

// Prints "tallow-cli NAME: message" to stderr.
void PrintError(const std::string& command, const std::string& message);

}  // namespace cli

#define TALLOW_CLI_CONCAT2(a, b) a##b
#define TALLOW_CLI_CONCAT(a, b) TALLOW_CLI_CONCAT2(a, b)
#define TALLOW_CLI_COMMAND(name, usage, summary, fn)                        \
    static const bool TALLOW_CLI_CONCAT(tallow_cli_registered_, __LINE__) = \
        ::cli::RegisterCommand(::cli::Command{name, usage, summary, fn})
