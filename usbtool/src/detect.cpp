// USB detection over the USB transfer interface.

#include "usbtool/detect.h"

#include <sys/utsname.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "palmdata/strings.h"
#include "platform/atomic_file.h"
#include "platform/folders.h"
#include "platform/settings_store.h"

namespace usbtool {

namespace {

// Time limit for each of the two control requests, so a device that answers neither costs about
// two seconds.
constexpr int kControlTimeoutMs = 1000;
// Longest single wait inside Watch, and so roughly how long a set stop flag can go unnoticed while
// the bus is quiet.
constexpr int kWatchSliceMs = 250;
// Interface classes that are surely no handheld's sync interface, even
// with a bulk pair: audio, printer, mass storage, hub, video, wireless.
constexpr std::uint8_t kOtherClasses[] = {0x01, 0x07, 0x08, 0x09, 0x0E, 0xE0};
constexpr std::uint8_t kVendorClass = 0xFF;

// Lower-case hex without a prefix, padded with zeros on the left: Hex(0x60, 4) gives "0060".
std::string Hex(unsigned value, int digits) {
    char text[16];
    std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

// Keeps the low four bits, the endpoint number, so an address with or without the direction bit
// gives the same name: 0x82 and 2 both give "IN_02". The number is decimal: endpoint 10 becomes
// "IN_10".
std::string PipeName(bool in, unsigned number) {
    char text[16];
    std::snprintf(text, sizeof text, "%s_%02u", in ? "IN" : "OUT", number & 0x0F);
    return text;
}

// The first interface with a bulk endpoint each way.
const plink::UsbInterface* BulkInterface(const std::vector<plink::UsbInterface>& interfaces) {
    // The result points into `interfaces`, so it holds only as long as that vector is left
    // unchanged; nullptr means no interface fits.
    for (const plink::UsbInterface& i : interfaces) {
        // Only the default setting counts, since an alternate one would have to be selected on the
        // device first.
        if (i.alternate != 0) continue;
        bool in = false, out = false;
        for (const plink::UsbEndpoint& e : i.endpoints)
            if (e.IsBulk()) (e.IsIn() ? in : out) = true;
        if (in && out) return &i;
    }
    return nullptr;
}

// Gives the full endpoint address, direction bit included. 0 means none was found, which cannot
// happen for an interface that BulkInterface returned.
std::uint8_t FirstBulk(const plink::UsbInterface& interface, bool in) {
    for (const plink::UsbEndpoint& e : interface.endpoints)
        if (e.IsBulk() && e.IsIn() == in) return e.address;
    return 0;
}

// Decides from the strongest sign to the weakest: a known maker, a port marked as sync in the
// device's own answer, then the class of the bulk interface. A known maker or a sync port thus
// outweighs an unsuitable class.
bool IsHandheld(const Finding& f, const plink::UsbInterface& interface) {
    // An empty name stands for an unknown maker, so testing the first character is enough.
    if (*plink::UsbVendorName(f.device.id.vendor)) return true;
    for (const plink::UsbPortInfo& p : f.ports)
        if (p.sync) return true;
    if (interface.interfaceClass == kVendorClass) return true;
    // Other classes pass unless listed: 0x08 is turned down, 0x0A is accepted.
    return std::find(std::begin(kOtherClasses), std::end(kOtherClasses), interface.interfaceClass) ==
               std::end(kOtherClasses) &&
           interface.interfaceClass != 0x03;  // keyboards and mice
}

}  // namespace

std::string StepText(Step step) {
    switch (step) {
        case Step::kStarting:
            return palm::LoadString(palm::str::kUsbStepStarting);
        case Step::kPressButton:
            return palm::LoadString(palm::str::kUsbStepPressButton);
        // Leaves the switch for the return below it, which also serves a value outside the three
        // steps.
        case Step::kDetected:
            break;
    }
    return palm::LoadString(palm::str::kUsbStepDetected);
}

// Starts with a space, as it is appended straight to the step text.
std::string VendorSuffix(plink::UsbDeviceId id) {
    const char* maker = plink::UsbVendorName(id.vendor);
    if (*maker) return std::string(" (") + maker + "(tm) " + Hex(id.product, 4) + ")";
    return " (Palm Powered device " + Hex(id.product, 4) + ")";
}

// Copes with a partly filled finding: what Examine could not read is left out or named as not
// answered, so this also works for devices that were not stored.
std::string FindingText(const Finding& f) {
    std::string t;
    const char* maker = plink::UsbVendorName(f.device.id.vendor);
    t += "device " + f.device.Node() + "\n";
    t += "vendor 0x" + Hex(f.device.id.vendor, 4) + " (" + (*maker ? maker : "unknown maker") + ")\n";
    t += "product 0x" + Hex(f.device.id.product, 4) + "\n";
    if (!f.trouble.empty()) t += "trouble: " + f.trouble + "\n";
    for (const plink::UsbInterface& i : f.interfaces) {
        t += "interface " + std::to_string(i.number) + " (alternate " + std::to_string(i.alternate) +
             ", class 0x" + Hex(i.interfaceClass, 2) + "):";
        for (const plink::UsbEndpoint& e : i.endpoints) {
            static const char* const kTypes[] = {"control", "isochronous", "bulk", "interrupt"};
            // The low two bits of the attributes hold the transfer type, which keeps the index
            // within the four names.
            t += " 0x" + Hex(e.address, 2) + " " + (e.IsIn() ? "IN" : "OUT") + " " +
                 kTypes[e.attributes & 3] + " " + std::to_string(e.maxPacket);
            t += ",";
        }
        // Removes the comma after the last endpoint; without endpoints there is none, and the
        // colon must stay.
        if (!i.endpoints.empty()) t.pop_back();
        t += "\n";
    }
    if (f.ports.empty()) {
        t += "connection information: not answered\n";
    } else {
        t += std::string("connection information (") + (f.extendedAnswer ? "extended" : "plain") + "):\n";
        for (const plink::UsbPortInfo& p : f.ports)
            t += "  port " + std::to_string(p.port) + " " + p.function + ": IN " +
                 std::to_string(p.inEndpoint) + ", OUT " + std::to_string(p.outEndpoint) +
                 (p.sync ? " (sync)" : "") + "\n";
    }
    // Pipes and slot are filled in only for a device taken as a handheld, so for others both lines
    // are missing.
    if (!f.pipes.read.empty()) t += "pipes " + plink::JoinUsbPipeValue(f.pipes) + "\n";
    if (f.slot >= 0)
        t += "record [" + plink::UsbRecordSection(f.device.id) + "] " + plink::UsbNameValue(f.slot) + "\n";
    return t;
}

Detector::Detector(std::shared_ptr<plink::UsbBackend> backend, platform::SettingsStore& settings)
    : backend_(std::move(backend)), settings_(settings) {}

// Must succeed before Poll does anything. The devices listed here form the baseline against which
// later arrivals are compared. With no backend at all it fails without touching `why`, so the
// caller's text stays as it was.
bool Detector::Start(std::string* why) {
    if (!backend_ || !backend_->Start(why)) return false;
    seen_ = backend_->Devices();
    step_ = Step::kPressButton;
    return true;
}

// Reads the device in three stages: open it, read its configuration, ask about its ports. A
// failure in the first two sets `trouble` and ends the reading; a missing port answer does not,
// because the interfaces alone may be enough to go on. It stores nothing; pipes and slot are left
// to Poll.
Finding Detector::Examine(const plink::UsbDeviceRef& device) {
    Finding f;
    f.device = device;
    plink::UsbStatus status = plink::UsbStatus::kFailed;
    std::unique_ptr<plink::UsbDeviceHandle> handle = backend_->Open(device, &status);
    if (!handle) {
        // Missing permission gets a message of its own with the ids and the device node, since the
        // user can do something about it; other failures get the general status text.
        f.trouble = status == plink::UsbStatus::kAccess
                        ? palm::FormatString(palm::str::kUsbNoPermission,
                                             {device.id.vendor, device.id.product, device.Node()})
                        : plink::UsbStatusText(status);
        return f;
    }
    std::vector<std::uint8_t> raw;
    status = handle->ReadConfigDescriptor(&raw);
    if (status != plink::UsbStatus::kOk ||
        !plink::ParseUsbConfigDescriptor(raw.data(), raw.size(), &f.interfaces)) {
        f.trouble = "the configuration descriptor cannot be read";
        return f;
    }
    std::uint8_t answer[plink::kUsbExtendedInfoSize] = {};
    int got = 0;
    // The extended request is tried first. It counts only if the transfer worked and the answer
    // can be parsed; otherwise the plain request is sent, reusing the same buffer.
    if (handle->ControlIn(plink::kUsbRequestTypeVendorIn, plink::kUsbRequestExtendedInfo, 0, 0, answer,
                          plink::kUsbExtendedInfoSize, kControlTimeoutMs, &got) == plink::UsbStatus::kOk &&
        plink::ParseUsbExtendedInfo(answer, static_cast<std::size_t>(got), &f.ports)) {
        f.extendedAnswer = true;
    } else if (handle->ControlIn(plink::kUsbRequestTypeVendorIn, plink::kUsbRequestConnectionInfo, 0, 0,
                                 answer, plink::kUsbConnectionInfoSize, kControlTimeoutMs,
                                 &got) != plink::UsbStatus::kOk ||
               !plink::ParseUsbConnectionInfo(answer, static_cast<std::size_t>(got), &f.ports)) {
        // Drops anything a failed parse may have left behind, so empty ports reliably mean that
        // there was no usable answer.
        f.ports.clear();
    }
    return f;
}

// One round: wait, compare the bus with seen_, and examine what is new. Returns at the first
// handheld; further new devices are not yet in seen_ and so are examined in the next round.
std::optional<Finding> Detector::Poll(int milliseconds) {
    // Before a successful Start there is no baseline, and every device would look new.
    if (step_ == Step::kStarting) return std::nullopt;
    // The device list is read whatever the wait says, so an arrival between two rounds is still
    // noticed.
    backend_->WaitForArrival(milliseconds);
    std::vector<plink::UsbDeviceRef> now = backend_->Devices();
    // Devices that left are forgotten, so that a handheld that syncs again
    // counts as new.
    std::erase_if(seen_, [&](const plink::UsbDeviceRef& old) {
        return std::none_of(now.begin(), now.end(),
                            [&](const plink::UsbDeviceRef& d) { return d.SameDevice(old); });
    });
    for (const plink::UsbDeviceRef& device : now) {
        if (std::any_of(seen_.begin(), seen_.end(),
                        [&](const plink::UsbDeviceRef& d) { return d.SameDevice(device); }))
            continue;
        // Noted before it is examined, so a device that fails or is no handheld is not opened
        // again on every round while it stays plugged in.
        seen_.push_back(device);
        Finding f = Examine(device);
        const plink::UsbInterface* bulk = BulkInterface(f.interfaces);
        if (!f.trouble.empty() || !bulk || !IsHandheld(f, *bulk)) {
            // Kept for Last() although nothing was stored; slot is still -1 and the step does not
            // change.
            last_ = f;
            continue;
        }
        // The sync port's endpoints where the handheld names them, else the
        // interface's first bulk pair.
        std::uint8_t in = FirstBulk(*bulk, true), out = FirstBulk(*bulk, false);
        // The first port marked as sync wins. With bulk endpoints 1 and 2 each way and the sync
        // port on 2, the pipes become "IN_02" and "OUT_02" instead of the first pair's "IN_01" and
        // "OUT_01".
        for (const plink::UsbPortInfo& p : f.ports)
            if (p.sync) {
                in = static_cast<std::uint8_t>(plink::kUsbEndpointIn | p.inEndpoint);
                out = p.outEndpoint;
                break;
            }
        f.pipes = {PipeName(true, in), PipeName(false, out)};
        // Writes the record through which the USB line later finds the device, and keeps the slot
        // number it got.
        f.slot = plink::StoreUsbRecord(settings_, device.id, f.pipes);
        step_ = Step::kDetected;
        last_ = f;
        return f;
    }
    return std::nullopt;
}

// Cuts the waiting into slices so that `stop` is looked at regularly. An examination already under
// way is not interrupted, so the return can come later than the limit or the flag.
std::optional<Finding> Detector::Watch(int milliseconds, const std::atomic<bool>& stop) {
    // Not used when `milliseconds` is negative: then only a finding or `stop` ends the loop.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!stop.load()) {
        int slice = kWatchSliceMs;
        if (milliseconds >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            // With a limit of 0 this ends the loop before the first Poll, so the bus is not looked
            // at.
            if (left.count() <= 0) break;
            // The last slice shrinks to what is left: with a limit of 300 ms, a full 250 ms wait
            // is followed by one of about 50 ms.
            slice = static_cast<int>(std::min<long long>(slice, left.count()));
        }
        if (auto f = Poll(slice)) return f;
    }
    return std::nullopt;
}

// Kernel release and time come in as arguments, so the same input gives the same text within one
// time zone and locale.
std::string UsbLogText(const std::optional<Finding>& finding, const std::string& kernelRelease,
                       std::time_t now) {
    std::string t = "Linux-version <" + kernelRelease + ">\n";
    // Without a finding the line keeps its form: "device <0> <0> <> <>". Ids are decimal, so
    // 0x0830 and 0x0060 appear as 2096 and 96.
    unsigned vendor = finding ? finding->device.id.vendor : 0,
             product = finding ? finding->device.id.product : 0;
    std::string read = finding ? finding->pipes.read : "", write = finding ? finding->pipes.write : "";
    t += "device <" + std::to_string(vendor) + "> <" + std::to_string(product) + "> <" + read + "> <" +
         write + ">\n";
    char date[64] = "";
    std::tm local{};
    // %e pads a one-digit day with a space, as in "Dec  5". The line break is part of the format,
    // so if the time cannot be converted the report ends right after "at ".
    if (localtime_r(&now, &local)) std::strftime(date, sizeof date, "%a %b %e %H:%M:%S %Y\n", &local);
    t += std::string("### Log date at ") + date;
    return t;
}

std::string KernelRelease() {
    utsname u{};
    if (uname(&u) != 0) return "unknown";
    return u.release;
}

// Ensures the folder before giving out the path, because the caller goes on to write the file
// there.
std::filesystem::path UsbLogPath() {
    std::filesystem::path folder = platform::UserDataFolder();
    platform::EnsureFolder(folder);
    return folder / "USB.log";
}

// The release and the time are taken at the moment of writing, so the date in the log is that of
// the report, not of the detection.
bool WriteUsbLog(const std::filesystem::path& path, const std::optional<Finding>& finding) {
    return platform::WriteFileAtomically(path, UsbLogText(finding, KernelRelease(), std::time(nullptr)),
                                         platform::NewFileAccess::kPrivate);
}

}  // namespace usbtool
