#pragma once
// The handheld's data model as every layer sees it: four-character codes,
// the handheld's time formats and their conversion to desktop time, the
// attribute flag sets of databases, records and card files, the fixed
// records decoded from DLP answers, and the DLP result codes with their
// message texts.
//
// All multi-byte integers on the wire and in database files are big-endian;
// the records below hold them as native integers after decoding.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace palm {

// ---------------------------------------------------------------------------
// Four-character codes

// Four ASCII characters, the first one in the most significant byte
// (creator, database type, resource type, feature creator, file system).
using FourCharCode = std::uint32_t;

// The code of a four-character literal: FourChar("appl").
constexpr FourCharCode FourChar(const char (&text)[5]) {
    return (FourCharCode(static_cast<unsigned char>(text[0])) << 24) |
           (FourCharCode(static_cast<unsigned char>(text[1])) << 16) |
           (FourCharCode(static_cast<unsigned char>(text[2])) << 8) |
           FourCharCode(static_cast<unsigned char>(text[3]));
}

inline constexpr FourCharCode kTypeApplication = FourChar("appl");
inline constexpr FourCharCode kTypeApplicationUpper = FourChar("APPL");  // as some older programs wrote it
inline constexpr FourCharCode kTypeOverlay = FourChar("ovly");           // localisation overlay
inline constexpr FourCharCode kTypeQueryApp = FourChar("pqa ");
inline constexpr FourCharCode kCreatorQueryApp = FourChar("clpr");  // the handheld's query-application viewer
inline constexpr FourCharCode kCreatorHelper = FourChar("sVFS");    // the on-device helper
inline constexpr FourCharCode kCreatorSystem = FourChar("psys");    // system features
inline constexpr FourCharCode kCreatorExpansion = FourChar("expn");  // expansion manager feature
inline constexpr FourCharCode kCreatorCardFs = FourChar("vfsm");     // card file-system feature
inline constexpr FourCharCode kResourceAppIcon = FourChar("tAIB");   // application icon family

// An application's database type: "appl", or "APPL".
constexpr bool IsApplicationType(FourCharCode type) {
    return type == kTypeApplication || type == kTypeApplicationUpper;
}
constexpr bool IsOverlayType(FourCharCode type) {
    return type == kTypeOverlay;
}
// A query application: type "pqa " of the viewer's creator "clpr".
constexpr bool IsQueryApplication(FourCharCode type, FourCharCode creator) {
    return type == kTypeQueryApp && creator == kCreatorQueryApp;
}

// The four characters followed by a zero byte, in a 5-byte buffer of the
// calling thread that the next call on that thread overwrites. The
// characters are not checked (a zero byte ends the text early).
const char* FourCharToText(FourCharCode code);

// The first four characters; shorter texts are padded with blanks on the
// right (the empty text, and a null pointer, give 0x20202020).
FourCharCode TextToFourChar(std::string_view text);
FourCharCode TextToFourChar(const char* text);

// ---------------------------------------------------------------------------
// Times

// Seconds since 1904-01-01 00:00:00 in the handheld's local time.
using PalmTime = std::uint32_t;

// Seconds since 1970-01-01 00:00:00 as the C library's local-time functions
// count them; -1 means "no time". 64 bits wide so that every PalmTime
// (up to 2040) converts without overflow.
using DesktopTime = std::int64_t;
inline constexpr DesktopTime kNoTime = -1;

// Seconds between 1904-01-01 and 1970-01-01.
inline constexpr std::int64_t kPalmEpochOffset = 2082844800;

// Database file dates: pure arithmetic, no time-zone correction.
constexpr DesktopTime PalmTimeToDesktop(PalmTime t) {
    return DesktopTime(t) - kPalmEpochOffset;
}
// Wraps modulo 2^32 like the handheld's own arithmetic for times outside the
// PalmTime range.
constexpr PalmTime DesktopToPalmTime(DesktopTime t) {
    return PalmTime(std::uint64_t(t + kPalmEpochOffset));
}
// Dates of expansion-card files: seconds since 1904 on the handheld's
// clock, which runs in local time. They are read as a local wall-clock time
// (daylight saving taken from the date), so a card file changed a minute
// ago is a minute old on the desktop too -- a fixed offset 7200 s larger
// than the database offset showed every card date two hours early, and
// made a backup take a file changed since as older than its copy. 0 and
// dates before 1970 give kNoTime.
DesktopTime CardDateToDesktop(PalmTime t);

