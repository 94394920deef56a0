#pragma once
// JobRunner: the one place that runs device work for a program. It owns the
// state shared with the workers, the worker thread and the
// wait-for-handheld thread, counts what runs (foreground and background),
// sets and resets the events the workers share, passes a cancel on to the
// connection, and does the end of every command (the recorded command, the
// work lists after a cancel). The window and the command line are thin
// adapters over it: they fill the work lists, start a worker, and merge the
// results when the runner tells them that the job has ended.
//
// Threads: every member is called on the host's thread (the window's
// user-interface thread, the command line's main thread). The listener is
// called on the runner's threads and must hand the call on to the host's
// thread, which then calls Finish or HandheldArrived.

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/shared_state.h"
#include "device/worker_host.h"

namespace device {

class DeviceConnection;

using WorkerFunction = void (*)(SharedState&, WorkerHost&);

enum class JobKind : std::uint8_t {
    kForeground,  // a user command: at most one runs
    kBackground,  // details, attribute changes, user information: a user command waits for it
};

// The end of a job as a worker posted it. `generation` is the runner's
// generation at the job's start: ends of an earlier link are stale.
struct JobEnd {
    unsigned job = 0;
    unsigned generation = 0;
    int code = 0;  // WorkerCode
    int flag = 0;
};

// How Finish saw a job end.
enum class JobEndState : std::uint8_t {
    kCurrent,    // the job the host started last: merge its results
    kOvertaken,  // a background job whose end came after the next command started
};

// What the runner reports, from its threads.
class JobListener {
  public:
    virtual ~JobListener() = default;
    // A worker has posted its end (its last action).
    virtual void JobEnded(const JobEnd& end) = 0;
    // The wait-for-handheld thread has accepted a handheld.
    virtual void HandheldConnected(unsigned generation) = 0;
};

class JobRunner {
  public:
    struct Timing {
        std::chrono::milliseconds stopRound{200};  // a disconnect polls the worker this often
        int stopRounds = 30;                       // ... this many times (with a sleep between)
        std::chrono::milliseconds waiterStop{1750};
    };

    // `services` answers the workers' error boxes and settings; `listener`
    // hears of job ends and of the handheld's arrival. Both outlive the
    // runner.
    JobRunner(WorkerServices& services, JobListener& listener);
    // Stops the threads; a thread that does not stop is left to end alone
    // with what it uses.
    ~JobRunner();
    JobRunner(const JobRunner&) = delete;
    JobRunner& operator=(const JobRunner&) = delete;

    SharedState& State() { return *state_; }
    const SharedState& State() const { return *state_; }
    Timing& Timings() { return timing_; }

    // ---- the connection ---------------------------------------------------
    // The connection the workers use (the host keeps owning it); null for none.
    void SetConnection(DeviceConnection* connection);
    DeviceConnection* Connection() const;
    unsigned Generation() const { return generation_; }
    bool IsCurrent(unsigned generation) const { return generation == generation_; }

    // ---- what runs ---------------------------------------------------------
    // True when a user command must be refused now. When only background
    // work runs, waits for it (WaitForBackgroundWorker) and answers false.
    bool IsBusy();
    // The same test without waiting for background work.
    bool IsBusyNoWait() const;
    // Anything counted at all (a job, the waiting for the handheld).
    bool IsRunning() const;
    bool HasWorkerThread() const { return worker_.thread.joinable(); }
    // When a background job runs, waits until its worker has finished (not
    // longer than a disconnect would wait).
    void WaitForBackgroundWorker();

    // ---- jobs ---------------------------------------------------------------
    // Starts `worker` on the worker thread (after the end of the previous
    // one). The host has set up the work lists and the inputs before; the
    // runner clears the item outcomes, rewinds both work lists and, for a
    // background job, signals the background event. Returns the job number.
    unsigned Start(WorkerFunction worker, JobKind kind);
    // A job that needs no worker (a list taken from a cache): counted like
    // one, and its end goes to the listener at once.
    unsigned Post(int code, int flag);
    // The host's side of a job end: joins the worker thread, writes -1 to
    // "debug"/"CurrentCommand", after a cancel moves both work lists past
    // their ends and clears the flag, uncounts the job and resets the events.
    JobEndState Finish(const JobEnd& end);
    // Asks the running worker to stop after its current item.
    void Cancel();

    // ---- the connection's life (both programs, in this order) ---------------
    // Uses `connection` (just opened, the host keeps owning it) and starts
    // waiting for the handheld on it.
    void Open(DeviceConnection* connection);
    // On HandheldConnected: ends the wait and starts ConnectHandheldWorker
    // (identification, helper, volume table); its end is WORKER_IDENTIFIED.
    unsigned Connected();
    // The end of the link: stops the worker (as StopWorker) or the waiting
    // (as StopWaiting), sends the end of the connection when a handheld is
    // connected, and resets (Reset). The host closes the connection after it.
    void EndLink(std::unique_ptr<DeviceConnection>& connection);

    // ---- waiting for the handheld ------------------------------------------
    // Starts the wait-for-handheld thread on the connection set before
    // (counted until the handheld arrives).
    void StartWaiting();
    // On HandheldConnected: ends the wait thread and its count.
    void HandheldArrived();
    bool IsWaiting() const { return waiter_.thread.joinable(); }

    // ---- stopping -------------------------------------------------------------
    // Stops the wait thread (stop event, up to Timing::waiterStop). A thread
    // that does not stop keeps `connection` (moved from the caller) and the
    // old state alive, and the runner goes on with fresh ones.
    void StopWaiting(std::unique_ptr<DeviceConnection>& connection);
    // Cancels the worker and waits for it as a disconnect does (stopRounds x
    // stopRound, sleeping stopRound between). A worker that does not end is
    // never killed: it keeps `connection` and the old state, and the runner
    // goes on with fresh ones. Returns whether it ended.
    bool StopWorker(std::unique_ptr<DeviceConnection>& connection);
    // Forgets every count, resets the events, starts a new generation (ends
    // still on their way become stale) and clears the connection.
    void Reset();

  private:
    class Relay;
    struct ThreadSlot {
        std::thread thread;
        std::future<void> end;
        std::shared_ptr<std::unique_ptr<DeviceConnection>> keep;
    };
    bool Ended(ThreadSlot& slot, std::chrono::milliseconds limit);
    void Join(ThreadSlot& slot);
    // Leaves the thread of `slot` running with what it uses.
    void Abandon(ThreadSlot& slot, std::unique_ptr<DeviceConnection>& connection);
    void Launch(ThreadSlot& slot, std::function<void(SharedState&, WorkerHost&)> body, unsigned job);

    WorkerServices& services_;
    JobListener& listener_;
    std::shared_ptr<SharedState> state_;
    std::shared_ptr<Relay> relay_;
    ThreadSlot worker_;
    ThreadSlot waiter_;
    Timing timing_;

    mutable std::mutex countLock_;
    int runningCount_ = 0;
    int backgroundCount_ = 0;
    unsigned lastJob_ = 0;
    unsigned backgroundJob_ = 0;  // the background job still counted; 0 = none
    unsigned generation_ = 1;
};

}  // namespace device
