#pragma once
// The conversions of one install or download command, for its caller (the
// command line's install and fetch, the GUI's upload and download): one
// module choice remembered across the files, the converted files removed
// once the install is over.
//
//   platform::SettingsStore settings("orbelan", "Tallowmere");
//   modhost::ModuleHost host(settings);              // one per program run
//   modhost::ConversionSession session(host, options);
//   for each file:  auto plan = session.PrepareInstall(path);
//                   kSkip -> report plan.message; else install plan.file
//   after the install worker ended:  session.InstallFinished();
//   for each downloaded database file:  auto got = session.FinishDownload(path);
//                   report got.message when not empty; the result is got.kept

#include "modhost/selector.h"

namespace modhost {

struct SessionOptions {
    bool convert = true;     // false (--no-convert): no module is asked
    std::string module;      // a module name or file base name: use only this one
    std::string device;      // the device description of the handheld
    std::int32_t card = 0;   // 1 for a transfer to or from a card folder
    bool offerNone = false;  // offer "None" (the install and download commands do for card folders)
    ModuleChooser ask;       // asks when several modules accept a file; empty: take the selected row
    std::vector<std::filesystem::path> folders;  // module folders; empty: platform::ModuleFolders()
};

class ConversionSession {
  public:
    ConversionSession(ModuleHost& host, SessionOptions options);
    ~ConversionSession();  // removes converted files still waiting

    // What to install for one desktop file. kInstallConverted files are
    // remembered and removed by InstallFinished().
    InstallPlan PrepareInstall(const std::string& file);
    // Removes the converted files of the install (each once).
    void InstallFinished();

    // Converts one downloaded database file (deleting it when converted).
    DownloadOutcome FinishDownload(const std::string& file);

    // A module named in the options that is not loaded: the error to show
    // before starting (empty when fine).
    std::string OptionsError();

    ModuleSelector& Selector() { return selector_; }

  private:
    ConvertRequest Request(const std::string& file, bool exportMode) const;

    ModuleHost& host_;
    SessionOptions options_;
    ModuleSelector selector_;
    TemporaryFiles temporaries_;
};

// Installing without conversion: the file when it is a valid database file,
// else kSkip with str::kCannotInstall.
InstallPlan PlanInstallUnchanged(const std::string& file);

}  // namespace modhost
