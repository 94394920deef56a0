/*
 * Serves the shell along two separate paths on one reference-counted COM object. For icons, Load
 * only stores the path, GetIconLocation tells the shell to ask for images rather than a file, and
 * Extract reads the database and builds the icons. For the property sheet, Initialize picks one
 * file out of the selection and AddPages creates a page for it. The paths share no file: iconFile_
 * belongs to the first and pageFile_ to the second, so Load must come before Extract and
 * Initialize before AddPages.
 */
#include "shell_icon_extension.h"

#include <commctrl.h>
#include <shellapi.h>

#include <clocale>

#include "icon_image.h"
#include "module.h"
#include "property_page.h"
#include "shellext/handheld_icon.h"
#include "shellext/thumbnail.h"

namespace tallowicon {
namespace {

// The icon flags of GetIconLocation: no file to take an icon from, not to
// be cached, one per file.
constexpr UINT kIconFlags = GIL_NOTFILENAME | GIL_DONTCACHE | GIL_PERINSTANCE;

// The selection's files as the shell hands them over, released in any case.
class StorageMedium {
  public:
    StorageMedium() = default;
    ~StorageMedium() {
        // There is something to release only after a GetData that succeeded.
        if (held_) ReleaseStgMedium(&medium_);
    }
    StorageMedium(const StorageMedium&) = delete;
    StorageMedium& operator=(const StorageMedium&) = delete;

    HRESULT Get(IDataObject* data, FORMATETC& format) {
        const HRESULT result = data->GetData(&format, &medium_);
        held_ = SUCCEEDED(result);
        return result;
    }
    HGLOBAL Global() const { return medium_.hGlobal; }

  private:
    STGMEDIUM medium_{};
    bool held_ = false;
};

class LockedGlobal {
  public:
    explicit LockedGlobal(HGLOBAL memory) : memory_(memory), data_(GlobalLock(memory)) {}
    ~LockedGlobal() {
        // A failed lock was not counted, so it must not be undone.
        if (data_ != nullptr) GlobalUnlock(memory_);
    }
    LockedGlobal(const LockedGlobal&) = delete;
    LockedGlobal& operator=(const LockedGlobal&) = delete;
    void* Data() const { return data_; }

  private:
    HGLOBAL memory_;
    void* data_;
};

}  // namespace

ShellIconExtension::ShellIconExtension() {
    ObjectCreated();
}
ShellIconExtension::~ShellIconExtension() {
    ObjectDestroyed();
}

// Each base has its own vtable pointer, so the cast has to pick the one that matches the id. COM
// requires IUnknown to give the same address every time, hence the fixed route through
// ITallowShellExt; a direct cast to IUnknown would be ambiguous among the bases.
HRESULT ShellIconExtension::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) || IsEqualIID(iid, kClsid))
        *out = static_cast<ITallowShellExt*>(this);
    else if (IsEqualIID(iid, IID_ISupportErrorInfo))
        *out = static_cast<ISupportErrorInfo*>(this);
    else if (IsEqualIID(iid, IID_IPersistFile) || IsEqualIID(iid, IID_IPersist))
        *out = static_cast<IPersistFile*>(this);
    else if (IsEqualIID(iid, IID_IExtractIconA))
        *out = static_cast<IExtractIconA*>(this);
    else if (IsEqualIID(iid, IID_IExtractIconW))
        *out = static_cast<IExtractIconW*>(this);
    else if (IsEqualIID(iid, IID_IShellExtInit))
        *out = static_cast<IShellExtInit*>(this);
    else if (IsEqualIID(iid, IID_IShellPropSheetExt))
        *out = static_cast<IShellPropSheetExt*>(this);
    else {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
}

ULONG ShellIconExtension::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&references_));
}

