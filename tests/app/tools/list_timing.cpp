// Measures how fast the list follows a handheld with many databases: the
// time from WORKER_DBLIST to a painted list, and the time to rebuild and
// paint after a filter change. Usage: tallow_list_timing [DATABASES]
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QAbstractItemView>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdio>
#include <functional>

#include "app_events.h"
#include "commands.h"
#include "main_frame.h"
#include "manager_app.h"
#include "row_list_doc.h"
#include "row_list_view.h"

namespace {

using testsupport::qt::WaitFor;

// The conversion to a floating-point duration keeps fractions: 1,500,000 ns becomes 1.5, where a
// whole-number duration would cut it to 1.
double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Times the frame's handling of WORKER_DBLIST up to the painted list.
class ListTimer : public QObject {
  public:
    ListTimer(CMainFrame* frame) : frame_(frame) {}
    // Negative means no list has been timed since the last reset; main waits for it to reach zero
    // or more.
    double lastMs = -1;
    int rows = 0;

  protected:
    // Handles the event in the frame's place: it sends the event on itself between two clock
    // readings and returns true, so the frame does not get it a second time. sendEvent passes
    // through this filter again, and inside_ lets that inner call through; without it the filter
    // would call itself without end.
    bool eventFilter(QObject* o, QEvent* e) override {
        if (o != frame_ || inside_ || e->type() != kWorkerDoneEvent) return false;
        if (static_cast<WorkerDoneEvent*>(e)->code != device::WORKER_DBLIST) return false;
        inside_ = true;
        auto t0 = std::chrono::steady_clock::now();
        QCoreApplication::sendEvent(frame_, e);
        // repaint() paints before it returns, so the painting counts in the time; update() would
        // only queue it.
        frame_->View()->CurrentView()->viewport()->repaint();
        lastMs = Ms(std::chrono::steady_clock::now() - t0);
        rows = frame_->View()->Model()->rowCount();
        inside_ = false;
        return true;
    }

  private:
    CMainFrame* frame_;
    bool inside_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    CManagerApp app(argc, argv);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    app.SetNumber("options", "FirstStart", 1);

    auto handheld = sim::Handheld::WithDefaultContent(*sim::FindProfile("default"));
    for (int i = 0; i < count; ++i) {
        sim::Database db;
        db.name = "Database " + std::to_string(i);
        // For i = 12 this gives a "DATA" database with the thirteenth of 50 creators and 5 empty
        // records (12 % 7).
        db.type = palm::FourChar(i % 5 == 0 ? "appl" : "DATA");
        db.creator = palm::FourChar("Tst0") + std::uint32_t(i % 50);
        db.created = db.modified = 3700000000u + std::uint32_t(i);
        db.records.resize(std::size_t(i % 7));
        handheld->Locked([&](sim::State& s) { return s.AddDatabase(db); });
    }
    sim::SessionOptions options;
    options.sessions = 0;
    std::string error;
    auto run = sim::Simulator::ServePty(handheld, options, std::string(), &error);
    if (!run) {
        std::fprintf(stderr, "virtual handheld: %s\n", error.c_str());
        return 1;
    }
    app.SetPortOverride(run->SlavePath());
    app.CreateMainWindow();
    CMainFrame* frame = app.MainFrame();
    CRowListDoc* doc = app.Document();
    ListTimer timer(frame);
    frame->installEventFilter(&timer);
    frame->resize(900, 600);
    frame->show();
    if (!WaitFor([&] { return timer.lastMs >= 0 && !doc->IsBusyNoWait(); }, 120000)) {
        std::fprintf(stderr, "no database list within two minutes\n");
        return 1;
    }
    // Stop the details so the figures are of the list alone.
    doc->SetDetailsPending(false);
    // The result is not checked: after ten seconds the figures are printed even if work still
    // runs.
    WaitFor([&] { return !doc->IsBusyNoWait(); }, 10000);
    std::printf("%d databases: WORKER_DBLIST to painted list  %.1f ms (%d rows)\n", doc->RowCount(),
                timer.lastMs, timer.rows);

    for (int mode : {kViewDetails, kViewLargeIcons}) {
        frame->View()->SetViewMode(mode);
        QTest::qWait(50);
        // Applications first, then all, so the second step widens the list again and the next
        // display mode starts from the full list.
        for (int filter : {cmd::FilterApplications, cmd::FilterAll}) {
            auto t0 = std::chrono::steady_clock::now();
            frame->RunCommand(filter);
            frame->View()->CurrentView()->viewport()->repaint();
            std::printf("%s, filter %s: rebuild and paint  %.1f ms (%d rows)\n",
                        mode == kViewDetails ? "details" : "large icons",
                        filter == cmd::FilterAll ? "all" : "applications",
                        Ms(std::chrono::steady_clock::now() - t0), frame->View()->Model()->rowCount());
        }
    }
    // The cached list when leaving the card view takes the same road.
    timer.lastMs = -1;
    doc->ShowDatabaseList(false);
    // Only a list that arrives after the reset to -1 ends this wait; if none comes within a
    // minute, the line below prints -1.0.
    WaitFor([&] { return timer.lastMs >= 0; }, 60000);
    std::printf("reload from the handheld: WORKER_DBLIST to painted list  %.1f ms\n", timer.lastMs);
    return 0;
}
