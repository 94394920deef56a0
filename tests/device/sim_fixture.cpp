/*
 * Connects a simulated handheld to the desktop's device code inside one test process, over a pty
 * or loopback TCP. Start opens the line, waits for the handheld on a second thread and identifies
 * it; Run then puts one worker at a time on the shared state, and End takes down the connection
 * before the simulator. The test host collects what the workers post, and the simulator's request
 * log is what the counting methods read. The free functions at the end build databases and
 * repeatable bytes to fill a handheld with.
 */
#include "sim_fixture.h"

#include <testsupport/platform_skip.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "plink/dlp_requests.h"
#include "plink/socket.h"

namespace devtest {

const char* TransportName(Transport t) {
    return t == Transport::kPty ? "pty" : "tcp";
}

const char* HelperModeName(HelperMode mode) {
    return mode == HelperMode::kCode ? "Code" : "Builtin";
}

SimLink::~SimLink() {
    End();
}

// Lack of ptys alone is no obstacle, since OpenLine falls back to TCP; only a DLP 1.0 profile is
// refused. An unknown profile also gives an empty string here and is reported by Start.
std::string Unreachable(const std::string& profileName, Transport transport) {
    if (transport != Transport::kPty || testsupport::kHavePtys) return "";
    auto profile = sim::FindProfile(profileName);
    return profile && profile->IsDlp10() ? "no ptys here, and a DLP 1.0 handheld has no network sync" : "";
}

bool OpenLine(std::shared_ptr<sim::Handheld> handheld, sim::SessionOptions options, Transport transport,
              std::int32_t speed, std::unique_ptr<sim::Simulator>* simulator,
              std::unique_ptr<device::DeviceConnection>* connection, std::string* error) {
    // A test that wants a serial handheld takes the network line where
    // there are no ptys; what only the serial line does skips there.
    if (transport == Transport::kPty && !testsupport::kHavePtys) transport = Transport::kTcp;
    // The two lines start in opposite order. A pty simulator must exist first, because its slave
    // path is what the desktop opens; over TCP the desktop must listen first, because the handheld
    // dials in.
    if (transport == Transport::kPty) {
        *simulator = sim::Simulator::ServePty(handheld, options, "", error);
        if (!*simulator) return false;
        *connection = device::DeviceConnection::Open((*simulator)->SlavePath(), false, true, speed);
    } else {
        *connection = device::DeviceConnection::Open(plink::NetLineName("127.0.0.1", 0), false, true, 0);
        if ((*connection)->IsOpen()) {
            // The line was opened with port 0, so the number to dial is known only from the open
            // socket.
            int port = plink::LinkNetPort((*connection)->Socket());
            *simulator =
                sim::Simulator::ConnectTcp(handheld, options, "127.0.0.1", static_cast<std::uint16_t>(port));
        }
    }
    // A pty simulator is already running at this point; it stays in *simulator for the caller to
    // stop, as SimLink::End does.
    if (!(*connection)->IsOpen()) {
        *error = "open: " + (*connection)->LastError();
        return false;
    }
    return true;
}

bool SimLink::Start(const std::string& profileName, Transport transport, std::shared_ptr<sim::Handheld> hh,
                    sim::SessionOptions options) {
    auto profile = sim::FindProfile(profileName);
    if (!profile) {
        error = "no profile " + profileName;
        return false;
    }
    handheld = hh ? hh : sim::Handheld::WithDefaultContent(*profile);
    // Set in the handheld's own state, so one passed in by the test follows helperMode too.
    handheld->Locked(
        [this](sim::State& s) { return s.profile.helperBuiltin = helperMode == HelperMode::kBuiltin; });
    if (options.sessions == 1) options.sessions = 1;
    options.wakeupInterval = std::chrono::milliseconds(100);
    options.pauseBetweenSessions = std::chrono::milliseconds(0);
    if (!OpenLine(handheld, options, transport, speed, &simulator, &connection, &error)) return false;
    state.connection = connection.get();
    // Waiting on a second thread lets this one give up after ten seconds. stopWaiting is set on
    // success and on timeout alike, before the join.
    std::thread waiter([this] { device::WaitForHandheld(state, host, std::chrono::milliseconds(20)); });
    {
        std::unique_lock<std::mutex> lock(host.mutex);
        host.cv.wait_for(lock, std::chrono::seconds(10), [this] { return host.connectedPosts > 0; });
    }
    state.stopWaiting.Set();
    waiter.join();
    if (host.connectedPosts == 0) {
        error = "the handheld did not connect";
        return false;
    }
    connectedAt = std::chrono::steady_clock::now();
    device::IdentifyHandheld(state, host);
    plink::DlpBeginOperation(connection->Socket());
    return true;
}

void SimLink::ForgetHelper() {
    handheld->Locked([](sim::State& s) {
        // Matched by creator, so a helper database goes whatever its name is.
        std::erase_if(s.databases,
                      [](const sim::Database& db) { return db.creator == palm::kCreatorHelper; });
        return 0;
    });
    simulator->ClearRequests();
}

// Returns the code and flag the worker posted, or {-1, -1} unless it posted exactly once: with two
// entries in host.done before, there must be three after. The join comes first, so a post made by
// the worker itself is already in the list.
std::pair<int, int> SimLink::Run(void (*worker)(device::SharedState&, device::WorkerHost&)) {
    std::size_t before;
    {
        std::lock_guard<std::mutex> lock(host.mutex);
        before = host.done.size();
    }
    connection->items.Rewind();
    std::thread t(worker, std::ref(state), std::ref(host));
    t.join();
    std::lock_guard<std::mutex> lock(host.mutex);
    if (host.done.size() != before + 1) return {-1, -1};
    std::pair<int, int> result = host.done.back();
    if (connection->cancelRequested) {
        // A cancelled worker can stop in the middle of the list. Count() + 1 steps, four for three
        // items, lead past the last one from any position; the flag is lowered so that the next
        // Run does not start cancelled.
        for (int i = 0; i <= connection->items.Count(); ++i) connection->items.Advance();
        connection->cancelRequested = false;
    }
    return result;
}

// Can be called again, as the destructor does after a test's own End: both pointers are reset and
// then skipped. The shared state lets go of the connection first, so it never points at a
// destroyed one.
void SimLink::End() {
    if (connection) {
        state.connection = nullptr;
        if (connection->IsConnected()) plink::DlpEndConnection(connection->Socket(), 0);
        // Closing a pty right after the last acknowledgement can throw the
        // unread bytes away; let the handheld see the end first.
        if (simulator) simulator->WaitForSessions(1, std::chrono::milliseconds(1000));
        connection->Close();
        connection.reset();
    }
    if (simulator) {
        simulator->WaitFinished(std::chrono::milliseconds(2000));
        simulator->Stop();
        simulator.reset();
    }
}

std::vector<std::string> SimLink::HelperCallsAgainstMode() const {
    // A helper call the handheld served (not "5 Not found") says " code"
    // when the helper's code ran.
    std::vector<std::string> against;
    for (const auto& line : simulator->Requests()) {
        if (line.find("CallApplication creator='sVFS'") == std::string::npos ||
            line.find("-> 0") == std::string::npos)
            continue;
        // True when the marker and the mode disagree: a line with " code" is collected under
        // kBuiltin, and one without it under kCode.
        if ((line.find(" code") != std::string::npos) != (helperMode == HelperMode::kCode))
            against.push_back(line);
    }
    return against;
}

// Counts lines that begin with the prefix; an empty prefix counts them all. Call it before End,
// which resets the simulator.
int SimLink::CountRequests(const std::string& prefix) const {
    int n = 0;
    for (const auto& line : simulator->Requests())
        if (line.compare(0, prefix.size(), prefix) == 0) ++n;
    return n;
}

sim::Database RecordDb(const std::string& name, std::vector<sim::Record> records, const char* type,
                       const char* creator) {
    sim::Database db;
    db.name = name;
    db.type = palm::TextToFourChar(type);
    db.creator = palm::TextToFourChar(creator);
    db.version = 1;
    db.created = db.modified = sim::Handheld::Now();
    db.records = std::move(records);
    return db;
}

sim::Database ResourceDb(const std::string& name, std::vector<sim::Resource> resources, const char* type,
                         const char* creator) {
    sim::Database db;
    db.name = name;
    db.attributes = palm::kDbAttrResource;
    db.type = palm::TextToFourChar(type);
    db.creator = palm::TextToFourChar(creator);
    db.version = 1;
    db.created = db.modified = sim::Handheld::Now();
    db.resources = std::move(resources);
    return db;
}

// The same size and seed give the same bytes on each run, through a linear congruential generator
// with wrapping unsigned arithmetic. Bits 16 to 23 are taken because the lowest bits of such a
// generator repeat after a few steps. Seed 0 starts at x = 1, and its first byte is 0xC6.
sim::Bytes Pattern(std::size_t size, unsigned seed) {
    sim::Bytes b(size);
    unsigned x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>(x >> 16);
    }
    return b;
}

}  // namespace devtest
