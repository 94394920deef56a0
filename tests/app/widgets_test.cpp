// The frame's menus and lists, the progress dialog, the pie chart and the
// connection dialog, without a handheld.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "commands.h"
#include "connection_dialog.h"
#include "device/device_connection.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/strings.h"
#include "pie_chart.h"
#include "progress_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"

// Slots about the frame create the main window themselves; the others build a single widget.
// Settings stay from one slot to the next, so several slots put back at their end what they
// changed.
class WidgetsTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void progressFollowsTheItems();
    void progressShortensItemTexts_data();
    void progressShortensItemTexts();
    void progressCancel();
    void percentBar();
    void pieChart();
    void connectionDialogEnablesByPort();
    void recentListsAndMnemonics();
    void filterMarksFollowTheSettings();
    void windowPosition();
    void notConnectedRowNamesThePort();
    void unbuiltCommandsAreDisabled();
    void viewModeAndColumnWidthsAreKept();

  private:
    std::unique_ptr<device::DeviceConnection> Connection() {
        // A connection whose port does not open still has its work lists.
        return device::DeviceConnection::Open("/nonexistent/port", false, true, 0);
    }
};

// The path cannot be opened, so a window created by a test stays without a connection.
void WidgetsTest::init() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetPortOverride("/nonexistent/port");
}

// Runs after every slot, including those that made no window or have already ended the instance
// themselves.
void WidgetsTest::cleanup() {
    theApp()->ExitInstance();
}

void WidgetsTest::progressFollowsTheItems() {
    auto c = Connection();
    c->items.Add("[3] MemoDB");
    c->items.Add("[4] AddressDB");
    c->items.Add("[5] ToDoDB");
    // Rewind goes back to the first item, so the single Advance below makes AddressDB the current
    // one.
    c->items.Rewind();
    c->items.Advance();  // the second item runs
    c->itemTotal = 1000;
    c->itemDone = 500;
    CProgressDlg dlg;
    // The dialog gets a plain pointer; the connection is declared before it and so outlives it.
    dlg.SetConnection(c.get());
    dlg.Open();
    dlg.Tick();
    // Each item is worth 100 steps, so three items make 300. The finished first item gives 100 and
    // the second, at 500 of 1000, adds 50: position 150, shown as 50%. The item text counts from
    // one, and the number stored in brackets gives way to 2/3.
    QCOMPARE(dlg.Bar()->Upper(), 300);
    QCOMPARE(dlg.Bar()->Pos(), 150);
    QCOMPARE(dlg.Bar()->ShownText(), QStringLiteral("50%"));
    QCOMPARE(dlg.ItemText(), QStringLiteral("[2/3] AddressDB"));
    QCOMPARE(dlg.ElapsedText(), QStringLiteral("00:00"));
    QVERIFY(!dlg.Finished());
    // Past the last item the dialog is done and hides itself.
    c->items.Advance();
    c->items.Advance();
    c->itemTotal = 0;
    dlg.Tick();
    QVERIFY(dlg.Finished());
    // The expected position is 100 and not 300: the range of 100 per item no longer applies once
    // the list is through.
    QCOMPARE(dlg.Bar()->Pos(), 100);
    QVERIFY(!dlg.isVisible());
}

// Qt Test pairs this with progressShortensItemTexts by the _data suffix and runs that slot once
// for each row.
void WidgetsTest::progressShortensItemTexts_data() {
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("shown");
    QTest::newRow("database item") << "[12] MemoDB"
                                   << "MemoDB";
    QTest::newRow("desktop path") << "/home/alan/Palm/Chess.prc"
                                  << "Chess.prc";
    // A slash alone does not shorten the text: this path has no root in front and stays whole,
    // while the absolute one above is cut to its file name.
    QTest::newRow("card path relative") << "DCIM/photo.jpg"
                                        << "DCIM/photo.jpg";
    QTest::newRow("backslash path") << "C:\\Palm\\Memo.pdb"
                                    << "Memo.pdb";
}

