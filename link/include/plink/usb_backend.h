#pragma once
// The USB transfer interface the line and the detection utility use: the
// libusb implementation (MakeLibusbBackend) and a virtual handheld device
// whose sync endpoints carry the bytes of a stream (MakeStreamUsbBackend),
// siblings behind one small interface.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plink/usb.h"

namespace plink {

enum class UsbStatus {
    kOk,
    kTimeout,       // nothing (more) within the time limit
    kNoDevice,      // the device is gone
    kAccess,        // no permission on the device node
    kBusy,          // the interface is held by a driver or another program
    kNotSupported,  // the request or the driver detach is not supported
    kOverflow,      // the device sent more than the buffer could take
    kStall,         // the endpoint refused the request
    kFailed,        // anything else
};
const char* UsbStatusText(UsbStatus status);

// A device on the bus as the enumeration found it.
struct UsbDeviceRef {
    UsbDeviceId id;
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    // The device node (/dev/bus/usb/BBB/DDD) that permissions apply to.
    std::string Node() const;
    bool SameDevice(const UsbDeviceRef& other) const {
        return bus == other.bus && address == other.address && id == other.id;
    }
};

class UsbDeviceHandle {
  public:
    virtual ~UsbDeviceHandle() = default;
    // The raw configuration descriptor with everything that follows it.
    virtual UsbStatus ReadConfigDescriptor(std::vector<std::uint8_t>* bytes) = 0;
    // Claims an interface, detaching a kernel driver that holds it (it is
    // given back when the handle closes). *detached: a driver was detached.
    virtual UsbStatus ClaimInterface(std::uint8_t number, bool* detached) = 0;
    // A control transfer from the device; *transferred bytes arrived.
    virtual UsbStatus ControlIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                                std::uint16_t index, std::uint8_t* data, std::uint16_t length, int timeoutMs,
                                int* transferred) = 0;
    // A bulk transfer; IN when the endpoint has the direction bit. Partial
    // transfers report *transferred together with kTimeout.
    virtual UsbStatus Bulk(std::uint8_t endpoint, std::uint8_t* data, int length, int timeoutMs,
                           int* transferred) = 0;
};

class UsbBackend {
  public:
    virtual ~UsbBackend() = default;
    // Prepares the bus; false with the reason in *why when there is no USB
    // on this machine (nothing to enumerate).
    virtual bool Start(std::string* why) = 0;
    virtual std::vector<UsbDeviceRef> Devices() = 0;
    virtual std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRef& device, UsbStatus* status) = 0;
    // Waits up to `milliseconds` for a device to arrive: returns early on a
    // hot-plug arrival where the platform tells, else after the time.
    virtual void WaitForArrival(int milliseconds) = 0;
    virtual bool HasHotplug() const { return false; }
};

// The backend of new USB lines: libusb unless replaced. nullptr restores it.
void UsbSetBackend(std::shared_ptr<UsbBackend> backend);
std::shared_ptr<UsbBackend> UsbCurrentBackend();
std::shared_ptr<UsbBackend> MakeLibusbBackend();

// A handheld on a virtual bus whose sync endpoints carry the bytes of
// stream descriptor `fd` (taken over): one interface with a console pair
// (0x81/0x01) and the sync pair (0x82/0x02) of 64-byte packets, answering
// both port requests. For tests and the virtual handheld.
struct StreamUsbOptions {
    UsbDeviceId id{0x0830, 0x0060};
    bool answerExtendedInfo = true;    // false: request 0x04 stalls
    bool answerConnectionInfo = true;  // false: request 0x03 stalls too
    bool deniedAccess = false;         // Open fails with kAccess
    bool heldByKernelDriver = false;   // Claim detaches a driver (reported once)
    bool driverNotDetachable = false;  // Claim fails with kBusy
    int appearAfterMs = 0;             // joins the bus this long after the backend was made
};
std::shared_ptr<UsbBackend> MakeStreamUsbBackend(int fd, const StreamUsbOptions& options = {});

// The device path of the device the USB line of `descriptor` found ("" when
// none yet), after a search (one attempt, no wait).
std::string UsbFindDevice(int descriptor);

}  // namespace plink
