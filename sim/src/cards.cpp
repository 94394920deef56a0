/*
 * Answers memory card commands against trees of nodes held in RAM, one tree for each volume.
 * Handle reads the arguments in order, carries out the command and returns answer bytes, an error
 * code, a log text and a flag for changed state. Open files live in a table shared by the
 * commands, as volume, path, mode and position instead of pointers, so each use looks the node up
 * again. A reference must therefore come from FileOpen before the file commands can use it.
 * Changes to file data and to the folder tree are also passed on to the host side.
 */
#include "cards.h"

#include <algorithm>
#include <cctype>

#include "internal.h"
#include "log_text.h"
#include "wire.h"

namespace sim {

namespace {

// Single bits of the open mode, tested one at a time: 0x001C asks to write, create and truncate
// together.
constexpr std::uint16_t kModeWrite = 0x0004;
constexpr std::uint16_t kModeCreate = 0x0008;
constexpr std::uint16_t kModeTruncate = 0x0010;
// Travels both ways in folder listings: as the next position it says that the listing is complete,
// and as input it gives an empty answer.
constexpr std::uint32_t kIteratorStop = 0xFFFFFFFF;
// Limits a listing answer by count, in addition to the limit by size. A longer folder takes
// several calls.
constexpr std::size_t kMaxEntriesPerAnswer = 32;

// The node at `path`, or null. `parent` gets the folder that holds it (or
// would hold it) when that folder exists.
CardNode* Walk(Volume& v, const std::vector<std::string>& path, CardNode** parent = nullptr) {
    // An empty path means the root itself. The loop then does not run, and parent stays null
    // because no folder holds the root.
    CardNode* node = &v.root;
    if (parent) *parent = nullptr;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A file in the middle of a path ends the search. Since this test precedes the next line,
        // a non-null parent is known to be a folder.
        if (!node->IsFolder()) return nullptr;
        // Set before the last name is looked up, so callers can tell a missing entry from a
        // missing folder. For A/B with A present and B absent, the result is null and parent is A;
        // with A absent too, both are null.
        if (i + 1 == path.size() && parent) *parent = node;
        node = node->Child(path[i]);
        if (!node) return nullptr;
    }
    return node;
}

// Copies a node with everything below it. Children are held by unique_ptr and cannot simply be
// assigned, so each one is cloned in turn and the copy shares nothing with the source.
std::unique_ptr<CardNode> Clone(const CardNode& n) {
    auto c = std::make_unique<CardNode>();
    c->name = n.name;
    c->attributes = n.attributes;
    c->created = n.created;
    c->modified = n.modified;
    c->data = n.data;
    for (const auto& ch : n.children) c->children.push_back(Clone(*ch));
    return c;
}

// Writes the folder before its children, so a child's containing folder has been handled first.
// The path is this call's own copy, used as a stack: a child's name is pushed, its subtree
// written, and the name removed again.
void WriteTreeThrough(const Volume& v, std::vector<std::string> path, const CardNode& n) {
    WriteThrough(v, path);
    for (const auto& ch : n.children) {
        path.push_back(ch->name);
        WriteTreeThrough(v, path, *ch);
        path.pop_back();
    }
}

}  // namespace

// Turns card path text into a list of names, ignoring empty parts and ".": "/A//B/./c.txt" gives
// A, B, c.txt, and "/" gives an empty list, which stands for the root. On failure out may hold the
// parts found so far and must not be used.
bool SplitCardPath(const std::string& path, std::vector<std::string>& out) {
    out.clear();
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string part = path.substr(i, j - i);
        // Moves past the slash before any part is skipped, so the continue below cannot loop on
        // the same position. After the last part i becomes the size plus one, which ends the loop.
        i = j + 1;
        if (part.empty() || part == ".") continue;
        // A parent step is refused outright rather than resolved, so no list ever contains one.
        if (part == ".." || part.size() > 255) return false;
        // Read as unsigned char so that the bytes of non-ASCII UTF-8 names, 0x80 and up, are not
        // taken for negative values and rejected as control characters.
        for (unsigned char c : part)
            if (c < 0x20 || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
                c == '>' || c == '|')
                return false;
        // FAT drops trailing dots and blanks; a name of only those is invalid.
        if (part.find_last_not_of(". ") == std::string::npos) return false;
        out.push_back(part);
    }
    return true;
}

