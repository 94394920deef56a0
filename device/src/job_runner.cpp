// The runner of device work: threads, counts, events, cancel and the end of
// every command, in one place for the window and the command line.

#include "device/job_runner.h"

#include "device/device_connection.h"
#include "device/lifecycle.h"
#include "device/settings_keys.h"
#include "device/workers.h"

namespace device {

// What the runner's threads call: the program's services, and the posts
// turned into reports to the listener. Detached when the runner lets go of
// a thread that did not stop in time, so that thread reaches nobody.
class JobRunner::Relay {
  public:
    Relay(WorkerServices& services, JobListener& listener) : services_(&services), listener_(&listener) {}

    void Detach() {
        std::lock_guard<std::mutex> lock(mutex_);
        services_ = nullptr;
        listener_ = nullptr;
    }

    // The host one thread sees: its job number and generation travel with
    // its posts.
    class ThreadHost : public WorkerHost {
      public:
        ThreadHost(std::shared_ptr<Relay> relay, unsigned job, unsigned generation)
            : relay_(std::move(relay)), job_(job), generation_(generation) {}

        std::future<int> ShowErrorBox(const std::string& message, BoxStyle style) override {
            std::lock_guard<std::mutex> lock(relay_->mutex_);
            if (relay_->services_) return relay_->services_->ShowErrorBox(message, style);
            std::promise<int> cancel;
            cancel.set_value(kButtonCancel);
            return cancel.get_future();
        }
        void PostWorkerDone(int code, int flag) override {
            std::lock_guard<std::mutex> lock(relay_->mutex_);
            if (relay_->listener_) relay_->listener_->JobEnded(JobEnd{job_, generation_, code, flag});
        }
        void PostHandheldConnected() override {
            std::lock_guard<std::mutex> lock(relay_->mutex_);
            if (relay_->listener_) relay_->listener_->HandheldConnected(generation_);
        }
        int ReadSettingInt(const std::string& section, const std::string& name, int fallback) override {
            std::lock_guard<std::mutex> lock(relay_->mutex_);
            return relay_->services_ ? relay_->services_->ReadSettingInt(section, name, fallback) : fallback;
        }
        void WriteSettingInt(const std::string& section, const std::string& name, int value) override {
            std::lock_guard<std::mutex> lock(relay_->mutex_);
            if (relay_->services_) relay_->services_->WriteSettingInt(section, name, value);
        }
        std::string ReadSettingText(const std::string& section, const std::string& name,
                                    const std::string& fallback) override {
            std::lock_guard<std::mutex> lock(relay_->mutex_);
            return relay_->services_ ? relay_->services_->ReadSettingText(section, name, fallback) : fallback;
        }
        void WriteSettingText(const std::string& section, const std::string& name,
                              const std::string& value) override {
            std::lock_guard<std::mutex> lock(relay_->mutex_);
            if (relay_->services_) relay_->services_->WriteSettingText(section, name, value);
        }

      private:
        std::shared_ptr<Relay> relay_;
        unsigned job_;
        unsigned generation_;
    };

