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
    // A peer that has not completed the handshake `greetingMs` after it
    // connected is dropped, so a silent connection cannot lock out the
    // handheld.
    TcpPort(int listenFd, int greetingMs);
    ~TcpPort() override;
    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) override;
    bool Write(const std::uint8_t* data, std::size_t length) override;
    bool Calling() override;
    void PeerAccepted() override { greeted_ = true; }
    void Close() override;
    int LocalPort() const;

  private:
    bool AcceptUntil(std::int64_t deadlineMs);
    bool GreetingOverdue() const;
    void DropPeer();
    int listen_;
    int greetingMs_;
    int conn_ = -1;
    std::int64_t acceptedAtMs_ = 0;
    bool greeted_ = false;    // the handshake on conn_ has completed
    bool peerSpoke_ = false;  // conn_ has sent bytes (the receiver holds some)
    std::string peerName_;
};

int OpenTcpLine(LinkSocket* socket, const std::string& name);

}  // namespace plink::lines