// Tells an unknown reference from one opened without the write bit. It looks at the table only, so
// the caller still has to check that the node exists.
int CardService::CheckWritable(std::uint32_t fileRef) const {
    auto it = files_.find(fileRef);
    if (it == files_.end()) return kCardBadFileRef;
    if (!(it->second.mode & kModeWrite)) return kCardPermission;
    return kCardOk;
}

int CardService::Write(State& state, std::uint32_t fileRef, const Bytes& data) {
    if (int e = CheckWritable(fileRef)) return e;
    // Indexing would create a missing entry, but CheckWritable has just found this one.
    OpenFile& f = files_[fileRef];
    Volume* v = state.FindVolume(f.volume);
    // The node is looked up afresh because the volume or the file may have gone since it was
    // opened. That is reported as a bad reference.
    CardNode* n = v ? Walk(*v, f.path) : nullptr;
    if (!n) return kCardBadFileRef;
    if (n->IsFolder()) return kCardIsFolder;
    // Bytes the file will gain, with the comparison guarding the unsigned subtraction. At position
    // 8 in a 10-byte file, writing 5 bytes ends at 13 and grows it by 3; writing 2 bytes grows it
    // by 0.
    const std::uint64_t grow =
        f.position + data.size() > n->data.size() ? f.position + data.size() - n->data.size() : 0;
    // Only growth counts against the card, so overwriting existing bytes still works when it is
    // full.
    if (v->UsedBytes() + grow > v->totalBytes) return kCardFull;
    // The position can lie beyond the end if the file was shortened after this reference moved
    // there. The gap is then filled with zero bytes.
    if (n->data.size() < f.position + data.size()) n->data.resize(f.position + data.size());
    std::copy(data.begin(), data.end(), n->data.begin() + std::ptrdiff_t(f.position));
    // The position moves after the copy, which still needs the old one, so consecutive writes
    // follow each other.
    f.position += std::uint32_t(data.size());
    n->modified = Handheld::Now();
    WriteThrough(*v, f.path);
    return kCardOk;
}

// Reads from the reference's own position and moves it by the number of bytes delivered, which may
// be fewer than asked for. The open mode is not consulted.
int CardService::Read(State& state, std::uint32_t fileRef, std::uint32_t length, Bytes& out) {
    auto it = files_.find(fileRef);
    if (it == files_.end()) return kCardBadFileRef;
    OpenFile& f = it->second;
    Volume* v = state.FindVolume(f.volume);
    CardNode* n = v ? Walk(*v, f.path) : nullptr;
    if (!n) return kCardBadFileRef;
    if (n->IsFolder()) return kCardIsFolder;
    // Reading at or past the end is an end-of-file error, except that asking for zero bytes
    // succeeds with an empty result.
    if (f.position >= n->data.size()) {
        out.clear();
        return length ? kCardEof : kCardOk;
    }
    // The test above guarantees a positive remainder. With 100 bytes and position 90, asking for
    // 32 gives 10 and leaves the position at 100, so the next read reports the end.
    const std::size_t k = std::min<std::size_t>(length, n->data.size() - f.position);
    out.assign(n->data.begin() + std::ptrdiff_t(f.position),
               n->data.begin() + std::ptrdiff_t(f.position + k));
    f.position += std::uint32_t(k);
    return kCardOk;
}

