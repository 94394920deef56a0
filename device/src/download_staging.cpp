/*
 * Lets a download be written into a private folder inside the target folder and moved out when it
 * is complete. Workers write to WorkerFolder, and MoveOut then places each kept file. The
 * destructor deletes the staging folder, so files not moved out by then are lost.
 */
#include "device/download_staging.h"

#include <filesystem>
#include <system_error>

#include "platform/folders.h"
#include "platform/free_name.h"
#include "platform/utf8_path.h"

namespace device {

namespace fs = std::filesystem;

namespace {
constexpr const char* kStagingPrefix = ".tallow-fetch-";
}

DownloadStaging::DownloadStaging(const std::string& target, bool active) : target_(target) {
    if (target_.empty() || target_.back() != '/') target_ += '/';
    if (!active) return;
    const fs::path made =
        platform::CreateUniquePrivateFolder(platform::PathFromUtf8(target_), kStagingPrefix);
    if (!made.empty()) folder_ = platform::Utf8FromPath(made);
}

DownloadStaging::~DownloadStaging() {
    Remove();
}

std::string DownloadStaging::WorkerFolder() const {
    return Active() ? folder_ + "/" : target_;
}

std::string DownloadStaging::MoveOut(const std::string& kept, bool database) {
    if (!Active() || kept.empty()) return kept;
    const fs::path from = platform::PathFromUtf8(kept);
    // Files that do not lie directly in the staging folder are returned unmoved.
    if (from.parent_path().lexically_normal() != platform::PathFromUtf8(folder_).lexically_normal())
        return kept;
    // Databases replace a file of the same name; other files get a free name.
    if (database) return MoveReplacing(kept, target_);
    return platform::Utf8FromPath(
        platform::MoveToFreeName(from, platform::PathFromUtf8(target_), from.filename()));
}

void DownloadStaging::Remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(platform::PathFromUtf8(folder_), ec);
    folder_.clear();
}

std::string MoveReplacing(const std::string& from, const std::string& folder) {
    const fs::path source = platform::PathFromUtf8(from);
    const fs::path to = platform::PathFromUtf8(folder) / source.filename();
    std::error_code ec;
    fs::rename(source, to, ec);
    // A rename fails across file systems, for example, so the file is copied and the source
    // removed. An empty result means that nothing was delivered.
    if (ec) {
        ec.clear();
        if (!fs::copy_file(source, to, fs::copy_options::overwrite_existing, ec) || ec) return {};
        fs::remove(source, ec);
    }
    return platform::Utf8FromPath(to);
}

}  // namespace device
