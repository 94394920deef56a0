// The window's download as a user starts it: a selection made the way the
// icon view makes it, a download chosen while the list's details are still
// being read in the background, a download with nothing selected, Cancel in
// the middle, the conversion of a downloaded database by a module, a card
// folder with what it holds, Open, and databases whose names give one
// desktop file name.
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <set>

#include "app_strings.h"
#include "commands.h"
#include "modhost/selector.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/strings.h"
#include "progress_dialog.h"
#include "row_list_model.h"
#include "window_on_handheld.h"

using testsupport::qt::WaitFor;

// Drives downloads through the real window and checks what arrives in a temporary folder. A test
// starts a simulated handheld, starts the program on it, waits for an idle list, selects rows,
// replaces the question the window would ask with a callback and runs a command. The transfer goes
// on after RunCommand returns, so the tests poll for the expected file together with an idle
// document. One object and one application serve all tests, so init() resets the state they share.
// The simulator has to outlive the program that talks to it, which fixes the order in cleanup().
class DownloadTest : public QObject, WindowOnHandheld {
    Q_OBJECT
  private slots:
    void init() {
        ResetSettings();
        // An earlier test's count would otherwise carry over, since the same object runs all
        // tests, and two of them compare the exact number.
        folderQuestions_ = 0;
    }
    // QtTest calls this after a failed QVERIFY or a QSKIP too, as both merely return from the test
    // function. The program stops first, while the line it uses still has its simulator.
    void cleanup() {
        StopProgram();
        handheld_.reset();
    }
    void iconViewSelectionIsDownloaded();
    void downloadWaitsForBackgroundWork();
    void nothingSelectedSaysSoWithoutAsking();
    void cancelKeepsTheFileOfThatName();
    void convertedDownloadKeepsTheUsersDatabaseFile();
    void cardFolderArrivesWithItsContent();
    void openSavesToTheOpenFolderAndOpens();
    void lookAlikeNamesGetFilesOfTheirOwn();

  private:
    // Selects the row `name` alone as a click in the icon view does: the
    // name's cell, not the whole row.
    static bool ClickSelect(const std::string& name) {
        const device::RowItem* row = FindRow(name);
        // The row's index in the document is not its position in the list, so the model translates
        // it. A name missing from the document and a row missing from the model both end as -1.
        const int position = row ? View()->Model()->FindRow(row->index) : -1;
        if (position < 0) return false;
        // Without the Rows flag just the cell in column 0 is selected.
        // QItemSelectionModel::selectedRows() reports rows selected in all columns, so code
        // relying on it would miss this row in a model with several columns.
        View()->Selection()->setCurrentIndex(View()->Model()->index(position, 0),
                                             QItemSelectionModel::ClearAndSelect);
        return true;
    }
    // Counts the folder questions and answers with `folder`.
    void AnswerFolder(const QString& folder) {
        // The callback stays in the frame after this function returns, so it holds its own copy of
        // the path. The folder the frame passes in is ignored.
        Frame()->Ask().downloadFolder = [this, folder](const QString&) {
            ++folderQuestions_;
            return folder;
        };
    }
    std::unique_ptr<sim::Simulator> handheld_;
    int folderQuestions_ = 0;
};

