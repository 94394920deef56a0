#pragma once
// The fixture of the tests that run tallow-cli as a user or a script runs
// it: a folder of its own for each test, the program's home inside it,
// stdin from /dev/null, stdout captured and stderr kept in stderr.txt.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace cli_test {

struct Result {
    int code = -1;
    std::string out;
};

class CliTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* build = std::getenv("TALLOW_BUILD_DIR");
        ASSERT_TRUE(build) << "TALLOW_BUILD_DIR not set";
        program_ = std::string(build) + "/bin/tallow-cli";
        if (!std::filesystem::exists(program_)) GTEST_SKIP() << "no " << program_;
        std::string pattern = "/tmp/cli-test-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern.data()));
        home_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) std::filesystem::remove_all(home_, ec);
    }
    // Runs tallow-cli in the test's folder with its own home; `env` is put
    // in front of the program (NAME='value' ...).
    Result Run(const std::string& args, const std::string& env = "") {
        const std::string command = "cd '" + home_ + "' && TALLOW_HOME='" + home_ + "/home' " + env + " '" +
                                    program_ + "' " + args + " </dev/null 2>>'" + home_ + "/stderr.txt'";
        Result r;
        FILE* p = popen(command.c_str(), "r");
        if (!p) return r;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
        const int status = pclose(p);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }
    // The virtual handheld's state kept in the test's folder.
    std::string State() const { return "--sim-state '" + home_ + "/state'"; }

    std::string program_;
    std::string home_;
};

}  // namespace cli_test