// The arguments are consumed by one reader from front to back, so the order in which a case reads
// its fields is the wire layout. Reordering reads or helper calls changes what each field means.
CardService::Result CardService::Handle(State& s, int command, const Bytes& args, bool viaHelper) {
    Result res;
    Reader r(args);
    Bytes& out = res.answer;
    Writer w(out);
    // Logs the reference before looking it up, so a failed request shows which volume was asked
    // for. On null the error is already set and the case only has to break.
    auto volume = [&](std::uint16_t ref) -> Volume* {
        res.detail += " volume=" + std::to_string(ref);
        Volume* v = s.FindVolume(ref);
        if (!v) res.error = kCardBadVolume;
        return v;
    };
    // Reads the next string argument and splits it. Text cut short and text with a forbidden name
    // give the same error, and both are logged first.
    auto pathArg = [&](std::vector<std::string>& parts, const char* label = " path=") {
        const std::string path = r.CString();
        res.detail += label + Quote(path);
        if (!r.Ok()) {
            res.error = kCardBadName;
            return false;
        }
        if (!SplitCardPath(path, parts)) {
            res.error = kCardBadName;
            return false;
        }
        return true;
    };
    // Finds the node behind an open reference and sets the error when there is none. Cases that
    // also need the volume pass vol; it can be relied on when the node returned is not null.
    auto file = [&](std::uint32_t ref, Volume** vol) -> CardNode* {
        res.detail += " ref=" + std::to_string(ref);
        auto it = files_.find(ref);
        if (it == files_.end()) {
            res.error = kCardBadFileRef;
            return nullptr;
        }
        Volume* v = s.FindVolume(it->second.volume);
        CardNode* n = v ? Walk(*v, it->second.path) : nullptr;
        if (!n) res.error = kCardBadFileRef;
        if (vol) *vol = v;
        return n;
    };
    // True if an open file is the given path or lies anywhere below it, comparing names without
    // regard to case. With A/b.txt open, the path "a" matches. An empty path matches whatever is
    // open on that volume.
    auto isOpen = [&](std::uint16_t vol, const std::vector<std::string>& path) {
        for (const auto& [ref, f] : files_)
            if (f.volume == vol && f.path.size() >= path.size() &&
                std::equal(
                    path.begin(), path.end(), f.path.begin(), [](const std::string& a, const std::string& b) {
                        return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                                          [](char x, char y) { return std::tolower(x) == std::tolower(y); });
                    }))
                return true;
        return false;
    };

    // Comes before any argument is read, so a profile without cards gives the same answer to every
    // command, malformed or not.
    if (!s.profile.cardSupport) {
        res.error = kCardUnimplemented;
        return res;
    }

    switch (command) {
        case 0x55: {  // VolumeEnumerate
            w.U16(std::uint32_t(s.volumes.size()));
            for (const auto& v : s.volumes) w.U16(v.reference);
            // With no volumes one zero word still follows the count, so the answer is as long as
            // it is for a single volume.
            if (s.volumes.empty()) w.U16(0);
            res.detail = " count=" + std::to_string(s.volumes.size());
            break;
        }
        case 0x56: {  // VolumeInfo
            Volume* v = volume(r.U16());
            if (!v) break;
            const palm::VolumeInfo& i = v->info;
            // The order of these writes is the layout of the answer, so the fields must stay in
            // this sequence.
            w.U32(i.attributes)
                .U32(i.fsType)
                .U32(i.fsCreator)
                .U32(i.mountClass)
                .U16(i.slotLibRef)
                .U16(i.slotRef);
            w.U32(i.mediaType).U32(i.reserved);
            break;
        }
        case 0x57: {  // VolumeGetLabel
            Volume* v = volume(r.U16());
            if (!v) break;
            w.CString(v->label);
            res.detail += " label=" + Quote(v->label);
            break;
        }
        case 0x58: {  // VolumeSetLabel
            Volume* v = volume(r.U16());
            if (!v) break;
            std::string label = r.CString();
            res.detail += " label=" + Quote(label);
            // A label may have up to 255 bytes. It is checked before the volume is touched, so a
            // refused label leaves the old one in place.
            if (!r.Ok() || label.size() > 255) {
                res.error = kCardBadName;
                break;
            }
            v->label = label;
            res.changed = true;
            break;
        }
        case 0x59: {  // VolumeSize
            Volume* v = volume(r.U16());
            if (!v) break;
            // Sizes are kept in 64 bits but answered in 32, so larger values are held at the
            // maximum instead of wrapping: 5368709120 bytes is reported as 4294967295.
            w.U32(std::uint32_t(std::min<std::uint64_t>(v->UsedBytes(), 0xFFFFFFFF)));
            w.U32(std::uint32_t(std::min<std::uint64_t>(v->totalBytes, 0xFFFFFFFF)));
            break;
        }
        case 0x54: {  // VolumeFormat
            // Reads whose results are not used still move the reader on to the fields behind them.
            r.U16();
            const unsigned paramSize = r.U16();
            r.U8();
            r.U8();
            const std::uint16_t ref = r.U16();
            if (!r.Ok() || paramSize < 2) {
                res.error = kCardBadData;
                break;
            }
            Volume* v = volume(ref);
            if (!v) break;
            std::vector<std::string> none;
            // The empty path makes isOpen ask about the volume as a whole.
            if (isOpen(ref, none) && !files_.empty()) {
                // Open references to this volume are dropped, since their paths would lead nowhere
                // after the format. Erasing invalidates the iterator, so the loop goes on from the
                // one erase returns.
                for (auto it = files_.begin(); it != files_.end();)
                    it = it->second.volume == ref ? files_.erase(it) : std::next(it);
            }
            // Only the contents go. The root node stays, and so do the volume's label, reference
            // and size.
            v->root.children.clear();
            ClearHost(*v);
            res.changed = true;
            break;
        }
        case 0x43:    // FileCreate
        case 0x50: {  // FolderCreate
            Volume* v = volume(r.U16());
            std::vector<std::string> path;
            if (!v || !pathArg(path)) break;
            // An empty path is the root, which exists already.
            if (path.empty()) {
                res.error = kCardExists;
                break;
            }
            CardNode* parent = nullptr;
            if (Walk(*v, path, &parent)) {
                res.error = kCardExists;
                break;
            }
            // Walk leaves parent null when a folder on the way is missing or is a file. The two
            // commands report that with different codes.
            if (!parent) {
                res.error = command == 0x50 ? kCardFolderNotFound : kCardNotFound;
                break;
            }
            if (!parent->IsFolder()) {
                res.error = kCardNotFolder;
                break;
            }
            auto n = std::make_unique<CardNode>();
            n->name = path.back();
            n->attributes = command == 0x50 ? palm::kCardAttrDirectory : palm::kCardAttrArchive;
            n->created = n->modified = Handheld::Now();
            parent->children.push_back(std::move(n));
            // Follows the insertion, because the write goes by path and needs the new node to be
            // in the tree.
            WriteThrough(*v, path);
            res.changed = true;
            break;
        }
        case 0x44: {  // FileOpen
            const std::uint16_t ref = r.U16();
            const std::uint16_t mode = r.U16();
            Volume* v = volume(ref);
            std::vector<std::string> path;
            if (!v || !pathArg(path)) break;
            res.detail += " mode=" + std::to_string(mode);
            CardNode* parent = nullptr;
            CardNode* n = Walk(*v, path, &parent);
            // The create bit matters only when nothing is there, so an existing file is opened as
            // it is. The containing folder must exist; missing folders are not made on the way.
            if (!n && (mode & kModeCreate) && parent && parent->IsFolder() && !path.empty()) {
                auto c = std::make_unique<CardNode>();
                c->name = path.back();
                c->attributes = palm::kCardAttrArchive;
                c->created = c->modified = Handheld::Now();
                // The raw pointer is taken before ownership moves into the folder. It stays valid,
                // because moving a unique_ptr does not move the node it owns.
                n = c.get();
                parent->children.push_back(std::move(c));
                WriteThrough(*v, path);
                res.changed = true;
            }
            if (!n) {
                res.error = kCardNotFound;
                break;
            }
            if ((mode & kModeWrite) && (n->attributes & palm::kCardAttrReadOnly)) {
                res.error = kCardPermission;
                break;
            }
            // Folders can be opened without the write bit, and FolderEnumerate depends on that for
            // its reference.
            if ((mode & kModeWrite) && n->IsFolder()) {
                res.error = kCardIsFolder;
                break;
            }
            // The truncate bit has no effect without the write bit. A file that is already empty
            // is left alone, so opening it is not counted as a change.
            if ((mode & kModeTruncate) && (mode & kModeWrite) && !n->data.empty()) {
                n->data.clear();
                WriteThrough(*v, path);
                res.changed = true;
            }
            // Each open gets its own number and its own position, even for the same file, so two
            // readers do not move each other.
            const std::uint32_t fileRef = nextRef_++;
            files_[fileRef] = {ref, path, mode, 0};
            w.U32(fileRef);
            res.detail += " ref=" + std::to_string(fileRef);
            break;
        }
        case 0x45: {  // FileClose
            const std::uint32_t ref = r.U32();
            res.detail = " ref=" + std::to_string(ref);
            // The erase count is 0 for a reference that is not open, so closing twice gives an
            // error the second time.
            if (!files_.erase(ref)) res.error = kCardBadFileRef;
            break;
        }
        case 0x46:    // FileWrite (helper action 70: reference, length, data)
        case 0x47: {  // FileRead (helper action 71: reference, length)
            const std::uint32_t ref = r.U32();
            const std::uint32_t length = r.U32();
            res.detail = " ref=" + std::to_string(ref) + " length=" + std::to_string(length);
            if (!r.Ok()) {
                res.error = kCardBadData;
                break;
            }
            if (command == 0x46) {
                // The length field is only an upper limit: with a length of 100 but 40 bytes left
                // in the request, 40 are written and the answer says 40.
                Bytes data = r.Bytes(std::min<std::size_t>(length, r.Left()));
                res.error = Write(s, ref, data);
                if (!res.error) {
                    w.U32(std::uint32_t(data.size()));
                    res.changed = true;
                }
            } else {
                Bytes data;
                // One answer carries at most 65000 bytes. A request for 70000 gets 65000, and the
                // caller continues with another read, as the position has moved.
                res.error = Read(s, ref, std::min<std::uint32_t>(length, 65000), data);
                if (res.error == kCardEof) res.error = kCardOk;  // nothing more: zero bytes
                if (!res.error) w.U32(std::uint32_t(data.size())).Bytes(data);
            }
            break;
        }
        case 0x48: {  // FileDelete
            Volume* v = volume(r.U16());
            std::vector<std::string> path;
            if (!v || !pathArg(path)) break;
            CardNode* parent = nullptr;
            CardNode* n = Walk(*v, path, &parent);
            // The root has no parent, so it ends up here and is refused with the permission code
            // instead of "not found".
            if (!n || !parent) {
                res.error = path.empty() ? kCardPermission : kCardNotFound;
                break;
            }
            // Covers open references below a folder as well as to the entry itself.
            if (isOpen(v->reference, path)) {
                res.error = kCardStillOpen;
                break;
            }
            if (n->attributes & palm::kCardAttrReadOnly) {
                res.error = kCardPermission;
                break;
            }
            if (n->IsFolder() && !n->children.empty()) {
                res.error = kCardNotEmpty;
                break;
            }
            // The host copy goes first, while the entry is still in the tree under this path.
            // After the erase below, n points to a destroyed node.
            RemoveOnHost(*v, path);
            // Compared by address to remove exactly the node Walk found. It is known to be in this
            // list, so the search cannot run off the end.
            parent->children.erase(std::find_if(parent->children.begin(), parent->children.end(),
                                                [&](const auto& c) { return c.get() == n; }));
            res.changed = true;
            break;
        }
        case 0x49:  // FileRename
        case 32: {  // helper: copy to a new path (the caller deletes the source)
            Volume* v = volume(r.U16());
            // An unused word sits between the volume and the paths and has to be read to reach
            // them.
            r.U16();
            std::vector<std::string> path, target;
            if (!v || !pathArg(path) || !pathArg(target, command == 32 ? " to=" : " name=")) break;
            CardNode* parent = nullptr;
            CardNode* n = Walk(*v, path, &parent);
            if (!n || !parent) {
                res.error = kCardNotFound;
                break;
            }
            if (command == 0x49) {
                // The new name must be one plain name: "new.txt" is accepted, "B/new.txt" is not.
                // Renaming therefore cannot move an entry to another folder.
                if (target.size() != 1) {
                    res.error = kCardBadName;
                    break;
                }
                CardNode* other = parent->Child(target[0]);
                // Finding the entry itself under the new name is no conflict, so the rename goes
                // ahead.
                if (other && other != n) {
                    res.error = kCardExists;
                    break;
                }
                // Open references store paths, so renaming the entry or a folder above an open
                // file would leave them pointing at the old name.
                if (isOpen(v->reference, path)) {
                    res.error = kCardStillOpen;
                    break;
                }
                std::vector<std::string> newPath(path.begin(), path.end() - 1);
                newPath.push_back(target[0]);
                RenameOnHost(*v, path, newPath);
                n->name = target[0];
            } else {
                CardNode* destParent = nullptr;
                if (Walk(*v, target, &destParent)) {
                    res.error = kCardExists;
                    break;
                }
                // The folder for the copy must already exist, and the root cannot be a target
                // because it has no name to give.
                if (!destParent || !destParent->IsFolder() || target.empty()) {
                    res.error = kCardFolderNotFound;
                    break;
                }
                // A folder cannot be copied into itself.
                if (target.size() > path.size() && std::equal(path.begin(), path.end(), target.begin())) {
                    res.error = kCardBadName;
                    break;
                }
                // Counts the source with everything under it, since the whole tree is duplicated.
                // Nothing has been copied yet, so a full card stays as it was.
                if (v->UsedBytes() + n->TreeSize() > v->totalBytes) {
                    res.error = kCardFull;
                    break;
                }
                auto copy = Clone(*n);
                copy->name = target.back();
                // Taken before the move empties copy. The node keeps its address inside the
                // folder, so the reference is still good for the write that follows.
                const CardNode& ref = *copy;
                destParent->children.push_back(std::move(copy));
                WriteTreeThrough(*v, target, ref);
            }
            res.changed = true;
            break;
        }
        case 0x4A: {  // FileEof
            Volume* v = nullptr;
            const std::uint32_t ref = r.U32();
            CardNode* n = file(ref, &v);
            if (!n) break;
            // The answer is the error code alone, with no data. Position equal to size already
            // counts as the end, so an empty file is at its end from the start.
            if (files_[ref].position >= n->data.size()) res.error = kCardEof;
            break;
        }
        case 0x4B: {  // FileTell
            const std::uint32_t ref = r.U32();
            if (!file(ref, nullptr)) break;
            w.U32(files_[ref].position);
            break;
        }
        case 0x5A: {  // FileSeek: reference, origin (0 start, 1 current, 2 end), offset
            const std::uint32_t ref = r.U32();
            const unsigned origin = r.U16();
            // The unsigned field is reinterpreted as signed, so 0xFFFFFFFC means 4 bytes back.
            const std::int32_t offset = std::int32_t(r.U32());
            CardNode* n = file(ref, nullptr);
            if (!n) break;
            // Any origin other than 0 and 1 counts from the end. The sum is made in 64 bits so
            // that it cannot overflow: with 100 bytes, origin 2 and offset -4, the position
            // becomes 96.
            std::int64_t base = origin == 0   ? 0
                                : origin == 1 ? files_[ref].position
                                              : std::int64_t(n->data.size());
            const std::int64_t pos = base + offset;
            // The end itself is a valid position, which is where appending starts. A refused seek
            // leaves the position unchanged.
            if (pos < 0 || pos > std::int64_t(n->data.size())) {
                res.error = kCardEof;
                break;
            }
            files_[ref].position = std::uint32_t(pos);
            break;
        }
        case 0x4C: {  // FileGetAttributes
            CardNode* n = file(r.U32(), nullptr);
            if (n) w.U32(n->attributes);
            break;
        }
        case 0x4D: {  // FileSetAttributes
            const std::uint32_t ref = r.U32();
            const std::uint32_t attributes = r.U32();
            CardNode* n = file(ref, nullptr);
            res.detail += " attributes=" + std::to_string(attributes);
            if (!n) break;
            // The folder bit and the volume-label bit are the card's, not the caller's.
            const std::uint32_t fixed = palm::kCardAttrDirectory | palm::kCardAttrVolumeLabel;
            n->attributes = (n->attributes & fixed) | (attributes & ~fixed);
            res.changed = true;
            break;
        }
        case 0x4E: {  // FileGetDate
            const std::uint32_t ref = r.U32();
            const unsigned which = r.U16();
            CardNode* n = file(ref, nullptr);
            res.detail += " which=" + std::to_string(which);
            if (!n) break;
            if (which != 1 && which != 2 && which != 3) {
                res.error = kCardBadData;
                break;
            }
            // 1 gives the creation date, while 2 and 3 both give the modification date, as a node
            // keeps no third one.
            w.U32(which == 1 ? n->created : n->modified);
            break;
        }
        case 0x4F: {  // FileSetDate
            const std::uint32_t ref = r.U32();
            const unsigned which = r.U16();
            const std::uint32_t date = r.U32();
            CardNode* n = file(ref, nullptr);
            if (!n) break;
            (which == 1 ? n->created : n->modified) = date;
            res.changed = true;
            break;
        }
        case 0x5C: {  // FileSize
            CardNode* n = file(r.U32(), nullptr);
            if (!n) break;
            if (n->IsFolder()) {  // real handhelds refuse the size of a folder
                res.error = kCardIsFolder;
                break;
            }
            w.U32(std::uint32_t(n->data.size()));
            res.detail += " size=" + std::to_string(n->data.size());
            break;
        }
        case 0x5B: {  // FileResize
            const std::uint32_t ref = r.U32();
            const std::uint32_t size = r.U32();
            Volume* v = nullptr;
            CardNode* n = file(ref, &v);
            res.detail += " size=" + std::to_string(size);
            if (!n) break;
            // Resizing needs the write bit, like writing does.
            if (!(files_[ref].mode & kModeWrite)) {
                res.error = kCardPermission;
                break;
            }
            // The first comparison keeps the unsigned subtraction from wrapping and lets a file
            // shrink even when the card is full.
            if (size > n->data.size() && v->UsedBytes() + (size - n->data.size()) > v->totalBytes) {
                res.error = kCardFull;
                break;
            }
            // Added bytes are zero. Positions are not adjusted, so a reference past the new end
            // reports end of file when read.
            n->data.resize(size);
            n->modified = Handheld::Now();
            WriteThrough(*v, files_[ref].path);
            res.changed = true;
            break;
        }
        case 0x51: {  // FolderEnumerate
            const std::uint32_t ref = r.U32();
            std::uint32_t iterator = r.U32();
            const std::uint32_t room = r.U32();
            CardNode* n = file(ref, nullptr);
            res.detail += " iterator=" + std::to_string(iterator);
            if (!n) break;
            if (!n->IsFolder()) {
                res.error = kCardNotFolder;
                break;
            }
            // The answer must fit the room the caller names (at most 65436).
            if (room < 8 + 6) {
                // 8 bytes are the next position and the count; 6 are the smallest entry, four for
                // the attributes and two for a one-letter name with its terminator.
                res.error = kCardBufferOverflow;
                break;
            }
            Bytes entries;
            Writer e(entries);
            std::uint32_t count = 0;
            // The position is an index into the folder's children. With 40 short names and enough
            // room, the first call gives 32 entries and 32 as the next position, and the second
            // gives 8 and the stop value.
            std::size_t i = iterator == kIteratorStop ? n->children.size() : iterator;
            const std::size_t budget = std::min<std::size_t>(room, 65436) - 8;
            for (; i < n->children.size() && count < kMaxEntriesPerAnswer; ++i) {
                const CardNode& c = *n->children[i];
                // Attributes plus the name with its terminator, rounded up to an even length: "ab"
                // takes 3 bytes padded to 4, "abc" takes exactly 4, and both entries come to 8.
                const std::size_t size = 4 + ((c.name.size() + 1 + 1) & ~std::size_t(1));
                if (entries.size() + size > budget) break;
                e.U32(c.attributes).CString(c.name);
                // Adds the padding byte already counted in size. The two rules must agree, or the
                // answer could outgrow the caller's room.
                if ((c.name.size() + 1) % 2) e.U8(0);
                ++count;
            }
            if (count == 0 && i < n->children.size()) {
                res.error = kCardBufferOverflow;  // not even one entry fits: no progress possible
                break;
            }
            const std::uint32_t next = i >= n->children.size() ? kIteratorStop : std::uint32_t(i);
            w.U32(next).U32(count).Bytes(entries);
            res.detail += " entries=" + std::to_string(count);
            break;
        }
        case 0x41: {  // ImportDatabase
            Volume* v = volume(r.U16());
            std::vector<std::string> path;
            if (!v || !pathArg(path)) break;
            CardNode* n = Walk(*v, path);
            if (!n || n->IsFolder()) {
                res.error = n ? kCardIsFolder : kCardNotFound;
                break;
            }
            Database db;
            std::string why;
            // The file is parsed into a local database first, so bad data, a duplicate name or too
            // little memory is found before the handheld is touched.
            if (!DatabaseFromFileBytes(n->data.data(), n->data.size(), db, &why)) {
                res.error = kCardBadData;
                break;
            }
            if (s.FindDatabase(db.name)) {
                res.error = kCardExists;
                break;
            }
            if (db.MemorySize() > s.FreeRam()) {
                res.error = kCardFull;
                break;
            }
            db.inRom = false;
            // Kept aside because the database is moved away on the next line, and the name is
            // needed to find it again.
            const std::string name = db.name;
            s.AddDatabase(std::move(db));
            const Database* added = s.FindDatabase(name);
            // The ID is read from the stored database, not from the local one that was moved from.
            // The zero in front matches the card number that ExportDatabase accepts.
            w.U16(0).U32(added->localId);
            res.detail += " name=" + Quote(name);
            res.changed = true;
            break;
        }
        case 0x42: {  // ExportDatabase
            Volume* v = volume(r.U16());
            const unsigned card = r.U16();
            const std::uint32_t localId = r.U32();
            std::vector<std::string> path;
            if (!v || !pathArg(path)) break;
            // Card 0 is the one card number answered; any other counts as an unknown database.
            const Database* db = card == 0 ? s.FindByLocalId(localId) : nullptr;
            if (!db) {
                res.error = kCardBadData;
                break;
            }
            res.detail += " name=" + Quote(db->name);
            CardNode* parent = nullptr;
            if (Walk(*v, path, &parent)) {
                res.error = kCardExists;
                break;
            }
            if (!parent || !parent->IsFolder() || path.empty()) {
                res.error = kCardFolderNotFound;
                break;
            }
            Bytes bytes;
            // Converted before the space check, so the check uses the exact file size and a failed
            // conversion leaves the card unchanged.
            if (!DatabaseToFileBytes(*db, bytes)) {
                res.error = kCardGeneric;
                break;
            }
            if (v->UsedBytes() + bytes.size() > v->totalBytes) {
                res.error = kCardFull;
                break;
            }
            auto c = std::make_unique<CardNode>();
            c->name = path.back();
            c->attributes = palm::kCardAttrArchive;
            c->created = c->modified = Handheld::Now();
            c->data = std::move(bytes);
            parent->children.push_back(std::move(c));
            WriteThrough(*v, path);
            res.changed = true;
            break;
        }
        default:
            res.error = kCardUnimplemented;
            break;
    }
    (void)viaHelper;  // the helper's own layouts are the command numbers 32, 70 and 71
    // A case may have written part of its answer before it failed. Clearing it ensures that an
    // error comes without data.
    if (res.error) out.clear();
    return res;
}

}  // namespace sim
