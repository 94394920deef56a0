// The temporary file beside a target, shared by both platforms' atomic
// writes.

#include "platform/atomic_file.h"

#include <atomic>
#include <string>

#include "native_files.h"
#include "platform/utf8_path.h"

namespace platform {
namespace {

std::filesystem::path TempNameFor(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    // The target's name is cut so that the temporary name stays within the
    // 255 bytes a file name may have, whatever the target's length; the cut
    // falls between characters.
    constexpr std::size_t kKept = 120;
    std::string base = Utf8FromPath(target.filename());
    if (base.size() > kKept) {
        std::size_t cut = kKept;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    const std::string name = "." + base + ".tmp-" + std::to_string(CurrentProcessId()) + "-" +
                             std::to_string(counter.fetch_add(1));
    return target.parent_path() / PathFromUtf8(name);
}

}  // namespace

std::filesystem::path ContentTarget(const std::filesystem::path& file) {
    constexpr int kMaxLinks = 40;  // the kernel's own limit on a chain of links
    std::filesystem::path p = file;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        std::error_code ec;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec))) return p;
        const std::filesystem::path next = std::filesystem::read_symlink(p, ec);
        if (ec) return p;
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return p;
}

TempFileNextTo::TempFileNextTo(const std::filesystem::path& target)
    : target_(target), temp_(TempNameFor(target)) {}

TempFileNextTo::~TempFileNextTo() {
    if (!committed_) {
        std::error_code ignored;
        std::filesystem::remove(temp_, ignored);
    }
}

bool TempFileNextTo::Commit() {
    if (committed_) return true;
    if (!RenameOver(temp_, target_)) return false;
    committed_ = true;
    return true;
}

}  // namespace platform
