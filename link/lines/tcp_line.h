#pragma once
// The network line and the plain descriptor port.

#include <cstdint>
#include <string>

#include "plink/socket.h"

namespace plink::lines {

class FdPort : public LinePort {
  public:
    FdPort(int fd, bool isSocket);
    ~FdPort() override;
    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) override;
    bool Write(const std::uint8_t* data, std::size_t length) override;
    bool Calling() override;
    void Close() override;

  private:
    int fd_;
    bool isSocket_;
};

class TcpPort : public LinePort {
  public:
    explicit TcpPort(int listenFd);
    ~TcpPort() override;
    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) override;
    bool Write(const std::uint8_t* data, std::size_t length) override;
    bool Calling() override;
    void Close() override;
    int LocalPort() const;

  private:
    bool AcceptUntil(std::int64_t deadlineMs);
    int listen_;
    int conn_ = -1;
};

bool ParseNetName(const std::string& name, std::string* host, std::uint16_t* port);
int OpenTcpLine(LinkSocket* socket, const std::string& name);

}  // namespace plink::lines
