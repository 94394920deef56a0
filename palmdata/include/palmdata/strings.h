#pragma once
// The string table: every user-visible text is looked up by its number, in
// English, German or French. Each layer keeps its texts in
// palmdata/src/strings/<layer>.inc as lines
//   TALLOW_STRING(61240, DeviceError, "English", "German", "French")
// where the symbol names the number in code: str::kDeviceError, from the
// header palmdata/string_ids.h that the build makes from those lines.
//
// The language follows the user's locale: the first of LC_ALL, LC_MESSAGES
// and LANG that is set and not empty; "de..." is German, "fr..." French,
// anything else English.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "palmdata/string_ids.h"

namespace palm {

enum class Language { English = 0, German = 1, French = 2 };

// The text of string `id` in the current language; the English text when
// the translation is empty; the empty text for an unknown number. The
// reference stays valid for the life of the program. Thread-safe.
const std::string& LoadString(int id);
const std::string& LoadString(int id, Language language);

// The language LoadString uses.
Language CurrentLanguage();
// Overrides the language from the locale (tests, a setting).
void SetStringLanguage(Language language);
// Goes back to the language of the locale, read again from the environment.
void ResetStringLanguage();
// The language a locale name stands for ("de_DE.UTF-8" -> German).
Language LanguageFromLocaleName(std::string_view locale);

// Whether the table holds string `id`.
bool HasString(int id);
// Every number in the table, in table order.
std::vector<int> AllStringIds();
// Numbers that appear more than once in the table with different texts
// (should be none; the first one wins).
std::vector<int> DuplicateStringIds();

// One argument of FormatText: a number or a text.
class FormatArg {
  public:
    FormatArg(int v) : kind_(Kind::Signed), signed_(v) {}
    FormatArg(long v) : kind_(Kind::Signed), signed_(v) {}
    FormatArg(long long v) : kind_(Kind::Signed), signed_(v) {}
    FormatArg(unsigned v) : kind_(Kind::Unsigned), unsigned_(v) {}
    FormatArg(unsigned long v) : kind_(Kind::Unsigned), unsigned_(v) {}
    FormatArg(unsigned long long v) : kind_(Kind::Unsigned), unsigned_(v) {}
    FormatArg(double v) : kind_(Kind::Double), double_(v) {}
    FormatArg(const char* v) : kind_(Kind::Text), text_(v ? v : "") {}
    FormatArg(std::string_view v) : kind_(Kind::Text), text_(v) {}
    FormatArg(const std::string& v) : kind_(Kind::Text), text_(v) {}

    enum class Kind { Signed, Unsigned, Double, Text };
    Kind kind() const { return kind_; }
    long long AsSigned() const;
    unsigned long long AsUnsigned() const;
    double AsDouble() const;
    std::string AsText() const;

  private:
    Kind kind_;
    long long signed_ = 0;
    unsigned long long unsigned_ = 0;
    double double_ = 0;
    std::string_view text_;
};

// printf-style formatting of a table text with typed arguments: %s, %d, %i,
// %u, %x, %X, %o, %c, %f, %g, %e and %%, with flags (-+ 0#), width,
// precision and length modifiers (ignored: the argument knows its type).
// A conversion without an argument gives nothing; a number given for %s is
// printed in decimal, a text given for %d is printed as it is. Never reads
// past its arguments, so a bad translation cannot crash the program.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args);

// FormatText(LoadString(id), args).
std::string FormatString(int id, std::initializer_list<FormatArg> args);

}  // namespace palm
