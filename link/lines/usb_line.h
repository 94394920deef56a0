#pragma once
// The USB line: finds a handheld by vendor and product (the settings'
// records first, then the built-in list), claims its interface and moves
// the bytes of the sync port over two bulk endpoints.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/settings_store.h"
#include "plink/socket.h"
#include "plink/usb_backend.h"

namespace plink::lines {

// Times of the USB line (milliseconds); tests shrink them.
struct UsbLineTiming {
    int attemptMs = 100;      // what one failed search counts against a wait
    int retryPauseMs = 250;   // pause before a write that made no progress is retried
    int writeLimitMs = 5000;  // a write that makes no progress this long drops the rest of the packet
    int controlMs = 1000;     // the port requests before the first transfer
};
UsbLineTiming& UsbTiming();

// Bytes asked for per bulk read: the line's read buffer. Extra bytes of one
// read serve the next packet (the generic read-ahead keeps them).
inline constexpr int kUsbReadBuffer = 1024;

class UsbPort : public LinePort {
  public:
    explicit UsbPort(std::shared_ptr<UsbBackend> backend);
    ~UsbPort() override;

    // One search over the bus; true when a handheld is now held.
    bool FindOnce();
    // Searches until a handheld is found, each failed search counting
    // attemptMs against timeoutMs (1: exactly one search). 0 or -1.
    int WaitForDevice(int timeoutMs);
    // The device node of the held handheld, "" when none.
    std::string DevicePath() const;
    UsbDeviceId DeviceId() const { return device_.id; }
    // The endpoints in use (0 until the first transfer chose them).
    std::uint8_t InEndpoint() const { return in_; }
    std::uint8_t OutEndpoint() const { return out_; }

    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) override;
    bool Write(const std::uint8_t* data, std::size_t length) override;
    bool Calling() override;
    void Close() override;

  private:
    bool OpenPipes();
    void AskSyncPort();
    void Lost();
    // Sets the line-trouble text; new texts also go to stderr, as nobody
    // else hears of a search that fails while the program polls.
    void Trouble(const std::string& text);

    std::shared_ptr<UsbBackend> backend_;
    platform::SettingsStore settings_;
    std::unique_ptr<UsbDeviceHandle> handle_;
    UsbDeviceRef device_;
    UsbInterface interface_;
    std::uint8_t in_ = 0, out_ = 0;
    std::uint8_t syncIn_ = 0, syncOut_ = 0;  // the handheld's own answer, with direction bits
    int readSize_ = kUsbReadBuffer;
    std::string lastTrouble_;
};

int OpenUsbLine(LinkSocket* socket);

}  // namespace plink::lines
