#include <random>

#include "platform/folders.h"

namespace platform {

std::filesystem::path CreateUniquePrivateFolder(const std::filesystem::path& parent,
                                                const std::string& prefix) {
    // A name taken by someone else is tried again with other letters.
    constexpr int kAttempts = 100;
    constexpr int kRandomLetters = 6;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < kRandomLetters; ++i) name += kLetters[pick(random)];
        const std::filesystem::path folder = parent / name;
        if (CreateNewPrivateFolder(folder)) return folder;
        std::error_code ec;
        // A parent that is not there fails every name alike.
        if (!std::filesystem::is_directory(parent, ec)) break;
    }
    return {};
}

}  // namespace platform
