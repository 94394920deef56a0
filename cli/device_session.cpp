// The device side of tallow-cli: options, session, progress, Ctrl-C.

#include "device_session.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <future>
#include <thread>

#include "command.h"
#include "device/device_info.h"
#include "device/lifecycle.h"
#include "device/workers.h"
#include "palmdata/strings.h"
#include "platform/console.h"
#include "platform/settings_store.h"
#include "plink/usb.h"
#include "shown_text.h"
#include "virtual_handheld.h"

namespace cli {
namespace {

// Carries one command through a handheld session: it parses the device options, opens a real or
// virtual line, waits for the handheld, runs workers and reports on stderr. The JobRunner calls
// back into the session, where HandheldConnected and JobEnded store their news under doneMutex_
// and wake the command's thread waiting in Connect or Finish. Progress lines and error boxes share
// outputMutex, settings reads and writes share settingsMutex. Ctrl-C reaches the waiting loops
// through this process-wide counter. Connect must succeed before Run or ReadList, since both use
// the open connection.
std::atomic<int> g_interrupts{0};
// The cancel flag of the open connection: work the command does on its own
// thread (listing a card tree before a job) stops at the first Ctrl-C too.
std::atomic<std::atomic<bool>*> g_cancelFlag{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "set from a signal handler");
constexpr int kExitInterrupted = 130;  // as a shell reports a program SIGINT ended

// The first Ctrl-C finds a count of 0, so it only raises the cancel flag and leaves the loops in
// Connect and Finish to wind down. The second finds 1 and ends the program at once with code 130.
void OnInterrupt() {
    if (std::atomic<bool>* cancel = g_cancelFlag.load()) cancel->store(true);
    if (g_interrupts.fetch_add(1) >= 1) platform::QuitAtOnce("\ntallow-cli: interrupted\n", kExitInterrupted);
}

// The handler belongs to the process, not to a session, so a later session keeps the one already
// installed.
void InstallInterruptHandler() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    platform::OnInterrupt(OnInterrupt);
}

// Takes a decimal number only if it fills the whole text and lies within min and max, both
// included. "9600x" fails because strtol stops at the x. On failure *out keeps its old value.
bool ParseInt(const std::string& text, long min, long max, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so a stale value would
    // reject a good number.
    errno = 0;
    long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

std::string FormatBytes(double bytes) {
    char text[32];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%.0f B", bytes);
    else if (bytes < 1024 * 1024)
        std::snprintf(text, sizeof text, "%.1f KB", bytes / 1024);
    else
        std::snprintf(text, sizeof text, "%.1f MB", bytes / (1024 * 1024));
    return text;
}

}  // namespace

// Zero and negative times count as "no date" and give an empty string, as does a time localtime_r
// cannot convert.
std::string DateText(palm::DesktopTime t) {
    if (t <= 0) return "";
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm broken{};
    if (!localtime_r(&tt, &broken)) return "";
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &broken);
    return text;
}

const char* const kDeviceOptionsUsage =
    "[--port NAME|PATH] [--speed BPS] [--sim [--profile P] [--sim-state DIR] [--sim-usb [--sim-usb-id "
    "VVVV&PPPP]]]"
    " [--wait SECONDS]"
    " [--on-error ask|continue|stop]";

