#pragma once
// Waiting for a condition with a limit, so a test that goes wrong fails
// instead of hanging.

#include <chrono>
#include <functional>

namespace testsupport {

// Calls `done` until it answers true (then true) or `limit` has passed
// (then false). Between the calls `pause(step)` runs; by default the thread
// sleeps for `step`.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(20),
             const std::function<void(std::chrono::milliseconds)>& pause = {});

}  // namespace testsupport
