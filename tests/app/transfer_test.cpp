// The window's transfer commands against the virtual handheld: download,
// delete and upload of a database as the menu runs them, a refused download
// that keeps the file already there, and a new folder on the card.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <memory>

#include "commands.h"
#include "device_error_box.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/strings.h"
#include "progress_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"

using device::RowItem;
using testsupport::qt::WaitFor;

namespace {

// Serves a simulated handheld on a pseudo terminal, with the given faults built in. The result is
// null, after a warning, when serving fails; StartProgram checks for that.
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

// Looks in the simulator's own state through Locked, so the answer comes from the device side and
// not from the rows the window holds.
bool HandheldHas(sim::Simulator& handheld, const std::string& name) {
    return handheld.Device()->Locked([&](sim::State& s) {
        for (const sim::Database& db : s.databases)
            if (db.name == name) return true;
        return false;
    });
}

}  // namespace

// Qt Test runs init before and cleanup after each test slot, so every test starts a handheld and a
// window of its own. The order inside a test is StartHandheld, StartProgram, WaitIdle, then the
// commands.
class TransferTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void downloadDeleteAndUploadADatabase();
    void refusedDownloadKeepsTheExistingFile();
    void newFolderOnTheCard();

  private:
    void StartProgram();
    bool WaitIdle(int ms = 30000);
    const RowItem* FindRow(const std::string& name) const;
    // Selects the list entry of the row named `name` alone.
    bool Select(const std::string& name);
    CMainFrame* frame() const { return theApp()->MainFrame(); }
    CRowListDoc* doc() const { return theApp()->Document(); }
    CRowListView* view() const { return frame()->View(); }
    std::unique_ptr<sim::Simulator> handheld_;
};

// The settings are shared by all slots of a run, so the ones set here are given the same values
// before each test, ahead of the window's creation.
void TransferTest::init() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetNumber("option", "autodisconnect", 0);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
}

// The program is ended first, while its port still exists, and the simulator goes last. Clearing
// the override keeps the path of a closed terminal from reaching the next test.
void TransferTest::cleanup() {
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
    handheld_.reset();
}

// The override has to be in place before the window is created. The shorter timings follow at
// once, since they are set on the document and the frame of that window.
void TransferTest::StartProgram() {
    QVERIFY(handheld_);
    theApp()->SetPortOverride(handheld_->SlavePath());
    theApp()->CreateMainWindow();
    doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
    frame()->Timer()->setInterval(50);
    frame()->show();
}

// An empty list does not count as idle, so a test can look for rows right after this returns true.
// In a view without rows it would run into its time limit.
bool TransferTest::WaitIdle(int ms) {
    return WaitFor([&] { return doc()->IsConnected() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; },
                   ms);
}

// Null when no name matches. The pointer leads into the document's rows, so the tests call this
// again after a command instead of keeping the result.
const RowItem* TransferTest::FindRow(const std::string& name) const {
    for (const RowItem& r : doc()->Rows())
        if (r.Name() == name) return &r;
    return nullptr;
}

// A row's index and its position in the view are separate numbers, so the model's entries are
// searched for the one that refers to the row. False also when the document has the row but the
// view does not list it.
bool TransferTest::Select(const std::string& name) {
    const RowItem* row = FindRow(name);
    if (!row) return false;
    view()->Selection()->clearSelection();
    for (int i = 0; i < view()->Model()->rowCount(); ++i) {
        if (view()->Model()->Entry(i).rowIndex == row->index) {
            view()->SelectPosition(i, true);
            return true;
        }
    }
    return false;
}

