// The window shows a device failure in the words the command line uses:
// an install file with a record too large for the handheld is refused with
// a message that names the file, the record and the limit.
#include <sim/profile.h>
#include <sim/simulator.h>
#include <testsupport/qt_wait_for.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <vector>

#include "commands.h"
#include "main_frame.h"
#include "manager_app.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/strings.h"
#include "row_list_doc.h"

using testsupport::qt::WaitFor;

class DeviceMessagesTest : public QObject {
    Q_OBJECT
  private slots:
    void init();
    void cleanup();
    void oversizedRecordIsNamedInTheErrorBox();

  private:
    CMainFrame* frame() const { return theApp()->MainFrame(); }
    CRowListDoc* doc() const { return theApp()->Document(); }
    std::unique_ptr<sim::Simulator> handheld_;
};

void DeviceMessagesTest::init() {
    theApp()->SetNumber("options", "FirstStart", 1);
    theApp()->SetNumber("option", "autodisconnect", 0);
    theApp()->SetFilterMode(1);
    theApp()->SetMemorySelection(3);
}

void DeviceMessagesTest::cleanup() {
    theApp()->ExitInstance();
    theApp()->SetPortOverride(std::string());
    handheld_.reset();
}

void DeviceMessagesTest::oversizedRecordIsNamedInTheErrorBox() {
    sim::SessionOptions options;
    options.idleTimeout = std::chrono::seconds(60);
    options.sessions = 0;
    options.pauseBetweenSessions = std::chrono::milliseconds(100);
    options.wakeupInterval = std::chrono::milliseconds(200);
    std::string error;
    handheld_ = sim::Simulator::ServePty(sim::Handheld::WithDefaultContent(*sim::FindProfile("default")),
                                         options, std::string(), &error);
    QVERIFY2(handheld_, error.c_str());
    theApp()->SetPortOverride(handheld_->SlavePath());
    theApp()->CreateMainWindow();
    doc()->Timings().idleBeforeOpen = std::chrono::milliseconds(100);
    doc()->Timings().workerStopRound = std::chrono::milliseconds(50);
    frame()->Timer()->setInterval(50);
    frame()->show();
    auto idle = [&] { return doc()->IsConnected() && !doc()->IsBusyNoWait() && doc()->RowCount() > 0; };
    QVERIFY(WaitFor(idle, 30000));

    QTemporaryDir folder;
    const std::string path = folder.filePath(QStringLiteral("big.pdb")).toStdString();
    {
        palm::DbInfo info{};
        std::snprintf(info.name, sizeof info.name, "BigDB");
        info.type = palm::FourChar("DATA");
        info.creator = palm::FourChar("BigT");
        palm::PalmDbFile db;
        QVERIFY(db.Create(path, info, 0));
        const std::vector<std::uint8_t> record(70000, 0x5A);
        QCOMPARE(db.AddRecord(record.data(), record.size(), 0, 0, 1), 1);
        QCOMPARE(db.Close(), 1);
    }
    frame()->Ask().uploadFiles = [&](const QString&) { return QStringList{QString::fromStdString(path)}; };
    QVERIFY(frame()->RunCommand(cmd::Upload));
    QMessageBox* box = nullptr;
    QVERIFY(WaitFor(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == QLatin1String("DeviceErrorBox") && w->isVisible())
                    box = qobject_cast<QMessageBox*>(w);
            return box != nullptr;
        },
        20000));
    const QString shown = box->text();
    // The command line prints the same text: both show the device layer's
    // message.
    QCOMPARE(shown,
             QString::fromStdString(path + "\n\nError: Record 0 is 70000 bytes long; the handheld takes at "
                                           "most 65536 bytes per record"));
    box->button(QMessageBox::Ok)->click();
    QVERIFY(WaitFor(idle, 30000));
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    DeviceMessagesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "device_messages_test.moc"
