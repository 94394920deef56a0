// DllRegisterServer and DllUnregisterServer: the class, its program ids,
// its approval, and the icon and property sheet handlers of the handheld
// database files (.prc, .pdb, .pqa).
//
// The file type an extension names keeps its own default icon in
// "OldDefIcon" while ours is registered; a second registration keeps what
// the first saved, so the unregistration puts back the icon that was there
// before either. An extension that names no file type is given ours
// ("OSTRAND.prc" and so on) and loses it again at the unregistration.

#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include <array>
#include <string>
#include <vector>

#include "module.h"
#include "registry_key.h"

namespace tallowicon {
namespace {

constexpr const wchar_t* kApprovedKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
constexpr const wchar_t* kApprovedText = L"Palm file icon extension";
constexpr const wchar_t* kDescription = L"TallowShellExt Class";
constexpr const wchar_t* kProgId = L"TallowIcon2.TallowShellExt.1";
constexpr const wchar_t* kIndependentProgId = L"TallowIcon2.TallowShellExt";
constexpr const wchar_t* kOldDefaultIcon = L"OldDefIcon";
constexpr const wchar_t* kOwnIcon = L"%1";  // the file's icon comes from its icon handler
constexpr const wchar_t* kOwnTypePrefix = L"OSTRAND";
constexpr std::array<const wchar_t*, 3> kExtensions = {L".prc", L".pdb", L".pqa"};

HRESULT Failed(LSTATUS status) {
    return HRESULT_FROM_WIN32(status);
}

const std::wstring kClsidKey = std::wstring(L"CLSID\\") + kClsidText;

// Creates `path` below the classes root and sets its default value.
LSTATUS SetClassText(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    RegistryKey key;
    LSTATUS status = key.Create(HKEY_CLASSES_ROOT, path);
    // A null name stands for the key's default value; a given one, such as ThreadingModel, sets
    // that value instead.
    if (status == ERROR_SUCCESS) status = key.SetText(name, value);
    return status;
}

// A missing key, a missing value and an empty text all give an empty string. Code that must tell
// them apart reads through RegistryKey::Text, as RegisterExtension does for the saved icon.
std::wstring ClassText(const std::wstring& path, const wchar_t* name) {
    RegistryKey key;
    if (key.Open(HKEY_CLASSES_ROOT, path, KEY_QUERY_VALUE) != ERROR_SUCCESS) return L"";
    return key.Text(name).value_or(L"");
}

std::wstring ModulePath() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        // A path too long for the buffer is cut and the buffer's size returned, so only a smaller
        // n means a whole path. Otherwise the buffer doubles, from 260 to 520 characters and on,
        // and the call is repeated.
        const DWORD n = GetModuleFileNameW(ModuleInstance(), path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L"";
        if (n < path.size()) return std::wstring(path.data(), n);
        path.resize(path.size() * 2);
    }
}

// The icon handler of the file type the extension names.
LSTATUS RegisterExtension(const wchar_t* extension) {
    // The default value of the extension's key is the name of its file type.
    std::wstring type = ClassText(extension, nullptr);
    if (type.empty()) {
        type = std::wstring(kOwnTypePrefix) + extension;
        if (const LSTATUS s = SetClassText(extension, nullptr, type); s != ERROR_SUCCESS) return s;
    }
    RegistryKey icon;
    if (const LSTATUS s = icon.Create(HKEY_CLASSES_ROOT, type + L"\\DefaultIcon"); s != ERROR_SUCCESS)
        return s;
    // Saved only when nothing is saved yet; a repeated registration would otherwise store our own
    // "%1" as the old icon. A type without an icon gets an empty text, which tells
    // UnregisterExtension to delete the value, not restore it.
    if (!icon.Text(kOldDefaultIcon)) {
        if (const LSTATUS s = icon.SetText(kOldDefaultIcon, icon.Text(nullptr).value_or(L""));
            s != ERROR_SUCCESS)
            return s;
    }
    // Has to follow the saving above, because it overwrites the value that is saved.
    if (const LSTATUS s = icon.SetText(nullptr, kOwnIcon); s != ERROR_SUCCESS) return s;
    if (const LSTATUS s = SetClassText(type + L"\\ShellEx\\IconHandler", nullptr, kClsidText);
        s != ERROR_SUCCESS)
        return s;
    // Only the key is created, with no value in it; UnregisterExtension removes it by the same
    // path.
    RegistryKey own;
    return own.Create(HKEY_CLASSES_ROOT, std::wstring(extension) + L"\\ShellEx\\" + kClsidText);
}

void UnregisterExtension(const wchar_t* extension) {
    // Read before anything is removed, since the last step deletes the very value that names the
    // type.
    const std::wstring type = ClassText(extension, nullptr);
    if (!type.empty()) {
        RegistryKey icon;
        if (icon.Open(HKEY_CLASSES_ROOT, type + L"\\DefaultIcon", KEY_READ | KEY_WRITE) == ERROR_SUCCESS) {
            // A saved text, even an empty one, shows that the icon was replaced here. Without it
            // the default icon is left alone.
            if (const auto old = icon.Text(kOldDefaultIcon)) {
                if (old->empty())
                    icon.DeleteValue(nullptr);
                else
                    icon.SetText(nullptr, *old);
                icon.DeleteValue(kOldDefaultIcon);
            }
        }
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, type + L"\\DefaultIcon");
        const std::wstring handler = type + L"\\ShellEx\\IconHandler";
        // Another program may have put in its own handler since, so the value goes only while it
        // still holds our class id.
        if (ClassText(handler, nullptr) == kClsidText) {
            RegistryKey key;
            if (key.Open(HKEY_CLASSES_ROOT, handler, KEY_SET_VALUE) == ERROR_SUCCESS)
                key.DeleteValue(nullptr);
        }
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, handler);
        DeleteKeyTree(HKEY_CLASSES_ROOT, type + L"\\ShellEx\\PropertySheetHandlers\\" + kClsidText);
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, type + L"\\ShellEx\\PropertySheetHandlers");
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, type + L"\\ShellEx");
    }
    DeleteKeyTree(HKEY_CLASSES_ROOT, std::wstring(extension) + L"\\ShellEx\\" + kClsidText);
    DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, std::wstring(extension) + L"\\ShellEx");
    // Only an extension that still names our own type loses that link; one that names another type
    // keeps it.
    if (type == std::wstring(kOwnTypePrefix) + extension) {
        RegistryKey key;
        if (key.Open(HKEY_CLASSES_ROOT, extension, KEY_SET_VALUE) == ERROR_SUCCESS) key.DeleteValue(nullptr);
        key.Close();
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, extension);
    }
}

