// The icons' "Transparent" setting in the current user's registry, where
// the shell extension has always kept it.

#include <windows.h>

#include "registry_key.h"
#include "shellext/handheld_icon.h"

namespace shellext {

bool TransparentIconsSetting() {
    constexpr DWORD kDefault = 1;
    tallowicon::RegistryKey key;
    if (key.Open(HKEY_CURRENT_USER, L"Software\\orbelan\\TallowIcon", KEY_QUERY_VALUE) != ERROR_SUCCESS)
        return kDefault != 0;
    return key.Number(L"Transparent").value_or(kDefault) != 0;
}

}  // namespace shellext
