#include "../run_program.h"

#include <cstdio>

namespace simtest {

// Through the command interpreter; _pclose gives the command's exit code.
int RunCaptured(const std::string& command, std::string& out) {
    FILE* p = _popen(command.c_str(), "r");
    if (!p) return -1;
    char buf[512];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    return _pclose(p);
}

}  // namespace simtest
