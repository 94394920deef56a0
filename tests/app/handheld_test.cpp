// The program against the virtual handheld: start, wait, connect, identify,
// the database list, icons, details, the card view, errors, disconnects.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app_strings.h"
#include "commands.h"
#include "device_error_box.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/palm_types.h"
#include "palmdata/strings.h"
#include "row_format.h"
#include "row_list_doc.h"
#include "row_list_view.h"
#include "short_link_timeouts.h"

using device::RowItem;

namespace {

using testsupport::qt::WaitFor;

// Runs the program's window against a simulated handheld on a pseudo-terminal and checks what a
// user would see: the list, status text, card view, error boxes and reconnection. A test picks a
// profile and faults, starts the program on the simulator's port and polls the document, because
// connecting, listing and reading details go on while the event loop runs. The simulator's log of
// requests tells a list taken from memory from one read again. init() sets the shared settings
// before a window exists, and cleanup() ends the program before its simulator. A test that changes
// other settings has to take them back itself.
std::unique_ptr<sim::Simulator> StartHandheld(
    const char* profile, sim::Faults faults = {},
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60)) {
    sim::SessionOptions options;
    options.idleTimeout = idleTimeout;
    // Zero does not mean none: disconnectAndReconnect ends one session and then gets another from
    // the same simulator.
    options.sessions = 0;
    options.pauseBetweenSessions = std::chrono::milliseconds(100);
    options.wakeupInterval = std::chrono::milliseconds(200);
    options.faults = faults;
    std::string error;
    // The profile has to be one FindProfile knows, as its result is dereferenced unchecked. If the
    // pty cannot be served, the function logs the reason and returns null.
    auto run = sim::Simulator::ServePty(sim::Handheld::WithDefaultContent(*sim::FindProfile(profile)),
                                        options, std::string(), &error);
    if (!run) qWarning("virtual handheld: %s", error.c_str());
    return run;
}

int CountRequests(const sim::Simulator& s, const char* name) {
    int n = 0;
    // rfind with position 0 matches at the start of the line alone, so whatever follows the
    // request's name is ignored. A longer name with the same beginning would be counted too.
    for (const std::string& line : s.Requests())
        if (line.rfind(name, 0) == 0) ++n;
    return n;
}

}  // namespace

class HandheldTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void firstStartOpensConnectionDialogOnce();
    void deadPortIsRetried();
    void connectListsDatabasesInDisplayOrder();
    void filtersRebuildTheList();
    void cardViewAndBackUsesTheCache();
    void refusedCardAttributeChangeKeepsTheOldAttributes();
    void disconnectAndReconnect();
    void silentHandheldIsDisconnected();
    void autoDisconnect();
    void workerErrorBoxKeepsTheLink();
    void portChangeReconnects();

  private:
    void StartProgram(sim::Simulator& handheld);
    bool WaitConnectedIdle(int ms = 20000);
    CMainFrame* frame() const { return theApp()->MainFrame(); }
    CRowListDoc* doc() const { return theApp()->Document(); }
    CRowListView* view() const { return frame()->View(); }
    std::unique_ptr<sim::Simulator> handheld_;
};

// Runs before each test. FirstStart 1 marks the connection dialog as already shown, and
// autodisconnect 0 keeps the link up during long waits. Tests about these two features set their
// own values afterwards.
void HandheldTest::init() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetNumber("option", "autodisconnect", 0);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
}

void HandheldTest::cleanup() {
    // The program lets go of the line before the simulator behind it is destroyed.
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
    handheld_.reset();
}

void HandheldTest::StartProgram(sim::Simulator& handheld) {
    // The port is set before the window exists, so that the first attempt to connect already goes
    // to the simulator. The shorter timings below spare the tests the program's normal waits.
    theApp()->SetPortOverride(handheld.SlavePath());
    theApp()->CreateMainWindow();
    doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
    frame()->Timer()->setInterval(50);
    frame()->show();
}

