/*
 * Turns handheld and locale bytes into wide text, the former by way of UTF-8.
 */
#include "text.h"

#include <palmdata/palm_text.h>

#include <cstdlib>
#include <vector>

namespace tallowicon {

std::wstring PalmToWide(std::string_view palm) {
    return Widen(palm::PalmToUtf8(palm));
}

std::wstring LocaleToWide(const std::string& text) {
    const std::size_t n = std::mbstowcs(nullptr, text.c_str(), 0);
    // Bytes the locale cannot decode are passed to Widen instead.
    if (n == static_cast<std::size_t>(-1)) return Widen(text);
    std::vector<wchar_t> wide(n + 1, L'\0');
    std::mbstowcs(wide.data(), text.c_str(), n + 1);
    return std::wstring(wide.data(), n);
}

}  // namespace tallowicon
