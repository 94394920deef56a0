// Device commands of tallow-cli: info, list, fetch, install, delete,
// set-backup-bit, set-user. Each runs the same worker code as the program.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>

#include "arguments.h"
#include "command.h"
#include "device/device_info.h"
#include "device/download_staging.h"
#include "device/lifecycle.h"
#include "device/workers.h"
#include "device_session.h"
#include "info_text.h"
#include "modhost/session.h"
#include "modhost/terminal_chooser.h"
#include "palmdata/palm_text.h"
#include "palmdata/strings.h"
#include "platform/folders.h"
#include "platform/utf8_path.h"
#include "plink/dlp_requests.h"
#include "plink/socket.h"
#include "shown_text.h"

namespace cli {
namespace {

// Implements the handheld commands on a common pattern: options are taken off a copy of the
// arguments, leftovers are checked, and only then is a DeviceSession connected. Commands that copy
// or change data fill the session's item list or shared state, run a worker, and read the outcomes
// and result rows back from that state. The shared lists are cleared around each use so that rows
// of one run do not reach the next. Typed names are converted from UTF-8 to the handheld's
// encoding before use. Fetch and install also pass their files through Conversion, which needs a
// connected session.
std::string JsonText(const std::string& text) {
    std::string utf8 = palm::PalmToUtf8(text);
    std::string out = "\"";
    // The bytes are unsigned so that parts of multi-byte UTF-8 characters, 0x80 and above, do not
    // look negative and fall under the control character test below; they are copied unchanged.
    for (unsigned char c : utf8) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof esc, "\\u%04x", c);
                    out += esc;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string CodeText(palm::FourCharCode code) {
    // A zero code gives empty text, so it shows as a blank column in the table and as "" in JSON.
    if (code == 0) return "";
    return palm::FourCharToText(code);
}

// Parses the global options, prints usage problems. Returns kExitOk to go on.
int Prepare(const std::string& name, std::vector<std::string>& args, DeviceOptions& options) {
    std::string error;
    // Recognized options are removed from args, so what remains belongs to the command, which can
    // then reject leftovers or read them as names.
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError(name, error);
        return kExitUsage;
    }
    return kExitOk;
}

// The document's merge of a details batch: rows by index, then the
// application names of the handheld's language overlays.
void ReadDetails(DeviceSession& session, device::RowList& rows) {
    device::SharedState& state = session.State();
    // The worker exchanges rows through the shared list: a copy goes in, the merge brings the
    // details back into the caller's rows, and the shared copy is then dropped.
    state.detailsList = rows;
    state.targetFolder = platform::Utf8FromPath(platform::IconsFolder());
    session.Run(device::ReadDetailsWorker, "Reading details", device::JobKind::kBackground);
    device::MergeDetails(rows, state.detailsList, state.languageCode, state.countryCode);
    state.detailsList.clear();
}

// The row of a database name as the user typed it (UTF-8).
const device::RowItem* FindRow(const device::RowList& rows, const std::string& name) {
    // Both the converted and the typed form are compared, and the first match wins. The result
    // points into the caller's list, so it holds only while that list is unchanged; it is null
    // when nothing matches.
    const std::string palm = Utf8ToPalm(name);
    for (const auto& row : rows)
        if (row.info.Name() == palm || row.info.Name() == name) return &row;
    return nullptr;
}

// The conversion modules of one install or fetch (nothing when the program
// was built without them or --no-convert was given).
class Conversion {
  public:
    // Construct this after Connect, because the device description is read from the session here.
    // With conversion turned off both pointers stay null, and the methods below hand paths back
    // unchanged.
    explicit Conversion(DeviceSession& session) : session_(session) {
        if (!session.Options().convert) return;
        host_ = std::make_unique<modhost::ModuleHost>(session.Settings());
        modhost::SessionOptions options;
        options.module = session.Options().module;
        options.device = session.State().deviceDescription;
        options.ask = modhost::InteractiveChooser();
        conversions_ = std::make_unique<modhost::ConversionSession>(*host_, options);
    }
    // Empty text: ready; else the reason the command cannot start.
    std::string Error() {
        if (conversions_) return conversions_->OptionsError();
        return {};
    }
    // The file to install for `path`; empty (after printing why) when none.
    std::string PrepareInstall(const std::string& path) {
        if (conversions_) {
            modhost::InstallPlan plan = conversions_->PrepareInstall(path);
            // A skipped file is reported here, and the empty return tells the caller to leave it
            // out of the install list.
            if (plan.action == modhost::InstallPlan::Action::kSkip) {
                PrintError(session_.Command(), plan.message);
                return {};
            }
            // This may differ from the path passed in, so the caller must queue the returned file.
            return plan.file;
        }
        return path;
    }
    // Call this after the install worker has run, since the worker still has to read the files
    // that PrepareInstall handed out.
    void InstallFinished() {
        if (conversions_) conversions_->InstallFinished();
    }
    // Whether downloads go through the modules.
    bool Active() const { return conversions_ != nullptr; }
    // The file kept for a downloaded database file; empty after a failed
    // conversion (printed).
    std::string FinishDownload(const std::string& path) {
        if (conversions_) {
            modhost::DownloadOutcome got = conversions_->FinishDownload(path);
            if (!got.message.empty()) {
                PrintError(session_.Command(), got.message);
                return {};
            }
            return got.kept;
        }
        return path;
    }

