#pragma once
// Helpers of the tests that load the build's real modules through the host.

#include <gtest/gtest.h>
#include <modhost/host.h>
#include <platform/dynamic_library.h>
#include <testsupport/build_folder.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace module_test {

namespace fs = std::filesystem;

// A module folder below `parent` that holds only the build's module `file`
// (a link to it, or a copy), so that a test sees that module alone.
inline fs::path FolderWithModule(const fs::path& parent, const std::string& file) {
    const fs::path folder = parent / "modules";
    fs::create_directories(folder);
    std::error_code ec;
    const fs::path built = testsupport::BuildFolder() / "modules" / file;
    fs::create_symlink(built, folder / file, ec);
    // Where links need a privilege (Windows), a copy of the same name.
    if (ec) fs::copy_file(built, folder / file, fs::copy_options::overwrite_existing, ec);
    return folder;
}

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One of the build's real modules alone in a module folder, loaded through
// a host with settings of its own for each test. TALLOW_HOME points below
// the suite's folder, so the module's own settings store is there too.
template <const char* kBaseName>
class RealModuleTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        home_ =
            fs::temp_directory_path() / (std::string(kBaseName) + "_module_" + std::to_string(::getpid()));
        fs::remove_all(home_);
        fs::create_directories(home_);
        ::setenv("TALLOW_HOME", home_.string().c_str(), 1);
        modules_ = FolderWithModule(home_, std::string(kBaseName) + platform::kModuleExtension);
    }
    static void TearDownTestSuite() { fs::remove_all(home_); }

    void SetUp() override {
        work_ = home_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(work_);
        settings_ = std::make_unique<platform::SettingsStore>(work_ / "Tallowmere.ini");
        host_ = std::make_unique<modhost::ModuleHost>(*settings_);
        ASSERT_EQ(host_->LoadModules(modules_), 1) << modules_;
        module_ = host_->Find(kBaseName);
        ASSERT_NE(module_, nullptr);
        options_ = modhost::OpenModuleSettings(*module_);
        options_->RemoveSection("options");
    }

    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(work_ / name, std::ios::binary) << bytes;
        return (work_ / name).string();
    }

    static inline fs::path home_;
    static inline fs::path modules_;
    fs::path work_;
    std::unique_ptr<platform::SettingsStore> settings_;
    std::unique_ptr<modhost::ModuleHost> host_;
    modhost::ConversionModule* module_ = nullptr;
    std::unique_ptr<platform::SettingsStore> options_;
};

}  // namespace module_test