// The class with its program ids, and our own file types with both
// handlers.
LSTATUS RegisterServerClass() {
    const std::wstring module = ModulePath();
    if (module.empty()) return static_cast<LSTATUS>(GetLastError());
    // One row for each value: key path below the classes root, value name (null for the default)
    // and text. The rows are written in order, and a failure stops the loop without undoing the
    // rows before it.
    const struct {
        std::wstring path;
        const wchar_t* name;
        std::wstring value;
    } values[] = {
        {kProgId, nullptr, kDescription},
        {std::wstring(kProgId) + L"\\CLSID", nullptr, kClsidText},
        {kIndependentProgId, nullptr, kDescription},
        {std::wstring(kIndependentProgId) + L"\\CLSID", nullptr, kClsidText},
        {std::wstring(kIndependentProgId) + L"\\CurVer", nullptr, kProgId},
        {kClsidKey, nullptr, kDescription},
        {kClsidKey + L"\\ProgID", nullptr, kProgId},
        {kClsidKey + L"\\VersionIndependentProgID", nullptr, kIndependentProgId},
        {kClsidKey + L"\\InprocServer32", nullptr, module},
        {kClsidKey + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
    };
    for (const auto& v : values)
        if (const LSTATUS s = SetClassText(v.path, v.name, v.value); s != ERROR_SUCCESS) return s;
    for (const wchar_t* extension : kExtensions) {
        // Our own types are filled in even when the extension names another type, which this loop
        // then leaves untouched.
        const std::wstring type = std::wstring(kOwnTypePrefix) + extension;
        RegistryKey sheet;
        // Registry key names ignore case, so "shellex" here and "ShellEx" below are the same key.
        if (const LSTATUS s =
                sheet.Create(HKEY_CLASSES_ROOT, type + L"\\shellex\\PropertySheetHandlers\\" + kClsidText);
            s != ERROR_SUCCESS)
            return s;
        // Nothing is saved here. For a type that RegisterExtension has just created, the empty old
        // icon is already stored; were this to run first, "%1" would be saved as the old icon.
        if (const LSTATUS s = SetClassText(type + L"\\DefaultIcon", nullptr, kOwnIcon); s != ERROR_SUCCESS)
            return s;
        if (const LSTATUS s = SetClassText(type + L"\\ShellEx\\IconHandler", nullptr, kClsidText);
            s != ERROR_SUCCESS)
            return s;
    }
    return ERROR_SUCCESS;
}

void UnregisterServerClass() {
    DeleteKeyTree(HKEY_CLASSES_ROOT, kProgId);
    DeleteKeyTree(HKEY_CLASSES_ROOT, kIndependentProgId);
    DeleteKeyTree(HKEY_CLASSES_ROOT, kClsidKey);
    // Cleans up our types for extensions that name another type as well, which UnregisterExtension
    // does not reach. Subkeys go before their parents, because a parent is removed only once it is
    // empty.
    for (const wchar_t* extension : kExtensions) {
        const std::wstring type = std::wstring(kOwnTypePrefix) + extension;
        DeleteKeyTree(HKEY_CLASSES_ROOT, type + L"\\shellex\\PropertySheetHandlers\\" + kClsidText);
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, type + L"\\shellex\\PropertySheetHandlers");
        if (ClassText(type + L"\\ShellEx\\IconHandler", nullptr) == kClsidText)
            DeleteKeyTree(HKEY_CLASSES_ROOT, type + L"\\ShellEx\\IconHandler");
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, type + L"\\shellex");
        // The icon key goes only if it holds our "%1" and no saved icon text; a missing saved
        // value counts as empty here.
        if (ClassText(type + L"\\DefaultIcon", nullptr) == kOwnIcon &&
            ClassText(type + L"\\DefaultIcon", kOldDefaultIcon).empty())
            DeleteKeyTree(HKEY_CLASSES_ROOT, type + L"\\DefaultIcon");
        DeleteKeyIfEmpty(HKEY_CLASSES_ROOT, type);
    }
}

}  // namespace
}  // namespace tallowicon

