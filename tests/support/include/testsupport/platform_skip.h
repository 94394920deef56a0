#pragma once
// Tests of behaviour only one platform has skip on the other, saying why.

#include <gtest/gtest.h>

#ifdef _WIN32
#define TALLOW_SKIP_ON_WINDOWS(why) GTEST_SKIP() << "not on Windows: " << why
#else
#define TALLOW_SKIP_ON_WINDOWS(why) static_cast<void>(0)
#endif
