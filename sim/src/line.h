#pragma once
// The byte line under the handheld: a connected descriptor (socket pair,
// TCP) or a pty master with optional pacing. Reads wait with a limit and
// return early when the runner is stopped.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace sim {

class Line {
  public:
    enum : int { kTimeout = 0, kClosed = -1, kStopped = -2 };

    // stopFd: read end of a pipe that becomes readable when the runner stops.
    Line(int fd, int stopFd, bool ownsFd);
    virtual ~Line();
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Up to `size` bytes; > 0 bytes read, kTimeout, kClosed or kStopped.
    virtual int Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout);
    // All bytes; false when the line is closed (or the runner stopped).
    virtual bool Write(const std::uint8_t* data, std::size_t size);
    // The line speed after the CMP speed change (pacing only).
    virtual void SetBaud(std::uint32_t) {}
    // Drops bytes written but not yet read by the peer, where the line can
    // (a pty nobody has opened yet keeps stale wake-ups otherwise).
    virtual void DropUnread() {}
    void Close();
    bool IsClosed() const { return fd_ < 0; }
    int Fd() const { return fd_; }

  protected:
    int fd_;
    int stopFd_;
    bool ownsFd_;
    bool notSocket_ = false;
};

// A pty master. The handheld keeps its own descriptor of the slave open, so
// the master never sees a hang-up between two desktop sessions, and puts
// the slave in raw mode so nothing is echoed before the desktop configures it.
class PtyLine : public Line {
  public:
    PtyLine(int masterFd, int slaveFd, int stopFd, std::uint32_t baud);
    ~PtyLine() override;
    int Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) override;
    bool Write(const std::uint8_t* data, std::size_t size) override;
    void SetBaud(std::uint32_t baud) override;
    void DropUnread() override;

  private:
    void Pace(std::chrono::steady_clock::time_point& next, std::size_t bytes);

    int slaveFd_;
    std::atomic<std::uint32_t> baud_;
    std::chrono::steady_clock::time_point nextWrite_{};
    std::chrono::steady_clock::time_point nextRead_{};
};

}  // namespace sim
