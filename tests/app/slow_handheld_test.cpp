// The window against slow, hung-up and vanishing virtual handhelds: the
// window stays responsive while details load, line troubles and lost links
// are told at once, and long list reads show their progress.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <memory>

#include "app_strings.h"
#include "commands.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/strings.h"
#include "plink/socket.h"
#include "row_list_doc.h"
#include "row_list_view.h"

using testsupport::qt::WaitFor;

namespace {

std::unique_ptr<sim::Simulator> StartHandheld(sim::Faults faults = {}) {
    sim::SessionOptions options;
    options.idleTimeout = std::chrono::seconds(60);
    options.sessions = 0;
    options.pauseBetweenSessions = std::chrono::milliseconds(100);
    options.wakeupInterval = std::chrono::milliseconds(200);
    options.faults = faults;
    std::string error;
    auto run = sim::Simulator::ServePty(sim::Handheld::WithDefaultContent(*sim::FindProfile("default")),
                                        options, std::string(), &error);
    if (!run) qWarning("virtual handheld: %s", error.c_str());
    return run;
}

int CountRequests(const sim::Simulator& s, const char* name) {
    int n = 0;
    for (const std::string& line : s.Requests())
        if (line.rfind(name, 0) == 0) ++n;
    return n;
}

// The largest gap between the ticks of a 10 ms timer: how long the event
// loop was kept from running.
class LatencyProbe {
  public:
    LatencyProbe() {
        clock_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { worst_ = std::max(worst_, clock_.restart()); });
        timer_.start();
    }
    qint64 WorstMs() const { return std::max(worst_, clock_.elapsed()); }

  private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 worst_ = 0;
};

}  // namespace

class SlowHandheldTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void commandDuringSlowDetailsIsQueuedWithoutFreezing();

  private:
    void StartProgram();
    bool WaitConnectedIdle(int ms = 30000);
    CMainFrame* frame() const { return theApp()->MainFrame(); }
    CRowListDoc* doc() const { return theApp()->Document(); }
    CRowListView* view() const { return frame()->View(); }
    std::unique_ptr<sim::Simulator> handheld_;
};

void SlowHandheldTest::init() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetNumber("option", "autodisconnect", 0);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
}

void SlowHandheldTest::cleanup() {
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
    handheld_.reset();
}

void SlowHandheldTest::StartProgram() {
    QVERIFY(handheld_);
    theApp()->SetPortOverride(handheld_->SlavePath());
    theApp()->CreateMainWindow();
    doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
    frame()->Timer()->setInterval(50);
    frame()->show();
}

bool SlowHandheldTest::WaitConnectedIdle(int ms) {
    return WaitFor([&] { return doc()->IsConnected() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; },
                   ms);
}

void SlowHandheldTest::commandDuringSlowDetailsIsQueuedWithoutFreezing() {
    sim::Faults faults;
    faults.answerDelay = std::chrono::milliseconds(150);
    handheld_ = StartHandheld(faults);
    StartProgram();
    QVERIFY(WaitConnectedIdle(60000));
    QVERIFY(WaitFor([&] { return doc()->BackgroundWorkRuns(); }, 20000));
    const int listReads = CountRequests(*handheld_, "ReadDatabaseList");

    // F5 while a batch of details is read: the command returns at once and
    // waits, and the window says so.
    LatencyProbe probe;
    QElapsedTimer took;
    took.start();
    QVERIFY(frame()->RunCommand(cmd::Refresh));
    QVERIFY2(took.elapsed() < 100, qPrintable(QString::number(took.elapsed())));
    QVERIFY(doc()->CommandWaiting());
    QVERIFY(doc()->IsBusy());
    QVERIFY(QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor);
    QCOMPARE(frame()->StatusText(), Str(str::kStatusWaitingForWorker));
    // A second command is refused while the first one waits.
    QVERIFY(!doc()->RunWhenWorkerStopped([] {}));

    // The refresh runs once the batch has ended; the list is read again.
    QVERIFY(WaitFor([&] { return !doc()->CommandWaiting(); }, 20000));
    QVERIFY2(probe.WorstMs() < 100, qPrintable(QString::number(probe.WorstMs())));
    QVERIFY(WaitConnectedIdle());
    QVERIFY(CountRequests(*handheld_, "ReadDatabaseList") > listReads);
    QVERIFY(doc()->IsConnected());
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    plink::LinkTimeouts& t = plink::LinkDefaultTimeouts();
    t.defaultRead = 1000;
    t.padpAck = 400;
    t.padpAttempts = 4;
    t.padpReceive = 2000;
    t.padpRead = 2500;
    CManagerApp app(argc, argv);
    SlowHandheldTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "slow_handheld_test.moc"
