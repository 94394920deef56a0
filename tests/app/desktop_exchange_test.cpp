// The list's exchange with the desktop against the virtual handheld: rows
// offered as files are downloaded only when asked for, dropped and pasted
// files are uploaded, and the file opened on the desktop goes back to the
// handheld when it was changed and the user agrees.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>
#include <memory>

#include "app_context.h"
#include "app_strings.h"
#include "commands.h"
#include "drag_drop.h"
#include "file_watch.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/strings.h"
#include "row_list_doc.h"
#include "row_list_model.h"
#include "row_list_view.h"

using device::RowItem;
using testsupport::qt::WaitFor;

namespace {

std::unique_ptr<sim::Simulator> StartHandheld() {
    sim::SessionOptions options;
    options.idleTimeout = std::chrono::seconds(60);
    options.sessions = 0;
    options.pauseBetweenSessions = std::chrono::milliseconds(100);
    options.wakeupInterval = std::chrono::milliseconds(200);
    std::string error;
    auto run = sim::Simulator::ServePty(sim::Handheld::WithDefaultContent(*sim::FindProfile("default")),
                                        options, std::string(), &error);
    if (!run) qWarning("virtual handheld: %s", error.c_str());
    return run;
}

bool HandheldHas(sim::Simulator& handheld, const std::string& name) {
    return handheld.Device()->Locked([&](sim::State& s) {
        for (const sim::Database& db : s.databases)
            if (db.name == name) return true;
        return false;
    });
}

// The records' data of the handheld's database `name` (empty when missing).
std::vector<sim::Bytes> RecordData(sim::Simulator& handheld, const std::string& name) {
    return handheld.Device()->Locked([&](sim::State& s) {
        std::vector<sim::Bytes> data;
        for (const sim::Database& db : s.databases)
            if (db.name == name)
                for (const sim::Record& r : db.records) data.push_back(r.data);
        return data;
    });
}

void RemoveFromHandheld(sim::Simulator& handheld, const std::string& name) {
    handheld.Device()->Locked([&](sim::State& s) {
        std::erase_if(s.databases, [&](const sim::Database& db) { return db.name == name; });
        return 0;
    });
}

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (f.open(QIODevice::WriteOnly)) f.write(bytes);
}

// The folders that drags and copies made in the temporary folder.
QStringList DragFolders() {
    return QDir(QString::fromLocal8Bit(qgetenv("TMP")))
        .entryList({QStringLiteral("tallow-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

}  // namespace

// Opened files are caught here instead of starting a desktop program.
class OpenedFiles : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void open(const QUrl& url) { urls << url; }
};

class DesktopExchangeTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void rowsBecomeFilesOnlyWhenAsked();
    void cardFolderDraggedOutArrivesWithItsContent();
    void droppedAndPastedFilesAreUploaded();
    void editedOpenedFileGoesBackAfterTheQuestion();
    void openedDocEditedAsTextComesBackWithTheLine();

  private:
    void StartProgram();
    bool WaitIdle(int ms = 30000);
    const RowItem* FindRow(const std::string& name) const;
    bool Select(const std::string& name);
    // The data the list makes for a drag of the selected rows.
    std::unique_ptr<QMimeData> DragData() const;
    // Drags `data` over the first row of the details view and drops it.
    bool Drop(QMimeData* data);
    CMainFrame* frame() const { return theApp()->MainFrame(); }
    CRowListDoc* doc() const { return theApp()->Document(); }
    CRowListView* view() const { return frame()->View(); }
    std::unique_ptr<sim::Simulator> handheld_;
};

void DesktopExchangeTest::init() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetNumber("option", "autodisconnect", 0);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
}

void DesktopExchangeTest::cleanup() {
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
    handheld_.reset();
}

void DesktopExchangeTest::StartProgram() {
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    theApp()->SetPortOverride(handheld_->SlavePath());
    theApp()->CreateMainWindow();
    doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
    frame()->Timer()->setInterval(50);
    frame()->show();
    view()->SetViewMode(kViewDetails);
}

bool DesktopExchangeTest::WaitIdle(int ms) {
    return WaitFor([&] { return doc()->IsConnected() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; },
                   ms);
}

const RowItem* DesktopExchangeTest::FindRow(const std::string& name) const {
    for (const RowItem& r : doc()->Rows())
        if (r.Name() == name) return &r;
    return nullptr;
}

