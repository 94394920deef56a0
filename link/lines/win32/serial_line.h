#pragma once
// The serial line on a Windows COM port.

#include <windows.h>

#include <cstdint>
#include <string>

#include "plink/socket.h"

namespace plink::lines {

// What the driver says about its queues and the flow control lines
// (ClearCommError).
struct CommStatus {
    std::uint32_t inQueue = 0;
    std::uint32_t outQueue = 0;
    bool ctsHold = false;
    bool dsrHold = false;
};
// Reads the status of an open port; false when the driver refuses. Tests
// replace it: wine's serial driver reports nothing waiting on a pty.
using CommStatusProbe = bool (*)(HANDLE port, CommStatus* status);
bool DriverCommStatus(HANDLE port, CommStatus* status);
void SetCommStatusProbe(CommStatusProbe probe);  // nullptr: the driver's

// The device path Windows opens for "COMn": COM10 and above only exist as
// "\\.\COMn".
std::wstring ComDevicePath(int number);

class SerialPort : public LinePort {
  public:
    explicit SerialPort(std::wstring path);
    ~SerialPort() override;
    // Opens and configures the device at 9600 bit/s; the system's reason
    // for a failure in *why.
    bool TryOpen(std::string* why);

    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) override;
    bool Write(const std::uint8_t* data, std::size_t length) override;
    int SetSpeed(std::uint32_t bitRate) override;
    bool Calling() override;
    std::uint32_t Speed() const override { return speed_; }
    void Close() override;

  private:
    // Waits for the overlapped operation until `deadlineMs`; cancels it
    // when the time is up. The bytes moved, or -1 when the operation failed.
    long Finish(OVERLAPPED* operation, std::int64_t deadlineMs);
    // Waits (bounded) until the driver has sent what it holds; false when
    // the output is still stuck.
    bool Drain();

    std::wstring path_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    HANDLE event_ = nullptr;
    std::uint32_t speed_ = 9600;
};

int OpenSerialLine(LinkSocket* socket, const std::wstring& path, const std::string& name);

}  // namespace plink::lines
