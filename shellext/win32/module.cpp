// The exports the COM run time calls, and the module's counts.

#include "module.h"

#include <new>

#include "class_factory.h"

namespace tallowicon {
namespace {

HINSTANCE g_instance = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;
// Changed from outside through the pointer that PageReferences returns, so DllCanUnloadNow only
// reads it.
UINT g_pages = 0;

}  // namespace

HINSTANCE ModuleInstance() {
    return g_instance;
}
void ObjectCreated() {
    InterlockedIncrement(&g_objects);
}
void ObjectDestroyed() {
    InterlockedDecrement(&g_objects);
}
void LockModule(bool lock) {
    if (lock)
        InterlockedIncrement(&g_locks);
    else
        InterlockedDecrement(&g_locks);
}
UINT* PageReferences() {
    return &g_pages;
}

}  // namespace tallowicon

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) {
        tallowicon::g_instance = instance;
        // DllMain does nothing on thread attach and detach, so those calls are switched off.
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT __stdcall DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!IsEqualCLSID(clsid, tallowicon::kClsid)) return CLASS_E_CLASSNOTAVAILABLE;
    // Success takes a module lock through AddRef, so the DLL stays loaded until the caller
    // releases the factory.
    return tallowicon::TheClassFactory().QueryInterface(iid, out);
}

extern "C" HRESULT __stdcall DllCanUnloadNow() {
    using namespace tallowicon;
    // Exchanging 0 for 0 leaves the count as it is and serves as an atomic read. Objects, locks
    // and pages must all be zero before the DLL may go.
    const bool idle = InterlockedCompareExchange(&g_objects, 0, 0) == 0 &&
                      InterlockedCompareExchange(&g_locks, 0, 0) == 0 && g_pages == 0;
    return idle ? S_OK : S_FALSE;
}
