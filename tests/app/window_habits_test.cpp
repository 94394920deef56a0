// What a Linux desktop user meets first: the first window fits its content
// on the screen, the status panes keep apart, the list repaints names that
// change in place, the connection dialog shows the link in use, the usual
// keys work, and the window comes back where and as it was left.
#include <testsupport/qt_wait_for.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include "app_strings.h"
#include "commands.h"
#include "connection_dialog.h"
#include "file_sheet_page.h"
#include "help_pages.h"
#include "palmdata/strings.h"
#include "properties_sheet.h"
#include "row_format.h"
#include "short_link_timeouts.h"
#include "window_on_handheld.h"

using testsupport::qt::WaitFor;

namespace {

// Runs `check` on the modal dialog once it shows, then closes it.
template <class Dialog>
void OnModal(std::function<void(Dialog*)> check, bool accept = false) {
    QTimer::singleShot(0, [check, accept] {
        WaitFor([] { return qobject_cast<Dialog*>(QApplication::activeModalWidget()) != nullptr; }, 5000);
        auto* d = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!d) return;
        check(d);
        if (accept)
            d->accept();
        else
            d->reject();
    });
}

}  // namespace

class WindowHabitsTest : public QObject, public WindowOnHandheld {
    Q_OBJECT
  private slots:
    void init() { ResetSettings(); }
    void cleanup();
    void firstWindowFitsItsContent();
    void windowComesBackOnTheScreenAndMaximised();
    void namesChangedInPlaceAreLaidOutAgain();
    void connectionDialogShowsTheLinkInUseAndKeepsIt();
    void desktopKeys();
    void helpKeyOpensTheManualOrSaysWhereItIs();

  private:
    std::unique_ptr<sim::Simulator> handheld_;
};

void WindowHabitsTest::cleanup() {
    StopProgram();
    handheld_.reset();
}

void WindowHabitsTest::firstWindowFitsItsContent() {
    theApp()->SetText("options", "position", "");
    theApp()->SetNumber("options", "ViewType", 0);
    theApp()->SetPortOverride("/nonexistent/tty");
    theApp()->CreateMainWindow();
    Frame()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Frame()));
    const QRect area = Frame()->screen()->availableGeometry();
    const QRect r = Frame()->geometry();
    // About 900 x 600 where the screen has room, centred, wholly on it.
    QCOMPARE(r, CMainFrame::FirstPlacement(area));
    QVERIFY(r.width() >= std::min(900, area.width() * 8 / 10));
    QVERIFY(area.contains(r));
    QVERIFY(qAbs(r.center().x() - area.center().x()) <= 2);
    // 1280 x 800 gets 900 x 600 in the middle.
    QCOMPARE(CMainFrame::FirstPlacement(QRect(0, 0, 1280, 800)), QRect(190, 100, 900, 600));

    // The not-connected message is whole in the status bar and in the
    // Large Icons tile; the panes do not overlap; the lock panes that can
    // show nothing here are hidden.
    auto* pane0 = Frame()->findChild<QLabel*>(QStringLiteral("pane0"));
    auto* pane1 = Frame()->findChild<QLabel*>(QStringLiteral("pane1"));
    QVERIFY(pane0 && pane1);
    const QString message = View()->NotConnectedText();
    QCOMPARE(Frame()->StatusText(), message);
    QVERIFY(pane1->width() >= pane1->fontMetrics().horizontalAdvance(message));
    pane1->grab();  // painted: a shortened text would have the whole one as its tip
    QVERIFY2(pane1->toolTip().isEmpty(), qPrintable(pane1->toolTip()));
    QVERIFY(pane0->geometry().right() < pane1->geometry().left());
    QVERIFY(pane1->geometry().right() <= Frame()->statusBar()->width());
    for (QLabel* l : Frame()->statusBar()->findChildren<QLabel*>())
        if (l != pane0 && l != pane1 && l->parent() == Frame()) QVERIFY(!l->isVisible());
    QListView* icons = View()->IconView();
    const QRect tile = icons->visualRect(View()->Model()->index(0, 0));
    QVERIFY2(tile.width() >= icons->fontMetrics().horizontalAdvance(message),
             qPrintable(QString::number(tile.width())));
    // A narrow window shortens the status texts instead of overlapping.
    Frame()->resize(420, 300);
    QTest::qWait(50);
    QVERIFY(pane0->geometry().right() < pane1->geometry().left());
    QVERIFY(pane1->geometry().right() <= Frame()->statusBar()->width());

    // The date columns hold the locale's whole date and time.
    const QString date = RowDateText(1987545599);
    for (int column : {kColModified, kColCreated})
        QVERIFY(View()->ColumnWidth(column) >= View()->DetailsView()->fontMetrics().horizontalAdvance(date));
}

void WindowHabitsTest::windowComesBackOnTheScreenAndMaximised() {
    // Left far off the screen, and maximised.
    theApp()->SetText("options", "position", "3000 2500 3600 2900");
    theApp()->SetNumber("options", "maximized", 1);
    theApp()->SetPortOverride("/nonexistent/tty");
    theApp()->CreateMainWindow();
    Frame()->show();
    QVERIFY(QTest::qWaitForWindowExposed(Frame()));
    QVERIFY(Frame()->isMaximized());
    const QRect area = Frame()->screen()->availableGeometry();
    QVERIFY2(area.contains(Frame()->normalGeometry()),
             qPrintable(CMainFrame::FormatPosition(Frame()->normalGeometry())));
    // Restored and closed: the next start is not maximised.
    Frame()->showNormal();
    QTest::qWait(50);
    Frame()->close();
    QCOMPARE(theApp()->GetNumber("options", "maximized", -1), 0);
    // A rectangle larger than the screen shrinks into it, the title bar
    // stays reachable.
    const QRect big = CMainFrame::PlaceOnScreen(QRect(-50, -40, 3000, 2000), QRect(0, 0, 1280, 800));
    QVERIFY(QRect(0, 0, 1280, 800).contains(big));
    QVERIFY(big.top() >= 24);
}

