/*
 * Translates Palm data forms to and from what the desktop uses: four-character codes, packed
 * dates, attribute bits, fixed-size name fields and error codes. Dates pass through DlpDateTime,
 * whose fields are read as local wall-clock time, and kNoTime stands for a date that is unset or
 * cannot be converted. Attribute tables hold menu-style labels, which are stripped of their '&'
 * marks when listed as plain text.
 */
#include "palmdata/palm_types.h"

#include <cstring>
#include <ctime>

#include "palmdata/strings.h"

namespace palm {

// The first character is the top byte. The result points to one buffer per thread, so the next
// call on the same thread overwrites it: copy the text before converting a second code.
const char* FourCharToText(FourCharCode code) {
    thread_local char buffer[5];
    buffer[0] = static_cast<char>((code >> 24) & 0xFF);
    buffer[1] = static_cast<char>((code >> 16) & 0xFF);
    buffer[2] = static_cast<char>((code >> 8) & 0xFF);
    buffer[3] = static_cast<char>(code & 0xFF);
    buffer[4] = 0;
    return buffer;
}

// Short text is padded with spaces and anything after four characters is ignored: "ab" gives
// 0x61622020.
FourCharCode TextToFourChar(std::string_view text) {
    FourCharCode code = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        unsigned char c = i < text.size() ? static_cast<unsigned char>(text[i]) : 0x20;
        code = (code << 8) | c;
    }
    return code;
}

// A null pointer is treated as empty text and gives four spaces, 0x20202020.
FourCharCode TextToFourChar(const char* text) {
    return TextToFourChar(text ? std::string_view(text) : std::string_view());
}

// Reads seven bytes, with the year high byte first: 07 D0 is 2000. No field is range-checked here.
DlpDateTime DecodeDlpDate(const std::uint8_t* bytes) {
    DlpDateTime d;
    d.year = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
    d.month = bytes[2];
    d.day = bytes[3];
    d.hour = bytes[4];
    d.minute = bytes[5];
    d.second = bytes[6];
    return d;
}

// Writes eight bytes, one more than DecodeDlpDate reads; the last is always zero. The buffer must
// have room for it.
void EncodeDlpDate(const DlpDateTime& date, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(date.year >> 8);
    bytes[1] = static_cast<std::uint8_t>(date.year & 0xFF);
    bytes[2] = date.month;
    bytes[3] = date.day;
    bytes[4] = date.hour;
    bytes[5] = date.minute;
    bytes[6] = date.second;
    bytes[7] = 0;
}

// Takes the fields as local time. mktime normalises values out of range, so month 0 turns into
// December of the year before.
DesktopTime DlpDateToDesktop(const DlpDateTime& date) {
    if (date.year < 1970) return kNoTime;  // year 0: never set
    std::tm tm{};
    tm.tm_year = date.year - 1900;
    tm.tm_mon = date.month - 1;
    tm.tm_mday = date.day;
    tm.tm_hour = date.hour;
    tm.tm_min = date.minute;
    tm.tm_sec = date.second;
    tm.tm_wday = 0;
    tm.tm_yday = 0;
    // -1 makes mktime work out whether daylight saving applied on that date; 0 would shift summer
    // times by the daylight saving offset.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t < 0) return kNoTime;  // rejected, or before 1970 after normalisation
    return static_cast<DesktopTime>(t);
}

// The card value counts seconds of wall-clock time, not UTC. gmtime_r only splits it into fields
// without a zone shift, and DlpDateToDesktop then reads these as local time, so 10:00 on the card
// is 10:00 on the desktop. Zero means no date.
DesktopTime CardDateToDesktop(PalmTime t) {
    if (t == 0) return kNoTime;
    std::time_t wall = static_cast<std::time_t>(static_cast<std::int64_t>(t) - kPalmEpochOffset);
    std::tm broken{};
    if (!gmtime_r(&wall, &broken)) return kNoTime;
    DlpDateTime date;
    date.year = static_cast<std::uint16_t>(broken.tm_year + 1900);
    date.month = static_cast<std::uint8_t>(broken.tm_mon + 1);
    date.day = static_cast<std::uint8_t>(broken.tm_mday);
    date.hour = static_cast<std::uint8_t>(broken.tm_hour);
    date.minute = static_cast<std::uint8_t>(broken.tm_min);
    date.second = static_cast<std::uint8_t>(broken.tm_sec);
    return DlpDateToDesktop(date);
}

DesktopTime DlpDateToDesktop(const std::uint8_t* bytes) {
    return DlpDateToDesktop(DecodeDlpDate(bytes));
}

