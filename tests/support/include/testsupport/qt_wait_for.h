#pragma once
// WaitFor for the Qt tests: the event loop runs while waiting, so queued
// signals and timers get through. Header only: the support library itself
// has no Qt.

#include <QTest>

#include "testsupport/wait_for.h"

namespace testsupport::qt {

inline bool WaitFor(const std::function<bool()>& done, int limitMs, int stepMs = 20) {
    return testsupport::WaitFor(done, std::chrono::milliseconds(limitMs), std::chrono::milliseconds(stepMs),
                                [](std::chrono::milliseconds step) { QTest::qWait(int(step.count())); });
}

}  // namespace testsupport::qt
