#pragma once
// The virtual handheld of --sim: started in this process with the profile
// and state folder of the options, on a private line the session opens as
// its port.

#include <chrono>
#include <memory>
#include <string>

namespace cli {

struct DeviceOptions;

// Whether `name` is a profile of the virtual handheld; false with the known
// profiles in *known ("a, b, c").
bool KnownProfile(const std::string& name, std::string* known);

class VirtualHandheld {
  public:
    // Starts the handheld of `options` (a profile taken from its state
    // folder when none was given). Null with the reason in *error; what it
    // can do without is reported as an error of `command`.
    static std::unique_ptr<VirtualHandheld> Start(const std::string& command, DeviceOptions& options,
                                                  std::string* error);
    // Waits a little for the handheld to finish, then stops it.
    virtual ~VirtualHandheld() = default;

    // The port the session opens.
    virtual std::string PortName() const = 0;
    // Once that port is open (`linkSocket`): a handheld that dials the
    // desktop does so now. False with the reason in *error.
    virtual bool LineOpened(int linkSocket, std::string* error) = 0;
    // Before the desktop closes its end: the handheld sees the end of the
    // session first, for up to `limit`.
    virtual void WaitForSessionEnd(std::chrono::milliseconds limit) = 0;
};

}  // namespace cli
