/*
 * Wraps a desktop file in a handheld resource database and unpacks it again. Import reads the
 * whole file, copies the template's resources with the name and size texts replaced, and adds the
 * content as numbered body resources of at most kBodySize bytes. Export first lets IsContainer
 * check the creator and the body numbers, then writes the bodies to a new file named after the
 * database. Both refuse to overwrite an existing output, delete one that could not be completed,
 * and set the output path only on success.
 */
#include "palmcontainer/convert.h"

#include <modhost/module_support.h>
#include <palmdata/name_creator.h>
#include <palmdata/palm_db_file.h>
#include <platform/atomic_file.h>
#include <platform/utf8_path.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

namespace container {
namespace {

namespace fs = std::filesystem;

// One byte of the name field is kept for the closing zero.
constexpr std::size_t kMaxNameBytes = palm::kDbNameSize - 1;
constexpr const char* kSafeNameForNothing = "container";

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The lambda takes unsigned char because std::toupper is undefined for negative values, which
// bytes of UTF-8 names can be where char is signed.
std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// symlink_status does not follow links, so a link whose target is gone still counts as present.
bool Exists(const std::string& path) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(platform::PathFromUtf8(path), ec));
}

// A size that cannot be read counts as not too large; opening the file then decides.
bool IsTooLarge(const std::string& path) {
    std::error_code ec;
    const auto size = fs::file_size(platform::PathFromUtf8(path), ec);
    return !ec && size > kMaxFileSize;
}

// The whole file, refusing one that is (or grows while read) larger than
// the limit. 1, 0 when it cannot be read, kTooLarge.
int ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes) {
    if (IsTooLarge(path)) return kTooLarge;
    File in(platform::OpenFile(platform::PathFromUtf8(path), "rb"));
    if (!in) return 0;
    std::vector<std::uint8_t> block(kBodySize);
    for (;;) {
        const std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
        // fread gives 0 both at the end and on an error, and ferror tells them apart. An empty
        // file is a success with no bytes.
        if (got == 0) return std::ferror(in.get()) ? 0 : 1;
        // Checked before the insert, so bytes never grows past the limit.
        if (bytes.size() + got > kMaxFileSize) return kTooLarge;
        bytes.insert(bytes.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got));
    }
}

std::vector<std::uint8_t> TextWithZero(const std::string& text) {
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

}  // namespace

std::string LoadExtensions(const platform::SettingsStore& store) {
    return store.GetText("options", "ext", kDefaultExtensions);
}

void SaveExtensions(platform::SettingsStore& store, const std::string& extensions) {
    store.SetText("options", "ext", extensions.substr(0, kMaxExtensionsText));
}

std::string DatabaseNameFor(const std::string& path) {
    std::string name = path.substr(modhost::NameStart(path));
    if (name.size() > kMaxNameBytes) {
        // name[cut] is the first byte to be dropped. If it continues a character, the cut moves
        // back to that character's lead byte: with a 31-byte limit and a two-byte character at 30
        // and 31, 30 bytes remain.
        std::size_t cut = kMaxNameBytes;
        // Desktop names are UTF-8: a character is not cut in half.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return name;
}

std::string ImportOutputPath(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    // A dot in a folder name is no extension: "my.dir/file" gives "my.dir/file.PRC", while
    // "dir/a.txt" gives "dir/a.PRC".
    if (dot == std::string::npos || dot < modhost::NameStart(path)) return path + ".PRC";
    return path.substr(0, dot) + ".PRC";
}

std::string SafeFileName(const std::string& name, bool& changed) {
    std::string safe = name;
    // The name comes from inside the database and is joined to a folder in Export, so separators
    // must not survive: "a/b" becomes "a_b".
    for (char& c : safe)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20) c = '_';
    // An empty name, "." or ".." would point at a folder instead of a file; ".." becomes "__".
    if (safe.empty())
        safe = kSafeNameForNothing;
    else if (safe == "." || safe == "..")
        std::replace(safe.begin(), safe.end(), '.', '_');
    changed = safe != name;
    return safe;
}

int TestImport(const std::string& path, const std::string& extensions) {
    if (IsTooLarge(path)) return 0;
    // An empty list accepts every file that is within the size limit.
    if (extensions.empty()) return 1;
    const std::string upper = Upper(path);
    const std::size_t dot = upper.rfind('.');
    // Only the part from the last dot is compared, so the item ".GZ" matches "a.tar.gz" but
    // ".TAR.GZ" is longer than the ending and cannot.
    const std::string ending = dot == std::string::npos ? upper : upper.substr(dot);
    const std::string list = Upper(extensions);
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(';', start);
        if (end == std::string::npos) end = list.size();
        const std::string item = list.substr(start, end - start);
        // Empty items, as in "TXT;;DOC", are skipped because an empty text would match every
        // ending.
        if (!item.empty() && ending.size() >= item.size() &&
            ending.compare(ending.size() - item.size(), item.size(), item) == 0)
            return 1;
        start = end + 1;
    }
    return 0;
}

