/*
 * Loads conversion modules and calls their exported functions for the rest of the program.
 * LoadModules keeps the libraries whose interface version matches; Find and the text getters work
 * on that list, and the test, convert and configure calls look up their export by name each time.
 * Calls to those exports run between GuardEnter and GuardLeave, which note the running call in the
 * settings. When the program dies inside a module the note stays behind, and CrashReport can turn
 * it into a message in a later run.
 */
#include "modhost/host.h"

#include <palmdata/strings.h>
#include <platform/dynamic_library.h>
#include <platform/folders.h>
#include <platform/utf8_path.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <system_error>

namespace modhost {
namespace {

// The host passes 512 and a buffer of 512 bytes, followed by a spare zone,
// so that a module that writes past the size it was given still hits our
// own memory and not the stack beyond it; whatever it wrote there is
// ignored (the text ends at the 512th byte at the latest).
struct OutputBuffer {
    std::array<char, 2 * TALLOW_MODULE_BUFFER_SIZE> bytes{};
    char* data() { return bytes.data(); }
    std::string Text() const {
        const char* begin = bytes.data();
        // At most 511 characters are taken, even when the module left out the zero byte.
        return std::string(begin, strnlen(begin, TALLOW_MODULE_BUFFER_SIZE - 1));
    }
};

bool EqualNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

ConversionModule::ConversionModule(std::filesystem::path file, platform::DynamicLibrary library)
    : file_(std::move(file)), library_(std::move(library)) {}

// The file's stem: "container.so" gives "container". OpenModuleSettings names the store after it,
// so a renamed library reads other settings.
std::string ConversionModule::BaseName() const {
    return platform::Utf8FromPath(file_.stem());
}

ModuleHost::ModuleHost(platform::SettingsStore& settings) : settings_(settings) {}

ModuleHost::~ModuleHost() {
    UnloadModules();
}

// Writes for example "/mods/container.so Export" before the call. There is one slot, so a guarded
// call made inside another would clear the outer note when it returns.
void ModuleHost::GuardEnter(const ConversionModule& module, const char* operation) {
    settings_.SetText(kGuardSection, kGuardKey, platform::Utf8FromPath(module.File()) + " " + operation);
}

void ModuleHost::GuardLeave() {
    settings_.SetText(kGuardSection, kGuardKey, "");
}

int ModuleHost::LoadModules(const std::filesystem::path& folder) {
    return LoadModules(std::vector<std::filesystem::path>{folder});
}

int ModuleHost::LoadDefaultModules() {
    return LoadModules(platform::ModuleFolders());
}

// Does nothing once a module is loaded, whatever folders are passed; UnloadModules has to run
// before another set can be read. For a file name that occurs twice the earlier folder wins.
int ModuleHost::LoadModules(const std::vector<std::filesystem::path>& folders) {
    if (!modules_.empty()) return static_cast<int>(modules_.size());
    std::vector<std::string> seen;
    for (const auto& folder : folders) {
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        // A missing or unreadable folder sets ec and adds no files; an error on the way ends this
        // folder but keeps the files found so far.
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const auto& p = it->path();
            if (p.extension() != platform::kModuleExtension) continue;
            std::error_code dec;
            if (it->is_directory(dec)) continue;
            files.push_back(p);
        }
        // Directory order is unspecified; sorting fixes the order of modules_, which decides the
        // order of the selector's rows and the first match in Find.
        std::sort(files.begin(), files.end());
        for (const auto& file : files) {
            const std::string name = platform::Utf8FromPath(file.filename());
            if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
            platform::DynamicLibrary library;
            if (!library.Load(file)) continue;
            auto module = std::make_unique<ConversionModule>(file, std::move(library));
            auto version_fn = reinterpret_cast<MdlInterfaceVersionFn>(module->Symbol("MdlInterfaceVersion"));
            if (version_fn == nullptr) continue;  // the library is unloaded with `module`
            std::int32_t version = 0;
            GuardEnter(*module, "InterfaceVersion");
            version_fn(&version);
            GuardLeave();
            if (version != TALLOW_MODULE_INTERFACE_VERSION) continue;
            // Only accepted modules enter the list, so a library that fails to load or has another
            // interface version does not hide one of the same name in a later folder.
            seen.push_back(name);
            modules_.push_back(std::move(module));
        }
    }
    return static_cast<int>(modules_.size());
}

// ConversionModule pointers handed out before dangle after this, including those a ModuleSelector
// holds in its rows and its remembered choice.
void ModuleHost::UnloadModules() {
    modules_.clear();
}

// `which` is the slot in texts_: 0 name, 1 description, 2 version. The module is asked once per
// slot; a missing export is cached as an empty text.
std::string ModuleHost::CallText(ConversionModule& module, int which, const char* export_name) {
    auto& cached = module.texts_[which];
    if (cached) return *cached;
    auto fn = reinterpret_cast<MdlGetNameFn>(module.Symbol(export_name));
    if (fn == nullptr) {
        cached = std::string();
        return *cached;
    }
    OutputBuffer buffer;
    GuardEnter(module, export_name + 3);  // "MdlGetName" -> "GetName"
    fn(TALLOW_MODULE_BUFFER_SIZE, buffer.data());
    GuardLeave();
    cached = buffer.Text();
    return *cached;
}

std::string ModuleHost::GetName(ConversionModule& module) {
    return CallText(module, 0, "MdlGetName");
}
std::string ModuleHost::GetDescription(ConversionModule& module) {
    return CallText(module, 1, "MdlGetDescription");
}
std::string ModuleHost::GetVersion(ConversionModule& module) {
    return CallText(module, 2, "MdlGetVersion");
}

// File base names are tried across all modules before any display name, so a module called like
// another's file cannot take its place. The second pass may call into modules through GetName.
ConversionModule* ModuleHost::Find(std::string_view name) {
    for (auto& m : modules_)
        if (EqualNoCase(m->BaseName(), name)) return m.get();
    for (auto& m : modules_)
        if (EqualNoCase(GetName(*m), name)) return m.get();
    return nullptr;
}

std::int32_t ModuleHost::TestExport(ConversionModule& module, const std::string& device,
                                    const std::string& path, std::int32_t reserved, std::uint32_t type,
                                    std::int32_t card) {
    GuardEnter(module, "TestExport");
    auto fn = reinterpret_cast<MdlTestExportFn>(module.Symbol("MdlTestExport"));
    const std::int32_t result = fn ? fn(device.c_str(), path.c_str(), reserved, type, card) : kMissingExport;
    GuardLeave();
    return result;
}

// The output is cleared first and filled for any nonzero result, negative ones included; with 0
// the buffer is ignored. Import follows the same rule.
std::int32_t ModuleHost::Export(ConversionModule& module, const std::string& device, const std::string& path,
                                std::int32_t card, std::string& output) {
    output.clear();
    OutputBuffer buffer;
    GuardEnter(module, "Export");
    auto fn = reinterpret_cast<MdlExportFn>(module.Symbol("MdlExport"));
    const std::int32_t result =
        fn ? fn(device.c_str(), path.c_str(), card, TALLOW_MODULE_BUFFER_SIZE, buffer.data())
           : kMissingExport;
    GuardLeave();
    if (result != 0) output = buffer.Text();
    return result;
}

std::int32_t ModuleHost::TestImport(ConversionModule& module, const std::string& device,
                                    const std::string& path, std::int32_t card) {
    GuardEnter(module, "TestImport");
    auto fn = reinterpret_cast<MdlTestImportFn>(module.Symbol("MdlTestImport"));
    const std::int32_t result = fn ? fn(device.c_str(), path.c_str(), card) : kMissingExport;
    GuardLeave();
    return result;
}

std::int32_t ModuleHost::Import(ConversionModule& module, const std::string& device, const std::string& path,
                                std::int32_t card, std::string& output) {
    output.clear();
    OutputBuffer buffer;
    GuardEnter(module, "Import");
    auto fn = reinterpret_cast<MdlImportFn>(module.Symbol("MdlImport"));
    const std::int32_t result =
        fn ? fn(device.c_str(), path.c_str(), card, TALLOW_MODULE_BUFFER_SIZE, buffer.data())
           : kMissingExport;
    GuardLeave();
    if (result != 0) output = buffer.Text();
    return result;
}

std::int32_t ModuleHost::Configure(ConversionModule& module) {
    GuardEnter(module, "Configure");
    auto fn = reinterpret_cast<MdlConfigureFn>(module.Symbol("MdlConfigure"));
    const std::int32_t result = fn ? fn() : kMissingExport;
    GuardLeave();
    return result;
}

// Has to run before the first module call of the program, LoadModules included, since each guarded
// call overwrites the note and then clears it.
std::optional<std::string> CrashReport(const platform::SettingsStore& settings) {
    const std::string call = settings.GetText(kGuardSection, kGuardKey, "");
    if (call.empty()) return std::nullopt;
    return palm::FormatString(palm::str::kModuleClosedProgram, {call});
}

std::unique_ptr<platform::SettingsStore> OpenModuleSettings(const ConversionModule& module) {
    return std::make_unique<platform::SettingsStore>(kModuleVendor, module.BaseName());
}

}  // namespace modhost
