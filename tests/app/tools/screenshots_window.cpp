#include "screenshots_window.h"

#include <fcntl.h>
#include <signal.h>
#include <sim/profile.h>
#include <sim/simulator.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>
#include <cstdio>
#include <optional>

#include "app_strings.h"
#include "commands.h"
#include "file_sheet_page.h"
#include "main_frame.h"
#include "manager_app.h"
#include "properties_sheet.h"
#include "row_list_doc.h"
#include "row_list_model.h"
#include "row_list_view.h"

namespace {

// The size the other pictures show the window at.
constexpr QSize kShotSize(920, 560);
// Answers of the slow handheld come this much apart.
constexpr std::chrono::milliseconds kSlowAnswer(120);
// The name the renamed card file gets: longer than the icon cell.
constexpr const char* kRenamedTo = "Field notes from the trip.txt";

// A pty whose other end nobody answers: a cradle with no handheld in it.
class SilentPort {
  public:
    SilentPort() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) path_ = ptsname(master_);
    }
    ~SilentPort() {
        if (master_ >= 0) ::close(master_);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    const std::string& Path() const { return path_; }

  private:
    int master_ = -1;
    std::string path_;
};

// Another instance of the program that has the port open and locked.
class PortHolder {
  public:
    explicit PortHolder(const std::string& path) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            // Only system calls here: the parent has threads.
            prctl(PR_SET_NAME, "tallow", 0, 0, 0);
            int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            char ok = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 0;
            if (::write(ready[1], &ok, 1) != 1) _exit(1);
            for (;;) pause();
        }
        ::close(ready[1]);
        char ok = 0;
        held_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    ~PortHolder() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Held() const { return held_; }

  private:
    pid_t pid_ = -1;
    bool held_ = false;
};

CMainFrame* OpenWindow(const std::string& port) {
    theApp()->SetPortOverride(port);
    theApp()->CreateMainWindow();
    CMainFrame* frame = theApp()->MainFrame();
    frame->show();
    return frame;
}

void CloseWindow() {
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
}

}  // namespace

void ShootFirstStartAndBusyPort(const ShotSave& save, const ShotWait& wait) {
    // The first start: no stored place, the window at the size it picks.
    {
        SilentPort cradle;
        if (cradle.Path().empty()) return;
        CMainFrame* frame = OpenWindow(cradle.Path());
        if (wait([&] { return frame->View()->ShowingNotConnected(); }, 10000))
            save(frame, QStringLiteral("first-start"));
        std::printf("first window %dx%d\n", frame->width(), frame->height());
        CloseWindow();
    }

    // The port is held by another program: the list and the status bar say
    // who; chosen in the connection dialog, a message says it once.
    SilentPort cradle;
    PortHolder other(cradle.Path());
    if (!other.Held()) {
        std::fprintf(stderr, "cannot hold %s\n", cradle.Path().c_str());
        return;
    }
    CMainFrame* frame = OpenWindow(cradle.Path());
    frame->resize(kShotSize);
    CRowListDoc* doc = theApp()->Document();
    if (wait([&] { return !doc->LineTrouble().isEmpty() && frame->View()->ShowingNotConnected(); }, 10000))
        save(frame, QStringLiteral("port-in-use"));
    doc->connectionDialog = [&] {
        theApp()->SetText("connection", "device", cradle.Path());
        return true;
    };
    frame->RunCommand(cmd::ConnectionSettings);
    QMessageBox* box = nullptr;
    wait(
        [&] {
            box = frame->findChild<QMessageBox*>(QStringLiteral("LineTroubleBox"));
            return box && box->isVisible();
        },
        10000);
    if (box) {
        save(box, QStringLiteral("port-in-use-message"));
        box->close();
    }
    CloseWindow();
}

void ShootSlowListRead(const std::string& profile, const ShotSave& save, const ShotWait& wait) {
    const std::optional<sim::Profile> p = sim::FindProfile(profile);
    if (!p) return;
    sim::SessionOptions options;
    options.sessions = 0;
    options.faults.answerDelay = kSlowAnswer;
    std::string error;
    auto handheld =
        sim::Simulator::ServePty(sim::Handheld::WithDefaultContent(*p), options, std::string(), &error);
    if (!handheld) {
        std::fprintf(stderr, "no slow handheld: %s\n", error.c_str());
        return;
    }
    CMainFrame* frame = OpenWindow(handheld->SlavePath());
    frame->resize(kShotSize);
    CRowListDoc* doc = theApp()->Document();
    // The size of the list is known from the first read: the second one,
    // as F5 starts it, counts up to it.
    auto idle = [&] { return doc->IsConnected() && !doc->IsBusyNoWait() && doc->RowCount() > 0; };
    if (!wait(idle, 120000)) {
        std::fprintf(stderr, "the slow handheld did not connect\n");
        CloseWindow();
        return;
    }
    frame->RunCommand(cmd::Refresh);
    // A few entries in, so that the list shows some of them already.
    int done = 0, expected = 0;
    auto shown = [&] {
        return doc->ListProgress(&done, &expected) && expected > 0 && done >= 3 &&
               frame->StatusText() == FormatStr(str::kReadingListOf, {done, expected});
    };
    if (wait(shown, 60000)) {
        save(frame, QStringLiteral("slow-list-read"));
        std::printf("list read shown at %d of %d\n", done, expected);
    } else {
        std::fprintf(stderr, "no list read to show (%d of %d)\n", done, expected);
    }
    CloseWindow();
}

void ShootRenamedInIcons(CMainFrame* frame, const ShotSave& save, const ShotWait& wait) {
    CRowListDoc* doc = theApp()->Document();
    CRowListView* view = frame->View();
    auto idle = [&] { return doc->IsConnected() && !doc->IsBusyNoWait(); };
    if (!doc->CardPresent()) return;
    frame->RunCommand(cmd::ViewCard);
    wait([&] { return idle() && doc->IsCardView() && doc->RowCount() > 0; }, 30000);
    wait([&] { return idle() && !doc->DetailsPending(); }, 30000);
    // From the card's top, wherever the card view was left.
    doc->OpenCardFolder("/");
    wait([&] { return idle() && doc->CardPath() == "/" && !doc->DetailsPending(); }, 30000);
    doc->OpenCardFolder("Documents");
    if (!wait([&] { return idle() && doc->CardPath() == "/Documents"; }, 30000))
        std::fprintf(stderr, "no card folder Documents (%s)\n", doc->CardPath().c_str());
    wait([&] { return idle() && !doc->DetailsPending(); }, 30000);
    view->SetViewMode(kViewLargeIcons);
    int position = -1;
    for (const device::RowItem& r : doc->Rows())
        if (!r.IsFolder() && r.Name() != "..") {
            position = view->Model()->FindRow(r.index);
            break;
        }
    if (position >= 0) {
        view->Selection()->clearSelection();
        view->SelectPosition(position, true);
        // The properties sheet as F2 opens it: the new name typed, OK.
        QTimer::singleShot(200, [] {
            if (auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget())) {
                sheet->Common()->NameEdit()->setText(QString::fromLatin1(kRenamedTo));
                sheet->accept();
            }
        });
        frame->RunCommand(cmd::Properties);
        auto renamed = [&] {
            for (const device::RowItem& r : doc->Rows())
                if (r.Name() == kRenamedTo) return true;
            return false;
        };
        if (wait([&] { return idle() && renamed(); }, 30000))
            save(frame, QStringLiteral("large-icons-renamed"));
    }
    frame->RunCommand(cmd::MainMemory);
    wait([&] { return idle() && !doc->IsCardView(); }, 30000);
}
