// The virtual handheld on Windows: no ptys there, so it dials the network
// line the session listens on at the loopback address.

#include "../virtual_line.h"

#include <cstdint>

#include "device_session.h"
#include "plink/socket.h"

namespace cli {
namespace {

constexpr const char* kLoopback = "127.0.0.1";

class TcpVirtualLine : public VirtualHandheld {
  public:
    TcpVirtualLine(std::shared_ptr<sim::Handheld> handheld, sim::SessionOptions session)
        : handheld_(std::move(handheld)), session_(session) {}
    ~TcpVirtualLine() override {
        if (!simulator_) return;
        simulator_->WaitFinished(std::chrono::milliseconds(2000));
        simulator_->Stop();
    }
    // Any free port: the one the line got is asked for once it listens.
    std::string PortName() const override { return plink::NetLineName(kLoopback, 0); }
    bool LineOpened(int linkSocket, std::string* error) override {
        const int port = plink::LinkNetPort(linkSocket);
        if (port <= 0) {
            *error = "cannot start the virtual handheld: the network line has no port";
            return false;
        }
        simulator_ =
            sim::Simulator::ConnectTcp(handheld_, session_, kLoopback, static_cast<std::uint16_t>(port));
        if (!simulator_) {
            *error = "cannot start the virtual handheld";
            return false;
        }
        return true;
    }
    void WaitForSessionEnd(std::chrono::milliseconds limit) override {
        if (simulator_) simulator_->WaitForSessions(1, limit);
    }

  private:
    std::shared_ptr<sim::Handheld> handheld_;
    sim::SessionOptions session_;
    std::unique_ptr<sim::Simulator> simulator_;
};

}  // namespace

std::unique_ptr<VirtualHandheld> StartVirtualLine(std::shared_ptr<sim::Handheld> handheld,
                                                  sim::SessionOptions session, const DeviceOptions& options,
                                                  std::string* error) {
    if (options.simUsb) {
        *error = "--sim-usb is not available on Windows (no USB line there)";
        return nullptr;
    }
    return std::make_unique<TcpVirtualLine>(std::move(handheld), session);
}

}  // namespace cli
