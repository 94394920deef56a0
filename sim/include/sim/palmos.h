#pragma once
// Runs handheld programs (68000 code in a PRC) on the virtual handheld: a
// 68000 core with a high-level layer that answers the system calls
// (trap #15 + trap number) in C++, over the handheld's own databases and
// card volumes. What the layer implements is listed in sim/README.md.

#include <palmdata/rgb_image.h>
#include <sim/handheld.h>

#include <cstdint>
#include <string>
#include <vector>

namespace sim {

class CardService;

// Launch codes the layer knows.
inline constexpr std::uint16_t kLaunchNormal = 0;
inline constexpr std::uint16_t kLaunchCallApplication = 18;  // sysAppLaunchCmdHandleSyncCallApp

// One event of the scripted queue EvtGetEvent hands out.
struct AppEvent {
    std::uint16_t type = 0;  // eType: 0 nil, 1 pen down, 2 pen up, 3 pen move, 4 key down, 22 stop
    std::int16_t x = 0, y = 0;
    std::uint16_t chr = 0, keyCode = 0, modifiers = 0;
};

// Lines of "key CHR [KEYCODE [MODIFIERS]]", "pen X Y" (down and up),
// "pendown X Y", "penup X Y", "penmove X Y", "nil" or "stop"; numbers
// decimal or 0x hex, CHR also a single character; '#' starts a comment.
// False with `error` naming the line when a line is not understood.
bool ParseEventScript(const std::string& text, std::vector<AppEvent>& events, std::string& error);

struct LaunchRequest {
    std::string database;  // the application's database name
    std::uint16_t launchCode = kLaunchNormal;
    // Call-application launch: the desktop's action code and block.
    std::uint16_t action = 0;
    Bytes block;
    std::vector<AppEvent> events;  // a stop event follows the last one
    std::uint64_t budget = 400'000'000;
    bool log = false;              // record every system call
    CardService* cards = nullptr;  // open card files; null: a private set
};

struct LaunchResult {
    enum class End {
        Returned,     // PilotMain returned
        NotFound,     // no such database, or one without code
        BadProgram,   // the code resources cannot be loaded
        Unsupported,  // a system call the layer does not implement
        Fault,        // a bus/address error, illegal instruction or bad system-call argument
        Budget,       // the instruction budget ran out
    };
    End end = End::NotFound;
    std::string message;       // one line: why it ended, when not Returned
    std::uint32_t result = 0;  // PilotMain's result (D0)
    std::uint64_t executed = 0;
    std::vector<std::string> calls;  // with LaunchRequest::log: one line per system call
    palm::RgbImage screen;
    // The call-application reply sent through DlkControl.
    bool replied = false;
    std::uint32_t replyResult = 0;
    Bytes replyData;
    bool changed = false;  // databases or cards changed
};

const char* LaunchEndText(LaunchResult::End end);

// True when the database holds 68000 code (a 'code' resource 1).
bool HasProgramCode(const Database& db);

// Runs the application to its end (or its budget) on the handheld's state.
LaunchResult LaunchApplication(State& state, const LaunchRequest& request);

}  // namespace sim