// The 8-byte date of DLP requests and answers: year (16 bits, full), month
// 1-12, day 1-31, hour, minute, second, and a zero byte. A date the
// handheld never set has year 0.
inline constexpr std::size_t kDlpDateSize = 8;
struct DlpDateTime {
    std::uint16_t year = 0;
    std::uint8_t month = 0;
    std::uint8_t day = 0;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
};

// Reads / writes the 8 bytes at `bytes`.
DlpDateTime DecodeDlpDate(const std::uint8_t* bytes);
void EncodeDlpDate(const DlpDateTime& date, std::uint8_t* bytes);

// Local-time conversion (mktime, daylight saving unknown). Year 0, any
// date before 1970 and dates mktime rejects give -1.
DesktopTime DlpDateToDesktop(const std::uint8_t* bytes);
DesktopTime DlpDateToDesktop(const DlpDateTime& date);
// Local-time breakdown of t into the 8 bytes. A negative time (or one the
// C library cannot break down) gives 8 zero bytes, the "never set" form.
void DesktopToDlpDate(DesktopTime t, std::uint8_t* bytes);

// ---------------------------------------------------------------------------
// Flag sets

// Attributes of a handheld database. Bits not named here are carried
// unchanged between handheld, files and desktop.
using DbAttributes = std::uint16_t;
inline constexpr DbAttributes kDbAttrResource = 0x0001;  // .PRC; clear: record database (.PDB)
inline constexpr DbAttributes kDbAttrReadOnly = 0x0002;
inline constexpr DbAttributes kDbAttrBackup = 0x0008;
inline constexpr DbAttributes kDbAttrInstallNewer = 0x0010;
inline constexpr DbAttributes kDbAttrReset = 0x0020;
inline constexpr DbAttributes kDbAttrCopyPrevent = 0x0040;
inline constexpr DbAttributes kDbAttrStream = 0x0080;
inline constexpr DbAttributes kDbAttrHidden = 0x0100;
inline constexpr DbAttributes kDbAttrLaunchableData = 0x0200;
inline constexpr DbAttributes kDbAttrBundle = 0x0800;
inline constexpr DbAttributes kDbAttrOpen = 0x8000;

// Attribute byte of one record. In DLP answers the attributes and the
// category are separate bytes; in database files they share one byte
// (flags in the high nibble, category 0-15 in the low nibble).
using RecordAttributes = std::uint8_t;
inline constexpr RecordAttributes kRecAttrDeleted = 0x80;
inline constexpr RecordAttributes kRecAttrArchived = 0x08;   // in the DLP attribute byte
inline constexpr RecordAttributes kRecAttrSkipMask = 0x88;   // deleted or archived
inline constexpr RecordAttributes kRecAttrFlagsMask = 0xF0;  // file form: flags
inline constexpr RecordAttributes kRecCategoryMask = 0x0F;   // file form: category

// A download skips records whose DLP attribute byte marks them deleted or archived.
constexpr bool RecordSkippedOnDownload(RecordAttributes dlpAttributes) {
    return (dlpAttributes & kRecAttrSkipMask) != 0;
}

// Attributes of a file or folder on an expansion card.
using CardFileAttributes = std::uint32_t;
inline constexpr CardFileAttributes kCardAttrReadOnly = 0x01;
inline constexpr CardFileAttributes kCardAttrHidden = 0x02;
inline constexpr CardFileAttributes kCardAttrSystem = 0x04;
inline constexpr CardFileAttributes kCardAttrVolumeLabel = 0x08;
inline constexpr CardFileAttributes kCardAttrDirectory = 0x10;
inline constexpr CardFileAttributes kCardAttrArchive = 0x20;
inline constexpr CardFileAttributes kCardAttrLink = 0x40;

// A named bit, as the attribute pages show it ("&" marks the accelerator).
struct FlagName {
    std::uint32_t bit;
    const char* name;
};

// The database bits the attributes page shows, in bit order, with the two
// more that the shell extension's property page shows ("Install newer",
// "Reset"). `count` receives the number of entries.
const FlagName* DbAttributeNames(std::size_t* count);
const FlagName* CardFileAttributeNames(std::size_t* count);

