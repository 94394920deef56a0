/*
 * Checks the small conversions shared by the Palm code: four-character codes, handheld and desktop
 * times, error numbers and their texts, flag names, and the predicates on ROM versions and
 * databases. Most tests are plain tables of input and expected result. Some results depend on
 * state outside the call, namely the TZ variable, the chosen string language and a text buffer
 * kept per thread. Tests that change the time zone use ScopedTimeZone, and the one that changes
 * the language sets English again at its end, so the order of tests does not matter.
 */
#include "palmdata/palm_types.h"

#include <gtest/gtest.h>
#include <testsupport/platform_skip.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "palmdata/strings.h"

namespace {

// Sets TZ for one test and restores it afterwards.
class ScopedTimeZone {
  public:
    // Changes the environment of the whole process, so no other thread may read the time zone or
    // environment meanwhile.
    explicit ScopedTimeZone(const char* tz) {
        const char* old = std::getenv("TZ");
        hadOld_ = old != nullptr;
        // Copied at once, because the pointer from getenv may no longer be valid after setenv.
        if (old) old_ = old;
        setenv("TZ", tz, 1);
        // Makes the C library read TZ again; without it some conversions could go on using the
        // former zone.
        tzset();
    }
    // Puts back the former state. A variable that was not set is removed again, since an empty TZ
    // is not the same as none.
    ~ScopedTimeZone() {
        if (hadOld_)
            setenv("TZ", old_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

  private:
    // Tells a TZ that was set but empty from one that was not set; old_ is empty in both cases.
    bool hadOld_ = false;
    std::string old_;
};

TEST(FourCharCode, TextToFourCharPadsAndCuts) {
    struct Case {
        const char* text;
        palm::FourCharCode code;
    } cases[] = {
        {"pqa", 0x70716120},     // padded with a blank
        {"abcdef", 0x61626364},  // first four characters
        {"appl", 0x6170706C},   {"", 0x20202020},
        {"a", 0x61202020},      {"\xFF\x80zz", 0xFF807A7A},  // bytes above 0x7F are not sign-extended
    };
    for (const auto& c : cases) EXPECT_EQ(palm::TextToFourChar(c.text), c.code) << c.text;
    // A null pointer gives four blanks, the same as an empty text.
    EXPECT_EQ(palm::TextToFourChar(static_cast<const char*>(nullptr)), 0x20202020u);
    EXPECT_EQ(palm::TextToFourChar(std::string("sVFS")), palm::kCreatorHelper);
    // Evaluated by the compiler, so FourChar must stay usable in constant expressions. The first
    // character takes the highest byte.
    static_assert(palm::FourChar("psys") == 0x70737973);
}

TEST(FourCharCode, FourCharToTextUsesOneBufferPerThread) {
    const char* a = palm::FourCharToText(0x70737973);
    EXPECT_STREQ(a, "psys");
    EXPECT_EQ(a[4], '\0');
    const char* b = palm::FourCharToText(palm::kTypeApplication);
    EXPECT_EQ(a, b);  // the next call overwrites the same buffer
    EXPECT_STREQ(a, "appl");

    // Another thread has a buffer of its own, so it never sees our text change.
    const char* other = nullptr;
    // The text is copied inside the thread because its buffer ends with the thread; after the join
    // only the address may be compared, not read.
    std::string otherText;
    std::thread t([&] {
        other = palm::FourCharToText(palm::FourChar("tAIB"));
        otherText = other;
    });
    t.join();
    EXPECT_NE(other, a);
    EXPECT_EQ(otherText, "tAIB");
    EXPECT_STREQ(a, "appl");
}

// Card dates are the handheld's local wall clock: in UTC an hour after 1970
// is 3600; in New York (5 hours behind, 4 in summer) the same wall time is
// 5 hours later in desktop time; 0 is no date.
TEST(Times, CardDatesAreLocalWallClockTimes) {
    TALLOW_SKIP_ON_WINDOWS("the Windows C runtime reads no daylight-saving rules from a POSIX TZ");
    // 2082844800 is the number of seconds from the start of 1904, where handheld times begin, to
    // the start of 1970.
    const palm::PalmTime oneAm1970 = 2082844800u + 3600;
    {
        ScopedTimeZone tz("UTC0");
        EXPECT_EQ(palm::CardDateToDesktop(oneAm1970), 3600);
        EXPECT_EQ(palm::CardDateToDesktop(0), palm::kNoTime);
    }
    {
        ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
        EXPECT_EQ(palm::CardDateToDesktop(oneAm1970), 3600 + 5 * 3600);
        // 2020-07-01 08:00 local (summer, 4 hours behind) is 12:00 UTC.
        EXPECT_EQ(palm::CardDateToDesktop(palm::DesktopToPalmTime(1593604800 - 4 * 3600)), 1593604800);
    }
}

TEST(Times, FileAndCardOffsets) {
    EXPECT_EQ(palm::PalmTimeToDesktop(2082844800u), 0);
    EXPECT_EQ(palm::DesktopToPalmTime(0), 2082844800u);
    // This conversion only shifts the number, so 0 becomes a time in 1904. CardDateToDesktop
    // treats the same 0 as no date.
    EXPECT_EQ(palm::PalmTimeToDesktop(0), -2082844800);
    // The largest handheld time (in 2040) fits; a 32-bit desktop time would overflow.
    EXPECT_EQ(palm::PalmTimeToDesktop(0xFFFFFFFFu), 4294967295LL - 2082844800LL);
    EXPECT_EQ(palm::DesktopToPalmTime(palm::PalmTimeToDesktop(0xFFFFFFFFu)), 0xFFFFFFFFu);
    // No time-zone correction.
    ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");
    // In this zone CardDateToDesktop would add five hours; here the result must stay 3600.
    EXPECT_EQ(palm::PalmTimeToDesktop(2082844800u + 3600), 3600);
}

TEST(Times, DlpDateNeverSetOrBefore1970IsNoTime) {
    std::uint8_t zero[8] = {};
    EXPECT_EQ(palm::DlpDateToDesktop(zero), palm::kNoTime);
    ScopedTimeZone tz("UTC0");
    // The first two bytes are the year, high byte first: 0x07B1 is 1969. Month, day, hour, minute
    // and second follow, which makes this the last second before 1970.
    std::uint8_t y1969[8] = {0x07, 0xB1, 12, 31, 23, 59, 59, 0};
    EXPECT_EQ(palm::DlpDateToDesktop(y1969), palm::kNoTime);
    // One second later is the first valid date and gives 0, so 0 is a real time here and not a
    // sign of a missing one.
    std::uint8_t epoch[8] = {0x07, 0xB2, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(palm::DlpDateToDesktop(epoch), 0);
}

TEST(Times, DlpDateBytesAndLocalTime) {
    TALLOW_SKIP_ON_WINDOWS("the Windows C runtime reads no daylight-saving rules from a POSIX TZ");
    {
        ScopedTimeZone tz("UTC0");
        std::uint8_t bytes[8];
        palm::DesktopToDlpDate(1053181800, bytes);  // 2003-05-17 14:30:00 UTC
        const std::uint8_t expected[8] = {0x07, 0xD3, 5, 17, 14, 30, 0, 0};
        EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
        EXPECT_EQ(palm::DlpDateToDesktop(bytes), 1053181800);
    }
    {
        // Local time: the same instant is 16:30 in Berlin summer time, and
        // the conversion back finds daylight saving by itself.
        ScopedTimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");  // Berlin, without tzdata
        std::uint8_t bytes[8];
        palm::DesktopToDlpDate(1053181800, bytes);
        EXPECT_EQ(bytes[4], 16);
        EXPECT_EQ(palm::DlpDateToDesktop(bytes), 1053181800);
        palm::DesktopToDlpDate(1040000000, bytes);  // December: winter time
        EXPECT_EQ(palm::DlpDateToDesktop(bytes), 1040000000);
    }
    // A negative time gives the "never set" form.
    std::uint8_t bytes[8];
    // Filled with other bytes first, so the zeros found below must come from the call.
    std::memset(bytes, 0xAA, sizeof bytes);
    palm::DesktopToDlpDate(-5, bytes);
    const std::uint8_t zero[8] = {};
    EXPECT_EQ(std::memcmp(bytes, zero, 8), 0);
}

// Codes outside the known ranges give an empty text instead of an error. The last case is the
// smallest int, which cannot be negated within an int, so a lookup that simply flips the sign
// would overflow.
TEST(DlpError, TextsByNumber) {
    palm::SetStringLanguage(palm::Language::English);
    struct Case {
        palm::DlpError code;
        const char* text;
    } cases[] = {
        {0, "No error"},
        {-1, "General System error"},
        {-7, "Already Open"},
        {-14, "-Unused-"},
        {-17, "Limit to large"},
        {-21, "Bad argument size"},
        {-22, "No error"},
        {-23, ""},
        {-128, ""},
        {-131, ""},
        {5, ""},
        {-0x2900, "No error"},
        {-0x2901, "Unsupported Operation"},
        {-0x290E, "Incompatible API version"},
        {-0x290F, "No error"},
        {-0x2910, ""},
        {-0x2A00, "No error"},
        {-0x2A08, "File not found"},
        {-0x2A14, "Name shortened"},
        {-0x2A15, "Kein Fehler"},
        {-0x2A16, ""},
        {-0x7FFFFFFF - 1, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(palm::DlpErrorText(c.code), c.text) << c.code;
    EXPECT_EQ(palm::DlpErrorStringId(-0x2A08), 61325);
    EXPECT_EQ(palm::DlpErrorStringId(-0x2901), 61298);

    palm::SetStringLanguage(palm::Language::German);
    EXPECT_EQ(palm::DlpErrorText(-7), "Bereits geöffnet");
    palm::SetStringLanguage(palm::Language::French);
    EXPECT_EQ(palm::DlpErrorText(-0x2A08), "Fichier introuvable");
    // The language stays set after the test, so it goes back to English for whatever runs next.
    palm::SetStringLanguage(palm::Language::English);
}

// Numbers from -1 to -20 are moved into the card range by subtracting 0x2A00, so -8 becomes
// -0x2A08. Zero, positive numbers, -21 and below, and codes already in that range stay as they
// are.
TEST(DlpError, CardRequestsMapLowNumbersToCardFileErrors) {
    EXPECT_EQ(palm::CardFileError(-1), -0x2A01);
    EXPECT_EQ(palm::CardFileError(-8), -0x2A08);
    EXPECT_EQ(palm::CardFileError(-20), -0x2A14);
    EXPECT_EQ(palm::CardFileError(-21), -21);
    EXPECT_EQ(palm::CardFileError(0), 0);
    EXPECT_EQ(palm::CardFileError(3), 3);
    EXPECT_EQ(palm::CardFileError(-0x2A05), -0x2A05);
    EXPECT_EQ(palm::CardFileError(-128), -128);
}

TEST(Flags, NamesOfSetBits) {
    std::size_t n = 0;
    const palm::FlagName* names = palm::DbAttributeNames(&n);
    // 0x0109 is 0x0001 + 0x0008 + 0x0100; the names come out from the lowest bit to the highest,
    // joined with a comma unless another separator is given.
    EXPECT_EQ(palm::FlagNamesText(0x0109, names, n), "Resource, Backup, Hidden");
    EXPECT_EQ(palm::FlagNamesText(0x8830, names, n), "Install newer, Reset, Bundle, Open");
    EXPECT_EQ(palm::FlagNamesText(0x1004, names, n), "");  // bits without a name
    const palm::FlagName* card = palm::CardFileAttributeNames(&n);
    EXPECT_EQ(palm::FlagNamesText(0x30, card, n, "|"), "Directory|Archiv");
    // A single & marks the shortcut letter and is dropped, while a doubled one stands for a real &
    // and leaves one.
    EXPECT_EQ(palm::StripAccelerator("B&undle && more"), "Bundle & more");
    EXPECT_TRUE(palm::RecordSkippedOnDownload(0x80));
    EXPECT_TRUE(palm::RecordSkippedOnDownload(0x08));
    // 0x47 has neither 0x80 nor 0x08 set; either of these two bits alone is enough to skip a
    // record.
    EXPECT_FALSE(palm::RecordSkippedOnDownload(0x47));
}

TEST(Records, NamesAreCutAndTerminated) {
    palm::DbInfo info;
    info.SetName(std::string(40, 'x'));
    EXPECT_EQ(info.Name(), std::string(32, 'x'));
    EXPECT_EQ(info.name[32], '\0');
    palm::CardFolderEntry entry;
    // Name() must stop at 256 characters by itself instead of searching for a zero byte beyond the
    // array.
    std::memset(entry.name, 'y', sizeof entry.name);  // no terminator at all
    EXPECT_EQ(entry.Name().size(), 256u);
    palm::SysInfo sys;
    sys.romVersion = 0x05003000;
    EXPECT_TRUE(sys.IsOs5OrLater());
    EXPECT_FALSE(sys.IsBelowOs4());
    EXPECT_EQ(sys.MajorVersion(), 5u);
    // The major version is in the second hex digit and the minor one in the third, so 0x03503000
    // is 3.5.
    sys.romVersion = 0x03503000;
    EXPECT_TRUE(sys.IsBelowOs4());
    EXPECT_EQ(sys.MinorVersion(), 5u);
}

}  // namespace

namespace {

TEST(Types, RomVersionHelpers) {
    struct Case {
        std::uint32_t rom;
        unsigned major, minor;
        bool atLeast;
    };
    // The pairs lie on both sides of a limit: 0x05000000 is just enough for 5.0 and 0x04FFFFFF is
    // one too low, whatever its lower digits say.
    const Case cases[] = {
        {0x05003000, 5, 0, true},  {0x04FFFFFF, 5, 0, false}, {0x05000000, 5, 0, true},
        {0x03503000, 3, 5, true},  {0x034FFFFF, 3, 5, false}, {0x03003000, 3, 0, true},
        {0x02003000, 3, 0, false}, {0x04103000, 4, 0, true},  {0x00000000, 1, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rom);
        EXPECT_EQ(palm::RomVersionAtLeast(c.rom, c.major, c.minor), c.atLeast);
    }
    EXPECT_TRUE(palm::IsOs5OrLater(0x05213000));
    EXPECT_FALSE(palm::IsOs5OrLater(0x04FFFFFF));
    EXPECT_EQ(palm::RomMajorVersion(0x04103000), 4u);
    EXPECT_EQ(palm::RomMinorVersion(0x04103000), 1u);
}

TEST(Types, DatabaseKindPredicates) {
    palm::DbInfo info;
    info.type = palm::FourChar("appl");
    EXPECT_TRUE(info.IsApplication());
    info.type = palm::FourChar("APPL");
    EXPECT_TRUE(info.IsApplication());
    // Only the all-lowercase and all-uppercase codes count; this is not a comparison that ignores
    // case.
    info.type = palm::FourChar("Appl");
    EXPECT_FALSE(info.IsApplication());
    info.type = palm::FourChar("ovly");
    EXPECT_TRUE(info.IsOverlay());
    EXPECT_FALSE(info.IsApplication());
    // A query application needs both its type and the viewer's creator.
    info.type = palm::FourChar("pqa ");
    info.creator = palm::FourChar("clpr");
    EXPECT_TRUE(info.IsQueryApplication());
    EXPECT_FALSE(info.IsApplication());
    info.creator = palm::FourChar("abcd");
    EXPECT_FALSE(info.IsQueryApplication());
    EXPECT_FALSE(palm::IsQueryApplication(palm::FourChar("DATA"), palm::FourChar("clpr")));
    EXPECT_FALSE(info.IsLaunchableData());
    // The attribute alone decides this one: type and creator are unchanged since the check above.
    info.attributes = palm::kDbAttrLaunchableData;
    EXPECT_TRUE(info.IsLaunchableData());
}

}  // namespace
