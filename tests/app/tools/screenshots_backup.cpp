/*
 * Brings up the backup and restore windows one after another and hands each to the caller's save
 * function while it is visible. In between it runs a real backup into a temporary folder through
 * the document, so the progress dialog is pictured with figures of an actual transfer. One idle
 * condition is waited for before the backup starts and again after its picture, ahead of the
 * remaining dialogs.
 */
#include "screenshots_backup.h"

#include <QApplication>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app_strings.h"
#include "backup_dialog.h"
#include "device/backup.h"
#include "folder_chooser.h"
#include "main_frame.h"
#include "manager_app.h"
#include "progress_dialog.h"
#include "restore_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"

void ShootBackupAndRestore(CMainFrame* frame, const std::function<void(QWidget*, const QString&)>& save,
                           const std::function<bool(const std::function<bool()>&, int)>& wait) {
    CRowListDoc* doc = theApp()->Document();
    CRowListView* view = frame->View();
    const QString proposed = QString::fromStdString(theApp()->GetBackupFolder()) +
                             PalmText(device::BackupFolderName(doc->UserName()));

    CBackupDlg options(frame);
    options.folder = proposed;
    options.excludeList = QString::fromLatin1(device::kDefaultExcludeList);
    options.LoadFields();
    options.show();
    save(&options, QStringLiteral("backup-options"));
    options.hide();

    // The end of the backup says so in a message box: closed as the user would.
    QTimer closer;
    // A timer also fires inside the event loop of a modal box, where this function itself could
    // not go on.
    QObject::connect(&closer, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) box->accept();
    });
    closer.start(100);

    // Kept to the end of the function: the restore dialog and the chooser show this folder, and
    // its destructor deletes it.
    QTemporaryDir folder;
    auto idle = [&] { return doc->IsConnected() && !doc->IsBusyNoWait(); };
    wait(idle, 60000);
    doc->SetArgumentPath(folder.path().toStdString(), '/');
    doc->SetExcludeList(device::kDefaultExcludeList);
    if (doc->Backup(false)) {
        frame->SetStatusText(str::kStatusBackup);
        view->ShowProgress(str::kStatusBackup);
        CProgressDlg* dlg = view->Progress();
        // With an upper bound of 300 this waits for position 101. The view is asked first, because
        // dlg must not be read once the view has dropped the dialog.
        wait([&] { return !view->Progress() || dlg->Bar()->Pos() > dlg->Bar()->Upper() / 3; }, 30000);
        if (view->Progress()) {
            save(view->Progress(), QStringLiteral("progress-backup"));
            std::printf("backup progress shown at %d of %d\n", dlg->Bar()->Pos(), dlg->Bar()->Upper());
        }
        wait(idle, 120000);
    }

    CRestoreDlg restore(frame);
    restore.folder = folder.path();
    restore.LoadFields();
    restore.show();
    save(&restore, QStringLiteral("restore-options"));
    restore.hide();

    CFolderChooser chooser(folder.path(), QString(), frame);
    chooser.resize(640, 420);
    chooser.show();
    save(&chooser, QStringLiteral("folder-chooser"));
    chooser.hide();
}
