// The job runner as both programs use it: one worker at a time, overtaken
// background ends, cancel mid-item, a worker whose every item fails, a link
// lost mid-command -- against the virtual handheld over a real pty.

#include "device/job_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "device/device_connection.h"
#include "device/lifecycle.h"
#include "device/workers.h"
#include "plink/socket.h"
#include "sim/profile.h"
#include "sim/simulator.h"
#include "sim_fixture.h"

namespace {

using namespace std::chrono_literals;

// The program's side: settings in a map, boxes answered at once, the
// runner's reports queued for the test's thread.
class Program : public device::WorkerServices, public device::JobListener {
  public:
    // The future is ready before it is returned, so a worker that waits for the button goes
    // straight on. The promise may die here because the future keeps the shared result alive. The
    // message is kept so that tests can count boxes.
    std::future<int> ShowErrorBox(const std::string& message, device::BoxStyle) override {
        std::lock_guard<std::mutex> lock(mutex_);
        boxes.push_back(message);
        std::promise<int> ok;
        ok.set_value(device::kButtonOk);
        return ok.get_future();
    }
    // Keys are joined as "section/name", the form that Setting expects, for example
    // "debug/CurrentCommand".
    int ReadSettingInt(const std::string& section, const std::string& name, int fallback) override {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = ints.find(section + "/" + name);
        return it == ints.end() ? fallback : it->second;
    }
    void WriteSettingInt(const std::string& section, const std::string& name, int value) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ints[section + "/" + name] = value;
    }
    // Text settings are not stored: reads give the fallback and writes are dropped.
    std::string ReadSettingText(const std::string&, const std::string&,
                                const std::string& fallback) override {
        return fallback;
    }
    void WriteSettingText(const std::string&, const std::string&, const std::string&) override {}

    // The end is only queued here. The test's thread takes it with NextEnd and passes it to Finish
    // itself, so a test can look at the runner between the two.
    void JobEnded(const device::JobEnd& end) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ends.push_back(end);
        cv_.notify_all();
    }
    // The flag is not cleared again, so a call that comes before WaitConnected is not missed.
    void HandheldConnected(unsigned) override {
        std::lock_guard<std::mutex> lock(mutex_);
        connected = true;
        cv_.notify_all();
    }

    // The next job end, or code -1 after `limit`.
    device::JobEnd NextEnd(std::chrono::milliseconds limit = 20s) {
        // The predicate looks at the queue before sleeping, so an end that arrived earlier is
        // found at once, and a limit of 0 takes only what is already queued. Ends come out in
        // order of arrival.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!cv_.wait_for(lock, limit, [this] { return !ends.empty(); })) return device::JobEnd{0, 0, -1, -1};
        device::JobEnd end = ends.front();
        ends.pop_front();
        return end;
    }
    bool WaitConnected(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, limit, [this] { return connected; });
    }
    // The odd fallback tells a key that was never written from one the runner stored.
    int Setting(const std::string& key) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = ints.find(key);
        return it == ints.end() ? 12345 : it->second;
    }
    std::size_t Boxes() {
        std::lock_guard<std::mutex> lock(mutex_);
        return boxes.size();
    }

    // These are shared with the worker threads and guarded by the private mutex, so tests read
    // them through the methods above.
    std::vector<std::string> boxes;
    std::map<std::string, int> ints;
    std::deque<device::JobEnd> ends;
    bool connected = false;

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
};

// ---- without a handheld -------------------------------------------------------

std::atomic<int> g_running{0};
// The highest value g_running has reached; anything above 1 would mean that two workers
// overlapped.
std::atomic<int> g_mostAtOnce{0};
std::atomic<int> g_order{0};
std::atomic<int> g_firstOrder{-1};
std::atomic<int> g_secondOrder{-1};

// Counts the caller in, raises the maximum if needed and hands out the next place in the starting
// order, 0 first. The caller has to lower g_running itself.
void Track(std::atomic<int>& order) {
    int now = ++g_running;
    int most = g_mostAtOnce.load();
    // A failed exchange reloads most, so the loop tries again with the newer value and stops once
    // another thread has stored one at least as high.
    while (now > most && !g_mostAtOnce.compare_exchange_weak(most, now)) {
    }
    order = g_order++;
}

