/*
 * Tests a string table in English, German and French, the choice of its language from the locale
 * variables, and a printf-like formatter that takes a list of arguments. The table tests look for
 * numbers with conflicting texts, translations whose conversions differ from the English, and gaps
 * in runs of numbers. The current language outlives a single call, so tests that compare a text
 * either pin the variables with ScopedLocaleEnv, set the language themselves or pass it to
 * LoadString. The last test joins both halves: a number is looked up and its text formatted.
 */
#include "palmdata/strings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Sets or clears the locale variables for one test.
class ScopedLocaleEnv {
  public:
    // Saving must come first, or the old values are lost. The reset comes last, so that the next
    // lookup chooses from the new variables. A null argument unsets a variable, while "" sets it
    // to empty; the tests need both cases.
    ScopedLocaleEnv(const char* lcAll, const char* lcMessages, const char* lang) {
        Save();
        Set("LC_ALL", lcAll);
        Set("LC_MESSAGES", lcMessages);
        Set("LANG", lang);
        palm::ResetStringLanguage();
    }
    // The reset also drops a language set with SetStringLanguage inside the scope, so it can't
    // leak into later tests.
    ~ScopedLocaleEnv() {
        for (int i = 0; i < 3; ++i) Set(kNames[i], had_[i] ? old_[i].c_str() : nullptr);
        palm::ResetStringLanguage();
    }

