/*
 * Wraps the Win32 registry calls around one owned handle. Open or Create has to succeed first,
 * because the value methods work on the handle it stored. Text and Number turn a failed query into
 * an empty result. The two free functions start from a parent and a path instead, and
 * DeleteKeyIfEmpty uses a short-lived RegistryKey to look inside first.
 */
#include "registry_key.h"

#include <vector>

namespace tallowicon {

LSTATUS RegistryKey::Open(HKEY parent, const std::wstring& path, REGSAM access) {
    Close();
    return RegOpenKeyExW(parent, path.c_str(), 0, access, &key_);
}

LSTATUS RegistryKey::Create(HKEY parent, const std::wstring& path) {
    Close();
    return RegCreateKeyExW(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE,
                           nullptr, &key_, nullptr);
}

void RegistryKey::Close() {
    if (key_ != nullptr) RegCloseKey(key_);
    // Lets the destructor run after an explicit Close without closing the handle twice.
    key_ = nullptr;
}

std::optional<std::wstring> RegistryKey::Text(const wchar_t* name) const {
    DWORD type = 0;
    DWORD bytes = 0;
    if (RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // A stored 6 bytes gives 3 + 1 characters, so the second query is offered 8 bytes.
    std::vector<wchar_t> text(bytes / sizeof(wchar_t) + 1, L'\0');
    bytes = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
        ERROR_SUCCESS)
        return std::nullopt;
    // Stored texts need not end in a zero; the extra one above ends them.
    return std::wstring(text.data());
}

std::optional<DWORD> RegistryKey::Number(const wchar_t* name) const {
    DWORD type = 0;
    DWORD value = 0;
    DWORD bytes = sizeof value;
    // A value of more than four bytes already fails the query with ERROR_MORE_DATA.
    if (RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
            ERROR_SUCCESS ||
        type != REG_DWORD)
        return std::nullopt;
    return value;
}

LSTATUS RegistryKey::SetText(const wchar_t* name, const std::wstring& value) {
    // The size is in bytes and includes the closing zero: "ab" is stored as 6.
    return RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

LSTATUS RegistryKey::DeleteValue(const wchar_t* name) {
    const LSTATUS status = RegDeleteValueW(key_, name);
    return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
}

bool RegistryKey::IsEmpty() const {
    DWORD subkeys = 0;
    DWORD values = 0;
    // A key that cannot be queried counts as not empty, so DeleteKeyIfEmpty leaves it alone.
    if (RegQueryInfoKeyW(key_, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    return subkeys == 0 && values == 0;
}

LSTATUS DeleteKeyTree(HKEY parent, const std::wstring& path) {
    const LSTATUS status = RegDeleteTreeW(parent, path.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) return status;
    // A key already gone by now counts as deleted.
    const LSTATUS removed = RegDeleteKeyW(parent, path.c_str());
    return removed == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : removed;
}

void DeleteKeyIfEmpty(HKEY parent, const std::wstring& path) {
    RegistryKey key;
    if (key.Open(parent, path, KEY_READ) != ERROR_SUCCESS || !key.IsEmpty()) return;
    // A deleted key lingers until its last handle closes, so ours goes first.
    key.Close();
    RegDeleteKeyW(parent, path.c_str());
}

}  // namespace tallowicon
