// The serial line on a Windows COM port: overlapped reads and writes, each
// wait bounded, so a silent or stuck driver never holds the link.

#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "../../src/link_internal.h"
#include "palmdata/strings.h"
#include "platform/wide_text.h"
#include "serial_line.h"

namespace plink::lines {

namespace {
constexpr DWORD kDriverQueueBytes = 4096;
constexpr std::uint32_t kHandshakeAbove = 9600;  // bit/s: RTS/CTS above this
// A read returns what has arrived at once, else waits this long for the
// first byte: the link reads ahead and needs bytes as they come.
constexpr DWORD kFirstByteWaitMs = 500;
constexpr DWORD kWriteMsPerByte = 15;
constexpr DWORD kWriteConstantMs = 500;
// Time a cancelled operation gets to report what it moved.
constexpr DWORD kCancelWaitMs = 1000;
// Bytes still queued for sending go out before the bit rate changes or the
// port closes (the session's last acknowledgement among them), within this.
constexpr std::int64_t kDrainMs = 1000;
constexpr DWORD kDrainPollMs = 5;

CommStatusProbe g_probe = nullptr;

DWORD WaitMs(std::int64_t deadlineMs) {
    const std::int64_t left = deadlineMs - LinkNowMs();
    return static_cast<DWORD>(std::clamp<std::int64_t>(left, 0, 60000));
}

std::string LastErrorText() {
    return platform::WindowsErrorText(GetLastError());
}

}  // namespace

bool DriverCommStatus(HANDLE port, CommStatus* status) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(port, &errors, &stat)) return false;
    status->inQueue = stat.cbInQue;
    status->outQueue = stat.cbOutQue;
    status->ctsHold = stat.fCtsHold != 0;
    status->dsrHold = stat.fDsrHold != 0;
    return true;
}

void SetCommStatusProbe(CommStatusProbe probe) {
    g_probe = probe;
}

std::wstring ComDevicePath(int number) {
    const std::wstring plain = L"COM" + std::to_wstring(number);
    return number > 9 ? L"\\\\.\\" + plain : plain;
}

SerialPort::SerialPort(std::wstring path) : path_(std::move(path)) {}
SerialPort::~SerialPort() {
    Close();
}

bool SerialPort::TryOpen(std::string* why) {
    handle_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
        *why = LastErrorText();
        return false;
    }
    event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!event_) {
        *why = LastErrorText();
        Close();
        return false;
    }
    SetupComm(handle_, kDriverQueueBytes, kDriverQueueBytes);
    if (SetSpeed(speed_) < 0) {
        *why = LastErrorText();
        Close();
        return false;
    }
    return true;
}

bool SerialPort::Drain() {
    const std::int64_t end = LinkNowMs() + kDrainMs;
    CommStatus s;
    while (DriverCommStatus(handle_, &s) && s.outQueue > 0) {
        if (LinkNowMs() >= end) return false;
        Sleep(kDrainPollMs);
    }
    return true;
}

int SerialPort::SetSpeed(std::uint32_t bitRate) {
    if (handle_ == INVALID_HANDLE_VALUE) return -1;
    Drain();
    COMMTIMEOUTS t{};
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = MAXDWORD;
    t.ReadTotalTimeoutConstant = kFirstByteWaitMs;
    t.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    t.WriteTotalTimeoutConstant = kWriteConstantMs;
    if (!SetCommTimeouts(handle_, &t)) return -1;
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle_, &dcb)) return -1;
    dcb.BaudRate = bitRate;
    dcb.fBinary = TRUE;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.fParity = FALSE;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    const bool handshake = bitRate > kHandshakeAbove;
    dcb.fOutxCtsFlow = handshake ? TRUE : FALSE;
    dcb.fRtsControl = handshake ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle_, &dcb)) return -1;
    speed_ = bitRate;
    return 0;
}

long SerialPort::Finish(OVERLAPPED* operation, std::int64_t deadlineMs) {
    DWORD moved = 0;
    if (GetLastError() != ERROR_IO_PENDING) return -1;
    if (WaitForSingleObject(event_, WaitMs(deadlineMs)) != WAIT_OBJECT_0) {
        CancelIoEx(handle_, operation);
        // The operation must end before its OVERLAPPED goes away.
        if (WaitForSingleObject(event_, kCancelWaitMs) != WAIT_OBJECT_0) return -1;
    }
    if (GetOverlappedResult(handle_, operation, &moved, FALSE)) return static_cast<long>(moved);
    return GetLastError() == ERROR_OPERATION_ABORTED ? static_cast<long>(moved) : -1;
}

long SerialPort::Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) {
    if (handle_ == INVALID_HANDLE_VALUE) return -1;
    for (;;) {
        // Ask for what has arrived, at least one byte: a read of more waits
        // for its whole time-out on drivers that do not end it at the first
        // bytes (wine's, some virtual ports).
        CommStatus s;
        const std::size_t waiting =
            DriverCommStatus(handle_, &s) ? std::max<std::size_t>(s.inQueue, 1) : length;
        const DWORD want = static_cast<DWORD>(std::min({length, waiting, std::size_t{kDriverQueueBytes}}));
        OVERLAPPED o{};
        o.hEvent = event_;
        ResetEvent(event_);
        DWORD got = 0;
        long n = ReadFile(handle_, buffer, want, &got, &o) ? static_cast<long>(got) : Finish(&o, deadlineMs);
        if (n != 0) return n;
        if (WaitMs(deadlineMs) == 0) return 0;
    }
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t length) {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    std::size_t done = 0;
    while (done < length) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(length - done, kDriverQueueBytes));
        // The driver's own write limit, and a little more for the wait.
        const std::int64_t deadline = LinkNowMs() + kWriteMsPerByte * chunk + 2 * kWriteConstantMs;
        OVERLAPPED o{};
        o.hEvent = event_;
        ResetEvent(event_);
        DWORD put = 0;
        long n =
            WriteFile(handle_, data + done, chunk, &put, &o) ? static_cast<long>(put) : Finish(&o, deadline);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool SerialPort::Calling() {
    if (handle_ == INVALID_HANDLE_VALUE) return false;
    CommStatus s;
    const bool known = g_probe ? g_probe(handle_, &s) : DriverCommStatus(handle_, &s);
    return known && (s.inQueue > 0 || s.outQueue > 0 || s.ctsHold || s.dsrHold);
}

void SerialPort::Close() {
    if (handle_ != INVALID_HANDLE_VALUE) {
        // Output is dropped only when it is stuck: on a pty the purge would
        // also take what the peer has not read yet, the last
        // acknowledgement among it.
        const DWORD output = Drain() ? 0 : PURGE_TXABORT | PURGE_TXCLEAR;
        PurgeComm(handle_, PURGE_RXABORT | PURGE_RXCLEAR | output);
        CloseHandle(handle_);
    }
    if (event_) CloseHandle(event_);
    handle_ = INVALID_HANDLE_VALUE;
    event_ = nullptr;
}

int OpenSerialLine(LinkSocket* socket, const std::wstring& path, const std::string& name) {
    auto port = std::make_unique<SerialPort>(path);
    std::string why;
    if (!port->TryOpen(&why)) {
        SetLinkErrorText(palm::FormatString(palm::str::kPortCannotOpen, {name, why}));
        errno = kErrPortOpen;
        return -1;
    }
    socket->device->port = std::move(port);
    return 0;
}

}  // namespace plink::lines