  private:
    DeviceSession& session_;
    // Declared before conversions_, which is built on *host_: members are destroyed in reverse
    // order, so the host outlives the session that uses it.
    std::unique_ptr<modhost::ModuleHost> host_;
    std::unique_ptr<modhost::ConversionSession> conversions_;
};

// Success needs three things: no interruption, no failure counted by the session, and the
// command's own verdict in allDone. An interrupted run fails even if every item was finished.
int ExitFor(const DeviceSession& session, bool allDone) {
    if (session.Interrupted()) return kExitFailure;
    return (allDone && session.Failures() == 0) ? kExitOk : kExitFailure;
}

// ---- info ----------------------------------------------------------------

int RunInfo(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    if (int r = Prepare("info", args, options)) return r;
    if (UnknownOption("info", args) || !args.empty()) {
        // Printed only when the first leftover does not start with a dash. An empty argument is
        // covered too, because index 0 of an empty std::string is a null character.
        if (!args.empty() && args[0][0] != '-') PrintError("info", "takes no arguments");
        return kExitUsage;
    }
    DeviceSession session("info", options);
    if (!session.Connect()) return kExitFailure;
    const device::SharedState& s = session.State();
    const InfoFields fields = DeviceInfoFields(session);
    if (options.json) {
        std::cout << "{";
        bool first = true;
        for (const auto& [key, value] : fields) {
            std::cout << (first ? "" : ",") << "\n  " << JsonText(key) << ": " << JsonText(value);
            first = false;
        }
        std::cout << ",\n  \"description\": " << JsonText(s.deviceDescription) << "\n}\n";
    } else {
        std::cout << DeviceInfoText(session);
    }
    return kExitOk;
}

// ---- list ----------------------------------------------------------------

int RunList(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    if (int r = Prepare("list", args, options)) return r;
    bool ram = TakeFlag(args, "--ram");
    bool rom = TakeFlag(args, "--rom");
    bool details = TakeFlag(args, "--details");
    if (UnknownOption("list", args)) return kExitUsage;
    if (!args.empty()) {
        PrintError("list", "unexpected argument " + args[0]);
        return kExitUsage;
    }
    int selection = (ram ? device::kMemoryRam : 0) | (rom ? device::kMemoryRom : 0);
    // Neither flag means both memories, so a plain list equals list --ram --rom, while --ram alone
    // leaves the ROM out.
    if (selection == 0) selection = device::kMemoryRam | device::kMemoryRom;

    DeviceSession session("list", options);
    if (!session.Connect()) return kExitFailure;
    device::RowList rows = session.ReadList(selection);
    // After an interruption the extra pass is skipped, but the rows already read are still printed
    // and ExitFor reports the failure.
    if (details && !session.Interrupted()) ReadDetails(session, rows);

    if (options.json) {
        std::cout << "[";
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const auto& r = rows[i];
            // The comma goes before each object except the first, which leaves none after the
            // last. Sizes are written as raw numbers here, even negative ones, unlike in the
            // table.
            std::cout << (i ? "," : "") << "\n  {\"name\": " << JsonText(r.info.Name())
                      << ", \"appName\": " << JsonText(r.appName)
                      << ", \"type\": " << JsonText(CodeText(r.info.type))
                      << ", \"creator\": " << JsonText(CodeText(r.info.creator))
                      << ", \"attributes\": " << r.info.attributes
                      << ", \"attr\": " << JsonText(AttributeLetters(r))
                      << ", \"version\": " << r.info.version << ", \"size\": " << r.totalSize
                      << ", \"dataSize\": " << r.dataSize << ", \"entries\": " << r.entryCount
                      << ", \"created\": " << r.info.created << ", \"modified\": " << r.info.modified
                      << ", \"rom\": " << ((r.info.attributes & palm::kDbAttrReadOnly) ? "true" : "false")
                      << "}";
        }
        // An empty list closes on the same line as "[]".
        std::cout << (rows.empty() ? "]\n" : "\n]\n");
    } else {
        std::printf("%-32s %9s %-4s %-4s %-16s %-16s %s\n", "NAME", "SIZE", "TYPE", "CRTR", "MODIFIED",
                    "CREATED", "ATTR");
        for (const auto& r : rows) {
            // A negative total size has no real value to show, so the column gets a dash.
            std::string size = r.totalSize >= 0 ? std::to_string(r.totalSize) : "-";
            std::string name = ShownText(DisplayName(r));
            // The widths must match those of the heading above. They are minimums: a name longer
            // than 32 bytes is not cut but pushes the later columns to the right.
            std::printf("%-32s %9s %-4s %-4s %-16s %-16s %s\n", name.c_str(), size.c_str(),
                        CodeText(r.info.type).c_str(), CodeText(r.info.creator).c_str(),
                        DateText(r.info.modified).c_str(), DateText(r.info.created).c_str(),
                        AttributeLetters(r).c_str());
        }
    }
    // Listing has no outcome per item to judge, so only interruption and session failures decide.
    return ExitFor(session, true);
}

