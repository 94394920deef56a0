// The manual pages render, and the one of tallow-cli describes every
// command the program lists.

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "fixtures.h"

namespace {

using namespace shellext_test;

// Collects what a command prints and drops its exit status, so a command that fails gives an empty
// or partial text for the caller's checks to trip over.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = popen((command + " 2>/dev/null").c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

fs::path Page(const std::string& name) {
    return BuildDir() / "share" / "man" / "man1" / (name + ".1");
}

TEST(ManualPages, Render) {
    // The page of tallow stands for the whole set: if it was built, a missing one of the others is
    // a failure and not a skip.
    if (!fs::exists(Page("tallow"))) GTEST_SKIP() << "scdoc missing: no manual pages built";
    const bool haveMan = std::system("command -v man >/dev/null 2>&1") == 0;
    for (const char* page : {"tallow", "tallow-cli", "palmsim", "tallow-thumbnailer"}) {
        ASSERT_TRUE(fs::exists(Page(page))) << page;
        if (!haveMan) continue;
        const std::string text = Output("MANWIDTH=80 man -l '" + Page(page).string() + "'");
        EXPECT_NE(text.find("NAME"), std::string::npos) << page;
        EXPECT_NE(text.find(page), std::string::npos) << page;
    }
}

TEST(ManualPages, TallowCliCoversEveryCommand) {
    const fs::path cli = BuildDir() / "bin" / "tallow-cli";
    if (!fs::exists(Page("tallow-cli")) || !fs::exists(cli)) GTEST_SKIP() << "no page or no tallow-cli";
    const std::string page = ReadAll(Page("tallow-cli"));
    std::istringstream help(Output("'" + cli.string() + "' --help"));
    int commands = 0;
    bool listing = false;
    for (std::string line; std::getline(help, line);) {
        if (line == "commands:") listing = true;
        // "  name   args" lines name a command; deeper lines describe it.
        if (!listing || line.size() < 3 || line[0] != ' ' || line[1] != ' ' || line[2] == ' ') continue;
        // The name runs from column 2 to the next space: in "  info   FILE" that space is at 6, so
        // 4 characters are taken. Without one, substr takes the rest of the line.
        const std::string name = line.substr(2, line.find(' ', 2) - 2);
        ++commands;
        // The page is searched in its roff source, where \fB and \fR switch bold on and off.
        EXPECT_NE(page.find("\\fB" + name + "\\fR"), std::string::npos) << name;
    }
    // If the help's layout changed, the loop might match no line and pass, so at least 11 commands
    // are demanded.
    EXPECT_GT(commands, 10);
}

}  // namespace
