/*
 * Looks up a profile, serves its handheld on a pty and keeps the simulator alive for as long as
 * the returned SimRunner lives. An unknown profile or a failed start gives null.
 */
#include "sim_runner.h"

#include <sim/profile.h>
#include <sim/simulator.h>

struct SimRunner::Impl {
    std::unique_ptr<sim::Simulator> run;
};

std::unique_ptr<SimRunner> SimRunner::Start(const std::string& profile, std::string* error, unsigned baud) {
    auto p = sim::FindProfile(profile.empty() ? "default" : profile);
    if (!p) {
        *error = "unknown profile \"" + profile + "\"";
        return nullptr;
    }
    sim::SessionOptions options;
    options.baud = baud;
    options.sessions = 0;  // a new HotSync after every disconnect, until the program ends
    options.pauseBetweenSessions = std::chrono::milliseconds(1000);
    auto run = sim::Simulator::ServePty(sim::Handheld::WithDefaultContent(*p), options, std::string(), error);
    if (!run) return nullptr;
    std::unique_ptr<SimRunner> r(new SimRunner);
    r->impl_ = std::make_unique<Impl>();
    r->path_ = run->SlavePath();
    // Comes after SlavePath is read, since the move leaves run empty.
    r->impl_->run = std::move(run);
    return r;
}

// Defined here because deleting impl_ needs the complete Impl.
SimRunner::~SimRunner() = default;
bool SimRunner::Available() {
    return true;
}
