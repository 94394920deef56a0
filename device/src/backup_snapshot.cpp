// Dated backup snapshots.

#include "device/backup_snapshot.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "platform/folders.h"

namespace device {
namespace fs = std::filesystem;
namespace {

// IsSnapshotName and the sort in ListSnapshots both cut a name at this length, so it has to change
// together with the format string in Stamp.
constexpr std::size_t kStampLength = 17;  // "YYYY-MM-DD_HHMMSS"
// IsSnapshotName accepts at most two digits after the dash, so a higher limit here would make
// folders that ListSnapshots does not see.
constexpr int kMaxSameSecond = 99;

bool Digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::string Stamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d_%H%M%S", &local);
    return text;
}

// Links (or copies) every file below `from` into `to`, folders as folders.
bool LinkTree(const fs::path& from, const fs::path& to, std::string* error) {
    // A hard link gives the new snapshot the same file on disk, not a second copy of its bytes. To
    // update such a file later, replace it: writing into it would change the earlier snapshot too.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path target = to / it->path().lexically_relative(from);
        const fs::file_status status = it->symlink_status(ec);
        if (fs::is_directory(status)) {
            // The iterator gives a folder before its contents, so the target folder exists by the
            // time the first file is linked into it.
            if (!platform::EnsurePrivateFolder(target)) {
                *error = "cannot create " + target.string();
                return false;
            }
        } else if (fs::is_regular_file(status)) {
            fs::create_hard_link(it->path(), target, ec);
            if (ec) {
                // No hard links here: a copy that keeps the date, which the
                // next backup compares.
                ec.clear();
                const auto written = fs::last_write_time(it->path(), ec);
                if (!ec) fs::copy_file(it->path(), target, ec);
                if (!ec) fs::last_write_time(target, written, ec);
            }
            if (ec) {
                *error = "cannot link " + target.string() + ": " + ec.message();
                return false;
            }
        }
        // Anything else (a symbolic link the user put there) is not a backup.
    }
    if (ec) *error = "cannot read " + from.string() + ": " + ec.message();
    return !ec;
}

}  // namespace

bool IsSnapshotName(std::string_view name) {
    if (name.size() < kStampLength) return false;
    const std::string_view stamp = name.substr(0, kStampLength);
    if (!Digits(stamp.substr(0, 4)) || stamp[4] != '-' || !Digits(stamp.substr(5, 2)) || stamp[7] != '-' ||
        !Digits(stamp.substr(8, 2)) || stamp[10] != '_' || !Digits(stamp.substr(11, 6)))
        return false;
    const std::string_view rest = name.substr(kStampLength);
    // After the stamp come either nothing or a dash with one or two digits: "-2" and "-12" pass, a
    // bare "-" and "-123" do not.
    return rest.empty() || (rest[0] == '-' && Digits(rest.substr(1)) && rest.size() <= 3);
}

std::vector<fs::path> ListSnapshots(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    // A root that is missing or cannot be read ends the loop through `ec`, and the caller gets the
    // names found so far, possibly none.
    for (auto it = fs::directory_iterator(root, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec) && IsSnapshotName(it->path().filename().string()))
            found.push_back(it->path());
    // The names sort by date; "-N" of the same second after the plain name.
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        const std::string x = a.filename().string(), y = b.filename().string();
        if (x.compare(0, kStampLength, y, 0, kStampLength) != 0) return x < y;
        // Within one second the shorter name goes first, so "-2" comes before "-10"; plain text
        // order would turn these round.
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    return found;
}

std::optional<fs::path> MakeSnapshot(const fs::path& root, std::time_t when, std::string* error) {
    if (!platform::EnsurePrivateFolder(root)) {
        *error = "cannot create " + root.string();
        return std::nullopt;
    }
    // Listed before the new folder is made. Otherwise back() below could be the new, empty folder,
    // and it would be filled from itself.
    const std::vector<fs::path> earlier = ListSnapshots(root);
    const std::string stamp = Stamp(when);
    fs::path folder;
    std::error_code ec;
    // The first try is the plain stamp, the second adds "-2", and so on up to "-99".
    for (int n = 1; n <= kMaxSameSecond && folder.empty(); ++n) {
        const fs::path candidate = root / (n == 1 ? stamp : stamp + "-" + std::to_string(n));
        // Made here, for its owner only, so that two runs never share one.
        if (platform::CreateNewPrivateFolder(candidate)) folder = candidate;
    }
    if (folder.empty()) {
        *error = "cannot create a snapshot folder for " + stamp + " in " + root.string();
        return std::nullopt;
    }
    // The new snapshot starts as the newest earlier one. With no earlier snapshot it is returned
    // as an empty folder.
    if (!earlier.empty() && !LinkTree(earlier.back(), folder, error)) {
        // A half-filled folder would be listed as the newest snapshot and become the base of the
        // next one, so it is removed again.
        fs::remove_all(folder, ec);
        return std::nullopt;
    }
    return folder;
}

std::vector<fs::path> PruneSnapshots(const fs::path& root, int keep) {
    std::vector<fs::path> removed;
    std::vector<fs::path> all = ListSnapshots(root);
    keep = std::max(keep, 1);
    // The list runs from old to new, so the newest `keep` stay: of 5 snapshots with `keep` 2,
    // indexes 0, 1 and 2 go. Since `keep` is at least 1, the newest is not removed here.
    for (std::size_t i = 0; i + std::size_t(keep) < all.size(); ++i) {
        std::error_code ec;
        fs::remove_all(all[i], ec);
        // Only folders removed without an error are returned; a failed one does not stop the rest.
        if (!ec) removed.push_back(all[i]);
    }
    return removed;
}

}  // namespace device
