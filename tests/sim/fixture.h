#pragma once
#include <gtest/gtest.h>
#include <sim/handheld.h>
#include <sim/simulator.h>

#include <csignal>

#include "test_desktop.h"

namespace simtest {

// Writes to a closed test line must fail, not end the test program.
inline const bool kIgnoreSigpipe = [] {
#ifdef SIGPIPE  // hosts with broken-pipe signals (not Windows)
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return true;
}();

inline sim::SessionOptions FastOptions() {
    sim::SessionOptions o;
    o.ackTimeout = milliseconds(150);
    o.wakeupInterval = milliseconds(150);
    o.idleTimeout = milliseconds(4000);
    o.pauseBetweenSessions = milliseconds(10);
    return o;
}

// A handheld of a profile served on a socket pair, with a test desktop on
// the other end.
struct Rig {
    std::shared_ptr<sim::Handheld> hh;
    std::unique_ptr<sim::Simulator> run;
    std::unique_ptr<TestDesktop> desk;

    explicit Rig(const std::string& profile, sim::SessionOptions options = FastOptions(),
                 bool content = true) {
        auto p = sim::FindProfile(profile);
        EXPECT_TRUE(p.has_value());
        hh = std::make_shared<sim::Handheld>(*p);
        if (content) hh->AddDefaultContent();
        int fd = -1;
        run = sim::Simulator::ServeSocketPair(hh, std::move(options), &fd);
        desk = std::make_unique<TestDesktop>(fd, p->framing == sim::Framing::Network);
    }
    ~Rig() {
        if (run) run->Stop();
    }
    // CMP for serial profiles, the two handshake messages for network ones.
    bool Connect(std::uint32_t rate = 9600) {
        if (hh->Locked([](sim::State& s) { return s.profile.framing; }) == sim::Framing::Network) {
            Bytes hello;
            if (!desk->NetReceive(hello, milliseconds(3000))) return false;
            Bytes answer;
            desk->NetSend(Bytes(50, 0x12));
            if (!desk->NetReceive(answer, milliseconds(3000))) return false;
            desk->NetSend(Bytes(46, 0x13));
            return desk->NetReceive(answer, milliseconds(3000));
        }
        return desk->Accept(rate);
    }
    bool LogHas(const std::string& text) const {
        for (const auto& l : run->Requests())
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    std::string LastLog() const {
        auto r = run->Requests();
        return r.empty() ? std::string() : r.back();
    }
};

}  // namespace simtest
