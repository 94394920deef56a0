// The properties command against the virtual handheld: the sheet as the
// menu opens it changes a database's backup flag and renames a card file,
// and the handheld has the change afterwards.
#include <testsupport/qt_wait_for.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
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
#include "window_on_handheld.h"

using device::RowItem;
using testsupport::qt::WaitFor;

namespace {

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

// Drives the program's real main window against a simulated handheld and compares both sides after
// each change. Each test gets a new handheld, reset settings and a newly started window, so
// changes do not carry over. A command's work on the handheld finishes after its sheet has closed,
// so the tests wait for the result instead of checking at once.
class PropertiesCommandTest : public QObject, private WindowOnHandheld {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void backupFlagOfADatabase();
    void renameAndLockACardFile();

  private:
    // Runs the properties command; `edit` changes the sheet before OK.
    bool RunSheet(const std::function<void(CFileMain&)>& edit);
    std::unique_ptr<sim::Simulator> handheld_;
};

// The order matters: settings are reset before the program starts, and the handheld must exist
// before the window is connected to it. Waiting for idle lets the tests begin with the first
// loading done.
void PropertiesCommandTest::init() {
    WindowOnHandheld::ResetSettings();
    handheld_ = WindowOnHandheld::StartHandheld();
    QVERIFY(handheld_);
    WindowOnHandheld::StartProgram(*handheld_);
    QVERIFY(WaitIdle());
}

// The program is stopped first because it still uses the handheld that is released next.
void PropertiesCommandTest::cleanup() {
    WindowOnHandheld::StopProgram();
    handheld_.reset();
}

// The command blocks while its modal sheet is open, so the timer is set beforehand and fires
// inside the sheet's own event loop. The result is true only if the command ran and a sheet was
// really seen. A failed QVERIFY in `edit` leaves only that function; the sheet is still accepted,
// but the test is marked as failed.
bool PropertiesCommandTest::RunSheet(const std::function<void(CFileMain&)>& edit) {
    bool shown = false;
    QTimer::singleShot(100, [&] {
        if (auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget())) {
            shown = true;
            edit(*sheet);
            sheet->accept();
        }
    });
    Frame()->UpdateCommandUI();
    return Frame()->RunCommand(cmd::Properties) && shown;
}

