/*
 * Turns handheld names and desktop paths into terminal text with control characters spelled out.
 * ShownText decodes one handheld byte at a time, while ShownPath scans finished UTF-8. Both share
 * one control test and one escape writer.
 */
#include "shown_text.h"

#include <cstdio>

#include "palmdata/palm_text.h"

namespace cli {

namespace {

bool IsControl(char32_t u) {
    return u < 0x20 || u == 0x7F || (u >= 0x80 && u < 0xA0);
}

void AppendEscaped(std::string& out, unsigned code) {
    // Callers pass single byte values, so the escape needs four characters and a terminator.
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", code);
    out += buf;
}

constexpr unsigned char kC1Lead = 0xC2;  // UTF-8 lead byte of U+0080..U+00BF

}  // namespace

std::string ShownText(const std::string& palmText, LineBreaks lineBreaks) {
    std::string out;
    out.reserve(palmText.size());
    for (unsigned char c : palmText) {
        const char32_t u = palm::PalmCharToUnicode(c);
        if (u == '\n' && lineBreaks == LineBreaks::kKeep) {
            out += '\n';
        } else if (IsControl(u)) {
            AppendEscaped(out, c);
        } else if (u == '\\') {
            // Undoubled, a name spelling out \x0A would look like one holding that byte.
            out += "\\\\";
        } else {
            out += palm::PalmToUtf8(std::string_view(reinterpret_cast<const char*>(&c), 1));
        }
    }
    return out;
}

std::string ShownPath(const std::string& utf8Path) {
    std::string out;
    out.reserve(utf8Path.size());
    for (std::size_t i = 0; i < utf8Path.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8Path[i]);
        if (c < 0x20 || c == 0x7F) {
            AppendEscaped(out, c);
        } else if (c == kC1Lead && i + 1 < utf8Path.size() &&
                   IsControl(static_cast<unsigned char>(utf8Path[i + 1]))) {
            // After C2 the second byte equals the code point: C2 85 is U+0085, shown as \x85, and
            // ++i consumes it.
            AppendEscaped(out, static_cast<unsigned char>(utf8Path[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace cli