int Import(const std::string& path, std::span<const std::uint8_t> templateBytes, std::string& output) {
    output.clear();
    const std::string out_path = ImportOutputPath(path);
    // "game.PRC" wrapped with an empty list would be replaced by its own container.
    if (platform::SameExistingFile(path, out_path) || Exists(out_path)) return 0;
    std::vector<std::uint8_t> bytes;
    // The input is read completely before the database is created, so a read failure leaves no
    // output behind.
    if (const int read = ReadWhole(path, bytes); read != 1) return read;

    palm::PalmDbFile program;
    if (program.OpenFromMemory(templateBytes.data(), templateBytes.size()) != 1 || !program.IsResource())
        return 0;
    // Rounded up: one byte more than kBodySize needs two bodies, and an empty file needs none.
    const std::size_t bodies = (bytes.size() + kBodySize - 1) / kBodySize;
    if (program.EntryCount() + bodies > palm::kMaxDbEntries) return kTooLarge;
    palm::DbInfo info;
    std::uint32_t seed = 0;
    // The template's info is the base; only the name and the creator are changed below.
    program.GetDbInfo(&info, &seed);
    const std::string name = DatabaseNameFor(path);
    info.SetName(name);
    // IsContainer computes the creator again from the stored name, so the two must be set from the
    // same text.
    info.creator = palm::NameCreator(kCreatorFirst, name);

    palm::PalmDbFile db;
    if (!db.Create(out_path, info, seed)) return 0;
    const std::vector<std::uint8_t> name_text = TextWithZero(name);
    const std::vector<std::uint8_t> size_text = TextWithZero(std::to_string(bytes.size()));
    bool added = true;
    for (std::size_t i = 0; i < program.EntryCount() && added; ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        program.GetResource(static_cast<int>(i), &data, &size, &type, &id);
        const std::vector<std::uint8_t>* replaced = nullptr;
        // The application name and the shown name get the same text, cut to the database name's
        // length; the size is shown as a decimal byte count. Other resources are copied as they
        // are.
        if ((type == kTypeAppName && id == kAppNameId) || (type == kTypeString && id == kShownNameId))
            replaced = &name_text;
        else if (type == kTypeString && id == kShownSizeId)
            replaced = &size_text;
        if (replaced != nullptr) {
            data = replaced->data();
            size = replaced->size();
        }
        added = db.AddResource(data, size, type, id) == 1;
    }
    for (std::size_t b = 0; b < bodies && added; ++b) {
        const std::size_t at = b * kBodySize;
        // The last body holds just the remaining bytes.
        const std::size_t size = std::min(kBodySize, bytes.size() - at);
        added = db.AddResource(bytes.data() + at, size, kTypeBody, static_cast<std::uint16_t>(b)) == 1;
    }
    // Close runs even after a failed add, so that the file is closed before it is removed.
    const bool written = db.Close() == 1;
    if (!added || !written) {
        std::error_code ec;
        fs::remove(platform::PathFromUtf8(out_path), ec);
        return kWriteFailed;
    }
    output = out_path;
    return 1;
}

bool IsContainer(const palm::PalmDbFile& db) {
    palm::DbInfo info;
    if (db.GetDbInfo(&info, nullptr) != 1 || !info.IsResource()) return false;
    // A database renamed without a matching new creator is not accepted.
    if (info.creator != palm::NameCreator(kCreatorFirst, info.Name())) return false;
    std::vector<bool> seen;
    std::vector<std::uint16_t> ids;
    for (std::size_t i = 0; i < db.EntryCount(); ++i) {
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        // GetResource signals success with 0, while Open, AddResource and Close do so with 1.
        if (db.GetResource(static_cast<int>(i), nullptr, nullptr, &type, &id) != 0) return false;
        if (type == kTypeBody) ids.push_back(id);
    }
    if (ids.size() > kMaxBodies) return false;
    // The ids must be 0 to count - 1, each once, in whatever order they stand. With ids 0, 1 and 3
    // the count is 3, so 3 is refused. No bodies at all is valid: the container of an empty file.
    seen.assign(ids.size(), false);
    for (std::uint16_t id : ids) {
        // An id beyond the count, or one twice, leaves a gap in the file.
        if (id >= ids.size() || seen[id]) return false;
        seen[id] = true;
    }
    return true;
}

bool WriteBodies(const palm::PalmDbFile& db,
                 const std::function<bool(const std::uint8_t*, std::size_t)>& write) {
    for (std::size_t i = 0; i < db.EntryCount(); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        palm::FourCharCode type = 0;
        if (db.GetResource(static_cast<int>(i), &data, &size, &type, nullptr) != 0) return false;
        if (type == kTypeBody && size > 0 && !write(data, size)) return false;
    }
    return true;
}

// Type 0 or TEXt may be asked for, whatever kind of file the container holds.
int TestExport(const std::string& path, std::uint32_t type) {
    if (type != 0 && type != palm::FourChar("TEXt")) return 0;
    palm::PalmDbFile db;
    if (db.Open(path) != 1) return 0;
    return IsContainer(db) ? 1 : 0;
}

int Export(const std::string& path, std::string& output, bool& renamed) {
    output.clear();
    renamed = false;
    palm::PalmDbFile db;
    if (db.Open(path) != 1 || !IsContainer(db)) return 0;
    palm::DbInfo info;
    db.GetDbInfo(&info, nullptr);
    // The file goes into the container's own folder, under the name stored in the database and not
    // the container's file name.
    const std::string out_path =
        platform::Utf8FromPath(platform::PathFromUtf8(path).parent_path() /
                               platform::PathFromUtf8(SafeFileName(info.Name(), renamed)));
    if (platform::SameExistingFile(path, out_path)) return 0;
    // Never replaces a file that is there.
    File out(platform::CreateNewFile(platform::PathFromUtf8(out_path)));
    if (!out) return 0;
    bool ok = WriteBodies(db, [&](const std::uint8_t* data, std::size_t size) {
        return std::fwrite(data, 1, size, out.get()) == size;
    });
    // release() keeps the File from closing a second time. fclose stands first so that it runs
    // even after a failed write, and its result counts because buffered bytes may only reach the
    // disk here.
    ok = std::fclose(out.release()) == 0 && ok;
    if (!ok) {
        std::error_code ec;
        fs::remove(platform::PathFromUtf8(out_path), ec);
        return kWriteFailed;
    }
    output = out_path;
    return 1;
}

}  // namespace container
