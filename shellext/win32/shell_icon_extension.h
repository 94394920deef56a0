#pragma once
// ShellIconExtension: the object the Explorer creates for a handheld
// database file. As icon handler it is loaded with the file
// (IPersistFile::Load) and extracts its two icons; as property sheet
// handler it is given the selection (IShellExtInit::Initialize) and adds the
// database's page.

#include <windows.h>
// The shell's headers after windows.h.
#include <objidl.h>
#include <shlobj.h>

#include <filesystem>

namespace tallowicon {

// The class's own interface: dual, without methods of its own; its id is
// the class id.
struct ITallowShellExt : public IDispatch {};

class ShellIconExtension final : public ITallowShellExt,
                                 public ISupportErrorInfo,
                                 public IPersistFile,
                                 public IExtractIconA,
                                 public IExtractIconW,
                                 public IShellExtInit,
                                 public IShellPropSheetExt {
  public:
    ShellIconExtension();
    ShellIconExtension(const ShellIconExtension&) = delete;
    ShellIconExtension& operator=(const ShellIconExtension&) = delete;

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch: nothing to call.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* exception, UINT* argument) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

    // IPersistFile: only Load does something.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(LPCOLESTR file, DWORD mode) override;
    HRESULT STDMETHODCALLTYPE Save(LPCOLESTR file, BOOL remember) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(LPCOLESTR file) override;
    HRESULT STDMETHODCALLTYPE GetCurFile(LPOLESTR* file) override;

    // IExtractIconA and IExtractIconW (the Explorer asks for the wide one
    // first): no icon location, every file gets its own icons.
    HRESULT STDMETHODCALLTYPE GetIconLocation(UINT flags, LPSTR file, UINT size, int* index,
                                              UINT* outFlags) override;
    HRESULT STDMETHODCALLTYPE Extract(LPCSTR file, UINT index, HICON* large, HICON* small,
                                      UINT sizes) override;
    HRESULT STDMETHODCALLTYPE GetIconLocation(UINT flags, LPWSTR file, UINT size, int* index,
                                              UINT* outFlags) override;
    HRESULT STDMETHODCALLTYPE Extract(LPCWSTR file, UINT index, HICON* large, HICON* small,
                                      UINT sizes) override;

    // IShellExtInit
    HRESULT STDMETHODCALLTYPE Initialize(PCIDLIST_ABSOLUTE folder, IDataObject* data, HKEY key) override;

    // IShellPropSheetExt
    HRESULT STDMETHODCALLTYPE AddPages(LPFNSVADDPROPSHEETPAGE addPage, LPARAM context) override;
    HRESULT STDMETHODCALLTYPE ReplacePage(EXPPS page, LPFNSVADDPROPSHEETPAGE replace,
                                          LPARAM context) override;

  private:
    ~ShellIconExtension();
    HRESULT IconFlags(UINT flags, int* index, UINT* outFlags) const;
    HRESULT ExtractIcons(HICON* large, HICON* small) const;

    LONG references_ = 1;
    std::filesystem::path iconFile_;  // from IPersistFile::Load
    std::filesystem::path pageFile_;  // from IShellExtInit::Initialize
};

}  // namespace tallowicon