  private:
    std::mutex mutex_;
    WorkerServices* services_;
    JobListener* listener_;
};

JobRunner::JobRunner(WorkerServices& services, JobListener& listener)
    : services_(services),
      listener_(listener),
      state_(std::make_shared<SharedState>()),
      relay_(std::make_shared<Relay>(services, listener)) {}

JobRunner::~JobRunner() {
    std::unique_ptr<DeviceConnection> none;
    if (waiter_.thread.joinable()) StopWaiting(none);
    if (worker_.thread.joinable()) {
        if (Ended(worker_, timing_.stopRound * timing_.stopRounds))
            worker_.thread.join();
        else
            worker_.thread.detach();
    }
    relay_->Detach();
}

void JobRunner::SetConnection(DeviceConnection* connection) {
    state_->connection = connection;
}

DeviceConnection* JobRunner::Connection() const {
    return state_->connection.load();
}

bool JobRunner::IsBusy() {
    {
        std::lock_guard<std::mutex> lock(countLock_);
        if (runningCount_ == 0 || backgroundCount_ == 0) return runningCount_ != 0;
    }
    // Only background work runs: a user command waits for it and may go.
    WaitForBackgroundWorker();
    return false;
}

bool JobRunner::IsBusyNoWait() const {
    std::lock_guard<std::mutex> lock(countLock_);
    return runningCount_ != 0 && backgroundCount_ == 0;
}

bool JobRunner::IsRunning() const {
    std::lock_guard<std::mutex> lock(countLock_);
    return runningCount_ != 0;
}

void JobRunner::WaitForBackgroundWorker() {
    if (!state_->backgroundWorkerRunning.TryWait()) return;
    // The background worker signals workerFinished before it posts its end;
    // that end comes later and Finish sees it as overtaken. A worker that
    // never signals (a lost link) is waited for as long as a disconnect
    // would wait.
    for (int i = 0; i < timing_.stopRounds * 2; ++i)
        if (state_->workerFinished.Wait(timing_.stopRound)) return;
}

void JobRunner::Launch(ThreadSlot& slot, std::function<void(SharedState&, WorkerHost&)> body, unsigned job) {
    auto done = std::make_shared<std::promise<void>>();
    slot.end = done->get_future();
    slot.keep = std::make_shared<std::unique_ptr<DeviceConnection>>();
    // The thread holds what it uses: should it ever be abandoned, the state,
    // the host and the connection stay alive until it ends.
    auto host = std::make_shared<Relay::ThreadHost>(relay_, job, generation_);
    slot.thread = std::thread([body = std::move(body), done, state = state_, host, keep = slot.keep] {
        body(*state, *host);
        done->set_value();
    });
}

unsigned JobRunner::Start(WorkerFunction worker, JobKind kind) {
    // The previous worker has posted its end (its last action): a short join.
    Join(worker_);
    unsigned job;
    {
        std::lock_guard<std::mutex> lock(countLock_);
        job = ++lastJob_;
        runningCount_ += 1;
        if (kind == JobKind::kBackground) {
            backgroundCount_ += 1;
            backgroundJob_ = job;
        }
    }
    state_->outcomes.clear();
    if (DeviceConnection* c = state_->connection.load()) {
        c->items.Rewind();
        c->cardItems.Rewind();
    }
    if (kind == JobKind::kBackground) state_->backgroundWorkerRunning.Set();
    Launch(
        worker_, [worker](SharedState& state, WorkerHost& host) { worker(state, host); }, job);
    return job;
}

unsigned JobRunner::Post(int code, int flag) {
    unsigned job;
    {
        std::lock_guard<std::mutex> lock(countLock_);
        job = ++lastJob_;
        runningCount_ += 1;
    }
    listener_.JobEnded(JobEnd{job, generation_, code, flag});
    return job;
}

JobEndState JobRunner::Finish(const JobEnd& end) {
    bool overtaken;
    {
        std::lock_guard<std::mutex> lock(countLock_);
        const bool background = end.job == backgroundJob_;
        overtaken = background && end.job != lastJob_;
        if (runningCount_ > 0) runningCount_ -= 1;
        if (background) {
            if (backgroundCount_ > 0) backgroundCount_ -= 1;
            backgroundJob_ = 0;
        }
    }
    if (!overtaken) {
        Join(worker_);
        WriteSetting(services_, setting::kCurrentCommand, kCommandNone);
        DeviceConnection* c = state_->connection.load();
        if (c && c->cancelRequested.load()) {
            // The rest of a cancelled command is not done: both lists stand
            // past their ends until they are filled again.
            for (int i = c->items.Count() + 1; i > 0; --i) c->items.Advance();
            for (int i = c->cardItems.Count() + 1; i > 0; --i) c->cardItems.Advance();
            c->cancelRequested = false;
        }
    }
    state_->backgroundWorkerRunning.Reset();
    state_->workerFinished.Reset();
    return overtaken ? JobEndState::kOvertaken : JobEndState::kCurrent;
}

void JobRunner::Cancel() {
    if (DeviceConnection* c = state_->connection.load()) c->cancelRequested = true;
}

void JobRunner::Open(DeviceConnection* connection) {
    SetConnection(connection);
    StartWaiting();
}

unsigned JobRunner::Connected() {
    HandheldArrived();
    return Start(&ConnectHandheldWorker, JobKind::kForeground);
}

void JobRunner::EndLink(std::unique_ptr<DeviceConnection>& connection) {
    // The wait thread counts as running: it is stopped as such, or a later
    // Open would find it still there.
    if (waiter_.thread.joinable()) StopWaiting(connection);
    if (worker_.thread.joinable() || IsBusyNoWait()) StopWorker(connection);
    // A connection abandoned with its thread is no longer the caller's.
    if (connection) EndConnection(*connection);
    Reset();
}

void JobRunner::StartWaiting() {
    {
        std::lock_guard<std::mutex> lock(countLock_);
        runningCount_ += 1;
    }
    Launch(
        waiter_, [](SharedState& state, WorkerHost& host) { WaitForHandheld(state, host); }, 0);
}

void JobRunner::HandheldArrived() {
    if (waiter_.thread.joinable()) {
        // The thread posts as its last action: it ends at once.
        if (Ended(waiter_, std::chrono::milliseconds(500)))
            waiter_.thread.join();
        else
            waiter_.thread.detach();
    }
    std::lock_guard<std::mutex> lock(countLock_);
    if (runningCount_ > 0) runningCount_ -= 1;
}

bool JobRunner::Ended(ThreadSlot& slot, std::chrono::milliseconds limit) {
    return !slot.end.valid() || slot.end.wait_for(limit) == std::future_status::ready;
}

void JobRunner::Join(ThreadSlot& slot) {
    if (slot.thread.joinable()) slot.thread.join();
}

void JobRunner::Abandon(ThreadSlot& slot, std::unique_ptr<DeviceConnection>& connection) {
    slot.thread.detach();
    if (slot.keep) *slot.keep = std::move(connection);
    // Threads left running keep the old state and a relay that no longer
    // reaches the program; the runner goes on with fresh ones.
    relay_->Detach();
    auto fresh = std::make_shared<SharedState>();
    fresh->memorySelection = state_->memorySelection;
    state_ = fresh;
    relay_ = std::make_shared<Relay>(services_, listener_);
}

void JobRunner::StopWaiting(std::unique_ptr<DeviceConnection>& connection) {
    if (!waiter_.thread.joinable()) return;
    state_->stopWaiting.Set();
    if (Ended(waiter_, timing_.waiterStop)) {
        waiter_.thread.join();
        state_->stopWaiting.Reset();
    } else {
        Abandon(waiter_, connection);
    }
}

bool JobRunner::StopWorker(std::unique_ptr<DeviceConnection>& connection) {
    state_->stopWaiting.Set();
    Cancel();
    bool ended = false;
    for (int i = 0; i < timing_.stopRounds && !ended; ++i) {
        ended = Ended(worker_, timing_.stopRound);
        if (!ended) std::this_thread::sleep_for(timing_.stopRound);
    }
    if (worker_.thread.joinable()) {
        // Never kill a worker mid-write: let it run into the closed link.
        if (ended)
            worker_.thread.join();
        else
            Abandon(worker_, connection);
    }
    state_->stopWaiting.Reset();
    return ended;
}

void JobRunner::Reset() {
    {
        std::lock_guard<std::mutex> lock(countLock_);
        runningCount_ = 0;
        backgroundCount_ = 0;
        backgroundJob_ = 0;
    }
    generation_ += 1;
    state_->connection = nullptr;
    state_->workerFinished.Reset();
    state_->backgroundWorkerRunning.Reset();
}

}  // namespace device
