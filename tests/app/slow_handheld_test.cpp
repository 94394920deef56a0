// The window against slow, hung-up and vanishing virtual handhelds: the
// window stays responsive while details load, line troubles and lost links
// are told at once, and long list reads show their progress.
#include <fcntl.h>
#include <sim/profile.h>
#include <sim/simulator.h>
#include <sys/file.h>
#include <testsupport/qt_wait_for.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app_strings.h"
#include "commands.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/strings.h"
#include "plink/socket.h"
#include "row_list_doc.h"
#include "row_list_view.h"
#include "short_link_timeouts.h"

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

// How long this thread has waited for a processor (nanoseconds), from the
// scheduler's own count; -1 where the system does not keep it.
std::int64_t RunQueueWaitNs() {
    std::FILE* f = std::fopen("/proc/thread-self/schedstat", "r");
    if (!f) return -1;
    unsigned long long onCpu = 0, waiting = 0;
    const bool read = std::fscanf(f, "%llu %llu", &onCpu, &waiting) == 2;
    std::fclose(f);
    return read ? std::int64_t(waiting) : -1;
}

// Time passed on this thread, less the time it waited for a processor: a
// machine busy with other work must not pass for a window that blocks.
class OwnTimer {
  public:
    void start() {
        clock_.start();
        wait_ = RunQueueWaitNs();
    }
    qint64 elapsed() const {
        qint64 ms = clock_.elapsed();
        const std::int64_t wait = RunQueueWaitNs();
        if (wait >= 0 && wait_ >= 0) ms -= std::min<qint64>(ms, (wait - wait_) / 1000000);
        return ms;
    }

  private:
    QElapsedTimer clock_;
    std::int64_t wait_ = -1;
};

// The largest gap between the ticks of a 10 ms timer: how long the event
// loop was kept from running.
class LatencyProbe {
  public:
    LatencyProbe() {
        gap_.start();
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            worst_ = std::max(worst_, gap_.elapsed());
            gap_.start();
        });
        timer_.start();
    }
    qint64 WorstMs() const { return std::max(worst_, gap_.elapsed()); }

  private:
    QTimer timer_;
    OwnTimer gap_;
    qint64 worst_ = 0;
};

}  // namespace

class SlowHandheldTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void commandDuringSlowDetailsIsQueuedWithoutFreezing();
    void busyPortIsShownInTheWindow();
    void hangUpDuringIdentificationIsNoConnection();
    void unplugDuringTheListLeavesNoPartialList();
    void slowListShowsProgressAndDisconnectCancelsIt();

  private:
    void StartProgram();
    // Fails the test when the status bar claims a connection that the
    // list does not show (sampled on every timer tick until stopped).
    void WatchStatusAgreesWithList();
    QString RowText() const { return view()->Model()->Entry(0).texts[0]; }
    QString contradiction_;
    QTimer watch_;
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
    watch_.stop();
    watch_.disconnect();
    const QString contradiction = contradiction_;
    contradiction_.clear();
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
    handheld_.reset();
    while (QApplication::overrideCursor()) QApplication::restoreOverrideCursor();
    QVERIFY2(contradiction.isEmpty(), qPrintable(contradiction));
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

void SlowHandheldTest::WatchStatusAgreesWithList() {
    watch_.setInterval(10);
    connect(&watch_, &QTimer::timeout, this, [this] {
        if (!frame() || !contradiction_.isEmpty()) return;
        const bool claimsConnection = frame()->StatusText().startsWith(QStringLiteral("Connected ["));
        if (claimsConnection && (!doc()->IsConnected() || view()->ShowingNotConnected()))
            contradiction_ = frame()->StatusText() + QStringLiteral(" beside the row: ") + RowText();
    });
    watch_.start();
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
    OwnTimer took;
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
    // The command itself took under 100 ms (above); the loop kept running
    // all along.
    const qint64 worst = probe.WorstMs();
    QVERIFY2(worst < 250, qPrintable(QString::number(worst)));
    QVERIFY(WaitConnectedIdle());
    QVERIFY(CountRequests(*handheld_, "ReadDatabaseList") > listReads);
    QVERIFY(doc()->IsConnected());
}

