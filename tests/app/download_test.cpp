// The window's download as a user starts it: a selection made the way the
// icon view makes it, a download chosen while the list's details are still
// being read in the background, and a download with nothing selected.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include "app_strings.h"
#include "commands.h"
#include "palmdata/strings.h"
#include "row_list_model.h"
#include "window_on_handheld.h"

using testsupport::qt::WaitFor;

class DownloadTest : public QObject, WindowOnHandheld {
    Q_OBJECT
  private slots:
    void init() {
        ResetSettings();
        folderQuestions_ = 0;
    }
    void cleanup() {
        StopProgram();
        handheld_.reset();
    }
    void iconViewSelectionIsDownloaded();
    void downloadWaitsForBackgroundWork();
    void nothingSelectedSaysSoWithoutAsking();

  private:
    // Selects the row `name` alone as a click in the icon view does: the
    // name's cell, not the whole row.
    static bool ClickSelect(const std::string& name) {
        const device::RowItem* row = FindRow(name);
        const int position = row ? View()->Model()->FindRow(row->index) : -1;
        if (position < 0) return false;
        View()->Selection()->setCurrentIndex(View()->Model()->index(position, 0),
                                             QItemSelectionModel::ClearAndSelect);
        return true;
    }
    // Counts the folder questions and answers with `folder`.
    void AnswerFolder(const QString& folder) {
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
    QCOMPARE(View()->GetViewMode(), int(kViewLargeIcons));
    QVERIFY(ClickSelect("MemoDB"));
    QTemporaryDir target;
    AnswerFolder(target.path());
    QVERIFY(Frame()->RunCommand(cmd::Download));
    const QString saved =
        target.filePath(QString::fromStdString(device::DesktopFileName(*FindRow("MemoDB"))));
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
    QCOMPARE(folderQuestions_, 0);
    QCOMPARE(Frame()->StatusText(), CommandPrompt(str::kCmdDownload));
    QVERIFY(!Doc()->IsBusyNoWait());
    QVERIFY(QDir(target.path()).isEmpty());
}

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    palm::SetStringLanguage(palm::Language::English);
    CManagerApp app(argc, argv);
    DownloadTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "download_test.moc"