// One database makes a round trip, and each stage builds on the one before: the file the download
// saves is what the upload sends after the delete.
void TransferTest::downloadDeleteAndUploadADatabase() {
    handheld_ = StartHandheld();
    StartProgram();
    QVERIFY(WaitIdle());
    QVERIFY(Select("MemoDB"));
    const std::string fileName = device::DesktopFileName(*FindRow("MemoDB"));

    // Download: the folder chooser's folder gets the file and heads the
    // recent downloads; the progress dialog follows the transfer.
    QTemporaryDir target;
    // The hook answers in place of the folder dialog, so the command runs without a user.
    frame()->Ask().downloadFolder = [&](const QString&) { return target.path(); };
    QVERIFY(frame()->RunCommand(cmd::Download));
    // RunCommand returns while the transfer is still under way, so the dialog must exist here and
    // be gone after the wait.
    QVERIFY(view()->Progress());
    QVERIFY(WaitIdle());
    const QString saved = target.filePath(QString::fromStdString(fileName));
    QVERIFY2(QFile::exists(saved), qPrintable(saved));
    QVERIFY(QFile(saved).size() > 0);
    QCOMPARE(frame()->GetRecent(CMainFrame::kRecentDownloads, 0), target.path());
    QVERIFY(!view()->Progress());

    // Delete: "No" leaves everything; "Yes" removes it from the handheld
    // and the list.
    int asked = 0;
    // The hook captures this by reference: changing it later changes the reply without setting a
    // new hook.
    bool answer = false;
    frame()->Ask().confirmDelete = [&](int count) {
        asked = count;
        return answer;
    };
    QVERIFY(Select("MemoDB"));
    QVERIFY(frame()->RunCommand(cmd::Delete));
    QCOMPARE(asked, 1);
    // A delete sent in spite of the "No" would take time to show, so the row is looked for only
    // once the document is idle.
    QVERIFY(WaitIdle());
    QVERIFY(FindRow("MemoDB"));
    answer = true;
    // The declined delete left the selection in place, so MemoDB is not selected again.
    QVERIFY(frame()->RunCommand(cmd::Delete));
    QVERIFY(WaitFor([&] { return !FindRow("MemoDB") && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(!HandheldHas(*handheld_, "MemoDB"));

    // Upload the saved file: it is back on the handheld and in the list.
    frame()->Ask().uploadFiles = [&](const QString&) { return QStringList{saved, saved}; };
    QVERIFY(frame()->RunCommand(cmd::Upload));
    QVERIFY(WaitFor([&] { return FindRow("MemoDB") && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(HandheldHas(*handheld_, "MemoDB"));
    QCOMPARE(frame()->GetRecent(CMainFrame::kRecentUploads, 0), saved);
    // The hook named the same file twice, yet the recent list holds it once.
    QCOMPARE(frame()->Recent(CMainFrame::kRecentUploads).count(saved), 1);

    // A file that is no database and that no module takes is refused with
    // a message; nothing is sent.
    const QString junk = target.filePath(QStringLiteral("junk.xyz"));
    {
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not a database");
    }
    QString refusal;
    // Armed before the command, because the refusal comes up while RunCommand is still running.
    // The timer fires in the box's event loop, keeps the text and closes the box.
    QTimer::singleShot(200, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            refusal = box->text();
            box->accept();
        }
    });
    const int rowsBefore = doc()->RowCount();
    frame()->Ask().uploadFiles = [&](const QString&) { return QStringList{junk}; };
    QVERIFY(frame()->RunCommand(cmd::Upload));
    // If no box was up when the timer fired, the text is empty and the test fails here.
    QVERIFY2(refusal.contains(junk), qPrintable(refusal));
    QVERIFY(!doc()->IsBusyNoWait());
    QCOMPARE(doc()->RowCount(), rowsBefore);
}

// The simulator answers for MemoDB with an error while a file of the download's name is already in
// the target folder. The content is compared, since a file emptied or overwritten would still
// exist.
void TransferTest::refusedDownloadKeepsTheExistingFile() {
    sim::Faults faults;
    faults.errorDatabase = "MemoDB";
    faults.databaseError = 4;  // memory error
    handheld_ = StartHandheld(faults);
    StartProgram();
    QVERIFY(WaitIdle());
    QVERIFY(Select("MemoDB"));
    QTemporaryDir target;
    const QString existing =
        target.filePath(QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB"))));
    {
        // The block closes the file, so its bytes are written before the download starts.
        QFile f(existing);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("the user's own copy");
    }
    frame()->Ask().downloadFolder = [&](const QString&) { return target.path(); };
    QVERIFY(frame()->RunCommand(cmd::Download));
    // This box appears after RunCommand has returned, unlike the upload refusal, so it can be
    // waited for and clicked from here.
    QMessageBox* box = WaitForErrorBox(20000);
    QVERIFY(box);
    box->button(QMessageBox::Ok)->click();
    QVERIFY(WaitIdle());
    QFile f(existing);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("the user's own copy"));
}

void TransferTest::newFolderOnTheCard() {
    handheld_ = StartHandheld();
    StartProgram();
    QVERIFY(WaitIdle());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    QVERIFY(!frame()->Action(cmd::NewFolder)->isEnabled());  // main memory shown
    doc()->OpenCardFolder(std::string());
    // The row count is left out, unlike in WaitIdle, so a card folder without rows passes too.
    QVERIFY(WaitFor([&] { return doc()->IsCardView() && !doc()->IsBusyNoWait(); }, 20000));
    // Called directly so that the action's state is brought up to date before it is checked.
    frame()->UpdateCommandUI();
    QVERIFY(frame()->Action(cmd::NewFolder)->isEnabled());
    frame()->Ask().newFolderName = [] { return QStringLiteral("Fresh"); };
    QVERIFY(frame()->RunCommand(cmd::NewFolder));
    QVERIFY(WaitFor([&] { return FindRow("Fresh") && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(FindRow("Fresh")->IsFolder());
}

// The home folder is set before the application object exists, which keeps the run away from the
// user's settings. Being declared first, the folder is deleted last, after the application is
// gone.
int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    TransferTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "transfer_test.moc"
