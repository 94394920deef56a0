// The VFS manager over the handheld's card volumes. Each call is put to the
// same card service that answers the desktop's card requests, so the rules
// (names, modes, errors, write-through to host folders) exist once.
#include "../wire.h"
#include "machine.h"

namespace sim::palmos {

namespace {

// Turns the program's VFS calls into card-service requests. A typical handler reads its arguments,
// packs them with Writer in the field order the service expects, and calls Serve, which runs the
// command and sets the call's result. Values in the answer are then unpacked with Reader and
// stored through the program's output pointers. FileRead and FileWrite call the service's own Read
// and Write instead, and VolumeEnumerate answers from the list of volumes. VfsTraps ties the
// handlers to the selectors of one shared trap.
constexpr std::uint32_t kIteratorStop = 0xFFFFFFFF;
constexpr std::uint32_t kVolumeInfoSize = 28;
// Answer space for one entry: 8 bytes for the next iterator and the count, 4 for the attributes
// and 260 for the name.
constexpr std::uint32_t kEnumerateRoom = 8 + 4 + 260;

// Card service command numbers (the DLP numbers of the same operations).
enum : int {
    kImport = 0x41,
    kExport = 0x42,
    kCreate = 0x43,
    kOpen = 0x44,
    kClose = 0x45,
    kDelete = 0x48,
    kRename = 0x49,
    kGetAttributes = 0x4C,
    kSetAttributes = 0x4D,
    kGetDate = 0x4E,
    kFolderCreate = 0x50,
    kEnumerate = 0x51,
    kFormat = 0x54,
    kVolumeInfo = 0x56,
    kGetLabel = 0x57,
    kSetLabel = 0x58,
    kVolumeSize = 0x59,
    kResize = 0x5B,
    kSize = 0x5C,
};

std::uint16_t VfsError(int cardError) {
    // Card errors are small numbers that are offset into the VFS error class. Zero has to stay
    // zero, or success would come out as an error.
    return cardError ? std::uint16_t(kVfsErrorClass + cardError) : kErrNone;
}

// Runs one card-service command; the result code goes to D0.
CardService::Result Serve(Call& c, int command, const Bytes& args) {
    CardService::Result r = c.m.cards.Handle(c.m.state, command, args, false);
    c.detail += r.detail;
    // The flag is only ever set here, so a later command that changes nothing cannot hide an
    // earlier change.
    if (r.changed) c.m.result.changed = true;
    // The result is already set when Serve returns. A handler needs SetResult afterwards only to
    // replace it, as VolumeGetLabel does when the buffer is too small.
    c.m.SetResult(VfsError(r.error));
    return r;
}

// Reads one 32-bit value that starts at byte offset at of the answer, so 4 picks the second value
// of a pair.
std::uint32_t Answer32(const CardService::Result& r, std::size_t at = 0) {
    Reader rd(r.answer);
    rd.Skip(at);
    return rd.U32();
}

// Shared body of the calls that take just a volume and a path; only the command number differs.
void VolumePath(Call& c, int command) {
    std::uint16_t vol = c.args.U16();
    std::string path = c.m.CString(c.args.Ptr());
    Bytes a;
    Writer(a).U16(vol).CString(path);
    Serve(c, command, a);
}

void FileCreate(Call& c) {
    VolumePath(c, kCreate);
}
void FileDelete(Call& c) {
    VolumePath(c, kDelete);
}
void DirCreate(Call& c) {
    VolumePath(c, kFolderCreate);
}

void FileOpen(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::string path = c.m.CString(c.args.Ptr());
    std::uint16_t mode = c.args.U16();
    std::uint32_t refP = c.args.Ptr();
    Bytes a;
    // The service wants the mode ahead of the path, although the program passes it after.
    Writer(a).U16(vol).U16(mode).CString(path);
    CardService::Result r = Serve(c, kOpen, a);
    // On failure the program's reference is set to 0, so it never keeps a stale value. RefAnswer,
    // by contrast, leaves its output alone on an error.
    if (refP) c.m.Put32(refP, r.error ? 0 : Answer32(r));
}

// Shared body for commands whose whole request is one 32-bit file reference.
void RefOnly(Call& c, int command) {
    Bytes a;
    Writer(a).U32(c.args.U32());
    Serve(c, command, a);
}

void FileClose(Call& c) {
    RefOnly(c, kClose);
}

void FileRead(Call& c) {
    std::uint32_t ref = c.args.U32(), n = c.args.U32(), buf = c.args.Ptr(), readP = c.args.Ptr();
    Bytes data;
    int err = c.m.cards.Read(c.m.state, ref, n, data);
    // Whatever was read is delivered even when an error comes with it. If 100 bytes are asked for
    // and the service yields 40, then 40 are copied and 40 is stored as the count. With no data
    // the buffer address is never resolved.
    if (!data.empty()) std::copy(data.begin(), data.end(), c.m.Dest(buf, std::uint32_t(data.size())));
    if (readP) c.m.Put32(readP, std::uint32_t(data.size()));
    c.detail = " ref=" + std::to_string(ref) + " length=" + std::to_string(n) +
               " read=" + std::to_string(data.size());
    c.m.SetResult(VfsError(err));
}

void FileWrite(Call& c) {
    std::uint32_t ref = c.args.U32(), n = c.args.U32(), src = c.args.Ptr(), writtenP = c.args.Ptr();
    // A zero-length write never resolves the source address, so any pointer will do, and data ends
    // up empty.
    const std::uint8_t* p = n ? c.m.Source(src, n) : nullptr;
    Bytes data(p, p + n);
    int err = c.m.cards.Write(c.m.state, ref, data);
    // This path bypasses Serve, so it has to mark the change itself.
    if (!err) c.m.result.changed = true;
    // The count is all or nothing: the full length on success, 0 on any error.
    if (writtenP) c.m.Put32(writtenP, err ? 0 : n);
    c.detail = " ref=" + std::to_string(ref) + " length=" + std::to_string(n);
    c.m.SetResult(VfsError(err));
}

void FileRename(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::string path = c.m.CString(c.args.Ptr()), name = c.m.CString(c.args.Ptr());
    Bytes a;
    // The request has a zero 16-bit field between the volume and the two strings. The old path
    // comes first, then the new name.
    Writer(a).U16(vol).U16(0).CString(path).CString(name);
    Serve(c, kRename, a);
}

// Shared body for commands that send a file reference and one 32-bit value, namely the new size or
// the new attributes.
void RefValue(Call& c, int command) {
    std::uint32_t ref = c.args.U32(), value = c.args.U32();
    Bytes a;
    Writer(a).U32(ref).U32(value);
    Serve(c, command, a);
}

void FileResize(Call& c) {
    RefValue(c, kResize);
}
void FileSetAttributes(Call& c) {
    RefValue(c, kSetAttributes);
}

// Shared body for commands that send a file reference and get one 32-bit value back. The output is
// written only on success and only if its pointer is not null.
void RefAnswer(Call& c, int command) {
    std::uint32_t ref = c.args.U32(), out = c.args.Ptr();
    Bytes a;
    Writer(a).U32(ref);
    CardService::Result r = Serve(c, command, a);
    if (!r.error && out) c.m.Put32(out, Answer32(r));
}

void FileGetAttributes(Call& c) {
    RefAnswer(c, kGetAttributes);
}
void FileSize(Call& c) {
    RefAnswer(c, kSize);
}

void FileGetDate(Call& c) {
    std::uint32_t ref = c.args.U32();
    std::uint16_t which = c.args.U16();
    std::uint32_t out = c.args.Ptr();
    Bytes a;
    Writer(a).U32(ref).U16(which);
    CardService::Result r = Serve(c, kGetDate, a);
    if (!r.error && out) c.m.Put32(out, Answer32(r));
}

// One entry per call; the iterator is the index of the next entry.
void DirEntryEnumerate(Call& c) {
    std::uint32_t ref = c.args.U32(), iterP = c.args.Ptr(), info = c.args.Ptr();
    std::uint32_t iterator = c.m.U32(iterP);
    // The stop value was stored by an earlier call that reached the end, so the listing is
    // finished without asking the service again.
    if (iterator == kIteratorStop) return c.m.SetResult(kExpErrEnumerationEmpty);
    Bytes a;
    Writer(a).U32(ref).U32(iterator).U32(kEnumerateRoom);
    CardService::Result r = Serve(c, kEnumerate, a);
    // Serve has already set the error, and the iterator stays as it was.
    if (r.error) return;
    Reader rd(r.answer);
    std::uint32_t next = rd.U32(), count = rd.U32();
    if (count == 0) {
        c.m.Put32(iterP, kIteratorStop);
        return c.m.SetResult(kExpErrEnumerationEmpty);
    }
    std::uint32_t attributes = rd.U32();
    std::string name = rd.CString();
    c.m.Put32(info, attributes);
    // The program fills in part of the record beforehand: the address of its name buffer at offset
    // 4 and that buffer's size at offset 8. A null address skips the name but still returns the
    // attributes.
    std::uint32_t nameP = c.m.U32(info + 4);
    std::uint16_t room = c.m.U16(info + 8);
    if (nameP) c.m.PutCString(nameP, name, room);
    // Several short names can fit in the answer, but only the first is handed out. If iterator 0
    // brings back three entries, next lies past all of them, so 1 is stored and the second entry
    // comes with the next call. With a single entry next is right, and it also carries the
    // service's end mark.
    c.m.Put32(iterP, count == 1 ? next : iterator + 1);
    c.detail += " name=" + Quote(name);
}

void VolumeFormat(Call& c) {
    std::uint8_t flags = c.args.U8();
    std::uint16_t fsLib = c.args.U16();
    std::uint32_t mount = c.args.Ptr();
    // The mount parameter is optional; without it the request names volume 0.
    std::uint16_t vol = mount ? c.m.U16(mount) : 0;
    Bytes a;
    Writer(a).U16(fsLib).U16(12).U8(flags).U8(0).U16(vol);
    Serve(c, kFormat, a);
}

void VolumeEnumerate(Call& c) {
    std::uint32_t volP = c.args.Ptr(), iterP = c.args.Ptr();
    std::uint32_t iterator = c.m.U32(iterP);
    const auto& vols = c.m.state.volumes;
    // A handheld without card support reports the call as unimplemented, which a program can tell
    // apart from an empty list of volumes.
    if (!c.m.state.profile.cardSupport) return c.m.SetResult(VfsError(kCardUnimplemented));
    // The iterator is an index into the volume list, and the range check also covers a list that
    // is empty or has become shorter between calls.
    if (iterator == kIteratorStop || iterator >= vols.size()) {
        c.m.Put32(iterP, kIteratorStop);
        return c.m.SetResult(kExpErrEnumerationEmpty);
    }
    c.m.Put16(volP, vols[iterator].reference);
    // The end is marked along with the last volume. With two volumes the calls store 1 and then
    // the stop value, and a third call returns the empty error.
    c.m.Put32(iterP, iterator + 1 < vols.size() ? iterator + 1 : kIteratorStop);
    c.detail = " volume=" + std::to_string(vols[iterator].reference);
    c.m.SetResult(kErrNone);
}

void VolumeInfo(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::uint32_t info = c.args.Ptr();
    Bytes a;
    Writer(a).U16(vol);
    CardService::Result r = Serve(c, kVolumeInfo, a);
    // The size check keeps the copy below inside the answer. The 28 bytes are passed on unchanged,
    // so the service's layout is the one the program sees.
    if (r.error || r.answer.size() < kVolumeInfoSize) return;
    std::copy(r.answer.begin(), r.answer.begin() + kVolumeInfoSize, c.m.Dest(info, kVolumeInfoSize));
}

void VolumeGetLabel(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::uint32_t label = c.args.Ptr();
    std::uint16_t room = c.args.U16();
    Bytes a;
    Writer(a).U16(vol);
    CardService::Result r = Serve(c, kGetLabel, a);
    if (r.error) return;
    std::string text = Reader(r.answer).CString();
    // The terminating zero needs a byte too: a room of 8 takes a label of 7 characters, while 8
    // characters give the overflow error. That error replaces the success set by Serve, and the
    // program's buffer stays untouched.
    if (text.size() + 1 > room) return c.m.SetResult(VfsError(kCardBufferOverflow));
    c.m.PutCString(label, text, room);
}

void VolumeSetLabel(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::string label = c.m.CString(c.args.Ptr());
    Bytes a;
    Writer(a).U16(vol).CString(label);
    Serve(c, kSetLabel, a);
}

void VolumeSize(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::uint32_t usedP = c.args.Ptr(), totalP = c.args.Ptr();
    Bytes a;
    Writer(a).U16(vol);
    CardService::Result r = Serve(c, kVolumeSize, a);
    if (r.error) return;
    // The answer holds the used size first and the total at offset 4. Either pointer may be null.
    if (usedP) c.m.Put32(usedP, Answer32(r, 0));
    if (totalP) c.m.Put32(totalP, Answer32(r, 4));
}

void ImportDatabase(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::string path = c.m.CString(c.args.Ptr());
    std::uint32_t cardP = c.args.Ptr(), idP = c.args.Ptr();
    Bytes a;
    Writer(a).U16(vol).CString(path);
    CardService::Result r = Serve(c, kImport, a);
    if (r.error) return;
    Reader rd(r.answer);
    // The card number is 16 bits and comes before the 32-bit database id, so both are read in that
    // order even if the program wants only one of them.
    std::uint16_t card = rd.U16();
    std::uint32_t id = rd.U32();
    if (cardP) c.m.Put16(cardP, card);
    if (idP) c.m.Put32(idP, id);
}

void ExportDatabase(Call& c) {
    std::uint16_t vol = c.args.U16();
    std::string path = c.m.CString(c.args.Ptr());
    std::uint16_t card = c.args.U16();
    std::uint32_t id = c.args.U32();
    Bytes a;
    // The path goes last in the request, although the program passes it right after the volume.
    Writer(a).U16(vol).U16(card).U32(id).CString(path);
    Serve(c, kExport, a);
}

}  // namespace

// All rows share one trap number, and the second column is the selector that tells the calls
// apart. A new call needs its own selector here as well as a handler above.
std::vector<TrapRow> VfsTraps() {
    constexpr std::uint16_t kVfsMgr = 0xA348;
    return {
        {kVfsMgr, 2, "VFSFileCreate", FileCreate},
        {kVfsMgr, 3, "VFSFileOpen", FileOpen},
        {kVfsMgr, 4, "VFSFileClose", FileClose},
        {kVfsMgr, 6, "VFSFileRead", FileRead},
        {kVfsMgr, 7, "VFSFileWrite", FileWrite},
        {kVfsMgr, 8, "VFSFileDelete", FileDelete},
        {kVfsMgr, 9, "VFSFileRename", FileRename},
        {kVfsMgr, 13, "VFSFileResize", FileResize},
        {kVfsMgr, 14, "VFSFileGetAttributes", FileGetAttributes},
        {kVfsMgr, 15, "VFSFileSetAttributes", FileSetAttributes},
        {kVfsMgr, 16, "VFSFileGetDate", FileGetDate},
        {kVfsMgr, 18, "VFSFileSize", FileSize},
        {kVfsMgr, 19, "VFSDirCreate", DirCreate},
        {kVfsMgr, 20, "VFSDirEntryEnumerate", DirEntryEnumerate},
        {kVfsMgr, 24, "VFSVolumeFormat", VolumeFormat},
        {kVfsMgr, 27, "VFSVolumeEnumerate", VolumeEnumerate},
        {kVfsMgr, 28, "VFSVolumeInfo", VolumeInfo},
        {kVfsMgr, 29, "VFSVolumeGetLabel", VolumeGetLabel},
        {kVfsMgr, 30, "VFSVolumeSetLabel", VolumeSetLabel},
        {kVfsMgr, 31, "VFSVolumeSize", VolumeSize},
        {kVfsMgr, 34, "VFSImportDatabaseFromFile", ImportDatabase},
        {kVfsMgr, 35, "VFSExportDatabaseToFile", ExportDatabase},
    };
}

}  // namespace sim::palmos
