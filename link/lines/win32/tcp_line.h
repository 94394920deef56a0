#pragma once
// The network line on Winsock: the same ports as the POSIX build's.

#include <winsock2.h>

#include <cstdint>
#include <string>

#include "plink/socket.h"

namespace plink::lines {

// A Winsock socket, closed once.
class WinSocket {
  public:
    WinSocket() = default;
    explicit WinSocket(SOCKET s) : s_(s) {}
    WinSocket(const WinSocket&) = delete;
    WinSocket& operator=(const WinSocket&) = delete;
    WinSocket(WinSocket&& other) noexcept : s_(other.Release()) {}
    WinSocket& operator=(WinSocket&& other) noexcept;
    ~WinSocket() { Reset(); }
    SOCKET Get() const { return s_; }
    bool Valid() const { return s_ != INVALID_SOCKET; }
    SOCKET Release();
    void Reset();

  private:
    SOCKET s_ = INVALID_SOCKET;
};

// Winsock started for the whole process, the first time a line needs it.
bool StartWinsock();

// A connected socket handed over by its owner (LinkBindFd): the desktop's
// end of a loopback pair whose other end a handheld serves.
class SocketPort : public LinePort {
  public:
    explicit SocketPort(WinSocket connected);
    long Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) override;
    bool Write(const std::uint8_t* data, std::size_t length) override;
    bool Calling() override;
    void Close() override { s_.Reset(); }

  private:
    WinSocket s_;
};

class TcpPort : public LinePort {
  public:
    // A peer that has not completed the handshake `greetingMs` after it
    // connected is dropped, so a silent connection cannot lock out the
    // handheld.
    TcpPort(WinSocket listener, int greetingMs);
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
    WinSocket listen_;
    int greetingMs_;
    WinSocket conn_;
    std::int64_t acceptedAtMs_ = 0;
    bool greeted_ = false;    // the handshake on conn_ has completed
    bool peerSpoke_ = false;  // conn_ has sent bytes (the receiver holds some)
    std::string peerName_;
};

int OpenTcpLine(LinkSocket* socket, const std::string& name);

}  // namespace plink::lines
