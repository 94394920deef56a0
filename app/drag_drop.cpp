#include "drag_drop.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QListView>
#include <QTemporaryDir>
#include <QTreeView>
#include <QUrl>

#include "app_strings.h"
#include "main_frame.h"
#include "platform/folders.h"
#include "row_list_doc.h"
#include "row_list_model.h"
#include "row_list_view.h"

using device::RowItem;

namespace {

// The longest desktop path taken from a drop or the clipboard.
constexpr int kMaxPath = 260;
// How long a receiver's request may wait for the download.
constexpr int kRenderLimitMs = 10 * 60 * 1000;

// A folder of files handed to receivers: they may read them after the drag
// or the paste has ended, so it goes with the application object.
class HandedOverFolder : public QObject {
  public:
    HandedOverFolder(std::unique_ptr<QTemporaryDir> folder, QObject* parent)
        : QObject(parent), folder_(std::move(folder)) {}

  private:
    std::unique_ptr<QTemporaryDir> folder_;
};

}  // namespace

namespace dnd {

QStringList LocalPaths(const QMimeData* data) {
    QStringList paths;
    if (!data) return paths;
    QList<QUrl> urls;
    if (data->hasFormat(QLatin1String(kUriList))) {
        urls = data->urls();
    } else if (data->hasFormat(QLatin1String(kCopiedFiles))) {
        // "copy" or "cut", then one URL a line.
        const QList<QByteArray> lines = data->data(QLatin1String(kCopiedFiles)).split('\n');
        for (int i = 1; i < lines.size(); ++i)
            if (!lines[i].trimmed().isEmpty()) urls << QUrl::fromEncoded(lines[i].trimmed());
    }
    for (const QUrl& url : urls)
        if (url.isLocalFile()) paths << QDir::cleanPath(url.toLocalFile());
    return paths;
}

bool HasFileList(const QMimeData* data) {
    return data && (data->hasFormat(QLatin1String(kUriList)) || data->hasFormat(QLatin1String(kCopiedFiles)));
}

QStringList CollectUploads(const QStringList& paths, bool folderItems, bool foldersRefused, bool* refused) {
    *refused = false;
    QStringList files;
    for (const QString& path : paths) {
        if (path.size() > kMaxPath) continue;
        const QFileInfo info(path);
        if (!info.exists()) continue;
        if (!info.isDir()) {
            files << info.absoluteFilePath();
            continue;
        }
        if (foldersRefused) {
            *refused = true;
            return {};
        }
        // Folders before the files inside them, so the card gets them first.
        if (folderItems) files << info.absoluteFilePath();
        QDirIterator it(info.absoluteFilePath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                        QDirIterator::Subdirectories);
        QStringList inside;
        while (it.hasNext()) {
            const QFileInfo entry(it.next());
            if (entry.isSymLink()) continue;
            if (!entry.isDir() || folderItems) inside << entry.absoluteFilePath();
        }
        inside.sort();
        files << inside;
    }
    return files;
}

}  // namespace dnd

// ---- the rows as files ------------------------------------------------------

CRowDragData::CRowDragData(CRowListDoc* doc, CRowListView* view, std::vector<RowItem> rows, Use use)
    : doc_(doc),
      view_(view),
      rows_(std::move(rows)),
      use_(use),
      cardView_(doc->IsCardView()),
      cardPath_(doc->CardPath()) {}

CRowDragData::~CRowDragData() = default;

CRowDragData::Rendering::~Rendering() {
    // Files handed over stay for the receiver until the program ends; clipboard
    // data may outlive the application object, then the folder goes now.
    if (folder && !files.isEmpty() && QCoreApplication::instance())
        new HandedOverFolder(std::move(folder), QCoreApplication::instance());
}

QStringList CRowDragData::formats() const {
    QStringList list;
    if (use_ == Use::kClipboard) list << QLatin1String(dnd::kCopiedFiles);
    list << QLatin1String(dnd::kUriList) << QLatin1String(dnd::kInternalFormat);
    return list;
}

bool CRowDragData::hasFormat(const QString& mimeType) const {
    return formats().contains(mimeType);
}

QString CRowDragData::Folder() const {
    return render_->folder ? render_->folder->path() : QString();
}

QVariant CRowDragData::retrieveData(const QString& mimeType, QMetaType type) const {
    if (mimeType == QLatin1String(dnd::kInternalFormat)) return QByteArray();
    if (mimeType != QLatin1String(dnd::kUriList) && mimeType != QLatin1String(dnd::kCopiedFiles))
        return QMimeData::retrieveData(mimeType, type);
    QByteArray text;
    if (mimeType == QLatin1String(dnd::kCopiedFiles)) text = "copy";
    for (const QString& f : Render()) {
        const QByteArray url = QUrl::fromLocalFile(f).toEncoded();
        if (mimeType == QLatin1String(dnd::kCopiedFiles))
            text += '\n' + url;
        else
            text += url + "\r\n";
    }
    return text;
}

