#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sim/simulator.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "internal.h"

namespace sim {

const char* SessionEndName(SessionEnd end) {
    switch (end) {
        case SessionEnd::None:
            return "none";
        case SessionEnd::EndConnection:
            return "end of connection";
        case SessionEnd::Aborted:
            return "aborted by the desktop";
        case SessionEnd::LineClosed:
            return "line closed";
        case SessionEnd::IdleTimeout:
            return "desktop silent";
        case SessionEnd::SendFailed:
            return "no acknowledgement";
        case SessionEnd::HungUp:
            return "hung up (fault)";
        case SessionEnd::Stopped:
            return "stopped";
        case SessionEnd::ProtocolError:
            return "protocol error";
    }
    return "?";
}

Simulator::Simulator(std::shared_ptr<Handheld> handheld, SessionOptions options)
    : handheld_(std::move(handheld)), shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
    if (::pipe2(shared_->stopPipe, O_CLOEXEC) != 0) shared_->stopPipe[0] = shared_->stopPipe[1] = -1;
}

Simulator::~Simulator() {
    Stop();
    for (int fd : shared_->stopPipe)
        if (fd >= 0) ::close(fd);
    if (!linkPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(linkPath_, ec);
    }
}

void Simulator::Start(std::function<void()> body) {
    auto shared = shared_;
    thread_ = std::thread([shared, body = std::move(body)] {
        body();
        {
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->finished = true;
        }
        shared->changed.notify_all();
    });
}

void Simulator::Stop() {
    if (!shared_->stop.exchange(true) && shared_->stopPipe[1] >= 0) {
        const char c = 1;
        [[maybe_unused]] ssize_t n = ::write(shared_->stopPipe[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
}

namespace {

// Runs sessions on one line until the count is reached, the line dies or
// the runner stops.
void SessionLoop(Line& line, Handheld& hh, Simulator::Shared& shared, Framing framing) {
    const SessionOptions& o = shared.options;
    for (int n = 0; o.sessions == 0 || n < o.sessions; ++n) {
        if (shared.stop) break;
        const SessionEnd end = RunSession(line, hh, shared, framing);
        shared.SessionDone(shared.stop ? SessionEnd::Stopped : end);
        if (shared.stop || line.IsClosed() || end == SessionEnd::LineClosed || end == SessionEnd::HungUp)
            break;
        // The next press of the HotSync button.
        std::uint8_t discard[256];
        const auto until = std::chrono::steady_clock::now() + o.pauseBetweenSessions;
        while (std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                until - std::chrono::steady_clock::now());
            const int r = line.Read(discard, sizeof discard, left);
            if (r == Line::kStopped || r == Line::kClosed) return;
        }
    }
}

}  // namespace

std::unique_ptr<Simulator> Simulator::ServeFd(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                              int fd) {
    std::unique_ptr<Simulator> sim(new Simulator(std::move(handheld), std::move(options)));
    auto hh = sim->handheld_;
    auto shared = sim->shared_;
    const Framing framing = hh->Locked([](State& s) { return s.profile.framing; });
    sim->Start([hh, shared, fd, framing] {
        Line line(fd, shared->stopPipe[0], true);
        SessionLoop(line, *hh, *shared, framing);
    });
    return sim;
}

std::unique_ptr<Simulator> Simulator::ServeSocketPair(std::shared_ptr<Handheld> handheld,
                                                      SessionOptions options, int* desktopFd) {
    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return nullptr;
    *desktopFd = sv[0];
    return ServeFd(std::move(handheld), std::move(options), sv[1]);
}

std::unique_ptr<Simulator> Simulator::ServePty(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                               const std::string& linkPath, std::string* error) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        if (error) *error = std::string("cannot create a pty: ") + std::strerror(errno);
        if (master >= 0) ::close(master);
        return nullptr;
    }
    char name[256];
    if (::ptsname_r(master, name, sizeof name) != 0) {
        if (error) *error = std::string("cannot name the pty: ") + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        if (error) *error = std::string("cannot open ") + name + ": " + std::strerror(errno);
        ::close(master);
        return nullptr;
    }
    // Raw before anyone else opens it: nothing may be echoed or line-edited.
    termios t{};
    if (::tcgetattr(slave, &t) == 0) {
        ::cfmakeraw(&t);
        ::tcsetattr(slave, TCSANOW, &t);
    }
    std::unique_ptr<Simulator> sim(new Simulator(std::move(handheld), std::move(options)));
    sim->slavePath_ = name;
    if (!linkPath.empty()) {
        std::error_code ec;
        std::filesystem::remove(linkPath, ec);
        std::filesystem::create_symlink(name, linkPath, ec);
        if (ec) {
            if (error) *error = "cannot link " + linkPath + ": " + ec.message();
            ::close(master);
            ::close(slave);
            return nullptr;
        }
        sim->linkPath_ = linkPath;
    }
    auto hh = sim->handheld_;
    auto shared = sim->shared_;
    const Framing framing = hh->Locked([](State& s) { return s.profile.framing; });
    sim->Start([hh, shared, master, slave, framing] {
        PtyLine line(master, slave, shared->stopPipe[0], shared->options.baud);
        SessionLoop(line, *hh, *shared, framing);
    });
    return sim;
}

std::unique_ptr<Simulator> Simulator::ConnectTcp(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                                 const std::string& host, std::uint16_t port) {
    std::unique_ptr<Simulator> sim(new Simulator(std::move(handheld), std::move(options)));
    auto hh = sim->handheld_;
    auto shared = sim->shared_;
    sim->Start([hh, shared, host, port] {
        const SessionOptions& o = shared->options;
        int served = 0;
        while (!shared->stop && (o.sessions == 0 || served < o.sessions)) {
            addrinfo hints{};
            hints.ai_socktype = SOCK_STREAM;
            addrinfo* res = nullptr;
            int fd = -1;
            if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res) == 0) {
                for (addrinfo* a = res; a && fd < 0; a = a->ai_next) {
                    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
                    if (fd >= 0 && ::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
                        ::close(fd);
                        fd = -1;
                    }
                }
                ::freeaddrinfo(res);
            }
            if (fd < 0) {
                // Nobody listening yet: try again, like a user pressing the button again.
                pollfd pfd{shared->stopPipe[0], POLLIN, 0};
                ::poll(&pfd, 1, int(std::max<long long>(100, o.wakeupInterval.count())));
                continue;
            }
            Line line(fd, shared->stopPipe[0], true);
            const SessionEnd end = RunSession(line, *hh, *shared, Framing::Network);
            shared->SessionDone(shared->stop ? SessionEnd::Stopped : end);
            ++served;
            line.Close();
            if (shared->stop) break;
            pollfd pfd{shared->stopPipe[0], POLLIN, 0};
            ::poll(&pfd, 1, int(o.pauseBetweenSessions.count()));
        }
    });
    return sim;
}

bool Simulator::Finished() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->finished;
}

bool Simulator::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->finished; });
}

bool Simulator::WaitForSessions(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->sessionsEnded >= n; });
}

bool Simulator::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->requests.size() >= n; });
}

std::vector<std::string> Simulator::Requests() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->requests;
}

void Simulator::ClearRequests() {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->requests.clear();
}

int Simulator::SessionsEnded() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->sessionsEnded;
}

SessionEnd Simulator::LastEnd() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->lastEnd;
}

std::uint32_t Simulator::NegotiatedBaud() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->negotiatedBaud;
}

Simulator::Counters Simulator::Stats() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->counters;
}

}  // namespace sim
