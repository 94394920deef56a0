#pragma once
// Per-user settings: one INI file per vendor and application
// ($XDG_CONFIG_HOME/<vendor>/<application>.ini), one section per former
// registry subkey. Numbers are 32-bit integers, texts are byte strings; a
// value that is absent, or has the other type, yields the caller's default.
//
// Every read sees the file as it is now (a cache is refreshed when the file
// changes), every write is a locked read-modify-write that replaces the file
// atomically, so the program and a conversion module writing their values
// at the same time never lose each other's, and a crash never leaves a
// truncated file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class SettingsStore {
  public:
    // The store of `application` from `vendor` in the user's config folder.
    SettingsStore(std::string_view vendor, std::string_view application);
    // A store backed by an explicit file (tests, portable use).
    explicit SettingsStore(std::filesystem::path file);
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    std::int32_t GetNumber(std::string_view section, std::string_view name, std::int32_t fallback) const;
    std::string GetText(std::string_view section, std::string_view name, std::string_view fallback) const;
    bool Has(std::string_view section, std::string_view name) const;

    // Return false when the file cannot be written (callers of the settings
    // usually ignore that, as a failed registry write was never reported).
    bool SetNumber(std::string_view section, std::string_view name, std::int32_t value);
    bool SetText(std::string_view section, std::string_view name, std::string_view value);
    bool Remove(std::string_view section, std::string_view name);
    bool RemoveSection(std::string_view section);

    // Section names in file order (subkeys are "USB\\0830&0060" and the like).
    std::vector<std::string> Sections() const;
    // Value names of one section in file order.
    std::vector<std::string> ValueNames(std::string_view section) const;

    const std::filesystem::path& File() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Escaping used for texts in the settings file: backslash, quote, CR, LF,
// tab and other control bytes become backslash escapes; bytes 0x80..0xFF
// stay as they are. Exposed for tests.
std::string EscapeSettingsText(std::string_view text);
// Returns false for a malformed escape (the value then reads as absent).
bool UnescapeSettingsText(std::string_view escaped, std::string& text);

}  // namespace platform