void DownloadTest::iconViewSelectionIsDownloaded() {
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    // A cell-only selection is what this test is about, so it fails here if the program starts in
    // another view.
    QCOMPARE(View()->GetViewMode(), int(kViewLargeIcons));
    QVERIFY(ClickSelect("MemoDB"));
    QTemporaryDir target;
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    const QString saved =
        target.filePath(QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB"))));
    // QFile::size() is 0 for a missing file, so one test covers both existence and content. A file
    // that has some bytes may still be growing, hence the wait for the document and its background
    // work to finish as well.
    QVERIFY2(
        WaitFor([&] { return QFile(saved).size() > 0 && !Doc()->IsBusy() && !Doc()->BackgroundWorkRuns(); },
                20000),
        qPrintable(saved));
}

void DownloadTest::downloadWaitsForBackgroundWork() {
    // Slow answers keep the background details read running for a while.
    sim::Faults faults;
    faults.answerDelay = std::chrono::milliseconds(40);
    handheld_ = StartHandheld(faults);
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    QVERIFY(Select("MemoDB"));
    // This condition acts as well as tests: when nothing runs, it requests details again, because
    // an earlier read may already have ended. It holds once background work runs while the
    // document is not busy, which is the moment the download has to be started in.
    QVERIFY(WaitFor(
        [] {
            if (!Doc()->IsBusy() && !Doc()->BackgroundWorkRuns()) Doc()->RequestDetails(4);
            return Doc()->BackgroundWorkRuns() && !Doc()->IsBusy();
        },
        10000));
    QTemporaryDir target;
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    const QString saved =
        target.filePath(QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB"))));
    QVERIFY2(
        WaitFor([&] { return QFile(saved).size() > 0 && !Doc()->IsBusy() && !Doc()->BackgroundWorkRuns(); },
                30000),
        qPrintable(saved));
    // Having to wait for the background read must not make the command put the folder question to
    // the user a second time.
    QCOMPARE(folderQuestions_, 1);
}

void DownloadTest::nothingSelectedSaysSoWithoutAsking() {
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    View()->Selection()->clearSelection();
    QTemporaryDir target;
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    // These checks follow RunCommand without a wait: the command has to decide at once that there
    // is nothing to do, leaving a status text as its answer.
    QCOMPARE(folderQuestions_, 0);
    QCOMPARE(Frame()->StatusText(), CommandPrompt(str::kCmdDownload));
    QVERIFY(!Doc()->IsBusyNoWait());
    QVERIFY(QDir(target.path()).isEmpty());
}

namespace {

// An unreadable file gives an empty array, so a comparison with non-empty content fails for a
// missing file too.
QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    // QVERIFY returns from this helper alone. The test is marked as failed, but the caller carries
    // on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Receives what the program opens on the desktop.
class OpenedUrls : public QObject {
    Q_OBJECT
  public slots:
    // QDesktopServices calls the handler by its name, so this has to stay a slot called "open"
    // that takes a QUrl.
    void open(const QUrl& url) { urls << url; }

  public:
    QList<QUrl> urls;
};

}  // namespace

void DownloadTest::cancelKeepsTheFileOfThatName() {
    // Slow answers: the download is still running when Cancel comes.
    sim::Faults faults;
    faults.answerDelay = std::chrono::milliseconds(150);
    handheld_ = StartHandheld(faults);
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle(60000));
    QVERIFY(ClickSelect("MemoDB"));
    QTemporaryDir target;
    const QString existing =
        target.filePath(QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB"))));
    WriteFile(existing, "the user's own copy");
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    // Cancel can be clicked once the progress dialog exists, and it proves something only while
    // the transfer still runs.
    QVERIFY(WaitFor([] { return View()->Progress() != nullptr && Doc()->IsBusy(); }, 30000));
    // findChild without a name returns the first push button it finds, so the test depends on that
    // being Cancel.
    auto* cancel = View()->Progress()->findChild<QPushButton*>();
    QVERIFY(cancel);
    cancel->click();
    QVERIFY(WaitFor([] { return !Doc()->IsBusy(); }, 60000));
    QCOMPARE(ReadAll(existing), QByteArray("the user's own copy"));
    // Hidden entries are listed too, so a partial file left under a dot name would also fail the
    // comparison.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QFileInfo(existing).fileName()});
}

void DownloadTest::convertedDownloadKeepsTheUsersDatabaseFile() {
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    QVERIFY(ClickSelect("Sample Doc"));
    QTemporaryDir target;
    // The download would use this very name for the database: the space in "Sample Doc" becomes an
    // underscore.
    const QString database = target.filePath(QStringLiteral("Sample_Doc.PDB"));
    WriteFile(database, "the user's own database file");
    int asked = 0;
    Frame()->Ask().chooseModule = [&](modhost::ModuleSelector& selector) {
        ++asked;
        return selector.Accept();
    };
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    const QString text = target.filePath(QStringLiteral("Sample_Doc.TXT"));
    // The wait is for the text file, as the .PDB exists from the start and would say nothing about
    // progress.
    QVERIFY2(WaitFor([&] { return QFile::exists(text) && !Doc()->IsBusy(); }, 30000), qPrintable(text));
    QVERIFY(ReadAll(text).startsWith("Line 1 of the sample document"));
    // The module's input was a copy in a private folder: the user's file of
    // that name is untouched, and nothing else is left behind.
    QCOMPARE(ReadAll(database), QByteArray("the user's own database file"));
    // The two entries are the user's .PDB and the new .TXT.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 2);
}

void DownloadTest::cardFolderArrivesWithItsContent() {
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    if (!Doc()->CardPresent()) QSKIP("the default handheld has no card");
    Doc()->OpenCardFolder(std::string());
    QVERIFY(WaitFor([] { return Doc()->IsCardView() && !Doc()->IsBusy() && FindRow("Documents"); }, 20000));
    QVERIFY(ClickSelect("Documents"));
    QTemporaryDir target;
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    // This file lies two folders deep, so it arrives only if subfolders are created and followed.
    const QString todo = target.filePath(QStringLiteral("Documents/Notes/todo.txt"));
    QVERIFY2(WaitFor([&] { return QFile::exists(todo) && !Doc()->IsBusy(); }, 30000), qPrintable(todo));
    QCOMPARE(ReadAll(todo), QByteArray("milk\n"));
    // One file ends in a bare line feed, the other in CR LF. Comparing both byte for byte shows
    // that line ends are not converted.
    QCOMPARE(ReadAll(target.filePath(QStringLiteral("Documents/readme.txt"))),
             QByteArray("Files on the virtual handheld's card.\r\n"));
}

// "To Do" and "To_Do" share a desktop file name: downloaded together, each
// gets a file of its own instead of the second replacing the first.
void DownloadTest::lookAlikeNamesGetFilesOfTheirOwn() {
    const char* const names[] = {"To Do", "To_Do"};
    handheld_ = StartHandheld({}, [&](sim::State& s) {
        for (const char* name : names) {
            sim::Database db;
            db.name = name;
            db.type = palm::FourChar("DATA");
            db.creator = palm::FourChar("test");
            db.created = db.modified = 3786825600u;
            // The third character is where the names differ, so the records hold 50 bytes of 0x20
            // for "To Do" and 50 of 0x5F for "To_Do".
            db.records.push_back(sim::Record{1, 0, 0, sim::Bytes(50, std::uint8_t(name[2]))});
            s.AddDatabase(std::move(db));
        }
    });
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    View()->Selection()->clearSelection();
    for (const char* name : names) {
        const device::RowItem* row = FindRow(name);
        QVERIFY(row);
        const int position = View()->Model()->FindRow(row->index);
        QVERIFY(position >= 0);
        // Select without Clear adds to the selection, so the second row joins the first. That is
        // why the selection was emptied before the loop.
        View()->Selection()->select(View()->Model()->index(position, 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    QTemporaryDir target;
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    const QString first = target.filePath("To_Do.PDB"), second = target.filePath("To_Do (2).PDB");
    QVERIFY(WaitFor(
        [&] {
            return QFile(first).size() > 0 && QFile(second).size() > 0 && !Doc()->IsBusy() &&
                   !Doc()->BackgroundWorkRuns();
        },
        20000));
    // Which database gets the plain name is left open. The names stored inside the files are
    // compared as a set, which has two members only if neither database replaced the other.
    std::set<std::string> saved;
    for (const QString& file : {first, second}) {
        auto stream = palm::DbFileStream::OpenForReading(file.toStdString());
        QVERIFY(stream);
        saved.insert(stream->Info().Name());
        palm::DbFileStream::Close(std::move(stream));
    }
    QCOMPARE(saved, (std::set<std::string>{"To Do", "To_Do"}));
}

void DownloadTest::openSavesToTheOpenFolderAndOpens() {
    OpenedUrls opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    // Declared after `opened`, the guard is destroyed before it, so the handler is gone before its
    // receiver is, also when a QVERIFY or QSKIP leaves early.
    auto unset = qScopeGuard([] { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); });
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());

    // A database that no module converts is not opened: it is saved where
    // the user says.
    QTemporaryDir saveTo;
    int saveQuestions = 0;
    Frame()->Ask().saveToFolder = [&](const QString&) {
        ++saveQuestions;
        return saveTo.path();
    };
    QVERIFY(ClickSelect("MemoDB"));
    QVERIFY(Frame()->RunCommand(cmd::Open));
    const QString saved = saveTo.filePath(QStringLiteral("MemoDB.PDB"));
    QVERIFY2(WaitFor([&] { return QFile::exists(saved) && !Doc()->IsBusy(); }, 30000), qPrintable(saved));
    QCOMPARE(saveQuestions, 1);
    QVERIFY(opened.urls.isEmpty());

    // A card file opens with the desktop's program from the open folder.
    if (!Doc()->CardPresent()) QSKIP("the default handheld has no card");
    Doc()->OpenCardFolder(std::string());
    QVERIFY(WaitFor([] { return Doc()->IsCardView() && !Doc()->IsBusy() && FindRow("DCIM"); }, 20000));
    Doc()->OpenCardFolder("DCIM");
    QVERIFY(WaitFor([] { return !Doc()->IsBusy() && FindRow("photo1.jpg"); }, 20000));
    QVERIFY(ClickSelect("photo1.jpg"));
    QVERIFY(Frame()->RunCommand(cmd::Open));
    QVERIFY(WaitFor([&] { return !opened.urls.isEmpty(); }, 30000));
    const QString file = opened.urls[0].toLocalFile();
    // absolutePath() has no slash at its end, so one is added to match the form GetOpenFolder()
    // returns.
    QCOMPARE(QFileInfo(file).absolutePath() + QLatin1Char('/'),
             QString::fromStdString(theApp()->GetOpenFolder()));
    QCOMPARE(QFileInfo(file).size(), qint64(3002));
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    // The variable is set before the application object is built, so that its constructor already
    // sees the temporary folder.
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    DownloadTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "download_test.moc"