bool CRowDragData::StartDownload(const QString& folder) const {
    device::DeviceConnection* connection = doc_->Connection();
    // The list must still show where the rows came from.
    if (!connection || !doc_->IsConnected() || doc_->IsBusy() || doc_->IsCardView() != cardView_ ||
        (cardView_ && doc_->CardPath() != cardPath_))
        return false;
    connection->items.Clear();
    connection->cardItems.Clear();
    for (const RowItem& copy : rows_) {
        // Rows are found again by name: the list may have been read again
        // since the rows were copied.
        const RowItem* row = nullptr;
        for (const RowItem& r : doc_->Rows())
            if (r.kind == copy.kind && r.Name() == copy.Name()) row = &r;
        if (!row || row->Name() == "..") continue;
        // A card folder is walked on the handheld's side and arrives as a
        // folder with its content.
        if (cardView_)
            connection->items.Add(row->IsFolder() ? row->Name() + "/" : row->Name());
        else if (!row->IsFolder())
            connection->items.AddRow(row->index, row->info.Name());
    }
    if (connection->items.Count() == 0) return false;
    doc_->SetArgumentPath(folder.toStdString(), '/');
    doc_->Download();
    if (!doc_->IsBusyNoWait()) return false;
    if (view_) view_->ShowProgress(str::kStatusDownloading);
    return true;
}

QStringList CRowDragData::Render() const {
    const std::shared_ptr<Rendering> r = render_;
    if (r->started) return r->files;
    r->started = true;
    const QString base = QString::fromStdString(platform::GetTempFolder());
    r->folder = std::make_unique<QTemporaryDir>(QDir(base).filePath(QStringLiteral("tallow-XXXXXX")));
    if (!r->folder->isValid() || !StartDownload(r->folder->path())) {
        r->folder.reset();
        return {};
    }
    // The receiver waits while the download runs; the window goes on. The
    // drag may end meanwhile and take this object with it: only `r` and
    // the document are used after the wait.
    CRowListDoc* doc = doc_;
    QDeadlineTimer limit(kRenderLimitMs);
    while (doc->IsBusyNoWait() && !limit.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const QDir dir(r->folder->path());
    for (const QFileInfo& f : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name))
        r->files << f.absoluteFilePath();
    if (r->files.isEmpty()) r->folder.reset();
    return r->files;
}

// ---- drops on the list ------------------------------------------------------

CListDropTarget::CListDropTarget(CMainFrame* frame, CRowListDoc* doc, CRowListView* view)
    : QObject(view), frame_(frame), doc_(doc), view_(view) {
    for (QAbstractItemView* v : Views()) {
        v->viewport()->installEventFilter(this);
        v->installEventFilter(this);  // for Ctrl+C, which the views would take as text
    }
    EnableDragging();
    // A new display mode of the icon view switches its dragging off.
    connect(view, &CListViewEx::ViewModeChanged, this, &CListDropTarget::EnableDragging);
}

std::array<QAbstractItemView*, 2> CListDropTarget::Views() const {
    return {view_->DetailsView(), view_->IconView()};
}

void CListDropTarget::EnableDragging() {
    for (QAbstractItemView* v : Views()) {
        // Qt starts the drag of selected rows (the model makes the data);
        // drops are taken here, not by the views.
        v->setDragEnabled(true);
        v->setDragDropMode(QAbstractItemView::DragOnly);
        v->viewport()->setAcceptDrops(true);
    }
}

std::string CListDropTarget::CardFolderAt(QObject* viewport, const QPoint& pos) const {
    for (QAbstractItemView* v : Views()) {
        if (v->viewport() != viewport) continue;
        const QModelIndex index = v->indexAt(pos);
        const RowItem* row = index.isValid() ? view_->RowAtPosition(index.row()) : nullptr;
        if (row && row->IsFolder() && row->Name() != "..") return row->Name();
    }
    return std::string();
}

bool CListDropTarget::MoveAllowed(const CRowDragData* rows) const {
    if (!doc_->IsCardView() || !rows) return false;
    for (const RowItem* row : view_->SelectedRows())
        if (row->IsFolder()) return false;
    return true;
}

bool CListDropTarget::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Copy)) {
        event->accept();
        if (type == QEvent::KeyPress) frame_->CopyRows();
        return true;
    }
    if (type == QEvent::DragEnter || type == QEvent::DragMove) {
        auto* e = static_cast<QDragMoveEvent*>(event);
        const auto* rows = qobject_cast<const CRowDragData*>(e->mimeData());
        targetFolder_.clear();
        if (!doc_->IsConnected()) {
            e->ignore();
        } else if (rows) {
            // Rows of this list only move into one of its card folders.
            targetFolder_ =
                MoveAllowed(rows) ? CardFolderAt(watched, e->position().toPoint()) : std::string();
            if (!targetFolder_.empty()) {
                e->setDropAction(Qt::MoveAction);
                e->accept();
            } else {
                e->ignore();
            }
        } else if (dnd::HasFileList(e->mimeData())) {
            e->setDropAction(Qt::CopyAction);
            e->accept();
        } else {
            e->ignore();
        }
        return true;
    }
    if (type == QEvent::DragLeave) {
        targetFolder_.clear();
        return true;
    }
    if (type != QEvent::Drop) return QObject::eventFilter(watched, event);
    auto* e = static_cast<QDropEvent*>(event);
    const auto* rows = qobject_cast<const CRowDragData*>(e->mimeData());
    const std::string folder = targetFolder_;
    targetFolder_.clear();
    if (!doc_->IsConnected() || doc_->IsBusy()) {
        e->ignore();
        return true;
    }
    if (rows) {
        if (folder.empty() || !MoveAllowed(rows)) {
            e->ignore();
            return true;
        }
        e->setDropAction(Qt::MoveAction);
        e->accept();
        frame_->MoveRowsOnCard(folder);
        return true;
    }
    const QStringList paths = dnd::LocalPaths(e->mimeData());
    e->setDropAction(Qt::CopyAction);
    e->accept();
    frame_->DropFiles(paths);
    return true;
}
