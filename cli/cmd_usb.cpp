// tallow-cli usb: the udev rules that let users open USB handhelds, the
// handhelds on the bus, and the USB detection that learns unknown ones.
//
//   usb rules [--install [--to DIR]]   print the rules, or write them (as root) and reload udev
//   usb list                           the devices on the bus the USB line would try, in its order
//   usb detect [--wait SECONDS]        press the HotSync button: the new device is stored in the
//              [--sim-usb [--sim-usb-id VVVV&PPPP] [--profile P]]   records, USB.log is written

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "command.h"
#include "palmdata/strings.h"
#include "platform/atomic_file.h"
#include "platform/settings_store.h"
#include "plink/usb.h"
#include "plink/usb_backend.h"
#include "sim/simulator.h"
#include "usbtool/detect.h"

namespace {

using cli::PrintError;

// Prints or installs udev rules for USB handhelds, lists the known ones on the bus, and watches
// the bus for a new one. Usb takes off the sub-command and passes the rest to Rules, List or
// Detect. Rules and List get their device ids from UsbSearchOrder with the same settings, while
// List and Detect reach the bus through StartBackend. Detect can first replace the process-wide
// backend with a simulated handheld, which has to happen before StartBackend fetches the current
// one.
constexpr const char* kSystemRulesFolder = "/etc/udev/rules.d";
// The virtual handheld of --sim-usb joins the bus as if the button was pressed now.
constexpr int kSimArrivalMs = 600;

int Rules(std::vector<std::string> args) {
    bool install = false;
    std::string folder = kSystemRulesFolder;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--install") {
            install = true;
        } else if (args[i] == "--to" && i + 1 < args.size()) {
            // Has an effect only together with --install; printing ignores the folder. A "--to" at
            // the very end has no value and is refused as an unknown argument.
            folder = args[++i];
        } else {
            PrintError("usb rules", "unknown argument \"" + args[i] + "\"");
            return cli::kExitUsage;
        }
    }
    // Devices taught through the records get a rule too.
    std::vector<plink::UsbDeviceId> extra;
    platform::SettingsStore settings("orbelan", "Tallowmere");
    for (const plink::UsbDeviceId& id : plink::UsbSearchOrder(settings)) extra.push_back(id);
    const std::string text = plink::UdevRulesText(extra);
    // Nothing but the rules goes to standard output, so it can be redirected into a file.
    if (!install) {
        std::fputs(text.c_str(), stdout);
        return cli::kExitOk;
    }
    const std::filesystem::path file = std::filesystem::path(folder) / plink::kUdevRulesName;
    std::error_code ec;
    // The error is not looked at here: if the folder could not be made, the write below fails and
    // reports it.
    std::filesystem::create_directories(folder, ec);
    if (!platform::WriteFileAtomically(file, text)) {
        // The hint about root is added only for other users, since for root the cause must be
        // something else.
        PrintError(
            "usb rules",
            "cannot write " + file.string() +
                (geteuid() != 0 ? ": the rules folder belongs to root (sudo tallow-cli usb rules --install)"
                                : ""));
        return cli::kExitFailure;
    }
    std::printf("wrote %s\n", file.c_str());
    // With --to naming another folder the file is only written and udev is left alone.
    if (folder == kSystemRulesFolder) {
        // Devices already plugged in get the new permissions at once.
        int reload = std::system(
            "udevadm control --reload-rules && udevadm trigger --subsystem-match=usb --action=change");
        if (reload != 0) {
            // The rules file is already in place at this point; the failure concerns only the
            // reload.
            PrintError("usb rules",
                       "udev did not reload its rules; unplug the handheld and plug it in again");
            return cli::kExitFailure;
        }
    }
    return cli::kExitOk;
}

// Prints the error itself, so callers only have to test for null and return. why must not be null,
// as its text goes into the message.
std::shared_ptr<plink::UsbBackend> StartBackend(const std::string& command, std::string* why) {
    std::shared_ptr<plink::UsbBackend> backend = plink::UsbCurrentBackend();
    if (!backend->Start(why)) {
        PrintError(command, palm::FormatString(palm::str::kUsbNoBus, {*why}));
        return nullptr;
    }
    return backend;
}

int List(const std::vector<std::string>& args) {
    if (!args.empty()) {
        PrintError("usb list", "takes no arguments");
        return cli::kExitUsage;
    }
    std::string why;
    auto backend = StartBackend("usb list", &why);
    if (!backend) return cli::kExitFailure;
    platform::SettingsStore settings("orbelan", "Tallowmere");
    const std::vector<plink::UsbDeviceRef> present = backend->Devices();
    int found = 0;
    // The search order drives the outer loop and so the order of the output. Two devices with the
    // same id are both listed; a device whose id is not in the search order is not shown.
    for (const plink::UsbDeviceId& id : plink::UsbSearchOrder(settings))
        for (const plink::UsbDeviceRef& d : present) {
            if (!(d.id == id)) continue;
            // An empty maker name marks an id without a known vendor, shown as "taught".
            const char* maker = plink::UsbVendorName(id.vendor);
            // Ids are printed as four hex digits, so 0x12 appears as 0012. The access test asks
            // whether the current user may read and write the node, and adds the hint if not.
            std::printf(
                "%s %04x:%04x %s%s\n", d.Node().c_str(), id.vendor, id.product, *maker ? maker : "taught",
                access(d.Node().c_str(), R_OK | W_OK) == 0 ? "" : " (no permission: tallow-cli usb rules)");
            ++found;
        }
    // With no match, every device present is an "other" one, so the plain size is the right count.
    if (found == 0) std::printf("no handheld on the bus (%zu other devices)\n", present.size());
    return found > 0 ? cli::kExitOk : cli::kExitNotFound;
}

