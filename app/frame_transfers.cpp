// The frame's transfer commands: download, upload, the recent lists, delete
// and new folder. Each fills the connection's work list from the selection,
// starts the document's operation and shows the progress dialog.
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

#include "app_context.h"
#include "app_strings.h"
#include "commands.h"
#include "customize_modules_dialog.h"
#include "file_filter.h"
#include "main_frame.h"
#include "new_folder_dialog.h"
#include "row_list_doc.h"
#include "row_list_view.h"

namespace {

constexpr const char* kExportSection = "Export";
constexpr const char* kLastDownloadFolder = "lastdir";

bool InRange(int c, int first) {
    return c >= first && c < first + cmd::kRecentCount;
}

}  // namespace

void CMainFrame::SetDefaultQuestions() {
    ask_.uploadFiles = [this](const QString& folder) {
        return QFileDialog::getOpenFileNames(this, Str(str::kUploadTitle), folder,
                                             FileDialogFilter(Str(str::kUploadFilter)));
    };
    ask_.downloadFolder = [this](const QString& start) {
        return QFileDialog::getExistingDirectory(this, QString(), start, QFileDialog::ShowDirsOnly);
    };
    ask_.confirmDelete = [this](int count) {
        return QMessageBox::warning(this, Str(str::kConfirmation), FormatStr(str::kAskDelete, {count}),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    ask_.newFolderName = [this] {
        CNewFolderDlg dialog(this);
        return dialog.exec() == QDialog::Accepted ? dialog.Name() : QString();
    };
}

bool CMainFrame::TransferCommandEnabled(int c, bool* handled) {
    *handled = true;
    const bool idle = doc_->IsConnected() && !doc_->IsBusyNoWait();
    if (c == cmd::Download || c == cmd::Upload || c == cmd::Delete) return idle;
    if (InRange(c, cmd::RecentUploadFirst) || InRange(c, cmd::RecentDownloadFirst)) return idle;
    if (c == cmd::NewFolder) return idle && doc_->IsCardView();
    *handled = false;
    return false;
}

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
    doc_->SetArgumentPath(folder.toStdString(), '/');
    AddRecent(kRecentDownloads, folder);
    DownloadSelection();
}

void CMainFrame::RecentDownload(int index) {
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
    for (const device::RowItem* row : view_->SelectedRows()) {
        if (doc_->IsCardView()) {
            // Folders are not walked yet: only the files of the folder shown.
            if (!row->IsFolder()) connection->items.Add(row->Name());
        } else {
            connection->items.AddRow(row->index, row->info.Name());
        }
    }
    if (connection->items.Count() == 0) {
        SayNothingSelected();
        return;
    }
    doc_->RunWhenWorkerStopped([this] {
        SetStatusText(str::kStatusDownloading);
        doc_->Download();
        if (doc_->IsBusy()) view_->ShowProgress(str::kStatusDownloading);
    });
}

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
        if (!files.contains(full)) files << full;
    }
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

void CMainFrame::UploadFiles(const QStringList& files) {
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
    uploadConversions_ = std::make_unique<modhost::ConversionSession>(ProgramModuleHost(), options);
    for (const QString& f : files) {
        // Folders of a dropped or pasted folder are made on the card as they are.
        if (QFileInfo(f).isDir()) {
            connection->items.Add(f.toStdString());
            continue;
        }
        modhost::InstallPlan plan = uploadConversions_->PrepareInstall(f.toStdString());
        if (plan.action == modhost::InstallPlan::Action::kSkip)
            QMessageBox::warning(this, AppTitle(), QString::fromStdString(plan.message));
        else
            connection->items.Add(plan.file);
    }
    if (connection->items.Count() == 0) {
        uploadConversions_.reset();
        return;
    }
    const bool accepted = doc_->RunWhenWorkerStopped([this] {
        SetStatusText(str::kStatusUpload);
        if (doc_->Upload())
            view_->ShowProgress(str::kStatusUpload);
        else
            uploadConversions_.reset();
    });
    if (!accepted) uploadConversions_.reset();
}

void CMainFrame::TransferEnded(int code) {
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
    if (name.isEmpty() || doc_->IsBusy()) return;
    doc_->NewFolder(PalmBytes(name));
}
