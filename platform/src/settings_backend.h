#pragma once
// Where a SettingsStore keeps its values: an INI file, or on Windows the
// user's registry.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

struct SettingsValue {
    bool isNumber = false;
    std::int32_t number = 0;
    std::string text;
};

class SettingsBackend {
  public:
    virtual ~SettingsBackend() = default;
    virtual std::optional<SettingsValue> Find(std::string_view section, std::string_view name) const = 0;
    virtual bool Set(std::string_view section, std::string_view name, const SettingsValue& value) = 0;
    virtual bool Remove(std::string_view section, std::string_view name) = 0;
    virtual bool RemoveSection(std::string_view section) = 0;
    virtual std::vector<std::string> Sections() const = 0;
    virtual std::vector<std::string> ValueNames(std::string_view section) const = 0;
    virtual const std::filesystem::path& File() const = 0;
};

// The INI file store of settings_store.cpp.
std::unique_ptr<SettingsBackend> MakeIniSettings(std::filesystem::path file);

// The store of `application` from `vendor` in the user's settings (one per
// platform).
std::unique_ptr<SettingsBackend> MakeUserSettings(std::string_view vendor, std::string_view application);

}  // namespace platform
