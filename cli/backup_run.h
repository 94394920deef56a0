#pragma once
// One backup over a connected session, as `tallow-cli backup` runs it and
// `tallow-cli serve` runs it on every connection.

#include <filesystem>
#include <string>

namespace cli {

class DeviceSession;

struct BackupRequest {
    std::filesystem::path folder;  // empty: the program's backup folder of the handheld's user
    bool withCards = false;
    bool force = false;     // into another user's backup folder too
    bool snapshot = false;  // a dated snapshot in the folder
    int keep = 0;           // snapshots to keep; 0 = all
    std::string exclude;    // the exclude list, when haveExclude
    bool haveExclude = false;
};

// Backs up the handheld of `session` (connected); the command's exit code.
int BackupOnSession(DeviceSession& session, const BackupRequest& request);

}  // namespace cli
