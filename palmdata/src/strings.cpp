/*
 * Serves numbered texts in English, German or French and fills printf-style formats with typed
 * arguments. The included lists expand into a constant array, which the first lookup turns into a
 * hash index and ready-made strings that later calls just read. A language set by the caller takes
 * precedence over the one derived from the environment. FormatString joins the two halves: it
 * loads a text in the current language and hands it to FormatText, which rebuilds each conversion
 * to suit its argument instead of passing the text to snprintf.
 */
#include "palmdata/strings.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unordered_map>

namespace palm {

namespace {

struct StringEntry {
    int id;
    const char* text[3];  // English, German, French
};

// Each use in the included lists becomes one array row with its trailing comma; `symbol` plays no
// part in the row.
#define TALLOW_STRING(id, symbol, en, de, fr) {id, {en, de, fr}},
const StringEntry kStrings[] = {
#include "strings/app.inc"
#include "strings/cards.inc"
#include "strings/core.inc"
#include "strings/desktop.inc"
#include "strings/device.inc"
#include "strings/dlp.inc"
#include "strings/link.inc"
#include "strings/modules.inc"
#include "strings/properties.inc"
#include "strings/sim.inc"
#include "strings/usbtool.inc"
#include "strings/window.inc"
    {0, {"", "", ""}},  // keeps the table non-empty
};
#undef TALLOW_STRING

// Leaves out the closing placeholder row, so id 0 is not found unless a list defines it.
constexpr std::size_t kStringCount = sizeof kStrings / sizeof kStrings[0] - 1;

// The texts as std::string, built once; lookups never change it afterwards.
struct Table {
    std::unordered_map<int, std::size_t> index;  // id -> first entry with it
    // Rows run parallel to kStrings, so one row number from `index` serves all three languages.
    std::vector<std::string> texts[3];
    std::vector<int> duplicates;

    Table() {
        for (auto& t : texts) t.reserve(kStringCount);
        for (std::size_t i = 0; i < kStringCount; ++i) {
            const StringEntry& e = kStrings[i];
            for (int l = 0; l < 3; ++l) {
                // A missing or empty translation falls back to the English text, and a missing
                // English text becomes an empty string.
                const char* text = e.text[l] && *e.text[l] ? e.text[l] : e.text[0];
                texts[l].emplace_back(text ? text : "");
            }
            // emplace leaves an existing id alone, so the first row keeps the number and later
            // ones are just compared with it.
            auto [it, added] = index.emplace(e.id, i);
            if (!added) {
                // Two layers may quote the same text under its number; only
                // different texts under one number are a conflict.
                const StringEntry& f = kStrings[it->second];
                // The raw texts are compared, before any fallback to English: a translation
                // present in one row and absent in the other is a conflict too.
                for (int l = 0; l < 3; ++l)
                    if (std::string_view(f.text[l] ? f.text[l] : "") !=
                        std::string_view(e.text[l] ? e.text[l] : ""))
                        duplicates.push_back(e.id);
            }
        }
        std::sort(duplicates.begin(), duplicates.end());
        duplicates.erase(std::unique(duplicates.begin(), duplicates.end()), duplicates.end());
    }
};

// A function-local static is built once, on first use, even when several threads arrive together.
const Table& GetTable() {
    static const Table table;
    return table;
}

constexpr int kFromLocale = -1;
std::atomic<int> g_override{kFromLocale};
std::once_flag g_localeOnce;
std::atomic<int> g_localeLanguage{0};

// The first variable that is set and not empty decides, even if its language is not offered here:
// LC_ALL=C with LANG=de_DE gives English.
Language LanguageFromEnvironment() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && *value) return LanguageFromLocaleName(value);
    }
    return Language::English;
}

}  // namespace

// Looks at the two-letter language code in either case: "de", "DE_at" and "de_DE.UTF-8" are
// German. A third letter makes it another code, so "deu" ends up as English.
Language LanguageFromLocaleName(std::string_view locale) {
    if (locale.size() >= 2) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        char a = lower(locale[0]), b = lower(locale[1]);
        // The cast matters: isalpha is undefined for a negative char other than EOF.
        bool whole = locale.size() == 2 || !std::isalpha(static_cast<unsigned char>(locale[2]));
        if (whole && a == 'd' && b == 'e') return Language::German;
        if (whole && a == 'f' && b == 'r') return Language::French;
    }
    return Language::English;
}