int Detect(const std::vector<std::string>& args) {
    // Negative means to wait without a time limit.
    int waitSeconds = -1;
    bool simUsb = false;
    std::string profile = "default";
    plink::StreamUsbOptions usb;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Guards each args[++i] below; an option without its value falls through to the unknown
        // argument error.
        bool more = i + 1 < args.size();
        if (a == "--wait" && more) {
            waitSeconds = std::atoi(args[++i].c_str());
        } else if (a == "--sim-usb") {
            simUsb = true;
        } else if (a == "--sim-usb-id" && more) {
            auto id = plink::ParseUsbRecordName(args[++i]);
            if (!id) {
                PrintError("usb detect", "--sim-usb-id wants VVVV&PPPP, not \"" + args[i] + "\"");
                return cli::kExitUsage;
            }
            usb.id = *id;
            // Giving an id implies --sim-usb, so the two need not be combined.
            simUsb = true;
        } else if (a == "--profile" && more) {
            profile = args[++i];
            // Checked while parsing because the result of the second FindProfile below is
            // dereferenced without a test.
            if (!sim::FindProfile(profile)) {
                PrintError("usb detect", "unknown profile \"" + profile + "\"");
                return cli::kExitUsage;
            }
        } else {
            PrintError("usb detect", "unknown argument \"" + a + "\"");
            return cli::kExitUsage;
        }
    }

    // Declared before the backend and the detector, so on an early return it is destroyed after
    // them.
    std::unique_ptr<sim::Simulator> simulator;
    if (simUsb) {
        // Only the bus side of the virtual handheld is asked: its sessions
        // never start.
        int fd = -1;
        simulator = sim::Simulator::ServeSocketPair(
            sim::Handheld::WithDefaultContent(*sim::FindProfile(profile)), {}, &fd);
        usb.appearAfterMs = kSimArrivalMs;
        // Must come before StartBackend, which takes whatever backend is current at that moment.
        plink::UsbSetBackend(plink::MakeStreamUsbBackend(fd, usb));
    }
    std::printf("%s\n%s\n", palm::LoadString(palm::str::kUsbToolTitle).c_str(),
                usbtool::StepText(usbtool::Step::kStarting).c_str());
    std::string why;
    auto backend = StartBackend("usb detect", &why);
    if (!backend) return cli::kExitFailure;
    platform::SettingsStore settings("orbelan", "Tallowmere");
    usbtool::Detector detector(backend, settings);
    // The request to press the button is printed only once the detector has started.
    if (!detector.Start(&why)) {
        PrintError("usb detect", why);
        return cli::kExitFailure;
    }
    std::printf("%s\n", usbtool::StepText(usbtool::Step::kPressButton).c_str());
    // Watch blocks, and without the flush the prompt could stay in the buffer when output goes to
    // a pipe.
    std::fflush(stdout);
    // Watch wants a stop flag, but nothing here sets this one; the wait ends with a finding or
    // when the time is up.
    static const std::atomic<bool> kNeverStop{false};
    // Seconds become milliseconds, so --wait 30 passes 30000; every negative value is passed as
    // -1.
    std::optional<usbtool::Finding> finding =
        detector.Watch(waitSeconds < 0 ? -1 : waitSeconds * 1000, kNeverStop);
    // Three endings: a handheld was found, some other device appeared, or nothing new came at all.
    // Only the first gives kExitOk.
    if (finding) {
        std::printf("%s%s\n%s", usbtool::StepText(usbtool::Step::kDetected).c_str(),
                    usbtool::VendorSuffix(finding->device.id).c_str(),
                    usbtool::FindingText(*finding).c_str());
    } else if (detector.Last()) {
        std::printf("no handheld; the last new device was:\n%s",
                    usbtool::FindingText(*detector.Last()).c_str());
    } else {
        std::printf("no new device within %d s\n", waitSeconds);
    }
    const std::filesystem::path log = usbtool::UsbLogPath();
    // The log is written with or without a finding, and failing to write it makes the command fail
    // even when a handheld was detected.
    if (!usbtool::WriteUsbLog(log, finding)) {
        PrintError("usb detect", palm::LoadString(palm::str::kUsbToolSaveFailed) + " " + log.string());
        return cli::kExitFailure;
    }
    std::printf("report %s\n", log.c_str());
    if (simulator) {
        // The backend is taken out of use before its other end, the simulator, stops.
        plink::UsbSetBackend(nullptr);
        simulator->Stop();
    }
    return finding ? cli::kExitOk : cli::kExitNotFound;
}

int Usb(const std::vector<std::string>& args) {
    if (args.empty()) {
        PrintError("usb", "wants rules, list or detect");
        return cli::kExitUsage;
    }
    // Leaves the sub-command out; begin() + 1 is valid because empty arguments were refused above.
    std::vector<std::string> rest(args.begin() + 1, args.end());
    if (args[0] == "rules") return Rules(rest);
    if (args[0] == "list") return List(rest);
    if (args[0] == "detect") return Detect(rest);
    PrintError("usb", "unknown sub-command \"" + args[0] + "\" (rules, list, detect)");
    return cli::kExitUsage;
}

}  // namespace

TALLOW_CLI_COMMAND("usb",
                   "rules [--install [--to DIR]] | list | detect [--wait S] [--sim-usb [--sim-usb-id V&P]]",
                   "USB handhelds: udev rules, the handhelds on the bus, learning an unknown one", Usb);
