#pragma once
// The DLP request functions for the handheld's system and its databases:
// user and system information, memory cards, the database list, opening,
// creating and deleting databases, records, resources, application-info
// blocks, application preferences, features, and calling an application or
// a system trap on the handheld.
//
// Every function takes the connected socket descriptor first and returns a
// palm::DlpError-style integer:
//   >= 0   success (the answer length where the entry says so, else 0)
//   -1     the link failed or timed out (errno tells why, see plink/socket.h),
//          or the answer belonged to another command (errno -1024)
//   -n     the handheld answered with DLP error n (errno -5)
//   -128   the answer was shorter than the request's fixed answer layout
//   -131   the request's data would not fit the request (nothing was sent)
// All integers travel big-endian. Outputs are written only on success,
// except where an entry says otherwise.
//
// The bottom of this header holds the pure request encoders and answer
// decoders (namespace plink::dlpwire) that the functions are built from;
// tests and fuzzers use them directly.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "palmdata/palm_types.h"

namespace plink {

// ---------------------------------------------------------------------------
// Command numbers. One table gives the constants (DlpOp::ReadUserInfo) and
// the names used in logs (DlpOpName). The card commands double as the action
// codes of the on-device helper (plink/dlp_card.h).
#define PLINK_DLP_OPS(X)           \
    X(ReadUserInfo, 0x10)          \
    X(WriteUserInfo, 0x11)         \
    X(ReadSystemInfo, 0x12)        \
    X(ReadStorageInfo, 0x15)       \
    X(ReadDatabaseList, 0x16)      \
    X(OpenDatabase, 0x17)          \
    X(CreateDatabase, 0x18)        \
    X(CloseDatabase, 0x19)         \
    X(DeleteDatabase, 0x1A)        \
    X(ReadAppInfoBlock, 0x1B)      \
    X(WriteAppInfoBlock, 0x1C)     \
    X(ReadRecord, 0x20)            \
    X(WriteRecord, 0x21)           \
    X(ReadResource, 0x23)          \
    X(WriteResource, 0x24)         \
    X(TidyDatabase, 0x27)          \
    X(CallApplication, 0x28)       \
    X(ResetSystem, 0x29)           \
    X(ReadOpenDatabaseInfo, 0x2B)  \
    X(RemoteCall, 0x2D)            \
    X(BeginOperation, 0x2E)        \
    X(EndConnection, 0x2F)         \
    X(ReadAppPreference, 0x34)     \
    X(WriteAppPreference, 0x35)    \
    X(ReadFeature, 0x38)           \
    X(FindDatabase, 0x39)          \
    X(SetDatabaseInfo, 0x3A)       \
    X(CardImportDatabase, 0x41)    \
    X(CardExportDatabase, 0x42)    \
    X(CardFileCreate, 0x43)        \
    X(CardFileOpen, 0x44)          \
    X(CardFileClose, 0x45)         \
    X(CardFileWrite, 0x46)         \
    X(CardFileRead, 0x47)          \
    X(CardFileDelete, 0x48)        \
    X(CardFileRename, 0x49)        \
    X(CardFileSetAttributes, 0x4D) \
    X(CardFileGetDate, 0x4E)       \
    X(CardFolderCreate, 0x50)      \
    X(CardFolderEnumerate, 0x51)   \
    X(CardVolumeFormat, 0x54)      \
    X(CardVolumeEnumerate, 0x55)   \
    X(CardVolumeInfo, 0x56)        \
    X(CardVolumeGetLabel, 0x57)    \
    X(CardVolumeSetLabel, 0x58)    \
    X(CardVolumeSize, 0x59)        \
    X(CardFileResize, 0x5B)        \
    X(CardFileSize, 0x5C)

enum class DlpOp : std::uint8_t {
#define PLINK_DLP_OP_ENUM(name, number) name = (number),
    PLINK_DLP_OPS(PLINK_DLP_OP_ENUM)
#undef PLINK_DLP_OP_ENUM
};

// "ReadUserInfo" for 0x10, ..., "" for a number not in the table.
const char* DlpOpName(std::uint8_t command);

// DLP 1.0 means dlpVersion up to 0x0100; DLP 1.1 and later from 0x0101.
inline constexpr std::uint16_t kDlpVersion11 = 0x0101;

// Database open modes.
inline constexpr int kDbModeRead = 0x80;
inline constexpr int kDbModeWrite = 0x40;
inline constexpr int kDbModeReadWrite = 0xC0;
inline constexpr int kDbModeExclusive = 0x20;
inline constexpr int kDbModeShowSecret = 0x10;  // private records too

// DlpReadDatabaseList flags.
inline constexpr int kDbListRam = 0x80;
inline constexpr int kDbListRom = 0x40;
inline constexpr int kDbListMultiple = 0x20;  // several entries per answer

// DlpFindDatabase options: what the answer carries.
inline constexpr std::uint8_t kFindEntry = 0x80;  // the database's list entry
inline constexpr std::uint8_t kFindSizes = 0x40;  // its entry count and sizes

// The sizes a find answer gives; known false when the answer had none.
struct DatabaseSizes {
    bool known = false;
    std::uint32_t entryCount = 0;  // records or resources
    std::uint32_t totalBytes = 0;
    std::uint32_t dataBytes = 0;
    std::uint32_t appInfoSize = 0;
};

// The DLP 1.0 stand-in for the application preferences.
inline constexpr const char* kSystemPreferencesDb = "System Preferences";

// ---------------------------------------------------------------------------
// User, system and storage

// Result: the answer length. Name and password are cut to what the record
// holds and what the answer holds.
int DlpReadUserInfo(int sd, palm::UserInfo& info);
// Sends ids, last-sync PC, lastSync and the user name (all fields changed).
int DlpWriteUserInfo(int sd, const palm::UserInfo& info);
// Result: the answer length.
int DlpReadSystemInfo(int sd, palm::SysInfo& info);
// Only the first card entry of the answer is decoded; info.more is set to 0
// before anything else. Result: the answer length.
int DlpReadStorageInfo(int sd, int card, palm::CardInfo& info);
// DLP 1.1 and later: its own request. DLP 1.0: the system trap through
// DlpRemoteCall; a non-zero trap result r gives -r.
int DlpReadFeature(int sd, palm::FourCharCode creator, int number, std::uint32_t& value);
int DlpResetSystem(int sd);
int DlpBeginOperation(int sd);
// Sent only when the socket exists, is connected, not broken and not yet
// ended; a result of 0 marks the connection ended. Otherwise nothing is sent
// and the result is 1.
int DlpEndConnection(int sd, int status);

// ---------------------------------------------------------------------------
// Database list and database handles

// Lists databases from startIndex. Every decoded entry goes into `first` in
// turn, so afterwards `first` holds the answer's last entry, with
// first.more = the answer's more flag (set before the entries are decoded).
// When `array` is given the entries are appended to it, more = 1 for all but
// the answer's last entry. -5 means no (more) databases. Result: the answer
// length.
int DlpReadDatabaseList(int sd, int card, int flags, int startIndex, palm::DbInfo& first,
                        std::vector<palm::DbInfo>* array = nullptr);
int DlpOpenDatabase(int sd, int card, int mode, std::string_view name, int& handle);
int DlpCreateDatabase(int sd, palm::FourCharCode creator, palm::FourCharCode type, int card, int attributes,
                      int version, std::string_view name, int& handle);
int DlpCloseDatabase(int sd, int handle);
int DlpCloseAllDatabases(int sd);
// -7 ("Already Open") when the database is open on the handheld.
int DlpDeleteDatabase(int sd, int card, std::string_view name);
// count: number of records or resources.
int DlpReadOpenDatabaseInfo(int sd, int handle, int& count);
// DLP 1.1 and later (else -1, nothing sent). Outputs may be null. Values an
// answer of 12 to 19 bytes does not cover are 0.
int DlpFindDatabaseByName(int sd, int card, std::string_view name, std::uint32_t* recordCount,
                          std::uint32_t* totalBytes, std::uint32_t* dataBytes, std::uint32_t* appInfoSize,
                          std::uint32_t* sortInfoSize);
// DLP 1.1 and later (else -1, nothing sent). The database of that name (RAM
// or ROM) with everything its list entry holds, and its sizes when `sizes`
// is given: one request instead of a walk through the database list. -5
// when there is none.
int DlpFindDatabaseInfo(int sd, int card, std::string_view name, palm::DbInfo& info, DatabaseSizes* sizes);
// DLP 1.1 and later (else -1, nothing sent). Sets miscFlags, type, creator,
// version, modificationNumber, the three dates and index; attributes and
// name are left as they were. localId may be null.
int DlpFindDatabaseByHandle(int sd, int handle, palm::DbInfo& info, std::uint32_t* localId);
// Changes only the backup attribute (from info.attributes), and the name
// when `name` is not empty and differs from info.name.
int DlpSetDatabaseInfo(int sd, int handle, std::string_view name, const palm::DbInfo& info);
int DlpTidyDatabase(int sd, int handle);

// ---------------------------------------------------------------------------
// Records, resources, blocks
//
// Read functions take the data as an optional vector: null asks the
// handheld for no data (sizes only); otherwise the vector receives the data
// bytes the answer holds.

// length -1: the whole block. Result: the data length.
int DlpReadAppInfoBlock(int sd, int handle, int offset, int length, std::vector<std::uint8_t>* data);
// -131 when length + 4 exceeds 131071, or the request exceeds 65535 bytes.
int DlpWriteAppInfoBlock(int sd, int handle, const void* data, std::size_t length);
// Result: the data length. Outputs may be null.
int DlpReadRecordByIndex(int sd, int handle, int index, std::vector<std::uint8_t>* data,
                         std::uint32_t* recordId, int* size, int* attributes, int* category);
// recordId 0 asks for a new id. length -1: data is a zero-terminated text,
// sent with its terminator. newId (may be null) receives the new id when the
// answer holds exactly 4 bytes, else 0. Result: the answer length.
int DlpWriteRecord(int sd, int handle, int attributes, std::uint32_t recordId, int category, const void* data,
                   long length, std::uint32_t* newId);
// Result: the data length. Outputs may be null.
int DlpReadResourceByIndex(int sd, int handle, int index, std::vector<std::uint8_t>* data,
                           palm::FourCharCode* type, int* id, int* size);
int DlpReadResourceByType(int sd, int handle, palm::FourCharCode type, int id,
                          std::vector<std::uint8_t>* data, int* index, int* size);
int DlpWriteResource(int sd, int handle, palm::FourCharCode type, int id, const void* data,
                     std::size_t length);

// ---------------------------------------------------------------------------
// Preferences and applications

// Reads up to maxSize bytes of an application preference (data null or
// maxSize 0: sizes only). size = the actual size when no data are wanted,
// else the returned size; result = the returned size. DLP 1.0: the resource
// of "System Preferences" whose type is the creator. Outputs may be null.
int DlpReadAppPreference(int sd, palm::FourCharCode creator, int id, bool backedUp, int maxSize,
                         std::vector<std::uint8_t>* data, int* size, int* version);
// -131 when length is 131060 or more (or the request exceeds 65535 bytes).
int DlpWriteAppPreference(int sd, palm::FourCharCode creator, int id, bool backedUp, int version,
                          const void* data, std::size_t length);
// Calls application creator/type with an action code and data. resultCode
// (may be null) receives the application's result; answer (may be null)
// receives up to answerMax answer data bytes. Result: the answer data
// length (which may exceed answerMax). -131 when length + 22 exceeds
// 131071, or the request exceeds 65535 bytes.
int DlpCallApplication(int sd, palm::FourCharCode creator, palm::FourCharCode type, int action,
                       const void* data, std::size_t length, std::uint32_t* resultCode,
                       std::vector<std::uint8_t>* answer, std::size_t answerMax = 65535);

// One parameter of a system trap call.
struct RemoteCallParam {
    bool byReference = false;
    std::uint8_t size = 0;    // bytes on the wire
    std::uint32_t value = 0;  // by value: sent big-endian in `size` bytes
    // By reference: `size` bytes, sent and copied back after the call. Sizes
    // 1, 2 and 4 point at a host-order integer of that width, other sizes
    // at raw bytes.
    void* reference = nullptr;

