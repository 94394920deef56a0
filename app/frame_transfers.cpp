// The frame's transfer commands: download, upload, the recent lists, delete
// and new folder. Each fills the connection's work list from the selection,
// starts the document's operation and shows the progress dialog.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app_context.h"
#include "app_strings.h"
#include "commands.h"
#include "customize_modules_dialog.h"
#include "device/download_staging.h"
#include "file_filter.h"
#include "file_watch.h"
#include "main_frame.h"
#include "module_select_dialog.h"
#include "new_folder_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"

namespace {

// One remembered folder serves both the download question and "Save to...", so a choice in either
// is where the other starts next time.
constexpr const char* kExportSection = "Export";
constexpr const char* kLastDownloadFolder = "lastdir";

// The range excludes its end, so c - first is a valid place in the recent list, from 0 to
// kRecentCount - 1.
bool InRange(int c, int first) {
    return c >= first && c < first + cmd::kRecentCount;
}

}  // namespace

// A cancelled file or folder dialog gives an empty result, and the commands take empty as "do
// nothing". Replacements for these functions must keep to that.
void CMainFrame::SetDefaultQuestions() {
    ask_.uploadFiles = [this](const QString& folder) {
        return QFileDialog::getOpenFileNames(this, Str(str::kUploadTitle), folder,
                                             FileDialogFilter(Str(str::kUploadFilter)));
    };
    ask_.downloadFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::ShowDirsOnly);
    };
    ask_.saveToFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, Str(str::kSaveTo), start, QFileDialog::ShowDirsOnly);
    };
    ask_.chooseModule = DialogModuleChooser(this);
    ask_.confirmDelete = [this](int count) {
        return QMessageBox::warning(this, Str(str::kConfirmation), FormatStr(str::kAskDelete, {count}),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    ask_.newFolderName = [this] {
        CNewFolderDlg dialog(this);
        // Cancel and an empty name come back alike, and NewFolderCommand drops both.
        return dialog.exec() == QDialog::Accepted ? dialog.Name() : QString();
    };
}

// The result alone cannot tell a disabled command from a foreign one: false with *handled true
// means disabled, false with *handled false means the command belongs elsewhere.
bool CMainFrame::TransferCommandEnabled(int c, bool* handled) {
    *handled = true;
    const bool idle = doc_->IsConnected() && !doc_->IsBusyNoWait();
    if (c == cmd::Download || c == cmd::Upload || c == cmd::Delete) return idle;
    if (InRange(c, cmd::RecentUploadFirst) || InRange(c, cmd::RecentDownloadFirst)) return idle;
    if (c == cmd::NewFolder) return idle && doc_->IsCardView();
    *handled = false;
    return false;
}

// True means the command belongs here, even when its handler found nothing to do or the user
// cancelled.
bool CMainFrame::OnTransferCommand(int c) {
    if (c == cmd::Download)
        DownloadCommand();
    else if (c == cmd::Upload)
        UploadCommand();
    else if (c == cmd::Delete)
        DeleteCommand();
    else if (c == cmd::NewFolder)
        NewFolderCommand();
    else if (InRange(c, cmd::RecentDownloadFirst))
        RecentDownload(c - cmd::RecentDownloadFirst);
    else if (InRange(c, cmd::RecentUploadFirst))
        RecentUpload(c - cmd::RecentUploadFirst);
    else
        return false;
    return true;
}

// ---- download ----------------------------------------------------------------

void CMainFrame::DownloadCommand() {
    // Asking for a folder to put nothing in would end in silence.
    if (view_->SelectedRows().empty()) {
        SayNothingSelected();
        return;
    }
    const QString start = QString::fromStdString(
        app_->GetText(kExportSection, kLastDownloadFolder, QDir::currentPath().toStdString()));
    const QString folder = ask_.downloadFolder(start);
    if (folder.isEmpty()) return;
    app_->SetText(kExportSection, kLastDownloadFolder, folder.toStdString());
    // The argument path carries the user's folder into DownloadSelection, so it must be set before
    // that call.
    doc_->SetArgumentPath(folder.toStdString(), '/');
    AddRecent(kRecentDownloads, folder);
    DownloadSelection();
}

void CMainFrame::RecentDownload(int index) {
    // The folder is fetched before AddRecent changes the list, after which the same index may
    // stand for another entry.
    const QString folder = GetRecent(kRecentDownloads, index);
    if (folder.isEmpty()) return;
    AddRecent(kRecentDownloads, folder);
    app_->SetText(kExportSection, kLastDownloadFolder, folder.toStdString());
    doc_->SetArgumentPath(folder.toStdString(), '/');
    DownloadSelection();
}

void CMainFrame::DownloadSelection() {
    device::DeviceConnection* connection = doc_->Connection();
    if (!connection || doc_->IsBusy()) return;
    connection->items.Clear();
    bool folders = false;
    for (const device::RowItem* row : view_->SelectedRows()) {
        if (doc_->IsCardView()) {
            // A folder is walked on the handheld's side when the download
            // runs; it arrives as a folder with its content.
            if (row->IsFolder()) {
                if (row->Name() == "..") continue;
                // The trailing slash marks a folder in the work list: a folder "Photos" goes in as
                // "Photos/", a file "a.pdb" as it is. The parent entry ".." is left out above, so
                // selecting it does not fetch the folder above.
                connection->items.Add(row->Name() + "/");
                // One folder in the selection turns staging off for the whole download, the plain
                // files beside it included.
                folders = true;
            } else {
                connection->items.Add(row->Name());
            }
        } else {
            connection->items.AddRow(row->index, row->info.Name());
        }
    }
    if (connection->items.Count() == 0) {
        SayNothingSelected();
        return;
    }
    PrepareDownloadConversions(/*staged=*/!folders);
    // Must follow the preparation, which reads the user's folder from the argument path and
    // creates the staging object. Only then is the path turned to the folder the worker writes
    // into; the other way round the user's folder would be lost.
    doc_->SetArgumentPath(downloadStaging_->WorkerFolder(), '/');
    StartDownload(/*toOpenFolder=*/false);
}

void CMainFrame::OpenRow(int rowIndex) {
    const device::RowItem* row = doc_->FindRowByIndex(rowIndex);
    device::DeviceConnection* connection = doc_->Connection();
    if (!row || row->IsFolder() || !connection || doc_->IsBusy()) return;
    // The download may write the very file still being watched from an earlier opening, and that
    // must not be reported as another program's edit.
    doc_->StopFileWatch();
    connection->items.Clear();
    if (doc_->IsCardView())
        connection->items.Add(row->Name());
    else
        connection->items.AddRow(row->index, row->info.Name());
    // Set before the preparation below, which reads it to see that this download is for opening.
    pendingOpen_ = QString::fromStdString(app_->GetOpenFolder() + device::DesktopFileName(*row));
    // OnFileModified hands this name to UploadFiles when the edited file goes back. It is empty
    // for a card file, which has no database to return to.
    openedDatabase_ = doc_->IsCardView() ? std::string() : row->info.Name();
    // The open folder is the program's own: nothing of the user's is there
    // to protect.
    PrepareDownloadConversions(/*staged=*/false);
    StartDownload(/*toOpenFolder=*/true);
}

void CMainFrame::StartDownload(bool toOpenFolder) {
    // The start may have to wait for background work, so toOpenFolder is captured by value.
    const bool accepted = doc_->RunWhenWorkerStopped([this, toOpenFolder] {
        SetStatusText(str::kStatusDownloading);
        if (toOpenFolder)
            doc_->DownloadToOpenFolder();
        else
            doc_->Download();
        if (doc_->IsBusy()) view_->ShowProgress(str::kStatusDownloading);
    });
    // A refused start brings no end of download to take these over. A pendingOpen_ left behind
    // would make the next ordinary download look like one meant for opening.
    if (!accepted) {
        downloadConversions_.reset();
        downloadStaging_.reset();
        pendingOpen_.clear();
    }
}

void CMainFrame::PrepareDownloadConversions(bool staged) {
    modhost::SessionOptions options;
    options.device = doc_->State().deviceDescription;
    options.card = doc_->IsCardView() ? 1 : 0;
    // True only for a card download that is not for opening. A card file being opened, or a
    // database from main memory, gives false.
    options.offerNone = doc_->IsCardView() && pendingOpen_.isEmpty();
    options.ask = ask_.chooseModule;
    modhost::ModuleHost& host = ProgramModuleHost();
    const bool modules = host.LoadDefaultModules() > 0;
    downloadConversions_ = modules ? std::make_unique<modhost::ConversionSession>(host, options) : nullptr;
    const std::string folder = doc_->ArgumentPath();
    // Staging needs both the caller's wish and at least one loaded module. With staged true and no
    // module it stays off, as there is no conversion to wait for.
    downloadStaging_ = std::make_unique<device::DownloadStaging>(folder, staged && modules);
}

// The end of a download: each saved file is offered to the modules; what is
// kept leaves the private folder for the user's. A database downloaded for
// opening that no module converts is not opened: it is saved where the user
// says ("Save to..."), in the card view it opens as it is.
void CMainFrame::DownloadEnded() {
    // Both objects leave the members at once. The message boxes below run event loops, and a
    // download prepared meanwhile would otherwise replace the objects in use here; the locals also
    // free them on every return.
    std::unique_ptr<modhost::ConversionSession> conversions = std::move(downloadConversions_);
    std::unique_ptr<device::DownloadStaging> staging = std::move(downloadStaging_);
    // Only the downloads of the commands here (a download for a drag or a
    // paste keeps its files as they came).
    if (!staging) return;
    const bool card = doc_->IsCardView();
    // The paths are copied first, so the loop does not depend on the document's result list while
    // a box is open.
    std::vector<std::string> saved;
    for (const device::RowItem& r : doc_->State().resultList)
        if (!r.IsFolder()) saved.push_back(r.cardName);
    bool converted = false;
    for (const std::string& file : saved) {
        modhost::DownloadOutcome got;
        // Without a conversion session the file counts as kept and not converted, and takes the
        // same way through the rest of the loop.
        got.kept = file;
        if (conversions) got = conversions->FinishDownload(file);
        if (!got.message.empty()) QMessageBox::warning(this, AppTitle(), QString::fromStdString(got.message));
        const std::string kept = staging->MoveOut(got.kept, /*database=*/!got.converted);
        if (got.converted) {
            converted = true;
            // The file to open is now the module's result at its final place, no longer the
            // database that was downloaded.
            if (!pendingOpen_.isEmpty()) pendingOpen_ = QString::fromStdString(kept);
        } else if (!pendingOpen_.isEmpty() && !card && got.message.empty()) {
            // Reached only when the module left no message; after a message the user is not asked
            // for a folder as well.
            SaveDownloadedFileTo(QString::fromStdString(kept));
        }
    }
    // Decides whether OpenPendingFile still has something to open. Nothing saved clears the path,
    // and so does an unconverted database from main memory; a converted file or a card file keeps
    // it.
    if (saved.empty() || (!converted && !card)) pendingOpen_.clear();
}

void CMainFrame::SaveDownloadedFileTo(const QString& file) {
    const QString start = QString::fromStdString(
        app_->GetText(kExportSection, kLastDownloadFolder, QDir::currentPath().toStdString()));
    const QString folder = ask_.saveToFolder(start);
    if (folder.isEmpty()) {
        // Cancelling discards the download, so no unopened database stays behind in the open
        // folder.
        QFile::remove(file);
        return;
    }
    app_->SetText(kExportSection, kLastDownloadFolder, folder.toStdString());
    // An empty result is taken as a failed move and reported.
    if (device::MoveReplacing(file.toStdString(), folder.toStdString()).empty())
        QMessageBox::warning(this, AppTitle(), FormatStr(str::kCannotCreateFolder, {folder.toStdString()}));
}

// Also reached from RecentDownload through DownloadSelection, when a recent folder is picked with
// no usable row selected.
void CMainFrame::SayNothingSelected() {
    QApplication::beep();
    SetStatusText(CommandPrompt(str::kCmdDownload));
}

// ---- upload ------------------------------------------------------------------

void CMainFrame::UploadCommand() {
    if (doc_->IsBusy()) return;
    const QString folder = QString::fromStdString(app_->GetText(device::setting::kUploadFolder));
    const QStringList chosen = ask_.uploadFiles(folder);
    if (chosen.isEmpty()) return;
    QStringList files;
    for (const QString& f : chosen) {
        const QString full = QFileInfo(f).absoluteFilePath();
        // Compared as absolute paths, so a file chosen twice is uploaded once.
        if (!files.contains(full)) files << full;
    }
    // The list cannot be empty here, since at least one file was chosen, so last() is valid.
    app_->SetText(device::setting::kUploadFolder, QFileInfo(files.last()).absolutePath().toStdString());
    for (const QString& f : files) AddRecent(kRecentUploads, f);
    UploadFiles(files);
}

void CMainFrame::RecentUpload(int index) {
    const QString file = GetRecent(kRecentUploads, index);
    if (file.isEmpty() || doc_->IsBusy()) return;
    AddRecent(kRecentUploads, file);
    UploadFiles({file});
}

// The busy state is left to the callers, because the work lists are cleared here straight away. A
// name in asDatabase is given to the database a module makes from the file; when empty, the
// module's own name stands.
void CMainFrame::UploadFiles(const QStringList& files, const std::string& asDatabase) {
    device::DeviceConnection* connection = doc_->Connection();
    if (!connection || files.isEmpty()) return;
    connection->items.Clear();
    connection->cardItems.Clear();
    // The modules turn other files into databases; a file none of them
    // takes is installed as it is when it is a database file, else skipped.
    modhost::SessionOptions options;
    options.device = doc_->State().deviceDescription;
    options.card = doc_->IsCardView() ? 1 : 0;
    options.offerNone = doc_->IsCardView() && pendingOpen_.isEmpty();
    // Held in a member because it must last until TransferEnded tells it that the install is over.
    uploadConversions_ = std::make_unique<modhost::ConversionSession>(ProgramModuleHost(), options);
    for (const QString& f : files) {
        // Folders of a dropped or pasted folder are made on the card as they are.
        if (QFileInfo(f).isDir()) {
            connection->items.Add(f.toStdString());
            continue;
        }
        modhost::InstallPlan plan = uploadConversions_->PrepareInstall(f.toStdString());
        // A skipped file is explained and left out; the remaining files still go up.
        if (plan.action == modhost::InstallPlan::Action::kSkip) {
            QMessageBox::warning(this, AppTitle(), QString::fromStdString(plan.message));
            continue;
        }
        // Only a module's own output is renamed. A file installed as it is may be the user's
        // original and must not be altered.
        if (!asDatabase.empty() && plan.action == modhost::InstallPlan::Action::kInstallConverted &&
            plan.folder)
            RenameConvertedDatabase(plan.file, asDatabase);
        connection->items.Add(plan.file);
    }
    // With each file skipped there is no install whose end would release the session, so it is
    // dropped here.
    if (connection->items.Count() == 0) {
        uploadConversions_.reset();
        return;
    }
    const bool accepted = doc_->RunWhenWorkerStopped([this] {
        SetStatusText(str::kStatusUpload);
        // Once the upload has started, the session stays alive for TransferEnded; a failed start
        // gives no such end, so the session goes now.
        if (doc_->Upload())
            view_->ShowProgress(str::kStatusUpload);
        else
            uploadConversions_.reset();
    });
    if (!accepted) uploadConversions_.reset();
}

void CMainFrame::TransferEnded(int code) {
    if (code == device::WORKER_DOWNLOAD) DownloadEnded();
    // An install without a session was not prepared by UploadFiles and needs no finishing.
    // InstallFinished has to come before the reset, which destroys the session.
    if (code == device::WORKER_INSTALL && uploadConversions_) {
        uploadConversions_->InstallFinished();
        uploadConversions_.reset();
    }
}

// ---- delete and new folder -----------------------------------------------------

void CMainFrame::DeleteCommand() {
    device::DeviceConnection* connection = doc_->Connection();
    if (!connection || doc_->IsBusy()) return;
    connection->items.Clear();
    connection->cardItems.Clear();
    for (const device::RowItem* row : view_->SelectedRows()) connection->items.Add(row->Name());
    const int count = connection->items.Count();
    // The list is filled before the question so that its count can be shown. Answering No leaves
    // it filled, and the transfers here clear it before they add their own entries.
    if (count == 0 || !ask_.confirmDelete(count)) return;
    doc_->RunWhenWorkerStopped([this] {
        SetStatusText(str::kStatusDelete);
        doc_->Delete();
        if (doc_->IsBusy()) view_->ShowProgress(str::kStatusDelete);
    });
}

void CMainFrame::NewFolderCommand() {
    if (!doc_->IsCardView() || doc_->IsBusy()) return;
    const QString name = ask_.newFolderName();
    // Tested again because a command may have started while the name was being typed.
    if (name.isEmpty() || doc_->IsBusy()) return;
    // Called directly rather than through RunWhenWorkerStopped, and without a progress dialog; the
    // name is converted to the handheld's bytes first.
    doc_->NewFolder(PalmBytes(name));
}
