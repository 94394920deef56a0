// The USB transfer interface on libusb-1.0.

#include "plink/usb_backend.h"

#ifdef TALLOW_HAVE_LIBUSB

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace plink {

namespace {

// Carries the USB line's requests to libusb: a backend owns the library context and lists, opens
// and waits for devices, and a handle owns one opened device with the interface it has claimed.
// Start has to succeed first, as without a context the listing is empty and Open reports no
// device. Open and transfer errors are turned into UsbStatus values. Libusb wants devices closed
// before its context ends, so handles must be destroyed before the backend. A build without libusb
// gets a backend whose Start fails with a reason.
constexpr int kDescriptorHeader = 9;
constexpr int kDescriptorTimeoutMs = 1000;

// Expects zero or a negative libusb code. Calls that return a byte count test for n < 0 first,
// since a count such as 9 would land in the default and read as a failure.
UsbStatus StatusOf(int error) {
    switch (error) {
        case LIBUSB_SUCCESS:
            return UsbStatus::kOk;
        case LIBUSB_ERROR_TIMEOUT:
            return UsbStatus::kTimeout;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return UsbStatus::kNoDevice;
        case LIBUSB_ERROR_ACCESS:
            return UsbStatus::kAccess;
        case LIBUSB_ERROR_BUSY:
            return UsbStatus::kBusy;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return UsbStatus::kNotSupported;
        case LIBUSB_ERROR_OVERFLOW:
            return UsbStatus::kOverflow;
        case LIBUSB_ERROR_PIPE:
            return UsbStatus::kStall;
        default:
            return UsbStatus::kFailed;
    }
}

// The device list of a context, freed with its references on every way out.
class DeviceList {
  public:
    explicit DeviceList(libusb_context* context) {
        // On an error libusb returns a negative code and list_ stays null. With the count set to
        // 0, loops over the list do nothing and the destructor frees nothing.
        count_ = libusb_get_device_list(context, &list_);
        if (count_ < 0) count_ = 0;
    }
    ~DeviceList() {
        // The 1 also drops the list's reference on each device. A device opened from the list
        // stays valid, because libusb_open takes a reference of its own.
        if (list_) libusb_free_device_list(list_, 1);
    }
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ssize_t size() const { return count_; }
    libusb_device* operator[](ssize_t i) const { return list_[i]; }

  private:
    libusb_device** list_ = nullptr;
    ssize_t count_ = 0;
};

class LibusbHandle : public UsbDeviceHandle {
  public:
    explicit LibusbHandle(libusb_device_handle* handle) : handle_(handle) {}
    ~LibusbHandle() override {
        // Releasing gives a detached kernel driver its interface back.
        if (claimed_ >= 0) libusb_release_interface(handle_, claimed_);
        // Closing comes last, since the release above still needs the handle.
        libusb_close(handle_);
    }

    // Reads in two steps, because the full length is only known from the 9-byte header. The second
    // request fetches the whole block, header included.
    UsbStatus ReadConfigDescriptor(std::vector<std::uint8_t>* bytes) override {
        std::uint8_t header[kDescriptorHeader] = {};
        int n = libusb_get_descriptor(handle_, LIBUSB_DT_CONFIG, 0, header, sizeof header);
        if (n < 0) return StatusOf(n);
        if (n < kDescriptorHeader) return UsbStatus::kFailed;
        // The total is little-endian in bytes 2 and 3: 0x20 0x01 gives 32 + 256 = 288.
        int total = header[2] | (header[3] << 8);
        if (total < kDescriptorHeader) return UsbStatus::kFailed;
        bytes->assign(static_cast<std::size_t>(total), 0);
        // The value holds the descriptor type in its high byte and index 0 in its low byte, the
        // same configuration as the header came from.
        n = libusb_control_transfer(handle_, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                    static_cast<std::uint16_t>(LIBUSB_DT_CONFIG << 8), 0, bytes->data(),
                                    static_cast<std::uint16_t>(total), kDescriptorTimeoutMs);
        if (n < 0) return StatusOf(n);
        // The device may send less than it announced; cutting the vector keeps zero padding away
        // from the parser.
        bytes->resize(static_cast<std::size_t>(n));
        return UsbStatus::kOk;
    }

    UsbStatus ClaimInterface(std::uint8_t number, bool* detached) override {
        *detached = false;
        // Asked before the claim: with auto-detach on, claiming removes the driver, and the answer
        // would then be no.
        bool held = libusb_kernel_driver_active(handle_, number) == 1;
        bool canDetach = libusb_set_auto_detach_kernel_driver(handle_, 1) == LIBUSB_SUCCESS;
        // Without auto-detach a claim cannot succeed against an active driver. If no driver is
        // active, missing detach support does no harm and the claim goes ahead.
        if (held && !canDetach) return UsbStatus::kBusy;
        int r = libusb_claim_interface(handle_, number);
        if (r != LIBUSB_SUCCESS) return StatusOf(r);
        // Remembered for the destructor, which gives the interface back before closing.
        claimed_ = number;
        *detached = held;
        return UsbStatus::kOk;
    }

    UsbStatus ControlIn(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                        std::uint16_t index, std::uint8_t* data, std::uint16_t length, int timeoutMs,
                        int* transferred) override {
        *transferred = 0;
        int n = libusb_control_transfer(handle_, requestType, request, value, index, data, length,
                                        static_cast<unsigned>(timeoutMs));
        // A short answer is a success too, so the caller must go by the transferred count and not
        // by the length it asked for.
        if (n < 0) return StatusOf(n);
        *transferred = n;
        return UsbStatus::kOk;
    }

    UsbStatus Bulk(std::uint8_t endpoint, std::uint8_t* data, int length, int timeoutMs,
                   int* transferred) override {
        *transferred = 0;
        // Libusb may move some bytes and still time out, so the count can be above zero with a
        // status other than kOk. Callers should look at the count before the status.
        int r = libusb_bulk_transfer(handle_, endpoint, data, length, transferred,
                                     static_cast<unsigned>(timeoutMs));
        return StatusOf(r);
    }

  private:
    libusb_device_handle* handle_;
    // Interface 0 is a real number, so -1 stands for none claimed.
    int claimed_ = -1;
};

class LibusbBackend : public UsbBackend {
  public:
    ~LibusbBackend() override {
        if (context_) {
            // Done while the context still exists, as the registration holds a bare pointer to
            // this object.
            if (hotplugRegistered_) libusb_hotplug_deregister_callback(context_, hotplug_);
            libusb_exit(context_);
        }
    }

    bool Start(std::string* why) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // The backend is shared by several lines and each opening calls Start; after the first
        // success the rest return here. A failed start leaves context_ null, so the next call
        // tries afresh.
        if (context_) return true;
        int r = libusb_init(&context_);
        if (r != LIBUSB_SUCCESS) {
            context_ = nullptr;
            *why = std::string("libusb: ") + libusb_strerror(static_cast<libusb_error>(r));
            return false;
        }
        // Every machine with USB lists at least its root hubs.
        if (DeviceList(context_).size() == 0) {
            // The temporary list in the condition is already freed by now, so no device reference
            // outlives the context.
            libusb_exit(context_);
            context_ = nullptr;
            *why = "libusb lists no USB devices, not even a root hub";
            return false;
        }
        // Hotplug is optional: without it, or when registering fails, Start still succeeds and
        // WaitForArrival sleeps instead.
        if (libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
            r = libusb_hotplug_register_callback(context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED,
                                                 LIBUSB_HOTPLUG_NO_FLAGS, LIBUSB_HOTPLUG_MATCH_ANY,
                                                 LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                                 OnArrival, this, &hotplug_);
            hotplugRegistered_ = r == LIBUSB_SUCCESS;
        }
        return true;
    }

    std::vector<UsbDeviceRef> Devices() override {
        std::vector<UsbDeviceRef> found;
        if (!context_) return found;
        DeviceList list(context_);
        for (ssize_t i = 0; i < list.size(); ++i) {
            libusb_device_descriptor d{};
            // A device whose descriptor cannot be read is left out, and the rest are still listed.
            if (libusb_get_device_descriptor(list[i], &d) != LIBUSB_SUCCESS) continue;
            UsbDeviceRef ref;
            ref.id = {d.idVendor, d.idProduct};
            ref.bus = libusb_get_bus_number(list[i]);
            ref.address = libusb_get_device_address(list[i]);
            found.push_back(ref);
        }
        return found;
    }

    // Looks the device up again by bus and address in a fresh list, since a UsbDeviceRef holds no
    // libusb pointer. If it was unplugged meanwhile, no entry matches and the kNoDevice set at the
    // top stands.
    std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRef& device, UsbStatus* status) override {
        *status = UsbStatus::kNoDevice;
        if (!context_) return nullptr;
        DeviceList list(context_);
        for (ssize_t i = 0; i < list.size(); ++i) {
            if (libusb_get_bus_number(list[i]) != device.bus ||
                libusb_get_device_address(list[i]) != device.address)
                continue;
            libusb_device_handle* handle = nullptr;
            int r = libusb_open(list[i], &handle);
            if (r != LIBUSB_SUCCESS) {
                *status = StatusOf(r);
                return nullptr;
            }
            *status = UsbStatus::kOk;
            return std::make_unique<LibusbHandle>(handle);
        }
        return nullptr;
    }

    void WaitForArrival(int milliseconds) override {
        if (!hotplugRegistered_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
            return;
        }
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        // A flag left over from an earlier arrival would end this wait at once.
        arrived_ = 0;
        while (!arrived_) {
            // Worked out anew each round, because event handling can return early for other
            // events. 1500000 microseconds left become 1 second and 500000 microseconds.
            auto left = std::chrono::duration_cast<std::chrono::microseconds>(
                until - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            timeval tv{static_cast<time_t>(left.count() / 1000000),
                       static_cast<suseconds_t>(left.count() % 1000000)};
            libusb_handle_events_timeout_completed(context_, &tv, &arrived_);
        }
    }

    bool HasHotplug() const override { return hotplugRegistered_; }

  private:
    // Runs while libusb handles events, so it only notes the arrival; searching and opening happen
    // after WaitForArrival has returned.
    static int LIBUSB_CALL OnArrival(libusb_context*, libusb_device*, libusb_hotplug_event, void* self) {
        static_cast<LibusbBackend*>(self)->arrived_ = 1;
        return 0;  // stay registered
    }

    std::mutex mutex_;
    libusb_context* context_ = nullptr;
    libusb_hotplug_callback_handle hotplug_{};
    bool hotplugRegistered_ = false;
    // A plain int, because libusb takes its completion flag as an int pointer.
    int arrived_ = 0;
};

}  // namespace

std::shared_ptr<UsbBackend> MakeLibusbBackend() {
    return std::make_shared<LibusbBackend>();
}

}  // namespace plink

#else  // no libusb in this build

namespace plink {

namespace {

class NoUsbBackend : public UsbBackend {
  public:
    // OpenUsbLine puts this reason into the link's error text and creates no port.
    bool Start(std::string* why) override {
        *why = "this build has no libusb";
        return false;
    }
    std::vector<UsbDeviceRef> Devices() override { return {}; }
    std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRef&, UsbStatus* status) override {
        *status = UsbStatus::kNotSupported;
        return nullptr;
    }
    void WaitForArrival(int) override {}
};

}  // namespace

std::shared_ptr<UsbBackend> MakeLibusbBackend() {
    return std::make_shared<NoUsbBackend>();
}

}  // namespace plink

#endif
