// The console on Windows: console modes, the screen buffer, the console
// control handler.

#include "platform/console.h"

// windows.h before the headers that build on it.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <cstring>

#include "platform/wide_text.h"

namespace platform {
namespace {

std::atomic<void (*)()> g_handler{nullptr};

// Runs on a thread the system starts for the event.
BOOL WINAPI OnControl(DWORD event) {
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
    auto handler = g_handler.load();
    if (!handler) return FALSE;
    handler();
    return TRUE;
}

HANDLE Handle(StandardStream stream) {
    switch (stream) {
        case StandardStream::kInput:
            return ::GetStdHandle(STD_INPUT_HANDLE);
        case StandardStream::kOutput:
            return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case StandardStream::kError:
            break;
    }
    return ::GetStdHandle(STD_ERROR_HANDLE);
}

}  // namespace

std::vector<std::string> ProgramArguments(int argc, char** argv) {
    std::vector<std::string> arguments;
    int count = 0;
    if (wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) arguments.push_back(Narrow(wide[i]));
        ::LocalFree(wide);
        return arguments;
    }
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : arguments;
}

void UseUtf8Console() {
    ::SetConsoleOutputCP(CP_UTF8);
}

bool IsTerminal(StandardStream stream) {
    // Only a console has a console mode; the null device and pipes fail.
    const HANDLE handle = Handle(stream);
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !::GetConsoleMode(handle, &mode)) return false;
    if (stream != StandardStream::kInput && !(mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        ::SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    return true;
}

int TerminalColumns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) return 0;
    return info.srWindow.Right - info.srWindow.Left + 1;
}

void OnInterrupt(void (*handler)()) {
    g_handler.store(handler);
    ::SetConsoleCtrlHandler(OnControl, TRUE);
}

void QuitAtOnce(const char* message, int code) {
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), message, static_cast<DWORD>(std::strlen(message)), &written,
                nullptr);
    // Other threads stop where they are, as _exit leaves them: one of them
    // may hold the C runtime's locks that ExitProcess's clean-up would take.
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));  // not reached
}

}  // namespace platform
