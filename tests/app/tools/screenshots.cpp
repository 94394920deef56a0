// Grabs the main window in every display mode, the card view, the
// progress dialog of an install and the dialogs into PNG files, against the
// virtual handheld; first the window at its first start, with a port another
// program holds and while a slow handheld's list is read. Usage: tallow_screenshots OUTPUT-FOLDER [PROFILE]
#include <testsupport/qt_wait_for.h>

#include <QComboBox>
#include <QDir>
#include <QPixmap>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <cstdio>
#include <functional>

#include "app_strings.h"
#include "card_info_dialog.h"
#include "commands.h"
#include "connection_dialog.h"
#include "device_info_dialog.h"
#include "filter_dialog.h"
#include "frame_device.h"
#include "main_frame.h"
#include "manager_app.h"
#include "new_folder_dialog.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"
#include "pie_chart.h"
#include "progress_dialog.h"
#include "properties_sheet.h"
#include "properties_window.h"
#include "question_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"
#include "screenshots_backup.h"
#include "screenshots_window.h"
#include "sim_runner.h"

namespace {

// The screenshots wait in longer steps than the tests.
bool WaitFor(const std::function<bool()>& done, int ms) {
    return testsupport::qt::WaitFor(done, ms, 50);
}

// The wait runs the event loop, so a window just shown can be laid out and painted before it is
// grabbed. A picture that cannot be written is only reported as FAILED; the program goes on and
// its exit code does not change.
void Save(QWidget* w, const QString& folder, const QString& name) {
    QTest::qWait(150);
    QString path = folder + QLatin1Char('/') + name + QStringLiteral(".png");
    bool ok = w->grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
}

}  // namespace