void WindowHabitsTest::namesChangedInPlaceAreLaidOutAgain() {
    handheld_ = StartHandheld();
    theApp()->SetNumber("options", "ViewType", 0);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    QCOMPARE(View()->GetViewMode(), int(kViewLargeIcons));
    // Application names arrive with the details and replace the database
    // names in place.
    QVERIFY(WaitFor(
        [&] { return !Doc()->DetailsPending() && !Doc()->IsBusyNoWait() && !Doc()->BackgroundWorkRuns(); },
        30000));
    QTest::qWait(100);
    const QImage before = View()->IconView()->viewport()->grab().toImage();
    // A fresh layout of the same entries must look the same.
    View()->IconView()->doItemsLayout();
    QTest::qWait(50);
    const QImage after = View()->IconView()->viewport()->grab().toImage();
    QVERIFY(before == after);
}

void WindowHabitsTest::connectionDialogShowsTheLinkInUseAndKeepsIt() {
    handheld_ = StartHandheld();
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    device::DeviceConnection* link = Doc()->Connection();
    QString shown;
    OnModal<CConnectionDlg>([&](CConnectionDlg* d) { shown = d->DeviceEdit()->text(); }, true);
    QVERIFY(Frame()->RunCommand(cmd::ConnectionSettings));
    QCOMPARE(shown, QString::fromStdString(handheld_->SlavePath()));
    // OK without a change keeps the link.
    QVERIFY(Doc()->IsConnected());
    QCOMPARE(Doc()->Connection(), link);
    QTest::qWait(300);
    QCOMPARE(handheld_->SessionsEnded(), 0);
}

void WindowHabitsTest::desktopKeys() {
    handheld_ = StartHandheld();
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());
    QVERIFY(WaitFor([&] { return !Doc()->BackgroundWorkRuns(); }, 30000));
    // The program's own keys stay.
    QCOMPARE(Frame()->Action(cmd::Disconnect)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    QCOMPARE(Frame()->Action(cmd::Delete)->shortcut(), QKeySequence(Qt::Key_Delete));
    QVERIFY(Frame()->Action(cmd::Up)->shortcuts().contains(QKeySequence(Qt::Key_Backspace)));
    QVERIFY(Frame()->Action(cmd::Up)->shortcuts().contains(QKeySequence(Qt::ALT | Qt::Key_Up)));

    // F2 opens the properties, with the name ready to be typed over where
    // the handheld lets it change (database names are shown read-only).
    QVERIFY(Select("MemoDB"));
    View()->CurrentView()->setFocus();
    bool opened = false, nameReady = false;
    OnModal<CFileMain>([&](CFileMain* sheet) {
        opened = sheet->Common() != nullptr;
        if (!opened) return;
        QLineEdit* name = sheet->Common()->NameEdit();
        WaitFor([&] { return name->isReadOnly() || name->hasFocus(); }, 2000);
        nameReady = name->isReadOnly() || (name->hasFocus() && name->selectedText() == name->text());
    });
    QTest::keyClick(View()->CurrentView(), Qt::Key_F2);
    QVERIFY(opened);
    QVERIFY(nameReady);

    // Shift+F10 opens the shortcut menu.
    auto* menuKey = Frame()->findChild<QAction*>(QStringLiteral("ContextMenuKey"));
    QVERIFY(menuKey);
    QCOMPARE(menuKey->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F10));
    menuKey->trigger();
    QVERIFY(WaitFor([] { return qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr; }, 2000));
    QApplication::activePopupWidget()->close();
}

void WindowHabitsTest::helpKeyOpensTheManualOrSaysWhereItIs() {
    handheld_ = StartHandheld();
    StartProgram(*handheld_);
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    QList<QUrl> asked;
    bool browser = false;
    const auto restore = qScopeGuard([desktop = HelpBrowserLauncher()] { HelpBrowserLauncher() = desktop; });
    HelpBrowserLauncher() = [&](const QUrl& url) {
        asked << url;
        return browser;
    };
    const QUrl manual = QUrl::fromLocalFile(HelpPagePath());

    // No browser starts: a message says where the manual is.
    QString told;
    OnModal<QMessageBox>([&](QMessageBox* box) { told = box->text(); });
    QTest::keyClick(Frame(), Qt::Key_F1);
    QCOMPARE(asked, QList<QUrl>{manual});
    QCOMPARE(told, FormatStr(str::kNoBrowser, {HelpPagePath().toStdString()}));
    QVERIFY(told.startsWith(QStringLiteral("No web browser could be started")));

    // A browser starts: it shows the manual, nothing else is said.
    browser = true;
    Frame()->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Frame()));
    QTest::keyClick(Frame(), Qt::Key_F1);
    QCOMPARE(asked.size(), 2);
    QCOMPARE(asked[1], manual);
    QTest::qWait(100);
    QVERIFY(!QApplication::activeModalWidget());
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    UseShortLinkTimeouts();
    CManagerApp app(argc, argv);
    WindowHabitsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "window_habits_test.moc"