void DesktopToDlpDate(DesktopTime t, std::uint8_t* bytes) {
    // Cleared first, so that every early return below leaves an all-zero date. Its year 0 is
    // turned back into kNoTime by DlpDateToDesktop.
    std::memset(bytes, 0, kDlpDateSize);
    if (t < 0) return;
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
#ifdef _WIN32
    if (localtime_s(&tm, &tt) != 0) return;
#else
    if (!localtime_r(&tt, &tm)) return;
#endif
    int year = tm.tm_year + 1900;
    // The packed date has 16 bits for the year; a larger one would wrap in the cast.
    if (year < 0 || year > 0xFFFF) return;
    DlpDateTime d;
    d.year = static_cast<std::uint16_t>(year);
    d.month = static_cast<std::uint8_t>(tm.tm_mon + 1);
    d.day = static_cast<std::uint8_t>(tm.tm_mday);
    d.hour = static_cast<std::uint8_t>(tm.tm_hour);
    d.minute = static_cast<std::uint8_t>(tm.tm_min);
    d.second = static_cast<std::uint8_t>(tm.tm_sec);
    EncodeDlpDate(d, bytes);
}

namespace {

// The '&' marks the accelerator letter of a label. FlagNamesText lists names in table order, so
// reordering entries changes its output.
const FlagName kDbAttributeNames[] = {
    {kDbAttrResource, "Resource"},
    {kDbAttrReadOnly, "Read only"},
    {kDbAttrBackup, "&Backup"},
    {kDbAttrInstallNewer, "Install newer"},
    {kDbAttrReset, "Reset"},
    {kDbAttrCopyPrevent, "&Copy Prevent"},
    {kDbAttrStream, "Stream"},
    {kDbAttrHidden, "&Hidden"},
    {kDbAttrLaunchableData, "Launchable data"},
    {kDbAttrBundle, "B&undle"},
    {kDbAttrOpen, "Open"},
};

const FlagName kCardFileAttributeNames[] = {
    {kCardAttrReadOnly, "Read only"},  {kCardAttrHidden, "Hidden"},
    {kCardAttrSystem, "System"},       {kCardAttrVolumeLabel, "Volume label"},
    {kCardAttrDirectory, "Directory"}, {kCardAttrArchive, "&Archiv"},
    {kCardAttrLink, "Link"},
};

}  // namespace

// The table is static, so the pointer stays valid and must not be freed. The count may be left out
// by passing null.
const FlagName* DbAttributeNames(std::size_t* count) {
    if (count) *count = sizeof kDbAttributeNames / sizeof kDbAttributeNames[0];
    return kDbAttributeNames;
}

const FlagName* CardFileAttributeNames(std::size_t* count) {
    if (count) *count = sizeof kCardFileAttributeNames / sizeof kCardFileAttributeNames[0];
    return kCardFileAttributeNames;
}

// Drops each single '&', even at the end of the text, and turns "&&" into one literal '&':
// "B&undle" becomes "Bundle".
std::string StripAccelerator(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '&') {
            if (i + 1 < text.size() && text[i + 1] == '&') {
                out += '&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// Joins the names of the set bits, with the separator only between names. Bits that the table
// lacks are passed over, and no match gives an empty string.
std::string FlagNamesText(std::uint32_t attributes, const FlagName* names, std::size_t count,
                          std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if ((attributes & names[i].bit) == 0) continue;
        if (!out.empty()) out += separator;
        out += StripAccelerator(names[i].name);
    }
    return out;
}

// Cuts the text to size - 1 bytes so that a terminator always fits, then zeroes the rest of the
// field so no old bytes stay behind it. A 32-byte field takes at most 31 bytes of text.
void CopyName(char* destination, std::size_t size, std::string_view text) {
    if (size == 0) return;
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(destination, text.data(), n);
    std::memset(destination + n, 0, size - n);
}

// A field that is filled completely has no terminator, so the search is bounded by size and the
// whole field is then taken.
std::string NameText(const char* source, std::size_t size) {
    const void* end = std::memchr(source, 0, size);
    std::size_t n = end ? static_cast<std::size_t>(static_cast<const char*>(end) - source) : size;
    return std::string(source, n);
}

// Error codes are zero or negative; a result of 0 means there is no text. The value is widened
// before negation, because negating the lowest 32-bit number would overflow.
int DlpErrorStringId(DlpError code) {
    if (code > 0) return 0;
    std::int64_t n = -static_cast<std::int64_t>(code);
    // Each range of codes has a run of texts in the table, in code order.
    if (n <= 22) return static_cast<int>(str::kDlpErrNone + n);
    // Code -0x2A03 gives n = 0x2A03 and so the third text after kVfsErrNone.
    if (n >= 0x2A00 && n <= 0x2A15) return static_cast<int>(str::kVfsErrNone + (n - 0x2A00));
    if (n >= 0x2900 && n <= 0x290F) return static_cast<int>(str::kSlotErrNone + (n - 0x2900));
    return 0;
}

const std::string& DlpErrorText(DlpError code) {
    // Static, because the function returns a reference that must outlive the call.
    static const std::string empty;
    int id = DlpErrorStringId(code);
    return id ? LoadString(id) : empty;
}

}  // namespace palm