// The names of the set bits of `attributes` from `names`, separated by
// `separator`, with the accelerator marks removed ("Resource, Backup").
std::string FlagNamesText(std::uint32_t attributes, const FlagName* names, std::size_t count,
                          std::string_view separator = ", ");

// The text without "&" accelerator marks ("&&" stands for one "&").
std::string StripAccelerator(std::string_view text);

// ---------------------------------------------------------------------------
// Fixed records of DLP answers

// Copies `text` into a NUL-terminated character array of `size` bytes,
// cutting it to size - 1 characters and zero-filling the rest.
void CopyName(char* destination, std::size_t size, std::string_view text);
// The text of a character array up to its first zero byte (or its end).
std::string NameText(const char* source, std::size_t size);

// One handheld database as DlpReadDatabaseList lists it.
struct DbInfo {
    std::uint32_t more = 0;        // list answer: another entry follows / the handheld has more
    std::uint32_t attributes = 0;  // DbAttributes (16 bits)
    std::uint32_t miscFlags = 0;   // 0 from DLP 1.0 handhelds
    FourCharCode type = 0;
    FourCharCode creator = 0;
    std::uint32_t version = 0;  // 16 bits
    std::uint32_t modificationNumber = 0;
    DesktopTime created = 0;
    DesktopTime modified = 0;
    DesktopTime backedUp = 0;
    std::uint32_t index = 0;  // index on its card; start of the next list request
    char name[33] = {};       // at most 31 significant characters on the handheld

    std::string Name() const { return NameText(name, sizeof name); }
    void SetName(std::string_view text) { CopyName(name, sizeof name, text); }
    bool IsResource() const { return (attributes & kDbAttrResource) != 0; }
    bool IsLaunchableData() const { return (attributes & kDbAttrLaunchableData) != 0; }
    bool IsApplication() const { return IsApplicationType(type); }
    bool IsOverlay() const { return IsOverlayType(type); }
    bool IsQueryApplication() const { return palm::IsQueryApplication(type, creator); }
};

// One memory card (storage) of the handheld; card 0 is the built-in memory.
struct CardInfo {
    std::uint32_t cardNumber = 0;  // 8 bits
    std::uint32_t version = 0;     // 16 bits
    DesktopTime created = 0;
    std::uint32_t romSize = 0;
    std::uint32_t ramSize = 0;
    std::uint32_t freeRam = 0;
    char name[128] = {};
    char manufacturer[128] = {};
    std::uint32_t more = 0;  // further cards exist

    std::string Name() const { return NameText(name, sizeof name); }
    std::string Manufacturer() const { return NameText(manufacturer, sizeof manufacturer); }
};

// ROM versions read 0xMMmfsbbb: major version in the high byte, minor
// version, fix level and stage in the nibbles below, then the build.
constexpr unsigned RomMajorVersion(std::uint32_t romVersion) {
    return romVersion >> 24;
}
constexpr unsigned RomMinorVersion(std::uint32_t romVersion) {
    return (romVersion >> 20) & 0x0F;
}
// Whether the ROM is version major.minor or later (fix level, stage and
// build do not count).
constexpr bool RomVersionAtLeast(std::uint32_t romVersion, unsigned major, unsigned minor = 0) {
    return romVersion >= ((std::uint32_t(major & 0xFF) << 24) | (std::uint32_t(minor & 0x0F) << 20));
}
// Palm OS 5 and later run the applications of older versions in an
// emulator and answer some requests differently (see the device layer).
constexpr bool IsOs5OrLater(std::uint32_t romVersion) {
    return RomVersionAtLeast(romVersion, 5);
}

struct SysInfo {
    // Major version in the high byte, minor version in bits 20-23.
    std::uint32_t romVersion = 0;
    std::uint32_t locale = 0;
    std::uint32_t productIdLength = 0;  // 0-255
    std::uint8_t productId[256] = {};   // productIdLength bytes and a zero byte

    unsigned MajorVersion() const { return RomMajorVersion(romVersion); }
    unsigned MinorVersion() const { return RomMinorVersion(romVersion); }
    bool IsOs5OrLater() const { return palm::IsOs5OrLater(romVersion); }
    bool IsBelowOs4() const { return !RomVersionAtLeast(romVersion, 4); }
};

