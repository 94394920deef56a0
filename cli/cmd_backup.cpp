// Backup, restore and ROM commands of tallow-cli.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <sstream>

#include "arguments.h"
#include "backup_run.h"
#include "command.h"
#include "device/backup.h"
#include "device/backup_snapshot.h"
#include "device/card_paths.h"
#include "device/card_workers.h"
#include "device/rom_backup.h"
#include "device/settings_keys.h"
#include "device_session.h"
#include "palmdata/strings.h"
#include "platform/folders.h"
#include "platform/utf8_path.h"
#include "shown_text.h"

namespace cli {
namespace {
namespace fs = std::filesystem;

// The program's closing message; one that also counts the failed items when
// the user went on past errors.
void PrintOutcome(int completed, int failures, int doneString) {
    // A run that did not complete prints the cancel message even if items had failed by then,
    // since that test comes first. The failure count needs a finished run: completed 1 with
    // failures 3 prints the count 3, completed 0 with failures 3 prints only the cancel message.
    if (!completed)
        std::cout << palm::LoadString(palm::str::kActionCancelled) << "\n";
    else if (failures == 0)
        std::cout << palm::LoadString(doneString) << "\n";
    else
        std::cout << palm::FormatString(palm::str::kCompletedWithFailures, {failures}) << "\n";
}

// The exclude list of --exclude-file F into *text (true), or nothing given
// (true, *given false); false with a message when F cannot be read.
bool ReadExcludeFile(const std::string& command, const std::string& file, std::string* text, bool* given) {
    *given = false;
    // Without the option *text stays as the caller left it. The callers look at *given and not at
    // the text, so an empty file still counts as a list and replaces the stored setting.
    if (file.empty()) return true;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        PrintError(command, "cannot read " + file);
        return false;
    }
    // Copying an empty file puts the failbit on this stream, not on the input. Nothing tests it,
    // and the text simply comes out empty.
    std::ostringstream content;
    content << in.rdbuf();
    *text = content.str();
    *given = true;
    return true;
}

// The backup folder a restore or a verify reads: `given` itself, or the
// latest snapshot in it; empty (with the reason printed) when it holds none.
fs::path BackupToRead(const std::string& command, const fs::path& given) {
    // The error_code overload returns false for a path that does not exist instead of throwing, so
    // a bad folder ends at the message below.
    std::error_code ec;
    // A backup directly in the given folder wins over snapshots in it; those are looked at only
    // when the folder has no ini file of its own.
    if (fs::is_regular_file(given / device::kBackupIniName, ec)) return given;
    const std::vector<fs::path> snapshots = device::ListSnapshots(given);
    // This relies on ListSnapshots returning the newest snapshot last. Only that one is tried: if
    // it lacks the ini file, older ones are not used in its place.
    if (!snapshots.empty() && fs::is_regular_file(snapshots.back() / device::kBackupIniName, ec)) {
        // The choice is reported on cerr, which keeps standard output for the results of the
        // command.
        std::cerr << "tallow-cli " << command << ": the latest snapshot, "
                  << platform::Utf8FromPath(snapshots.back()) << "\n";
        return snapshots.back();
    }
    PrintError(command,
               platform::Utf8FromPath(given) + " holds no backup (no " + device::kBackupIniName + ")");
    // An empty path is the failure signal. Restore and verify both test for it and leave with
    // kExitUsage before they connect.
    return {};
}

// Turns the command line into a BackupRequest and leaves the work to BackupOnSession. The options
// are taken out of a copy of the arguments one by one, so that what remains can only be the folder
// or something unknown. All of this happens before the session connects, so a mistyped command
// never waits for a handheld.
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
    const bool snapshot = TakeFlag(args, "--snapshot");
    bool bad = false;
    std::string excludeFile, keepText;
    TakeValue(args, "--exclude-file", &excludeFile, &bad);
    TakeValue(args, "--keep", &keepText, &bad);
    // Zero stands for no --keep at all, and BackupOnSession then prunes nothing. The option itself
    // cannot ask for 0, because the check below refuses anything under 1.
    long keep = 0;
    if (!keepText.empty()) {
        char* end = nullptr;
        keep = std::strtol(keepText.c_str(), &end, 10);
        // The number needs --snapshot and must fill the whole text: "12x" stops strtol at the x,
        // so *end is not the terminator. A number too big for long comes back as LONG_MAX and
        // fails the upper limit, which also keeps the later cast to int from losing anything.
        bad = bad || !snapshot || *end != '\0' || keep < 1 || keep > 100000;
    }
    if (bad || UnknownOption("backup", args) || args.size() > 1) {
        PrintError("backup",
                   "usage: backup [DIR] [--cards] [--exclude-file F] [--force] [--snapshot [--keep N]]");
        return kExitUsage;
    }
    std::string exclude;
    bool haveExclude = false;
    if (!ReadExcludeFile("backup", excludeFile, &exclude, &haveExclude)) return kExitUsage;