void SlowHandheldTest::busyPortIsShownInTheWindow() {
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    const std::string port = handheld_->SlavePath();
    // Another program holds the port.
    int holder = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    QVERIFY(holder >= 0);
    QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
    StartProgram();
    const QString inUse = QStringLiteral("is in use by another program");
    QVERIFY(WaitFor([&] { return frame()->StatusText().contains(inUse); }, 5000));
    QVERIFY2(RowText().startsWith(QStringLiteral("Not connected to %1 - ").arg(QString::fromStdString(port))),
             qPrintable(RowText()));
    QVERIFY(RowText().contains(inUse));
    QVERIFY(RowText().contains(QStringLiteral("process %1").arg(QCoreApplication::applicationPid())));
    auto troubleBoxes = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("LineTroubleBox") && w->isVisible()) ++n;
        return n;
    };
    QCOMPARE(troubleBoxes(), 0);  // nobody asked yet

    // The user chooses this port: the trouble is told once as a message.
    doc()->connectionDialog = [&] {
        theApp()->SetText("connection", "device", port);
        return true;
    };
    QVERIFY(frame()->RunCommand(cmd::ConnectionSettings));
    QVERIFY(WaitFor([&] { return troubleBoxes() == 1; }, 5000));
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("LineTroubleBox")) {
            QVERIFY(qobject_cast<QMessageBox*>(w)->text().contains(inUse));
            w->close();
        }
    // Retries of the port go on quietly.
    QTest::qWait(2000);
    QCOMPARE(troubleBoxes(), 0);
    QVERIFY(frame()->StatusText().contains(inUse));

    // Once the other program lets go, the handheld connects.
    ::close(holder);
    QVERIFY(WaitConnectedIdle());
    QVERIFY(doc()->LineTrouble().isEmpty());
    QVERIFY(frame()->StatusText().startsWith(QStringLiteral("Connected [")));
}

void SlowHandheldTest::hangUpDuringIdentificationIsNoConnection() {
    sim::Faults faults;
    faults.hangUpAtRequest = 3;
    handheld_ = StartHandheld(faults);
    StartProgram();
    WatchStatusAgreesWithList();
    // The handheld answers a few requests and hangs up: the row and the
    // status bar say the link was lost, and no list is shown.
    QVERIFY(WaitFor([&] { return RowText().contains(Str(str::kLinkLost)); }, 20000));
    QVERIFY2(frame()->StatusText().contains(Str(str::kLinkLost)), qPrintable(frame()->StatusText()));
    QVERIFY(!doc()->IsConnected());
    QCOMPARE(doc()->RowCount(), 0);
    QCOMPARE(frame()->IdleText(), Str(str::kReady));
}

void SlowHandheldTest::unplugDuringTheListLeavesNoPartialList() {
    sim::Faults faults;
    faults.answerDelay = std::chrono::milliseconds(300);
    handheld_ = StartHandheld(faults);
    StartProgram();
    WatchStatusAgreesWithList();
    int done = 0, expected = 0;
    QVERIFY(WaitFor([&] { return doc()->ListProgress(&done, &expected) && done > 0; }, 30000));
    handheld_->Stop();  // the cable is pulled
    QVERIFY(WaitFor([&] { return !doc()->IsConnected(); }, 20000));
    // No part of the list passes for the whole: the rows are gone and
    // both the row and the status bar say what happened.
    QCOMPARE(doc()->RowCount(), 0);
    QVERIFY(view()->ShowingNotConnected());
    QVERIFY2(RowText().contains(Str(str::kLinkLost)), qPrintable(RowText()));
    QVERIFY(frame()->StatusText().contains(Str(str::kLinkLost)));
}

void SlowHandheldTest::slowListShowsProgressAndDisconnectCancelsIt() {
    sim::Faults faults;
    faults.answerDelay = std::chrono::milliseconds(400);
    handheld_ = StartHandheld(faults);
    StartProgram();
    WatchStatusAgreesWithList();
    // While the handheld is identified, the row says so.
    QVERIFY(WaitFor([&] { return doc()->IsConnected(); }, 20000));
    QVERIFY(
        WaitFor([&] { return RowText().startsWith(QStringLiteral("Connecting to the handheld")); }, 2000));
    // The list read shows its progress.
    const QString reading = QStringLiteral("Reading the database list...");
    QVERIFY(WaitFor([&] { return frame()->StatusText().startsWith(reading); }, 20000));
    QVERIFY(!RowText().contains(QStringLiteral("Press HotSync")));
    // Disconnect is offered while the list is read, and returns at once.
    frame()->UpdateCommandUI();
    QVERIFY(frame()->Action(cmd::Disconnect)->isEnabled());
    OwnTimer took;
    took.start();
    QVERIFY(frame()->RunCommand(cmd::Disconnect));
    QVERIFY2(took.elapsed() < 100, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(frame()->StatusText(), Str(str::kStatusDisconnecting));
    QVERIFY(WaitFor([&] { return !doc()->IsConnected(); }, 5000));
    QVERIFY(view()->ShowingNotConnected());
    QVERIFY2(RowText().contains(QStringLiteral("Press HotSync")), qPrintable(RowText()));
    QCOMPARE(frame()->StatusText(), RowText());
    QVERIFY(!QApplication::overrideCursor());
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    UseShortLinkTimeouts();
    CManagerApp app(argc, argv);
    SlowHandheldTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "slow_handheld_test.moc"
