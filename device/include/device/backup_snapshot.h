#pragma once
// Dated backup snapshots: a folder of backups in which every run makes a
// folder named by its date, "YYYY-MM-DD_HHMMSS", each one a complete
// backup folder (BACKUP.INI, database files, card folders) that restore
// takes as it is. A new snapshot starts as hard links to the files of the
// latest one, so the incremental backup into it transfers only what changed
// and unchanged files take no room twice. Backups never write into a file
// in place (they write a new file and rename it over the old name), so a
// change in the new snapshot never reaches the earlier ones.

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace device {

// "2026-12-21_170501", also with a suffix "-2", "-3" ... for a second
// snapshot within the same second.
bool IsSnapshotName(std::string_view name);

// The snapshot folders directly in `root`, oldest first.
std::vector<std::filesystem::path> ListSnapshots(const std::filesystem::path& root);

// Makes the snapshot folder for `when` (local time) in `root` (made when
// missing, private to its owner) and fills it with hard links to the files
// of the latest snapshot (copies with their dates where the file system
// has no hard links). Nothing, with the reason in *error, when a folder or
// a file cannot be made; a half-made snapshot is removed again.
std::optional<std::filesystem::path> MakeSnapshot(const std::filesystem::path& root, std::time_t when,
                                                  std::string* error);

// Removes the oldest snapshots so that `keep` remain (keep >= 1); the
// folders removed.
std::vector<std::filesystem::path> PruneSnapshots(const std::filesystem::path& root, int keep);

}  // namespace device
