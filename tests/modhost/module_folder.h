#pragma once
// Helpers of the tests that load the build's real modules through the host.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace module_test {

namespace fs = std::filesystem;

// TALLOW_BUILD_DIR, else the build folder above tests/ where this test runs from.
inline fs::path BuildDir() {
    const char* d = std::getenv("TALLOW_BUILD_DIR");
    if (d != nullptr && *d != '\0') return fs::path(d);
    std::error_code ec;
    return fs::read_symlink("/proc/self/exe", ec).parent_path().parent_path();
}

// A module folder below `parent` that holds only the build's module `file`
// (a link to it), so that a test sees that module alone.
inline fs::path FolderWithModule(const fs::path& parent, const std::string& file) {
    const fs::path folder = parent / "modules";
    fs::create_directories(folder);
    std::error_code ec;
    fs::create_symlink(BuildDir() / "modules" / file, folder / file, ec);
    return folder;
}

inline std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace module_test
