#pragma once
// What the shell extension's tests need of COM and the registry: a
// reference that releases itself, the COM apartment, regsvr32, a data
// object with a file list as the Explorer hands one over, and the pixels
// of an icon.

#include <windows.h>
// After windows.h.
#include <objidl.h>
#include <shlobj.h>

#include <filesystem>
#include <string>
#include <vector>

#include "shellext/rgba_image.h"

namespace shellext_win_test {

template <class T>
class Ref {
  public:
    Ref() = default;
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    T* operator->() const { return p_; }
    T* Get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    void** Put() {
        Reset();
        return reinterpret_cast<void**>(&p_);
    }
    void Reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }

  private:
    T* p_ = nullptr;
};

struct Apartment {
    Apartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~Apartment() { CoUninitialize(); }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;
};

// The DLL next to the tests' folder of the build tree.
std::filesystem::path ExtensionDll();
// Runs "regsvr32 /s [/u] DLL"; its exit code (0 done).
DWORD RunRegsvr32(bool unregister);

// A data object that offers `files` as CF_HDROP (none: no file list).
IDataObject* NewFileListObject(const std::vector<std::filesystem::path>& files, bool withFileList = true);

// An icon's pixels as RGBA: colour and alpha, alpha 0 where the mask is
// set. False when the icon's bitmaps cannot be read.
struct IconPixels {
    shellext::RgbaImage image;
    bool maskSetWhereColour = false;  // a set mask bit over a non-black pixel
};
bool ReadIcon(HICON icon, IconPixels& pixels);

}  // namespace shellext_win_test
