#pragma once
// The terminal a command-line program runs in: its arguments, whether a
// standard stream is one, its width, and Ctrl-C.

#include <string>
#include <vector>

namespace platform {

// The program's arguments after its name, in UTF-8 (Windows hands main()
// them in the system's code page; the wide command line has them all).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The program writes UTF-8: a console shows it as such (Windows: the
// console's output code page). Once, at the start.
void UseUtf8Console();

enum class StandardStream { kInput, kOutput, kError };

// Whether the stream is an interactive terminal (not a file, pipe or null
// device). For output streams that are, the escape sequences of a progress
// line ("\r", ESC [ K) are made to work.
bool IsTerminal(StandardStream stream);

// Columns of the terminal the error stream shows on; 0 when unknown.
int TerminalColumns();

// Calls `handler` at each Ctrl-C instead of ending the program. It may run
// in a signal handler or on a thread of its own, so it does only what is
// safe there: atomics and QuitAtOnce.
void OnInterrupt(void (*handler)());

// Writes `message` to the error stream and ends the process with `code` at
// once, without running destructors or flushing streams. Safe in the
// handler of OnInterrupt.
[[noreturn]] void QuitAtOnce(const char* message, int code);

}  // namespace platform