int main(int argc, char** argv) {
    QTemporaryDir home;
    // A TALLOW_HOME set by the caller is kept. Otherwise the settings go to a temporary folder,
    // which is deleted when main returns.
    if (qEnvironmentVariableIsEmpty("TALLOW_HOME")) qputenv("TALLOW_HOME", home.path().toLocal8Bit());
    CManagerApp app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("screenshots");
    const std::string profile = argc > 2 ? argv[2] : "default";
    QDir().mkpath(out);
    app.SetNumber("options", "FirstStart", 1);
    // Both helpers are handed to the Shoot... functions, so their pictures land in the same folder
    // and their waits use the same step as the ones here. `out` is held by reference and must
    // outlive them.
    const ShotSave save = [&](QWidget* w, const QString& name) { Save(w, out, name); };
    const ShotWait wait = [](const std::function<bool()>& done, int ms) { return WaitFor(done, ms); };
    ShootFirstStartAndBusyPort(save, wait);
    ShootSlowListRead(profile, save, wait);

    std::string error;
    // A paced line, so the progress dialog has something to follow.
    std::unique_ptr<SimRunner> sim = SimRunner::Start(profile, &error, 230400);
    // Without a handheld the program still goes on to the "not-connected" picture, which needs
    // none, and then ends with 1.
    if (sim)
        app.SetPortOverride(sim->PortPath());
    else
        std::fprintf(stderr, "no virtual handheld: %s\n", error.c_str());

    app.CreateMainWindow();
    CMainFrame* frame = app.MainFrame();
    CRowListDoc* doc = app.Document();
    CRowListView* view = frame->View();
    frame->show();
    frame->resize(920, 560);
    view->SetViewMode(kViewDetails);
    Save(frame, out, QStringLiteral("not-connected"));
    if (!sim) return 1;

    // True when the link is up and no work runs. It says nothing about which list is shown, so the
    // waits after a change of view also test for the view, the path or the row count they expect.
    auto idle = [&] { return doc->IsConnected() && !doc->IsBusyNoWait(); };
    if (!WaitFor([&] { return idle() && doc->RowCount() > 0; }, 60000)) {
        std::fprintf(stderr, "the handheld did not connect\n");
        return 1;
    }
    // Details may still arrive after the list itself. The result is ignored: after a minute the
    // pictures are taken with whatever has been read.
    WaitFor([&] { return idle() && !doc->DetailsPending(); }, 60000);
    frame->ShowIdleMessage();

    // Details comes last, so the window is left in that mode when the loop ends.
    const struct {
        int mode;
        const char* name;
    } modes[] = {{kViewLargeIcons, "large-icons"},
                 {kViewSmallIcons, "small-icons"},
                 {kViewList, "list"},
                 {kViewDetails, "details"}};
    for (const auto& m : modes) {
        view->SetViewMode(m.mode);
        Save(frame, out, QString::fromLatin1(m.name));
    }

    if (doc->CardPresent()) {
        frame->RunCommand(cmd::ViewCard);
        WaitFor([&] { return idle() && doc->IsCardView() && doc->RowCount() > 0; }, 30000);
        WaitFor([&] { return idle() && !doc->DetailsPending(); }, 30000);
        view->SetViewMode(kViewDetails);
        Save(frame, out, QStringLiteral("card-view"));
        view->SetViewMode(kViewLargeIcons);
        Save(frame, out, QStringLiteral("card-view-icons"));
        // One folder down, as a double click does it.
        for (const device::RowItem& r : doc->Rows()) {
            if (!r.IsFolder() || r.cardName == "Empty Folder") continue;
            doc->OpenCardFolder(r.cardName);
            WaitFor([&] { return idle() && doc->CardPath() != "/"; }, 30000);
            WaitFor([&] { return idle() && !doc->DetailsPending(); }, 30000);
            if (doc->RowCount() > 1) break;
            doc->OpenCardFolder("..");
            WaitFor([&] { return idle() && doc->CardPath() == "/"; }, 30000);
        }
        view->SetViewMode(kViewDetails);
        Save(frame, out, QStringLiteral("card-folder"));
        CCardInfoDlg cardInfo(frame);
        // The dialog is pictured only if the card's data could be had. The order is the same for
        // the other dialogs with LoadFields: set the values, call LoadFields, then show. show()
        // returns at once, while exec() would hold the program until somebody closed the dialog.
        if (frame->DeviceCommands()->FillCardInfo(cardInfo)) {
            cardInfo.LoadFields();
            cardInfo.show();
            Save(&cardInfo, out, QStringLiteral("card-information"));
            cardInfo.hide();
        }
        frame->RunCommand(cmd::MainMemory);
        // The return to main memory has to be complete before the next step, which takes its
        // databases from doc->Rows(); until then those rows are the card's.
        WaitFor([&] { return idle() && !doc->IsCardView(); }, 30000);
        view->SetViewMode(kViewDetails);
    } else {
        std::fprintf(stderr, "profile %s has no card\n", profile.c_str());
    }

    // Save a few databases, then install them again under the progress dialog.
    QTemporaryDir files;
    device::DeviceConnection* c = doc->Connection();
    // Both lists are emptied first, so that the transfer holds nothing but the rows picked below.
    c->items.Clear();
    c->cardItems.Clear();
    int n = 0;
    for (const device::RowItem& r : doc->Rows()) {
        // Read-only databases are passed over and do not count towards the limit of six; with
        // fewer than six others, all of those are taken.
        if (r.info.attributes & palm::kDbAttrReadOnly) continue;
        c->items.AddRow(r.index, r.Name());
        if (++n == 6) break;
    }
    doc->SetArgumentPath(files.path().toStdString(), '/');
    doc->Download();
    WaitFor(idle, 60000);
    // The same list now serves the other direction: it held rows of the handheld for the download
    // and gets desktop paths for the upload. Left uncleared, it would mix the two.
    c->items.Clear();
    // Only files that really arrived in the folder are installed again. If there are none, the
    // install and its progress picture are skipped, but "after-install" is still taken.
    for (const QString& f : QDir(files.path()).entryList(QDir::Files))
        c->items.Add((files.path() + QLatin1Char('/') + f).toStdString());
    // The document is called directly here, not through a command of the frame, so the status text
    // and the progress dialog are set up by hand once Upload has accepted the work.
    if (c->items.Count() > 0 && doc->Upload()) {
        frame->SetStatusText(str::kStatusUpload);
        view->ShowProgress(str::kStatusUpload);
        CProgressDlg* dlg = view->Progress();
        // Waits until the bar is past a third of its range, so the picture shows a partly filled
        // bar: with an upper end of 300 that is from 301 / 3, position 101, on. A transfer that
        // ends sooner stops the wait too.
        WaitFor([&] { return !dlg || dlg->Bar()->Pos() > dlg->Bar()->Upper() / 3 || !doc->IsBusyNoWait(); },
                20000);
        if (view->Progress()) {
            Save(view->Progress(), out, QStringLiteral("progress-install"));
            std::printf("progress shown at %d of %d\n", view->Progress()->Bar()->Pos(),
                        view->Progress()->Bar()->Upper());
        }
        WaitFor(idle, 60000);
    }
    Save(frame, out, QStringLiteral("after-install"));

    ShootRenamedInIcons(frame, save, wait);
    ShootBackupAndRestore(frame, save, wait);

    CConnectionDlg settings(frame);
    // Fixed values, so the picture does not depend on the ports of the machine it is taken on.
    settings.portIndex = 0;
    settings.speedIndex = 4;
    settings.devicePath = QStringLiteral("/dev/ttyUSB0");
    settings.LoadFields();
    settings.show();
    Save(&settings, out, QStringLiteral("connection-dialog"));
    settings.hide();

    // The properties sheet's pages, the filter, new folder and question dialogs.
    {
        // Holds a copy of the MemoDB row, or stays empty if the handheld has no such database; the
        // two database sheets are then left out.
        std::vector<device::RowItem> database;
        for (const device::RowItem& r : doc->Rows())
            if (r.Name() == "MemoDB") database.push_back(r);
        // A made-up row, built here and not read from the card, so the card file sheets can be
        // pictured with a profile that has no card.
        device::RowItem photo("photo1.jpg", palm::kCardAttrArchive);
        photo.totalSize = 48213;
        photo.info.created = photo.info.modified = 1767225600;
        photo.info.backedUp = -1;
        const struct {
            std::vector<device::RowItem> rows;
            int page;
            const char* name;
        } sheets[] = {{database, 0, "properties-sheet-common"},
                      {database, 1, "properties-sheet-attributes"},
                      {{photo}, 0, "properties-sheet-card-file"},
                      {{photo}, 1, "properties-sheet-card-attributes"},
                      {{doc->Rows().begin(), doc->Rows().begin() + std::min(doc->RowCount(), 5)},
                       0,
                       "properties-sheet-several"}};
        for (const auto& s : sheets) {
            // The last entry takes the first five rows, or all of them if there are fewer: three
            // rows give a sheet for three. An empty list gives no sheet.
            if (s.rows.empty()) continue;
            CFileMain sheet(s.rows, frame);
            sheet.Pages()->setCurrentIndex(s.page);
            sheet.show();
            Save(&sheet, out, QString::fromLatin1(s.name));
        }
        // The creator entries are stored before the filter dialog is built, since its constructor
        // is given the settings and the history key.
        app.SetText("option", "creator0", "memo");
        app.SetText("option", "creator1", "addr");
        CFilterDlg filter(app, device::setting::kCreatorHistory, QStringLiteral("date"), frame);
        filter.show();
        Save(&filter, out, QStringLiteral("filter-dialog"));
        CNewFolderDlg folder(frame);
        folder.NameBox()->setEditText(QStringLiteral("Music"));
        folder.show();
        Save(&folder, out, QStringLiteral("new-folder-dialog"));
        CQuestionDlg question(QStringLiteral("/home/user/.local/share/tallowmere/OPEN/memo.txt\n\n") +
                                  Str(str::kAskUploadModified),
                              frame);
        question.show();
        Save(&question, out, QStringLiteral("question-box"));
    }

    CPieChartCtrl pie;
    // Without this the areas the chart leaves unpainted would have no background of their own in
    // the picture.
    pie.setAutoFillBackground(true);  // on its own it has no dialog behind it
    pie.resize(160, 160);
    pie.SetFreeAndTotal(doc->FreeBytes(), doc->TotalBytes());
    pie.show();
    Save(&pie, out, QStringLiteral("pie-chart"));

    CDeviceInfoDlg deviceInfo(frame);
    frame->DeviceCommands()->FillDeviceInfo(deviceInfo);
    deviceInfo.LoadFields();
    deviceInfo.show();
    Save(&deviceInfo, out, QStringLiteral("device-information"));
    deviceInfo.hide();

    // The property window of a database file on the desktop.
    QTemporaryDir sampleDir;
    palm::DbInfo info;
    info.SetName("Sample");
    info.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
    info.type = palm::kTypeApplication;
    info.creator = palm::FourChar("Smpl");
    info.created = info.modified = 1767225600;
    const QString sample = sampleDir.filePath(QStringLiteral("Sample.prc"));
    palm::PalmDbFile db;
    if (db.Create(sample.toStdString().c_str(), info, 0)) {
        // The size counts the closing zero of the string: "Sample App" has 10 characters and takes
        // 11 bytes, "1.0" takes 4.
        db.AddResource("Sample App", 11, palm::FourChar("tAIN"), 1000);
        db.AddResource("1.0", 4, palm::FourChar("tver"), 1000);
        // The database is closed before the property window is given its path, so that the window
        // finds a finished file.
        db.Close();
    }
    CFilePropertiesWindow properties(sample);
    properties.show();
    Save(&properties, out, QStringLiteral("properties"));
    return 0;
}
