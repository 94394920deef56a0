// Card commands of tallow-cli: card ls/get/put/rm/mkdir/mv/rename/attr/
// label/format/import/export/info. Each runs the program's card workers.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <optional>

#include "arguments.h"
#include "command.h"
#include "device/card_workers.h"
#include "device/device_info.h"
#include "device/settings_keys.h"
#include "device/workers.h"
#include "device_session.h"
#include "palmdata/strings.h"
#include "platform/utf8_path.h"
#include "shown_text.h"

namespace cli {
namespace {
namespace fs = std::filesystem;

// Used by Usage for its message and by the command's registration at the end, so a new card
// command has to be described only here.
const char* const kCardUsage =
    "ls [PATH] [-R] | get PATH... [--to DIR] | put FILE-OR-FOLDER... [--to PATH] | rm [-r] PATH... | mkdir "
    "PATH |\n"
    "                   mv PATH... --into FOLDER | rename PATH NEW | attr PATH [+-]rhsa | label [TEXT] |\n"
    "                   format --yes | import PATH... | export NAME... [--to FOLDER] | info\n"
    "                   [--volume N: the card, counted from 0] and the device options of the other commands";

// Expects a path from NormalCardPath, without a slash at the end: "/PALM/x" gives "/PALM", while
// "/x" and a bare name give "/". With "/PALM/" the answer would be "/PALM", the folder itself and
// not its parent.
std::string ParentOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return path.substr(0, slash);
}

// The last part of a path: "/PALM/x" gives "x". For the root it is empty, which is why Find treats
// "/" apart.
std::string NameOf(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/PALM//x/" -> "/PALM/x"; relative paths are taken from the root. The
// path is typed in UTF-8 and sent in the handheld's characters.
std::string NormalCardPath(const std::string& typed) {
    const std::string path = Utf8ToPalm(typed);
    std::string out = "/";
    std::size_t start = 0;
    // The loop also runs once with start at the end of the path, which does no harm because empty
    // parts are dropped. "PALM//x" gives the parts "PALM", nothing and "x", then start is 8 and
    // past the length 7. An empty path or "/" leaves just the root.
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(start, slash - start);
        // The separator is added only when out already holds a part; after the bare root it would
        // make "//PALM".
        if (!part.empty()) out += (out.size() > 1 ? "/" : "") + part;
        start = slash + 1;
    }
    return out;
}

// Five fixed places, with a dash where a bit is not set: a read-only file with the archive bit is
// "-r--a", a hidden folder without it "d-h--".
std::string AttributeText(std::uint32_t a) {
    std::string s = "----";
    if (a & palm::kCardAttrDirectory) s[0] = 'd';
    if (a & palm::kCardAttrReadOnly) s[1] = 'r';
    if (a & palm::kCardAttrHidden) s[2] = 'h';
    if (a & palm::kCardAttrSystem) s[3] = 's';
    if (a & palm::kCardAttrArchive)
        s += 'a';
    else
        s += '-';
    return s;
}

// Holds the session of one card command and hides how the workers are fed: input goes into the
// shared state and the connection's items, Run does the job, and the results are read from the
// state's lists. Connect has to succeed before any of the other calls, since they need a
// connection and a current volume. Exit then turns what the session has seen into the exit code.
class CardCommand {
  public:
    // The session takes its name from the member, as the parameter has been moved from by then.
    // This needs sub_ to be declared before session_, because members are set up in the order of
    // their declaration.
    CardCommand(std::string sub, DeviceOptions options)
        : sub_(std::move(sub)), session_("card " + sub_, options) {}

    bool Connect(int volumeIndex) {
        if (!session_.Connect()) return false;
        // Connecting has read the volume table of a handheld with cards.
        auto& state = session_.State();
        // Has to be set before the reference is asked for, because CurrentVolumeRef works from the
        // state. A reference of 0 marks a slot without a card.
        state.currentVolume = volumeIndex;
        if (device::CurrentVolumeRef(state) == 0) {
            PrintError("card " + sub_,
                       "no card in the handheld (volume " + std::to_string(volumeIndex) + ")");
            return false;
        }
        return true;
    }

