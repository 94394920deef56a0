// The user's settings on Windows: HKEY_CURRENT_USER\Software\<vendor>\<application>,
// one subkey per section; numbers are REG_DWORD, texts REG_SZ (UTF-16 of
// the UTF-8 text), texts that are no UTF-8 REG_BINARY with their bytes.
// With TALLOW_HOME set (tests, portable use) the INI file below it instead.

#include <windows.h>

#include <cstdlib>
#include <cstring>

#include "platform/folders.h"
#include "platform/wide_text.h"
#include "settings_backend.h"

namespace platform {
namespace {

// An open registry key, closed with its owner.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (key_) ::RegCloseKey(key_);
    }
    // A copy would close the same handle a second time when it goes, so a Key stays where it was
    // made and is passed by reference.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // The registry calls write the new handle through this pointer without closing one already
    // held, so a Key is meant for a single open or create call.
    HKEY* Out() { return &key_; }
    HKEY get() const { return key_; }
    explicit operator bool() const { return key_ != nullptr; }

  private:
    HKEY key_ = nullptr;
};

// Asks for the length of a strict conversion: without a buffer the call returns the number of
// UTF-16 units needed, and 0 when MB_ERR_INVALID_CHARS meets a bad sequence. Empty text is
// answered first, as the call also returns 0 for a length of 0.
bool IsUtf8(std::string_view text) {
    return text.empty() || ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()),
                                                 nullptr, 0) > 0;
}

class RegistrySettings final : public SettingsBackend {
  public:
    RegistrySettings(std::string_view vendor, std::string_view application)
        : root_(L"Software\\" + Widen(vendor) + L"\\" + Widen(application)),
          name_("HKEY_CURRENT_USER\\" + Narrow(root_)) {}

