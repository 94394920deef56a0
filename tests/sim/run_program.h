#pragma once
// Runs a command line through the host's shell and collects what it prints
// (posix/ and win32/ hold the two).

#include <string>

namespace simtest {

// The command's exit status, or -1 when it could not run or did not exit
// normally; its output (stdout) goes to `out`.
int RunCaptured(const std::string& command, std::string& out);

}  // namespace simtest