    // Lists one card folder; the rows of the folder (".." removed).
    device::RowList List(const std::string& folder, bool details) {
        // The worker finds its folder in the state and leaves its rows there. They are copied out
        // and the shared list is emptied, so the next job starts without them.
        auto& state = session_.State();
        state.workerCardFolder = folder;
        state.resultList.clear();
        session_.Run(device::ListCardFolderWorker, "Reading card folder");
        device::RowList rows;
        for (auto& row : state.resultList)
            if (row.Name() != "..") rows.push_back(row);
        state.resultList.clear();
        // Reading details is a second trip to the handheld over the rows just found, so it is made
        // only on request. The rows go in through detailsList and come back filled in the same
        // list.
        if (details && !rows.empty()) {
            state.detailsList = rows;
            session_.Run(device::ReadCardDetailsWorker, "Reading details", device::JobKind::kBackground);
            rows = state.detailsList;
            state.detailsList.clear();
        }
        return rows;
    }

    // The listing row of a card path, or nothing.
    std::optional<device::RowItem> Find(const std::string& path) {
        // No folder lists the root as an entry, so a row is made up for it.
        if (path == "/") return device::RowItem("/", device::kCardAttrFolder);
        // Lists the parent folder again for each call and compares whole names. Details are not
        // asked for, so the row tells a file from a folder, but its size and date should not be
        // relied on.
        for (const auto& row : List(ParentOf(path), false))
            if (row.Name() == NameOf(path)) return row;
        return std::nullopt;
    }

    // The tree below `folder`; *complete is false when it could not be read whole.
    device::RowList Recursive(const std::string& folder, bool* complete) {
        // The walk is limited by the setting for card files. When it stops early the rows may hold
        // just a part of the tree, so callers must look at *complete before they act on them.
        device::RowList rows;
        *complete = device::ListCardRecursive(
            session_.Connection(), device::CurrentVolumeRef(session_.State()), folder, rows, true,
            device::ReadSetting(session_, device::setting::kMaxCardFilesWalked));
        return rows;
    }

    int Run(WorkerFunction worker, const std::string& caption) { return session_.Run(worker, caption); }
    DeviceSession& Session() { return session_; }
    device::SharedState& State() { return session_.State(); }
    device::DeviceConnection& Connection() { return session_.Connection(); }

    // An interruption always means failure. Otherwise the caller's own verdict and the session's
    // failure count must both be good, so a command can report a shortfall that the session did
    // not count.
    int Exit(bool allDone = true) const {
        if (session_.Interrupted()) return kExitFailure;
        return allDone && session_.Failures() == 0 ? kExitOk : kExitFailure;
    }

