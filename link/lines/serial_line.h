#pragma once
// The serial line's port and its trouble texts (used by the line opener and tests).

#include <cstdint>
#include <string>
#include <vector>

#include "plink/socket.h"

namespace plink::lines {

struct PortHolder {
    int pid = 0;
    std::string program;
    bool ptyPeer = false;  // holds the master of this pty slave: its other end
};
// Processes that hold the character device at `path` open (from /proc).
std::vector<PortHolder> FindPortHolders(const std::string& path);
// The holders that would share the line: not this process, nor the program
// at the other end of a pty.
std::vector<PortHolder> OtherPrograms(const std::string& path);
std::string InUseText(const std::string& path, const std::vector<PortHolder>& holders);
std::string PermissionText(const std::string& path);

class SerialPort : public LinePort {
  public:
    enum class OpenResult { kOpened, kMissing, kDenied, kInUse, kFailed };
    explicit SerialPort(std::string path);
    ~SerialPort() override;
    // Opens and configures the device; the reason of a failure in *why.
    OpenResult TryOpen(std::string* why);
    // Watches the device's folder so that the device opens when it appears.
    void StartWatch();

    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) override;
    bool Write(const std::uint8_t* data, std::size_t length) override;
    int SetSpeed(std::uint32_t bitRate) override;
    bool Calling() override;
    std::uint32_t Speed() const override;
    void Close() override;

  private:
    bool WaitForDevice(std::int64_t deadlineMs);
    void StopWatch();
    void Vanish();

    std::string path_;
    int fd_ = -1;
    int inotify_ = -1;
    std::uint32_t speed_ = 9600;
    std::int64_t vanishedAt_ = -1000000;
};

int OpenSerialLine(LinkSocket* socket, const std::string& path);

}  // namespace plink::lines
