#pragma once
// The device side of tallow-cli: global options (--port, --speed, --sim,
// --profile, --sim-state, --wait, --json), one session with a handheld
// (open, wait for the HotSync button, identify, run workers, end), the
// terminal progress display and Ctrl-C handling.
//
// The session is an adapter over the device library's JobRunner: it gives
// the runner its services (error boxes are printed, str::kDeviceError, and
// answered at once; settings come from the program's settings store) and
// drives the runner from the command's thread, with progress and Ctrl-C.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/device_connection.h"
#include "device/job_runner.h"
#include "device/shared_state.h"
#include "device/worker_host.h"
#include "palmdata/palm_text.h"

namespace platform {
class SettingsStore;
}

namespace cli {

struct DeviceOptions {
    std::string port;        // empty: from the settings ("connection" section)
    std::int32_t speed = 0;  // 0: from the settings
    bool sim = false;        // start a virtual handheld on a private line
    std::string profile = "default";
    std::string simState;  // folder that keeps the virtual handheld's state
    // --sim-usb [--sim-usb-id VVVV&PPPP]: the virtual handheld on a virtual
    // USB bus, reached through the "USB" line (0830&0060 unless told).
    bool simUsb = false;
    std::uint16_t simUsbVendor = 0x0830, simUsbProduct = 0x0060;
    int waitSeconds = -1;  // how long to wait for the HotSync button; -1 until Ctrl-C
    bool json = false;     // machine-readable output
    bool quiet = false;    // no progress line (requests of a mounted folder)
    bool convert = true;   // --no-convert: no conversion module is asked
    std::string module;    // --module NAME: only this conversion module
    // Answer to a failed item that asks OK/Cancel (backup, restore): "ask"
    // on a terminal (continue otherwise), "continue" or "stop".
    std::string onError = "ask";
};

// Takes the global device options out of args (anywhere in it). False with
// a message in *error for a bad value.
bool TakeDeviceOptions(std::vector<std::string>& args, DeviceOptions& options, std::string* error);
// Usage lines of the global options, for the commands' help.
extern const char* const kDeviceOptionsUsage;

using device::WorkerFunction;

class DeviceSession : public device::WorkerServices, public device::JobListener {
  public:
    DeviceSession(std::string command, DeviceOptions options);
    ~DeviceSession() override;  // ends the connection and the virtual handheld

    // Opens the line, waits for the handheld and identifies it. False (with
    // the reason printed) when no handheld came.
    bool Connect();

    // Runs a worker on the runner's thread, with progress on the terminal,
    // until it has ended. Returns the flag. `caption` is shown in front of
    // the progress line.
    int Run(WorkerFunction worker, const std::string& caption,
            device::JobKind kind = device::JobKind::kForeground);

    // Reads the database list (RAM and/or ROM) into rows, in display order.
    device::RowList ReadList(int memorySelection);

    // The error boxes shown so far (each one an item that failed).
    int Failures() const { return failures_.load(); }
    // True once a Ctrl-C stopped work: a job cancelled or the wait for the
    // handheld given up. A Ctrl-C after the last job ended stops nothing, so
    // the command exits by what it did.
    bool Interrupted() const;
    // Whether a Ctrl-C came at all, whether it stopped work or not: a
    // command that would go on to new work (serve's next session) ends.
    static bool CtrlCCame();

    device::SharedState& State() { return runner_->State(); }
    device::DeviceConnection& Connection() { return *connection_; }
    const DeviceOptions& Options() const { return options_; }
    const std::string& Command() const { return command_; }
    // The program's settings store (for the conversion-module host; use it
    // only while no worker runs).
    platform::SettingsStore& Settings();

    // WorkerServices
    std::future<int> ShowErrorBox(const std::string& message, device::BoxStyle style) override;
    int ReadSettingInt(const std::string& section, const std::string& name, int fallback) override;
    void WriteSettingInt(const std::string& section, const std::string& name, int value) override;
    std::string ReadSettingText(const std::string& section, const std::string& name,
                                const std::string& fallback) override;
    void WriteSettingText(const std::string& section, const std::string& name,
                          const std::string& value) override;
    // JobListener
    void JobEnded(const device::JobEnd& end) override;
    void HandheldConnected(unsigned generation) override;

  private:
    struct Impl;
    // Shows progress until the job started last has ended; its flag.
    int Finish(unsigned job, const std::string& caption);
    void Progress(bool final);
    void Disconnect();

    std::string command_;
    DeviceOptions options_;
    std::unique_ptr<device::DeviceConnection> connection_;
    std::unique_ptr<Impl> impl_;
    // After impl_: the runner's threads use the settings until it is gone.
    std::unique_ptr<device::JobRunner> runner_;
    std::atomic<int> failures_{0};

    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    std::optional<device::JobEnd> end_;
    bool handheldConnected_ = false;
    bool stoppedByUser_ = false;
};

// A desktop time as "YYYY-MM-DD HH:MM" in local time; empty for none.
std::string DateText(palm::DesktopTime t);

// Typed text (UTF-8) to handheld text (Palm Latin) and back.
using palm::PalmToUtf8;
using palm::Utf8ToPalm;

// The name column of a row as the list shows it: the application name for
// applications and query applications that have one, else the name.
std::string DisplayName(const device::RowItem& row);
// Attribute letters as the list shows them: four positions "RHSB"/"RHSA".
std::string AttributeLetters(const device::RowItem& row);

}  // namespace cli