struct UserInfo {
    std::uint32_t userId = 0;
    std::uint32_t viewerId = 0;
    std::uint32_t lastSyncPc = 0;  // id of the desktop of the last synchronisation
    DesktopTime lastGoodSync = 0;
    DesktopTime lastSync = 0;  // the time DlpWriteUserInfo sends
    char userName[128] = {};   // NUL-terminated
    std::uint32_t passwordLength = 0;
    std::uint8_t password[128] = {};  // as stored on the handheld, passed through unread

    std::string UserName() const { return NameText(userName, sizeof userName); }
    void SetUserName(std::string_view text) { CopyName(userName, sizeof userName, text); }
};

// One mounted expansion-card volume: 28 bytes on the wire in this order.
inline constexpr std::size_t kVolumeInfoWireSize = 28;
struct VolumeInfo {
    std::uint32_t attributes = 0;
    FourCharCode fsType = 0;
    FourCharCode fsCreator = 0;
    FourCharCode mountClass = 0;
    std::uint16_t slotLibRef = 0;
    std::uint16_t slotRef = 0;
    FourCharCode mediaType = 0;
    std::uint32_t reserved = 0;  // carried unchanged
};

// One entry of a card folder listing: 260 bytes on the wire (4 attribute
// bytes, 256 name bytes).
inline constexpr std::size_t kCardFolderEntryWireSize = 260;
struct CardFolderEntry {
    CardFileAttributes attributes = 0;
    char name[256] = {};  // at most 255 characters

    std::string Name() const { return NameText(name, sizeof name); }
    bool IsDirectory() const { return (attributes & kCardAttrDirectory) != 0; }
};

// ---------------------------------------------------------------------------
// DLP results

// Result of every DLP request function: 0 or a positive count is success,
// a negative value an error:
//   -1            the link failed or timed out (the socket's error number tells more)
//   -1 .. -21     the handheld answered with DLP error n
//   -128          the answer was shorter than the request's fixed layout
//   -131          the request's data would not fit into the request buffer
//   -0x2A01 .. -0x2A14  card file errors; -0x2901 .. -0x290E  expansion slot errors
using DlpError = std::int32_t;

inline constexpr DlpError kDlpOk = 0;
inline constexpr DlpError kDlpLinkFailed = -1;
inline constexpr DlpError kDlpShortAnswer = -128;
inline constexpr DlpError kDlpRequestTooLarge = -131;

// The handheld's DLP error numbers (results are their negatives).
enum DlpErrorNumber : std::int32_t {
    kDlpErrNone = 0,
    kDlpErrSystem = 1,
    kDlpErrIllegalRequest = 2,
    kDlpErrMemory = 3,
    kDlpErrParameter = 4,
    kDlpErrNotFound = 5,
    kDlpErrNoneOpen = 6,
    kDlpErrAlreadyOpen = 7,
    kDlpErrTooManyOpen = 8,
    kDlpErrAlreadyExists = 9,
    kDlpErrCannotOpen = 10,
    kDlpErrRecordDeleted = 11,
    kDlpErrRecordBusy = 12,
    kDlpErrNotSupported = 13,
    kDlpErrUnused = 14,
    kDlpErrReadOnly = 15,
    kDlpErrNoSpace = 16,
    kDlpErrLimit = 17,
    kDlpErrSyncCancelled = 18,
    kDlpErrBadWrapper = 19,
    kDlpErrArgumentMissing = 20,
    kDlpErrArgumentSize = 21,
};

// Bases of the card error ranges: result = -(base + n).
inline constexpr std::int32_t kCardFileErrorBase = 0x2A00;
inline constexpr std::int32_t kSlotErrorBase = 0x2900;

// Card requests report card file errors by their low number: a result from
// -20 to -1 becomes -(0x2A00 + n); every other result is returned as it is.
constexpr DlpError CardFileError(DlpError result) {
    return (result <= -1 && result >= -20) ? -(kCardFileErrorBase - result) : result;
}

// Message text for a negative result from the string table (current
// language); the empty text for every other value (also -128 and -131).
const std::string& DlpErrorText(DlpError code);
// The string number DlpErrorText uses, or 0 when there is none.
int DlpErrorStringId(DlpError code);

}  // namespace palm
