// Request encoders and answer decoders of the system and database requests.
// Pure functions over byte buffers; every read is bounded by the answer.

#include <algorithm>
#include <cstring>

#include "plink/dlp.h"
#include "plink/dlp_requests.h"

namespace plink {

// Turns DLP calls into request buffers and turns the answers back into structs, with no socket or
// other I/O of its own. Each encoder starts a DlpRequest through Make or NoArgument and appends
// big-endian fields to its data with Writer; EncodeRemoteCall instead builds a whole message. Each
// decoder first checks a minimum length, then walks the answer with Reader, whose failure state is
// sticky, so several fields can be read in a row. Encoders and decoders come in pairs: the same
// dlp10 flag, or the same RemoteCallParams, must go to both halves of an exchange.
const char* DlpOpName(std::uint8_t command) {
    switch (command) {
#define PLINK_DLP_OP_NAME(name, number) \
    case number:                        \
        return #name;
        // The list expands to one case per operation, so a new entry in PLINK_DLP_OPS is picked up
        // here by itself, and two entries with the same number would not compile.
        PLINK_DLP_OPS(PLINK_DLP_OP_NAME)
#undef PLINK_DLP_OP_NAME
        default:
            return "";
    }
}

namespace dlpwire {

namespace {

constexpr std::uint8_t kOp(DlpOp op) {
    return static_cast<std::uint8_t>(op);
}

// Leaves data empty; the encoders append the argument to it afterwards. The form is only a
// request: CheckRequestSize counts a short argument of 256 bytes or more with the medium header.
DlpRequest Make(DlpOp op, std::uint8_t argumentId, int form) {
    DlpRequest r;
    r.command = kOp(op);
    r.argumentId = argumentId;
    r.form = form;
    return r;
}

// Argument id 0 marks a request that is only a command, which CheckRequestSize accepts without
// measuring anything.
DlpRequest NoArgument(DlpOp op) {
    return Make(op, 0, kDlpFormMedium);
}

// Copies up to `max` bytes from the reader's position into a character
// array of `size` bytes, stopping at a zero byte, and terminates it.
// Returns the characters stored.
std::size_t CopyText(const Reader& r, std::size_t max, char* out, std::size_t size) {
    // One byte of the array is kept for the terminator, so `size` must be at least 1 or the
    // subtraction wraps. With max 32, 10 bytes remaining and a 32-byte array, n is 10.
    std::size_t n = std::min({max, r.remaining(), size - 1});
    const std::uint8_t* p = r.here();
    std::size_t i = 0;
    for (; i < n && p[i] != 0; ++i) out[i] = static_cast<char>(p[i]);
    // Clears the whole tail, not just one byte, so a shorter text leaves nothing of an earlier
    // one. The reader itself has not moved; a caller that reads on must skip the text.
    std::memset(out + i, 0, size - i);
    return i;
}

}  // namespace

// ---------------------------------------------------------------------------
// Reader / Writer

bool Reader::need(std::size_t n) {
    // The position is compared first because length_ - pos_ is unsigned and would wrap if it were
    // past the end. Comparing the difference with n also avoids an overflow in pos_ + n.
    if (!ok_ || pos_ > length_ || length_ - pos_ < n) {
        // Failure is sticky: no later read succeeds, even a smaller one that would fit, so a
        // caller may check ok() once after a run of reads.
        ok_ = false;
        return false;
    }
    return true;
}

std::uint8_t Reader::u8() {
    // A failed read gives 0 and does not move, so a result of 0 alone does not tell a zero byte
    // from a missing one.
    if (!need(1)) return 0;
    return data_[pos_++];
}

std::uint16_t Reader::u16() {
    if (!need(2)) return 0;
    // High byte first whatever the host's order: bytes 01 03 give 0x0103, which is 259.
    std::uint16_t v = static_cast<std::uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
    pos_ += 2;
    return v;
}

std::uint32_t Reader::u32() {
    if (!need(4)) return 0;
    std::uint32_t v = (std::uint32_t(data_[pos_]) << 24) | (std::uint32_t(data_[pos_ + 1]) << 16) |
                      (std::uint32_t(data_[pos_ + 2]) << 8) | std::uint32_t(data_[pos_ + 3]);
    pos_ += 4;
    return v;
}

palm::DesktopTime Reader::date() {
    // A date cut off by the end of the answer becomes kNoTime and fails the reader as the integer
    // reads do.
    if (!need(palm::kDlpDateSize)) return palm::kNoTime;
    palm::DesktopTime t = palm::DlpDateToDesktop(data_ + pos_);
    pos_ += palm::kDlpDateSize;
    return t;
}

void Reader::skip(std::size_t n) {
    if (need(n)) pos_ += n;
}

// Positions count from the start of the buffer, and the end itself is allowed. Going past it fails
// the reader and parks it at the end, where remaining() is 0. A later valid seek moves the
// position but does not clear the failure.
void Reader::seek(std::size_t position) {
    if (position > length_) {
        ok_ = false;
        pos_ = length_;
    } else {
        pos_ = position;
    }
}

Writer& Writer::u8(unsigned v) {
    // Only the low 8 bits are kept, and u16 likewise keeps the low 16. Out-of-range values are cut
    // silently, so callers must pass values that fit the field.
    out_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

Writer& Writer::u16(unsigned v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

Writer& Writer::u32(std::uint32_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 24));
    out_.push_back(static_cast<std::uint8_t>(v >> 16));
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
    return *this;
}

Writer& Writer::bytes(const void* data, std::size_t n) {
    // Returning early lets callers pass a null pointer with length 0.
    if (n == 0) return *this;
    const auto* p = static_cast<const std::uint8_t*>(data);
    out_.insert(out_.end(), p, p + n);
    return *this;
}

Writer& Writer::zeros(std::size_t n) {
    out_.insert(out_.end(), n, 0);
    return *this;
}

// Adds the terminator itself, so a text takes s.size() + 1 bytes, and an empty one still takes a
// byte.
Writer& Writer::text(std::string_view s) {
    bytes(s.data(), s.size());
    return u8(0);
}

Writer& Writer::date(palm::DesktopTime t) {
    // The buffer starts as zeros and is filled only for a time above 0, so an unset time goes out
    // as an all-zero date of the same length and the fields after it keep their places.
    std::uint8_t b[palm::kDlpDateSize] = {};
    if (t > 0) palm::DesktopToDlpDate(t, b);
    return bytes(b, sizeof b);
}

int CheckRequestSize(const DlpRequest& request) {
    const std::size_t n = request.data.size();
    // Without an argument id or data there is no argument header to count, so such a request fits.
    if (request.argumentId == 0 || n == 0) return 0;
    std::size_t header;
    if (request.form == kDlpFormLong) {
        header = 6;
    } else if (request.form == kDlpFormShort && n < 256) {
        // The short form's length is a single byte. 255 bytes count as 2 + 2 + 255 = 259, while
        // 256 bytes move to the medium header and count as 2 + 4 + 256 = 262.
        header = 2;
    } else {
        // The medium form has a 16-bit length field.
        if (n > 0xFFFF) return palm::kDlpRequestTooLarge;
        header = 4;
    }
    // The 2 extra bytes are added to the argument header and the data. This limit holds for all
    // three forms, also for the long one, which skips the 16-bit check above.
    if (2 + header + n > kDlpBufferSize) return palm::kDlpRequestTooLarge;
    return 0;
}

// ---------------------------------------------------------------------------
// Encoders

DlpRequest EncodeReadUserInfo() {
    return NoArgument(DlpOp::ReadUserInfo);
}

// The length byte before the name counts the terminator too: a name of 4 characters sends 5, then
// 4 characters and a zero. The date is converted directly, not through Writer::date, so a lastSync
// of 0 is also handed to the conversion.
DlpRequest EncodeWriteUserInfo(const palm::UserInfo& info) {
    DlpRequest r = Make(DlpOp::WriteUserInfo, kDlpFirstArgId, kDlpFormMedium);
    std::string name = info.UserName();
    std::uint8_t date[palm::kDlpDateSize] = {};
    palm::DesktopToDlpDate(info.lastSync, date);
    Writer(r.data)
        .u32(info.userId)
        .u32(info.viewerId)
        .u32(info.lastSyncPc)
        .bytes(date, sizeof date)
        .u8(0xFF)
        .u8(static_cast<unsigned>(name.size() + 1))
        .text(name);
    return r;
}

DlpRequest EncodeReadSystemInfo() {
    DlpRequest r = Make(DlpOp::ReadSystemInfo, kDlpFirstArgId, kDlpFormShort);
    // The desktop's protocol version, 1.3.
    Writer(r.data).u16(1).u16(3);
    return r;
}

DlpRequest EncodeReadStorageInfo(int card) {
    DlpRequest r = Make(DlpOp::ReadStorageInfo, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data).u8(static_cast<unsigned>(card)).u8(0);
    return r;
}

DlpRequest EncodeReadFeature(palm::FourCharCode creator, int number) {
    DlpRequest r = Make(DlpOp::ReadFeature, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data).u32(creator).u16(static_cast<unsigned>(number));
    return r;
}

DlpRequest EncodeResetSystem() {
    return NoArgument(DlpOp::ResetSystem);
}
DlpRequest EncodeBeginOperation() {
    return NoArgument(DlpOp::BeginOperation);
}

DlpRequest EncodeEndConnection(int status) {
    DlpRequest r = Make(DlpOp::EndConnection, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data).u16(static_cast<unsigned>(status));
    return r;
}

// The flags come before the card here, the reverse of EncodeOpenDatabase, where the card is first.
// startIndex is sent as 16 bits.
DlpRequest EncodeReadDatabaseList(int card, int flags, int startIndex) {
    DlpRequest r = Make(DlpOp::ReadDatabaseList, kDlpFirstArgId, kDlpFormShort);
    Writer(r.data)
        .u8(static_cast<unsigned>(flags))
        .u8(static_cast<unsigned>(card))
        .u16(static_cast<unsigned>(startIndex));
    return r;
}

// Card, mode and terminator take 3 bytes, so a name of up to 252 characters stays within the short
// form. One of 253 makes 256 bytes, which CheckRequestSize counts with the medium header.
DlpRequest EncodeOpenDatabase(int card, int mode, std::string_view name) {
    DlpRequest r = Make(DlpOp::OpenDatabase, kDlpFirstArgId, kDlpFormShort);
    Writer(r.data).u8(static_cast<unsigned>(card)).u8(static_cast<unsigned>(mode)).text(name);
    return r;
}

DlpRequest EncodeCreateDatabase(palm::FourCharCode creator, palm::FourCharCode type, int card, int attributes,
                                int version, std::string_view name) {
    DlpRequest r = Make(DlpOp::CreateDatabase, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data)
        .u32(creator)
        .u32(type)
        .u8(static_cast<unsigned>(card))
        .u8(0)
        .u16(static_cast<unsigned>(attributes))
        .u16(static_cast<unsigned>(version))
        .text(name);
    return r;
}

DlpRequest EncodeCloseDatabase(int handle) {
    DlpRequest r = Make(DlpOp::CloseDatabase, kDlpFirstArgId, kDlpFormShort);
    Writer(r.data).u8(static_cast<unsigned>(handle));
    return r;
}

// Uses the same command as EncodeCloseDatabase; the absence of an argument is all that tells
// closing everything from closing one handle.
DlpRequest EncodeCloseAllDatabases() {
    return NoArgument(DlpOp::CloseDatabase);
}

DlpRequest EncodeDeleteDatabase(int card, std::string_view name) {
    DlpRequest r = Make(DlpOp::DeleteDatabase, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data).u8(static_cast<unsigned>(card)).u8(0).text(name);
    return r;
}

DlpRequest EncodeReadOpenDatabaseInfo(int handle) {
    DlpRequest r = Make(DlpOp::ReadOpenDatabaseInfo, kDlpFirstArgId, kDlpFormShort);
    Writer(r.data).u8(static_cast<unsigned>(handle));
    return r;
}

// Asks for the sizes without the entry, so the answer is a plain run of numbers for
// DecodeFindDatabaseByName.
DlpRequest EncodeFindDatabaseByName(int card, std::string_view name) {
    DlpRequest r = Make(DlpOp::FindDatabase, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data).u8(kFindSizes).u8(static_cast<unsigned>(card)).text(name);
    return r;
}

// Sets both option bits, so the answer carries the entry and then the sizes, the order that
// DecodeFindDatabaseInfo reads.
DlpRequest EncodeFindDatabaseInfo(int card, std::string_view name) {
    DlpRequest r = Make(DlpOp::FindDatabase, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data).u8(kFindEntry | kFindSizes).u8(static_cast<unsigned>(card)).text(name);
    return r;
}

// The second argument id selects the lookup by open handle, and the handle takes the place of the
// card and name. Only the entry is asked for, not the sizes.
DlpRequest EncodeFindDatabaseByHandle(int handle) {
    DlpRequest r = Make(DlpOp::FindDatabase, kDlpSecondArgId, kDlpFormMedium);
    Writer(r.data).u8(kFindEntry).u8(static_cast<unsigned>(handle));
    return r;
}

DlpRequest EncodeSetDatabaseInfo(int handle, std::string_view name, const palm::DbInfo& info) {
    DlpRequest r = Make(DlpOp::SetDatabaseInfo, kDlpFirstArgId, kDlpFormShort);
    // Of the attributes only the backup bit is sent. Exactly one of the clear and set masks holds
    // it: with backup on they are 0 and kDbAttrBackup, with it off kDbAttrBackup and 0. Changes to
    // other bits of info.attributes have no effect here.
    const bool backup = (info.attributes & palm::kDbAttrBackup) != 0;
    Writer w(r.data);
    w.u8(static_cast<unsigned>(handle))
        .u8(0)
        .u16(backup ? 0 : palm::kDbAttrBackup)       // flags to clear
        .u16(info.attributes & palm::kDbAttrBackup)  // flags to set
        .u16(info.version)
        .date(info.created)
        .date(info.modified)
        .date(info.backedUp)
        .u32(info.type)
        .u32(info.creator);
    // The name area is as long as the given name and its terminator; it
    // carries the name only when that renames the database.
    if (!name.empty() && name != info.Name())
        w.text(name);
    else
        w.zeros(name.size() + 1);
    return r;
}

DlpRequest EncodeTidyDatabase(int handle) {
    DlpRequest r = Make(DlpOp::TidyDatabase, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data).u8(static_cast<unsigned>(handle));
    return r;
}

// A negative length asks for everything from the offset on, sent as 0xFFFF. An offset or length
// above 65535 would be cut to 16 bits.
DlpRequest EncodeReadAppInfoBlock(int handle, int offset, int length) {
    DlpRequest r = Make(DlpOp::ReadAppInfoBlock, kDlpFirstArgId, kDlpFormShort);
    Writer(r.data)
        .u8(static_cast<unsigned>(handle))
        .u8(0)
        .u16(static_cast<unsigned>(offset))
        .u16(length < 0 ? 0xFFFFu : static_cast<unsigned>(length));
    return r;
}

// The 4 reserved bytes are handle, zero byte and 16-bit length. A length above 65535 would be cut
// in that field, but the data is then also too big for the medium form and CheckRequestSize
// refuses the request.
DlpRequest EncodeWriteAppInfoBlock(int handle, const void* data, std::size_t length) {
    DlpRequest r = Make(DlpOp::WriteAppInfoBlock, kDlpFirstArgId, kDlpFormMedium);
    r.data.reserve(length + 4);
    Writer(r.data)
        .u8(static_cast<unsigned>(handle))
        .u8(0)
        .u16(static_cast<unsigned>(length))
        .bytes(data, length);
    return r;
}

// Records and resources are read by index with the same argument: handle,
// a zero byte, index, offset 0 and the size wanted (all, or none for the
// size alone); only the command and the argument id differ.
static DlpRequest EncodeReadEntryByIndex(DlpOp op, int argId, int handle, int index, bool wantData) {
    DlpRequest r = Make(op, argId, kDlpFormShort);
    Writer(r.data)
        .u8(static_cast<unsigned>(handle))
        .u8(0)
        .u16(static_cast<unsigned>(index))
        .u16(0)
        .u16(wantData ? 0xFFFFu : 0u);
    return r;
}

// Records are read by index under the second argument id, resources under the first; swapping the
// ids would select another kind of lookup.
DlpRequest EncodeReadRecordByIndex(int handle, int index, bool wantData) {
    return EncodeReadEntryByIndex(DlpOp::ReadRecord, kDlpSecondArgId, handle, index, wantData);
}

// No length field is sent: the data follows the 8 fixed bytes and runs to the end of the argument.
DlpRequest EncodeWriteRecord(int handle, int attributes, std::uint32_t recordId, int category,
                             const void* data, std::size_t length) {
    DlpRequest r = Make(DlpOp::WriteRecord, kDlpFirstArgId, kDlpFormMedium);
    r.data.reserve(length + 8);
    Writer(r.data)
        .u8(static_cast<unsigned>(handle))
        .u8(0)
        .u32(recordId)
        .u8(static_cast<unsigned>(attributes))
        .u8(static_cast<unsigned>(category))
        .bytes(data, length);
    return r;
}

DlpRequest EncodeReadResourceByIndex(int handle, int index, bool wantData) {
    return EncodeReadEntryByIndex(DlpOp::ReadResource, kDlpFirstArgId, handle, index, wantData);
}

// Unlike the read by index, this sends type and id in place of the index and asks for at most
// 0xFA00 (64000) bytes instead of 0xFFFF. A wanted size of 0 returns the description without the
// data.
DlpRequest EncodeReadResourceByType(int handle, palm::FourCharCode type, int id, bool wantData) {
    DlpRequest r = Make(DlpOp::ReadResource, kDlpSecondArgId, kDlpFormShort);
    Writer(r.data)
        .u8(static_cast<unsigned>(handle))
        .u8(0)
        .u32(type)
        .u16(static_cast<unsigned>(id))
        .u16(0)
        .u16(wantData ? 0xFA00u : 0u);
    return r;
}

// The fixed part is 10 bytes: handle, zero byte, type (4), id (2) and length (2). As with the
// application info block, an oversized length is caught by CheckRequestSize and not here.
DlpRequest EncodeWriteResource(int handle, palm::FourCharCode type, int id, const void* data,
                               std::size_t length) {
    DlpRequest r = Make(DlpOp::WriteResource, kDlpFirstArgId, kDlpFormMedium);
    r.data.reserve(length + 10);
    Writer(r.data)
        .u8(static_cast<unsigned>(handle))
        .u8(0)
        .u32(type)
        .u16(static_cast<unsigned>(id))
        .u16(static_cast<unsigned>(length))
        .bytes(data, length);
    return r;
}

// maxSize limits the data sent back, so a preference can be larger than what arrives;
// DecodeReadAppPreference reports both sizes.
DlpRequest EncodeReadAppPreference(palm::FourCharCode creator, int id, bool backedUp, int maxSize) {
    DlpRequest r = Make(DlpOp::ReadAppPreference, kDlpFirstArgId, kDlpFormMedium);
    Writer(r.data)
        .u32(creator)
        .u16(static_cast<unsigned>(id))
        .u16(static_cast<unsigned>(maxSize))
        .u8(backedUp ? 0x80 : 0)
        .u8(0);
    return r;
}

DlpRequest EncodeWriteAppPreference(palm::FourCharCode creator, int id, bool backedUp, int version,
                                    const void* data, std::size_t length) {
    DlpRequest r = Make(DlpOp::WriteAppPreference, kDlpFirstArgId, kDlpFormMedium);
    r.data.reserve(length + 12);
    Writer(r.data)
        .u32(creator)
        .u16(static_cast<unsigned>(id))
        .u16(static_cast<unsigned>(version))
        .u16(static_cast<unsigned>(length))
        .u8(backedUp ? 0x80 : 0)
        .u8(0)
        .bytes(data, length);
    return r;
}

DlpRequest EncodeCallApplication(bool dlp10, palm::FourCharCode creator, palm::FourCharCode type, int action,
                                 const void* data, std::size_t length) {
    // The older layout has no place for `type`, which is dropped, and holds the length in 16 bits,
    // for a fixed part of 8 bytes.
    if (dlp10) {
        DlpRequest r = Make(DlpOp::CallApplication, kDlpFirstArgId, kDlpFormMedium);
        r.data.reserve(length + 8);
        Writer(r.data)
            .u32(creator)
            .u16(static_cast<unsigned>(action))
            .u16(static_cast<unsigned>(length))
            .bytes(data, length);
        return r;
    }
    // The newer layout uses the second argument id, and its fixed part is 4 + 4 + 2 + 4 + 8 = 22
    // bytes. Its length field has 32 bits, but the medium form still limits the whole argument to
    // 65535 bytes.
    DlpRequest r = Make(DlpOp::CallApplication, kDlpSecondArgId, kDlpFormMedium);
    r.data.reserve(length + 22);
    Writer(r.data)
        .u32(creator)
        .u32(type)
        .u16(static_cast<unsigned>(action))
        .u32(static_cast<std::uint32_t>(length))
        .zeros(8)
        .bytes(data, length);
    return r;
}

namespace {

// Host-order integer of a by-reference parameter, or raw bytes.
void PutParamValue(Writer& w, const RemoteCallParam& p) {
    if (!p.byReference) {
        // Big-endian in `size` bytes (leading zeros beyond four).
        for (int i = p.size - 1; i >= 0; --i) w.u8(i < 4 ? static_cast<unsigned>(p.value >> (8 * i)) : 0u);
        return;
    }
    // A null reference still sends `size` bytes, so the parameters after it stay where the size
    // byte says they are.
    if (p.reference == nullptr) {
        w.zeros(p.size);
    } else if (p.size == 1) {
        w.u8(*static_cast<const std::uint8_t*>(p.reference));
    } else if (p.size == 2) {
        std::uint16_t v;
        // Copied through a local because the caller's pointer need not be aligned. The value is
        // read in host order and then written big-endian; DecodeRemoteCall does the reverse.
        std::memcpy(&v, p.reference, 2);
        w.u16(v);
    } else if (p.size == 4) {
        std::uint32_t v;
        std::memcpy(&v, p.reference, 4);
        w.u32(v);
    } else {
        // Other sizes go out in memory order, so a caller passing a structure must lay out its
        // bytes as the handheld expects.
        w.bytes(p.reference, p.size);
    }
}

}  // namespace

// Produces the complete message with the command byte in front, not a DlpRequest, so
// CheckRequestSize does not apply to it. The fixed part is 16 bytes, so the first parameter
// written starts at byte 16.
std::vector<std::uint8_t> EncodeRemoteCall(const RemoteCallParams& call) {
    std::vector<std::uint8_t> out;
    Writer w(out);
    w.u8(kOp(DlpOp::RemoteCall))
        .u8(1)
        .u16(0)
        .u16(call.trap)
        .u32(0)  // first register
        .u32(0)  // second register
        .u16(static_cast<unsigned>(call.params.size()));
    // The handheld takes the parameters from the last to the first.
    for (auto it = call.params.rbegin(); it != call.params.rend(); ++it) {
        w.u8(it->byReference ? 1 : 0).u8(it->size);
        PutParamValue(w, *it);
        // An odd value gets a zero byte so that every parameter takes an even number of bytes:
        // size 3 uses 2 + 3 + 1 = 6. DecodeRemoteCall skips the same padding.
        if (it->size & 1) w.u8(0);
    }
    return out;
}

// ---------------------------------------------------------------------------
// Decoders

int DecodeReadUserInfo(const std::uint8_t* answer, std::size_t length, palm::UserInfo& info) {
    // 30 bytes cover three numbers, two 8-byte dates and the two length bytes. A shorter answer
    // returns before anything in info is changed.
    if (length < 30) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    info.userId = r.u32();
    info.viewerId = r.u32();
    info.lastSyncPc = r.u32();
    info.lastGoodSync = r.date();
    info.lastSync = r.date();
    const std::size_t nameLength = r.u8();
    const std::size_t passwordLength = r.u8();
    CopyText(r, nameLength, info.userName, sizeof info.userName);
    // Skips the announced length and not what CopyText stored, because the password starts there
    // even when the name was cut or ended early. The limit keeps an oversized name length from
    // failing the reader; the password then comes out empty.
    r.skip(std::min(nameLength, r.remaining()));
    // The password is raw bytes without a terminator, so passwordLength is the only mark of its
    // end and holds the number stored, not the number announced.
    const std::size_t m = std::min({passwordLength, r.remaining(), sizeof info.password});
    std::memset(info.password, 0, sizeof info.password);
    if (m) std::memcpy(info.password, r.here(), m);
    info.passwordLength = static_cast<std::uint32_t>(m);
    return 0;
}

int DecodeReadSystemInfo(const std::uint8_t* answer, std::size_t length, palm::SysInfo& info) {
    if (length < 10) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    info.romVersion = r.u32();
    info.locale = r.u32();
    r.skip(1);
    const std::size_t announced = r.u8();
    const std::size_t n = std::min(announced, r.remaining());
    std::memset(info.productId, 0, sizeof info.productId);
    if (n) std::memcpy(info.productId, r.here(), n);
    info.productIdLength = static_cast<std::uint32_t>(n);
    return 0;
}

int DecodeReadStorageInfo(const std::uint8_t* answer, std::size_t length, palm::CardInfo& info) {
    // Cleared before the length check, so a caller looping on `more` stops after a short answer
    // too.
    info.more = 0;
    if (length < 30) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    r.skip(1);  // last card number
    const unsigned more = r.u8();
    r.skip(1);
    const unsigned entries = r.u8();
    r.skip(1);  // entry size
    info.cardNumber = r.u8();
    info.version = r.u16();
    info.created = r.date();
    info.romSize = r.u32();
    info.ramSize = r.u32();
    info.freeRam = r.u32();
    const std::size_t n = r.u8();
    const std::size_t m = r.u8();
    CopyText(r, n, info.name, sizeof info.name);
    r.skip(std::min(n, r.remaining()));
    CopyText(r, m, info.manufacturer, sizeof info.manufacturer);
    // Only the first card entry is decoded. If the answer holds 2 entries and its own flag is 0,
    // `more` still becomes 1, because the second one was not delivered to the caller.
    info.more = (more != 0 || entries > 1) ? 1 : 0;
    return 0;
}

int DecodeReadFeature(const std::uint8_t* answer, std::size_t length, std::uint32_t& value) {
    if (length < 4) return palm::kDlpShortAnswer;
    value = Reader(answer, length).u32();
    return 0;
}

namespace {

constexpr std::size_t kListEntryFixed = 44;  // a list entry up to its name

// One database entry as the list and the find requests carry it, at
// answer[offset]; its first byte is its size. False when the entry does not
// fit the answer or is too small for its fixed part.
bool DecodeListEntry(const std::uint8_t* answer, std::size_t length, std::size_t offset,
                     std::uint16_t dlpVersion, palm::DbInfo& d, std::size_t* entrySize) {
    // Checking the offset first keeps length - offset from wrapping below. All the checks come
    // before the first write, so a refused entry leaves d unchanged.
    if (offset >= length) return false;
    const std::size_t size = answer[offset];
    if (size < kListEntryFixed || size > length - offset) return false;
    // The reader covers this entry alone, so a name without a terminator cannot run into the next
    // entry.
    Reader e(answer + offset, size);
    e.skip(1);
    const unsigned misc = e.u8();
    // This byte is used only from DLP 1.1 on; for older versions the field is set to 0 instead of
    // passing it on.
    d.miscFlags = dlpVersion >= kDlpVersion11 ? misc : 0;
    d.attributes = e.u16();
    d.type = e.u32();
    d.creator = e.u32();
    d.version = e.u16();
    d.modificationNumber = e.u32();
    d.created = e.date();
    d.modified = e.date();
    d.backedUp = e.date();
    d.index = e.u16();
    CopyText(e, 32, d.name, sizeof d.name);
    *entrySize = size;
    return true;
}

}  // namespace

int DecodeReadDatabaseList(const std::uint8_t* answer, std::size_t length, std::uint16_t dlpVersion,
                           palm::DbInfo& first, std::vector<palm::DbInfo>* array) {
    // 48 is the 4-byte header plus the fixed 44 bytes of one entry, so a list answer without
    // entries is also reported as short.
    if (length < 48) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    r.skip(2);  // last index
    first.more = r.u8() != 0 ? 1 : 0;
    const unsigned count = r.u8();
    // Entries are appended to what the array already holds; this remembers where the new ones
    // begin.
    const std::size_t arrayStart = array ? array->size() : 0;
    std::size_t offset = 4;
    for (unsigned i = 0; i < count; ++i) {
        // An entry that does not fit the answer ends the decoding.
        std::size_t size = 0;
        // `first` is the working entry: each one is decoded into it and then copied to the array,
        // so after the loop it holds the last one decoded. Stopping early is not an error, and the
        // entries before it are kept.
        if (!DecodeListEntry(answer, length, offset, dlpVersion, first, &size)) break;
        if (array) {
            array->push_back(first);
            array->back().more = 1;
        }
        offset += size;
    }
    // Within the array `more` links the entries: with 3 already present and 2 new, entry 3 has 1
    // and entry 4 has 0. The size test keeps an older last entry untouched when nothing was added.
    if (array && array->size() > arrayStart) array->back().more = 0;
    return 0;
}

int DecodeHandle(const std::uint8_t* answer, std::size_t length, int& handle) {
    if (length < 1) return palm::kDlpShortAnswer;
    handle = answer[0];
    return 0;
}

int DecodeReadOpenDatabaseInfo(const std::uint8_t* answer, std::size_t length, int& count) {
    if (length < 2) return palm::kDlpShortAnswer;
    count = Reader(answer, length).u16();
    return 0;
}

int DecodeFindDatabaseByName(const std::uint8_t* answer, std::size_t length, std::uint32_t values[5]) {
    // 12 bytes cover the first three values. With 14 the fourth read fails and the last two are
    // both 0.
    if (length < 12) return palm::kDlpShortAnswer;
    // Values the answer does not cover stay 0.
    Reader r(answer, length);
    for (int i = 0; i < 5; ++i) values[i] = r.u32();
    return 0;
}

// Reads the entry at fixed offsets: it starts at byte 10, so its second byte is at 11 and its type
// at 14. The attributes and the name are not set and keep the caller's values. localId may be
// null.
int DecodeFindDatabaseByHandle(const std::uint8_t* answer, std::size_t length, palm::DbInfo& info,
                               std::uint32_t* localId) {
    if (length < 54) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    r.seek(2);
    const std::uint32_t id = r.u32();
    if (localId) *localId = id;
    r.seek(11);
    info.miscFlags = r.u8();
    r.seek(14);
    info.type = r.u32();
    info.creator = r.u32();
    info.version = r.u16();
    info.modificationNumber = r.u32();
    info.created = r.date();
    info.modified = r.date();
    info.backedUp = r.date();
    info.index = r.u16();
    return 0;
}

int DecodeFindDatabaseInfo(const std::uint8_t* answer, std::size_t length, palm::DbInfo& info,
                           DatabaseSizes* sizes) {
    // Card, a zero byte, local id (4), open handle (4), then the entry; the
    // sizes (a second argument) follow the entry.
    constexpr std::size_t kEntryOffset = 10;
    std::size_t entrySize = 0;
    // Passing version 1.1 makes the entry decoder take the misc flags without regard to the
    // device's version.
    if (!DecodeListEntry(answer, length, kEntryOffset, kDlpVersion11, info, &entrySize))
        return palm::kDlpShortAnswer;
    if (sizes) {
        *sizes = DatabaseSizes{};
        const std::size_t at = kEntryOffset + entrySize;
        // The subtraction cannot wrap, as DecodeListEntry has checked that the entry fits. A
        // 48-byte entry ends at 58, so the four sizes need an answer of 74 bytes; if they are
        // absent the call still succeeds and `known` is not set.
        if (length - at >= 16) {
            Reader r(answer + at, length - at);
            sizes->known = true;
            sizes->entryCount = r.u32();
            sizes->totalBytes = r.u32();
            sizes->dataBytes = r.u32();
            sizes->appInfoSize = r.u32();
        }
    }
    return 0;
}

int DecodeReadAppInfoBlock(const std::uint8_t* answer, std::size_t length, std::vector<std::uint8_t>* data,
                           int& dataLength) {
    if (length < 2) return palm::kDlpShortAnswer;
    const std::size_t size = Reader(answer, length).u16();
    // The announced size is limited to what came: 100 announced in an answer of 50 bytes gives 48.
    // dataLength reports that number even when `data` is null.
    const std::size_t n = std::min(size, length - 2);
    if (data) data->assign(answer + 2, answer + 2 + n);
    dataLength = static_cast<int>(n);
    return 0;
}

// The data is not copied: dataOffset and dataLength locate it in the answer, which the caller must
// keep. `size` is the announced size and dataLength what arrived, so they can differ, as when only
// the size was asked for.
int DecodeReadRecord(const std::uint8_t* answer, std::size_t length, RecordAnswer& out) {
    if (length < 10) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    out.recordId = r.u32();
    out.index = r.u16();
    out.size = r.u16();
    out.attributes = r.u8();
    out.category = r.u8();
    out.dataOffset = 10;
    out.dataLength = length - 10;
    return 0;
}

int DecodeReadResource(const std::uint8_t* answer, std::size_t length, ResourceAnswer& out) {
    if (length < 10) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    out.type = r.u32();
    out.id = r.u16();
    out.index = r.u16();
    out.size = r.u16();
    out.dataOffset = 10;
    out.dataLength = length - 10;
    return 0;
}

// Exactly 4 bytes are required; any other length gives 0, which callers must take as no id.
std::uint32_t DecodeWriteRecordId(const std::uint8_t* answer, std::size_t length) {
    return length == 4 ? Reader(answer, length).u32() : 0;
}

int DecodeReadAppPreference(const std::uint8_t* answer, std::size_t length, PreferenceAnswer& out) {
    if (length < 6) return palm::kDlpShortAnswer;
    Reader r(answer, length);
    out.version = r.u16();
    out.actualSize = r.u16();
    out.returnedSize = r.u16();
    out.dataOffset = 6;
    // returnedSize keeps the announced figure, while dataLength never passes the end of the
    // answer. Use dataLength when copying.
    out.dataLength = std::min<std::size_t>(static_cast<std::size_t>(out.returnedSize), length - 6);
    return 0;
}

int DecodeCallApplication(bool dlp10, const std::uint8_t* answer, std::size_t length, CallAnswer& out) {
    Reader r(answer, length);
    // The layouts differ: the older one has a 16-bit result at byte 2 and data from byte 6, the
    // newer a 32-bit result at byte 0 and data from byte 16. The length checks also keep the
    // subtraction below from wrapping.
    if (dlp10) {
        if (length < 6) return palm::kDlpShortAnswer;
        r.seek(2);
        out.resultCode = r.u16();
        out.dataOffset = 6;
    } else {
        if (length < 16) return palm::kDlpShortAnswer;
        out.resultCode = r.u32();
        out.dataOffset = 16;
    }
    out.dataLength = length - out.dataOffset;
    return 0;
}

// Takes the whole message with its header. `call` must be the one that was encoded, since the
// parameter sizes come from it and not from the answer.
int DecodeRemoteCall(const std::uint8_t* message, std::size_t length, RemoteCallParams& call,
                     std::uint32_t* result) {
    if (length < 6) return -1;
    // An answer repeats the command with its top bit set.
    if (message[0] != (kOp(DlpOp::RemoteCall) | 0x80)) return -2;
    Reader r(message, length);
    r.seek(2);
    const std::uint16_t error = r.u16();
    // The handheld's error code comes back negated, and neither the parameters nor `result` are
    // touched.
    if (error != 0) return -static_cast<int>(error);
    r.seek(8);
    const std::uint32_t first = r.u32();
    const std::uint32_t second = r.u32();
    // Both registers must be present, which needs 16 bytes; cut-off parameters after them are
    // tolerated.
    if (!r.ok()) return palm::kDlpShortAnswer;
    // The parameters follow from byte 18 in the request's layout (last one
    // first); by-reference values are copied back as far as the answer
    // holds them.
    r.seek(18);
    for (auto it = call.params.rbegin(); it != call.params.rend(); ++it) {
        r.skip(2);  // flag, size as sent
        const std::size_t size = it->size;
        // Stops at the first value that is not complete; the references not reached keep their
        // contents and the call still returns 0.
        if (!r.ok() || r.remaining() < size) break;
        const std::uint8_t* v = r.here();
        if (it->byReference && it->reference != nullptr) {
            if (size == 1) {
                *static_cast<std::uint8_t*>(it->reference) = v[0];
            } else if (size == 2) {
                // Rebuilt from big-endian into a host integer, then copied bytewise, since the
                // caller's pointer need not be aligned.
                std::uint16_t x = static_cast<std::uint16_t>((v[0] << 8) | v[1]);
                std::memcpy(it->reference, &x, 2);
            } else if (size == 4) {
                std::uint32_t x = (std::uint32_t(v[0]) << 24) | (std::uint32_t(v[1]) << 16) |
                                  (std::uint32_t(v[2]) << 8) | std::uint32_t(v[3]);
                std::memcpy(it->reference, &x, 4);
            } else {
                std::memcpy(it->reference, v, size);
            }
        }
        r.skip(size + (size & 1));
    }
    // Only a resultRegister of 2 selects the second register; any other value gives the first.
    if (result) *result = call.resultRegister == 2 ? second : first;
    return 0;
}

}  // namespace dlpwire
}  // namespace plink
