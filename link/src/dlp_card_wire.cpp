// Request encoders and answer decoders of the expansion-card requests.

#include <algorithm>
#include <cstring>

#include "plink/dlp.h"
#include "plink/dlp_card.h"

namespace plink::dlpwire {

namespace {

// Common start of the requests that carry arguments: they all use the first argument id, and form
// is the size class the caller picks. The argument bytes are appended to data afterwards.
DlpRequest Make(DlpOp op, int form) {
    DlpRequest r;
    r.command = static_cast<std::uint8_t>(op);
    r.argumentId = kDlpFirstArgId;
    r.form = form;
    return r;
}

// Keeps the low 16 bits, so that a negative int still fits its wire field: -1 becomes 0xFFFF and
// 0x12345 becomes 0x2345.
unsigned U16(int v) {
    return static_cast<unsigned>(v) & 0xFFFF;
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoders

DlpRequest EncodeCardVolumeEnumerate() {
    // Built without Make because the request has no argument: argumentId and form keep their
    // defaults and data stays empty.
    DlpRequest r;
    r.command = static_cast<std::uint8_t>(DlpOp::CardVolumeEnumerate);
    return r;
}

DlpRequest EncodeCardVolumeInfo(int volume) {
    DlpRequest r = Make(DlpOp::CardVolumeInfo, kDlpFormShort);
    Writer(r.data).u16(U16(volume));
    return r;
}

DlpRequest EncodeCardVolumeGetLabel(int volume) {
    DlpRequest r = Make(DlpOp::CardVolumeGetLabel, kDlpFormShort);
    Writer(r.data).u16(U16(volume));
    return r;
}

// The label follows the 16-bit volume number, so it starts at byte 2 of the argument.
DlpRequest EncodeCardVolumeSetLabel(int volume, std::string_view label) {
    DlpRequest r = Make(DlpOp::CardVolumeSetLabel, kDlpFormShort);
    Writer(r.data).u16(U16(volume)).text(label);
    return r;
}

DlpRequest EncodeCardVolumeSize(int volume) {
    DlpRequest r = Make(DlpOp::CardVolumeSize, kDlpFormShort);
    Writer(r.data).u16(U16(volume));
    return r;
}

// The length field of 12 counts only the bytes from mount.volume to mount.slotRef: 2 + 2 + 4 + 2 +
// 2. The flags byte and the zero byte after it come before that block and are not part of the 12.
// A field added to the block has to be added to this number too.
DlpRequest EncodeCardVolumeFormat(int flags, int fsLibRef, const CardMountParams& mount) {
    DlpRequest r = Make(DlpOp::CardVolumeFormat, kDlpFormShort);
    Writer(r.data)
        .u16(U16(fsLibRef))
        .u16(12)  // size of the mount parameters
        .u8(static_cast<unsigned>(flags))
        .u8(0)
        .u16(mount.volume)
        .u16(0)
        .u32(mount.mountClass)
        .u16(mount.slotLibRef)
        .u16(mount.slotRef);
    return r;
}

DlpRequest EncodeCardFileCreate(int volume, std::string_view path) {
    DlpRequest r = Make(DlpOp::CardFileCreate, kDlpFormMedium);
    Writer(r.data).u16(U16(volume)).text(path);
    return r;
}

// The fixed-size fields go first, which puts the path at byte 4 whatever its length.
DlpRequest EncodeCardFileOpen(int volume, std::string_view path, int mode) {
    DlpRequest r = Make(DlpOp::CardFileOpen, kDlpFormMedium);
    Writer(r.data).u16(U16(volume)).u16(U16(mode)).text(path);
    return r;
}

// A 16-bit zero follows the path here and in EncodeCardFolderCreate, but not in
// EncodeCardFileCreate, so the three layouts are not interchangeable.
DlpRequest EncodeCardFileDelete(int volume, std::string_view path) {
    DlpRequest r = Make(DlpOp::CardFileDelete, kDlpFormMedium);
    Writer(r.data).u16(U16(volume)).text(path).u16(0);
    return r;
}

// DlpCardFileMove sends these same bytes to the helper with a full new path in place of newName,
// so the layout serves two operations.
DlpRequest EncodeCardFileRename(int volume, std::string_view path, std::string_view newName) {
    DlpRequest r = Make(DlpOp::CardFileRename, kDlpFormMedium);
    Writer(r.data).u16(U16(volume)).u16(1).text(path).text(newName);
    return r;
}

DlpRequest EncodeCardFolderCreate(int volume, std::string_view path) {
    DlpRequest r = Make(DlpOp::CardFolderCreate, kDlpFormMedium);
    Writer(r.data).u16(U16(volume)).text(path).u16(0);
    return r;
}

DlpRequest EncodeCardImportDatabase(int volume, std::string_view path) {
    DlpRequest r = Make(DlpOp::CardImportDatabase, kDlpFormMedium);
    Writer(r.data).u16(U16(volume)).text(path);
    return r;
}

// Volume, card and local id take 2 + 2 + 4 bytes, so the path starts at byte 8. The import answer
// returns the same pair of card and local id.
DlpRequest EncodeCardExportDatabase(int volume, std::string_view path, int card, std::uint32_t localId) {
    DlpRequest r = Make(DlpOp::CardExportDatabase, kDlpFormMedium);
    Writer(r.data).u16(U16(volume)).u16(U16(card)).u32(localId).text(path);
    return r;
}

DlpRequest EncodeCardFileClose(std::uint32_t fileRef) {
    DlpRequest r = Make(DlpOp::CardFileClose, kDlpFormMedium);
    Writer(r.data).u32(fileRef);
    return r;
}

DlpRequest EncodeCardFileSetAttributes(std::uint32_t fileRef, std::uint32_t attributes) {
    DlpRequest r = Make(DlpOp::CardFileSetAttributes, kDlpFormMedium);
    Writer(r.data).u32(fileRef).u32(attributes);
    return r;
}

DlpRequest EncodeCardFileGetDate(std::uint32_t fileRef, int which) {
    DlpRequest r = Make(DlpOp::CardFileGetDate, kDlpFormMedium);
    Writer(r.data).u32(fileRef).u16(U16(which));
    return r;
}

DlpRequest EncodeCardFileSize(std::uint32_t fileRef) {
    DlpRequest r = Make(DlpOp::CardFileSize, kDlpFormShort);
    Writer(r.data).u32(fileRef);
    return r;
}

DlpRequest EncodeCardFileResize(std::uint32_t fileRef, std::uint32_t size) {
    DlpRequest r = Make(DlpOp::CardFileResize, kDlpFormMedium);
    Writer(r.data).u32(fileRef).u32(size);
    return r;
}

// The last field tells the handheld how much room the answer may take. It is a constant and does
// not depend on how many entries the caller can store; the decoder applies that limit.
DlpRequest EncodeCardFolderEnumerate(std::uint32_t folderRef, std::uint32_t iterator) {
    DlpRequest r = Make(DlpOp::CardFolderEnumerate, kDlpFormMedium);
    Writer(r.data).u32(folderRef).u32(iterator).u32(kFolderEnumerateRoom);
    return r;
}

// Carries only the announced length. The data themselves are sent by DlpCardFileWrite as a
// separate message after the handheld has accepted this request.
DlpRequest EncodeCardFileWrite(std::uint32_t fileRef, std::uint32_t length) {
    DlpRequest r = Make(DlpOp::CardFileWrite, kDlpFormLong);
    Writer(r.data).u32(fileRef).u32(length);
    return r;
}

DlpRequest EncodeCardFileRead(std::uint32_t fileRef, std::uint32_t length) {
    DlpRequest r = Make(DlpOp::CardFileRead, kDlpFormMedium);
    Writer(r.data).u32(fileRef).u32(length);
    return r;
}

// Unlike the direct request, the helper's form holds the data too, right after an 8-byte head of
// reference and length. A chunk of 100 bytes makes 108. data must hold at least length bytes.
std::vector<std::uint8_t> EncodeHelperWriteChunk(std::uint32_t fileRef, const void* data,
                                                 std::uint32_t length) {
    std::vector<std::uint8_t> out;
    out.reserve(8 + length);
    Writer(out).u32(fileRef).u32(length).bytes(data, length);
    return out;
}

std::vector<std::uint8_t> EncodeHelperReadChunk(std::uint32_t fileRef, std::uint32_t length) {
    std::vector<std::uint8_t> out;
    Writer(out).u32(fileRef).u32(length);
    return out;
}

// ---------------------------------------------------------------------------
// Decoders

int DecodeCardVolumeEnumerate(const std::uint8_t* answer, std::size_t length, int& count,
                              std::uint16_t* volumes) {
    // Checked before the first read, so count and volumes stay as they were when the answer is too
    // short.
    if (length < 4) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    const std::size_t announced = r.u16();
    // Never report more volumes than the answer holds.
    const std::size_t n = std::min(announced, (length - 2) / 2);
    // A count of zero or below on entry means no room. With room for 2 and a 10-byte answer that
    // announces 6, n is (10 - 2) / 2 = 4, two volumes are stored and count returns 4. Callers must
    // therefore bound their loops by their own array size as well as by count.
    const std::size_t room = count > 0 ? static_cast<std::size_t>(count) : 0;
    const std::size_t stored = std::min(n, room);
    if (volumes != nullptr) {
        for (std::size_t i = 0; i < stored; ++i) volumes[i] = r.u16();
        // With no volumes the first slot is cleared, so a caller that looks at it without checking
        // count does not see old data.
        if (n == 0 && room > 0) volumes[0] = 0;
    }
    count = static_cast<int>(n);
    return 0;
}

int DecodeCardVolumeInfo(const std::uint8_t* answer, std::size_t length, palm::VolumeInfo& info) {
    // One check covers all the reads below, which take 4 * 4 + 2 * 2 + 2 * 4 = 28 bytes in wire
    // order. info is thus filled completely or not at all.
    if (length < palm::kVolumeInfoWireSize) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    info.attributes = r.u32();
    info.fsType = r.u32();
    info.fsCreator = r.u32();
    info.mountClass = r.u32();
    info.slotLibRef = r.u16();
    info.slotRef = r.u16();
    info.mediaType = r.u32();
    info.reserved = r.u32();
    return 0;
}

int DecodeCardVolumeGetLabel(const std::uint8_t* answer, std::size_t length, std::string& label) {
    if (length < 1) return palm::kDlpShortAnswer;
    // The label ends at the first zero byte, at the end of the answer or after 255 bytes,
    // whichever comes first, so a missing terminator cannot lead the scan past the answer.
    const std::size_t max = std::min<std::size_t>(length, 255);
    std::size_t n = 0;
    while (n < max && answer[n] != 0) ++n;
    label.assign(reinterpret_cast<const char*>(answer), n);
    return 0;
}

int DecodeCardVolumeSize(const std::uint8_t* answer, std::size_t length, std::uint32_t& used,
                         std::uint32_t& total) {
    if (length < 8) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    used = r.u32();
    total = r.u32();
    return 0;
}

int DecodeCardU32(const std::uint8_t* answer, std::size_t length, std::uint32_t& value) {
    if (length < 4) return palm::kDlpShortAnswer;
    value = Reader(answer, length).u32();
    return 0;
}

int DecodeCardImportDatabase(const std::uint8_t* answer, std::size_t length, int& card,
                             std::uint32_t& localId) {
    if (length < 4) return palm::kDlpShortAnswer;
    // The local id reaches to byte 5; bytes a short answer does not hold
    // count as 0.
    std::uint8_t b[6] = {};
    // Copying into a zeroed buffer lets both reads run at full width. A 4-byte answer 00 01 00 12
    // gives card 1 and local id 0x00120000.
    std::memcpy(b, answer, std::min<std::size_t>(length, sizeof b));
    Reader r(b, sizeof b);
    card = r.u16();
    localId = r.u32();
    return 0;
}

int DecodeCardFolderEnumerate(const std::uint8_t* answer, std::size_t length, std::uint32_t& iterator,
                              int& count, palm::CardFolderEntry* entries) {
    if (length < 8) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    iterator = r.u32();
    const std::uint32_t announced = r.u32();
    // Without an array the room is 0, so the loop does not run and count comes back as 0. Here
    // count is what was stored, whereas DecodeCardVolumeEnumerate may return more than it stored.
    const std::size_t room = (count > 0 && entries != nullptr) ? static_cast<std::size_t>(count) : 0;
    std::size_t stored = 0;
    // Entries start after the iterator and the entry count. offset never passes length, which
    // keeps the subtractions below from wrapping.
    std::size_t offset = 8;
    for (std::uint32_t i = 0; i < announced && stored < room; ++i) {
        // An entry needs its attributes and a terminated name inside the
        // answer; a cut-off entry ends the listing.
        if (length - offset < 5) break;
        const std::uint8_t* name = answer + offset + 4;
        const std::size_t left = length - offset - 4;
        // The search is limited to the bytes left in the answer, so an unterminated name is
        // noticed and not read beyond the end.
        const void* end = std::memchr(name, 0, left);
        if (end == nullptr) break;
        const std::size_t nameLength = static_cast<std::size_t>(static_cast<const std::uint8_t*>(end) - name);
        palm::CardFolderEntry& e = entries[stored++];
        Reader a(answer + offset, 4);
        e.attributes = a.u32();
        // Names too long for the field are cut, leaving one byte for the terminator. The step to
        // the next entry still uses the full nameLength; using keep there would land in the middle
        // of the name.
        const std::size_t keep = std::min<std::size_t>(nameLength, sizeof e.name - 1);
        std::memcpy(e.name, name, keep);
        // Fills the whole rest of the field, which terminates the name and leaves no old bytes
        // behind it.
        std::memset(e.name + keep, 0, sizeof e.name - keep);
        // Name and terminator are padded to an even length.
        std::size_t step = 4 + nameLength + 1;
        // A 2-character name takes 4 + 3 bytes and one of padding, 8 in all; a 3-character name
        // takes 4 + 4 and needs no padding.
        step += (nameLength + 1) & 1;
        // The last entry may come without its padding byte. It is already stored by now, so only
        // the walk ends here.
        if (step > length - offset) break;
        offset += step;
    }
    count = static_cast<int>(stored);
    return 0;
}

int DecodeHelperReadChunk(const std::uint8_t* answer, std::size_t length, std::uint32_t wanted,
                          std::size_t& dataLength) {
    if (length < 4) return palm::kDlpShortAnswer;
    const std::size_t n = Reader(answer, length).u32();
    // The smallest of three limits: what the head claims, what the answer holds and what was asked
    // for. A head of 100 in a 54-byte answer with 80 wanted gives 50, so the caller can copy
    // without a check of its own.
    dataLength = std::min({n, length - 4, static_cast<std::size_t>(wanted)});
    return 0;
}

}  // namespace plink::dlpwire