// ---- fetch ---------------------------------------------------------------

int RunFetch(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    if (int r = Prepare("fetch", args, options)) return r;
    std::string folder = ".";
    bool bad = false;
    TakeValue(args, "--to", &folder, &bad);
    if (bad) {
        PrintError("fetch", "--to needs a folder");
        return kExitUsage;
    }
    if (UnknownOption("fetch", args)) return kExitUsage;
    if (args.empty()) {
        PrintError("fetch", "name the databases to fetch");
        return kExitUsage;
    }
    std::error_code ec;
    std::filesystem::create_directories(platform::PathFromUtf8(folder), ec);
    // A second error code keeps the reason from create_directories for the message. Its failure
    // alone is not fatal; what counts is whether a folder exists afterwards. All this happens
    // before connecting, so a bad folder costs no session.
    std::error_code isFolder;
    if (!std::filesystem::is_directory(platform::PathFromUtf8(folder), isFolder)) {
        // The desktop refused it: not a usage error.
        PrintError("fetch",
                   "cannot create the folder " + folder + (ec ? ": " + ec.message() : std::string()));
        return kExitFailure;
    }
    DeviceSession session("fetch", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    device::DeviceConnection& c = session.Connection();
    // Each name is looked up on the handheld itself: a fetch costs the same
    // few requests however many databases the handheld holds.
    c.items.Clear();
    // Items are added in argument order, because the not-found message below uses an outcome's row
    // as an index into args.
    for (const std::string& name : args) c.items.Add(Utf8ToPalm(name));
    std::string target = folder;
    if (target.back() != '/') target += '/';
    state.resultList.clear();
    Conversion conversion(session);
    if (std::string e = conversion.Error(); !e.empty()) {
        PrintError("fetch", e);
        return kExitUsage;
    }
    // A database that a module converts is downloaded into a private folder
    // first: the conversion then deletes that copy, never a database file of
    // the same name the user already had in the target folder.
    device::DownloadStaging staging(target, conversion.Active());
    state.targetFolder = staging.WorkerFolder();
    session.Run(device::DownloadNamedDatabasesWorker, "Downloading...");
    bool allFound = true;
    int wanted = 0;
    for (const device::ItemOutcome& o : state.outcomes) {
        // The outcome holds the handheld's error code negated, hence the minus sign. A skip for
        // another reason is counted as wanted, so its missing file shows up in the next
        // comparison.
        if (o.status == device::ItemStatus::kSkipped && o.code == -palm::kDlpErrNotFound) {
            PrintError("fetch", "no database named \"" + args[std::size_t(o.row)] + "\" on the handheld");
            allFound = false;
        } else {
            ++wanted;
        }
    }
    if (state.databaseListIncomplete) {
        PrintError("fetch", palm::LoadString(palm::str::kDatabaseListUnread) + "; the list is incomplete");
        // Treated like a missing name: if nothing else went wrong, the command ends with
        // kExitNotFound.
        allFound = false;
    }
    // For example, with three names of which one is not on the handheld and one fails to download,
    // wanted is 2 but one row was saved, so allSaved is false.
    bool allSaved = static_cast<int>(state.resultList.size()) == wanted;
    for (const auto& saved : state.resultList) {
        // In these rows cardName carries the path of the downloaded file.
        std::string kept = conversion.FinishDownload(saved.cardName);
        // An unchanged path means that the database file itself is kept; a different one means a
        // module's result. If the final path is empty, the file counts as unsaved and the loop
        // goes on with the rest.
        kept = staging.MoveOut(kept, /*database=*/kept == saved.cardName);
        if (kept.empty())
            allSaved = false;
        else
            std::cout << ShownPath(kept) << "\n";
    }
    state.resultList.clear();
    // kExitNotFound is kept for runs whose only trouble is in finding databases. A session failure
    // or an unsaved file as well turns the result into kExitFailure.
    if (!allFound && session.Failures() == 0 && allSaved) return kExitNotFound;
    return ExitFor(session, allFound && allSaved);
}

// ---- install -------------------------------------------------------------

int RunInstall(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    if (int r = Prepare("install", args, options)) return r;
    if (UnknownOption("install", args)) return kExitUsage;
    if (args.empty()) {
        PrintError("install", "name the files to install");
        return kExitUsage;
    }
    DeviceSession session("install", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    device::DeviceConnection& c = session.Connection();
    c.items.Clear();
    Conversion conversion(session);
    if (std::string e = conversion.Error(); !e.empty()) {
        PrintError("install", e);
        return kExitUsage;
    }
    int skipped = 0;
    for (const std::string& file : args) {
        // The path is made absolute first, so neither a module nor the worker depends on the
        // current folder.
        std::string path = conversion.PrepareInstall(
            platform::Utf8FromPath(std::filesystem::absolute(platform::PathFromUtf8(file))));
        // A skipped file does not hold back the others, but it makes the final exit code a
        // failure.
        if (path.empty())
            ++skipped;
        else
            c.items.Add(path);
    }
    state.targetFolder = platform::Utf8FromPath(platform::IconsFolder());
    state.resultList.clear();
    session.Run(device::InstallFilesWorker, "Upload...");
    for (const auto& row : state.resultList)
        std::cout << "installed " << ShownText(row.info.Name()) << " (new)\n";
    // A database installed over one of the same name makes no new row.
    int replaced = 0;
    // Done without a produced row means replaced. Of three files, one new and two over existing
    // databases, the output is one "installed" line and "2 database(s) replaced".
    for (const device::ItemOutcome& o : state.outcomes)
        if (o.status == device::ItemStatus::kDone && !o.produced) ++replaced;
    if (!session.Interrupted() && replaced > 0) std::cout << replaced << " database(s) replaced\n";
    state.resultList.clear();
    conversion.InstallFinished();
    return ExitFor(session, skipped == 0);
}

// ---- delete --------------------------------------------------------------

int RunDelete(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    if (int r = Prepare("delete", args, options)) return r;
    if (UnknownOption("delete", args)) return kExitUsage;
    if (args.empty()) {
        PrintError("delete", "name the databases to delete");
        return kExitUsage;
    }
    DeviceSession session("delete", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    device::DeviceConnection& c = session.Connection();
    c.items.Clear();
    for (const std::string& name : args) c.items.Add(Utf8ToPalm(name));
    state.resultList.clear();
    session.Run(device::DeleteDatabasesWorker, "Delete...");
    for (const auto& row : state.resultList) std::cout << "deleted " << ShownText(row.info.Name()) << "\n";
    // The sizes are compared first because all_of looks only at the outcomes present and is true
    // for an empty list: one finished outcome for three names must not pass as complete.
    bool all = state.outcomes.size() == args.size() &&
               std::all_of(state.outcomes.begin(), state.outcomes.end(), [](const device::ItemOutcome& o) {
                   return o.status == device::ItemStatus::kDone;
               });
    state.resultList.clear();
    return ExitFor(session, all);
}

// ---- set-backup-bit ------------------------------------------------------

int RunSetBackupBit(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    if (int r = Prepare("set-backup-bit", args, options)) return r;
    if (UnknownOption("set-backup-bit", args)) return kExitUsage;
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off")) {
        PrintError("set-backup-bit", "usage: set-backup-bit NAME on|off");
        return kExitUsage;
    }
    DeviceSession session("set-backup-bit", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    device::RowList rows = session.ReadList(device::kMemoryRam | device::kMemoryRom);
    const device::RowItem* row = FindRow(rows, args[0]);
    if (!row) {
        PrintError("set-backup-bit", "no database named \"" + args[0] + "\" on the handheld");
        return kExitNotFound;
    }
    // The change is made on a copy, so the list as read stays intact, and attribute bits other
    // than the backup bit keep the values the handheld reported.
    device::RowItem changed = *row;
    if (args[1] == "on")
        changed.info.attributes |= palm::kDbAttrBackup;
    else
        changed.info.attributes &= ~std::uint32_t(palm::kDbAttrBackup);
    // The worker takes the row to change from resultList, so the list must hold exactly this one.
    state.resultList.assign(1, changed);
    state.changedRows.clear();
    session.Run(device::ChangeAttributesWorker, "Update...", device::JobKind::kBackground);
    // No outcome at all, as when the worker stopped before reaching the row, also counts as
    // unchanged.
    bool changedOne = state.outcomes.size() == 1 && state.outcomes[0].status == device::ItemStatus::kDone;
    state.resultList.clear();
    state.changedRows.clear();
    // This text covers the case where the session counted no failure; otherwise only the exit code
    // speaks here.
    if (!changedOne && session.Failures() == 0)
        PrintError("set-backup-bit", "the database \"" + args[0] + "\" could not be opened for writing");
    if (changedOne) std::cout << args[0] << ": backup " << args[1] << "\n";
    return ExitFor(session, changedOne);
}

// ---- set-user ------------------------------------------------------------

int RunSetUser(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    if (int r = Prepare("set-user", args, options)) return r;
    if (UnknownOption("set-user", args)) return kExitUsage;
    if (args.size() != 1) {
        PrintError("set-user", "usage: set-user NAME");
        return kExitUsage;
    }
    // Converted before the length test, because the limit applies to the handheld's encoding: an
    // accented letter that takes two bytes in UTF-8 takes one there. A name of 127 bytes passes
    // and one of 128 is refused.
    args[0] = Utf8ToPalm(args[0]);
    if (args[0].size() > 127) {
        PrintError("set-user", "the user name is longer than 127 characters");
        return kExitUsage;
    }
    DeviceSession session("set-user", options);
    if (!session.Connect()) return kExitFailure;
    device::SharedState& state = session.State();
    // The name has to be in the shared record before the run, since that is where the worker finds
    // it.
    state.userInfo.SetUserName(args[0]);
    session.Run(device::WriteUserInfoWorker, "Update...", device::JobKind::kBackground);
    // The worker does not report the result; read it back.
    palm::UserInfo check;
    // The read error is tested first, so an unfilled record is not compared. Both names are in the
    // handheld's encoding, as args[0] was converted above.
    if (plink::DlpReadUserInfo(session.Connection().Socket(), check) < 0 || check.UserName() != args[0]) {
        PrintError("set-user", "the handheld did not take the user name");
        return kExitFailure;
    }
    std::cout << "user name: " << ShownText(check.UserName()) << "\n";
    // The name read back is the proof of success, so ExitFor is not consulted.
    return kExitOk;
}

}  // namespace

// The argument must be a string literal, because the common options are joined to it by literal
// concatenation.
#define DEVICE_USAGE(x) \
    x " [--port NAME|PATH] [--speed BPS] [--sim [--profile P] [--sim-state DIR]] [--wait S]"
TALLOW_CLI_COMMAND("info", DEVICE_USAGE("[--json]"),
                   "identify the handheld: versions, user, memory, features", RunInfo);
TALLOW_CLI_COMMAND("list", DEVICE_USAGE("[--ram] [--rom] [--details] [--json]"),
                   "list the databases in the handheld's memory", RunList);
TALLOW_CLI_COMMAND("fetch", DEVICE_USAGE("NAME... [--to DIR] [--no-convert] [--module M]"),
                   "save databases from the handheld as .PDB/.PRC files (or converted by a module)",
                   RunFetch);
TALLOW_CLI_COMMAND("install", DEVICE_USAGE("FILE... [--no-convert] [--module M]"),
                   "install .PRC/.PDB/.PQA files (other files through a conversion module)", RunInstall);
TALLOW_CLI_COMMAND("delete", DEVICE_USAGE("NAME..."), "delete databases from the handheld", RunDelete);
TALLOW_CLI_COMMAND("set-backup-bit", DEVICE_USAGE("NAME on|off"), "change the backup attribute of a database",
                   RunSetBackupBit);
TALLOW_CLI_COMMAND("set-user", DEVICE_USAGE("NAME"), "change the handheld's HotSync user name", RunSetUser);

}  // namespace cli
