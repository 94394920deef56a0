#pragma once
// Where the build is, for tests that run its programs or load its modules.

#include <filesystem>

namespace testsupport {

// TALLOW_BUILD_DIR (ctest sets it), else the build folder above the folder
// of this test program (<build>/tests/...).
std::filesystem::path BuildFolder();

}  // namespace testsupport
