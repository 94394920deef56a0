#pragma once
// The DLL itself: its instance, the class it serves and what keeps it
// loaded (live objects, factory locks, property pages).

#include <windows.h>

namespace tallowicon {

// {6B2F9D41-3C7A-4E58-9A0D-5F1E2C8B7A63}: the class, and the id of its own
// interface as the class has always registered it.
inline constexpr CLSID kClsid = {
    0x6B2F9D41, 0x3C7A, 0x4E58, {0x9A, 0x0D, 0x5F, 0x1E, 0x2C, 0x8B, 0x7A, 0x63}};
inline constexpr const wchar_t* kClsidText = L"{6B2F9D41-3C7A-4E58-9A0D-5F1E2C8B7A63}";

HINSTANCE ModuleInstance();

void ObjectCreated();
void ObjectDestroyed();
void LockModule(bool lock);
// The count the property pages keep while they live (comctl32 changes it).
UINT* PageReferences();

}  // namespace tallowicon