void WidgetsTest::progressShortensItemTexts() {
    QFETCH(QString, item);
    QFETCH(QString, shown);
    QCOMPARE(CProgressDlg::ShortItemText(item), shown);
}

// Cancel is a request and not the end. The click sets the flag on the connection and disables the
// button, but the dialog finishes only when the list has moved past the running item.
void WidgetsTest::progressCancel() {
    auto c = Connection();
    c->items.Add("[0] MemoDB");
    c->items.Rewind();
    CProgressDlg dlg;
    dlg.SetConnection(c.get());
    dlg.Open();
    // Found by type alone, so this relies on the dialog having no other push button.
    auto* cancel = dlg.findChild<QPushButton*>();
    QVERIFY(cancel);
    QTest::mouseClick(cancel, Qt::LeftButton);
    QVERIFY(c->cancelRequested);
    QVERIFY(!cancel->isEnabled());
    dlg.Tick();
    QCOMPARE(dlg.ItemText(), QStringLiteral("Canceling, please wait. This may take a while..."));
    QVERIFY(!dlg.Finished());
    c->items.Advance();
    dlg.Tick();
    QVERIFY(dlg.Finished());
}

void WidgetsTest::percentBar() {
    CPercentProgressBar bar;
    bar.resize(200, 20);
    // The result is not the new position: setting 40 on a new bar returns 0. Without a range set,
    // 40 reads as 40%.
    QCOMPARE(bar.SetPos(40), 0);
    QCOMPARE(bar.ShownText(), QStringLiteral("40%"));
    bar.SetRange(0, 300);
    // 400 lies above the range of 0 to 300 and -5 below it; the fraction is held at 1 and 0.
    bar.SetPos(400);
    QCOMPARE(bar.Fraction(), 1.0);
    bar.SetPos(-5);
    QCOMPARE(bar.Fraction(), 0.0);
    bar.SetText(QStringLiteral("busy"));
    QCOMPARE(bar.ShownText(), QStringLiteral("busy"));
    // An empty range draws nothing (and does not divide by zero).
    bar.SetRange(5, 5);
    QCOMPARE(bar.Fraction(), 0.0);
    // Grabbing paints the widget, so the drawing code runs with the empty range as well.
    QVERIFY(!bar.grab().isNull());
}

void WidgetsTest::pieChart() {
    // The argument is an angle in degrees. 26 of 360 is 7.2% and reads 7%, 90 gives 25%, and a
    // slice of 25 degrees gets no text.
    QCOMPARE(CPieChartCtrl::PercentText(25), QString());
    QCOMPARE(CPieChartCtrl::PercentText(26), QStringLiteral("7%"));
    QCOMPARE(CPieChartCtrl::PercentText(90), QStringLiteral("25%"));
    const QPointF c(50, 50);
    // Angles run clockwise from twelve o'clock, and y grows downwards. From the centre (50, 50)
    // with radius 10, angle 0 leads to (50, 40) and angle 90 to x = 60.
    QCOMPARE(CPieChartCtrl::PointAt(c, 10, 0), QPointF(50, 40));
    QVERIFY(qAbs(CPieChartCtrl::PointAt(c, 10, 90).x() - 60) < 1e-6);
    // Angles outside one turn wrap around: -90 is the same as 270, and 450 the same as 90.
    QCOMPARE(CPieChartCtrl::PointAt(c, 10, -90), CPieChartCtrl::PointAt(c, 10, 270));
    QCOMPARE(CPieChartCtrl::PointAt(c, 10, 450), CPieChartCtrl::PointAt(c, 10, 90));

    CPieChartCtrl chart;
    chart.resize(100, 100);
    chart.SetFreeAndTotal(1, 3);  // 120 degrees free
    // The free slice comes first; the second takes the rest of the circle, 360 - 120 = 240.
    QCOMPARE(int(chart.Slices().size()), 2);
    QCOMPARE(chart.Slices()[0].angle, 120);
    QCOMPARE(chart.Slices()[0].fill, QColor(255, 0, 255));
    QCOMPARE(chart.Slices()[1].angle, 240);
    QCOMPARE(chart.Slices()[1].fill, QColor(0, 0, 255));
    // The free part is drawn in magenta to the right of twelve o'clock.
    QImage img = chart.grab().toImage();
    // Seen from the centre, (70, 40) lies about 63 degrees clockwise from the top, inside the free
    // 120. Its mirror point (30, 40) lies at about 297 degrees, in the used part.
    QCOMPARE(QColor(img.pixel(70, 40)), QColor(255, 0, 255));
    QCOMPARE(QColor(img.pixel(30, 40)), QColor(0, 0, 255));
    chart.SetFreeAndTotal(5, 0);  // no figures: the plain disc
    QVERIFY(chart.Slices().empty());
}

