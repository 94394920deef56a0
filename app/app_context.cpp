/*
 * Passes setting reads and writes through to one settings store, and holds the filter state in
 * memory between a load and a save. The filter setters change the copy in memory alone, so a new
 * value reaches the store when SaveFilterSettings runs. The folder getters turn the platform's
 * paths into strings.
 */
#include "app_context.h"

#include <filesystem>

#include "platform/folders.h"

namespace {
std::string WithSeparator(const std::filesystem::path& p) {
    std::string s = p.string();
    // The empty test comes first because back() on an empty string is undefined. "/a/b" becomes
    // "/a/b/", while "/a/b/" stays as it is, so a file name can be appended directly.
    if (s.empty() || s.back() != '/') s += '/';
    return s;
}
}  // namespace

// The settings store: the registry key "orbelan\\Tallowmere" of old.
AppContext::AppContext() : settings_(std::make_unique<platform::SettingsStore>("orbelan", "Tallowmere")) {}

AppContext::~AppContext() = default;

int AppContext::GetNumber(const char* section, const char* name, int fallback) const {
    return settings_->GetNumber(section, name, fallback);
}

std::string AppContext::GetText(const char* section, const char* name, const std::string& fallback) const {
    return settings_->GetText(section, name, fallback);
}

void AppContext::SetNumber(const char* section, const char* name, int value) {
    settings_->SetNumber(section, name, value);
}

void AppContext::SetText(const char* section, const char* name, const std::string& value) {
    settings_->SetText(section, name, value);
}

void AppContext::LoadFilterSettings() {
    using namespace device::setting;
    uploadFolder_ = GetText(kUploadFolder);
    filterMode_ = GetNumber(kFilterMode);
    // A stored mode outside 1 to 5 loads as 1; a 0 or a 9 in the store both end up there.
    if (filterMode_ < 1 || filterMode_ > 5) filterMode_ = 1;
    // Keeps the two lowest bits: a stored 6 (binary 110) loads as 2.
    memorySelection_ = GetNumber(kMemorySelection) & 3;
    filterType_ = std::uint32_t(GetNumber(kFilterType));
    filterCreator_ = std::uint32_t(GetNumber(kFilterCreator));
}

void AppContext::SaveFilterSettings() {
    using namespace device::setting;
    SetText(kUploadFolder, uploadFolder_);
    SetNumber(kFilterMode, filterMode_);
    SetNumber(kMemorySelection, memorySelection_);
    // The store takes a signed int, so a code with its top bit set is written as a negative
    // number; the cast in LoadFilterSettings gives the same 32 bits back.
    SetNumber(kFilterType, std::int32_t(filterType_));
    SetNumber(kFilterCreator, std::int32_t(filterCreator_));
}

std::string AppContext::GetProgramFolder() const {
    return WithSeparator(platform::ProgramFolder());
}
std::string AppContext::GetModulesFolder() const {
    // Adds no separator, unlike the other folder getters: a caller has to put one before a file
    // name.
    return platform::UserModulesFolder().string();
}
std::string AppContext::GetOpenFolder() const {
    return WithSeparator(platform::OpenFolder());
}
std::string AppContext::GetIconsFolder() const {
    return WithSeparator(platform::IconsFolder());
}
std::string AppContext::GetBackupFolder() const {
    return WithSeparator(platform::BackupRootFolder());
}
