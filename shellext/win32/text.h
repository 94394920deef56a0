#pragma once
// Text at the edge of the Windows API: our texts are UTF-8 (handheld texts
// Palm Latin bytes), the API's are UTF-16.

#include <platform/wide_text.h>

#include <string>
#include <string_view>

namespace tallowicon {

using platform::Narrow;
using platform::Widen;

// A handheld text (Palm Latin) for a control.
std::wstring PalmToWide(std::string_view palm);
// Text of the C run-time library's current locale (what strftime writes).
std::wstring LocaleToWide(const std::string& text);

}  // namespace tallowicon
