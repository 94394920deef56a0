#pragma once
// Running the virtual handheld against a desktop: on a file descriptor (a
// socket pair in unit tests), on a pty it creates (tests and users open the
// slave path as a serial device), or as a network-HotSync handheld that
// connects to a TCP address. Each runner serves in a background thread and
// stops cleanly from Stop() or its destructor.
//
//   auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
//   int desktopFd = -1;
//   auto run = sim::Simulator::ServeSocketPair(hh, {}, &desktopFd);
//   ... desktop code talks on desktopFd ...
//   run->WaitForSessions(1, std::chrono::seconds(5));
//   for (auto& line : run->Requests()) puts(line.c_str());

#include <sim/faults.h>
#include <sim/handheld.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim {

struct SessionOptions {
    Faults faults;

    // PADP: how long the handheld waits for the desktop's acknowledgement
    // of a fragment before sending it again, and how often it tries.
    std::chrono::milliseconds ackTimeout{1500};
    int sendAttempts = 10;
    // The CMP wake-up is repeated at this interval until the desktop answers
    // (0 attempts: forever, as long as the runner is not stopped).
    std::chrono::milliseconds wakeupInterval{1000};
    int wakeupAttempts = 0;
    // A session ends when the desktop stays silent this long.
    std::chrono::milliseconds idleTimeout{60000};
    // Long operations (card format, database import and export through the
    // card, ROM reads of the helper) send a tickle before their answer, as
    // real handhelds do while they work; 0 turns that off.
    std::chrono::milliseconds longOperationTickle{2000};

    // Pty only: pace the bytes at baud/10 bytes per second in each
    // direction, after the CMP speed change at the new rate (0: no pacing).
    std::uint32_t baud = 0;

    // Sessions to serve before the runner ends (0: until stopped), and the
    // pause before the next "HotSync button press".
    int sessions = 1;
    std::chrono::milliseconds pauseBetweenSessions{500};

    // Every DLP request served is logged as one line; `logSink` (when set)
    // gets each line as it happens (palmsim --log prints them).
    std::function<void(const std::string&)> logSink;
};

// How a session ended.
enum class SessionEnd {
    None,           // still running / none run
    EndConnection,  // the desktop sent DlpEndConnection
    Aborted,        // the desktop sent a CMP abort
    LineClosed,     // the desktop closed the line
    IdleTimeout,    // the desktop stopped talking
    SendFailed,     // no acknowledgement after all attempts
    HungUp,         // a fault closed the line
    Stopped,        // Stop() was called
    ProtocolError,  // the desktop sent something the handheld cannot take
};
const char* SessionEndName(SessionEnd end);

class Simulator {
  public:
    ~Simulator();  // Stop()
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // Serves on an already connected descriptor (socket pair end, TCP
    // socket); takes ownership and closes it.
    static std::unique_ptr<Simulator> ServeFd(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                              int fd);
    // Creates a socket pair, serves one end and gives the other to the caller
    // (who must close it).
    static std::unique_ptr<Simulator> ServeSocketPair(std::shared_ptr<Handheld> handheld,
                                                      SessionOptions options, int* desktopFd);
    // Creates a pty pair and serves on the master; the slave's path is in
    // SlavePath() (and linked from `linkPath` when not empty). Null on
    // failure with the reason in *error.
    static std::unique_ptr<Simulator> ServePty(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                               const std::string& linkPath, std::string* error);
    // Whether this host has ptys for ServePty (Windows has none).
    static bool HostHasPtys();
    // Connects to host:port as a network-HotSync handheld (network framing
    // whatever the profile says). Each session connects anew; connection
    // attempts are repeated every wakeupInterval.
    static std::unique_ptr<Simulator> ConnectTcp(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                                 const std::string& host, std::uint16_t port);

    // Ends the background thread (a session in progress ends as Stopped).
    void Stop();
    // Whether the runner has served all its sessions (or was stopped).
    bool Finished() const;
    bool WaitFinished(std::chrono::milliseconds timeout);
    // Waits until at least n sessions have ended; false on time-out.
    bool WaitForSessions(int n, std::chrono::milliseconds timeout);
    // Waits until at least n requests are in the log; false on time-out.
    bool WaitForRequests(std::size_t n, std::chrono::milliseconds timeout);

    const std::string& SlavePath() const { return slavePath_; }
    std::shared_ptr<Handheld> Device() const { return handheld_; }

    // One line per DLP request served, in order, e.g.
    //   "ReadDatabaseList card=0 flags=0x80 start=0 -> 0"
    //   "OpenDatabase card=0 mode=0x80 name=\"MemoDB\" -> 5 Not found"
    // The first word is the request's name without the Dlp prefix; the text
    // after "->" is the DLP error number (0 = success) and its text.
    std::vector<std::string> Requests() const;
    void ClearRequests();
    int SessionsEnded() const;
    SessionEnd LastEnd() const;
    // Line speed the last serial session switched to after CMP (0: none).
    std::uint32_t NegotiatedBaud() const;

    // Packet counters of the sessions so far (brought up to date after each request).
    struct Counters {
        std::uint64_t packetsSent = 0, packetsReceived = 0, bytesSent = 0, bytesReceived = 0;
        std::uint64_t resends = 0, receiveErrors = 0, duplicatesReceived = 0;
    };
    Counters Stats() const;

    // Internal: used by the session code.
    struct Shared;

  private:
    Simulator(std::shared_ptr<Handheld> handheld, SessionOptions options);
    void Start(std::function<void()> body);

    std::shared_ptr<Handheld> handheld_;
    std::shared_ptr<Shared> shared_;
    std::string slavePath_;
    std::string linkPath_;
    std::thread thread_;
};

}  // namespace sim