// Options it knows are consumed and the rest are collected in order. args is replaced only on
// success, so after an error it still holds the full command line, while options may already carry
// the values parsed before the bad one.
bool TakeDeviceOptions(std::vector<std::string>& args, DeviceOptions& options, std::string* error) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the next argument whatever it looks like and advances i past it, so the loop does
        // not read the value as an option. The reference a still names the option itself, which
        // the message relies on.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                *error = a + " needs a value";
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string v;
        long number = 0;
        if (a == "--port") {
            if (!value(&options.port)) return false;
        } else if (a == "--speed") {
            if (!value(&v)) return false;
            if (!ParseInt(v, 1, 10000000, &number)) {
                *error = "--speed wants bits per second, not \"" + v + "\"";
                return false;
            }
            // The cast cannot lose anything, as ParseInt has capped the number at 10000000.
            options.speed = static_cast<std::int32_t>(number);
        } else if (a == "--sim") {
            options.sim = true;
        } else if (a == "--profile") {
            if (!value(&options.profile)) return false;
            // The options that describe the virtual handheld switch simulation on by themselves,
            // so "--profile P" works without "--sim".
            options.sim = true;
        } else if (a == "--sim-usb") {
            options.sim = options.simUsb = true;
        } else if (a == "--sim-usb-id") {
            if (!value(&v)) return false;
            auto id = plink::ParseUsbRecordName(v);
            if (!id) {
                *error = "--sim-usb-id wants VVVV&PPPP (hexadecimal), not \"" + v + "\"";
                return false;
            }
            options.sim = options.simUsb = true;
            options.simUsbVendor = id->vendor;
            options.simUsbProduct = id->product;
        } else if (a == "--sim-state") {
            if (!value(&options.simState)) return false;
            options.sim = true;
        } else if (a == "--wait") {
            if (!value(&v)) return false;
            // 0 is allowed and gives up at the first check in Connect. The upper limit is 31536000
            // seconds, one year, which fits an int.
            if (!ParseInt(v, 0, 86400 * 365, &number)) {
                *error = "--wait wants seconds, not \"" + v + "\"";
                return false;
            }
            options.waitSeconds = static_cast<int>(number);
        } else if (a == "--json") {
            options.json = true;
        } else if (a == "--no-convert") {
            options.convert = false;
        } else if (a == "--module") {
            if (!value(&options.module)) return false;
        } else if (a == "--on-error") {
            if (!value(&options.onError)) return false;
            if (options.onError != "ask" && options.onError != "continue" && options.onError != "stop") {
                *error = "--on-error wants ask, continue or stop, not \"" + options.onError + "\"";
                return false;
            }
        } else {
            rest.push_back(a);
        }
    }
    // Checked after the loop because options may come in either order and several of them imply
    // --sim.
    if (options.sim && !options.port.empty()) {
        *error = "--sim and --port exclude each other";
        return false;
    }
    // The default profile name passes through the same check, and without simulation the name is
    // not looked at.
    if (std::string names; options.sim && !KnownProfile(options.profile, &names)) {
        *error = "unknown profile \"" + options.profile + "\" (profiles: " + names + ")";
        return false;
    }
    args = std::move(rest);
    return true;
}

struct DeviceSession::Impl {
    std::mutex settingsMutex;
    platform::SettingsStore settings{"orbelan", "Tallowmere"};
    std::unique_ptr<VirtualHandheld> handheld;
    bool tty = false;
    bool progressShown = false;
    std::chrono::steady_clock::time_point runStart;
    std::uint64_t bytesBase = 0;
    std::string caption;
    std::mutex outputMutex;
};

DeviceSession::DeviceSession(std::string command, DeviceOptions options)
    : command_(std::move(command)),
      options_(std::move(options)),
      impl_(std::make_unique<Impl>()),
      runner_(std::make_unique<device::JobRunner>(*this, *this)) {
    // Progress needs a terminal on stderr. With --json or quiet it stays off even there, and
    // Progress then returns at once.
    impl_->tty = !options_.json && !options_.quiet && platform::IsTerminal(platform::StandardStream::kError);
    InstallInterruptHandler();
}

DeviceSession::~DeviceSession() {
    Disconnect();
}

platform::SettingsStore& DeviceSession::Settings() {
    return impl_->settings;
}

bool DeviceSession::Interrupted() const {
    return stoppedByUser_;
}

bool DeviceSession::CtrlCCame() {
    return g_interrupts.load() > 0;
}

