/*
 * Polls a condition against the steady clock, so changes to the system time do not affect the
 * limit.
 */
#include "testsupport/wait_for.h"

#include <thread>

namespace testsupport {

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step, const std::function<void(std::chrono::milliseconds)>& pause) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        // Checked only after `done` said no, so even a zero limit gets one try. A long `done` or
        // pause can overrun the limit.
        if (std::chrono::steady_clock::now() - start > limit) return false;
        if (pause)
            pause(step);
        else
            std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace testsupport