void WidgetsTest::connectionDialogEnablesByPort() {
    CConnectionDlg dlg;
    dlg.portIndex = 0;
    dlg.speedIndex = 4;
    // LoadFields carries the public fields into the controls, and accept carries the controls
    // back. The fields must therefore be set before this call.
    dlg.LoadFields();
    QCOMPARE(dlg.PortBox()->currentText(), QStringLiteral("COM1"));
    QCOMPARE(dlg.SpeedBox()->currentText(), QStringLiteral("115200"));
    QVERIFY(dlg.SpeedBox()->isEnabled());
    QVERIFY(!dlg.CompatibleBox()->isEnabled());
    dlg.PortBox()->setCurrentIndex(12);
    QCOMPARE(dlg.PortBox()->currentText(), QStringLiteral("USB"));
    QVERIFY(!dlg.SpeedBox()->isEnabled());
    // No Palm Desktop folder here, so compatible mode never applies.
    QVERIFY(!dlg.CompatibleBox()->isEnabled());
    // Leaving USB must switch the speed box on again, so its state follows every change of port
    // and not just the first.
    dlg.PortBox()->setCurrentIndex(3);
    QVERIFY(dlg.SpeedBox()->isEnabled());
    // A device path takes the place of the port.
    dlg.DeviceEdit()->setText(QStringLiteral("/dev/ttyUSB0"));
    QVERIFY(!dlg.PortBox()->isEnabled());
    dlg.accept();
    // A disabled port box still delivers its choice: index 3 is kept beside the device path.
    QCOMPARE(dlg.portIndex, 3);
    QCOMPARE(dlg.speedIndex, 4);
    QCOMPARE(dlg.devicePath, QStringLiteral("/dev/ttyUSB0"));

    CConnectionDlg unset;
    unset.LoadFields();  // both indexes start unselected
    QCOMPARE(unset.PortBox()->currentIndex(), -1);
    QCOMPARE(unset.SpeedBox()->currentIndex(), -1);
}

void WidgetsTest::recentListsAndMnemonics() {
    theApp()->CreateMainWindow();
    CMainFrame* f = theApp()->MainFrame();
    // Seventeen files go into a list that holds sixteen. The newest, file16, heads it and the
    // oldest, file0, drops out.
    for (int i = 0; i < 17; ++i)
        f->AddRecent(CMainFrame::kRecentUploads, QStringLiteral("/tmp/file%1.prc").arg(i));
    QCOMPARE(f->Recent(CMainFrame::kRecentUploads).size(), 16);
    QCOMPARE(f->GetRecent(CMainFrame::kRecentUploads, 0), QStringLiteral("/tmp/file16.prc"));
    QVERIFY(!f->Recent(CMainFrame::kRecentUploads).contains(QStringLiteral("/tmp/file0.prc")));
    // file5 is already in the list, so it moves to the front and the size stays at 16.
    f->AddRecent(CMainFrame::kRecentUploads, QStringLiteral("/tmp/file5.prc"));
    QCOMPARE(f->GetRecent(CMainFrame::kRecentUploads, 0), QStringLiteral("/tmp/file5.prc"));
    QCOMPARE(f->Recent(CMainFrame::kRecentUploads).size(), 16);
    // Sixteen entries have the positions 0 to 15; a position past the end gives an empty string.
    QCOMPARE(f->GetRecent(CMainFrame::kRecentUploads, 16), QString());

    QStringList texts;
    for (QAction* a : f->RecentMenu(CMainFrame::kRecentUploads)->actions())
        if (a->isVisible() && !a->isSeparator()) texts << a->text();
    QCOMPARE(texts.size(), 17);  // "Select..." and sixteen entries
    // The fixed entry is texts[0], so the nth recent file is texts[n]. The mnemonics run from 1 to
    // 9, then 0, then A to F, which gives sixteen entries sixteen different keys.
    QCOMPARE(texts[1], QStringLiteral("&1 /tmp/file5.prc"));
    QVERIFY(texts[9].startsWith(QStringLiteral("&9 ")));
    QVERIFY(texts[10].startsWith(QStringLiteral("&0 ")));
    QVERIFY(texts[11].startsWith(QStringLiteral("&A ")));
    QVERIFY(texts[16].startsWith(QStringLiteral("&F ")));
    // The lists are in the settings for the next start.
    QCOMPARE(QString::fromStdString(theApp()->GetText("Recent", "RecentImport0", "")),
             QStringLiteral("/tmp/file5.prc"));
}