bool DesktopExchangeTest::Select(const std::string& name) {
    const RowItem* row = FindRow(name);
    if (!row) return false;
    view()->Selection()->clearSelection();
    const int position = view()->Model()->FindRow(row->index);
    if (position < 0) return false;
    view()->SelectPosition(position, true);
    return true;
}

std::unique_ptr<QMimeData> DesktopExchangeTest::DragData() const {
    QModelIndexList indexes;
    for (int p : view()->SelectedPositions()) indexes << view()->Model()->index(p, 0);
    return std::unique_ptr<QMimeData>(view()->Model()->mimeData(indexes));
}

bool DesktopExchangeTest::Drop(QMimeData* data) {
    QWidget* viewport = view()->DetailsView()->viewport();
    const QPointF at(5, 5);
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &enter);
    QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &move);
    if (!move.isAccepted()) return false;
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &drop);
    return drop.isAccepted();
}

void DesktopExchangeTest::rowsBecomeFilesOnlyWhenAsked() {
    StartProgram();
    QVERIFY(WaitIdle());
    QVERIFY(DragFolders().isEmpty());
    // Every display mode lets rows be dragged.
    for (int mode : {kViewLargeIcons, kViewList, kViewDetails}) {
        view()->SetViewMode(mode);
        QVERIFY(view()->CurrentView()->dragEnabled());
        QVERIFY(view()->CurrentView()->viewport()->acceptDrops());
    }
    QVERIFY(Select("MemoDB"));
    const QString fileName = QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB")));

    // A drag that ends without a drop: formats offered, nothing fetched,
    // nothing left in the temporary folder.
    {
        std::unique_ptr<QMimeData> data = DragData();
        QVERIFY(data);
        QVERIFY(data->hasUrls());
        QVERIFY(data->hasFormat(QLatin1String(dnd::kInternalFormat)));
        QVERIFY(!static_cast<CRowDragData*>(data.get())->DownloadStarted());
        QVERIFY(!doc()->IsBusyNoWait());
    }
    QVERIFY(DragFolders().isEmpty());

    // The receiver asks: the database is downloaded then, once, with the
    // same bytes as the Download command gives.
    std::unique_ptr<QMimeData> data = DragData();
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls.size(), 1);
    const QString dragged = urls[0].toLocalFile();
    QCOMPARE(QFileInfo(dragged).fileName(), fileName);
    QCOMPARE(data->urls(), urls);

    QTemporaryDir target;
    frame()->Ask().downloadFolder = [&](const QString&) { return target.path(); };
    QVERIFY(Select("MemoDB"));
    QVERIFY(frame()->RunCommand(cmd::Download));
    QVERIFY(WaitIdle());
    const QByteArray saved = ReadAll(target.filePath(fileName));
    QVERIFY(!saved.isEmpty());
    QCOMPARE(ReadAll(dragged), saved);

    // Copied to the clipboard: the file manager's copied-files text.
    QVERIFY(Select("MemoDB"));
    view()->CurrentView()->setFocus();
    QTest::keyClick(view()->CurrentView(), Qt::Key_C, Qt::ControlModifier);
    const QMimeData* copied = QGuiApplication::clipboard()->mimeData();
    QVERIFY(copied->hasFormat(QLatin1String(dnd::kCopiedFiles)));
    const QByteArray text = copied->data(QLatin1String(dnd::kCopiedFiles));
    QVERIFY2(text.startsWith("copy\nfile://"), text.constData());
    const QStringList paths = dnd::LocalPaths(copied);
    QCOMPARE(paths.size(), 1);
    QCOMPARE(ReadAll(paths[0]), saved);
}

// A card folder dragged out of the card view is one folder for the
// receiver, holding what the folder holds on the card.
void DesktopExchangeTest::cardFolderDraggedOutArrivesWithItsContent() {
    StartProgram();
    QVERIFY(WaitIdle());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    doc()->OpenCardFolder(std::string());
    QVERIFY(WaitFor([&] { return doc()->IsCardView() && !doc()->IsBusyNoWait() && FindRow("Documents"); },
                    20000));
    QVERIFY(Select("Documents"));
    std::unique_ptr<QMimeData> data = DragData();
    QVERIFY(data);
    const QList<QUrl> urls = data->urls();
    QCOMPARE(urls.size(), 1);
    const QString folder = urls[0].toLocalFile();
    QCOMPARE(QFileInfo(folder).fileName(), QStringLiteral("Documents"));
    QVERIFY(QFileInfo(folder).isDir());
    QCOMPARE(ReadAll(folder + QStringLiteral("/Notes/todo.txt")), QByteArray("milk\n"));
    QCOMPARE(ReadAll(folder + QStringLiteral("/readme.txt")),
             QByteArray("Files on the virtual handheld's card.\r\n"));
}