bool HandheldTest::WaitConnectedIdle(int ms) {
    // Connected and idle is not enough, as the list may not have arrived yet, hence the row count.
    // The condition polls with IsBusyNoWait() because IsBusy() can itself wait for the details.
    return WaitFor([&] { return doc()->IsConnected() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; },
                   ms);
}

void HandheldTest::firstStartOpensConnectionDialogOnce() {
    theApp()->SetNumber("options", "FirstStart", 0);
    theApp()->SetPortOverride("/nonexistent/tty");
    theApp()->CreateMainWindow();
    int shown = 0;
    bool portOpenBefore = false;
    // Stands in for the dialog and notes whether a connection already existed when it was called.
    // It returns false, whereas portChangeReconnects returns true after storing a new port.
    doc()->connectionDialog = [&] {
        portOpenBefore = doc()->HasConnection();
        ++shown;
        return false;
    };
    QVERIFY(WaitFor([&] { return doc()->HasConnection(); }, 5000));
    // Leaves the program running for a while longer, so that a second dialog would have the time
    // to appear and raise the count above 1.
    QTest::qWait(400);
    QCOMPARE(shown, 1);
    QVERIFY2(!portOpenBefore, "the dialog comes before any port is opened");
    // The test stored 0, so the 1 has to come from the program. It is what keeps the dialog away
    // at the next start.
    QCOMPARE(theApp()->GetNumber("options", "FirstStart", 0), 1);
    // The port does not open: the not-connected row names it.
    QCOMPARE(view()->Model()->rowCount(), 1);
    // A rowIndex of -1 marks an entry that stands for no row of the document, here the message
    // line.
    QCOMPARE(view()->Model()->Entry(0).rowIndex, -1);
    QVERIFY(
        view()->Model()->Entry(0).texts[0].startsWith(QStringLiteral("Not connected to /nonexistent/tty")));
}

void HandheldTest::deadPortIsRetried() {
    theApp()->SetPortOverride("/nonexistent/tty");
    theApp()->CreateMainWindow();
    doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    frame()->Timer()->setInterval(20);
    QVERIFY(WaitFor([&] { return doc()->HasConnection(); }, 3000));
    // A connection object exists even though its port failed to open, so HasConnection() alone
    // says nothing about a working link.
    QVERIFY(!doc()->Connection()->IsOpen());
    // Ten ticks later the dead connection is dropped, and after the idle
    // time a new one is tried.
    QElapsedTimer t;
    t.start();
    QVERIFY(WaitFor([&] { return !doc()->HasConnection(); }, 3000));
    // Ten ticks of 20 ms make 200 ms. The clock starts after the connection was noticed, so one
    // tick is taken off, and another 20 ms allows for timer jitter: 9 * 20 - 20 = 160. Dropping
    // the connection at the first ticks would fail here.
    QVERIFY(t.elapsed() >= 9 * 20 - 20);
    QVERIFY(WaitFor([&] { return doc()->HasConnection(); }, 3000));
    QVERIFY(!doc()->IsConnected());
}