// Without an override, the environment is read on the first such call and the answer is kept for
// later ones.
Language CurrentLanguage() {
    int o = g_override.load(std::memory_order_relaxed);
    if (o != kFromLocale) return static_cast<Language>(o);
    std::call_once(g_localeOnce, [] { g_localeLanguage.store(static_cast<int>(LanguageFromEnvironment())); });
    return static_cast<Language>(g_localeLanguage.load(std::memory_order_relaxed));
}

void SetStringLanguage(Language language) {
    g_override.store(static_cast<int>(language));
}

// Drops the override and reads the environment afresh; CurrentLanguage by itself would keep the
// value of its single reading.
void ResetStringLanguage() {
    g_localeLanguage.store(static_cast<int>(LanguageFromEnvironment()));
    g_override.store(kFromLocale);
}

// The reference points to static storage, so it stays valid while the program runs. An unknown id
// gives an empty text; HasString tells that apart from a text that is really empty.
const std::string& LoadString(int id, Language language) {
    static const std::string empty;
    const Table& table = GetTable();
    auto it = table.index.find(id);
    if (it == table.index.end()) return empty;
    int l = static_cast<int>(language);
    // A language value outside the three columns is served in English.
    if (l < 0 || l > 2) l = 0;
    return table.texts[l][it->second];
}

const std::string& LoadString(int id) {
    return LoadString(id, CurrentLanguage());
}

bool HasString(int id) {
    const Table& table = GetTable();
    return table.index.count(id) != 0;
}

// Lists ids in row order, repeats included, straight from the array and without building the
// table.
std::vector<int> AllStringIds() {
    std::vector<int> ids;
    ids.reserve(kStringCount);
    for (std::size_t i = 0; i < kStringCount; ++i) ids.push_back(kStrings[i].id);
    return ids;
}

std::vector<int> DuplicateStringIds() {
    return GetTable().duplicates;
}

// ---------------------------------------------------------------------------
// FormatText

long long FormatArg::AsSigned() const {
    switch (kind_) {
        case Kind::Signed:
            return signed_;
        case Kind::Unsigned:
            return static_cast<long long>(unsigned_);
        case Kind::Double:
            return static_cast<long long>(double_);
        case Kind::Text:
            return 0;
    }
    return 0;
}

// Negative values wrap modulo 2^64: -1 becomes 18446744073709551615. A double goes through long
// long first, because converting -1.0 straight to an unsigned type is undefined.
unsigned long long FormatArg::AsUnsigned() const {
    switch (kind_) {
        case Kind::Signed:
            return static_cast<unsigned long long>(signed_);
        case Kind::Unsigned:
            return unsigned_;
        case Kind::Double:
            return static_cast<unsigned long long>(static_cast<long long>(double_));
        case Kind::Text:
            return 0;
    }
    return 0;
}

double FormatArg::AsDouble() const {
    switch (kind_) {
        case Kind::Signed:
            return static_cast<double>(signed_);
        case Kind::Unsigned:
            return static_cast<double>(unsigned_);
        case Kind::Double:
            return double_;
        case Kind::Text:
            return 0;
    }
    return 0;
}

std::string FormatArg::AsText() const {
    switch (kind_) {
        case Kind::Signed:
            return std::to_string(signed_);
        case Kind::Unsigned:
            return std::to_string(unsigned_);
        case Kind::Double: {
            char buf[64];
            // %g keeps six significant digits: 1234567.0 comes out as 1.23457e+06.
            std::snprintf(buf, sizeof buf, "%g", double_);
            return buf;
        }
        case Kind::Text:
            return std::string(text_);
    }
    return {};
}

namespace {

// Runs snprintf with a conversion we built ourselves from checked parts, so
// the format and the argument type always agree.
template <typename T>
std::string FormatOne(const std::string& pattern, T value) {
    char buf[128];
    int n = std::snprintf(buf, sizeof buf, pattern.c_str(), value);
    if (n < 0) return {};
    // snprintf returns the full length without the terminator, so up to 127 characters fit. A
    // longer result, such as one from a width of 200, is formatted again into a string of the
    // right size.
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern.c_str(), value);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Cuts before it pads, counting bytes both times: "abcdef" with width 6 and precision 3, aligned
// right, becomes three spaces and "abc".
std::string Pad(std::string text, bool left, int width, std::size_t precision, bool hasPrecision) {
    if (hasPrecision && text.size() > precision) text.resize(precision);
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) {
        std::string pad(static_cast<std::size_t>(width) - text.size(), ' ');
        text = left ? text + pad : pad + text;
    }
    return text;
}

}  // namespace