    std::optional<SettingsValue> Find(std::string_view section, std::string_view name) const override {
        Key key;
        if (!Open(section, KEY_QUERY_VALUE, key)) return std::nullopt;
        const std::wstring value = Widen(name);
        DWORD type = 0, size = 0;
        // This call passes no buffer and only learns the size in bytes. Should the value grow
        // before the second call, that one fails with ERROR_MORE_DATA and the value counts as not
        // found.
        if (::RegQueryValueExW(key.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        std::string bytes(size, '\0');
        if (::RegQueryValueExW(key.get(), value.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(bytes.data()), &size) != ERROR_SUCCESS)
            return std::nullopt;
        // The second call sets size to what it wrote, which can be less than the first one
        // announced.
        bytes.resize(size);
        SettingsValue v;
        switch (type) {
            case REG_DWORD:
                // The registry keeps whatever length a writer gave, so a REG_DWORD that is not 4
                // bytes long is turned away before the copy.
                if (bytes.size() != sizeof(DWORD)) return std::nullopt;
                v.isNumber = true;
                std::memcpy(&v.number, bytes.data(), sizeof v.number);
                return v;
            case REG_SZ:
            case REG_EXPAND_SZ: {
                // Sizes are in bytes: "abc" written by Set takes 8, which makes 4 units, and the
                // loop below drops the closing zero to leave 3. Text that another program stored
                // without a zero keeps all its units. REG_EXPAND_SZ text comes back with its
                // %NAME% parts unexpanded.
                std::wstring wide(bytes.size() / sizeof(wchar_t), L'\0');
                std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(wchar_t));
                while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
                v.text = Narrow(wide);
                return v;
            }
            case REG_BINARY:
                v.text = std::move(bytes);
                return v;
            default:
                return std::nullopt;  // a type of no value of ours
        }
    }

    bool Set(std::string_view section, std::string_view name, const SettingsValue& value) override {
        Key key;
        // Creates the key together with missing ones above it, or opens the one already there, so
        // a first write needs no preparation.
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, Path(section).c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                              key.Out(), nullptr) != ERROR_SUCCESS)
            return false;
        const std::wstring valueName = Widen(name);
        LONG rc;
        if (value.isNumber) {
            const DWORD number = static_cast<DWORD>(value.number);
            rc = ::RegSetValueExW(key.get(), valueName.c_str(), 0, REG_DWORD,
                                  reinterpret_cast<const BYTE*>(&number), sizeof number);
        } else if (IsUtf8(value.text)) {
            const std::wstring wide = Widen(value.text);
            // The size counts the closing zero, which REG_SZ data is expected to include.
            rc = ::RegSetValueExW(key.get(), valueName.c_str(), 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(wide.c_str()),
                                  DWORD((wide.size() + 1) * sizeof(wchar_t)));
        } else {
            rc = ::RegSetValueExW(key.get(), valueName.c_str(), 0, REG_BINARY,
                                  reinterpret_cast<const BYTE*>(value.text.data()), DWORD(value.text.size()));
        }
        return rc == ERROR_SUCCESS;
    }

    bool Remove(std::string_view section, std::string_view name) override {
        Key key;
        if (!Open(section, KEY_SET_VALUE, key)) return true;
        const LONG rc = ::RegDeleteValueW(key.get(), Widen(name).c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }

    // Takes the section's key with the subkeys below it, so removing USB also removes
    // USB\0830&0060. An empty section names the root and clears the whole store.
    bool RemoveSection(std::string_view section) override {
        const LONG rc = ::RegDeleteTreeW(HKEY_CURRENT_USER, Path(section).c_str());
        return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
    }

    // Every subkey below the root, nested ones as "USB\\0830&0060".
    std::vector<std::string> Sections() const override {
        std::vector<std::string> names;
        AddSubkeys(L"", names);
        return names;
    }

    std::vector<std::string> ValueNames(std::string_view section) const override {
        std::vector<std::string> names;
        Key key;
        if (!Open(section, KEY_QUERY_VALUE, key)) return names;
        constexpr DWORD kMaxValueName = 16384;  // the registry's own limit
        std::wstring buffer(kMaxValueName, L'\0');
        for (DWORD i = 0;; ++i) {
            // The call replaces size with the length of the name without its zero, so the full
            // room has to be set again before each turn. A failure, normally the end of the list,
            // ends the loop.
            DWORD size = kMaxValueName;
            if (::RegEnumValueW(key.get(), i, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.push_back(Narrow(std::wstring_view(buffer.data(), size)));
        }
        return names;
    }

    const std::filesystem::path& File() const override { return name_; }

  private:
    std::wstring Path(std::string_view section) const {
        return section.empty() ? root_ : root_ + L"\\" + Widen(section);
    }

    bool Open(std::string_view section, REGSAM access, Key& key) const {
        return ::RegOpenKeyExW(HKEY_CURRENT_USER, Path(section).c_str(), 0, access, key.Out()) ==
               ERROR_SUCCESS;
    }

    // Lists a key before those below it: from the root, USB gives the name USB, and the call with
    // below set to USB then gives USB\0830&0060. Names stay relative to the root, so they can be
    // passed back as a section. A key that cannot be opened adds nothing.
    void AddSubkeys(const std::wstring& below, std::vector<std::string>& names) const {
        Key key;
        const std::wstring path = below.empty() ? root_ : root_ + L"\\" + below;
        if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, key.Out()) !=
            ERROR_SUCCESS)
            return;
        constexpr DWORD kMaxKeyName = 256;  // the registry's own limit
        wchar_t buffer[kMaxKeyName];
        for (DWORD i = 0;; ++i) {
            DWORD size = kMaxKeyName;
            if (::RegEnumKeyExW(key.get(), i, buffer, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            const std::wstring sub = below.empty() ? std::wstring(buffer, size) : below + L"\\" + buffer;
            names.push_back(Narrow(sub));
            AddSubkeys(sub, names);
        }
    }

    // Declared before name_, because members are initialised in this order and name_ is built from
    // root_.
    std::wstring root_;
    std::filesystem::path name_;
};

}  // namespace

std::unique_ptr<SettingsBackend> MakeUserSettings(std::string_view vendor, std::string_view application) {
    const char* home = std::getenv("TALLOW_HOME");
    // A TALLOW_HOME that is set but empty counts as not set.
    if (home && *home)
        return MakeIniSettings(ConfigHome() / std::string(vendor) / (std::string(application) + ".ini"));
    return std::make_unique<RegistrySettings>(vendor, application);
}

}  // namespace platform
