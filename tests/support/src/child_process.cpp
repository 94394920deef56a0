// Child processes of tests.

#include "testsupport/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "testsupport/wait_for.h"

namespace testsupport {

// True means only that the fork worked: a failed chdir or exec shows up later as exit code 126 or
// 127. execv does not search PATH, and a relative program or output path is resolved against
// `folder`, since the chdir comes first.
bool ChildProcess::Start(const std::vector<std::string>& argv, const std::string& folder,
                         const std::string& home, const std::string& output) {
    if (argv.empty()) return false;
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
        if (::chdir(folder.c_str()) != 0) ::_exit(126);
        ::setenv("TALLOW_HOME", home.c_str(), 1);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    code_ = -1;
    return true;
}

// Reaps the child once it has ended, keeping its exit code, or -1 when a signal ended it. Clearing
// pid_ stops a later call from waiting for it again.
bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return false;
}

// A timeout also gives -1 and leaves the child running, so the caller still has to call Kill.
int ChildProcess::Wait(std::chrono::milliseconds limit) {
    WaitFor([&] { return !Running(); }, limit, std::chrono::milliseconds(20));
    return Running() ? -1 : code_;
}

void ChildProcess::Kill() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

}  // namespace testsupport
