/*
 * Helps tests of a Windows shell extension DLL: it finds and registers the DLL, poses as the shell
 * that hands over a file selection, and reads back the pixels of icons. A selection travels as a
 * data object that builds a fresh CF_HDROP block on each request, which then belongs to the
 * receiver. The object is counted by reference and starts with one reference for its creator. An
 * icon is taken apart into its colour and mask bitmaps, both read as 32-bit pixels and merged into
 * one RGBA image.
 */
#include "com_helpers.h"

#include <cstring>
#include <new>

namespace shellext_win_test {

std::filesystem::path ExtensionDll() {
    std::wstring exe(MAX_PATH, L'\0');
    // The call returns the length without the closing zero, so resizing cuts the buffer to the
    // path. A test at <root>/x/test.exe then looks for <root>/bin/TallowIcon2.dll.
    exe.resize(GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    return std::filesystem::path(exe).parent_path().parent_path() / "bin" / "TallowIcon2.dll";
}

DWORD RunRegsvr32(bool unregister) {
    // /s keeps regsvr32 from showing a message box, which would wait for a click until the time
    // limit.
    std::wstring command = L"regsvr32.exe /s ";
    if (unregister) command += L"/u ";
    command += L"\"" + ExtensionDll().wstring() + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return GetLastError();
    constexpr DWORD kLimitMs = 30000;
    // After a timeout the code stays WAIT_TIMEOUT, which is not 0 and so reads as a failure; the
    // process is left running.
    DWORD code = WAIT_TIMEOUT;
    if (WaitForSingleObject(process.hProcess, kLimitMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

namespace {

class FileListObject final : public IDataObject {
  public:
    FileListObject(const std::vector<std::filesystem::path>& files, bool withFileList)
        : files_(files), withFileList_(withFileList) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
            *out = static_cast<IDataObject*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
        if (!withFileList_ || format->cfFormat != CF_HDROP || (format->tymed & TYMED_HGLOBAL) == 0)
            return DV_E_FORMATETC;
        // DROPFILES, then the wide names, each ending in a zero, and one
        // more zero.
        std::wstring names;
        for (const auto& f : files_) names += f.wstring() + L'\0';
        names += L'\0';
        // For the one file C:\a the names are 4 characters and 2 zeros, so 12 bytes follow the 20
        // of DROPFILES.
        const SIZE_T bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        if (memory == nullptr) return E_OUTOFMEMORY;
        auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
        drop->pFiles = sizeof(DROPFILES);
        drop->fWide = TRUE;
        std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), names.data(),
                    names.size() * sizeof(wchar_t));
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // With no release object set, the receiver's ReleaseStgMedium frees the memory itself.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
        return withFileList_ && format->cfFormat == CF_HDROP ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

  private:
    // Private, so an object can't live on the stack or be deleted past its count.
    ~FileListObject() = default;
    LONG refs_ = 1;
    std::vector<std::filesystem::path> files_;
    bool withFileList_;
};

// The bitmap's pixels as 32-bit blue, green, red, reserved, rows from the top.
bool ReadBitmap(HBITMAP bitmap, int& width, int& height, std::vector<std::uint8_t>& bgra) {
    BITMAP info{};
    if (GetObjectW(bitmap, sizeof info, &info) == 0) return false;
    width = info.bmWidth;
    height = info.bmHeight;
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = width;
    // A negative height asks for rows from the top; a positive one would give them upside down.
    header.bmiHeader.biHeight = -height;
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    bgra.assign(static_cast<std::size_t>(width) * height * 4, 0);
    HDC dc = CreateCompatibleDC(nullptr);
    const int rows =
        GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bgra.data(), &header, DIB_RGB_COLORS);
    DeleteDC(dc);
    return rows == height;
}

}  // namespace

IDataObject* NewFileListObject(const std::vector<std::filesystem::path>& files, bool withFileList) {
    return new (std::nothrow) FileListObject(files, withFileList);
}

bool ReadIcon(HICON icon, IconPixels& pixels) {
    ICONINFO info{};
    if (icon == nullptr || !GetIconInfo(icon, &info)) return false;
    int width = 0, height = 0, maskWidth = 0, maskHeight = 0;
    std::vector<std::uint8_t> colour, mask;
    // A black-and-white icon has no colour bitmap, and its mask holds two pictures one above the
    // other, so it is refused here.
    const bool read = info.hbmColor != nullptr && ReadBitmap(info.hbmColor, width, height, colour) &&
                      ReadBitmap(info.hbmMask, maskWidth, maskHeight, mask);
    // GetIconInfo hands out copies of the bitmaps, which the caller has to delete, so this comes
    // before the return for a failed read.
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    if (!read || maskWidth != width || maskHeight != height) return false;
    pixels.image = shellext::RgbaImage(width, height);
    pixels.maskSetWhereColour = false;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* c = &colour[(static_cast<std::size_t>(y) * width + x) * 4];
            // A set mask bit is expanded to white, so testing the blue byte is enough.
            const bool masked = mask[(static_cast<std::size_t>(y) * width + x) * 4] != 0;
            std::uint8_t* out = pixels.image.At(x, y);
            if (masked) {
                // Windows inverts the screen where a masked pixel has a colour, so such pixels are
                // reported instead of being silently dropped.
                if (c[0] != 0 || c[1] != 0 || c[2] != 0) pixels.maskSetWhereColour = true;
                continue;  // stays 0, 0, 0, 0
            }
            out[0] = c[2];
            out[1] = c[1];
            out[2] = c[0];
            out[3] = c[3];
        }
    return true;
}

}  // namespace shellext_win_test