// On false the reason has been printed, but the connection object may still exist; Disconnect, run
// by the destructor, cleans it up.
bool DeviceSession::Connect() {
    std::string port = options_.port;
    std::int32_t speed = options_.speed;
    if (options_.sim) {
        std::string error;
        impl_->handheld = VirtualHandheld::Start(command_, options_, &error);
        if (!impl_->handheld) {
            PrintError(command_, error);
            return false;
        }
        port = impl_->handheld->PortName();
    } else {
        // Values from the command line win. The settings fill in only an empty port or a speed of
        // 0, and a simulated session does not consult them here.
        if (port.empty()) port = device::ConfiguredPortName(*this);
        if (speed == 0) speed = device::ConfiguredSpeed(*this);
    }

    connection_ = device::DeviceConnection::Open(port, false, true, speed);
    // From here on the first Ctrl-C also sets this connection's flag. Disconnect must clear the
    // pointer before the connection is destroyed.
    g_cancelFlag.store(&connection_->cancelRequested);
    if (!connection_->IsOpen()) {
        // The reason is on the line above (the link writes it to stderr).
        PrintError(command_, "cannot open port " + port);
        return false;
    }
    if (std::string error; impl_->handheld && !impl_->handheld->LineOpened(connection_->Socket(), &error)) {
        PrintError(command_, error);
        return false;
    }

    if (impl_->tty && !options_.sim) {
        std::fprintf(stderr, "Waiting for connection (press the HotSync button)...");
        std::fflush(stderr);
    }
    runner_->Open(connection_.get());
    // With the default of -1 this deadline is already past, which is harmless because the loop
    // tests it only when waitSeconds is 0 or more.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.waitSeconds);
    bool timedOut = false;
    {
        std::unique_lock<std::mutex> lock(doneMutex_);
        while (!handheldConnected_) {
            // Waits in slices of 100 ms because the interrupt handler only changes atomics and
            // does not notify doneCv_, so the loop has to look at the counter itself.
            doneCv_.wait_for(lock, std::chrono::milliseconds(100));
            if (handheldConnected_) break;
            if (g_interrupts.load() > 0) {
                stoppedByUser_ = true;
                break;
            }
            if (options_.waitSeconds >= 0 && std::chrono::steady_clock::now() >= deadline) {
                timedOut = true;
                break;
            }
        }
    }
    // Read again under the lock: a handheld that connected between the timeout and this point
    // still counts as connected.
    bool connected;
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        connected = handheldConnected_;
    }
    if (!connected) runner_->StopWaiting(connection_);
    // Returns to the start of the line and erases it, so that the waiting prompt does not run into
    // what is printed next.
    if (impl_->tty && !options_.sim) std::fprintf(stderr, "\r\x1b[K");
    if (!connected) {
        PrintError(command_, timedOut ? "no handheld connected on " + port + " within " +
                                            std::to_string(options_.waitSeconds) + " s"
                                      : "interrupted while waiting for the handheld");
        return false;
    }
    // Identifying the handheld is awaited like any other job, with the same progress and Ctrl-C
    // handling. A flag other than 0 means it failed.
    if (Finish(runner_->Connected(), "Connecting") != 0) {
        PrintError(command_, "the connection to the handheld was lost while identifying it");
        return false;
    }
    return true;
}

// The order matters: the interrupt handler loses its pointer first, then the link ends, then the
// line closes, and the virtual handheld goes last because it is the other end of that line. Each
// step is skipped when its object is absent, so it also works after a failed Connect.
void DeviceSession::Disconnect() {
    g_cancelFlag.store(nullptr);
    if (connection_) runner_->EndLink(connection_);
    // Tested again because EndLink is handed the owning pointer itself.
    if (connection_) {
        // Let the virtual handheld see the end before the line closes.
        if (impl_ && impl_->handheld) impl_->handheld->WaitForSessionEnd(std::chrono::milliseconds(1000));
        connection_->Close();
        connection_.reset();
    }
    if (impl_) impl_->handheld.reset();
}

int DeviceSession::Run(WorkerFunction worker, const std::string& caption, device::JobKind kind) {
    {
        // Must come before Start: a result left from an earlier job would make Finish return at
        // once, and clearing it after Start could wipe out the end of a quick job.
        std::lock_guard<std::mutex> lock(doneMutex_);
        end_.reset();
    }
    return Finish(runner_->Start(worker, kind), caption);
}

