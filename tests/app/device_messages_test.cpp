// The window shows a device failure in the words the command line uses:
// an install file with a record too large for the handheld is refused with
// a message that names the file, the record and the limit.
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
#include "device_error_box.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/strings.h"
#include "window_on_handheld.h"

using testsupport::qt::WaitFor;

class DeviceMessagesTest : public QObject, WindowOnHandheld {
    Q_OBJECT
  private slots:
    void init() { ResetSettings(); }
    void cleanup() {
        StopProgram();
        handheld_.reset();
    }
    void oversizedRecordIsNamedInTheErrorBox();

  private:
    std::unique_ptr<sim::Simulator> handheld_;
};

void DeviceMessagesTest::oversizedRecordIsNamedInTheErrorBox() {
    handheld_ = StartHandheld();
    QVERIFY(handheld_);
    StartProgram(*handheld_);
    QVERIFY(WaitIdle());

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
    Frame()->Ask().uploadFiles = [&](const QString&) { return QStringList{QString::fromStdString(path)}; };
    QVERIFY(Frame()->RunCommand(cmd::Upload));
    QMessageBox* box = WaitForErrorBox(20000);
    QVERIFY(box);
    // The command line prints the same text: both show the device layer's
    // message.
    QCOMPARE(box->text(),
             QString::fromStdString(path + "\n\nError: Record 0 is 70000 bytes long; the handheld "
                                           "takes at most 65536 bytes per record"));
    box->button(QMessageBox::Ok)->click();
    QVERIFY(WaitIdle());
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
