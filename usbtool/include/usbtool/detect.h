#pragma once
// USB detection: learns how an unknown handheld is reached. It notes the
// devices already on the bus, waits while the user presses the HotSync
// button (the handheld joins the bus only while it syncs), reads the new
// device's interfaces and its answer about its ports, and stores the
// device with its pipe names in the "USB" records that the USB line reads.
// The report file USB.log says what was found.

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "plink/usb.h"
#include "plink/usb_backend.h"

namespace platform {
class SettingsStore;
}

namespace usbtool {

// The three steps the utility shows, one in bold at a time.
enum class Step : int {
    kStarting = 0,     // "1. Please wait (HotSync start)"
    kPressButton = 1,  // "2. Press HotSync Button on cradle"
    kDetected = 2,     // "3. Device detected! (ready)"
};
std::string StepText(Step step);

// What was learnt about one new device.
struct Finding {
    plink::UsbDeviceRef device;
    std::vector<plink::UsbInterface> interfaces;
    std::vector<plink::UsbPortInfo> ports;  // the handheld's answer (empty: none)
    bool extendedAnswer = false;            // the ports came from request 0x04
    plink::UsbPipeNames pipes;              // the names stored ("IN_02", "OUT_02")
    int slot = -1;                          // NAME value written or found, -1: not stored
    std::string trouble;                    // why the device could not be read ("" when it could)
};

// " (Palm(tm) 0060)" after the detected step; " (Palm Powered device 1234)"
// for makers not in the list.
std::string VendorSuffix(plink::UsbDeviceId id);
// The findings as lines for a person: ids, maker, interfaces, endpoints,
// ports, pipes and the record.
std::string FindingText(const Finding& finding);

class Detector {
  public:
    Detector(std::shared_ptr<plink::UsbBackend> backend, platform::SettingsStore& settings);

    // Starts the bus and notes the devices on it (step 1). False with the
    // reason when there is no USB.
    bool Start(std::string* why);
    // Waits up to `milliseconds` for a new device and examines it. A
    // handheld (a known maker, or a device that names its sync port, or an
    // unknown one with a vendor-specific bulk pair) is stored and returned
    // (step 2); other new devices are noted and skipped.
    std::optional<Finding> Poll(int milliseconds);
    // Polls until a handheld is found, `stop` is set or the time is over
    // (milliseconds < 0: no limit).
    std::optional<Finding> Watch(int milliseconds, const std::atomic<bool>& stop);

    Step CurrentStep() const { return step_; }
    // The last finding (also one that was not stored).
    const std::optional<Finding>& Last() const { return last_; }

  private:
    Finding Examine(const plink::UsbDeviceRef& device);

    std::shared_ptr<plink::UsbBackend> backend_;
    platform::SettingsStore& settings_;
    std::vector<plink::UsbDeviceRef> seen_;
    Step step_ = Step::kStarting;
    std::optional<Finding> last_;
};

// The report: "Linux-version <release>", "device <vendor> <product> <read>
// <write>" (decimal ids), "### Log date at <time>".
std::string UsbLogText(const std::optional<Finding>& finding, const std::string& kernelRelease,
                       std::time_t now);
// The kernel release (uname), "unknown" when it cannot be read.
std::string KernelRelease();
// Where the report goes: USB.log in the user data folder.
std::filesystem::path UsbLogPath();
// Writes the report, replacing the file as a whole. False when it cannot.
bool WriteUsbLog(const std::filesystem::path& path, const std::optional<Finding>& finding);

}  // namespace usbtool