    BackupRequest request;
    // The folder stays empty when none was given. Its default needs the user name on the handheld,
    // which is not known before connecting, so BackupOnSession fills it in.
    if (!args.empty()) request.folder = fs::absolute(platform::PathFromUtf8(args[0]));
    request.withCards = withCards;
    request.force = force;
    request.snapshot = snapshot;
    request.keep = static_cast<int>(keep);
    request.exclude = exclude;
    // Sent apart from the text because an empty list is a valid choice: with haveExclude true and
    // no text, the stored setting is not consulted.
    request.haveExclude = haveExclude;
    DeviceSession session("backup", options);
    if (!session.Connect()) return kExitFailure;
    return BackupOnSession(session, request);
}

}  // namespace

// Does the backup on a session that must already be connected, since the user name and the card
// support are taken from its state at once. It stands outside the unnamed namespace so that other
// code can run a backup on a session of its own. The order matters: folder, owner check, snapshot,
// database list, copy, and pruning last.
int BackupOnSession(DeviceSession& session, const BackupRequest& request) {
    const std::string& command = session.Command();
    const bool snapshot = request.snapshot;
    std::string exclude = request.exclude, error;
    device::SharedState& state = session.State();
    device::DeviceConnection& c = session.Connection();
    if (!request.haveExclude) exclude = device::ReadSetting(session, device::setting::kBackupExclude);

    // The default is a folder named after the handheld's user below the backup root, so each user
    // name leads to its own folder.
    fs::path folder = request.folder.empty()
                          ? platform::BackupRootFolder() /
                                platform::PathFromUtf8(device::BackupFolderName(state.userInfo.UserName()))
                          : request.folder;
    // Backups hold the owner's personal data: a new folder is theirs alone.
    if (!platform::EnsurePrivateFolder(folder)) {
        PrintError(command,
                   palm::FormatString(palm::str::kCannotCreateFolder, {platform::Utf8FromPath(folder)}));
        return kExitFailure;
    }
    // Snapshots: the latest one says whose backups the folder holds, and the
    // new one starts as its copy.
    const fs::path root = folder;
    // The list is taken before MakeSnapshot runs, so its last entry is an earlier snapshot and
    // never the one about to be made.
    const std::vector<fs::path> earlier = snapshot ? device::ListSnapshots(root) : std::vector<fs::path>{};
    // A plain backup is compared with the folder itself, a snapshot with the latest one before it.
    // The first snapshot in a folder has nothing to compare with; the path is then empty and the
    // check below is skipped, as it is with force.
    const fs::path owner = snapshot ? (earlier.empty() ? fs::path() : earlier.back()) : folder;
    if (!request.force && !owner.empty() &&
        !device::BackupMayGoAhead(device::CompareBackupOwner(owner, state.userInfo))) {
        PrintError(command, device::BackupOwnerMessage(owner, state.userInfo) + " " +
                                palm::LoadString(palm::str::kGoOnWithForce));
        return kExitFailure;
    }
    // Written after the owner check, so a refused backup does not change the setting, and before
    // folder is pointed at the new snapshot, so the setting names the root and not one dated
    // folder in it.
    device::WriteSetting(session, device::setting::kBackupFolder, platform::Utf8FromPath(folder));
    // A snapshot that did not complete is removed: every snapshot is whole.
    struct Unfinished {
        // Empty means there is nothing to remove. It is filled once a snapshot exists and emptied
        // again when the snapshot is to stay.
        fs::path folder;
        ~Unfinished() {
            std::error_code ec;
            if (!folder.empty()) fs::remove_all(folder, ec);
        }
    } unfinished;
    if (snapshot) {
        auto made = device::MakeSnapshot(root, std::time(nullptr), &error);
        if (!made) {
            PrintError(command, error);
            return kExitFailure;
        }
        // From here on folder is the snapshot and root the folder around it. Every return below
        // deletes the snapshot until unfinished.folder is cleared, so a new early return needs no
        // cleanup of its own.
        folder = unfinished.folder = *made;
    }

    // The backup folder is read while the list comes from the handheld. ROM
    // databases are never backed up: the RAM part of the list is enough.
    auto reading = std::async(std::launch::async, device::ReadBackupFolder, folder);
    device::RowList rows = session.ReadList(device::kMemoryRam);
    // Waits for the reading thread and passes on an exception thrown in it. The future is declared
    // after unfinished and therefore destroyed before it; its destructor waits for the thread, so
    // the folder is not deleted while it is still being read.
    const std::vector<device::BackupFile> files = reading.get();
    // Asking for cards on a handheld without card support is no error: the cards are left out and
    // the databases are still backed up.
    const bool cards = request.withCards && state.cardsSupported;
    if (!device::PrepareBackup(state, c, rows, folder, exclude, cards,
                               device::ReadSetting(session, device::setting::kMaxCardFilesWalked), &files)) {
        // A reason of 0 means that no particular cause was found, and the message then falls back
        // to a lost connection.
        int reason = device::BackupCannotStart(state, c, cards);
        PrintError(command,
                   palm::FormatString(palm::str::kBackupNotStarted,
                                      {palm::LoadString(reason ? reason : palm::str::kConnectionLost),
                                       platform::Utf8FromPath(folder)}));
        return kExitFailure;
    }
    // Counted before the run, so the line printed afterwards tells what was planned. What went
    // wrong on the way shows in the outcome message and the exit code.
    int databases = c.items.Count(), cardFiles = c.cardItems.Count();
    int completed = session.Run(device::BackupWorker, "Backup...");
    std::cout << platform::Utf8FromPath(folder) << ": " << databases << " database(s), " << cardFiles
              << " card file(s) to copy\n";
    PrintOutcome(completed, session.Failures(), palm::str::kBackupDone);
    state.resultList.clear();
    // Leaving here with unfinished still set is what deletes the snapshot of a cancelled or
    // interrupted run. A completed run with some failed items goes on: its snapshot stays, and the
    // failures show in the exit code.
    if (session.Interrupted() || !completed) return kExitFailure;
    if (snapshot) {
        // The new snapshot is kept from this point. Pruning comes only now, so that no older
        // snapshot is given up for a run that may still be thrown away.
        unfinished.folder.clear();
        if (request.keep > 0)
            for (const fs::path& gone : device::PruneSnapshots(root, request.keep))
                std::cout << "removed the snapshot " << platform::Utf8FromPath(gone) << "\n";
    }
    return session.Failures() == 0 ? kExitOk : kExitFailure;
}

