#pragma once
// Choosing a module for each file of an install or download, and what the
// install or download does with the result.
//
// ModuleSelector is the logic of the "Select module to convert:" window
// without the window: one object lives for all the files of one command
// and remembers the previous choice and the "For all following files" box.
// A front end (the GUI's dialog, the terminal's prompt) shows Rows() when
// Open() says kAsk and reports the user's answer with Select/Accept/Cancel.

#include "modhost/host.h"

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace modhost {

// What a file is converted for.
struct ConvertRequest {
    std::string file;          // the desktop file (import) or downloaded database file (export)
    std::string device;        // the device description text; empty before any connection
    bool exportMode = false;   // false: import (install), true: export (download)
    std::int32_t card = 0;     // 1 when the transfer goes to or comes from a card folder
    bool offerNone = false;    // offer the first row "None" / "No conversion"
};

// One row of the selection: a module, or the "None" row (module nullptr).
struct ModuleRow {
    ConversionModule* module = nullptr;
    std::string name;
    std::string description;
    std::string version;
};

class ModuleSelector {
public:
    enum class Outcome {
        kCancelled,  // no row (no module accepts the file, "None" not offered), or the user cancelled
        kAccepted,   // a row was taken: one row only, or the remembered one with "for all following files"
        kAsk,        // the user must choose: show Rows() with SelectedRow() selected
    };

    ModuleSelector(ModuleHost& host, std::vector<std::filesystem::path> folders);

    // Fills the rows for one file (loading the modules on first use) and
    // decides whether the user has to be asked.
    Outcome Open(const ConvertRequest& request);

    const std::vector<ModuleRow>& Rows() const { return rows_; }
    const ConvertRequest& Request() const { return request_; }
    // -1 when no row is selected.
    int SelectedRow() const { return selected_; }
    void SelectRow(int row);

    // The check box: takes effect at once.
    void SetForAllFollowing(bool on) { forAllFollowing_ = on; }
    bool ForAllFollowing() const { return forAllFollowing_; }

    // OK or a double click: the selected row becomes the chosen and the
    // remembered module (no row selected: no module is chosen).
    Outcome Accept();
    Outcome Cancel();

    // After kAccepted: the chosen module, nullptr for "None" or no choice.
    ConversionModule* Chosen() const { return chosen_; }

    // Runs the chosen module's Import or Export on the request's file and
    // returns the path it wrote; the empty text when no module was chosen
    // or the module wrote nothing. The result is kept as LastResult().
    std::string Convert();
    std::int32_t LastResult() const { return lastResult_; }

private:
    ModuleHost& host_;
    std::vector<std::filesystem::path> folders_;
    ConvertRequest request_;
    std::vector<ModuleRow> rows_;
    int selected_ = -1;
    bool haveRemembered_ = false;
    ConversionModule* remembered_ = nullptr;  // nullptr with haveRemembered_: "None"
    bool forAllFollowing_ = false;
    ConversionModule* chosen_ = nullptr;
    std::int32_t lastResult_ = 0;
};

// Asks the user when Open() said kAsk: shows the selector's rows, and
// answers by calling SelectRow/SetForAllFollowing and then Accept() or
// Cancel(), returning what that call returned.
using ModuleChooser = std::function<ModuleSelector::Outcome(ModuleSelector&)>;

// Runs Open() and, when needed, the chooser; returns kAccepted or kCancelled.
// Without a chooser (nobody to ask) the preselected row is taken, as OK would.
ModuleSelector::Outcome ChooseModule(ModuleSelector& selector, const ConvertRequest& request,
                                     const ModuleChooser& ask);

// What an install does with one desktop file.
struct InstallPlan {
    enum class Action {
        kInstallConverted,  // install `file`, the module's output, then delete it
        kInstallUnchanged,  // install the chosen file as it is
        kSkip,              // not installable: show `message`
    };
    Action action = Action::kSkip;
    std::string file;
    std::string message;
};

// Chooses a module and converts: the module's output when it wrote one;
// the file unchanged when the module wrote nothing or failed, or "None"
// was chosen; when no module is taken (cancelled, or none accepts the
// file) the file itself if it is a valid database file, else kSkip with
// string 61340.
InstallPlan PlanInstall(ModuleSelector& selector, const ConvertRequest& request, const ModuleChooser& ask);

// What a download keeps of one downloaded database file.
struct DownloadOutcome {
    std::string kept;     // the converted file, or the downloaded file when nothing was converted
    bool converted = false;
    std::string message;  // string 61261 when the module failed (result below 0), else empty
};

// Chooses a module and converts; with a converted file the downloaded
// database file is deleted (never the converted file itself).
DownloadOutcome FinishDownload(ModuleSelector& selector, const ConvertRequest& request, const ModuleChooser& ask);

// Converted files waiting for the end of an install; each path is deleted
// once, by RemoveAll() or at the latest when the object goes.
class TemporaryFiles {
public:
    TemporaryFiles() = default;
    ~TemporaryFiles();
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;
    void Add(const std::string& path);
    void RemoveAll();
    const std::set<std::string>& Paths() const { return paths_; }

private:
    std::set<std::string> paths_;
};

// Whether two paths name the same file (also when neither exists yet and
// they are spelled alike).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace modhost