ULONG ShellIconExtension::Release() {
    // The count starts at 1, the creator's own reference. The result is kept in a local because
    // references_ is gone after the delete.
    const LONG left = InterlockedDecrement(&references_);
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT ShellIconExtension::GetTypeInfoCount(UINT* count) {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
}
HRESULT ShellIconExtension::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
    if (info != nullptr) *info = nullptr;
    // No index is valid, in keeping with the count of 0 above.
    return DISP_E_BADINDEX;
}
HRESULT ShellIconExtension::GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) {
    for (UINT i = 0; ids != nullptr && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
}
HRESULT ShellIconExtension::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT ShellIconExtension::InterfaceSupportsErrorInfo(REFIID iid) {
    return IsEqualIID(iid, kClsid) ? S_OK : S_FALSE;
}

HRESULT ShellIconExtension::GetClassID(CLSID*) {
    return E_NOTIMPL;
}
HRESULT ShellIconExtension::IsDirty() {
    return E_NOTIMPL;
}
HRESULT ShellIconExtension::Load(LPCOLESTR file, DWORD) {
    if (file == nullptr) return E_POINTER;
    iconFile_ = std::filesystem::path(file);
    return S_OK;
}
HRESULT ShellIconExtension::Save(LPCOLESTR, BOOL) {
    return E_NOTIMPL;
}
HRESULT ShellIconExtension::SaveCompleted(LPCOLESTR) {
    return E_NOTIMPL;
}
HRESULT ShellIconExtension::GetCurFile(LPOLESTR*) {
    return E_NOTIMPL;
}

HRESULT ShellIconExtension::IconFlags(UINT flags, int* index, UINT* outFlags) const {
    // Reading the file may take a while: on a thread of the Explorer's own.
    if ((flags & GIL_ASYNC) != 0) return E_PENDING;
    if (index != nullptr) *index = 0;
    if (outFlags != nullptr) *outFlags = kIconFlags;
    return S_OK;
}

HRESULT ShellIconExtension::GetIconLocation(UINT flags, LPSTR file, UINT size, int* index, UINT* outFlags) {
    if (file != nullptr && size > 0) file[0] = '\0';
    return IconFlags(flags, index, outFlags);
}
HRESULT ShellIconExtension::GetIconLocation(UINT flags, LPWSTR file, UINT size, int* index, UINT* outFlags) {
    if (file != nullptr && size > 0) file[0] = L'\0';
    return IconFlags(flags, index, outFlags);
}

HRESULT ShellIconExtension::ExtractIcons(HICON* large, HICON* small) const {
    // An unreadable file has no icons of its own: the default ones.
    shellext::ApplicationIcons icons;
    // The assignment also throws away whatever a failed read had already filled in.
    if (shellext::ReadApplicationIcons(iconFile_, icons) != shellext::IconReadError::kNone) icons = {};
    const bool transparent = shellext::TransparentIconsSetting();
    // Either pointer may be null when only one size is wanted. release() hands the icon over to
    // the caller, so it outlives the temporary that owned it.
    if (large != nullptr)
        *large = IconFromImage(shellext::ThumbnailOf(icons, shellext::kLargeIconSide, transparent)).release();
    if (small != nullptr) *small = IconFromImage(shellext::SmallIconOf(icons, transparent)).release();
    return S_OK;
}

// Path, index and sizes from the shell are ignored: the file is the one given to Load, and the
// sizes are our own.
HRESULT ShellIconExtension::Extract(LPCSTR, UINT, HICON* large, HICON* small, UINT) {
    return ExtractIcons(large, small);
}
HRESULT ShellIconExtension::Extract(LPCWSTR, UINT, HICON* large, HICON* small, UINT) {
    return ExtractIcons(large, small);
}

HRESULT ShellIconExtension::Initialize(PCIDLIST_ABSOLUTE, IDataObject* data, HKEY) {
    // Registers the date control classes, which must exist before a dialog that uses them is
    // created.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_DATE_CLASSES};
    InitCommonControlsEx(&controls);
    // Dates in the user's format and their text in the user's code page;
    // the numbers of the host's run-time library stay as they are.
    std::setlocale(LC_TIME, "");
    std::setlocale(LC_CTYPE, "");
    if (data == nullptr) return E_INVALIDARG;
    FORMATETC format = {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    StorageMedium medium;
    if (FAILED(medium.Get(data, format))) return E_INVALIDARG;
    // Declared after medium so that it is destroyed first: the memory must be unlocked before it
    // is released.
    const LockedGlobal lock(medium.Global());
    auto* drop = static_cast<HDROP>(lock.Data());
    if (drop == nullptr) return E_INVALIDARG;
    // Index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count; ++i) {
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        if (length == 0) continue;
        // The length leaves out the closing zero: C:\a.prc gives 8, the buffer takes 9 and the
        // resize below cuts it back to 8.
        std::wstring name(length + 1, L'\0');
        if (DragQueryFileW(drop, i, name.data(), length + 1) == 0) continue;
        name.resize(length);
        // The first file whose name can be read wins; the rest of the selection is ignored.
        pageFile_ = std::filesystem::path(name);
        return S_OK;
    }
    return E_INVALIDARG;
}

HRESULT ShellIconExtension::AddPages(LPFNSVADDPROPSHEETPAGE addPage, LPARAM context) {
    if (addPage == nullptr) return E_INVALIDARG;
    HPROPSHEETPAGE page = CreateDatabasePage(pageFile_);
    if (page == nullptr) return E_OUTOFMEMORY;
    // An accepted page belongs to the property sheet. A refused one is still ours and is destroyed
    // here, and the call still reports success.
    if (!addPage(page, context)) DestroyPropertySheetPage(page);
    return S_OK;
}

HRESULT ShellIconExtension::ReplacePage(EXPPS, LPFNSVADDPROPSHEETPAGE, LPARAM) {
    return E_NOTIMPL;
}

}  // namespace tallowicon