// Walks the format once and takes arguments from left to right. Literal percent signs and unknown
// conversions use up no argument, and surplus arguments are ignored.
std::string FormatText(std::string_view format, std::initializer_list<FormatArg> args) {
    std::string out;
    out.reserve(format.size() + 16 * args.size());
    auto next = args.begin();
    std::size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        std::size_t start = i++;
        if (i < format.size() && format[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        std::string flags;
        while (i < format.size() && std::string_view("-+ 0#").find(format[i]) != std::string_view::npos)
            flags += format[i++];
        // Width and precision are capped, so a wild translation cannot ask
        // for gigabytes of padding.
        int width = 0;
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
            // Capping after each digit also keeps the product from overflowing: 5000 runs through
            // 5, 50 and 500 to 999.
            width = std::min(width * 10 + (format[i] - '0'), 999);
            ++i;
        }
        bool hasPrecision = false;
        int precision = 0;
        if (i < format.size() && format[i] == '.') {
            // A dot without digits means precision 0, as in printf, so "%.s" prints no text.
            hasPrecision = true;
            ++i;
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
                precision = std::min(precision * 10 + (format[i] - '0'), 999);
                ++i;
            }
        }
        // Length modifiers are dropped, because the rebuilt pattern adds the "ll" that matches the
        // long long arguments passed below.
        while (i < format.size() && std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos)
            ++i;
        if (i >= format.size()) {
            out.append(format.substr(start));  // an unfinished conversion stays as written
            break;
        }
        char conv = format[i++];
        std::string_view known("diuxXocsfFgGeE");
        // This also catches `n`, `p` and `*`: they are copied as written, so a "%n" in a text does
        // not reach snprintf.
        if (known.find(conv) == std::string_view::npos) {
            out.append(format.substr(start, i - start));
            continue;
        }
        if (next == args.end()) continue;  // no argument: nothing
        const FormatArg& arg = *next++;

        std::string pattern = "%" + flags;
        // Leading zeros were taken as flags, so "%08x" arrives here as flag 0 and width 8, and a
        // width of 0 means none was given.
        if (width) pattern += std::to_string(width);
        if (hasPrecision) pattern += "." + std::to_string(precision);
        bool left = flags.find('-') != std::string::npos;

        // The kind of the argument outranks the letter: text under a numeric conversion is printed
        // as padded text, and a number under `s` as its decimal form.
        switch (conv) {
            case 'd':
            case 'i':
                if (arg.kind() == FormatArg::Kind::Text)
                    out += Pad(arg.AsText(), left, width, 0, false);
                else
                    out += FormatOne(pattern + "lld", arg.AsSigned());
                break;
            case 'u':
            case 'x':
            case 'X':
            case 'o':
                if (arg.kind() == FormatArg::Kind::Text)
                    out += Pad(arg.AsText(), left, width, 0, false);
                else
                    out += FormatOne(pattern + "ll" + conv, arg.AsUnsigned());
                break;
            // Yields one byte: the first of a text, or a number narrowed to char.
            case 'c':
                if (arg.kind() == FormatArg::Kind::Text)
                    out += Pad(arg.AsText().substr(0, 1), left, width, 0, false);
                else
                    out += Pad(std::string(1, static_cast<char>(arg.AsSigned())), left, width, 0, false);
                break;
            case 's':
                out += Pad(arg.AsText(), left, width, static_cast<std::size_t>(precision), hasPrecision);
                break;
            default:  // floating point
                if (arg.kind() == FormatArg::Kind::Text)
                    out += Pad(arg.AsText(), left, width, 0, false);
                else
                    out += FormatOne(pattern + conv, arg.AsDouble());
                break;
        }
    }
    return out;
}

// An id without a text gives an empty result, whatever the arguments.
std::string FormatString(int id, std::initializer_list<FormatArg> args) {
    return FormatText(LoadString(id), args);
}

}  // namespace palm
