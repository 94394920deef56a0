#pragma once
// The module host: finds the conversion modules, loads those that speak
// interface version 1, and calls them through the crash guard.
//
// Crash guard: before every call into a module the host writes
// "debug"/"ModuleCall" = "<module path> <Operation>" into the program's
// settings and writes the empty text after the call returned. A module
// that takes the program down leaves the value set; the next start reports
// it (CrashReport) until a module call completes again.

#include <platform/dynamic_library.h>
#include <platform/settings_store.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modhost/module_interface.h"

namespace modhost {

inline constexpr const char* kGuardSection = "debug";
inline constexpr const char* kGuardKey = "ModuleCall";
// Settings of module `m` live in SettingsStore(kModuleVendor, <base name of m>).
inline constexpr const char* kModuleVendor = "orbelan";
inline constexpr const char* kModuleOptionsSection = "options";

// Result of a call whose export is missing.
inline constexpr std::int32_t kMissingExport = -1;

// One loaded module: its library file and the open library.
class ConversionModule {
  public:
    ConversionModule(std::filesystem::path file, platform::DynamicLibrary library);
    const std::filesystem::path& File() const { return file_; }
    // The file name without folder and extension ("bristane").
    std::string BaseName() const;
    // The export, looked up at every call (nullptr when missing).
    void* Symbol(const char* name) const { return library_.Symbol(name); }

  private:
    friend class ModuleHost;
    // Name, description and version as first read: they do not change while
    // the library is loaded, and every guarded call costs two settings writes.
    std::optional<std::string> texts_[3];
    std::filesystem::path file_;
    platform::DynamicLibrary library_;
};

class ModuleHost {
  public:
    // `settings` is the program's own store (it holds the crash guard).
    explicit ModuleHost(platform::SettingsStore& settings);
    ~ModuleHost();
    ModuleHost(const ModuleHost&) = delete;
    ModuleHost& operator=(const ModuleHost&) = delete;

    // Fills the module list and returns its size; once it holds a module,
    // later calls return it as it is without searching again. Each folder is
    // searched for its libraries (platform::kModuleExtension) in name order;
    // a file name already loaded from an earlier folder is skipped (a build
    // tree and an installed copy of the same module). A library that does
    // not load, lacks MdlInterfaceVersion or writes another version than 1
    // is unloaded silently.
    int LoadModules(const std::vector<std::filesystem::path>& folders);
    int LoadModules(const std::filesystem::path& folder);
    // The folders of platform::ModuleFolders().
    int LoadDefaultModules();
    // Unloads every module and empties the list.
    void UnloadModules();

    const std::vector<std::unique_ptr<ConversionModule>>& Modules() const { return modules_; }
    // A module by its short name (MdlGetName) or its file's base name, not
    // minding case; nullptr when none has it.
    ConversionModule* Find(std::string_view name);

    // Texts: the empty text when the export is missing. Each export is
    // called once per loaded module; later calls return the same text.
    std::string GetName(ConversionModule& module);
    std::string GetDescription(ConversionModule& module);
    std::string GetVersion(ConversionModule& module);

    // The calls of the same names; kMissingExport when the export is
    // missing. Export and Import put the returned path into `output` when
    // the result is not 0 (otherwise the empty text).
    std::int32_t TestExport(ConversionModule& module, const std::string& device, const std::string& path,
                            std::int32_t reserved, std::uint32_t type, std::int32_t card);
    std::int32_t Export(ConversionModule& module, const std::string& device, const std::string& path,
                        std::int32_t card, std::string& output);
    std::int32_t TestImport(ConversionModule& module, const std::string& device, const std::string& path,
                            std::int32_t card);
    std::int32_t Import(ConversionModule& module, const std::string& device, const std::string& path,
                        std::int32_t card, std::string& output);
    std::int32_t Configure(ConversionModule& module);

    platform::SettingsStore& Settings() { return settings_; }

  private:
    std::string CallText(ConversionModule& module, int which, const char* export_name);
    void GuardEnter(const ConversionModule& module, const char* operation);
    void GuardLeave();

    platform::SettingsStore& settings_;
    std::vector<std::unique_ptr<ConversionModule>> modules_;
};

// At start-up: when a module call was left in progress, the warning to
// show (str::kModuleClosedProgram with the stored call), otherwise nothing.
std::optional<std::string> CrashReport(const platform::SettingsStore& settings);

// The settings store of a module (vendor "orbelan", its base name).
std::unique_ptr<platform::SettingsStore> OpenModuleSettings(const ConversionModule& module);

}  // namespace modhost
