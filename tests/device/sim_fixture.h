#pragma once
// A desktop connection to the virtual handheld over a real pty (the slave
// path bound like a serial device) or over TCP (the handheld dials the
// desktop's network line), identified as the program does on connecting.

#include <testsupport/temp_folder.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "device/device_connection.h"
#include "device/shared_state.h"
#include "device/workers.h"
#include "sim/simulator.h"
#include "test_host.h"

namespace devtest {

enum class Transport { kPty, kTcp };
const char* TransportName(Transport t);

// How the virtual handheld answers calls to the on-device helper: by
// running the installed helper's 68000 code (its default), or with its
// built-in answers. The suites that reach the helper run under both and
// expect the same of each.
enum class HelperMode { kCode, kBuiltin };
inline constexpr HelperMode kHelperModes[] = {HelperMode::kCode, HelperMode::kBuiltin};
const char* HelperModeName(HelperMode mode);  // "Code", "Builtin"

// Why `profile` cannot be reached over `transport` on this platform; empty
// when it can.
std::string Unreachable(const std::string& profile, Transport transport);

// Starts `handheld` and opens the desktop's line to it: a pty (at `speed`)
// or the network line the handheld dials; the network line where the
// platform has no ptys. False with the reason in *error.
bool OpenLine(std::shared_ptr<sim::Handheld> handheld, sim::SessionOptions options, Transport transport,
              std::int32_t speed, std::unique_ptr<sim::Simulator>* simulator,
              std::unique_ptr<device::DeviceConnection>* connection, std::string* error);

struct SimLink {
    ~SimLink();

    // Starts the handheld (null: the default content of the profile) in
    // `helperMode` and connects. False with a message in `error`.
    bool Start(const std::string& profileName, Transport transport,
               std::shared_ptr<sim::Handheld> handheld = nullptr, sim::SessionOptions options = {});
    // Runs a worker on its own thread; waits for its WM_WORKER_DONE.
    std::pair<int, int> Run(void (*worker)(device::SharedState&, device::WorkerHost&));
    // Ends the connection as the program's disconnect does.
    void End();
    // Identification installs the on-device helper on handhelds with cards,
    // as the program does. Tests that count databases or requests of their
    // own remove it again and start the request log afresh.
    void ForgetHelper();
    std::vector<std::string> Requests() const { return simulator->Requests(); }
    int CountRequests(const std::string& prefix) const;

    // The helper calls the handheld served the other way than helperMode
    // says (helper_modes.h checks them).
    std::vector<std::string> HelperCallsAgainstMode() const;

    HelperMode helperMode = HelperMode::kCode;  // set before Start

    // The line speed the desktop asks for (0: none; the line stays at 9600
    // after the handshake). Set before Start.
    std::int32_t speed = 0;
    // When the handheld had connected (after the handshake, before the
    // identification).
    std::chrono::steady_clock::time_point connectedAt;

    std::shared_ptr<sim::Handheld> handheld;
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<device::DeviceConnection> connection;
    device::SharedState state;
    TestHost host;
    std::string error;
};

// A record database of the given records.
sim::Database RecordDb(const std::string& name, std::vector<sim::Record> records, const char* type = "DATA",
                       const char* creator = "test");
// A resource database of the given resources.
sim::Database ResourceDb(const std::string& name, std::vector<sim::Resource> resources,
                         const char* type = "appl", const char* creator = "test");
sim::Bytes Pattern(std::size_t size, unsigned seed);

// A temporary folder removed at the end of the test.
struct TempFolder {
    testsupport::TempFolder folder{"device-test"};
    std::string path = folder.str();  // without trailing separator
};

}  // namespace devtest
