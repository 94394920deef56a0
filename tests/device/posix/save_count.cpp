// Saves counted from inotify's renames into the folder.

#include "../save_count.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace devtest {

// The watch is in place before work runs, so the kernel queues the renames meanwhile and they are
// counted afterwards.
std::optional<int> SavesOf(const std::filesystem::path& folder, const std::string& name,
                           const std::function<void()>& work) {
    // Non-blocking, so the read loop ends with EAGAIN once the queue is empty instead of waiting
    // for another event.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO) < 0) {
        ADD_FAILURE() << "cannot watch " << folder;
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    work();
    int saves = 0;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
        for (char* p = buffer; p < buffer + got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            if (event->len > 0 && name == event->name) ++saves;
            // Events vary in size: len counts the padded name behind the fixed header.
            p += sizeof(inotify_event) + event->len;
        }
    }
    close(fd);
    return saves;
}

}  // namespace devtest