// Sleeps long enough for the test to ask for a second job while this one still runs.
void SlowWorker(device::SharedState& state, device::WorkerHost& host) {
    Track(g_firstOrder);
    std::this_thread::sleep_for(150ms);
    // Counted out before workerFinished is set, because that signal may let the next worker in,
    // which would then count two at once.
    --g_running;
    state.workerFinished.Set();
    // The flag 7 has no meaning here; the test checks that it arrives unchanged in the JobEnd.
    host.PostWorkerDone(device::WORKER_GENERAL, 7);
}

void QuickWorker(device::SharedState& state, device::WorkerHost& host) {
    Track(g_secondOrder);
    --g_running;
    state.workerFinished.Set();
    host.PostWorkerDone(device::WORKER_DBLIST, 0);
}

TEST(JobRunner, RunsOneWorkerAtATimeAndReportsEachEnd) {
    Program program;
    // Program plays both parts, the services for the workers and the listener for the ends.
    device::JobRunner runner(program, program);
    g_running = 0;
    g_mostAtOnce = 0;
    g_order = 0;
    unsigned first = runner.Start(SlowWorker, device::JobKind::kForeground);
    EXPECT_TRUE(runner.IsBusyNoWait());
    EXPECT_TRUE(runner.IsBusy()) << "a user command is refused while a foreground job runs";
    // The second start waits for the first worker: never two at once.
    unsigned second = runner.Start(QuickWorker, device::JobKind::kForeground);
    EXPECT_NE(first, second);

    device::JobEnd a = program.NextEnd();
    device::JobEnd b = program.NextEnd();
    EXPECT_EQ(g_mostAtOnce.load(), 1);
    EXPECT_LT(g_firstOrder.load(), g_secondOrder.load());
    EXPECT_EQ(a.job, first);
    EXPECT_EQ(a.code, device::WORKER_GENERAL);
    EXPECT_EQ(a.flag, 7);
    EXPECT_EQ(b.job, second);
    // The second job has started by now, yet the first end is still current: a foreground job is
    // not overtaken by the next one, unlike the background job in the test below.
    EXPECT_TRUE(runner.IsCurrent(a.generation));
    EXPECT_EQ(runner.Finish(a), device::JobEndState::kCurrent);
    EXPECT_EQ(runner.Finish(b), device::JobEndState::kCurrent);
    EXPECT_FALSE(runner.IsRunning());
    EXPECT_EQ(program.Setting("debug/CurrentCommand"), device::kCommandNone);
}

// Clears the background mark before it signals and posts its end, so nobody who sees the end still
// finds the worker marked as running.
void BackgroundWorker(device::SharedState& state, device::WorkerHost& host) {
    state.backgroundWorkerRunning.Reset();
    state.workerFinished.Set();
    host.PostWorkerDone(device::WORKER_DETAILS, 0);
}

TEST(JobRunner, BackgroundEndAfterTheNextCommandIsOvertaken) {
    Program program;
    device::JobRunner runner(program, program);
    unsigned details = runner.Start(BackgroundWorker, device::JobKind::kBackground);
    EXPECT_FALSE(runner.IsBusyNoWait()) << "only background work runs";
    // Unlike IsBusyNoWait, this call may block until the background worker is through. The end of
    // that worker stays queued, since nothing has called Finish yet.
    EXPECT_FALSE(runner.IsBusy()) << "a user command waits for the background worker and may go";
    unsigned list = runner.Start(QuickWorker, device::JobKind::kForeground);
    device::JobEnd late = program.NextEnd();
    device::JobEnd mine = program.NextEnd();
    ASSERT_EQ(late.job, details);
    ASSERT_EQ(mine.job, list);
    // The foreground start came between this job and its Finish, so its result is stale. Finishing
    // it must not count off the newer job, which the next check confirms.
    EXPECT_EQ(runner.Finish(late), device::JobEndState::kOvertaken);
    EXPECT_TRUE(runner.IsBusyNoWait()) << "the user command still runs";
    EXPECT_EQ(runner.Finish(mine), device::JobEndState::kCurrent);
    EXPECT_FALSE(runner.IsRunning());
}