void DesktopExchangeTest::droppedAndPastedFilesAreUploaded() {
    StartProgram();
    QVERIFY(WaitIdle());
    QVERIFY(Select("MemoDB"));
    QTemporaryDir desktop;
    frame()->Ask().downloadFolder = [&](const QString&) { return desktop.path(); };
    QVERIFY(frame()->RunCommand(cmd::Download));
    QVERIFY(WaitIdle());
    const QString file =
        desktop.filePath(QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB"))));
    QVERIFY(QFile::exists(file));
    RemoveFromHandheld(*handheld_, "MemoDB");

    // A folder dropped on main memory ends the drop: nothing goes up, not
    // even the file dropped with it.
    QVERIFY(QDir(desktop.path()).mkdir(QStringLiteral("sub")));
    QVERIFY(QFile::copy(file, desktop.filePath(QStringLiteral("sub/Copy.PDB"))));
    {
        QMimeData data;
        data.setUrls(
            {QUrl::fromLocalFile(file), QUrl::fromLocalFile(desktop.filePath(QStringLiteral("sub")))});
        QVERIFY(Drop(&data));
        QVERIFY(!doc()->IsBusyNoWait());
        QVERIFY(!HandheldHas(*handheld_, "MemoDB"));
    }

    // A dropped file goes up like an upload and heads the recent uploads.
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(file)});
        QVERIFY(Drop(&data));
        QVERIFY(WaitFor([&] { return HandheldHas(*handheld_, "MemoDB") && !doc()->IsBusyNoWait(); }, 20000));
        QCOMPARE(frame()->GetRecent(CMainFrame::kRecentUploads, 0), file);
    }

    // Rows of this list are no files to upload; with no card folder under
    // the pointer they are not taken at all.
    QVERIFY(Select("MemoDB"));
    std::unique_ptr<QMimeData> own = DragData();
    QVERIFY(!Drop(own.get()));
    QVERIFY(!static_cast<CRowDragData*>(own.get())->DownloadStarted());

    // Paste: the file manager's copied files; not put into the recent list.
    RemoveFromHandheld(*handheld_, "MemoDB");
    frame()->AddRecent(CMainFrame::kRecentUploads, QStringLiteral("/elsewhere.pdb"));
    auto* copied = new QMimeData;
    copied->setData(QLatin1String(dnd::kCopiedFiles), "copy\n" + QUrl::fromLocalFile(file).toEncoded());
    QGuiApplication::clipboard()->setMimeData(copied);
    frame()->UpdateCommandUI();
    QVERIFY(frame()->Action(cmd::Paste)->isEnabled());
    QVERIFY(frame()->Action(cmd::Paste)->isChecked());
    QVERIFY(frame()->RunCommand(cmd::Paste));
    QVERIFY(WaitFor([&] { return HandheldHas(*handheld_, "MemoDB") && !doc()->IsBusyNoWait(); }, 20000));
    QCOMPARE(frame()->GetRecent(CMainFrame::kRecentUploads, 0), QStringLiteral("/elsewhere.pdb"));

    QGuiApplication::clipboard()->clear();
    frame()->UpdateCommandUI();
    QVERIFY(!frame()->Action(cmd::Paste)->isChecked());
}