extern "C" HRESULT __stdcall DllRegisterServer() {
    using namespace tallowicon;
    // Every system this DLL runs on is of the NT line, where the Explorer
    // loads only approved extensions.
    {
        // Writing below the local machine root normally needs administrator rights. As the first
        // step, it lets a registration without them fail before the classes root is changed.
        RegistryKey approved;
        LSTATUS status = approved.Create(HKEY_LOCAL_MACHINE, kApprovedKey);
        if (status == ERROR_SUCCESS) status = approved.SetText(kClsidText, kApprovedText);
        if (status != ERROR_SUCCESS) return Failed(status);
    }
    // Must run before RegisterServerClass, which sets the icon of our own types without saving the
    // old one. An error returns at once and leaves the earlier steps in place.
    for (const wchar_t* extension : kExtensions)
        if (const LSTATUS s = RegisterExtension(extension); s != ERROR_SUCCESS) return Failed(s);
    if (const LSTATUS s = RegisterServerClass(); s != ERROR_SUCCESS) return Failed(s);
    // Tell the Explorer the icons of those files have changed.
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return S_OK;
}

// Works as far as it can: the results of the single steps are not checked and S_OK is returned in
// any case, so it also runs over a registration that stopped halfway.
extern "C" HRESULT __stdcall DllUnregisterServer() {
    using namespace tallowicon;
    {
        RegistryKey approved;
        if (approved.Open(HKEY_LOCAL_MACHINE, kApprovedKey, KEY_SET_VALUE) == ERROR_SUCCESS)
            approved.DeleteValue(kClsidText);
    }
    // The extensions go first, so that the saved icons are put back before UnregisterServerClass
    // decides which keys of our own types can be removed.
    for (const wchar_t* extension : kExtensions) UnregisterExtension(extension);
    UnregisterServerClass();
    SHChangeNotify(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr, nullptr);
    return S_OK;
}
