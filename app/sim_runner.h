#pragma once
// The virtual handheld of `tallow --sim`: served on a private pty whose path
// is this run's port.

#include <memory>
#include <string>

class SimRunner {
  public:
    // Starts the handheld of `profile` ("default" when empty). `baud` paces
    // the line like a real cradle (0: as fast as possible). Null with the
    // reason in *error when it cannot run.
    static std::unique_ptr<SimRunner> Start(const std::string& profile, std::string* error,
                                            unsigned baud = 0);
    // Whether this build has the virtual handheld.
    static bool Available();
    ~SimRunner();
    const std::string& PortPath() const { return path_; }

  private:
    SimRunner() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::string path_;
};
