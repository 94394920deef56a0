// A handheld on a virtual USB bus: its sync endpoints carry the bytes of a
// stream descriptor (the virtual handheld's end of a socket pair), with the
// semantics of a full-speed bulk pipe: 64-byte packets, a read ends at a
// short packet, a read that is not a whole number of packets overflows when
// more is waiting. Its control endpoint answers the two port requests.

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "plink/usb_backend.h"
#include "posix_io.h"

namespace plink {

namespace {

// Plays one handheld on a bus of its own, so that the USB line can run without hardware. The
// backend owns the descriptor, and the handles it opens share one device state with it, moving
// sync bytes to and from that descriptor. Once a sync transfer finds the other end closed, the
// gone flag stays set: the device leaves the listing, cannot be opened and refuses bulk transfers.
// The options decide when the device appears and which refusals it shows.
constexpr std::uint16_t kPacket = 64;
// The top bit marks the IN direction, so 0x82 and 0x02 are the two sides of endpoint number 2.
constexpr std::uint8_t kConsoleIn = 0x81, kConsoleOut = 0x01, kSyncIn = 0x82, kSyncOut = 0x02;
constexpr std::uint8_t kBus = 1, kAddress = 7;

// Configuration 1, interface 0 (vendor class) with four bulk endpoints.
const std::vector<std::uint8_t>& ConfigDescriptor() {
    static const std::vector<std::uint8_t> kBytes = [] {
        std::vector<std::uint8_t> d = {9, 2, 0, 0, 1, 1,    0, 0x80, 50,  // configuration
                                       9, 4, 0, 0, 4, 0xFF, 0, 0,    0};  // interface 0, 4 endpoints
        // The console pair comes first. A line that merely takes the first bulk endpoint each way
        // ends up on the console, where writes vanish and reads stay silent.
        for (std::uint8_t ep : {kConsoleIn, kConsoleOut, kSyncIn, kSyncOut}) {
            std::vector<std::uint8_t> e = {7, 5, ep, 2, kPacket, 0, 0};
            d.insert(d.end(), e.begin(), e.end());
        }
        // Filled in at the end, when the size is known: 9 + 9 + 4 * 7 = 46 bytes, which fits the
        // low byte, so the high byte stays 0.
        d[2] = static_cast<std::uint8_t>(d.size());
        return d;
    }();
    return kBytes;
}

struct StreamDevice {
    int fd = -1;
    StreamUsbOptions options;
    std::atomic<bool> gone{false};  // the other end closed: the device left the bus
};

class StreamHandle : public UsbDeviceHandle {
  public:
    explicit StreamHandle(std::shared_ptr<StreamDevice> device) : device_(std::move(device)) {}

    UsbStatus ReadConfigDescriptor(std::vector<std::uint8_t>* bytes) override {
        *bytes = ConfigDescriptor();
        return UsbStatus::kOk;
    }

    UsbStatus ClaimInterface(std::uint8_t number, bool* detached) override {
        *detached = false;
        if (number != 0) return UsbStatus::kNotSupported;
        // Reported whether or not heldByKernelDriver is set; that option only decides what a
        // successful claim says about a detached driver.
        if (device_->options.driverNotDetachable) return UsbStatus::kBusy;
        *detached = device_->options.heldByKernelDriver;
        return UsbStatus::kOk;
    }

    // An unanswered request stalls, as on a device that does not know it. With both answer options
    // off, the USB line has to find its endpoints by other means.
    UsbStatus ControlIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t, std::uint16_t,
                        std::uint8_t* data, std::uint16_t length, int, int* transferred) override {
        *transferred = 0;
        if (requestType != kUsbRequestTypeVendorIn) return UsbStatus::kStall;
        std::vector<std::uint8_t> answer;
        if (request == kUsbRequestExtendedInfo && device_->options.answerExtendedInfo)
            // Two ports, IN and OUT numbers given apart: a console on 1, sync on 2.
            answer = {2, 1, 0, 0, 'c', 'n', 's', 'l', 1, 0x11, 0, 0, 's', 'y', 'n', 'c', 2, 0x22, 0, 0};
        else if (request == kUsbRequestConnectionInfo && device_->options.answerConnectionInfo)
            answer = {2, 0, 0, 1, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        else
            return UsbStatus::kStall;
        // No more than the caller's buffer holds is copied, and transferred tells how much that
        // was.
        std::size_t n = std::min<std::size_t>(answer.size(), length);
        std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n), data);
        *transferred = static_cast<int>(n);
        return UsbStatus::kOk;
    }

