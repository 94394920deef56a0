// The properties command against the virtual handheld: the sheet as the
// menu opens it changes a database's backup flag and renames a card file,
// and the handheld has the change afterwards.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "commands.h"
#include "file_attr_pages.h"
#include "file_sheet_page.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/strings.h"
#include "properties_sheet.h"
#include "row_list_doc.h"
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

// The card node at `path` ("/Documents/readme.txt") of the first volume.
const sim::CardNode* FindCardNode(const sim::State& s, const std::string& path) {
    if (s.volumes.empty()) return nullptr;
    const sim::CardNode* node = &s.volumes[0].root;
    std::size_t at = 1;
    while (node && at < path.size()) {
        std::size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        node = node->Child(path.substr(at, slash - at));
        at = slash + 1;
    }
    return node;
}

}  // namespace

class PropertiesCommandTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void backupFlagOfADatabase();
    void renameAndLockACardFile();

  private:
    void StartProgram();
    bool WaitIdle(int ms = 30000);
    const RowItem* FindRow(const std::string& name) const;
    bool Select(const std::string& name);
    // Runs the properties command; `edit` changes the sheet before OK.
    bool RunSheet(const std::function<void(CFileMain&)>& edit);
    CMainFrame* frame() const { return theApp()->MainFrame(); }
    CRowListDoc* doc() const { return theApp()->Document(); }
    CRowListView* view() const { return frame()->View(); }
    std::unique_ptr<sim::Simulator> handheld_;
};

void PropertiesCommandTest::init() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetNumber("option", "autodisconnect", 0);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    StartProgram();
    QVERIFY(WaitIdle());
}

void PropertiesCommandTest::cleanup() {
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
    handheld_.reset();
}

void PropertiesCommandTest::StartProgram() {
    theApp()->SetPortOverride(handheld_->SlavePath());
    theApp()->CreateMainWindow();
    doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
    frame()->Timer()->setInterval(50);
    frame()->show();
}

bool PropertiesCommandTest::WaitIdle(int ms) {
    return WaitFor([&] { return doc()->IsConnected() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; },
                   ms);
}

const RowItem* PropertiesCommandTest::FindRow(const std::string& name) const {
    for (const RowItem& r : doc()->Rows())
        if (r.Name() == name) return &r;
    return nullptr;
}

bool PropertiesCommandTest::Select(const std::string& name) {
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

bool PropertiesCommandTest::RunSheet(const std::function<void(CFileMain&)>& edit) {
    bool shown = false;
    QTimer::singleShot(100, [&] {
        if (auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget())) {
            shown = true;
            edit(*sheet);
            sheet->accept();
        }
    });
    frame()->UpdateCommandUI();
    return frame()->RunCommand(cmd::Properties) && shown;
}

void PropertiesCommandTest::backupFlagOfADatabase() {
    auto backupOnHandheld = [&] {
        return (handheld_->Device()->FindDatabase("MemoDB")->attributes & palm::kDbAttrBackup) != 0;
    };
    QVERIFY(backupOnHandheld());
    QVERIFY(frame()->Action(cmd::Properties)->isEnabled());
    // The shortcut menu offers it while connected, busy or not.
    std::unique_ptr<QMenu> menu(view()->BuildContextMenu(nullptr));
    bool offered = false;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("&Properties...")) offered = a->isEnabled();
    QVERIFY(offered);
    QVERIFY(Select("MemoDB"));
    QVERIFY(RunSheet([](CFileMain& sheet) {
        QVERIFY(sheet.DatabaseAttributes());
        QCheckBox* backup = sheet.DatabaseAttributes()->Box(1019);
        QVERIFY(backup->isChecked());
        backup->setChecked(false);
    }));
    QVERIFY(WaitFor([&] { return !backupOnHandheld() && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(WaitFor([&] { return !(FindRow("MemoDB")->info.attributes & palm::kDbAttrBackup); }, 5000));
    QCOMPARE(frame()->StatusText().isEmpty(), false);

    // And back on; Cancel changes nothing.
    QVERIFY(Select("MemoDB"));
    QVERIFY(RunSheet([](CFileMain& sheet) { sheet.DatabaseAttributes()->Box(1019)->setChecked(true); }));
    QVERIFY(WaitFor([&] { return backupOnHandheld() && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(Select("MemoDB"));
    bool cancelled = false;
    QTimer::singleShot(100, [&] {
        if (auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget())) {
            sheet->DatabaseAttributes()->Box(1019)->setChecked(false);
            sheet->reject();
            cancelled = true;
        }
    });
    QVERIFY(frame()->RunCommand(cmd::Properties));
    QVERIFY(cancelled);
    QTest::qWait(300);
    QVERIFY(backupOnHandheld());
}

void PropertiesCommandTest::renameAndLockACardFile() {
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    doc()->OpenCardFolder(std::string());
    QVERIFY(WaitFor([&] { return doc()->IsCardView() && !doc()->IsBusyNoWait(); }, 20000));
    doc()->OpenCardFolder("Documents");
    QVERIFY(WaitFor([&] { return doc()->CardPath() == "/Documents" && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(Select("readme.txt"));
    QVERIFY(RunSheet([](CFileMain& sheet) {
        QVERIFY(sheet.CardAttributes());
        QVERIFY(!sheet.Common()->NameEdit()->isReadOnly());
        sheet.Common()->NameEdit()->setText(QStringLiteral("notes.txt"));
        sheet.CardAttributes()->Box(1018)->setChecked(true);  // Read only
    }));
    auto onCard = [&](const std::string& path) {
        return handheld_->Device()->Locked([&](sim::State& s) {
            const sim::CardNode* node = FindCardNode(s, path);
            return node ? int(node->attributes) : -1;
        });
    };
    QVERIFY(WaitFor([&] { return onCard("/Documents/notes.txt") >= 0 && !doc()->IsBusyNoWait(); }, 20000));
    QCOMPARE(onCard("/Documents/readme.txt"), -1);
    QVERIFY(onCard("/Documents/notes.txt") & palm::kCardAttrReadOnly);
    QVERIFY(WaitFor([&] { return FindRow("notes.txt") != nullptr; }, 5000));
    QVERIFY(!FindRow("readme.txt"));
    QVERIFY(FindRow("notes.txt")->cardAttributes & palm::kCardAttrReadOnly);

    // The ".." row shows its name read-only.
    QVERIFY(Select(".."));
    bool readOnly = false;
    QTimer::singleShot(100, [&] {
        if (auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget())) {
            readOnly = sheet->Common() && sheet->Common()->NameEdit()->isReadOnly();
            sheet->reject();
        }
    });
    QVERIFY(frame()->RunCommand(cmd::Properties));
    QVERIFY(readOnly);
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    PropertiesCommandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "properties_command_test.moc"