TEST(JobRunner, PostedEndIsCountedLikeAJob) {
    Program program;
    device::JobRunner runner(program, program);
    runner.Post(device::WORKER_DBLIST, 0);
    EXPECT_TRUE(runner.IsBusyNoWait());
    // A limit of 0 works because Post has already queued the end when it returns; no worker is
    // involved. The runner stays busy until Finish is called.
    device::JobEnd end = program.NextEnd(0ms);
    EXPECT_EQ(end.code, device::WORKER_DBLIST);
    runner.Finish(end);
    EXPECT_FALSE(runner.IsRunning());
}

// ---- with the virtual handheld -------------------------------------------------

struct RunnerLink {
    // The runner lets go of the link before the line is closed, and the simulator gets up to a
    // second to end its session in between. Both pointers are tested because Connect can fail
    // before they are set.
    ~RunnerLink() {
        runner.EndLink(connection);
        if (simulator) simulator->WaitForSessions(1, 1000ms);
        if (connection) connection->Close();
    }

    // Opens the line, waits for the handheld and connects as both programs do.
    bool Connect(sim::SessionOptions options = {}) {
        handheld = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
        // The options are a copy: timing is overwritten to keep the tests quick, while the faults
        // a test has chosen are kept.
        options.wakeupInterval = 100ms;
        options.pauseBetweenSessions = 0ms;
        std::string error;
        if (!devtest::OpenLine(handheld, options, devtest::Transport::kPty, 0, &simulator, &connection,
                               &error))
            return false;
        // The runner gets a plain pointer; the connection stays owned by this struct.
        runner.Open(connection.get());
        if (!program.WaitConnected(10s)) return false;
        // Connecting produces a job end of its own. It has to be taken here, or the next NextEnd
        // would return it in place of the end of the following command.
        runner.Connected();
        device::JobEnd end = program.NextEnd();
        runner.Finish(end);
        return end.code == device::WORKER_IDENTIFIED && end.flag == 0;
    }

    device::RowList List() {
        // The rows are moved out below, which leaves the list in no defined state, so it is
        // cleared before the worker fills it again.
        runner.State().resultList.clear();
        runner.Start(device::ReadDatabaseListWorker, device::JobKind::kForeground);
        runner.Finish(program.NextEnd());
        return std::move(runner.State().resultList);
    }

    Program program;
    std::shared_ptr<sim::Handheld> handheld;
    std::unique_ptr<sim::Simulator> simulator;
    std::unique_ptr<device::DeviceConnection> connection;
    // Declared last and so destroyed first, while the program it reports to and the connection
    // still exist.
    device::JobRunner runner{program, program};
};

TEST(JobRunnerOnLink, CancelMidItemEndsTheCommandAndItsLists) {
    sim::SessionOptions options;
    options.faults.answerDelay = 5ms;  // each record takes a while
    RunnerLink link;
    ASSERT_TRUE(link.Connect(options));
    device::RowList rows = link.List();
    // Several rows are needed so that some are left over when the cancel comes.
    ASSERT_GE(rows.size(), 3u);
    devtest::TempFolder desk;
    device::SharedState& state = link.runner.State();
    device::DeviceConnection& c = *link.connection;
    c.items.Clear();
    for (const auto& r : rows) c.items.AddRow(r.index, r.info.Name());
    state.downloadSnapshot = rows;
    state.targetFolder = desk.path + "/";
    // Zeroed before the start, so that a value other than 0 in the loop below belongs to this
    // download.
    c.itemDone = 0;
    link.runner.Start(device::DownloadDatabasesWorker, device::JobKind::kForeground);
    // Cancel once the first item is under way.
    for (int i = 0; i < 400 && c.itemDone.load() == 0; ++i) std::this_thread::sleep_for(5ms);
    link.runner.Cancel();
    device::JobEnd end = link.program.NextEnd();
    ASSERT_EQ(end.code, device::WORKER_DOWNLOAD);
    EXPECT_EQ(link.runner.Finish(end), device::JobEndState::kCurrent);

    EXPECT_LT(state.outcomes.size(), rows.size()) << "the items after the cancel are not taken up";
    ASSERT_FALSE(state.outcomes.empty());
    // The item under way when the cancel came is recorded as cancelled and is the last outcome.
    EXPECT_EQ(state.outcomes.back().status, device::ItemStatus::kCancelled);
    EXPECT_EQ(link.program.Boxes(), 0u) << "no box while cancelling";
    EXPECT_FALSE(c.items.Current()) << "the rest of the list is not done";
    EXPECT_FALSE(c.cancelRequested.load());
    EXPECT_EQ(link.program.Setting("debug/CurrentCommand"), device::kCommandNone);
    EXPECT_FALSE(link.runner.IsRunning());
}

