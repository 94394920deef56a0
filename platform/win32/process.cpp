#include "platform/process.h"

// windows.h before the headers that build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <filesystem>

#include "platform/wide_text.h"

namespace platform {
namespace {

// One argument quoted as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled, and the quote escaped.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments) {
    const std::filesystem::path path(Widen(program));
    std::wstring commandLine = Quoted(path.wstring());
    for (const auto& a : arguments) commandLine += L" " + Quoted(Widen(a));
    const std::wstring folder = path.has_parent_path() ? path.parent_path().wstring() : std::wstring();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!::CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          folder.empty() ? nullptr : folder.c_str(), &startup, &info))
        return false;
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);  // not waited for; Windows leaves no zombie
    return true;
}

bool OpenWithDesktop(const std::string& pathOrUrl) {
    const auto result = reinterpret_cast<INT_PTR>(
        ::ShellExecuteW(nullptr, L"open", Widen(pathOrUrl).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;  // the documented threshold of success
}

}  // namespace platform
