#pragma once
// Tests of behaviour only one platform has skip on the other, saying why.

#include <gtest/gtest.h>

#ifdef _WIN32
#define TALLOW_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "not on Windows: " << why
#else
#define TALLOW_SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif

namespace testsupport {

// Whether the platform has ptys (the virtual handheld's serial line), and
// owner/group/other permission bits on files and folders.
#ifdef _WIN32
inline constexpr bool kHavePtys = false;
inline constexpr bool kPosixPermissions = false;
#else
inline constexpr bool kHavePtys = true;
inline constexpr bool kPosixPermissions = true;
#endif

}  // namespace testsupport
