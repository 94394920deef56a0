// Any file to the virtual handheld and back through tallow-cli install and
// fetch, inside a container database: the bytes come back unchanged.

#include <gtest/gtest.h>
#include <testsupport/cli_fixture.h>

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

class ContainerCli : public cli_test::CliTest {
  protected:
    // Runs tallow-cli with the test's handheld state.
    int Run(const std::string& args, std::string* out = nullptr) {
        const cli_test::Result r = CliTest::Run(args + " " + State());
        if (out) out->append(r.out);
        return r.code;
    }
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
