// Backup, restore and ROM commands of tallow-cli.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "arguments.h"
#include "command.h"
#include "device/backup.h"
#include "device/card_workers.h"
#include "device/rom_backup.h"
#include "device/settings_keys.h"
#include "device_session.h"
#include "palmdata/strings.h"
#include "platform/folders.h"

namespace cli {
namespace {
namespace fs = std::filesystem;

// The program's closing message; one that also counts the failed items when
// the user went on past errors.
void PrintOutcome(int completed, int failures, int doneString) {
    if (!completed)
        std::cout << palm::LoadString(palm::str::kActionCancelled) << "\n";
    else if (failures == 0)
        std::cout << palm::LoadString(doneString) << "\n";
    else
        std::cout << palm::FormatString(palm::str::kCompletedWithFailures, {failures}) << "\n";
}

int RunBackup(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError("backup", error);
        return kExitUsage;
    }
    bool withCards = TakeFlag(args, "--cards");
    const bool force = TakeFlag(args, "--force");
    bool bad = false;
    std::string excludeFile;
    TakeValue(args, "--exclude-file", &excludeFile, &bad);
    if (bad || UnknownOption("backup", args) || args.size() > 1) {
        PrintError("backup", "usage: backup [DIR] [--cards] [--exclude-file F] [--force]");
        return kExitUsage;
    }
    std::string exclude;
    bool haveExclude = false;
    if (!excludeFile.empty()) {
        std::ifstream in(excludeFile, std::ios::binary);
        if (!in) {
            PrintError("backup", "cannot read " + excludeFile);
            return kExitUsage;
        }
        std::ostringstream text;
        text << in.rdbuf();
        exclude = text.str();
        haveExclude = true;
    }

    DeviceSession session("backup", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    device::DeviceConnection& c = session.Connection();
    if (!haveExclude) exclude = device::ReadSetting(session, device::setting::kBackupExclude);

    fs::path folder = args.empty()
                          ? platform::BackupRootFolder() / device::BackupFolderName(state.userInfo.UserName())
                          : fs::absolute(args[0]);
    // Backups hold the owner's personal data: a new folder is theirs alone.
    if (!platform::EnsurePrivateFolder(folder)) {
        PrintError("backup", palm::FormatString(palm::str::kCannotCreateFolder, {folder.string()}));
        return kExitFailure;
    }
    if (!force && !device::BackupMayGoAhead(device::CompareBackupOwner(folder, state.userInfo))) {
        PrintError("backup", device::BackupOwnerMessage(folder, state.userInfo) + " " +
                                 palm::LoadString(palm::str::kGoOnWithForce));
        return kExitFailure;
    }
    device::WriteSetting(session, device::setting::kBackupFolder, folder.string());

    device::RowList rows = session.ReadList(device::kMemoryRam | device::kMemoryRom);
    const bool cards = withCards && state.cardsSupported;
    if (!device::PrepareBackup(state, c, rows, folder, exclude, cards,
                               device::ReadSetting(session, device::setting::kMaxCardFilesWalked))) {
        int reason = device::BackupCannotStart(state, c, cards);
        PrintError("backup",
                   palm::FormatString(
                       palm::str::kBackupNotStarted,
                       {palm::LoadString(reason ? reason : palm::str::kConnectionLost), folder.string()}));
        return kExitFailure;
    }
    int databases = c.items.Count(), cardFiles = c.cardItems.Count();
    int completed = session.Run(device::BackupWorker, "Backup...");
    std::cout << folder.string() << ": " << databases << " database(s), " << cardFiles
              << " card file(s) to copy\n";
    PrintOutcome(completed, session.Failures(), palm::str::kBackupDone);
    state.resultList.clear();
    if (session.Interrupted() || !completed) return kExitFailure;
    return session.Failures() == 0 ? kExitOk : kExitFailure;
}

int RunRestore(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError("restore", error);
        return kExitUsage;
    }
    const bool force = TakeFlag(args, "--force");
    if (UnknownOption("restore", args) || args.size() != 1) {
        PrintError("restore", "usage: restore DIR [--force]");
        return kExitUsage;
    }
    fs::path folder = fs::absolute(args[0]);
    std::error_code ec;
    if (!fs::is_regular_file(folder / device::kBackupIniName, ec)) {
        PrintError("restore", folder.string() + " holds no backup (no " + device::kBackupIniName + ")");
        return kExitUsage;
    }
    DeviceSession session("restore", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    if (!force && !device::RestoreMayGoAhead(device::CompareBackupOwner(folder, state.userInfo))) {
        PrintError("restore", device::BackupOwnerMessage(folder, state.userInfo) + " " +
                                  palm::LoadString(palm::str::kGoOnWithForce));
        return kExitFailure;
    }
    device::RowList rows = session.ReadList(device::kMemoryRam | device::kMemoryRom);
    if (session.Connection().IsLinkBroken()) {
        PrintError("restore", "the connection to the handheld was lost while reading its database list");
        return kExitFailure;
    }
    device::PrepareRestore(state, session.Connection(), rows, folder);
    int count = session.Connection().items.Count();
    state.resultList.clear();
    int completed = session.Run(device::RestoreWorker, "Restore...");
    std::cout << count << " database(s) to install\n";
    PrintOutcome(completed, session.Failures(), palm::str::kRestoreDone);
    state.resultList.clear();
    if (session.Interrupted() || !completed) return kExitFailure;
    return session.Failures() == 0 ? kExitOk : kExitFailure;
}

int RunRom(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError("rom", error);
        return kExitUsage;
    }
    if (UnknownOption("rom", args) || args.size() > 1) {
        PrintError("rom", "usage: rom [FILE]");
        return kExitUsage;
    }
    DeviceSession session("rom", options);
    if (!session.Connect()) return kExitFailure;
    device::DeviceConnection& c = session.Connection();
    std::string path = args.empty() ? device::RomFileName(session.State().sysInfo.romVersion) : args[0];
    path = fs::absolute(path).string();
    {
        // The worker says nothing when the file cannot be created; say it here.
        std::FILE* probe = std::fopen((path + ".tallow-probe").c_str(), "wb");
        if (!probe) {
            PrintError("rom", "cannot create " + path + ": " + std::strerror(errno));
            return kExitFailure;
        }
        std::fclose(probe);
        std::remove((path + ".tallow-probe").c_str());
    }
    c.items.Clear();
    c.items.Add(path);
    c.items.Rewind();
    session.Run(device::RomBackupWorker, palm::LoadString(palm::str::kStatusDownloadRom));
    std::error_code ec;
    if (session.Failures() != 0 || session.Interrupted() || !fs::is_regular_file(path, ec))
        return kExitFailure;
    std::cout << path << " (" << fs::file_size(path, ec) << " bytes)\n";
    return kExitOk;
}

}  // namespace

#define DEVICE_OPTIONS                                                                                  \
    " [--port NAME|PATH] [--speed BPS] [--sim [--profile P] [--sim-state DIR]] [--wait S] [--on-error " \
    "ask|continue|stop]"
TALLOW_CLI_COMMAND("backup", "[DIR] [--cards] [--exclude-file F] [--force]" DEVICE_OPTIONS,
                   "back up the handheld's RAM databases (and cards) into a folder", RunBackup);
TALLOW_CLI_COMMAND("restore", "DIR [--force]" DEVICE_OPTIONS, "restore a backup folder onto the handheld",
                   RunRestore);
TALLOW_CLI_COMMAND("rom", "[FILE]" DEVICE_OPTIONS,
                   "save an image of the handheld's ROM (default OSx-y-z.ROM)", RunRom);

}  // namespace cli
