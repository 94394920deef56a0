#pragma once
// The program's window connected to a virtual handheld on a pty, as the
// window tests of the device commands use it: the handheld, the settings a
// test starts from, the fast timings, and finding and selecting rows.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QItemSelectionModel>
#include <QtGlobal>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "main_frame.h"
#include "manager_app.h"
#include "row_list_doc.h"
#include "row_list_view.h"

class WindowOnHandheld {
  public:
    // A handheld with the default content (and what `addContent` adds to
    // it), serving session after session.
    static std::unique_ptr<sim::Simulator> StartHandheld(
        sim::Faults faults = {}, const std::function<void(sim::State&)>& addContent = {}) {
        sim::SessionOptions options;
        options.idleTimeout = std::chrono::seconds(60);
        options.sessions = 0;
        options.pauseBetweenSessions = std::chrono::milliseconds(100);
        options.wakeupInterval = std::chrono::milliseconds(200);
        options.faults = faults;
        std::string error;
        auto handheld = sim::Handheld::WithDefaultContent(*sim::FindProfile("default"));
        if (addContent) handheld->Locked([&](sim::State& s) { addContent(s); });
        auto run = sim::Simulator::ServePty(handheld, options, std::string(), &error);
        if (!run) qWarning("virtual handheld: %s", error.c_str());
        return run;
    }

    // The settings every test starts from.
    static void ResetSettings() {
        theApp()->SetNumber("options", "FirstStart", 1);
        theApp()->SetNumber("option", "autodisconnect", 0);
        theApp()->SetFilterMode(1);
        theApp()->SetMemorySelection(3);
    }

    // Opens the window on the handheld's line, with timings in milliseconds.
    static void StartProgram(sim::Simulator& handheld) {
        theApp()->SetPortOverride(handheld.SlavePath());
        theApp()->CreateMainWindow();
        Doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
        Doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
        Frame()->Timer()->setInterval(50);
        Frame()->show();
    }

    static void StopProgram() {
        theApp()->ExitInstance();
        theApp()->SetPortOverride(std::string());
    }

    // Connected, with rows, and no command running.
    static bool WaitIdle(int ms = 30000) {
        return testsupport::qt::WaitFor(
            [] { return Doc()->IsConnected() && !Doc()->IsBusyNoWait() && Doc()->RowCount() > 0; }, ms);
    }

    static const device::RowItem* FindRow(const std::string& name) {
        for (const device::RowItem& r : Doc()->Rows())
            if (r.Name() == name) return &r;
        return nullptr;
    }

    // Selects the list entry of the row named `name` alone.
    static bool Select(const std::string& name) {
        const device::RowItem* row = FindRow(name);
        if (!row) return false;
        View()->Selection()->clearSelection();
        for (int i = 0; i < View()->Model()->rowCount(); ++i) {
            if (View()->Model()->Entry(i).rowIndex == row->index) {
                View()->SelectPosition(i, true);
                return true;
            }
        }
        return false;
    }

    static CMainFrame* Frame() { return theApp()->MainFrame(); }
    static CRowListDoc* Doc() { return theApp()->Document(); }
    static CRowListView* View() { return Frame()->View(); }
};