// The job number is not used; whatever end JobEnded stores next is taken as the end of this job.
// Runs on the command's thread and returns the flag from that end.
int DeviceSession::Finish(unsigned, const std::string& caption) {
    device::DeviceConnection& c = *connection_;
    impl_->caption = caption;
    impl_->runStart = std::chrono::steady_clock::now();
    // The connection's counters run over the whole session, so the job's own traffic is the
    // difference from this base.
    impl_->bytesBase = c.BytesSent() + c.BytesReceived();
    bool cancelSent = false;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(doneMutex_);
            // The predicate catches an end that was stored before the wait began, as well as
            // wakeups without one. Each 100 ms timeout leads to an interrupt check and a redraw.
            if (doneCv_.wait_for(lock, std::chrono::milliseconds(100), [this] { return end_.has_value(); }))
                break;
        }
        // cancelSent keeps the request and its message to one per job. The output lock ends with
        // this block, which it must, since Progress below takes the same mutex.
        if (!cancelSent && g_interrupts.load() > 0) {
            runner_->Cancel();
            cancelSent = true;
            stoppedByUser_ = true;
            std::lock_guard<std::mutex> lock(impl_->outputMutex);
            std::fprintf(stderr, "%scancelling (Ctrl-C again to quit)...\n", impl_->tty ? "\r\x1b[K" : "");
        }
        Progress(false);
    }
    device::JobEnd end;
    {
        std::lock_guard<std::mutex> lock(doneMutex_);
        // Copied out and cleared under the lock, so that the next job starts without an old
        // result.
        end = *end_;
        end_.reset();
    }
    // The first Ctrl-C sets the cancel flag itself: a job may have stopped
    // on it before the loop above saw the interrupt.
    if (!cancelSent && g_interrupts.load() > 0 && c.cancelRequested.load()) {
        // Marks the command as interrupted even though Cancel was never sent from here, so
        // Interrupted() still tells the truth.
        stoppedByUser_ = true;
        std::lock_guard<std::mutex> lock(impl_->outputMutex);
        std::fprintf(stderr, "%scancelled (Ctrl-C)\n", impl_->tty ? "\r\x1b[K" : "");
    }
    runner_->Finish(end);
    Progress(true);
    return end.flag;
}

// Draws the progress line over itself, or with final erases it. Called without outputMutex held,
// as it locks it here.
void DeviceSession::Progress(bool final) {
    if (!impl_->tty) return;
    std::lock_guard<std::mutex> lock(impl_->outputMutex);
    if (final) {
        if (impl_->progressShown && impl_->tty) std::fprintf(stderr, "\r\x1b[K");
        impl_->progressShown = false;
        std::fflush(stderr);
        return;
    }
    device::DeviceConnection& c = *connection_;
    double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - impl_->runStart).count();
    if (elapsed < 0.3) return;  // quick work shows nothing
    std::uint64_t moved = c.BytesSent() + c.BytesReceived() - impl_->bytesBase;
    std::string line = impl_->caption;
    int count = c.items.Count();
    if (count > 0) {
        // Cursor counts from 0, so the first of 12 items shows as "1 / 12". The cap keeps a cursor
        // past the last item from showing "13 / 12".
        int shown = std::min(c.items.Cursor() + 1, count);
        line += " [" + std::to_string(shown) + " / " + std::to_string(count) + "]";
        if (auto current = c.items.Current()) {
            // Paths by their file name: the folder rarely fits the line.
            std::string shown = *current;
            std::size_t slash = shown.find_last_of('/');
            // A path that ends in a slash has no name after it and is shown whole.
            if (slash != std::string::npos && slash + 1 < shown.size()) shown = shown.substr(slash + 1);
            line += " " + ShownText(shown);
        }
    }
    std::int32_t done = c.itemDone.load(), total = c.itemTotal.load();
    char tail[160];
    if (total > 0) {
        // Multiplied in 64 bits, since done * 100 would overflow 32 bits from about 21.5 million
        // on. With done 3 and total 8 this gives 37 percent, and so 7 of the 20 bar cells are
        // filled.
        int percent = static_cast<int>(std::min<std::int64_t>(100, std::int64_t(done) * 100 / total));
        char bar[21];
        int filled = percent / 5;
        for (int i = 0; i < 20; ++i) bar[i] = i < filled ? '#' : '-';
        bar[20] = 0;
        std::snprintf(tail, sizeof tail, "  [%s] %3d%%", bar, percent);
    } else {
        tail[0] = 0;
    }
    int seconds = static_cast<int>(elapsed);
    char stats[96];
    std::snprintf(stats, sizeof stats, "  %s  %s/s  %d:%02d", FormatBytes(double(moved)).c_str(),
                  FormatBytes(moved / std::max(elapsed, 0.001)).c_str(), seconds / 60, seconds % 60);
    std::size_t width = 80;
    // Very narrow or unknown widths fall back to 80 columns.
    if (const int columns = platform::TerminalColumns(); columns > 20)
        width = static_cast<std::size_t>(columns);
    std::size_t fixed = std::strlen(tail) + std::strlen(stats);
    // Only the caption part is shortened; the bar and statistics stay whole. With width 80 and 48
    // fixed characters, 28 are kept and "..." added, 79 in all, which leaves the last column free
    // so that the line does not wrap.
    if (line.size() + fixed >= width)
        line = line.substr(0, width > fixed + 4 ? width - fixed - 4 : 0) + "...";
    // The erase at the end removes the remains of a longer line drawn before.
    std::fprintf(stderr, "\r%s%s%s\x1b[K", line.c_str(), tail, stats);
    std::fflush(stderr);
    impl_->progressShown = true;
}

