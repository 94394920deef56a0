#pragma once
// Guards for what a request leaves open on the handheld: a database (closed
// with DlpCloseDatabase) and a card file or folder (closed with
// DlpCardFileClose). A guard closes on every path out of a scope; Close()
// closes early and gives the result, Release() hands the handle on.

#include <cstdint>
#include <string_view>

#include "palmdata/palm_types.h"

namespace plink {

class OpenDatabase {
  public:
    OpenDatabase() = default;
    // Takes over a handle opened elsewhere on socket `sd`.
    OpenDatabase(int sd, int handle) : sd_(sd), handle_(handle) {}
    ~OpenDatabase() { Close(); }
    OpenDatabase(OpenDatabase&& other) noexcept;
    OpenDatabase& operator=(OpenDatabase&& other) noexcept;
    OpenDatabase(const OpenDatabase&) = delete;
    OpenDatabase& operator=(const OpenDatabase&) = delete;

    // DlpOpenDatabase / DlpCreateDatabase into this guard (closing what it
    // held before); their result, the guard holds the handle when >= 0.
    int Open(int sd, int card, int mode, std::string_view name);
    int Create(int sd, palm::FourCharCode creator, palm::FourCharCode type, int card, int attributes,
               int version, std::string_view name);

    bool IsOpen() const { return handle_ >= 0; }
    int Handle() const { return handle_; }
    // DlpCloseDatabase's result; 0 when nothing is open.
    int Close();
    // The handle, which the caller now closes; the guard is empty.
    int Release();

  private:
    int sd_ = -1;
    int handle_ = -1;
};

class OpenCardFile {
  public:
    OpenCardFile() = default;
    OpenCardFile(int sd, std::uint32_t fileRef, bool viaHelper)
        : sd_(sd), fileRef_(fileRef), viaHelper_(viaHelper), open_(true) {}
    ~OpenCardFile() { Close(); }
    OpenCardFile(OpenCardFile&& other) noexcept;
    OpenCardFile& operator=(OpenCardFile&& other) noexcept;
    OpenCardFile(const OpenCardFile&) = delete;
    OpenCardFile& operator=(const OpenCardFile&) = delete;

    // DlpCardFileOpen into this guard (closing what it held before); its
    // result, the guard holds the file when >= 0.
    int Open(int sd, int volume, std::string_view path, int mode, bool viaHelper);

    bool IsOpen() const { return open_; }
    std::uint32_t Ref() const { return fileRef_; }
    // DlpCardFileClose's result; 0 when nothing is open.
    int Close();
    std::uint32_t Release();

  private:
    int sd_ = -1;
    std::uint32_t fileRef_ = 0;
    bool viaHelper_ = false;
    bool open_ = false;
};

}  // namespace plink
