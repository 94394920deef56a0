/*
 * Runs handheld sessions on a background thread and lets other threads wait for and inspect their
 * progress. Each way of serving prepares a line, or a loop that connects one, and hands it to
 * Start as the thread body. Results, log lines and counters gather in Shared under its mutex, and
 * its condition variable wakes the waiting calls. The thread holds its own references to Shared
 * and the handheld, not to the Simulator. Stopping sets a flag, raises a signal that the lines
 * also receive, and joins the thread.
 */
#include <sim/simulator.h>

#include <algorithm>
#include <filesystem>

#include "internal.h"

namespace sim {

// Returns string literals, which the caller must not free. A value outside the enum gives "?".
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

// The options are stored before a thread exists, which is why session code can read them without
// taking the mutex.
Simulator::Simulator(std::shared_ptr<Handheld> handheld, SessionOptions options)
    : handheld_(std::move(handheld)), shared_(std::make_shared<Shared>()) {
    shared_->options = std::move(options);
}

// Sessions end before the symlink goes away. The error_code overload keeps a failed removal from
// throwing out of the destructor.
Simulator::~Simulator() {
    Stop();
    if (!linkPath_.empty()) {
        std::error_code ec;
        std::filesystem::remove(linkPath_, ec);
    }
}

// Call it once per Simulator: assigning to thread_ while it is still joinable would terminate the
// program.
void Simulator::Start(std::function<void()> body) {
    auto shared = shared_;
    thread_ = std::thread([shared, body = std::move(body)] {
        body();
        {
            // Set under the mutex so that WaitFinished cannot miss the change between testing the
            // flag and going to sleep.
            std::lock_guard<std::mutex> lock(shared->mutex);
            shared->finished = true;
        }
        shared->changed.notify_all();
    });
}

// Can be called by hand and again by the destructor: exchange lets the first call alone raise the
// signal, and joinable() is false after a join or when no thread was started. It must not run on
// the session thread, for instance from logSink, since a thread cannot join itself.
void Simulator::Stop() {
    if (!shared_->stop.exchange(true)) shared_->stopSignal.Raise();
    if (thread_.joinable()) thread_.join();
}

namespace {

// Runs sessions on one line until the count is reached, the line dies or
// the runner stops.
void SessionLoop(Line& line, Handheld& hh, Simulator::Shared& shared, Framing framing) {
    const SessionOptions& o = shared.options;
    // A session count of 0 means no limit.
    for (int n = 0; o.sessions == 0 || n < o.sessions; ++n) {
        if (shared.stop) break;
        const SessionEnd end = RunSession(line, hh, shared, framing);
        // A stop request overrides the reason the session itself gave, since an interrupted line
        // may report something else.
        shared.SessionDone(shared.stop ? SessionEnd::Stopped : end);
        if (shared.stop || line.IsClosed() || end == SessionEnd::LineClosed || end == SessionEnd::HungUp)
            break;
        // The next press of the HotSync button.
        std::uint8_t discard[256];
        // Input that arrives during the pause is read and thrown away, so leftovers do not reach
        // the next session. The deadline is fixed, so traffic does not lengthen the pause: with
        // 500 ms and a byte after 200 ms, the next read waits about 300 ms.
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

// The framing is read once, before the thread starts, so a later profile change does not affect a
// running Simulator.
std::unique_ptr<Simulator> Simulator::ServeFd(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                              int fd) {
    std::unique_ptr<Simulator> sim(new Simulator(std::move(handheld), std::move(options)));
    auto hh = sim->handheld_;
    auto shared = sim->shared_;
    const Framing framing = hh->Locked([](State& s) { return s.profile.framing; });
    sim->Start([hh, shared, fd, framing] {
        // What SocketLine returns is a temporary that lives until this statement ends, so the line
        // stays usable for the whole loop.
        SessionLoop(*SocketLine(fd, shared->stopSignal), *hh, *shared, framing);
    });
    return sim;
}

// Gives one end of the pair to the caller through desktopFd, which must not be null, and serves
// the other. The caller's end is not closed here.
std::unique_ptr<Simulator> Simulator::ServeSocketPair(std::shared_ptr<Handheld> handheld,
                                                      SessionOptions options, int* desktopFd) {
    int handheldFd = -1;
    if (!MakeSocketPair(*desktopFd, handheldFd)) return nullptr;
    return ServeFd(std::move(handheld), std::move(options), handheldFd);
}

// Opens the terminal on the calling thread, so a failure can be returned as null with a text in
// error, if that is not null. The returned object's thread is already running.
std::unique_ptr<Simulator> Simulator::ServePty(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                               const std::string& linkPath, std::string* error) {
    std::unique_ptr<Simulator> sim(new Simulator(std::move(handheld), std::move(options)));
    auto shared = sim->shared_;
    std::string failure;
    // Shared ownership is needed because Start takes a std::function, whose target must be
    // copyable; a lambda holding a unique_ptr would not compile.
    std::shared_ptr<Line> line =
        OpenPtyLine(shared->stopSignal, shared->options.baud, sim->slavePath_, failure);
    if (!line) {
        if (error) *error = failure;
        return nullptr;
    }
    if (!linkPath.empty()) {
        std::error_code ec;
        // create_symlink fails if the path exists, so a file or stale link there is deleted first.
        // The next call overwrites ec, so the test below sees just the result of linking.
        std::filesystem::remove(linkPath, ec);
        std::filesystem::create_symlink(sim->slavePath_, linkPath, ec);
        if (ec) {
            if (error) *error = "cannot link " + linkPath + ": " + ec.message();
            return nullptr;
        }
        // Recorded after the link exists, so the destructor does not remove a path that this
        // object failed to link.
        sim->linkPath_ = linkPath;
    }
    auto hh = sim->handheld_;
    const Framing framing = hh->Locked([](State& s) { return s.profile.framing; });
    sim->Start([hh, shared, line, framing] { SessionLoop(*line, *hh, *shared, framing); });
    return sim;
}

bool Simulator::HostHasPtys() {
    return PtysAvailable();
}

// Makes a new connection for each session and uses network framing whatever the profile says. A
// failed connection does not count as a session: with sessions set to 1 it keeps trying until one
// is served or Stop() is called.
std::unique_ptr<Simulator> Simulator::ConnectTcp(std::shared_ptr<Handheld> handheld, SessionOptions options,
                                                 const std::string& host, std::uint16_t port) {
    std::unique_ptr<Simulator> sim(new Simulator(std::move(handheld), std::move(options)));
    auto hh = sim->handheld_;
    auto shared = sim->shared_;
    sim->Start([hh, shared, host, port] {
        const SessionOptions& o = shared->options;
        int served = 0;
        while (!shared->stop && (o.sessions == 0 || served < o.sessions)) {
            std::unique_ptr<Line> line = ConnectTcpLine(host, port, shared->stopSignal);
            // The wait is at least 100 ms, so a wakeupInterval of 0 does not turn the retries into
            // a busy loop.
            if (!line) {
                // Nobody listening yet: try again, like a user pressing the button again.
                shared->stopSignal.Wait(
                    std::chrono::milliseconds(std::max<long long>(100, o.wakeupInterval.count())));
                continue;
            }
            const SessionEnd end = RunSession(*line, *hh, *shared, Framing::Network);
            shared->SessionDone(shared->stop ? SessionEnd::Stopped : end);
            ++served;
            line->Close();
            if (shared->stop) break;
            shared->stopSignal.Wait(o.pauseBetweenSessions);
        }
    });
    return sim;
}

bool Simulator::Finished() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->finished;
}

// False means the time ran out first. If the thread has already finished, it returns true at once.
bool Simulator::WaitFinished(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->finished; });
}

// n counts from the creation of the Simulator, not from this call: after two sessions, pass 3 to
// wait for the next one.
bool Simulator::WaitForSessions(int n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->sessionsEnded >= n; });
}

// Counts stored log lines, which include handshake entries such as CmpInit and NetHandshake.
// ClearRequests sets the count back to 0.
bool Simulator::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    return shared_->changed.wait_for(lock, timeout, [&] { return shared_->requests.size() >= n; });
}

// Returns a copy, since the session thread may append to the original as soon as the lock is
// released.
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

// Counters are merged after each request, so a call during a session sees totals up to the last
// merge.
Simulator::Counters Simulator::Stats() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->counters;
}

}  // namespace sim