// Returns the rows even when reading broke off. A caller learns of an incomplete list from
// Failures(), not from the result.
device::RowList DeviceSession::ReadList(int memorySelection) {
    device::SharedState& state = State();
    state.resultList.clear();
    state.memorySelection = memorySelection;
    Run(device::ReadDatabaseListWorker, "Reading the database list");
    // In the order the window shows them.
    device::RowList rows = device::InDisplayOrder(
        std::move(state.resultList), device::LocaleSuffix(state.languageCode, state.countryCode));
    // The rows were moved out above, so this puts the shared list back into a known empty state.
    state.resultList.clear();
    state.memoryPartsInList = memorySelection;
    if (connection_->IsLinkBroken()) {
        // What arrived before the link broke is shown, but the command fails:
        // the list is incomplete.
        failures_.fetch_add(1);
        PrintError(command_, "the connection to the handheld was lost; the database list is incomplete");
    } else if (state.databaseListIncomplete) {
        failures_.fetch_add(1);
        PrintError(command_, palm::LoadString(palm::str::kDatabaseListUnread) + "; the list is incomplete");
    }
    return rows;
}

// Prints the message and returns a future with the button the user would have pressed. Boxes that
// do not offer Cancel are answered OK at once, and each box counts as a failure whatever the
// answer.
std::future<int> DeviceSession::ShowErrorBox(const std::string& message, device::BoxStyle style) {
    failures_.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(impl_->outputMutex);
        if (impl_->progressShown && impl_->tty) std::fprintf(stderr, "\r\x1b[K");
        std::string text = ShownText(message, LineBreaks::kKeep);
        std::size_t blank;
        while ((blank = text.find("\n\n")) != std::string::npos) text.replace(blank, 2, "\n  ");
        std::fprintf(stderr, "tallow-cli %s: %s\n", command_.c_str(), text.c_str());
        std::fflush(stderr);
    }
    if (style == device::BoxStyle::kOkCancel) {
        // An already fulfilled future, so the worker gets Cancel without waiting.
        if (options_.onError == "stop") {
            std::promise<int> cancel;
            cancel.set_value(device::kButtonCancel);
            return cancel.get_future();
        }
        // Without a terminal on stdin nobody can answer, so "ask" falls through to OK below, the
        // same as "continue".
        if (options_.onError == "ask" && platform::IsTerminal(platform::StandardStream::kInput)) {
            // The worker keeps the link alive while the user thinks, so the
            // question is answered on a thread of its own.
            return std::async(std::launch::async, [this] {
                {
                    std::lock_guard<std::mutex> lock(impl_->outputMutex);
                    std::fprintf(stderr, "Continue with the next item? [Y/n] ");
                    std::fflush(stderr);
                }
                char line[64] = {};
                // End of input cancels. An empty line means yes, as the capital Y in the prompt
                // says; only a first letter of n or N stops.
                if (!std::fgets(line, sizeof line, stdin)) return device::kButtonCancel;
                return (line[0] == 'n' || line[0] == 'N') ? device::kButtonCancel : device::kButtonOk;
            });
        }
    }
    std::promise<int> answer;
    answer.set_value(device::kButtonOk);
    return answer.get_future();
}

