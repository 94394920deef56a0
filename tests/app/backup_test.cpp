// The window's backup and restore against the virtual handheld: the options
// dialogs as the user fills them, the files a backup leaves, a restore that
// brings a deleted database back into the list, Cancel and a lost link in
// the middle of a backup (never reported as success), and the restore
// dialog's view of a folder.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app_strings.h"
#include "backup_dialog.h"
#include "commands.h"
#include "device/settings_keys.h"
#include "folder_chooser.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/strings.h"
#include "platform/profile_file.h"
#include "progress_dialog.h"
#include "restore_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"
#include "window_on_handheld.h"

using device::RowItem;
using testsupport::qt::WaitFor;

namespace {

// A data database big enough that its download takes many requests.
sim::Database BigDatabase(int records, int recordSize) {
    sim::Database db;
    db.name = "BigData";
    db.type = palm::FourChar("DATA");
    db.creator = palm::FourChar("BigD");
    db.created = db.modified = 3786825600u;  // 2024
    for (int i = 0; i < records; ++i) {
        sim::Record r;
        // Ids count up from 0x100, so record 0 has id 256 and record 499 has id 755; no two
        // records share one.
        r.id = std::uint32_t(0x100 + i);
        // The fill byte is the index cut to 8 bits: neighbouring records differ, and record 256 is
        // filled with 0 again.
        r.data.assign(std::size_t(recordSize), std::uint8_t(i));
        db.records.push_back(std::move(r));
    }
    return db;
}

// The default handheld with BigData of `bigRecords` records of 4000 bytes.
std::unique_ptr<sim::Simulator> HandheldWithBigData(int bigRecords, sim::Faults faults = {}) {
    // The count is captured by value, so the callback does not depend on this function's argument.
    // A count of 0 adds no database.
    return WindowOnHandheld::StartHandheld(faults, [bigRecords](sim::State& s) {
        if (bigRecords > 0) s.AddDatabase(BigDatabase(bigRecords, 4000));
    });
}

bool HandheldHas(sim::Simulator& handheld, const std::string& name) {
    // The search runs inside Locked and hands back a bool, so no reference into the handheld's
    // state leaves the callback.
    return handheld.Device()->Locked([&](sim::State& s) {
        for (const sim::Database& db : s.databases)
            if (db.name == name) return true;
        return false;
    });
}

// Runs `handle` on each visible top-level window every 30 ms until it
// takes one (returns true), for at most 60 s.
void WhenShown(const std::function<bool(QWidget*)>& handle) {
    // Install the handler before the command that opens the window: the call may stay in the
    // dialog's own event loop, where this timer still ticks. The handler is copied into the
    // lambda, but what it captured by reference is not, so those locals must live until it has run
    // or the time is up.
    auto* timer = new QTimer(qApp);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [timer, handle, clock] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w->isVisible() && handle(w)) {
                // deleteLater() takes effect only back in the event loop, so the timer is stopped
                // first. The return then leaves a window list that was taken before the handler
                // ran and may name a window it has closed.
                timer->stop();
                timer->deleteLater();
                return;
            }
        }
        // Giving up reports nothing by itself; a test notices through its own checks that the
        // window never came.
        if (clock->elapsed() > 60000) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start(30);
}

// Windows of another type answer false and the polling goes on, so `act` runs on the first visible
// Dialog and not again.
template <typename Dialog>
void WhenDialogShown(const std::function<void(Dialog*)>& act) {
    WhenShown([act](QWidget* w) {
        auto* d = qobject_cast<Dialog*>(w);
        if (!d) return false;
        act(d);
        return true;
    });
}

// Every file of `folder` is BACKUP.INI or a whole database file: nothing
// half-written, no temporary file left.
bool OnlyWholeFiles(const QString& folder, QString* bad) {
    // Hidden files are listed too, so that a leftover whose name starts with a dot is seen. An
    // empty folder passes.
    for (const QString& f : QDir(folder).entryList(QDir::Files | QDir::Hidden)) {
        if (f == QLatin1String("BACKUP.INI")) continue;
        const std::string path = (folder + QLatin1Char('/') + f).toStdString();
        // Being whole means here that the database reader can open the file; its records are not
        // compared with the handheld's.
        auto stream = palm::DbFileStream::OpenForReading(path);
        if (!stream) {
            *bad = f;
            return false;
        }
        palm::DbFileStream::Close(std::move(stream));
    }
    return true;
}

}  // namespace

