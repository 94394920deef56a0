#pragma once
// A program the test starts (tallow-cli mount, palmsim) with its output in a
// file; killed at the end unless it has ended by itself.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
  public:
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    // argv[0] is the program's path. The child runs in `folder` with
    // TALLOW_HOME=home, stdin from /dev/null, stdout and stderr appended to
    // `output`. False when it cannot be started.
    bool Start(const std::vector<std::string>& argv, const std::string& folder, const std::string& home,
               const std::string& output);
    bool Running();
    // Waits up to `limit` for the end: the exit code; -1 for a signal or a
    // child that did not end.
    int Wait(std::chrono::milliseconds limit);
    // SIGKILL, and the end is collected.
    void Kill();

  private:
    pid_t pid_ = -1;
    int code_ = -1;
};

}  // namespace testsupport
