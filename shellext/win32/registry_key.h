#pragma once
// An open registry key that closes itself, with the few value operations
// the registration and the settings need. Results are the registry's own
// error codes (ERROR_SUCCESS when done).

#include <windows.h>

#include <optional>
#include <string>

namespace tallowicon {

class RegistryKey {
  public:
    RegistryKey() = default;
    ~RegistryKey() { Close(); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    LSTATUS Open(HKEY parent, const std::wstring& path, REGSAM access);
    // Opens the key, creating it and the keys above it when missing.
    LSTATUS Create(HKEY parent, const std::wstring& path);
    void Close();
    HKEY Get() const { return key_; }

    // Texts and numbers; nullptr names the key's default value. None when
    // the value is absent or of another type.
    std::optional<std::wstring> Text(const wchar_t* name) const;
    std::optional<DWORD> Number(const wchar_t* name) const;
    LSTATUS SetText(const wchar_t* name, const std::wstring& value);
    // ERROR_SUCCESS also when there was no such value.
    LSTATUS DeleteValue(const wchar_t* name);
    // True when the key has neither values nor subkeys.
    bool IsEmpty() const;

  private:
    HKEY key_ = nullptr;
};

// Removes the key at `path` with everything below it; ERROR_SUCCESS also
// when it did not exist.
LSTATUS DeleteKeyTree(HKEY parent, const std::wstring& path);
// Removes the key at `path` only when it holds nothing.
void DeleteKeyIfEmpty(HKEY parent, const std::wstring& path);

}  // namespace tallowicon
