// Closing what requests left open, on every path.

#include "plink/open_guards.h"

#include <utility>

#include "plink/dlp_card.h"
#include "plink/dlp_requests.h"

namespace plink {

// Each object holds at most one open database or card file and closes it over the link before
// taking another. A database counts as open while handle_ is 0 or more, a card file while open_ is
// set. Moving passes that mark on and clears it in the source, so one object alone is left to
// close.
OpenDatabase::OpenDatabase(OpenDatabase&& other) noexcept
    : sd_(other.sd_), handle_(std::exchange(other.handle_, -1)) {}

OpenDatabase& OpenDatabase::operator=(OpenDatabase&& other) noexcept {
    if (this != &other) {
        Close();
        sd_ = other.sd_;
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

// The old database is closed first, so a failed open leaves the object empty.
int OpenDatabase::Open(int sd, int card, int mode, std::string_view name) {
    Close();
    int handle = -1;
    int r = DlpOpenDatabase(sd, card, mode, name, handle);
    if (r >= 0 && handle >= 0) {
        sd_ = sd;
        handle_ = handle;
    }
    return r;
}

int OpenDatabase::Create(int sd, palm::FourCharCode creator, palm::FourCharCode type, int card,
                         int attributes, int version, std::string_view name) {
    Close();
    int handle = -1;
    int r = DlpCreateDatabase(sd, creator, type, card, attributes, version, name, handle);
    if (r >= 0 && handle >= 0) {
        sd_ = sd;
        handle_ = handle;
    }
    return r;
}

int OpenDatabase::Close() {
    if (handle_ < 0) return 0;
    // The handle is cleared before the request goes out, so a close that fails is not tried again.
    return DlpCloseDatabase(sd_, std::exchange(handle_, -1));
}

int OpenDatabase::Release() {
    return std::exchange(handle_, -1);
}

OpenCardFile::OpenCardFile(OpenCardFile&& other) noexcept
    : sd_(other.sd_),
      fileRef_(other.fileRef_),
      viaHelper_(other.viaHelper_),
      open_(std::exchange(other.open_, false)) {}

OpenCardFile& OpenCardFile::operator=(OpenCardFile&& other) noexcept {
    if (this != &other) {
        Close();
        sd_ = other.sd_;
        fileRef_ = other.fileRef_;
        viaHelper_ = other.viaHelper_;
        open_ = std::exchange(other.open_, false);
    }
    return *this;
}

int OpenCardFile::Open(int sd, int volume, std::string_view path, int mode, bool viaHelper) {
    Close();
    std::uint32_t ref = 0;
    int r = DlpCardFileOpen(sd, volume, path, mode, ref, viaHelper);
    if (r >= 0) {
        sd_ = sd;
        fileRef_ = ref;
        // Kept because the close request has to be given the same route as the open.
        viaHelper_ = viaHelper;
        open_ = true;
    }
    return r;
}

int OpenCardFile::Close() {
    if (!open_) return 0;
    open_ = false;
    return DlpCardFileClose(sd_, fileRef_, viaHelper_);
}

// Returns the stored reference even when nothing is open, unlike OpenDatabase::Release, which then
// gives -1.
std::uint32_t OpenCardFile::Release() {
    open_ = false;
    return fileRef_;
}

}  // namespace plink