  private:
    static constexpr const char* kNames[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    void Save() {
        for (int i = 0; i < 3; ++i) {
            const char* v = std::getenv(kNames[i]);
            had_[i] = v != nullptr;
            // Copied, because a later setenv or unsetenv may invalidate the pointer from getenv.
            if (v) old_[i] = v;
        }
    }
    static void Set(const char* name, const char* value) {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    // Tells a variable that was unset from one that was empty; old_ is "" for both.
    bool had_[3] = {};
    std::string old_[3];
};

TEST(StringTable, NoNumberHoldsTwoDifferentTexts) {
    // Comparing with an empty vector, rather than calling empty(), makes a failure print the
    // offending numbers.
    EXPECT_EQ(palm::DuplicateStringIds(), std::vector<int>{});
}

// The conversions of a text, in order ("%s %d" -> "sd"); a translation with
// other conversions would print its arguments wrongly.
std::string Conversions(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        // Steps past the percent sign. In "%%" this lands on the second sign, which is neither
        // recorded nor taken as the start of another conversion.
        ++i;
        // Flags, width, precision and length are skipped, so "%5.1f" gives "f", and "%ld" counts
        // the same as "%d".
        while (i < text.size() && std::string("-+ 0#.123456789hlLqjzt").find(text[i]) != std::string::npos)
            ++i;
        // The bounds check covers a text that ends inside a conversion, such as "100%".
        if (i < text.size() && text[i] != '%') out += text[i];
    }
    return out;
}

TEST(StringTable, TranslationsKeepTheConversionsOfTheEnglishText) {
    for (int id : palm::AllStringIds()) {
        const std::string& en = palm::LoadString(id, palm::Language::English);
        EXPECT_EQ(Conversions(palm::LoadString(id, palm::Language::German)), Conversions(en))
            << "string " << id;
        EXPECT_EQ(Conversions(palm::LoadString(id, palm::Language::French)), Conversions(en))
            << "string " << id;
    }
}

TEST(StringTable, UnknownNumberGivesTheEmptyText) {
    EXPECT_FALSE(palm::HasString(1));
    const std::string& a = palm::LoadString(1);
    EXPECT_EQ(a, "");
    EXPECT_TRUE(palm::HasString(61282));
    // References stay valid: the same object each time.
    EXPECT_EQ(&palm::LoadString(61282, palm::Language::English),
              &palm::LoadString(61282, palm::Language::English));
}

TEST(StringTable, LanguageFromLocaleName) {
    // Case doesn't matter, but the language code must be the whole first part: "dev" and "fry_NL"
    // start with de and fr and still give English.
    struct Case {
        const char* locale;
        palm::Language language;
    } cases[] = {
        {"de_DE.UTF-8", palm::Language::German}, {"de", palm::Language::German},
        {"DE_at", palm::Language::German},       {"fr_FR@euro", palm::Language::French},
        {"fr_CA.UTF-8", palm::Language::French}, {"en_GB.UTF-8", palm::Language::English},
        {"C", palm::Language::English},          {"POSIX", palm::Language::English},
        {"", palm::Language::English},           {"dev", palm::Language::English},
        {"fry_NL", palm::Language::English},
    };
    for (const auto& c : cases) EXPECT_EQ(palm::LanguageFromLocaleName(c.locale), c.language) << c.locale;
}

TEST(StringTable, LanguageFollowsTheLocaleVariablesInOrder) {
    {
        // The arguments are LC_ALL, LC_MESSAGES and LANG. Each block has its own scope, so the
        // variables are restored before the next one starts.
        ScopedLocaleEnv env("fr_FR.UTF-8", "de_DE.UTF-8", "en_US.UTF-8");
        EXPECT_EQ(palm::CurrentLanguage(), palm::Language::French);  // LC_ALL first
        EXPECT_EQ(palm::LoadString(61282), "Déjà ouvert");
    }
    {
        ScopedLocaleEnv env("", "de_DE.UTF-8", "fr_FR.UTF-8");  // empty counts as unset
        EXPECT_EQ(palm::CurrentLanguage(), palm::Language::German);
    }
    {
        ScopedLocaleEnv env(nullptr, nullptr, "fr_BE");
        EXPECT_EQ(palm::CurrentLanguage(), palm::Language::French);
        palm::SetStringLanguage(palm::Language::German);  // an override wins
        EXPECT_EQ(palm::LoadString(61282), "Bereits geöffnet");
    }
    {
        ScopedLocaleEnv env(nullptr, nullptr, nullptr);
        EXPECT_EQ(palm::CurrentLanguage(), palm::Language::English);
        EXPECT_EQ(palm::LoadString(61282), "Already Open");
    }
}

TEST(FormatText, Conversions) {
    // The error box text of the device operations.
    EXPECT_EQ(palm::FormatText("%s\n\nError: %s (%d - %x)", {"Deleting Memo", "Already Open", 7, 7}),
              "Deleting Memo\n\nError: Already Open (7 - 7)");
    // 10785 is 0x2a21: 2 * 4096 + 10 * 256 + 33.
    EXPECT_EQ(palm::FormatText("%s (%d - %x)", {"x", 10785, 10785}), "x (10785 - 2a21)");
    EXPECT_EQ(palm::FormatText("USB\\%04x&%04x", {0x830, 0x61}), "USB\\0830&0061");
    EXPECT_EQ(palm::FormatText("OS%d-%d-%d.ROM", {5, 4, 9}), "OS5-4-9.ROM");
    // "%%" prints one sign and uses up no argument.
    EXPECT_EQ(palm::FormatText("%lu bytes, %ld%%", {123456789UL, -5L}), "123456789 bytes, -5%");
    EXPECT_EQ(palm::FormatText("[%-5s|%5s|%.2s]", {"ab", "cd", "efgh"}), "[ab   |   cd|ef]");
    // 3.1 is padded to five characters, so three spaces follow the A: one from the format and two
    // of padding.
    EXPECT_EQ(palm::FormatText("%X %o %c %5.1f", {255, 8, 65, 3.14159}), "FF 10 A   3.1");
    // The width counts the point and decimals: "2.500" has five characters, so three zeros go in
    // front.
    EXPECT_EQ(palm::FormatText("%08.3f", {2.5}), "0002.500");
}

TEST(FormatText, WrongArgumentsNeverCrash) {
    // Missing arguments print nothing, extra ones are ignored.
    EXPECT_EQ(palm::FormatText("%s and %s", {"one"}), "one and ");
    EXPECT_EQ(palm::FormatText("%d", {1, 2, 3}), "1");
    // A number for %s prints in decimal; a text for %d prints as it is.
    EXPECT_EQ(palm::FormatText("%s/%d", {42, "text"}), "42/text");
    // Unknown and unfinished conversions stay as written.
    EXPECT_EQ(palm::FormatText("100%q %", {1}), "100%q %");
    EXPECT_EQ(palm::FormatText("%", {}), "%");
    // A huge width is capped instead of allocating gigabytes.
    EXPECT_EQ(palm::FormatText("%99999999d", {1}).size(), 999u);
    // The cast passes a null text pointer, which prints as an empty text.
    EXPECT_EQ(palm::FormatText("%s", {static_cast<const char*>(nullptr)}), "");
}

TEST(StringTable, SymbolsNameTheirNumbers) {
    palm::SetStringLanguage(palm::Language::English);
    EXPECT_EQ(palm::str::kDeviceError, 61240);
    EXPECT_EQ(palm::LoadString(palm::str::kConnectionActive), "Connection active...");
    // Code walks these runs from their first symbol; each must stay unbroken.
    struct Run {
        // The count is written out by hand, so a symbol inserted into or dropped from a run shows
        // up as a mismatch.
        int first, last, count;
    };
    // The fifth run ends on the first number of the sixth, so its 23 includes kSlotErrNone and
    // also proves that the two runs adjoin.
    const Run runs[] = {
        {palm::str::kIndicatorCaps, palm::str::kIndicatorScroll, 3},
        {palm::str::kColumnName, palm::str::kColumnAttributes, 7},
        {palm::str::kMenuAutoDisconnectNone, palm::str::kMenuAutoDisconnect3, 4},
        {palm::str::kMenuSortByName, palm::str::kMenuSortByCreator, 4},
        {palm::str::kDlpErrNone, palm::str::kSlotErrNone, 23},
        {palm::str::kSlotErrNone, palm::str::kSlotErrReserved, 16},
        {palm::str::kVfsErrNone, palm::str::kVfsErrReserved, 22},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.first);
        // Checks the distance between the symbols; the loop below then checks that the table has a
        // text for each number between them.
        EXPECT_EQ(r.last - r.first + 1, r.count);
        for (int id = r.first; id <= r.last; ++id) EXPECT_TRUE(palm::HasString(id)) << id;
    }
}

TEST(FormatText, FormatStringUsesTheTable) {
    palm::SetStringLanguage(palm::Language::English);
    EXPECT_EQ(palm::FormatString(61282, {}), "Already Open");
    // An unknown number gives an empty format, so the argument is ignored.
    EXPECT_EQ(palm::FormatString(1, {1}), "");
}

}  // namespace
