#pragma once
// Choosing a module for each file of an install or download, and what the
// install or download does with the result.
//
// ModuleSelector is the logic of the "Select module to convert:" window
// without the window: one object lives for all the files of one command
// and remembers the previous choice and the "For all following files" box.
// A front end (the GUI's dialog, the terminal's prompt) shows Rows() when
// Open() says kAsk and reports the user's answer with Select/Accept/Cancel.

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "modhost/host.h"

namespace modhost {

// What a file is converted for.
struct ConvertRequest {
    std::string file;         // the desktop file (import) or downloaded database file (export)
    std::string device;       // the device description text; empty before any connection
    bool exportMode = false;  // false: import (install), true: export (download)
    std::int32_t card = 0;    // 1 when the transfer goes to or comes from a card folder
    bool offerNone = false;   // offer the first row "None" / "No conversion"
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
    // The same on another file: a copy of the request's file.
    std::string Convert(const std::string& input);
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

// A fresh folder of the program's own below the temporary folder, for one
// conversion. Modules write their output beside their input, under a name
// made from it; they are handed a copy of the user's file placed here, so
// whatever they write lands here and never replaces a file the user has.
// The folder goes, with everything in it, when its last owner lets go.
class ConversionFolder {
  public:
    // A new folder holding a copy of `file` under the same name; nullptr
    // when the folder cannot be made or the file cannot be copied.
    static std::shared_ptr<ConversionFolder> ForCopyOf(const std::string& file);
    ~ConversionFolder();
    ConversionFolder(const ConversionFolder&) = delete;
    ConversionFolder& operator=(const ConversionFolder&) = delete;

    const std::filesystem::path& Folder() const { return folder_; }
    // The copy the module works on.
    const std::string& Input() const { return input_; }
    // Whether `path` names something inside the folder.
    bool Holds(const std::string& path) const;
    // Removes the folder and everything in it now (the install is over,
    // whoever still holds the object).
    void Remove();

  private:
    explicit ConversionFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path folder_;
    std::string input_;
    bool removed_ = false;
};

// What an install does with one desktop file.
struct InstallPlan {
    enum class Action {
        kInstallConverted,  // install `file`, the module's output; its folder goes after the install
        kInstallUnchanged,  // install the chosen file as it is
        kSkip,              // not installable: show `message`
    };
    Action action = Action::kSkip;
    std::string file;
    std::string message;
    // The folder `file` was written into, kept until the install is over.
    // Empty when the module wrote its output somewhere else: such a file
    // may have been there before, so it is never deleted.
    std::shared_ptr<ConversionFolder> folder;
};

// The plan for the output `converted` (empty: nothing written) of an import
// run on `folder`'s copy of `file`.
InstallPlan PlanForImport(const std::string& file, const std::shared_ptr<ConversionFolder>& folder,
                          const std::string& converted);

// Chooses a module and converts: the module's output when it wrote one;
// the file unchanged when the module wrote nothing or failed, or "None"
// was chosen; when no module is taken (cancelled, or none accepts the
// file) the file itself if it is a valid database file, else kSkip with
// str::kCannotInstall.
InstallPlan PlanInstall(ModuleSelector& selector, const ConvertRequest& request, const ModuleChooser& ask);

// What a download keeps of one downloaded database file.
struct DownloadOutcome {
    std::string kept;  // the converted file, or the downloaded file when nothing was converted
    bool converted = false;
    std::string message;  // str::kConversionFailed when the module failed (result below 0), else empty
};

// Chooses a module and converts; with a converted file the downloaded
// database file is deleted (never the converted file itself). The module
// works on a copy in a ConversionFolder; its output is then moved beside the
// downloaded file, under a free name ("notes (2).TXT") when a file of that
// name is already there.
DownloadOutcome FinishDownload(ModuleSelector& selector, const ConvertRequest& request,
                               const ModuleChooser& ask);

// What a download keeps after an export run on `folder`'s copy of the
// downloaded `file` wrote `converted` (empty: nothing) with `result`.
DownloadOutcome OutcomeOfExport(const std::string& file, const ConversionFolder& folder,
                                const std::string& converted, std::int32_t result);

// Converted files waiting for the end of an install; each path is deleted
// once, by RemoveAll() or at the latest when the object goes. Kept
// conversion folders go at the same time.
class TemporaryFiles {
  public:
    TemporaryFiles() = default;
    ~TemporaryFiles();
    TemporaryFiles(const TemporaryFiles&) = delete;
    TemporaryFiles& operator=(const TemporaryFiles&) = delete;
    void Add(const std::string& path);
    void Keep(std::shared_ptr<ConversionFolder> folder);
    void RemoveAll();
    const std::set<std::string>& Paths() const { return paths_; }

  private:
    std::set<std::string> paths_;
    std::vector<std::shared_ptr<ConversionFolder>> folders_;
};

// Whether two paths name the same file (also when neither exists yet and
// they are spelled alike).
bool SameFile(const std::string& a, const std::string& b);

}  // namespace modhost
