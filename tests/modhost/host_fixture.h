/*
 * Gives each module host test its own folder, settings store and host, and the small helpers to
 * feed them. A test writes its input into the folder, loads modules from the build's test module
 * folder or lets a selector or session do so, and then looks at files, the crash guard or the
 * process's library mappings. Where a question would be put to the user, Answer supplies the
 * scripted reply.
 */
#pragma once
// The module host's test fixture and helpers.

#include <gtest/gtest.h>
#include <modhost/host.h>
#include <modhost/selector.h>
#include <modhost/session.h>
#include <modhost/terminal_chooser.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/strings.h>
#include <platform/dynamic_library.h>
#include <testsupport/build_folder.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

// A named namespace: the fixture is one class in every test file.
namespace hosttest {

inline fs::path TestModules() {
    return testsupport::BuildFolder() / "tests" / "modules";
}

// The file name of the test module `base` here.
inline std::string Lib(const char* base) {
    return base + std::string(platform::kModuleExtension);
}

// A file that is missing or cannot be opened reads as an empty string, so an empty result does not
// prove that the file exists.
inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteAll(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out << s;
}

inline bool Mapped(const std::string& file_name) {
    return ReadAll("/proc/self/maps").find(file_name) != std::string::npos;
}

class Host : public ::testing::Test {
  protected:
    // The process id and test name keep tests running side by side apart, and a folder left by an
    // earlier run is cleared first. English is set because tests compare message texts.
    void SetUp() override {
        palm::SetStringLanguage(palm::Language::English);
        dir_ = fs::temp_directory_path() / ("modhost_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        settings_ = std::make_unique<platform::SettingsStore>(dir_ / "Tallowmere.ini");
        host_ = std::make_unique<modhost::ModuleHost>(*settings_);
    }
    void TearDown() override {
        // The host goes before the folder, because the folder can hold module files it has loaded
        // and holds its settings file.
        host_.reset();
        fs::remove_all(dir_);
    }

    // Writes the file on every call, also when it is used only to build an expected path: a second
    // call with the same name puts back a file that was deleted.
    std::string File(const std::string& name, const std::string& content = "data") {
        WriteAll(dir_ / name, content);
        return (dir_ / name).string();
    }

    // "" means that no call is open, "?" that the guard was never written, and other text names
    // the call in progress.
    std::string Guard() const { return settings_->GetText("debug", "ModuleCall", "?"); }

    std::vector<std::string> Names() {
        std::vector<std::string> names;
        for (const auto& m : host_->Modules()) names.push_back(host_->GetName(*m));
        return names;
    }

    fs::path dir_;
    std::unique_ptr<platform::SettingsStore> settings_;
    std::unique_ptr<modhost::ModuleHost> host_;
};

// The terminal or window answering for the user in the tests.
struct Answer {
    int row = -1;  // -1: cancel
    bool forAll = false;
    int asked = 0;
    // The returned function keeps a pointer to this Answer, so the Answer must outlive it. The
    // "for all" box is set before Accept or Cancel ends the question.
    modhost::ModuleChooser Chooser() {
        return [this](modhost::ModuleSelector& s) {
            ++asked;
            s.SetForAllFollowing(forAll);
            if (row < 0) return s.Cancel();
            s.SelectRow(row);
            return s.Accept();
        };
    }
};

inline modhost::ConvertRequest Import(const std::string& file, bool offerNone = false) {
    modhost::ConvertRequest r;
    r.file = file;
    r.offerNone = offerNone;
    return r;
}

}  // namespace hosttest
