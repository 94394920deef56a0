// The virtual handheld on a private pty, or behind a virtual USB bus on a
// socket pair (--sim-usb).

#include "../virtual_line.h"

#include "device_session.h"
#include "plink/usb_backend.h"

namespace cli {
namespace {

class PosixVirtualLine : public VirtualHandheld {
  public:
    PosixVirtualLine(std::unique_ptr<sim::Simulator> simulator, std::string port, bool usb)
        : simulator_(std::move(simulator)), port_(std::move(port)), usb_(usb) {}
    ~PosixVirtualLine() override {
        simulator_->WaitFinished(std::chrono::milliseconds(2000));
        simulator_->Stop();
        if (usb_) plink::UsbSetBackend(nullptr);
    }
    std::string PortName() const override { return port_; }
    bool LineOpened(int, std::string*) override { return true; }
    void WaitForSessionEnd(std::chrono::milliseconds limit) override {
        // Closing a pty right after the last acknowledgement can throw the
        // unread bytes away.
        simulator_->WaitForSessions(1, limit);
    }

  private:
    std::unique_ptr<sim::Simulator> simulator_;
    std::string port_;
    bool usb_;
};

}  // namespace

std::unique_ptr<VirtualHandheld> StartVirtualLine(std::shared_ptr<sim::Handheld> handheld,
                                                  sim::SessionOptions session, const DeviceOptions& options,
                                                  std::string* error) {
    if (options.simUsb) {
        // The handheld's end of a socket pair behind a virtual USB bus.
        int fd = -1;
        auto simulator = sim::Simulator::ServeSocketPair(std::move(handheld), session, &fd);
        if (!simulator || fd < 0) {
            *error = "cannot start the virtual handheld";
            return nullptr;
        }
        plink::StreamUsbOptions usb;
        usb.id = {options.simUsbVendor, options.simUsbProduct};
        plink::UsbSetBackend(plink::MakeStreamUsbBackend(fd, usb));
        return std::make_unique<PosixVirtualLine>(std::move(simulator), "USB", true);
    }
    std::string why;
    auto simulator = sim::Simulator::ServePty(std::move(handheld), session, "", &why);
    if (!simulator) {
        *error = "cannot start the virtual handheld: " + why;
        return nullptr;
    }
    std::string port = simulator->SlavePath();
    return std::make_unique<PosixVirtualLine>(std::move(simulator), std::move(port), false);
}

}  // namespace cli