    UsbStatus Bulk(std::uint8_t endpoint, std::uint8_t* data, int length, int timeoutMs,
                   int* transferred) override {
        *transferred = 0;
        if (device_->gone) return UsbStatus::kNoDevice;
        switch (endpoint) {
            case kSyncIn:
                return ReadSync(data, length, timeoutMs, transferred);
            case kSyncOut:
                if (!lines::WriteAll(device_->fd, data, static_cast<std::size_t>(length), timeoutMs, true)) {
                    // A failed write counts as an unplugged device. The flag is in the shared
                    // state, so the backend stops listing the device as well.
                    device_->gone = true;
                    return UsbStatus::kNoDevice;
                }
                *transferred = length;
                return UsbStatus::kOk;
            case kConsoleOut:
                *transferred = length;  // nobody listens on the console
                return UsbStatus::kOk;
            case kConsoleIn:
                // Waits out the whole timeout, as a read from a silent endpoint would; returning
                // at once would let a polling caller spin.
                std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
                return UsbStatus::kTimeout;
            default:
                return UsbStatus::kStall;
        }
    }

  private:
    UsbStatus ReadSync(std::uint8_t* data, int length, int timeoutMs, int* transferred) {
        pollfd p{device_->fd, POLLIN, 0};
        // Poll also wakes when the other end closes. The read below then returns 0, which is taken
        // as the device leaving the bus.
        int r = poll(&p, 1, timeoutMs);
        if (r == 0) return UsbStatus::kTimeout;
        if (r < 0) return UsbStatus::kFailed;
        int waiting = lines::BytesWaiting(device_->fd);
        // With 128 bytes waiting, a read of 100 overflows, as 100 is not a multiple of 64. A read
        // of 64 succeeds and leaves the rest for the next one.
        if (length % kPacket != 0 && waiting > length) return UsbStatus::kOverflow;
        ssize_t n = ::read(device_->fd, data, static_cast<std::size_t>(length));
        if (n <= 0) {
            device_->gone = true;
            return UsbStatus::kNoDevice;
        }
        *transferred = static_cast<int>(n);
        return UsbStatus::kOk;
    }

    std::shared_ptr<StreamDevice> device_;
};

class StreamBackend : public UsbBackend {
  public:
    // The moment of appearance is fixed here on the steady clock, so changes to the system time do
    // not shift it.
    StreamBackend(int fd, const StreamUsbOptions& options)
        : device_(std::make_shared<StreamDevice>()),
          arrival_(std::chrono::steady_clock::now() + std::chrono::milliseconds(options.appearAfterMs)) {
        device_->fd = fd;
        device_->options = options;
    }
    ~StreamBackend() override {
        // Closed with the backend and not with a handle, so that a line can close the device and
        // open it again on the same stream.
        if (device_->fd >= 0) ::close(device_->fd);
    }

    bool Start(std::string*) override { return true; }

    std::vector<UsbDeviceRef> Devices() override {
        // Before its time the device is missing from the list, just as after it has gone, so
        // callers see a handheld that is not connected.
        if (device_->gone || std::chrono::steady_clock::now() < arrival_) return {};
        UsbDeviceRef ref;
        ref.id = device_->options.id;
        ref.bus = kBus;
        ref.address = kAddress;
        return {ref};
    }

    std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRef& device, UsbStatus* status) override {
        if (device_->gone || device.bus != kBus || device.address != kAddress) {
            *status = UsbStatus::kNoDevice;
            return nullptr;
        }
        // Comes after the presence check, so a device that has gone reports kNoDevice even when
        // access is denied.
        if (device_->options.deniedAccess) {
            *status = UsbStatus::kAccess;
            return nullptr;
        }
        *status = UsbStatus::kOk;
        return std::make_unique<StreamHandle>(device_);
    }

    // Sleeps the full time, even if the device appears meanwhile; the caller's next search then
    // finds it through Devices.
    void WaitForArrival(int milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

  private:
    std::shared_ptr<StreamDevice> device_;
    std::chrono::steady_clock::time_point arrival_;
};

}  // namespace

// The backend takes over the descriptor and closes it when its last owner lets go, so the caller
// must not close it too.
std::shared_ptr<UsbBackend> MakeStreamUsbBackend(int fd, const StreamUsbOptions& options) {
    return std::make_shared<StreamBackend>(fd, options);
}

}  // namespace plink
