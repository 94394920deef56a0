/*
 * Makes a private folder with a random name, hands out paths below it and deletes the whole tree
 * in the destructor. Paths cross the interface as UTF-8 strings and are converted at each
 * crossing, while path_ stays a native path. The constructor either sets path_ or throws, so the
 * other methods can rely on it.
 */
#include "testsupport/temp_folder.h"

#include <algorithm>
#include <random>
#include <system_error>

#include "platform/utf8_path.h"

namespace testsupport {

TempFolder::TempFolder(const std::string& prefix) {
    // A new folder of a random name; create_directory says whether it was
    // new, so two tests never share one.
    constexpr int kAttempts = 100;
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device seed;
    std::mt19937 random(seed());
    // sizeof counts the closing zero: 37 - 2 = 35 is the index of the last character, '9'.
    std::uniform_int_distribution<int> pick(0, sizeof kLetters - 2);
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    std::error_code ec;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        std::string name = prefix + "-";
        for (int i = 0; i < 6; ++i) name += kLetters[pick(random)];
        // False without an error means the name is taken; either way another name is tried.
        if (std::filesystem::create_directory(base / name, ec)) {
            path_ = base / name;
            std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);  // as mkdtemp
            return;
        }
    }
    throw std::filesystem::filesystem_error("cannot make a temporary folder", base / prefix, ec);
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    // The error code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> TempFolder::Names() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(path_))
        names.push_back(platform::Utf8FromPath(e.path().filename()));
    // The iterator's order is unspecified, so sorting makes the list comparable in tests.
    std::sort(names.begin(), names.end());
    return names;
}

std::string TempFolder::str() const {
    return platform::Utf8FromPath(path_);
}

std::filesystem::path TempFolder::operator/(const std::string& name) const {
    return path_ / platform::PathFromUtf8(name);
}

}  // namespace testsupport
