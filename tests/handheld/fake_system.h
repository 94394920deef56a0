#pragma once
// A small fake of the handheld's system for running our built programs on
// the 68000 interpreter: memory, the start-up calls, features, memory calls,
// resources and events. A test adds the calls its program needs by
// overriding Trap. Every system call leaves the scratch registers garbled as
// the system may; an odd word access or a bus error ends the run as a fault.

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "m68k/cpu.h"

namespace handheld_test {

inline constexpr std::uint32_t kMemorySize = 0x400000;
inline constexpr std::uint32_t kAppInfo = 0x80000;
inline constexpr std::uint32_t kLaunchBlock = 0x80100;
inline constexpr std::uint32_t kParams = 0x80200;
inline constexpr std::uint32_t kHeapStart = 0x100000;
inline constexpr std::uint32_t kHeapEnd = 0x300000;

// code 1 of a built program (file in build/handheld/).
std::vector<std::uint8_t> ProgramCode(const char* file);

struct Event {
    std::uint16_t type;
    std::int16_t x = 0, y = 0;
    std::uint16_t chr = 0, modifiers = 0;
};

class FakeSystem {
  public:
    FakeSystem();
    virtual ~FakeSystem() = default;

    // Runs code from its start with a launch code and launch block; true
    // when PilotMain returned.
    bool Run(const std::vector<std::uint8_t>& code, std::uint16_t cmd, std::uint32_t launchBlock);

    std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint32_t> features;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::vector<std::uint8_t>> resources;
    std::deque<Event> events;  // then appStopEvent
    std::string fault;
    std::vector<std::string> unexpected;
    std::uint32_t pilotMainResult = 0;

    std::uint32_t Get16(std::uint32_t a) const;
    std::uint32_t Get32(std::uint32_t a) const;
    void Put16(std::uint32_t a, std::uint32_t v);
    void Put32(std::uint32_t a, std::uint32_t v);
    std::string Text(std::uint32_t a) const;
    void PutText(std::uint32_t a, const std::string& s);
    std::uint8_t* At(std::uint32_t a) { return mem_.data() + a; }

  protected:
    // A call the fake does not know: true when the test's fake handled it.
    virtual bool Trap(m68k::Cpu& c, std::uint16_t trap, std::uint32_t selector) = 0;
    std::uint32_t Arg16(std::uint32_t at) const { return Get16(cpu_.a[7] + at); }
    std::uint32_t Arg32(std::uint32_t at) const { return Get32(cpu_.a[7] + at); }
    std::uint32_t Alloc(std::uint32_t size);

    std::vector<std::uint8_t> mem_;
    m68k::Cpu cpu_;

  private:
    bool Exception(m68k::Cpu& c, unsigned vector);
    bool System(m68k::Cpu& c, std::uint16_t trap);
    std::uint32_t heap_ = kHeapStart;
    std::map<std::pair<std::uint32_t, std::uint16_t>, std::uint32_t> handles_;
};

}  // namespace handheld_test
