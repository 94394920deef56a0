// The frame's exchange with the desktop outside the file dialogs: files
// dropped on the list or pasted go up to the handheld, rows dragged or copied
// out become files when a receiver asks for them, and the file opened on the
// desktop is offered for upload when another program has changed it.
#include <QClipboard>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QUrl>

#include "app_strings.h"
#include "commands.h"
#include "drag_drop.h"
#include "file_watch.h"
#include "main_frame.h"
#include "row_list_doc.h"
#include "row_list_model.h"
#include "row_list_view.h"

using device::RowItem;

void CMainFrame::SetUpDesktopExchange() {
    new CListDropTarget(this, doc_, view_);
    // The dragged entries are those Qt hands over (one index per column).
    view_->Model()->dragData = [this](const QModelIndexList& indexes) -> QMimeData* {
        QList<int> positions;
        for (const QModelIndex& i : indexes) positions << i.row();
        QMimeData* data = MakeRowData(positions, /*clipboard=*/false);
        if (!data)
            qWarning("drag of %d entries refused: connected %d busy %d", int(positions.size()),
                     int(doc_->IsConnected()), int(doc_->IsBusyNoWait()));
        return data;
    };
    connect(doc_, &CRowListDoc::FileModified, this, &CMainFrame::OnFileModified);
}

bool CMainFrame::DesktopCommandEnabled(int c, bool* handled, bool* checked) {
    *handled = c == cmd::Paste;
    if (!*handled) return false;
    *checked = dnd::HasFileList(QGuiApplication::clipboard()->mimeData());
    return doc_->IsConnected() && !doc_->IsBusyNoWait();
}

QMimeData* CMainFrame::MakeRowData(const QList<int>& positions, bool clipboard) {
    if (!doc_->IsConnected() || doc_->IsBusyNoWait()) return nullptr;
    std::vector<RowItem> rows;
    for (int position : positions) {
        const RowItem* row = view_->RowAtPosition(position);
        if (!row || row->Name() == "..") continue;
        bool taken = false;
        for (const RowItem& r : rows) taken = taken || r.index == row->index;
        if (!taken) rows.push_back(*row);
    }
    if (rows.empty()) return nullptr;
    return new CRowDragData(doc_, view_, std::move(rows),
                            clipboard ? CRowDragData::Use::kClipboard : CRowDragData::Use::kDrag);
}

void CMainFrame::CopyRows() {
    if (QMimeData* data = MakeRowData(view_->SelectedPositions(), /*clipboard=*/true))
        QGuiApplication::clipboard()->setMimeData(data);
}

void CMainFrame::PasteCommand() {
    if (doc_->IsBusy()) return;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    // Rows this program copied are files of the handheld already.
    if (!dnd::HasFileList(data) || qobject_cast<const CRowDragData*>(data)) return;
    bool refused = false;
    const QStringList files = dnd::CollectUploads(dnd::LocalPaths(data), doc_->IsCardView(), false, &refused);
    if (!files.isEmpty()) UploadFiles(files);
}

void CMainFrame::DropFiles(const QStringList& paths) {
    if (doc_->IsBusy()) return;
    // Main memory takes no folders: a dropped folder ends the whole drop.
    const bool card = doc_->IsCardView();
    bool refused = false;
    const QStringList files = dnd::CollectUploads(paths, card, !card, &refused);
    if (refused || files.isEmpty()) return;
    for (const QString& p : paths)
        if (QFileInfo(p).isFile()) AddRecent(kRecentUploads, QFileInfo(p).absoluteFilePath());
    UploadFiles(files);
}

void CMainFrame::MoveRowsOnCard(const std::string& folder) {
    device::DeviceConnection* connection = doc_->Connection();
    if (!connection || !doc_->IsCardView() || doc_->IsBusy()) return;
    connection->items.Clear();
    std::string base = doc_->CardPath();
    if (base.empty() || base.back() != '/') base += '/';
    for (const RowItem* row : view_->SelectedRows())
        if (row->kind == device::RowKind::kCardFile && !row->IsFolder() && row->Name() != folder)
            connection->items.Add(base + row->Name());
    if (connection->items.Count() == 0) return;
    SetStatusText(str::kStatusMoving);
    doc_->SetArgumentPath(folder, '/');
    doc_->MoveOnCard();
    view_->ShowProgress(str::kStatusMoving);
}

// ---- the file opened on the desktop ---------------------------------------------

void CMainFrame::OpenPendingFile() {
    if (pendingOpen_.isEmpty()) return;
    const QString file = pendingOpen_;
    pendingOpen_.clear();
    if (!QFileInfo(file).isFile()) return;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
        if (!openedFiles_.contains(file)) openedFiles_ << file;
        doc_->StartFileWatch(file.toStdString());
        return;
    }
    QMessageBox::critical(this, AppTitle(), QStringLiteral("%1\n\n%2").arg(file, Str(str::kNoProgramOpens)));
    QFile::remove(file);
}

void CMainFrame::OnFileModified(quint32 id, const QString& path) {
    // A notice of a watch that has ended meanwhile, or one that came while
    // the question about the previous change is still open.
    if (id != doc_->FileWatchId() || askingReload_) return;
    doc_->modifiedFilePath = path.toStdString();
    if (!doc_->IsConnected() || doc_->IsBusy()) {
        QMessageBox::warning(this, AppTitle(), FormatStr(str::kModifiedNotUploaded, {path.toStdString()}));
        doc_->modifiedFilePath.clear();
        return;
    }
    askingReload_ = true;
    const bool upload = AskReload(id, Str(str::kAskUploadModified), this);
    askingReload_ = false;
    if (!upload) return;
    const QString file = QString::fromStdString(doc_->modifiedFilePath);
    doc_->modifiedFilePath.clear();
    // The connection may have gone or a command started while the box was open.
    // A module names the database it makes after the file; the edit goes
    // back into the database the file was opened from.
    if (doc_->IsConnected() && !doc_->IsBusy()) UploadFiles({file}, openedDatabase_);
}
