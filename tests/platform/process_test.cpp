/*
 * Starts a real program and checks its folder and arguments, then checks an event that releases
 * one wait per set. The launched script leaves its findings in a file, which the test polls for,
 * since the launch is not taken to mean that the script has finished.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <testsupport/platform_skip.h>
#include <testsupport/temp_folder.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/event.h"

using testsupport::TempFolder;

TEST(LaunchProgram, RunsInTheProgramsFolderWithItsArguments) {
    TALLOW_SKIP_ON_WINDOWS("the program it starts is a shell script");
    TempFolder dir;
    auto script = dir / "tool.sh";
    {
        // The inner block closes the script before it is started; Linux refuses to execute a file
        // still open for writing.
        std::ofstream out(script);
        // Both lines go to out.tmp, which is then renamed, so out.txt is complete as soon as it
        // exists.
        out << "#!/bin/sh\npwd > out.tmp && echo \"$1|$2\" >> out.tmp && mv out.tmp out.txt\n";
    }
    std::filesystem::permissions(script, std::filesystem::perms(0755));
    ASSERT_TRUE(platform::LaunchProgram(script.string(), {"first arg", "second"}));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(dir / "out.txt") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(dir / "out.txt");
    std::string folder, args;
    std::getline(in, folder);
    std::getline(in, args);
    EXPECT_EQ(std::filesystem::path(folder), dir.path());
    // The blank inside "first arg" does not split it: it arrives as one argument.
    EXPECT_EQ(args, "first arg|second");
    EXPECT_FALSE(platform::LaunchProgram((dir / "missing").string(), {}));
}

TEST(AutoResetEvent, WakesOnceAndTimesOut) {
    platform::AutoResetEvent event;
    EXPECT_FALSE(event.Wait(std::chrono::milliseconds(1)));
    // The set may come before or during the wait below. Both have to work, so an early set is
    // remembered.
    std::thread setter([&] { event.Set(); });
    EXPECT_TRUE(event.Wait(std::chrono::seconds(5)));
    setter.join();
    EXPECT_FALSE(event.TryWait()) << "reset by the wait that saw it";
}