void WidgetsTest::filterMarksFollowTheSettings() {
    // Stored before the window exists, so the marks checked below must come from the settings and
    // not from a command.
    theApp()->SetFilterMode(3);
    theApp()->SetMemorySelection(1);
    theApp()->SetFilterType(palm::TextToFourChar("DATA"));
    theApp()->CreateMainWindow();
    CMainFrame* f = theApp()->MainFrame();
    QVERIFY(f->Action(cmd::FilterNonApplications)->isChecked());
    QVERIFY(!f->Action(cmd::FilterAll)->isChecked());
    QVERIFY(f->Action(cmd::Rom)->isChecked());
    QVERIFY(!f->Action(cmd::Ram)->isChecked());
    QCOMPARE(f->Action(cmd::FilterType)->text(), QStringLiteral("Filter Type: DATA"));
    QVERIFY(f->RunCommand(cmd::FilterType));
    // The command also writes the setting: choosing the type filter stores mode 5.
    QCOMPARE(theApp()->FilterMode(), 5);
    // Each checked action adds one, so a sum of 1 shows that the new choice has cleared the old
    // mark.
    int checked = 0;
    for (int c : {cmd::FilterAll, cmd::FilterApplications, cmd::FilterNonApplications, cmd::FilterCreator,
                  cmd::FilterType})
        checked += f->Action(c)->isChecked();
    QCOMPARE(checked, 1);
    QVERIFY(f->Action(cmd::FilterType)->isChecked());
    // Auto-disconnect is a radio choice stored as minutes.
    QVERIFY(f->RunCommand(cmd::AutoDisconnectNone + 2));
    // The command ids follow on from AutoDisconnectNone, so the id two above it stores 2.
    QCOMPARE(theApp()->GetNumber("option", "autodisconnect", 0), 2);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
}

// The text holds left, top, right and bottom as corner coordinates, not a width and height; an
// empty text gives the default rectangle. A top of 5000 on a screen 1024 high becomes 0, not the
// screen's lower edge, while a bottom of 9999 is kept.
void WidgetsTest::windowPosition() {
    const QSize screen(1280, 1024);
    QCOMPARE(CMainFrame::ParsePosition(QString(), screen), QRect(QPoint(10, 10), QPoint(640, 400)));
    QCOMPARE(CMainFrame::ParsePosition(QStringLiteral("0100 0050 0900 0700"), screen),
             QRect(QPoint(100, 50), QPoint(900, 700)));
    // Left and top outside the screen are clamped; right and bottom are not.
    QCOMPARE(CMainFrame::ParsePosition(QStringLiteral("-020 5000 0900 9999"), screen),
             QRect(QPoint(0, 0), QPoint(900, 9999)));
    // Numbers are padded to four digits, 12 becoming 0012, and parsing the text gives back the
    // same rectangle.
    const QRect r(QPoint(12, 34), QPoint(567, 890));
    QCOMPARE(CMainFrame::FormatPosition(r), QStringLiteral("0012 0034 0567 0890"));
    QCOMPARE(CMainFrame::ParsePosition(CMainFrame::FormatPosition(r), screen), r);
}

