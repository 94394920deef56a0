/*
 * Runs a shell command through popen and gathers its standard output to the end.
 */
#include "../run_program.h"

#include <sys/wait.h>

#include <cstdio>

namespace simtest {

int RunCaptured(const std::string& command, std::string& out) {
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    const int status = ::pclose(p);
    // A command killed by a signal gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace simtest