    static RemoteCallParam Value(std::uint8_t size, std::uint32_t value) {
        RemoteCallParam p;
        p.size = size;
        p.value = value;
        return p;
    }
    static RemoteCallParam Reference(std::uint8_t size, void* pointer) {
        RemoteCallParam p;
        p.byReference = true;
        p.size = size;
        p.reference = pointer;
        return p;
    }
};

struct RemoteCallParams {
    std::uint16_t trap = 0;
    int resultRegister = 0;               // 0: none (no answer is read), 1: the first, 2: the second
    std::vector<RemoteCallParam> params;  // in the trap's order
};

inline constexpr std::uint16_t kTrapFtrGet = 0xA27B;

// Runs a system trap on the handheld (sent as one raw message). With a
// result register wanted: -1 for an answer under 6 bytes (or a link
// failure), -2 when it is not a trap answer, -e for answer error e, -128
// when it misses the registers; else the register goes to `result` (may be
// null), the by-reference values are copied back and the result is 0.
int DlpRemoteCall(int sd, RemoteCallParams& call, std::uint32_t* result);

// ---------------------------------------------------------------------------
// Pure encoders and decoders

namespace dlpwire {

// One request as DlpExchange takes it.
struct DlpRequest {
    std::uint8_t command = 0;
    std::uint8_t argumentId = 0;  // 0: no argument
    int form = 0;                 // DlpArgForm
    std::vector<std::uint8_t> data;
};

// Whether the request can go out as it is: its form's length field holds the
// data length and the whole request fits the request buffer. 0 or -131.
int CheckRequestSize(const DlpRequest& request);

// Bounded big-endian reader over an answer: every read past the end fails
// (ok() turns false) and yields 0.
class Reader {
  public:
    Reader(const std::uint8_t* data, std::size_t length) : data_(data), length_(length) {}
    std::uint8_t u8();
    std::uint16_t u16();
    std::uint32_t u32();
    // The DlpDateTime at the position as desktop time (-1 for "never").
    palm::DesktopTime date();
    void skip(std::size_t n);
    void seek(std::size_t position);
    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return pos_ < length_ ? length_ - pos_ : 0; }
    const std::uint8_t* here() const { return data_ + pos_; }
    bool ok() const { return ok_; }