void WidgetsTest::notConnectedRowNamesThePort() {
    // The override from init would stand in for the port setting under test, so it is cleared.
    theApp()->SetPortOverride(std::string());
    const struct {
        int port;
        const char* text;
    } cases[] = {
        {0, "Not connected to COM1 - Press HotSync-Button (on cradle) to connect"},
        {13, "Not connected to IRDA - Press HotSync-Button (on device) to connect"},
        {12, "Not connected to USB - Press HotSync-Button (on cradle) to connect"},
    };
    // Settings are written before each window is created, and the instance is ended before the
    // next case. The device path is emptied because it would take the place of the port number.
    for (const auto& c : cases) {
        theApp()->SetNumber("connection", "port", c.port);
        theApp()->SetText("connection", "device", "");
        theApp()->CreateMainWindow();
        CRowListView* v = theApp()->MainFrame()->View();
        // The notice is itself an entry of the list, so the model counts one row with no handheld
        // there.
        QCOMPARE(v->Model()->rowCount(), 1);
        QCOMPARE(v->Model()->Entry(0).texts[0], QString::fromLatin1(c.text));
        QCOMPARE(v->Model()->Entry(0).image, 2);
        QCOMPARE(theApp()->MainFrame()->StatusText(), QString::fromLatin1(c.text));
        theApp()->ExitInstance();
    }
    theApp()->SetNumber("connection", "port", 0);
}

void WidgetsTest::unbuiltCommandsAreDisabled() {
    theApp()->CreateMainWindow();
    CMainFrame* f = theApp()->MainFrame();
    f->UpdateCommandUI();
    // The action is tested for null first, so a command without one fails with its number instead
    // of crashing the test.
    for (int c : {cmd::Upload, cmd::Download, cmd::Delete, cmd::Backup, cmd::Restore, cmd::Properties})
        QVERIFY2(f->Action(c) && !f->Action(c)->isEnabled(), qPrintable(QString::number(c)));
    // Without a handheld the device commands are off, the settings are on.
    QVERIFY(!f->Action(cmd::Disconnect)->isEnabled());
    QVERIFY(f->Action(cmd::ConnectionSettings)->isEnabled());
    QCOMPARE(f->Action(cmd::ConnectionSettings)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
    QVERIFY(f->Action(cmd::Refresh)->isEnabled());
    QCOMPARE(f->Action(cmd::Upload)->toolTip(), QStringLiteral("Upload"));
}

void WidgetsTest::viewModeAndColumnWidthsAreKept() {
    theApp()->CreateMainWindow();
    CRowListView* v = theApp()->MainFrame()->View();
    QCOMPARE(v->ColumnWidth(0), 300);  // the defaults
    QCOMPARE(v->ColumnWidth(6), 50);
    QVERIFY(theApp()->MainFrame()->RunCommand(cmd::ViewDetails));
    QVERIFY(theApp()->MainFrame()->Action(cmd::ViewDetails)->isChecked());
    v->SetColumnWidth(1, 123);
    // Ending the instance stores the view mode and the widths, so the settings are read only after
    // it.
    theApp()->ExitInstance();
    // Columns count from 0 but the keys from 1: column 1 is stored as Column2.
    QCOMPARE(theApp()->GetNumber("options", "Column2", 0), 123);
    QCOMPARE(theApp()->GetNumber("options", "ViewType", -1), 1);
    theApp()->CreateMainWindow();
    // The old pointer belonged to the window that was closed, so the view is fetched again. The
    // new window has to find its mode and width in the settings.
    v = theApp()->MainFrame()->View();
    QCOMPARE(v->GetViewMode(), int(kViewDetails));
    QCOMPARE(v->ColumnWidth(1), 123);
    theApp()->SetNumber("options", "ViewType", 0);
}

// English is chosen because the tests compare whole texts. The temporary home is set before the
// application object is built, so stored widths and recent files stay out of the user's settings.
int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    WidgetsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "widgets_test.moc"
