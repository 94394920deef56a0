/*
 * Gives COM a single static factory that creates ShellIconExtension objects. References to the
 * factory and LockServer calls feed the same module lock count, so both hold the DLL in memory.
 * Each object it creates is released once here, which leaves only the reference that
 * QueryInterface gave the caller.
 */
#include "class_factory.h"

#include <new>

#include "module.h"
#include "shell_icon_extension.h"

namespace tallowicon {

HRESULT ClassFactory::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

// A reference to the factory keeps the module loaded like a lock does.
ULONG ClassFactory::AddRef() {
    LockModule(true);
    // Fixed numbers, not a real count: no reference count decides when the static object is
    // destroyed.
    return 2;
}
ULONG ClassFactory::Release() {
    LockModule(false);
    return 1;
}

HRESULT ClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) ShellIconExtension;
    if (object == nullptr) return E_OUTOFMEMORY;
    const HRESULT result = object->QueryInterface(iid, out);
    object->Release();  // the caller's reference, if any, keeps it alive
    return result;
}

HRESULT ClassFactory::LockServer(BOOL lock) {
    LockModule(lock != FALSE);
    return S_OK;
}

ClassFactory& TheClassFactory() {
    static ClassFactory factory;
    return factory;
}

}  // namespace tallowicon
