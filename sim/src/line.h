#pragma once
// The byte line under the handheld and the host pieces that make one: a
// connected socket (socket pair, TCP) or a pty master with optional pacing.
// Reads wait with a limit and return early when the runner is stopped.
// posix/ and win32/ hold each host's version; Windows has no ptys.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace sim {

// Raised once, from any thread, to end every wait of the runner's lines.
class StopSignal {
  public:
    StopSignal();
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void Raise();
    // Waits up to `timeout`; true when raised.
    bool Wait(std::chrono::milliseconds timeout) const;
    // What a line's waits watch besides the line: a pipe's read end, or an event.
    std::intptr_t Handle() const { return watch_; }

  private:
    std::intptr_t watch_ = -1;
    std::intptr_t raise_ = -1;
};

class Line {
  public:
    enum : int { kTimeout = 0, kClosed = -1, kStopped = -2 };

    Line() = default;
    virtual ~Line() = default;
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    // Up to `size` bytes; > 0 bytes read, kTimeout, kClosed or kStopped.
    virtual int Read(std::uint8_t* data, std::size_t size, std::chrono::milliseconds timeout) = 0;
    // All bytes; false when the line is closed (or the runner stopped).
    virtual bool Write(const std::uint8_t* data, std::size_t size) = 0;
    // The line speed after the CMP speed change (pacing only).
    virtual void SetBaud(std::uint32_t) {}
    // Drops bytes written but not yet read by the peer, where the line can
    // (a pty nobody has opened yet keeps stale wake-ups otherwise).
    virtual void DropUnread() {}
    virtual void Close() = 0;
    virtual bool IsClosed() const = 0;
};

// No line at all, for serving requests without one.
class ClosedLine : public Line {
  public:
    int Read(std::uint8_t*, std::size_t, std::chrono::milliseconds) override { return kClosed; }
    bool Write(const std::uint8_t*, std::size_t) override { return false; }
    void Close() override {}
    bool IsClosed() const override { return true; }
};

// A line on a connected socket (or, on POSIX, any descriptor), closed with
// the line.
std::unique_ptr<Line> SocketLine(int socket, const StopSignal& stop);
// Two connected sockets: a socket pair, or a loopback TCP pair where the
// host has no socket pairs. False when none can be made.
bool MakeSocketPair(int& desktop, int& handheld);
// A TCP connection to host:port as a line; null while nobody listens there.
std::unique_ptr<Line> ConnectTcpLine(const std::string& host, std::uint16_t port, const StopSignal& stop);
// Whether OpenPtyLine can work here at all.
bool PtysAvailable();
// A new pty whose master is the line, paced at `baud` (0: not paced); the
// slave's path goes to `slavePath`. Null with the reason in `error`.
std::unique_ptr<Line> OpenPtyLine(const StopSignal& stop, std::uint32_t baud, std::string& slavePath,
                                  std::string& error);

}  // namespace sim