void HandheldTest::connectListsDatabasesInDisplayOrder() {
    handheld_ = StartHandheld("default");
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitConnectedIdle());
    // Identified: the status names the handheld's user.
    QVERIFY2(frame()->StatusText().startsWith(QStringLiteral("Connected [")),
             qPrintable(frame()->StatusText()));
    QVERIFY(!doc()->UserName().empty());
    QVERIFY(frame()->StatusText().contains(QString::fromStdString(doc()->UserName())));

    // Applications (and query applications, overlays) come first.
    const device::RowList& rows = doc()->Rows();
    // Turns true at the first row outside the leading group and stays so; a later application row
    // then breaks the order.
    bool inSecondGroup = false;
    for (size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].index, int(i));
        const auto t = rows[i].info.type;
        bool first = t == palm::FourChar("appl") || t == palm::FourChar("APPL") ||
                     t == palm::FourChar("pqa ") || rows[i].info.creator == palm::FourChar("clpr") ||
                     t == palm::FourChar("ovly");
        // Overlays are left out on both sides: they do not start the second group, and one that
        // follows it is no error.
        if (!first)
            inSecondGroup = true;
        else if (t != palm::FourChar("ovly"))
            QVERIFY2(!inSecondGroup, rows[i].info.name);
    }
    // Without a row of the second group the loop would have compared nothing.
    QVERIFY(inSecondGroup);
    QCOMPARE(view()->Model()->rowCount(), doc()->RowCount());

    // Details come in the background: sizes, application names and icons.
    QVERIFY(WaitFor([&] { return !doc()->DetailsPending() && !doc()->IsBusyNoWait(); }, 30000));
    int withSize = 0;
    for (const RowItem& r : doc()->Rows()) {
        QVERIFY(r.detailsLoaded);
        // A negative total means that no size is known. Some rows may lack one even after their
        // details were loaded, so the test asks for at least one size, not for all.
        if (r.totalSize >= 0) ++withSize;
    }
    QVERIFY(withSize > 0);
    QVERIFY2(view()->IconsLoaded() > 0, "no icon came from the cache");
    int withOwnIcon = 0;
    for (const ListEntry& e : view()->Model()->Entries()) {
        // Image numbers up to 3 do not count as an icon of the row's own.
        if (e.image > 3) ++withOwnIcon;
        // The size column has to show some text for each entry, also where the total is unknown.
        QCOMPARE(e.texts[kColSize].isEmpty(), false);
    }
    QVERIFY(withOwnIcon > 0);
    // The idle text counts the rows and the free memory.
    QVERIFY2(frame()->IdleText().contains(QStringLiteral("object(s)")), qPrintable(frame()->IdleText()));
}

void HandheldTest::filtersRebuildTheList() {
    handheld_ = StartHandheld("default");
    StartProgram(*handheld_);
    QVERIFY(WaitConnectedIdle());
    const int all = view()->Model()->rowCount();
    QVERIFY(frame()->RunCommand(cmd::FilterApplications));
    QVERIFY(frame()->Action(cmd::FilterApplications)->isChecked());
    QVERIFY(!frame()->Action(cmd::FilterAll)->isChecked());
    const int apps = view()->Model()->rowCount();
    // Both limits matter: a filter that hides everything or nothing would pass the loop below or
    // prove little.
    QVERIFY(apps > 0 && apps < all);
    for (const ListEntry& e : view()->Model()->Entries())
        QVERIFY(IsApplicationRow(*doc()->FindRowByIndex(e.rowIndex)));
    // Unchecking ROM rebuilds from the rows the document has, without a
    // request; checking it again reads the missing part.
    const int listsBefore = CountRequests(*handheld_, "ReadDatabaseList");
    QVERIFY(frame()->RunCommand(cmd::FilterAll));
    // setChecked() does not emit triggered(), so the command is run separately and finds the new
    // check state in place.
    frame()->Action(cmd::Rom)->setChecked(false);
    QVERIFY(frame()->RunCommand(cmd::Rom));
    // The selection was 3 in init(); taking out ROM's part, 1, leaves 2.
    QCOMPARE(theApp()->MemorySelection(), 2);
    for (const ListEntry& e : view()->Model()->Entries())
        QVERIFY(!IsReadOnlyRow(*doc()->FindRowByIndex(e.rowIndex)));
    // An unchanged count shows that the shorter list came from rows already in memory.
    QCOMPARE(CountRequests(*handheld_, "ReadDatabaseList"), listsBefore);
    QVERIFY(view()->Model()->rowCount() < all);
    frame()->Action(cmd::Rom)->setChecked(true);
    QVERIFY(frame()->RunCommand(cmd::Rom));
    QVERIFY(WaitConnectedIdle());
    QCOMPARE(view()->Model()->rowCount(), all);
}