namespace {

// Looks up the backup first and connects second, so a wrong folder is reported without a handheld.
// Then it checks the owner, reads the database list, lets PrepareRestore fill the connection's
// items from the folder and that list, and runs the worker over them.
int RunRestore(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError("restore", error);
        return kExitUsage;
    }
    const bool force = TakeFlag(args, "--force");
    // Unlike backup, restore has no default folder: exactly one must be named.
    if (UnknownOption("restore", args) || args.size() != 1) {
        PrintError("restore", "usage: restore DIR [--force]");
        return kExitUsage;
    }
    std::error_code ec;
    fs::path folder = BackupToRead("restore", fs::absolute(platform::PathFromUtf8(args[0])));
    if (folder.empty()) return kExitUsage;
    DeviceSession session("restore", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    // Restoring has its own rule for which owners may go ahead, separate from the one for backups,
    // because here it is the handheld that gets overwritten. With --force the comparison is not
    // made at all.
    if (!force && !device::RestoreMayGoAhead(device::CompareBackupOwner(folder, state.userInfo))) {
        PrintError("restore", device::BackupOwnerMessage(folder, state.userInfo) + " " +
                                  palm::LoadString(palm::str::kGoOnWithForce));
        return kExitFailure;
    }
    // ROM databases are listed too, although a backup holds only RAM ones, so PrepareRestore sees
    // everything that is on the handheld.
    device::RowList rows = session.ReadList(device::kMemoryRam | device::kMemoryRom);
    // A list cut short by a broken link would look like a handheld with fewer databases. The
    // restore must not be planned from it, so this test comes before PrepareRestore.
    if (session.Connection().IsLinkBroken()) {
        PrintError("restore", "the connection to the handheld was lost while reading its database list");
        return kExitFailure;
    }
    device::PrepareRestore(state, session.Connection(), rows, folder);
    // Taken before the run, so it is the number of databases planned and not the number installed.
    int count = session.Connection().items.Count();
    // The result list is shared by the jobs of a session. It is emptied before and after the run
    // so that rows of one job are not mixed with those of another.
    state.resultList.clear();
    int completed = session.Run(device::RestoreWorker, "Restore...");
    std::cout << count << " database(s) to install\n";
    PrintOutcome(completed, session.Failures(), palm::str::kRestoreDone);
    state.resultList.clear();
    if (session.Interrupted() || !completed) return kExitFailure;
    return session.Failures() == 0 ? kExitOk : kExitFailure;
}

// The words are padded to seven characters, so the names printed after them line up.
const char* DifferenceText(device::BackupDifference::Kind kind) {
    switch (kind) {
        case device::BackupDifference::kNew:
            return "new    ";
        case device::BackupDifference::kChanged:
            return "changed";
        case device::BackupDifference::kGone:
            return "gone   ";
    }
    // Reached only for a value outside the enumeration. Without a default label in the switch, a
    // compiler can warn when a new kind is added and not handled above.
    return "";
}

// Compares under the same conditions as a backup: the same exclude setting, the same memory and
// the same limit on card files. If backup changes one of these, verify has to follow, or it
// reports differences that come only from the options.
int RunVerify(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError("verify", error);
        return kExitUsage;
    }
    const bool withCards = TakeFlag(args, "--cards");
    bool bad = false;
    std::string excludeFile;
    TakeValue(args, "--exclude-file", &excludeFile, &bad);
    if (bad || UnknownOption("verify", args) || args.size() != 1) {
        PrintError("verify", "usage: verify DIR [--cards] [--exclude-file F]");
        return kExitUsage;
    }
    std::string exclude;
    bool haveExclude = false;
    if (!ReadExcludeFile("verify", excludeFile, &exclude, &haveExclude)) return kExitUsage;
    // Resolved before connecting. When DIR holds only snapshots, the latest one is compared and
    // named on cerr.
    const fs::path folder = BackupToRead("verify", fs::absolute(platform::PathFromUtf8(args[0])));
    if (folder.empty()) return kExitUsage;

