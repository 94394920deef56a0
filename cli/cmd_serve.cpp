// tallow-cli serve: a backup every time the sync button is pressed.

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <thread>

#include "arguments.h"
#include "backup_run.h"
#include "command.h"
#include "device/device_connection.h"
#include "device/workers.h"
#include "device_session.h"
#include "platform/folders.h"
#include "platform/free_name.h"
#include "platform/utf8_path.h"
#include "shown_text.h"

namespace cli {
namespace {
namespace fs = std::filesystem;

// Waits for a handheld, backs it up, installs queued database files if asked to, and waits for the
// next one. RunServe turns the arguments into DeviceOptions and a BackupRequest, then gives each
// round its own DeviceSession. InstallQueued works through the state of that session: items and
// target folder go in, the worker runs, and the outcomes are read back. Ctrl+C is checked between
// the steps of a round.
const char* const kServeUsage =
    "--backup DIR [--snapshot [--keep N]] [--cards] [--install-from Q] [--sessions N] [--port NAME|PATH] "
    "[--speed BPS] [--sim [--profile P] [--sim-state DIR]]";

// The text the handheld shows when its backup is done, and where.
constexpr const char* kDoneText = "Backup done";
constexpr int kDoneX = 0;
constexpr int kDoneY = 48;
// A port that cannot be opened (a USB-serial node not there yet) is tried
// again after this pause, as the window does.
constexpr std::chrono::seconds kRetryOpen{5};
constexpr const char* kDoneFolder = "done";

// Letter case does not matter: "game.prc" counts as ".PRC". The lambda takes unsigned char because
// toupper is undefined for negative values.
bool IsDatabaseFile(const fs::path& path) {
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::toupper(c); });
    return ext == ".PRC" || ext == ".PDB" || ext == ".PQA";
}

// Installs the database files waiting in `queue` and moves each one
// installed into queue/done/. False when one of them failed (it stays).
bool InstallQueued(DeviceSession& session, const fs::path& queue) {
    std::vector<fs::path> files;
    // The error_code forms keep a folder that cannot be read from throwing; the scan just ends
    // with what it has found.
    std::error_code ec;
    for (auto it = fs::directory_iterator(queue, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (it->is_regular_file(ec) && IsDatabaseFile(it->path())) files.push_back(it->path());
    if (files.empty()) return true;
    // Directory order is unspecified; sorting makes the order of installation repeatable.
    std::sort(files.begin(), files.end());
    device::SharedState& state = session.State();
    device::DeviceConnection& c = session.Connection();
    c.items.Clear();
    for (const auto& f : files) c.items.Add(platform::Utf8FromPath(f));
    state.targetFolder = platform::Utf8FromPath(platform::IconsFolder());
    state.resultList.clear();
    session.Run(device::InstallFilesWorker, "Upload...");
    state.resultList.clear();
    bool all = true;
    for (const device::ItemOutcome& o : state.outcomes) {
        if (o.status != device::ItemStatus::kDone) {
            all = false;
            continue;
        }
        const fs::path installed = platform::PathFromUtf8(o.text);
        // A failed move only changes the message, not the result. The file is installed, but as
        // long as it stays in the queue the next session picks it up again.
        const fs::path done =
            platform::EnsurePrivateFolder(queue / kDoneFolder) ? queue / kDoneFolder : fs::path();
        const fs::path moved =
            done.empty() ? fs::path() : platform::MoveToFreeName(installed, done, installed.filename());
        std::cout << "installed " << platform::Utf8FromPath(installed.filename())
                  << (moved.empty() ? " (it could not be moved into done/)" : "") << "\n";
    }
    // The count catches files without an outcome: three queued files with two good outcomes still
    // give false.
    return all && state.outcomes.size() == files.size();
}

int RunServe(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError("serve", error);
        return kExitUsage;
    }
    BackupRequest request;
    request.withCards = TakeFlag(args, "--cards");
    request.snapshot = TakeFlag(args, "--snapshot");
    bool bad = false;
    std::string folder, keepText, queue, sessionsText;
    TakeValue(args, "--backup", &folder, &bad);
    TakeValue(args, "--keep", &keepText, &bad);
    TakeValue(args, "--install-from", &queue, &bad);
    TakeValue(args, "--sessions", &sessionsText, &bad);
    // Sets bad unless the whole text is a number within min and max, so "3x" and "0" with a
    // minimum of 1 are refused. It returns n even then, so bad must be tested before the result is
    // used.
    auto number = [&](const std::string& text, long min, long max) {
        char* end = nullptr;
        long n = std::strtol(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || n < min || n > max) bad = true;
        return n;
    };
    if (!keepText.empty()) request.keep = static_cast<int>(number(keepText, 1, 100000));
    // 0 stands for no limit. It cannot be typed in, as the smallest accepted value is 1.
    const long sessions = sessionsText.empty() ? 0 : number(sessionsText, 1, 1000000);
    // Whatever the calls above left in args is refused, and --keep is refused without --snapshot.
    if (bad || folder.empty() || (request.keep && !request.snapshot) || UnknownOption("serve", args) ||
        !args.empty()) {
        PrintError("serve", std::string("usage: serve ") + kServeUsage);
        return kExitUsage;
    }
    // Resolved once, against the folder the command was started in.
    request.folder = fs::absolute(platform::PathFromUtf8(folder));
    const fs::path queueFolder = queue.empty() ? fs::path() : fs::absolute(platform::PathFromUtf8(queue));
    std::error_code ec;
    if (!queueFolder.empty() && !fs::is_directory(queueFolder, ec)) {
        PrintError("serve", "no folder " + queue);
        return kExitUsage;
    }

    // One session at a time on the port: each ends (with the end of the
    // connection) before the next wait begins.
    int failed = 0;
    for (long n = 0; sessions == 0 || n < sessions; ++n) {
        DeviceSession session("serve", options);
        if (!session.Connect()) {
            if (session.Interrupted()) break;
            std::this_thread::sleep_for(kRetryOpen);
            // Cancels the ++n of the loop, so a failed connection does not use up a session:
            // --sessions 3 means three handhelds that did connect.
            --n;
            continue;
        }
        std::cout << "connected: " << ShownText(session.State().userInfo.UserName()) << "\n" << std::flush;
        int result = BackupOnSession(session, request);
        // The queue is tried even after a failed backup, but not after Ctrl+C. A failed
        // installation turns a good backup into a failed session.
        if (!queueFolder.empty() && !DeviceSession::CtrlCCame() && !InstallQueued(session, queueFolder))
            result = kExitFailure;
        // Shown only when both backup and installation went well, while the session still exists.
        if (result == kExitOk) session.Connection().ShowTextOnHandheld(kDoneText, kDoneX, kDoneY);
        // A failed session does not stop the loop, but it decides the exit code at the end.
        if (result != kExitOk) ++failed;
        std::cout << std::flush;
        if (DeviceSession::CtrlCCame()) break;
    }
    return failed == 0 ? kExitOk : kExitFailure;
}

}  // namespace

TALLOW_CLI_COMMAND("serve", kServeUsage,
                   "back up the handheld (and install what is queued) every time its sync button is pressed",
                   RunServe);

}  // namespace cli