void HandheldTest::cardViewAndBackUsesTheCache() {
    handheld_ = StartHandheld("default");
    StartProgram(*handheld_);
    QVERIFY(WaitConnectedIdle());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    const int dbRows = doc()->RowCount();
    QVERIFY(frame()->RunCommand(cmd::ViewCard));
    QVERIFY(WaitFor([&] { return doc()->IsCardView() && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(doc()->RowCount() > 0);
    for (const RowItem& r : doc()->Rows()) QCOMPARE(int(r.kind), int(device::RowKind::kCardFile));
    QVERIFY(frame()->windowTitle().startsWith(QStringLiteral("Tallowmere - /")));
    QVERIFY(frame()->Action(cmd::ViewCard)->isChecked());

    // Counted while the card is shown, so the comparison below covers just the way back to main
    // memory.
    const int listsBefore = CountRequests(*handheld_, "ReadDatabaseList");
    QVERIFY(frame()->RunCommand(cmd::MainMemory));
    QVERIFY(WaitFor([&] { return !doc()->IsCardView() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; },
                    20000));
    QCOMPARE(doc()->RowCount(), dbRows);
    QCOMPARE(CountRequests(*handheld_, "ReadDatabaseList"), listsBefore);
    QCOMPARE(frame()->windowTitle(), QStringLiteral("Tallowmere"));
    // Refresh reads the handheld again.
    QVERIFY(frame()->RunCommand(cmd::Refresh));
    QVERIFY(WaitConnectedIdle());
    // The opposite of the check above: Refresh has to go past the rows in memory and ask the
    // handheld.
    QVERIFY(CountRequests(*handheld_, "ReadDatabaseList") > listsBefore);
}

void HandheldTest::refusedCardAttributeChangeKeepsTheOldAttributes() {
    handheld_ = StartHandheld("default");
    StartProgram(*handheld_);
    QVERIFY(WaitConnectedIdle());
    if (!doc()->CardPresent()) QSKIP("the default handheld has no card");
    doc()->OpenCardFolder(std::string());
    QVERIFY(WaitFor([&] { return doc()->IsCardView() && !doc()->IsBusyNoWait(); }, 20000));
    doc()->OpenCardFolder("Documents");
    QVERIFY(WaitFor([&] { return doc()->CardPath() == "/Documents" && !doc()->IsBusyNoWait(); }, 20000));
    QVERIFY(!doc()->IsBusy());  // also waits for the details
    // Looks the row up afresh at each call, because an update may rebuild the rows and leave an
    // earlier pointer dangling.
    auto find = [&]() -> const RowItem* {
        for (const RowItem& r : doc()->Rows())
            if (r.Name() == "readme.txt") return &r;
        return nullptr;
    };
    QVERIFY(find());
    const std::uint32_t before = find()->cardAttributes;
    // The hidden bit must be clear at the start, or setting it would change nothing and both
    // halves of the test would lose their meaning.
    QVERIFY(!(before & palm::kCardAttrHidden));
    auto shownAttributes = [&] {
        for (const ListEntry& e : view()->Model()->Entries())
            if (e.rowIndex == find()->index) return e.texts[kColAttributes];
        return QString();
    };
    const QString shownBefore = shownAttributes();
    bool merged = false;
    QObject::connect(doc(), &CRowListDoc::UpdateAllViews, doc(), [&](int hint) {
        if (hint == kHintRowsUpdated) merged = true;
    });
    auto apply = [&](std::uint32_t attributes) {
        RowItem changed = *find();
        changed.cardAttributes = attributes;
        doc()->State().resultList = {changed};
        // Cleared before the request goes out, so that a hint left from an earlier update cannot
        // be taken for the answer to this one.
        merged = false;
        doc()->ApplyAttributes();
    };

    // Attribute changes go through the on-device helper: without it the
    // handheld refuses them.
    handheld_->Device()->Locked([](sim::State& s) {
        std::erase_if(s.databases,
                      [](const sim::Database& db) { return db.creator == palm::kCreatorHelper; });
        return 0;
    });
    apply(before | palm::kCardAttrHidden);
    QMessageBox* box = WaitForErrorBox(10000);
    QVERIFY(box);
    box->button(QMessageBox::Ok)->click();
    // The update hint comes after a refusal as well. Comparing earlier could pass simply because
    // the answer had not been merged yet.
    QVERIFY(WaitFor([&] { return merged; }, 10000));
    // Both the document's row and the text in the list have to be back at the old value.
    QCOMPARE(find()->cardAttributes, before);
    QCOMPARE(shownAttributes(), shownBefore);

    // With the helper back the same change is taken and shown.
    handheld_->Device()->InstallHelper();
    apply(before | palm::kCardAttrHidden);
    QVERIFY(WaitFor([&] { return merged; }, 10000));
    QCOMPARE(find()->cardAttributes, before | palm::kCardAttrHidden);
    QVERIFY(shownAttributes() != shownBefore);
}

void HandheldTest::disconnectAndReconnect() {
    handheld_ = StartHandheld("default");
    StartProgram(*handheld_);
    QVERIFY(WaitConnectedIdle());
    QVERIFY(frame()->RunCommand(cmd::Disconnect));
    // Checked without a wait: the program's side is disconnected when the command returns. The
    // simulator notices later, so its session count is polled.
    QVERIFY(!doc()->IsConnected());
    QCOMPARE(view()->Model()->rowCount(), 1);
    QCOMPARE(view()->Model()->Entry(0).rowIndex, -1);
    QVERIFY(WaitFor([&] { return handheld_->SessionsEnded() >= 1; }, 5000));
    // The handheld has to be told that the connection ends, not just find the line dead.
    QCOMPARE(handheld_->LastEnd(), sim::SessionEnd::EndConnection);
    // The handheld calls again and the program connects by itself.
    QVERIFY(WaitConnectedIdle());
}

void HandheldTest::silentHandheldIsDisconnected() {
    sim::Faults faults;
    // The limit has to be large enough for the connection to come up, which the test waits for
    // first, and small enough to run out during the work that follows.
    faults.stopAfterBytes = 6000;
    handheld_ = StartHandheld("default", faults);
    StartProgram(*handheld_);
    QVERIFY(WaitFor([&] { return doc()->IsConnected(); }, 20000));
    // The handheld stops answering during the details or the next
    // keep-alive: the program disconnects and shows the not-connected row.
    QVERIFY(WaitFor([&] { return !doc()->IsConnected(); }, 25000));
    QVERIFY(WaitFor(
        [&] { return view()->Model()->rowCount() == 1 && view()->Model()->Entry(0).rowIndex == -1; }, 2000));
    // A healthy handheld on another line is found again.
    auto healthy = StartHandheld("default");
    theApp()->SetPortOverride(healthy->SlavePath());
    QVERIFY(WaitConnectedIdle(25000));
    // Ends the link before the simulators change hands. The assignment destroys the silent one and
    // keeps the healthy one alive until cleanup(), past the end of this function.
    doc()->Disconnect();
    handheld_ = std::move(healthy);
}

void HandheldTest::autoDisconnect() {
    handheld_ = StartHandheld("default");
    StartProgram(*handheld_);
    // Shrinks the program's minute to one second, so the setting of 2 below means 2 * 1 = 2
    // seconds without a command.
    doc()->Timings().secondsPerMinute = 1;
    theApp()->SetNumber("option", "autodisconnect", 2);
    QVERIFY(WaitConnectedIdle());
    // Two "minutes" after the last command, details or not.
    QVERIFY(WaitFor([&] { return !doc()->IsConnected(); }, 15000));
    QCOMPARE(view()->Model()->Entry(0).rowIndex, -1);
}

void HandheldTest::workerErrorBoxKeepsTheLink() {
    sim::Faults faults;
    // The fault is tied to one database, so connecting and listing still work and the error comes
    // when MemoDB is opened.
    faults.errorDatabase = "MemoDB";
    faults.databaseError = 4;  // memory error
    // The handheld gives up after 6.5 s of silence; the box stays open
    // longer, so only the keep-alive of the waiting worker holds the link.
    handheld_ = StartHandheld("default", faults, std::chrono::milliseconds(6500));
    StartProgram(*handheld_);
    QVERIFY(WaitConnectedIdle());
    // With the details finished, the download started below is the work that brings up the error
    // box.
    QVERIFY(WaitFor([&] { return !doc()->DetailsPending() && !doc()->IsBusyNoWait(); }, 30000));
    // Saving a database the handheld refuses to open fails with an error
    // box; the worker waits for the user.
    int memo = -1;
    for (const RowItem& r : doc()->Rows())
        if (r.Name() == "MemoDB") memo = r.index;
    QVERIFY(memo >= 0);
    QTemporaryDir target;
    device::DeviceConnection* c = doc()->Connection();
    // Fills the connection's item list directly and calls the document's Download(), so the
    // window's selection and its folder question play no part.
    c->items.Clear();
    c->items.AddRow(memo, "MemoDB");
    doc()->SetArgumentPath(target.path().toStdString(), '/');
    doc()->Download();
    QMessageBox* box = WaitForErrorBox(10000);
    QVERIFY(box);
    QVERIFY(box->text().contains(QStringLiteral("Error:")));
    // The worker has not finished: it stays busy for as long as the box is open.
    QVERIFY(doc()->IsBusyNoWait());
    // 8 s is 1.5 s more than the handheld's limit of 6.5 s, so without keep-alives the session
    // would have ended by now. qWait keeps the event loop running, and with it the box.
    QTest::qWait(8000);
    QCOMPARE(handheld_->SessionsEnded(), 0);
    box->button(QMessageBox::Ok)->click();
    QVERIFY(WaitFor([&] { return !doc()->IsBusyNoWait(); }, 10000));
    QVERIFY(doc()->IsConnected());
    // The link is still good: a refresh lists the databases again.
    QVERIFY(frame()->RunCommand(cmd::Refresh));
    QVERIFY(WaitConnectedIdle());
}

void HandheldTest::portChangeReconnects() {
    handheld_ = StartHandheld("default");
    StartProgram(*handheld_);
    QVERIFY(WaitConnectedIdle());
    auto other = StartHandheld("os5");
    QVERIFY(other);
    doc()->connectionDialog = [&] {
        theApp()->SetText("connection", "device", other->SlavePath());
        return true;
    };
    QVERIFY(frame()->RunCommand(cmd::ConnectionSettings));
    // The old link ends at once; the new port is opened after the idle time.
    QVERIFY(!doc()->IsConnected());
    QVERIFY(WaitFor([&] { return handheld_->SessionsEnded() >= 1; }, 5000));
    QVERIFY(WaitConnectedIdle());
    // Requests in the second simulator's log prove that the program really talks to it, beyond
    // showing its port name.
    QVERIFY(!other->Requests().empty());
    QCOMPARE(QString::fromStdString(doc()->PortName()), QString::fromStdString(other->SlavePath()));
    doc()->Disconnect();
    // init() does not touch this setting, so the test takes it back itself; the next one would
    // otherwise find the port of a simulator that is gone.
    theApp()->SetText("connection", "device", "");
    handheld_.reset();
    // Hands the second simulator to the member, so that it outlives this function and goes in
    // cleanup(), after the program has ended.
    handheld_ = std::move(other);
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    // Several tests compare literal English texts such as "Not connected to", so the language is
    // fixed before the application is built.
    palm::SetStringLanguage(palm::Language::English);
    // Called before any connection is made, so that the links of all tests run with the short
    // timeouts.
    UseShortLinkTimeouts();
    CManagerApp app(argc, argv);
    HandheldTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "handheld_test.moc"