  private:
    std::string sub_;
    DeviceSession session_;
};

// Returns the exit code so that a caller can report and leave in a single statement.
int Usage(const std::string& message) {
    PrintError("card", message);
    std::fprintf(stderr, "usage: tallow-cli card %s\n", kCardUsage);
    return kExitUsage;
}

// Runs one card command. The device options and --volume are common to all of them and come out
// first; the branch of the command then takes its own options, connects, fills the state and runs
// its worker.
int RunCard(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    if (!TakeDeviceOptions(args, options, &error)) return Usage(error);
    if (args.empty()) return Usage("name a card command");
    // The device options are already gone, so they may stand before the command word. --volume is
    // taken only after this word is cut off and so has to follow it: "card --volume 1 ls" would
    // take "--volume" as the command.
    const std::string sub = args.front();
    args.erase(args.begin());
    bool bad = false;
    std::string volumeText = "0";
    TakeValue(args, "--volume", &volumeText, &bad);
    char* volumeEnd = nullptr;
    long volumeIndex = std::strtol(volumeText.c_str(), &volumeEnd, 10);
    // The empty text is tested by itself because strtol accepts it as 0 with nothing left over.
    // "1x" leaves the x and is refused.
    if (bad || volumeText.empty() || *volumeEnd != '\0' || volumeIndex < 0 || volumeIndex > 7)
        return Usage("--volume takes a card number from 0 to 7");

    if (sub == "ls") {
        bool recursive = TakeFlag(args, "-R");
        if (UnknownOption("card ls", args) || args.size() > 1) return Usage("ls takes one folder");
        std::string folder = NormalCardPath(args.empty() ? "/" : args[0]);
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        // A path that is missing or names a file gets its own message here, where the listing
        // alone might just come out empty. The root always exists and needs no lookup.
        if (folder != "/") {
            auto entry = card.Find(folder);
            if (!entry || !entry->IsFolder()) {
                PrintError("card ls", entry ? folder + " is a file, not a folder"
                                            : "no folder " + folder + " on the card");
                return kExitNotFound;
            }
        }
        // Stays true for a plain listing; only the recursive walk can clear it.
        bool complete = true;
        device::RowList rows = recursive ? card.Recursive(folder, &complete) : card.List(folder, true);
        for (const auto& row : rows) {
            // The size column is left blank for folders and for a negative size, which is no real
            // length.
            std::string size = row.IsFolder() || row.totalSize < 0 ? "" : std::to_string(row.totalSize);
            // A recursive listing shows whole paths, as its rows come from several folders.
            std::string name = recursive ? row.path : row.Name();
            std::printf("%s %10s %-16s %s%s\n", AttributeText(row.cardAttributes).c_str(), size.c_str(),
                        DateText(row.info.modified).c_str(), ShownText(name).c_str(),
                        row.IsFolder() ? "/" : "");
        }
        // The rows that were read are already printed, so the message marks them as a part. After
        // an interruption no message is given, but Exit still returns a failure.
        if (!complete && !card.Session().Interrupted()) {
            PrintError("card ls", palm::FormatString(palm::str::kCardTreeIncomplete, {ShownText(folder)}));
            return kExitFailure;
        }
        return card.Exit();
    }

    if (sub == "get") {
        std::string to = ".";
        TakeValue(args, "--to", &to, &bad);
        if (bad || UnknownOption("card get", args) || args.empty()) return Usage("get PATH... [--to DIR]");
        std::error_code ec;
        // The local folder has to exist already and is checked before the handheld is needed.
        if (!fs::is_directory(to, ec)) return Usage("no folder " + to);
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        bool all = true;
        int missing = 0;
        // Each path gets a run of its own, because the worker knows one card folder at a time and
        // the items are named relative to it: "/PALM/x" becomes the folder "/PALM" and the item
        // "x".
        for (const std::string& given : args) {
            std::string path = NormalCardPath(given);
            auto row = card.Find(path);
            if (!row) {
                PrintError("card get", "no file " + path + " on the card");
                ++missing;
                continue;
            }
            auto& c = card.Connection();
            auto& state = card.State();
            const std::string parent = ParentOf(path);
            c.items.Clear();
            if (row->IsFolder()) {
                // The folder first, then its folders and files: each folder
                // is created before the files inside it.
                c.items.Add(NameOf(path) + "/");
                // An answer that is not empty means the folder was not expanded whole. What was
                // found is still downloaded, but all turns false and the command ends in failure.
                if (!device::ExpandCardFolderItems(
                         c, device::CurrentVolumeRef(state), parent, c.items,
                         device::ReadSetting(card.Session(), device::setting::kMaxCardFilesWalked))
                         .empty()) {
                    PrintError("card get",
                               palm::FormatString(palm::str::kCardTreeIncomplete, {ShownText(path)}));
                    all = false;
                }
            } else {
                c.items.Add(NameOf(path));
            }
            c.items.Rewind();
            state.workerCardFolder = parent;
            state.targetFolder = platform::Utf8FromPath(fs::absolute(platform::PathFromUtf8(to)));
            state.resultList.clear();
            // Counted after the expansion and before the run: a folder with two files in it makes
            // 3 items. All of them must come back as results, or the download counts as
            // incomplete.
            int wanted = c.items.Count();
            card.Run(device::DownloadCardFilesWorker, "Downloading...");
            for (const auto& saved : state.resultList) std::cout << ShownPath(saved.cardName) << "\n";
            all = all && static_cast<int>(state.resultList.size()) == wanted;
            state.resultList.clear();
        }
        // The not-found code is kept for the case where missing paths were the only trouble. If
        // something also failed to download, the general failure code wins.
        if (missing && all && card.Session().Failures() == 0) return kExitNotFound;
        return card.Exit(all && missing == 0);
    }

    if (sub == "put") {
        std::string to = "/";
        TakeValue(args, "--to", &to, &bad);
        if (bad || UnknownOption("card put", args) || args.empty())
            return Usage("put FILE-OR-FOLDER... [--to PATH]");
        // The whole list is built from the local disk before connecting, so a single missing file
        // stops the command before anything has been sent.
        std::vector<std::string> items;
        for (const std::string& file : args) {
            std::error_code ec;
            fs::path path = fs::absolute(platform::PathFromUtf8(file));
            if (!fs::exists(path, ec)) return Usage("no file " + file);
            items.push_back(platform::Utf8FromPath(path));
            if (fs::is_directory(path, ec)) {
                // Folders before the files inside them.
                std::vector<std::string> folders, files;
                for (auto it = fs::recursive_directory_iterator(path, ec);
                     !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
                    (it->is_directory(ec) ? folders : files).push_back(platform::Utf8FromPath(it->path()));
                // A folder's path is the beginning of the paths inside it, so sorting puts "/a/b"
                // before "/a/b/c" and each folder is created ahead of those it holds. Sorting the
                // files only gives them a fixed order.
                std::sort(folders.begin(), folders.end());
                std::sort(files.begin(), files.end());
                items.insert(items.end(), folders.begin(), folders.end());
                items.insert(items.end(), files.begin(), files.end());
            }
        }
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto& c = card.Connection();
        c.items.Clear();
        for (const auto& item : items) c.items.Add(item);
        c.items.Rewind();
        std::string target = NormalCardPath(to);
        // The two fields differ in their form: targetFolder ends in a slash, workerCardFolder does
        // not. "/PALM" becomes "/PALM/" here, while the root is already a slash and must not get a
        // second one.
        card.State().targetFolder = target == "/" ? target : target + "/";
        card.State().workerCardFolder = target;
        card.State().resultList.clear();
        card.Run(device::UploadToCardWorker, "Upload...");
        for (const auto& row : card.State().resultList)
            std::cout << "created " << ShownText(row.Name()) << "\n";
        card.State().resultList.clear();
        return card.Exit();
    }

    if (sub == "rm") {
        bool recursive = TakeFlag(args, "-r") || TakeFlag(args, "-R");
        if (UnknownOption("card rm", args) || args.empty()) return Usage("rm [-r] PATH...");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto& c = card.Connection();
        // All paths are gathered into one list and deleted in one run. A path that is missing or
        // refused is reported and left out, and the rest still go ahead.
        c.items.Clear();
        for (const std::string& given : args) {
            std::string path = NormalCardPath(given);
            auto row = card.Find(path);
            if (!row) {
                PrintError("card rm", "no file " + path + " on the card");
                continue;
            }
            if (row->IsFolder() && !recursive) {
                PrintError("card rm", path + " is a folder: add -r to delete it with everything in it");
                continue;
            }
            if (row->IsFolder()) {
                // Contents first: the files, then the folders deepest first.
                // A tree read in part is not deleted at all.
                bool complete = true;
                device::RowList inner = card.Recursive(path, &complete);
                if (!complete) {
                    PrintError("card rm",
                               palm::FormatString(palm::str::kCardTreeIncomplete, {ShownText(path)}));
                    continue;
                }
                // The items are relative to the root, so the leading slash is cut. For "/A"
                // holding "/A/B" and "/A/B/f" the order is "A/B/f", "A/B" and finally "A", added
                // after this block. Walking the rows backwards gives the deepest folder first only
                // because the walk lists a folder before what is inside it.
                for (const auto& r : inner)
                    if (!r.IsFolder()) c.items.Add(r.path.substr(1));
                for (auto it = inner.rbegin(); it != inner.rend(); ++it)
                    if (it->IsFolder()) c.items.Add(it->path.substr(1));
            }
            c.items.Add(path.substr(1));
        }
        // Nothing was accepted for deletion, so the worker is not started. This also covers a
        // folder refused for want of -r.
        if (c.items.Count() == 0) return kExitNotFound;
        c.items.Rewind();
        // Matches the items above, which are paths below the root.
        card.State().workerCardFolder = "/";
        card.State().resultList.clear();
        int wanted = c.items.Count();
        card.Run(device::DeleteCardFilesWorker, "Delete...");
        for (const auto& row : card.State().resultList)
            std::cout << "deleted /" << ShownText(row.Name()) << "\n";
        // The worker adds a row for each item it deleted, so fewer rows than items means that
        // something is still on the card.
        bool all = static_cast<int>(card.State().resultList.size()) == wanted;
        card.State().resultList.clear();
        return card.Exit(all);
    }

    if (sub == "mkdir") {
        if (UnknownOption("card mkdir", args) || args.size() != 1) return Usage("mkdir PATH");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        // This worker takes the path of the new folder itself from workerCardFolder, not the
        // folder around it.
        card.State().workerCardFolder = NormalCardPath(args[0]);
        card.State().resultList.clear();
        card.Run(device::NewCardFolderWorker, "New folder");
        // A row in the result list is the sign that the folder was made; the return value of Run
        // is not used.
        bool made = !card.State().resultList.empty();
        if (made) std::cout << "created " << card.State().workerCardFolder << "/\n";
        return card.Exit(made);
    }

    if (sub == "mv") {
        std::string into;
        TakeValue(args, "--into", &into, &bad);
        if (bad || into.empty() || UnknownOption("card mv", args) || args.empty())
            return Usage("mv PATH... --into FOLDER");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto& c = card.Connection();
        c.items.Clear();
        for (const auto& given : args) {
            std::string path = NormalCardPath(given);
            auto row = card.Find(path);
            if (!row) {
                PrintError("card mv", "no file " + path + " on the card");
                continue;
            }
            // The handheld's move copies; for a folder that would leave two trees.
            if (row->IsFolder()) {
                PrintError("card mv", path + " is a folder; only files can be moved");
                continue;
            }
            // Here the items keep their leading slash, unlike those of rm and import, because the
            // files may come from different folders.
            c.items.Add(path);
        }
        if (c.items.Count() == 0) return kExitNotFound;
        c.items.Rewind();
        std::string folder = NormalCardPath(into);
        // The destination needs the slash at its end: "/PALM" is passed on as "/PALM/", the root
        // as it is.
        card.State().workerCardFolder = folder == "/" ? folder : folder + "/";
        card.State().resultList.clear();
        int wanted = c.items.Count();
        card.Run(device::MoveIntoSubfolderWorker, "Move...");
        for (const auto& row : card.State().resultList)
            std::cout << "moved " << ShownText(row.Name()) << " into " << folder << "\n";
        bool all = static_cast<int>(card.State().resultList.size()) == wanted;
        card.State().resultList.clear();
        return card.Exit(all);
    }

    // Both commands change one directory entry through the same worker and differ only in the
    // field they alter. UnknownOption is not called here, as an attribute text such as "-r" itself
    // begins with a dash.
    if (sub == "rename" || sub == "attr") {
        if (args.size() != 2) return Usage(sub == "rename" ? "rename PATH NEW" : "attr PATH [+-]rhsa");
        std::string path = NormalCardPath(args[0]);
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto row = card.Find(path);
        if (!row) {
            PrintError("card " + sub, "no file " + path + " on the card");
            return kExitNotFound;
        }
        if (sub == "attr" && row->IsFolder()) {
            PrintError("card attr", "the attributes of a folder cannot be changed");
            return kExitFailure;
        }
        // Starts as a copy of the listed row, so whatever the command does not name keeps its
        // present value.
        device::RowItem changed = *row;
        if (sub == "rename") {
            if (args[1].find('/') != std::string::npos) return Usage("the new name is a name, not a path");
            changed.newName = args[1];
        } else {
            bool add = true;
            // A sign holds until the next one, and letters before any sign are added: "+rh-a" sets
            // r and h and clears a, and "rh" means the same as "+rh". In the sign cases continue
            // goes on with the loop, past the change of the bits below.
            for (char ch : args[1]) {
                std::uint32_t bit = 0;
                switch (ch) {
                    case '+':
                        add = true;
                        continue;
                    case '-':
                        add = false;
                        continue;
                    case 'r':
                        bit = palm::kCardAttrReadOnly;
                        break;
                    case 'h':
                        bit = palm::kCardAttrHidden;
                        break;
                    case 's':
                        bit = palm::kCardAttrSystem;
                        break;
                    case 'a':
                        bit = palm::kCardAttrArchive;
                        break;
                    default:
                        // Leaves before the worker has run, so a text with one wrong letter
                        // changes nothing, even if the letters before it were good.
                        return Usage(std::string("unknown attribute letter ") + ch);
                }
                changed.cardAttributes =
                    add ? (changed.cardAttributes | bit) : (changed.cardAttributes & ~bit);
            }
        }
        auto& state = card.State();
        state.workerCardFolder = ParentOf(path);
        // For this worker the result list is the input: it holds the one row with the wanted
        // changes. The other commands start it empty.
        state.resultList = {changed};
        state.changedRows.clear();
        card.Session().Run(device::ChangeCardAttributesWorker, "Changing...", device::JobKind::kBackground);
        // A refused change leaves the file as it was: nothing to show.
        const device::ItemOutcome* outcome = state.outcomes.empty() ? nullptr : &state.outcomes.front();
        // A rename counts when the name changed (also should the handheld
        // have refused the attributes, which a rename leaves as they were).
        const bool done = outcome && outcome->produced &&
                          (sub == "rename" ? outcome->produced->Name() == args[1]
                                           : outcome->status == device::ItemStatus::kDone);
        if (done) {
            // Shows the row the worker produced and not the one that was asked for.
            const auto& r = *outcome->produced;
            std::cout << AttributeText(r.cardAttributes) << " " << ShownText(r.Name()) << "\n";
        }
        state.resultList.clear();
        return card.Exit(done);
    }

    if (sub == "label") {
        if (UnknownOption("card label", args) || args.size() > 1) return Usage("label [TEXT]");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto& state = card.State();
        // Without a text the label comes from the volume table that connecting has already filled,
        // so no worker is run.
        if (args.empty()) {
            std::cout << ShownText(state.volumes[std::size_t(volumeIndex)].label) << "\n";
            return card.Exit();
        }
        // The worker gets the new label through the volume table. It is cut to 255 bytes after the
        // conversion, so the limit counts the handheld's characters and not the UTF-8 bytes typed.
        state.volumes[std::size_t(volumeIndex)].label = Utf8ToPalm(args[0]).substr(0, 255);
        card.Run(device::SetVolumeLabelWorker, "Label");
        return card.Exit();
    }

    if (sub == "format") {
        // Asked for before anything else, so that a bare "format" can never reach the card.
        if (!TakeFlag(args, "--yes")) return Usage("format erases the card: add --yes");
        if (UnknownOption("card format", args) || !args.empty()) return Usage("format --yes");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        // This job leaves no rows to count, so the return value of Run decides, and only 1 gives a
        // successful exit.
        int ok = card.Run(device::FormatCardWorker, "Formatting...");
        if (ok) std::cout << "formatted\n";
        return card.Exit(ok == 1);
    }

    if (sub == "import") {
        if (UnknownOption("card import", args) || args.empty()) return Usage("import PATH...");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto& c = card.Connection();
        c.items.Clear();
        // The items are paths below the root, so the leading slash is cut: "PALM/x" becomes
        // "/PALM/x" and then "PALM/x" again.
        for (const auto& path : args) c.items.Add(NormalCardPath(path).substr(1));
        c.items.Rewind();
        card.State().workerCardFolder = "/";
        card.Run(device::CopyToMainMemoryWorker, "Copy to main memory...");
        return card.Exit();
    }

    if (sub == "export") {
        std::string to = "/";
        TakeValue(args, "--to", &to, &bad);
        if (bad || UnknownOption("card export", args) || args.empty())
            return Usage("export NAME... [--to FOLDER]");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto& state = card.State();
        auto& c = card.Connection();
        // ROM databases are listed too, so they can be copied to the card by name like those in
        // RAM.
        device::RowList rows = card.Session().ReadList(device::kMemoryRam | device::kMemoryRom);
        c.items.Clear();
        bool all = true;
        for (const auto& name : args) {
            const std::string palm = Utf8ToPalm(name);
            // The typed name is converted first, since the rows hold names in the handheld's
            // characters. The whole name must match, and the first row wins if two have the same
            // one.
            auto row = std::find_if(rows.begin(), rows.end(),
                                    [&](const device::RowItem& r) { return r.info.Name() == palm; });
            if (row == rows.end()) {
                PrintError("card export", "no database named \"" + name + "\" on the handheld");
                // A name that was not found does not stop the others, but the command then ends in
                // failure even if every copy succeeds.
                all = false;
                continue;
            }
            c.items.AddRow(row->index, row->info.Name());
        }
        if (c.items.Count() == 0) return kExitNotFound;
        c.items.Rewind();
        // The items carry row indexes along with the names, so the worker has to be given the same
        // list those indexes were taken from.
        state.downloadSnapshot = rows;
        std::string folder = NormalCardPath(to);
        state.workerCardFolder = folder == "/" ? folder : folder + "/";
        card.Run(device::CopyToCardWorker, "Copy to card...");
        return card.Exit(all);
    }

    if (sub == "info") {
        if (UnknownOption("card info", args) || !args.empty()) return Usage("info");
        CardCommand card(sub, options);
        if (!card.Connect(volumeIndex)) return kExitFailure;
        auto& state = card.State();
        // Brings the size figures up to date before printing. The figures are shown only for the
        // volume chosen with --volume, while the labels and types are listed for each card
        // present.
        device::RefreshVolumeSize(state, card.Connection());
        for (int i = 0; i < device::kVolumeSlots; ++i) {
            // A reference of 0 is an empty slot, the same test that Connect uses.
            if (state.volumeRefs[std::size_t(i)] == 0) continue;
            const auto& v = state.volumes[std::size_t(i)];
            // A type of 0 means that none is known and is printed as a blank, not looked up.
            std::string media = v.info.mediaType ? device::MediaName(v.info.mediaType) : "";
            std::string fs = v.info.fsType ? palm::FourCharToText(v.info.fsType) : "";
            std::printf(
                "volume %d\n  reference:   %u\n  label:       %s\n  media type:  %s\n  file system: %s\n", i,
                state.volumeRefs[std::size_t(i)], ShownText(v.label).c_str(), media.c_str(), fs.c_str());
            // The figures are unsigned, so a used size above the total would wrap around to a huge
            // free size: with a total of 100 and 120 used, 0 is printed instead.
            if (i == volumeIndex)
                std::printf("  used:        %u\n  total:       %u\n  free:        %u\n", v.usedBytes,
                            v.totalBytes, v.totalBytes >= v.usedBytes ? v.totalBytes - v.usedBytes : 0);
        }
        return card.Exit();
    }

    // Reached when no branch matched the command word, so nothing has been connected yet.
    return Usage("unknown card command " + sub);
}

}  // namespace

TALLOW_CLI_COMMAND("card", kCardUsage, "work with the files and folders of the handheld's expansion cards",
                   RunCard);

}  // namespace cli