TEST(JobRunnerOnLink, WorkerThatFailsEveryItemReportsEachOne) {
    RunnerLink link;
    ASSERT_TRUE(link.Connect());
    device::DeviceConnection& c = *link.connection;
    c.items.Clear();
    const std::vector<std::string> names = {"No such one", "Nor this", "Nor that"};
    for (const auto& n : names) c.items.Add(n);
    // Each failure raises a box, and Program answers OK at once, so the worker moves on to the
    // next name.
    link.runner.Start(device::DeleteDatabasesWorker, device::JobKind::kForeground);
    link.runner.Finish(link.program.NextEnd());
    const device::SharedState& state = link.runner.State();
    ASSERT_EQ(state.outcomes.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(state.outcomes[i].status, device::ItemStatus::kFailed);
        EXPECT_EQ(state.outcomes[i].text, names[i]);
        // Outcomes hold DLP errors as negative numbers, the form DeviceErrorMessage takes as well.
        EXPECT_EQ(state.outcomes[i].code, -palm::kDlpErrNotFound);
    }
    EXPECT_EQ(link.program.Boxes(), names.size());
    EXPECT_TRUE(state.resultList.empty());
    // The runner is ready for the next command.
    EXPECT_FALSE(link.runner.IsBusy());
    // A real listing shows that the link itself survived the failed deletes.
    EXPECT_FALSE(link.List().empty());
}

TEST(JobRunnerOnLink, LinkLostMidCommandStillEndsTheJob) {
    // How many requests connecting and listing take, to cut the line inside
    // the download.
    std::size_t before;
    {
        // The inner scope ends this first link completely before the second one opens; only the
        // request count is kept.
        RunnerLink probe;
        ASSERT_TRUE(probe.Connect());
        probe.List();
        before = probe.simulator->Requests().size();
    }
    // The defaults are shared by the whole process, so they are copied first. The short values go
    // in before the link is opened and let the worker give up on a dead line quickly.
    plink::LinkTimeouts saved = plink::LinkDefaultTimeouts();
    plink::LinkDefaultTimeouts().padpAck = 150;
    plink::LinkDefaultTimeouts().padpAttempts = 2;
    plink::LinkDefaultTimeouts().padpReceive = 400;
    plink::LinkDefaultTimeouts().padpRead = 400;
    sim::SessionOptions options;
    // The second link repeats the same connect and list, so if those took 40 requests the line
    // drops at request 43, inside the download.
    options.faults.hangUpAtRequest = static_cast<int>(before) + 3;
    RunnerLink link;
    ASSERT_TRUE(link.Connect(options));
    device::RowList rows = link.List();
    ASSERT_GE(rows.size(), 2u);
    devtest::TempFolder desk;
    device::SharedState& state = link.runner.State();
    device::DeviceConnection& c = *link.connection;
    c.items.Clear();
    for (const auto& r : rows) c.items.AddRow(r.index, r.info.Name());
    state.downloadSnapshot = rows;
    state.targetFolder = desk.path + "/";
    link.runner.Start(device::DownloadDatabasesWorker, device::JobKind::kForeground);
    device::JobEnd end = link.program.NextEnd(30s);
    // Put back before the result is judged, so that a failed ASSERT below does not leave the short
    // limits to later tests.
    plink::LinkDefaultTimeouts() = saved;
    ASSERT_EQ(end.code, device::WORKER_DOWNLOAD) << "the worker ends although the link is gone";
    link.runner.Finish(end);
    EXPECT_TRUE(c.IsLinkBroken());
    ASSERT_FALSE(state.outcomes.empty());
    // An item may have failed or been given up, but none may claim success, which goes with the
    // empty folder checked below.
    for (const auto& o : state.outcomes) EXPECT_NE(o.status, device::ItemStatus::kDone) << o.text;
    EXPECT_TRUE(state.resultList.empty());
    EXPECT_TRUE(std::filesystem::is_empty(desk.path)) << "no half-written file";
    EXPECT_FALSE(link.runner.IsRunning());
}

}  // namespace