void DesktopExchangeTest::editedOpenedFileGoesBackAfterTheQuestion() {
    OpenedFiles opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    QStringList questions;
    bool answer = false;
    ReloadQuestionBox() = [&](QWidget*, const QString& text) {
        questions << text;
        return answer;
    };
    StartProgram();
    QVERIFY(WaitIdle());

    // The downloaded file is opened on the desktop and watched.
    QVERIFY(Select("MemoDB"));
    const QString openFolder = QString::fromStdString(theApp()->GetOpenFolder());
    const QString file =
        QDir(openFolder).filePath(QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB"))));
    device::DeviceConnection* connection = doc()->Connection();
    connection->items.Clear();
    connection->items.AddRow(FindRow("MemoDB")->index, "MemoDB");
    frame()->SetPendingOpen(file);
    doc()->SetArgumentPath(openFolder.toStdString(), '/');
    doc()->Download();
    QVERIFY(WaitFor([&] { return !opened.urls.isEmpty(); }, 20000));
    QCOMPARE(opened.urls[0], QUrl::fromLocalFile(file));
    QVERIFY(doc()->FileWatchId() != 0);
    QVERIFY(WaitIdle());
    const QByteArray original = ReadAll(file);

    // Changed and declined: asked with the path and the question, nothing
    // goes up; the file stays watched.
    RemoveFromHandheld(*handheld_, "MemoDB");
    WriteFile(file + QStringLiteral(".new"), original);
    QVERIFY(QFile::remove(file));
    QVERIFY(QFile::rename(file + QStringLiteral(".new"), file));
    QVERIFY(WaitFor([&] { return questions.size() == 1; }, 10000));
    QCOMPARE(questions[0], file + QStringLiteral("\n\n") + Str(str::kAskUploadModified));
    QTest::qWait(300);
    QVERIFY(!doc()->IsBusyNoWait());
    QVERIFY(!HandheldHas(*handheld_, "MemoDB"));

    // Changed again and confirmed: the file is installed again.
    answer = true;
    WriteFile(file, original);
    QVERIFY(WaitFor([&] { return questions.size() == 2; }, 10000));
    QVERIFY(WaitFor([&] { return HandheldHas(*handheld_, "MemoDB") && !doc()->IsBusyNoWait(); }, 20000));

    // A stopped watch asks nothing more.
    doc()->StopFileWatch();
    WriteFile(file, original + "x");
    QTest::qWait(800);
    QCOMPARE(questions.size(), 2);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

// A Doc database opened on the desktop arrives as text; another program
// appends a line, the user answers yes, and the database on the handheld
// holds the line when it is downloaded again.
void DesktopExchangeTest::openedDocEditedAsTextComesBackWithTheLine() {
    OpenedFiles opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "open");
    int questions = 0;
    ReloadQuestionBox() = [&](QWidget*, const QString&) {
        ++questions;
        return true;
    };
    StartProgram();
    QVERIFY(WaitIdle());
    const std::size_t rowsBefore = doc()->Rows().size();

    QVERIFY(Select("Sample Doc"));
    QVERIFY(frame()->RunCommand(cmd::Open));
    QVERIFY(WaitFor([&] { return !opened.urls.isEmpty(); }, 20000));
    const QString text = opened.urls[0].toLocalFile();
    QVERIFY2(text.endsWith(QStringLiteral(".TXT")), qPrintable(text));
    QVERIFY(WaitIdle());

    const std::vector<sim::Bytes> before = RecordData(*handheld_, "Sample Doc");
    QVERIFY(!before.empty());
    // The editor is another program: a shell appends the line.
    const QString line = QStringLiteral("A line added on the desktop.");
    QCOMPARE(QProcess::execute(QStringLiteral("/bin/sh"),
                               {QStringLiteral("-c"), QStringLiteral("printf '%s\\n' \"$1\" >>\"$2\""),
                                QStringLiteral("append"), line, text}),
             0);
    QVERIFY(WaitFor([&] { return questions == 1; }, 10000));
    QVERIFY(WaitFor([&] { return RecordData(*handheld_, "Sample Doc") != before; }, 20000));
    QVERIFY(WaitIdle());

    // The same database again, not a second one beside it.
    QCOMPARE(doc()->Rows().size(), rowsBefore);
    QTemporaryDir back;
    frame()->Ask().downloadFolder = [&](const QString&) { return back.path(); };
    QVERIFY(Select("Sample Doc"));
    QVERIFY(frame()->RunCommand(cmd::Download));
    const QString fetched = back.filePath(QFileInfo(text).fileName());
    QVERIFY2(WaitFor([&] { return QFile::exists(fetched) && !doc()->IsBusyNoWait(); }, 20000),
             qPrintable(fetched));
    const QByteArray got = ReadAll(fetched);
    QVERIFY(got.startsWith("Line 1 of the sample document"));
    QVERIFY2(got.trimmed().endsWith(line.toUtf8()), got.right(200).constData());
    doc()->StopFileWatch();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    QTemporaryDir temp;
    qputenv("TMP", temp.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    DesktopExchangeTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "desktop_exchange_test.moc"
