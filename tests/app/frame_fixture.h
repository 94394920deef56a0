#pragma once
// The window against a virtual handheld on a pty, for the tests of the
// frame's commands: start the handheld (with faults), start the program on
// it, wait until the list is there, find and select rows.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QItemSelectionModel>
#include <QTest>
#include <QTimer>
#include <memory>
#include <string>

#include "main_frame.h"
#include "manager_app.h"
#include "row_list_doc.h"
#include "row_list_model.h"
#include "row_list_view.h"

namespace frame_fixture {

inline std::unique_ptr<sim::Simulator> StartHandheld(sim::Faults faults = {}) {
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

inline CMainFrame* Frame() {
    return theApp()->MainFrame();
}
inline CRowListDoc* Doc() {
    return theApp()->Document();
}
inline CRowListView* View() {
    return Frame()->View();
}

// Settings for a quiet start: no first-start dialog, no automatic
// disconnection, every database shown.
inline void QuietSettings() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetNumber("option", "autodisconnect", 0);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
}

// Opens the window on the handheld's pty with short timings.
inline void StartProgram(sim::Simulator& handheld) {
    theApp()->SetPortOverride(handheld.SlavePath());
    theApp()->CreateMainWindow();
    Doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    Doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
    Frame()->Timer()->setInterval(50);
    Frame()->show();
}

inline void StopProgram() {
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
}

inline bool WaitIdle(int ms = 30000) {
    return testsupport::qt::WaitFor(
        [] { return Doc()->IsConnected() && !Doc()->IsBusyNoWait() && Doc()->RowCount() > 0; }, ms);
}

inline const device::RowItem* FindRow(const std::string& name) {
    for (const device::RowItem& r : Doc()->Rows())
        if (r.Name() == name) return &r;
    return nullptr;
}

// Selects the entry of the row `name` alone, as a click does in the view
// shown: the icon views select the name's cell, the details view the row.
inline bool Select(const std::string& name) {
    const device::RowItem* row = FindRow(name);
    if (!row) return false;
    const int position = View()->Model()->FindRow(row->index);
    if (position < 0) return false;
    const QModelIndex cell = View()->Model()->index(position, 0);
    QItemSelectionModel::SelectionFlags flags = QItemSelectionModel::ClearAndSelect;
    if (View()->GetViewMode() == kViewDetails) flags |= QItemSelectionModel::Rows;
    View()->Selection()->setCurrentIndex(cell, flags);
    return true;
}

}  // namespace frame_fixture