  private:
    bool need(std::size_t n);
    const std::uint8_t* data_;
    std::size_t length_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// Big-endian request builder.
class Writer {
  public:
    explicit Writer(std::vector<std::uint8_t>& out) : out_(out) {}
    Writer& u8(unsigned v);
    Writer& u16(unsigned v);
    Writer& u32(std::uint32_t v);
    Writer& bytes(const void* data, std::size_t n);
    Writer& zeros(std::size_t n);
    Writer& text(std::string_view s);   // the text and a zero byte
    Writer& date(palm::DesktopTime t);  // DlpDateTime; 8 zero bytes for t <= 0

  private:
    std::vector<std::uint8_t>& out_;
};

// Encoders: the request exactly as it goes out.
DlpRequest EncodeReadUserInfo();
DlpRequest EncodeWriteUserInfo(const palm::UserInfo& info);
DlpRequest EncodeReadSystemInfo();
DlpRequest EncodeReadStorageInfo(int card);
DlpRequest EncodeReadFeature(palm::FourCharCode creator, int number);
DlpRequest EncodeResetSystem();
DlpRequest EncodeBeginOperation();
DlpRequest EncodeEndConnection(int status);
DlpRequest EncodeReadDatabaseList(int card, int flags, int startIndex);
DlpRequest EncodeOpenDatabase(int card, int mode, std::string_view name);
DlpRequest EncodeCreateDatabase(palm::FourCharCode creator, palm::FourCharCode type, int card, int attributes,
                                int version, std::string_view name);
DlpRequest EncodeCloseDatabase(int handle);
DlpRequest EncodeCloseAllDatabases();
DlpRequest EncodeDeleteDatabase(int card, std::string_view name);
DlpRequest EncodeReadOpenDatabaseInfo(int handle);
DlpRequest EncodeFindDatabaseByName(int card, std::string_view name);
DlpRequest EncodeFindDatabaseInfo(int card, std::string_view name);
DlpRequest EncodeFindDatabaseByHandle(int handle);
DlpRequest EncodeSetDatabaseInfo(int handle, std::string_view name, const palm::DbInfo& info);
DlpRequest EncodeTidyDatabase(int handle);
DlpRequest EncodeReadAppInfoBlock(int handle, int offset, int length);
DlpRequest EncodeWriteAppInfoBlock(int handle, const void* data, std::size_t length);
DlpRequest EncodeReadRecordByIndex(int handle, int index, bool wantData);
DlpRequest EncodeWriteRecord(int handle, int attributes, std::uint32_t recordId, int category,
                             const void* data, std::size_t length);
DlpRequest EncodeReadResourceByIndex(int handle, int index, bool wantData);
DlpRequest EncodeReadResourceByType(int handle, palm::FourCharCode type, int id, bool wantData);
DlpRequest EncodeWriteResource(int handle, palm::FourCharCode type, int id, const void* data,
                               std::size_t length);
DlpRequest EncodeReadAppPreference(palm::FourCharCode creator, int id, bool backedUp, int maxSize);
DlpRequest EncodeWriteAppPreference(palm::FourCharCode creator, int id, bool backedUp, int version,
                                    const void* data, std::size_t length);
// dlp10: the DLP 1.0 form (2-byte data length, no type).
DlpRequest EncodeCallApplication(bool dlp10, palm::FourCharCode creator, palm::FourCharCode type, int action,
                                 const void* data, std::size_t length);
// The whole raw message of a trap call.
std::vector<std::uint8_t> EncodeRemoteCall(const RemoteCallParams& call);

// Decoders: answer = the first argument's data as DlpExchange returns them.
// Each returns 0, or -128 when the answer misses its fixed layout. Nothing
// is read past `length`.
int DecodeReadUserInfo(const std::uint8_t* answer, std::size_t length, palm::UserInfo& info);
int DecodeReadSystemInfo(const std::uint8_t* answer, std::size_t length, palm::SysInfo& info);
int DecodeReadStorageInfo(const std::uint8_t* answer, std::size_t length, palm::CardInfo& info);
int DecodeReadFeature(const std::uint8_t* answer, std::size_t length, std::uint32_t& value);
// dlpVersion decides whether the miscellaneous flags are read.
int DecodeReadDatabaseList(const std::uint8_t* answer, std::size_t length, std::uint16_t dlpVersion,
                           palm::DbInfo& first, std::vector<palm::DbInfo>* array);
// Open and create: the handle byte.
int DecodeHandle(const std::uint8_t* answer, std::size_t length, int& handle);
int DecodeReadOpenDatabaseInfo(const std::uint8_t* answer, std::size_t length, int& count);
// values[5]: record count, total bytes, data bytes, app-info size, sort-info size.
int DecodeFindDatabaseByName(const std::uint8_t* answer, std::size_t length, std::uint32_t values[5]);
int DecodeFindDatabaseByHandle(const std::uint8_t* answer, std::size_t length, palm::DbInfo& info,
                               std::uint32_t* localId);
// The entry (name and attributes too) and, when the answer carries them
// behind it, the sizes.
int DecodeFindDatabaseInfo(const std::uint8_t* answer, std::size_t length, palm::DbInfo& info,
                           DatabaseSizes* sizes);
// Block: size field and data; dataLength = the data bytes present (at most
// the size field).
int DecodeReadAppInfoBlock(const std::uint8_t* answer, std::size_t length, std::vector<std::uint8_t>* data,
                           int& dataLength);
struct RecordAnswer {
    std::uint32_t recordId = 0;
    int index = 0;
    int size = 0;
    int attributes = 0;
    int category = 0;
    std::size_t dataOffset = 10;
    std::size_t dataLength = 0;
};
int DecodeReadRecord(const std::uint8_t* answer, std::size_t length, RecordAnswer& out);
struct ResourceAnswer {
    palm::FourCharCode type = 0;
    int id = 0;
    int index = 0;
    int size = 0;
    std::size_t dataOffset = 10;
    std::size_t dataLength = 0;
};
int DecodeReadResource(const std::uint8_t* answer, std::size_t length, ResourceAnswer& out);
// New record id: the answer's 4 bytes when it holds exactly 4, else 0.
std::uint32_t DecodeWriteRecordId(const std::uint8_t* answer, std::size_t length);
struct PreferenceAnswer {
    int version = 0;
    int actualSize = 0;
    int returnedSize = 0;
    std::size_t dataOffset = 6;
    std::size_t dataLength = 0;  // data bytes present, at most returnedSize
};
int DecodeReadAppPreference(const std::uint8_t* answer, std::size_t length, PreferenceAnswer& out);
struct CallAnswer {
    std::uint32_t resultCode = 0;
    std::size_t dataOffset = 16;
    std::size_t dataLength = 0;
};
int DecodeCallApplication(bool dlp10, const std::uint8_t* answer, std::size_t length, CallAnswer& out);
// The whole raw answer of a trap call: 0 with the register stored and the
// by-reference values copied back, or -1 (under 6 bytes), -2 (not a trap
// answer), -e (answer error e), -128 (registers missing).
int DecodeRemoteCall(const std::uint8_t* message, std::size_t length, RemoteCallParams& call,
                     std::uint32_t* result);

}  // namespace dlpwire
}  // namespace plink
