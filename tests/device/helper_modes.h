#pragma once
// Suites that reach the on-device helper run once per helper mode: with the
// installed helper's code and with the handheld's built-in answers, and
// expect the same of both.

#include <gtest/gtest.h>

#include <string>

#include "sim_fixture.h"

namespace devtest {

// A test run once per helper mode (instantiate with kHelperModes and
// HelperModeTestName).
class ByHelperMode : public ::testing::TestWithParam<HelperMode> {};

inline std::string HelperModeTestName(const ::testing::TestParamInfo<HelperMode>& info) {
    return HelperModeName(info.param);
}

// A link in one helper mode. Its end checks that every helper call the
// handheld served went that way: a test in code mode whose helper got the
// built-in answers would test nothing new.
struct ModeLink : SimLink {
    explicit ModeLink(HelperMode mode) { helperMode = mode; }
    ~ModeLink() { Check(); }
    void End() {
        Check();
        SimLink::End();
    }
    void Check() const {
        if (!simulator) return;
        const auto against = HelperCallsAgainstMode();
        EXPECT_TRUE(against.empty()) << against.size() << " helper calls not in mode "
                                     << HelperModeName(helperMode) << ", first: " << against.front();
    }
};

}  // namespace devtest
