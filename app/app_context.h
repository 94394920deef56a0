#pragma once
// AppContext: what the document, the frame and the view need of the
// application -- the settings store, the program's folders, the filter
// state they share and this run's port override. The application object is
// one; the classes below it get it passed down and never reach for the
// application itself.

#include <cstdint>
#include <memory>
#include <string>

#include "device/settings_keys.h"
#include "platform/settings_store.h"

class AppContext {
  public:
    AppContext();
    virtual ~AppContext();
    AppContext(const AppContext&) = delete;
    AppContext& operator=(const AppContext&) = delete;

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
    // Reads the filter settings and the upload folder from the store, and
    // writes them back.
    void LoadFilterSettings();
    void SaveFilterSettings();

    // Folders (each ending in a separator except the modules folder).
    std::string GetProgramFolder() const;
    std::string GetModulesFolder() const;
    std::string GetOpenFolder() const;
    std::string GetIconsFolder() const;
    std::string GetBackupFolder() const;

    // The port used for this run instead of the settings (the virtual
    // handheld of --sim); empty = the settings decide.
    const std::string& PortOverride() const { return portOverride_; }
    void SetPortOverride(const std::string& port) { portOverride_ = port; }

  private:
    std::unique_ptr<platform::SettingsStore> settings_;
    int filterMode_ = device::setting::kFilterMode.fallback;
    int memorySelection_ = device::setting::kMemorySelection.fallback;
    std::uint32_t filterType_ = std::uint32_t(device::setting::kFilterType.fallback);
    std::uint32_t filterCreator_ = std::uint32_t(device::setting::kFilterCreator.fallback);
    std::string uploadFolder_;
    std::string portOverride_;
};
