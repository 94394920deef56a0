// The commands of the Linux build that Windows has no ground for: the USB
// line runs on libusb and udev, the handheld as a folder on FUSE.

#include <string>
#include <vector>

#include "command.h"

namespace {

int NotOnWindows(const char* name) {
    cli::PrintError(name, "not available on Windows");
    return cli::kExitFailure;
}

int Usb(const std::vector<std::string>&) {
    return NotOnWindows("usb");
}

int Mount(const std::vector<std::string>&) {
    return NotOnWindows("mount");
}

}  // namespace

TALLOW_CLI_COMMAND("usb", "", "USB handhelds (not available on Windows)", Usb);
TALLOW_CLI_COMMAND("mount", "", "the handheld as a folder (not available on Windows)", Mount);
