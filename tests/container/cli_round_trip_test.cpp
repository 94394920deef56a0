// Any file to the virtual handheld and back through tallow-cli install and
// fetch, inside a container database: the bytes come back unchanged.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ContainerCli : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* build = std::getenv("TALLOW_BUILD_DIR");
        ASSERT_TRUE(build) << "TALLOW_BUILD_DIR not set";
        program_ = std::string(build) + "/bin/tallow-cli";
        if (!fs::exists(program_)) GTEST_SKIP() << "no " << program_;
        char pattern[] = "/tmp/container-cli-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        home_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        if (!home_.empty()) fs::remove_all(home_, ec);
    }
    // Runs tallow-cli in the test's folder with its own home and handheld state.
    int Run(const std::string& args, std::string* out = nullptr) {
        const std::string command = "cd '" + home_ + "' && TALLOW_HOME='" + home_ + "/home' '" + program_ +
                                    "' " + args + " --sim-state '" + home_ + "/state' </dev/null 2>>'" +
                                    home_ + "/stderr.txt'";
        FILE* p = popen(command.c_str(), "r");
        if (!p) return -1;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0)
            if (out) out->append(buffer, n);
        const int status = pclose(p);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string program_;
    std::string home_;
};

TEST_F(ContainerCli, FilesGoToTheHandheldAndComeBackByteForByte) {
    fs::create_directory(home_ + "/out");
    for (const std::size_t size : {0u, 1u, 64000u, 64001u, 1000000u}) {
        SCOPED_TRACE(size);
        const std::string name = "file-" + std::to_string(size) + ".zip";
        std::string bytes(size, '\0');
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
        std::ofstream(home_ + "/" + name, std::ios::binary) << bytes;

        std::string out;
        ASSERT_EQ(Run("install " + name, &out), 0) << out << ReadAll(home_ + "/stderr.txt");
        EXPECT_NE(out.find("installed " + name), std::string::npos) << out;
        // The converted database was a temporary file of the install.
        EXPECT_FALSE(fs::exists(home_ + "/file-" + std::to_string(size) + ".PRC"));

        out.clear();
        ASSERT_EQ(Run("fetch '" + name + "' --to out", &out), 0) << out << ReadAll(home_ + "/stderr.txt");
        ASSERT_TRUE(fs::exists(home_ + "/out/" + name)) << out;
        EXPECT_TRUE(ReadAll(home_ + "/out/" + name) == bytes);
    }
    std::string list;
    ASSERT_EQ(Run("list --ram --details", &list), 0);
    EXPECT_NE(list.find("file-1000000.zip"), std::string::npos) << list;
}

}  // namespace