    DeviceSession session("verify", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    device::DeviceConnection& c = session.Connection();
    if (!haveExclude) exclude = device::ReadSetting(session, device::setting::kBackupExclude);
    device::RowList rows = session.ReadList(device::kMemoryRam);  // as the backup reads it
    const bool cards = withCards && state.cardsSupported;
    const device::BackupComparison result =
        device::CompareWithBackup(state, c, rows, folder, exclude, cards,
                                  device::ReadSetting(session, device::setting::kMaxCardFilesWalked));
    // An incomplete comparison may have empty lists, which would read below as a backup equal to
    // the handheld. It has to be turned away before the differences are counted.
    if (!result.complete) {
        const int reason = device::BackupCannotStart(state, c, cards);
        PrintError("verify", "cannot compare " + platform::Utf8FromPath(folder) + ": " +
                                 palm::LoadString(reason ? reason : palm::str::kConnectionLost));
        return kExitFailure;
    }
    for (const auto& d : result.databases)
        std::cout << DifferenceText(d.kind) << "  " << ShownText(d.name) << "\n";
    // The volume of a card file is an index into state.volumes; the folder name made from that
    // card's label goes in front, so the line shows which card the file is on.
    for (const auto& d : result.cardFiles)
        std::cout << DifferenceText(d.kind) << "  "
                  << ShownText(device::CardFolderName(state.volumes[std::size_t(d.volume)].label) + d.name)
                  << "\n";
    // Databases and card files count alike: 2 changed databases and 3 new card files make 5
    // differences.
    const std::size_t count = result.databases.size() + result.cardFiles.size();
    if (count == 0) {
        std::cout << platform::Utf8FromPath(folder) << ": the backup holds what the handheld holds\n";
        return kExitOk;
    }
    // Differences end with the same exit code as a failed connection. A script that must tell them
    // apart has to look at this line on standard output.
    std::cout << platform::Utf8FromPath(folder) << ": " << count << " difference(s)\n";
    return kExitFailure;
}

// Saves the ROM through the connection's item list, which here holds no database but the path of
// the file to write.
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
    // The default name is built from the ROM version, which is known only once the session has
    // connected.
    std::string path = args.empty() ? device::RomFileName(session.State().sysInfo.romVersion) : args[0];
    // Made absolute through a real path and turned back into UTF-8, because the item list, the
    // messages and the probe name all use text.
    path = platform::Utf8FromPath(fs::absolute(platform::PathFromUtf8(path)));
    {
        // The worker says nothing when the file cannot be created; say it here.
        const fs::path probePath = platform::PathFromUtf8(path + ".tallow-probe");
        // The probe has a name of its own beside the target. Opening the target with "wb" would
        // empty an image that is already there, even if the download then failed.
        std::FILE* probe = platform::OpenFile(probePath, "wb");
        if (!probe) {
            PrintError("rom", "cannot create " + path + ": " + std::strerror(errno));
            return kExitFailure;
        }
        std::fclose(probe);
        std::error_code removed;
        // A probe that cannot be removed does not stop the download, so the error code is not
        // looked at.
        fs::remove(probePath, removed);
    }
    // The list is cleared first, so the path is its only item, and rewound after filling so that
    // the worker starts at it.
    c.items.Clear();
    c.items.Add(path);
    c.items.Rewind();
    session.Run(device::RomBackupWorker, palm::LoadString(palm::str::kStatusDownloadRom));
    std::error_code ec;
    // The return value of Run is not used. Success means no failed item, no interruption and a
    // file at the path, which also catches a worker that ended without a word.
    if (session.Failures() != 0 || session.Interrupted() ||
        !fs::is_regular_file(platform::PathFromUtf8(path), ec))
        return kExitFailure;
    std::cout << path << " (" << fs::file_size(path, ec) << " bytes)\n";
    return kExitOk;
}

}  // namespace