void PropertiesCommandTest::backupFlagOfADatabase() {
    // Asks the simulated handheld itself, not the window's list, so it shows what was really
    // written.
    auto backupOnHandheld = [&] {
        return (handheld_->Device()->FindDatabase("MemoDB")->attributes & palm::kDbAttrBackup) != 0;
    };
    QVERIFY(backupOnHandheld());
    QVERIFY(Frame()->Action(cmd::Properties)->isEnabled());
    // The shortcut menu offers it while connected, busy or not.
    std::unique_ptr<QMenu> menu(View()->BuildContextMenu(nullptr));
    bool offered = false;
    for (QAction* a : menu->actions())
        if (a->text() == QStringLiteral("&Properties...")) offered = a->isEnabled();
    QVERIFY(offered);
    // A click on the icon in the icon view selects the row for the command.
    View()->SetViewMode(kViewLargeIcons);
    // With nothing selected beforehand, the selection checked below can only come from the click.
    View()->Selection()->clearSelection();
    // A row's index is not its place on screen; the model translates it to the position the sorted
    // and filtered list gives it.
    const int position = View()->Model()->FindRow(FindRow("MemoDB")->index);
    QListView* icons = View()->IconView();
    const QRect cell = icons->visualRect(View()->Model()->index(position, 0));
    QTest::mouseClick(icons->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(View()->SelectedPositions(), QList<int>{position});
    QVERIFY(RunSheet([](CFileMain& sheet) {
        QVERIFY(sheet.DatabaseAttributes());
        QCheckBox* backup = sheet.DatabaseAttributes()->Box(1019);
        QVERIFY(backup->isChecked());
        backup->setChecked(false);
    }));
    QVERIFY(WaitFor([&] { return !backupOnHandheld() && !Doc()->IsBusyNoWait(); }, 20000));
    // The list is refreshed separately from the handheld, so the row's own copy of the flag needs
    // a second wait.
    QVERIFY(WaitFor([&] { return !(FindRow("MemoDB")->info.attributes & palm::kDbAttrBackup); }, 5000));
    QCOMPARE(Frame()->StatusText().isEmpty(), false);

    // And back on; Cancel changes nothing.
    QVERIFY(Select("MemoDB"));
    QVERIFY(RunSheet([](CFileMain& sheet) { sheet.DatabaseAttributes()->Box(1019)->setChecked(true); }));
    QVERIFY(WaitFor([&] { return backupOnHandheld() && !Doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(Select("MemoDB"));
    // RunSheet would accept the sheet, so cancelling needs its own timer.
    bool cancelled = false;
    QTimer::singleShot(100, [&] {
        if (auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget())) {
            sheet->DatabaseAttributes()->Box(1019)->setChecked(false);
            sheet->reject();
            cancelled = true;
        }
    });
    QVERIFY(Frame()->RunCommand(cmd::Properties));
    QVERIFY(cancelled);
    // Leaves time for a write that should not happen; checking at once could miss it.
    QTest::qWait(300);
    QVERIFY(backupOnHandheld());
}

void PropertiesCommandTest::renameAndLockACardFile() {
    if (!Doc()->CardPresent()) QSKIP("the default handheld has no card");
    Doc()->OpenCardFolder(std::string());
    QVERIFY(WaitFor([&] { return Doc()->IsCardView() && !Doc()->IsBusyNoWait(); }, 20000));
    Doc()->OpenCardFolder("Documents");
    QVERIFY(WaitFor([&] { return Doc()->CardPath() == "/Documents" && !Doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(Select("readme.txt"));
    QVERIFY(RunSheet([](CFileMain& sheet) {
        QVERIFY(sheet.CardAttributes());
        QVERIFY(!sheet.Common()->NameEdit()->isReadOnly());
        sheet.Common()->NameEdit()->setText(QStringLiteral("notes.txt"));
        sheet.CardAttributes()->Box(1018)->setChecked(true);  // Read only
    }));
    auto onCard = [&](const std::string& path) {
        // Gives -1 when there is no such file, which keeps it apart from a file with attributes 0.
        // The node is read inside the lock and only the number leaves it.
        return handheld_->Device()->Locked([&](sim::State& s) {
            const sim::CardNode* node = FindCardNode(s, path);
            return node ? int(node->attributes) : -1;
        });
    };
    QVERIFY(WaitFor([&] { return onCard("/Documents/notes.txt") >= 0 && !Doc()->IsBusyNoWait(); }, 20000));
    QCOMPARE(onCard("/Documents/readme.txt"), -1);
    // Relies on the wait above having ruled out -1, whose bits are all set and would pass this
    // test.
    QVERIFY(onCard("/Documents/notes.txt") & palm::kCardAttrReadOnly);
    QVERIFY(WaitFor([&] { return FindRow("notes.txt") != nullptr; }, 5000));
    QVERIFY(!FindRow("readme.txt"));
    QVERIFY(FindRow("notes.txt")->cardAttributes & palm::kCardAttrReadOnly);

    // The ".." row shows its name read-only.
    QVERIFY(Select(".."));
    // Stays false if no sheet appears, so the last check also proves that one was shown.
    bool readOnly = false;
    QTimer::singleShot(100, [&] {
        if (auto* sheet = qobject_cast<CFileMain*>(QApplication::activeModalWidget())) {
            readOnly = sheet->Common() && sheet->Common()->NameEdit()->isReadOnly();
            sheet->reject();
        }
    });
    QVERIFY(Frame()->RunCommand(cmd::Properties));
    QVERIFY(readOnly);
}

// As the application class is the program's own, it is created here, after the settings folder and
// the language have been set.
int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    PropertiesCommandTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "properties_command_test.moc"
