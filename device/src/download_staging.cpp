#include "device/download_staging.h"

#include <filesystem>
#include <system_error>

#include "platform/folders.h"
#include "platform/free_name.h"

namespace device {

namespace fs = std::filesystem;

namespace {
constexpr const char* kStagingPrefix = ".tallow-fetch-";
}

DownloadStaging::DownloadStaging(const std::string& target, bool active) : target_(target) {
    if (target_.empty() || target_.back() != '/') target_ += '/';
    if (!active) return;
    const std::filesystem::path made = platform::CreateUniquePrivateFolder(target_, kStagingPrefix);
    if (!made.empty()) folder_ = made.string();
}

DownloadStaging::~DownloadStaging() {
    Remove();
}

std::string DownloadStaging::WorkerFolder() const {
    return Active() ? folder_ + "/" : target_;
}

std::string DownloadStaging::MoveOut(const std::string& kept, bool database) {
    if (!Active() || kept.empty()) return kept;
    const fs::path from(kept);
    if (from.parent_path().lexically_normal() != fs::path(folder_).lexically_normal()) return kept;
    if (database) return MoveReplacing(kept, target_);
    return platform::MoveToFreeName(from, target_, from.filename()).string();
}

void DownloadStaging::Remove() {
    if (folder_.empty()) return;
    std::error_code ec;
    fs::remove_all(folder_, ec);
    folder_.clear();
}

std::string MoveReplacing(const std::string& from, const std::string& folder) {
    const fs::path source(from);
    const fs::path to = fs::path(folder) / source.filename();
    std::error_code ec;
    fs::rename(source, to, ec);
    if (ec) {
        ec.clear();
        if (!fs::copy_file(source, to, fs::copy_options::overwrite_existing, ec) || ec) return {};
        fs::remove(source, ec);
    }
    return to.string();
}

}  // namespace device