// A macro and not a constant, because the compiler joins only adjacent string literals. The text
// begins with a space, so "[FILE]" followed by it gives "[FILE] [--port ...".
#define DEVICE_OPTIONS                                                                                  \
    " [--port NAME|PATH] [--speed BPS] [--sim [--profile P] [--sim-state DIR]] [--wait S] [--on-error " \
    "ask|continue|stop]"
// These argument texts repeat the usage messages inside the Run functions; an option added to one
// has to be added to the other.
TALLOW_CLI_COMMAND(
    "backup", "[DIR] [--cards] [--exclude-file F] [--force] [--snapshot [--keep N]]" DEVICE_OPTIONS,
    "back up the handheld's RAM databases (and cards) into a folder, or a dated snapshot in it", RunBackup);
TALLOW_CLI_COMMAND("restore", "DIR [--force]" DEVICE_OPTIONS, "restore a backup folder onto the handheld",
                   RunRestore);
TALLOW_CLI_COMMAND("verify", "DIR [--cards] [--exclude-file F]" DEVICE_OPTIONS,
                   "compare a backup (or the latest snapshot in DIR) with the handheld; exit 0 when equal",
                   RunVerify);
TALLOW_CLI_COMMAND("rom", "[FILE]" DEVICE_OPTIONS,
                   "save an image of the handheld's ROM (default OSx-y-z.ROM)", RunRom);

}  // namespace cli
