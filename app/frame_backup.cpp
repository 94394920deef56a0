// The frame's backup and restore commands: the options dialog, the folder
// (created for a backup), the settings it keeps, then the document's
// operation under the progress dialog.
#include <QFileInfo>
#include <QMessageBox>
#include <filesystem>

#include "app_context.h"
#include "app_strings.h"
#include "backup_dialog.h"
#include "commands.h"
#include "device/backup.h"
#include "device/settings_keys.h"
#include "main_frame.h"
#include "platform/folders.h"
#include "restore_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"

// `*handled` tells whether the command is one of these two, even when the answer is that it is
// disabled now. Both need a connected handheld, a view other than the card view and an idle
// document.
bool CMainFrame::BackupCommandEnabled(int c, bool* handled) {
    *handled = c == cmd::Backup || c == cmd::Restore;
    return *handled && doc_->IsConnected() && !doc_->IsCardView() && !doc_->IsBusyNoWait();
}

bool CMainFrame::OnBackupCommand(int c) {
    if (c == cmd::Backup)
        BackupCommand();
    else if (c == cmd::Restore)
        RestoreCommand();
    else
        return false;
    return true;
}

// Compares the owner recorded for the folder with the connected user. Backup and restore have
// their own rules for which results pass without a question; otherwise the user decides, with No
// as the default button. True means go on.
bool CMainFrame::BackupOfThisHandheld(const QString& folder, bool restore) {
    const std::filesystem::path path(folder.toStdString());
    const device::BackupOwner owner = device::CompareBackupOwner(path, doc_->State().userInfo);
    if (restore ? device::RestoreMayGoAhead(owner) : device::BackupMayGoAhead(owner)) return true;
    const QString text = QString::fromStdString(device::BackupOwnerMessage(path, doc_->State().userInfo));
    return QMessageBox::warning(this, AppTitle(), FormatStr(str::kGoOnAllTheSame, {text.toStdString()}),
                                QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

// The two parts are joined as they are, so a separator between them has to come from one of the
// parts.
QString CMainFrame::ProposedBackupFolder() const {
    return QString::fromStdString(app_->GetBackupFolder()) +
           PalmText(device::BackupFolderName(doc_->UserName()));
}

void CMainFrame::BackupCommand() {
    using namespace device::setting;
    if (doc_->IsBusy()) return;
    CBackupDlg dialog(this);
    dialog.folder = ProposedBackupFolder();
    // A stored value other than 1 leaves the cards out.
    dialog.withCards = app_->GetNumber(kBackupWithCards) == 1;
    dialog.excludeList = QString::fromStdString(app_->GetText(kBackupExclude));
    if (dialog.exec() != QDialog::Accepted) return;

    // Made absolute so that the stored setting and the later operation do not depend on the
    // current directory. An empty entry stays empty and ends in the error message below.
    const QString folder = dialog.folder.isEmpty() ? QString() : QFileInfo(dialog.folder).absoluteFilePath();
    // The backup root may not exist yet on a fresh system: every missing
    // level is made, for its owner only (backups hold personal data).
    if (folder.isEmpty() || !platform::EnsurePrivateFolder(folder.toStdString())) {
        QMessageBox::critical(this, AppTitle(), FormatStr(str::kCannotCreateFolder, {folder.toStdString()}));
        return;
    }
    // The dialogs run their own event loops, so the document may have become busy since the check
    // at the top.
    if (!BackupOfThisHandheld(folder, false) || doc_->IsBusy()) return;
    // The choices are saved only once the folder exists and the owner question is settled; leaving
    // earlier keeps the old settings.
    app_->SetText(kBackupFolder, folder.toStdString());
    app_->SetNumber(kBackupWithCards, dialog.withCards ? 1 : 0);
    app_->SetText(kBackupExclude, dialog.excludeList.toStdString());
    const bool withCards = dialog.withCards;
    // Names and creators are compared as the handheld holds them.
    const std::string exclude = PalmBytes(dialog.excludeList);
    // Everything is captured by value, because the dialog and the other locals may be gone when
    // this runs.
    doc_->RunWhenWorkerStopped([this, folder, withCards, exclude] {
        SetStatusText(str::kStatusBackup);
        // The path and the exclude list must be in place before Backup is called, and the progress
        // dialog appears only if it reports a start.
        doc_->SetArgumentPath(folder.toStdString(), '/');
        doc_->SetExcludeList(exclude);
        if (doc_->Backup(withCards)) view_->ShowProgress(str::kStatusBackup);
    });
}

// Follows the same path as a backup, but creates no folder and saves no settings.
void CMainFrame::RestoreCommand() {
    if (doc_->IsBusy()) return;
    CRestoreDlg dialog(this);
    dialog.folder = ProposedBackupFolder();
    if (dialog.exec() != QDialog::Accepted) return;
    const QString folder = dialog.folder.isEmpty() ? QString() : QFileInfo(dialog.folder).absoluteFilePath();
    // The busy check comes first here, so a busy document ends the command without asking about
    // the owner.
    if (doc_->IsBusy() || !BackupOfThisHandheld(folder, true)) return;
    doc_->RunWhenWorkerStopped([this, folder] {
        SetStatusText(str::kStatusRestore);
        // Restore takes its folder from the document, so the path is set before the call.
        doc_->SetArgumentPath(folder.toStdString(), '/');
        if (doc_->Restore()) view_->ShowProgress(str::kStatusRestore);
    });
}
