// Starting a program, and the scripted events of palmsim --events.
#include <charconv>
#include <sstream>

#include "machine.h"

namespace sim {

namespace {

// Prepares what a simulated program run needs and hands the run to palmos::Machine. An event
// script is turned line by line into the events a program will receive, with the first bad line
// ending the parse. LaunchApplication sizes and clears the screen inside the result, then runs the
// machine, which writes its outcome into that same result.
constexpr palm::FourCharCode kTypeCode = 0x636F6465;  // 'code'
constexpr int kStandardDensity = 72;
constexpr int kStandardSize = 160;
constexpr std::uint32_t kWhite = 0xFFFFFF;

// A single character that is no digit stands for its own code, so "a" gives 97 but "5" gives 5.
// Otherwise the text is decimal, or hex after 0x: "0x1F" gives 31.
bool Number(const std::string& s, long& out) {
    if (s.size() == 1 && !std::isdigit(static_cast<unsigned char>(s[0]))) {
        out = static_cast<unsigned char>(s[0]);
        return true;
    }
    int base = 10;
    std::size_t at = 0;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        at = 2;
    }
    auto [p, ec] = std::from_chars(s.data() + at, s.data() + s.size(), out, base);
    // The whole text has to be used up; "12a" parses as 12 but stops early and is refused.
    return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

const char* LaunchEndText(LaunchResult::End end) {
    switch (end) {
        case LaunchResult::End::Returned:
            return "returned";
        case LaunchResult::End::NotFound:
            return "not found";
        case LaunchResult::End::BadProgram:
            return "bad program";
        case LaunchResult::End::Unsupported:
            return "unimplemented system call";
        case LaunchResult::End::Fault:
            return "fault";
        case LaunchResult::End::Budget:
            return "budget used up";
    }
    return "?";
}

bool HasProgramCode(const Database& db) {
    if (!db.IsResource()) return false;
    // The same condition Machine::Load puts on code 1, where an empty resource counts as none.
    for (const auto& r : db.resources)
        if (r.type == kTypeCode && r.id == 1 && !r.data.empty()) return true;
    return false;
}

// Events are appended as lines are read, so on failure those from earlier lines remain in the
// vector.
bool ParseEventScript(const std::string& text, std::vector<AppEvent>& events, std::string& error) {
    std::istringstream lines(text);
    std::string line;
    for (int n = 1; std::getline(lines, line); ++n) {
        // Cuts at the first # wherever it stands, so the key # itself has to be written as 0x23.
        if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        std::vector<std::string> w;
        for (std::string s; words >> s;) w.push_back(s);
        // Blank and comment lines yield nothing but still count for the line number in errors.
        if (w.empty()) continue;
        std::vector<long> v;
        for (std::size_t i = 1; i < w.size(); ++i) {
            long x = 0;
            if (!Number(w[i], x)) {
                error = "line " + std::to_string(n) + ": " + Quote(w[i]) + " is not a number";
                return false;
            }
            v.push_back(x);
        }
        AppEvent e;
        const std::string& k = w[0];
        bool pen = k == "pen" || k == "pendown" || k == "penup" || k == "penmove";
        if (k == "key" && v.size() >= 1 && v.size() <= 3) {
            e.type = 4;
            e.chr = std::uint16_t(v[0]);
            if (v.size() > 1) e.keyCode = std::uint16_t(v[1]);
            if (v.size() > 2) e.modifiers = std::uint16_t(v[2]);
        } else if (pen && v.size() == 2) {
            e.x = std::int16_t(v[0]);
            e.y = std::int16_t(v[1]);
            // Both "pen" and "pendown" become type 1, pen down.
            e.type = k == "penup" ? 2 : k == "penmove" ? 3 : 1;
        } else if (k == "nil" && v.empty()) {
            e.type = 0;
        } else if (k == "stop" && v.empty()) {
            e.type = 22;
        } else {
            error = "line " + std::to_string(n) + ": " + Quote(line) + " is no event";
            return false;
        }
        events.push_back(e);
        // A tap is two events: "pen 80 20" gives type 1 and then type 2 at the same point.
        if (k == "pen") {
            e.type = 2;
            events.push_back(e);
        }
    }
    return true;
}

LaunchResult LaunchApplication(State& state, const LaunchRequest& request) {
    LaunchResult result;
    auto machine = std::make_unique<palmos::Machine>(state, request, result);
    palmos::Machine& m = *machine;
    m.density = state.profile.screenDensity;
    // Multiplies before dividing to keep densities between the steps exact: 72 gives 160, 108
    // gives 240, 144 gives 320.
    m.screenWidth = m.screenHeight = kStandardSize * m.density / kStandardDensity;
    result.screen.Create(m.screenWidth, m.screenHeight);
    for (int y = 0; y < m.screenHeight; ++y)
        for (int x = 0; x < m.screenWidth; ++x) result.screen.SetPixel(x, y, kWhite);
    // Run turns a Stop into an end and a message in the result, so a failed program still returns
    // normally.
    m.Run();
    return result;
}

}  // namespace sim