// QTest runs the private slots as tests in the order declared, with init() before and cleanup()
// after each one, also after a failure. QObject has to stay the first base class for moc. The
// other base supplies the program window and its helpers, such as Select, FindRow and WaitIdle.
class BackupTest : public QObject, WindowOnHandheld {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void backUpDeleteAndRestore();
    void cancelInTheMiddleOfABackup();
    void lostLinkInTheMiddleOfABackup();
    void restoreDialogShowsTheBackupOfAFolder();
    void backupDialogKeepsTheExcludeListLines();
    void folderChooserStatusLine();

  private:
    void StartProgram();
    // Answers every message box as a user clicking OK (a question: No)
    // would, keeping its text.
    void AnswerBoxes();
    // Runs the backup command with the dialog filled in: the folder, cards off.
    void StartBackup(const QString& folder);
    bool WaitForBox(const QString& part, int ms = 60000);
    CMainFrame* frame() const { return Frame(); }
    CRowListDoc* doc() const { return Doc(); }
    CRowListView* view() const { return View(); }
    std::unique_ptr<sim::Simulator> handheld_;
    // Texts of the boxes answered since init(), in order and never removed during a test.
    QStringList boxes_;
    // It has no parent, so cleanup() has to delete it; null in tests that do not start the
    // program.
    QTimer* answerer_ = nullptr;
};

void BackupTest::init() {
    ResetSettings();
    boxes_.clear();
}

void BackupTest::cleanup() {
    delete answerer_;
    answerer_ = nullptr;
    // Tests that only build a dialog have no main frame to stop. Where there is one, the program
    // ends before the handheld it talks to is destroyed.
    if (theApp()->MainFrame()) StopProgram();
    handheld_.reset();
}

void BackupTest::StartProgram() {
    // Checked before the dereference below; QVERIFY leaves this function when the pointer is null.
    QVERIFY(handheld_);
    WindowOnHandheld::StartProgram(*handheld_);
    AnswerBoxes();
}

void BackupTest::AnswerBoxes() {
    answerer_ = new QTimer;
    // The timer also ticks inside a message box's own event loop, which is how a command waiting
    // on a box gets on. A box still visible at the next tick is noted again; the tests search for
    // texts and do not count them, so repeats do no harm.
    connect(answerer_, &QTimer::timeout, this, [this] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            // The text is taken before the click, which may close the box.
            boxes_ << box->text();
            // A question is answered No.
            if (QAbstractButton* no = box->button(QMessageBox::No))
                no->click();
            else if (QAbstractButton* ok = box->button(QMessageBox::Ok))
                ok->click();
            else
                box->accept();
        }
    });
    answerer_->start(30);
}

// Searches all texts kept since the test began, so a box answered before the call counts as well.
// Wait for a text that no earlier step of the same test can have produced.
bool BackupTest::WaitForBox(const QString& part, int ms) {
    return WaitFor(
        [&] {
            for (const QString& t : boxes_)
                if (t.contains(part)) return true;
            return false;
        },
        ms);
}

void BackupTest::StartBackup(const QString& folder) {
    WhenDialogShown<CBackupDlg>([folder](CBackupDlg* d) {
        d->FolderEdit()->setText(folder);
        d->CardsBox()->setChecked(false);
        d->StartButton()->click();
    });
    // Brings the actions up to date first, so that the next check sees the present state and not
    // that of the last refresh.
    frame()->UpdateCommandUI();
    QVERIFY(frame()->Action(cmd::Backup)->isEnabled());
    QVERIFY(frame()->RunCommand(cmd::Backup));
}

