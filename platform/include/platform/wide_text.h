#pragma once
// UTF-8 ↔ UTF-16 at the edge of the Windows API: our strings are UTF-8,
// the API's wide strings UTF-16. Windows only.

#include <string>
#include <string_view>

namespace platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The text of a Windows error code (GetLastError, WSAGetLastError).
std::string WindowsErrorText(unsigned long code);

}  // namespace platform
