#pragma once
// CManagerApp: the application object. It owns the settings store, the
// view-wide filter settings that frame, list view and document share, the
// program's folders, single-instance handling and start-up and exit.

#include <QApplication>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <string>

#include "device/settings_keys.h"
#include "platform/settings_store.h"

class QLocalServer;
class QLockFile;
class CMainFrame;
class CRowListDoc;
class CRowListView;
class SimRunner;

class CManagerApp : public QApplication {
    Q_OBJECT
  public:
    CManagerApp(int& argc, char** argv);
    ~CManagerApp() override;

    static CManagerApp* Instance();

    // Start-up: single instance, settings, the module warning, the document,
    // frame and view. False when the program must end without a window (a
    // second instance that raised the first one, or a failed start).
    bool InitInstance();
    // Exit: writes the settings it owns.
    void ExitInstance();

    platform::SettingsStore& Settings() { return *settings_; }
    int GetNumber(const char* section, const char* name, int fallback) const;
    std::string GetText(const char* section, const char* name, const std::string& fallback) const;
    void SetNumber(const char* section, const char* name, int value);
    void SetText(const char* section, const char* name, const std::string& value);
    // The same for a setting of the table (device/settings_keys.h).
    int GetNumber(const device::NumberSetting& s) const { return GetNumber(s.section, s.name, s.fallback); }
    void SetNumber(const device::NumberSetting& s, int value) { SetNumber(s.section, s.name, value); }
    std::string GetText(const device::TextSetting& s) const { return GetText(s.section, s.name, s.fallback); }
    void SetText(const device::TextSetting& s, const std::string& value) {
        SetText(s.section, s.name, value);
    }

    // Filter settings (read at start-up, written at exit).
    int FilterMode() const { return filterMode_; }
    void SetFilterMode(int mode) { filterMode_ = mode; }
    int MemorySelection() const { return memorySelection_; }
    void SetMemorySelection(int bits) { memorySelection_ = bits; }
    std::uint32_t FilterType() const { return filterType_; }
    void SetFilterType(std::uint32_t code) { filterType_ = code; }
    std::uint32_t FilterCreator() const { return filterCreator_; }
    void SetFilterCreator(std::uint32_t code) { filterCreator_ = code; }
    const std::string& UploadFolder() const { return uploadFolder_; }
    void SetUploadFolder(const std::string& folder) { uploadFolder_ = folder; }
    int HotSyncState() const { return hotSyncState_; }
    void SetHotSyncState(int state) { hotSyncState_ = state; }
    bool IgnoreHotSync() const { return ignoreHotSync_; }

    // Folders (each ending in a separator except the modules folder).
    std::string GetProgramFolder() const;
    std::string GetModulesFolder() const;
    std::string GetOpenFolder() const;
    std::string GetIconsFolder() const;
    std::string GetBackupFolder() const;
    std::string GetPalmDesktopFolder() const;  // no Palm Desktop here: empty
    bool LaunchProgram(const std::string& program, const std::string& arguments) const;

    // The port used for this run instead of the settings (the virtual
    // handheld of --sim); empty = the settings decide.
    const std::string& PortOverride() const { return portOverride_; }
    void SetPortOverride(const std::string& port) { portOverride_ = port; }

    CMainFrame* MainFrame() const { return frame_; }
    CRowListDoc* Document() const { return doc_.get(); }

    // The single-instance name for this user and settings folder.
    static QString InstanceName();

    // Creates document, frame and view without the single-instance check
    // (tests build the program this way).
    void CreateMainWindow();

  private slots:
    void OnInstanceConnection();

  private:
    bool ClaimSingleInstance();
    bool StartSimulator(const QString& profile);

    std::unique_ptr<platform::SettingsStore> settings_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::unique_ptr<CRowListDoc> doc_;
    CMainFrame* frame_ = nullptr;
    std::unique_ptr<SimRunner> sim_;

    bool ignoreHotSync_ = false;
    int filterMode_ = device::setting::kFilterMode.fallback;
    int memorySelection_ = device::setting::kMemorySelection.fallback;
    std::uint32_t filterType_ = std::uint32_t(device::setting::kFilterType.fallback);
    std::uint32_t filterCreator_ = std::uint32_t(device::setting::kFilterCreator.fallback);
    int hotSyncState_ = -2;
    std::string uploadFolder_;
    std::string portOverride_;
};

inline CManagerApp* theApp() {
    return CManagerApp::Instance();
}