void BackupTest::backUpDeleteAndRestore() {
    handheld_ = StartHandheld();
    StartProgram();
    QVERIFY(WaitIdle());
    const std::string user = doc()->UserName();

    // The dialog proposes the user's folder below the backup root and the
    // stored exclude list; a folder that does not exist yet is made.
    QTemporaryDir root;
    // Neither "deeper" nor the folder below it exists, so the backup has to make two levels.
    const QString folder = root.filePath(QStringLiteral("deeper/Backup of ") + QString::fromStdString(user));
    QString proposed, exclude;
    WhenDialogShown<CBackupDlg>([&](CBackupDlg* d) {
        proposed = d->FolderEdit()->text();
        exclude = d->ExcludeEdit()->toPlainText();
        d->FolderEdit()->setText(folder);
        d->StartButton()->click();
    });
    QVERIFY(frame()->RunCommand(cmd::Backup));
    // The command returns while the backup is still running; the progress window is there now and
    // must be gone once the program is idle.
    QVERIFY(view()->Progress());
    QVERIFY(WaitForBox(Str(str::kBackupDone)));
    QVERIFY(WaitIdle());
    // The parts are joined without a separator, so GetBackupFolder() is expected to end in one.
    QCOMPARE(proposed, QString::fromStdString(theApp()->GetBackupFolder() + user));
    QCOMPARE(exclude, QStringLiteral("TallowVFSHelper,sVFS\n,a68k"));
    QVERIFY(!view()->Progress());

    const QString memo = folder + QStringLiteral("/MemoDB.PDB");
    QVERIFY2(QFile::exists(memo), qPrintable(memo));
    platform::ProfileFile ini((folder + QStringLiteral("/BACKUP.INI")).toStdString());
    QCOMPARE(ini.GetString("General", "HotSyncName", ""), user);
    // The default 0 makes a missing date fail just like a zero one.
    QVERIFY(ini.GetInt("General", "Date", 0) > 0);
    QCOMPARE(QString::fromStdString(theApp()->GetText(device::setting::kBackupFolder)), folder);
    QCOMPARE(theApp()->GetNumber(device::setting::kBackupWithCards), 0);
    QString bad;
    QVERIFY2(OnlyWholeFiles(folder, &bad), qPrintable(bad));

    // Delete MemoDB on the handheld.
    frame()->Ask().confirmDelete = [](int) { return true; };
    QVERIFY(Select("MemoDB"));
    QVERIFY(frame()->RunCommand(cmd::Delete));
    // The row must be gone and the worker idle; the next line then asks the handheld itself, since
    // the list alone would not prove the deletion.
    QVERIFY(WaitFor([&] { return !FindRow("MemoDB") && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(!HandheldHas(*handheld_, "MemoDB"));

    // A folder without BACKUP.INI is refused: the user information would be
    // lost.
    QTemporaryDir empty;
    WhenDialogShown<CRestoreDlg>([&](CRestoreDlg* d) {
        d->FolderEdit()->setText(empty.path());
        d->StartButton()->click();
    });
    QVERIFY(frame()->RunCommand(cmd::Restore));
    QVERIFY(WaitForBox(QStringLiteral("BACKUP.INI")));
    QVERIFY(!doc()->IsBusyNoWait());
    QVERIFY(!FindRow("MemoDB"));

    // Somebody else's backup is restored only when the user says so.
    {
        // The block closes the file at its end, so the text is on disk before the restore reads
        // it.
        QFile f(empty.filePath(QStringLiteral("BACKUP.INI")));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("[General]\r\nHotSyncName=Somebody Else\r\nUserID=77\r\nDate=1700000000\r\n");
    }
    WhenDialogShown<CRestoreDlg>([&](CRestoreDlg* d) {
        d->FolderEdit()->setText(empty.path());
        d->StartButton()->click();
    });
    QVERIFY(frame()->RunCommand(cmd::Restore));
    // The box is a question and AnswerBoxes clicks No, so no restore may start afterwards.
    QVERIFY(WaitForBox(QStringLiteral("Somebody Else")));
    QVERIFY(!doc()->IsBusyNoWait());
    QVERIFY(!view()->Progress());

    // The restore dialog shows the backup of the folder; Start brings
    // MemoDB back onto the handheld and into the list.
    QString date, name;
    WhenDialogShown<CRestoreDlg>([&](CRestoreDlg* d) {
        d->FolderEdit()->setText(folder);
        // Called directly, so the two fields are filled for this folder whether or not setText
        // alone would do it. They are read before the click that starts the restore.
        d->ShowBackupInfo(folder);
        date = d->DateEdit()->text();
        name = d->NameEdit()->text();
        d->StartButton()->click();
    });
    QVERIFY(frame()->RunCommand(cmd::Restore));
    QVERIFY(WaitForBox(Str(str::kRestoreDone)));
    QVERIFY(WaitFor([&] { return FindRow("MemoDB") && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(HandheldHas(*handheld_, "MemoDB"));
    QVERIFY(date != Str(str::kModuleNone));
    QCOMPARE(name, QString::fromStdString(user));
    for (const QString& t : boxes_) QVERIFY2(!t.contains(Str(str::kActionCancelled)), qPrintable(t));
}

void BackupTest::cancelInTheMiddleOfABackup() {
    // A database of 500 records, so that the Cancel comes in its middle.
    handheld_ = HandheldWithBigData(500);
    StartProgram();
    QVERIFY(WaitIdle(60000));
    QTemporaryDir root;
    StartBackup(root.path());
    CProgressDlg* progress = view()->Progress();
    QVERIFY(progress);
    device::DeviceConnection* c = doc()->Connection();
    // Waits until BigData is the current item and its counter has passed 4, so the click falls
    // into a download that has begun. 500 records of 4000 bytes make 2 000 000 bytes, which leaves
    // plenty to interrupt.
    QVERIFY(WaitFor([&] { return c->items.Current() == std::string("BigData") && c->itemDone > 4; }, 60000));
    // Without a name findChild returns the first push button it finds; another button in the
    // progress window could be taken for Cancel.
    auto* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel);
    cancel->click();
    QVERIFY(!cancel->isEnabled());
    QVERIFY(WaitForBox(Str(str::kActionCancelled)));
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 20000));
    for (const QString& t : boxes_) QVERIFY2(!t.contains(Str(str::kBackupDone)), qPrintable(t));
    // The big database was not finished: neither it nor a part of it is there.
    QVERIFY(!QFile::exists(root.filePath(QStringLiteral("BigData.PDB"))));
    QString bad;
    QVERIFY2(OnlyWholeFiles(root.path(), &bad), qPrintable(bad));
}

void BackupTest::lostLinkInTheMiddleOfABackup() {
    sim::Faults faults;
    faults.hangUpAfterBytes = 300000;  // inside the big database's 480 000 bytes
    handheld_ = HandheldWithBigData(120, faults);
    StartProgram();
    QVERIFY(WaitIdle(60000));
    // Row details still being fetched would add to the byte count after the check below, so they
    // have to be finished first.
    QVERIFY(WaitFor([&] { return !doc()->DetailsPending() && !doc()->IsBusyNoWait(); }, 30000));
    // With fewer than 200 000 of the 300 000 bytes used, more than 100 000 are left for the backup
    // to get under way. BigData alone needs 480 000, so it cannot finish before the link drops.
    QVERIFY2(handheld_->Stats().bytesSent < 200000, "the list took more than the fault leaves");
    QTemporaryDir root;
    StartBackup(root.path());
    QVERIFY(WaitForBox(Str(str::kConnectionLost)));
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 20000));
    bool cancelled = false;
    // Looked at only after the program is idle, when the boxes have been answered. A lost link
    // must give both the lost-connection and the cancelled text, and never the success text.
    for (const QString& t : boxes_) {
        QVERIFY2(!t.contains(Str(str::kBackupDone)), qPrintable(t));
        cancelled = cancelled || t.contains(Str(str::kActionCancelled));
    }
    QVERIFY(cancelled);
    QVERIFY(!QFile::exists(root.filePath(QStringLiteral("BigData.PDB"))));
    QString bad;
    QVERIFY2(OnlyWholeFiles(root.path(), &bad), qPrintable(bad));
}

void BackupTest::restoreDialogShowsTheBackupOfAFolder() {
    QTemporaryDir folder;
    const QString iniPath = folder.filePath(QStringLiteral("BACKUP.INI"));
    // A backup counts as one only with a nonzero Date: in the second and third cases the name Ada
    // is in the file, yet the dialog must show no backup and an empty name.
    const struct {
        const char* ini;  // nullptr: no BACKUP.INI
        bool none;
        const char* name;
    } cases[] = {
        {nullptr, true, ""},
        {"[General]\r\nHotSyncName=Ada\r\n", true, ""},
        {"[General]\r\nHotSyncName=Ada\r\nDate=0\r\n", true, ""},
        {"[General]\r\nHotSyncName=Ada\r\nDate=1700000000\r\n", false, "Ada"},
    };
    for (const auto& c : cases) {
        QFile::remove(iniPath);
        if (c.ini) {
            QFile f(iniPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(c.ini);
        }
        CRestoreDlg dialog;
        dialog.folder = folder.path();
        dialog.LoadFields();
        QCOMPARE(dialog.FolderEdit()->text(), folder.path());
        // Compares two truth values: whether the field shows the "none" text, and whether the case
        // expects it.
        QCOMPARE(dialog.DateEdit()->text() == Str(str::kModuleNone), c.none);
        QCOMPARE(dialog.NameEdit()->text(), QString::fromLatin1(c.name));
        QVERIFY(dialog.DateEdit()->isReadOnly() && dialog.NameEdit()->isReadOnly());
    }
}

void BackupTest::backupDialogKeepsTheExcludeListLines() {
    CBackupDlg dialog;
    dialog.folder = QStringLiteral("/tmp/x");
    dialog.withCards = true;
    // The stored list separates lines with CR LF while the edit field uses LF alone. LoadFields()
    // and accept() convert in opposite directions, and both are checked here without showing the
    // dialog.
    dialog.excludeList = QStringLiteral("TallowVFSHelper,sVFS\r\n,a68k");
    dialog.LoadFields();
    QCOMPARE(dialog.ExcludeEdit()->toPlainText(), QStringLiteral("TallowVFSHelper,sVFS\n,a68k"));
    QVERIFY(dialog.CardsBox()->isChecked());
    dialog.ExcludeEdit()->setPlainText(QStringLiteral("Memo,MEMO\n,a68k\nSaved"));
    dialog.CardsBox()->setChecked(false);
    dialog.accept();
    // Three lines give two CR LF pairs; nothing is added after the last line.
    QCOMPARE(dialog.excludeList, QStringLiteral("Memo,MEMO\r\n,a68k\r\nSaved"));
    QVERIFY(!dialog.withCards);
    QCOMPARE(dialog.folder, QStringLiteral("/tmp/x"));
}

void BackupTest::folderChooserStatusLine() {
    // 35 characters is the longest text shown whole: 35 come back unchanged, while 36 are cut to
    // the first 35 plus "...", 38 in all.
    const QString exact(35, QLatin1Char('a'));
    QCOMPARE(CFolderChooser::StatusLine(exact), exact);
    QCOMPARE(CFolderChooser::StatusLine(exact + QLatin1Char('b')), exact + QStringLiteral("..."));
    // The chooser starts on the folder it is given and says so.
    QTemporaryDir dir;
    CFolderChooser chooser(dir.path(), QString());
    // Compared through StatusLine() because the temporary path may itself be longer than 35
    // characters.
    QCOMPARE(chooser.StatusText(), CFolderChooser::StatusLine(dir.path()));
    QString chosen;
    WhenDialogShown<CFolderChooser>([&](CFolderChooser* d) {
        d->selectFile(dir.path());
        // Invoked by name, which works whatever access the class gives the slot.
        QMetaObject::invokeMethod(d, "accept");
    });
    QCOMPARE(BrowseForFolder(dir.path(), QString(), &chosen), int(kFolderChosen));
    QCOMPARE(chosen, QDir::cleanPath(dir.path()));
    WhenDialogShown<CFolderChooser>([](CFolderChooser* d) { QMetaObject::invokeMethod(d, "reject"); });
    QCOMPARE(BrowseForFolder(dir.path(), QString(), &chosen), int(kFolderNotChosen));
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    // Set before the application object is built, so that it already finds the test's folder.
    // `home` is declared first and therefore removed last, after the application is gone.
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    BackupTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "backup_test.moc"