// Hands the job's result to the command's thread, which waits in Finish. Stored under the lock so
// that the wakeup cannot be missed.
void DeviceSession::JobEnded(const device::JobEnd& end) {
    std::lock_guard<std::mutex> lock(doneMutex_);
    end_ = end;
    doneCv_.notify_all();
}

// Wakes the loop in Connect, which goes by handheldConnected_ and not by the generation number.
void DeviceSession::HandheldConnected(unsigned) {
    std::lock_guard<std::mutex> lock(doneMutex_);
    handheldConnected_ = true;
    doneCv_.notify_all();
}

// Workers call the setting functions from the runner's threads, so these four take settingsMutex
// around the store. Settings() hands the store out without that lock.
int DeviceSession::ReadSettingInt(const std::string& section, const std::string& name, int fallback) {
    std::lock_guard<std::mutex> lock(impl_->settingsMutex);
    return impl_->settings.GetNumber(section, name, fallback);
}

void DeviceSession::WriteSettingInt(const std::string& section, const std::string& name, int value) {
    std::lock_guard<std::mutex> lock(impl_->settingsMutex);
    impl_->settings.SetNumber(section, name, value);
}

std::string DeviceSession::ReadSettingText(const std::string& section, const std::string& name,
                                           const std::string& fallback) {
    std::lock_guard<std::mutex> lock(impl_->settingsMutex);
    return impl_->settings.GetText(section, name, fallback);
}

void DeviceSession::WriteSettingText(const std::string& section, const std::string& name,
                                     const std::string& value) {
    std::lock_guard<std::mutex> lock(impl_->settingsMutex);
    impl_->settings.SetText(section, name, value);
}

// Rows that are not databases show their card name. An empty application name falls back to the
// database name.
std::string DisplayName(const device::RowItem& row) {
    if (!row.IsDatabase()) return row.cardName;
    bool app = row.info.IsApplication();
    bool query = row.info.IsQueryApplication();
    if (!row.appName.empty() && (app || query)) return row.appName;
    return row.info.Name();
}

// Each letter has a fixed position and a blank where the attribute is missing, so the column lines
// up: a read-only database with the backup bit gives "R  B". The last position means backup for
// databases and archive for card files.
std::string AttributeLetters(const device::RowItem& row) {
    std::string letters = "    ";
    if (row.IsDatabase()) {
        if (row.info.attributes & palm::kDbAttrReadOnly) letters[0] = 'R';
        if (row.info.attributes & palm::kDbAttrHidden) letters[1] = 'H';
        if (row.info.attributes & palm::kDbAttrBackup) letters[3] = 'B';
    } else {
        // The read-only mark is left off folders, while the other letters apply to them too.
        if ((row.cardAttributes & palm::kCardAttrReadOnly) && !row.IsFolder()) letters[0] = 'R';
        if (row.cardAttributes & palm::kCardAttrHidden) letters[1] = 'H';
        if (row.cardAttributes & palm::kCardAttrSystem) letters[2] = 'S';
        if (row.cardAttributes & palm::kCardAttrArchive) letters[3] = 'A';
    }
    return letters;
}

}  // namespace cli
