#pragma once
// The list's part in drag and drop and in the clipboard: rows dragged or
// copied out of the list are offered as files that are downloaded only when
// a receiver asks for them; desktop files dropped on the list go up to the
// handheld.

#include <QMimeData>
#include <QObject>
#include <QStringList>
#include <QTemporaryDir>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "device/row_item.h"

class CMainFrame;
class CRowListDoc;
class CRowListView;
class QAbstractItemView;

namespace dnd {

// The list's own format: marks data made of rows of this list (no content).
inline constexpr const char* kInternalFormat = "Kestrelby_5D2A7C40_81F3_4e19_B6A5_2C7E94D1F0B8";
inline constexpr const char* kUriList = "text/uri-list";
inline constexpr const char* kCopiedFiles = "x-special/gnome-copied-files";

// The local paths a file list of a drop or of the clipboard names (the
// freedesktop uri list, else the file manager's copied-files text).
QStringList LocalPaths(const QMimeData* data);
// Whether the data names desktop files.
bool HasFileList(const QMimeData* data);

// The files to upload for dropped or pasted paths: a folder is followed by
// every file inside it and its subfolders (the folder itself only where the
// card takes folders). Paths longer than 260 characters and paths that do
// not exist are skipped. With `foldersRefused` a folder ends the collection
// with nothing (*refused is then true).
QStringList CollectUploads(const QStringList& paths, bool folderItems, bool foldersRefused, bool* refused);

}  // namespace dnd

// Rows of the list as files for a drop target or the clipboard. The data
// offers a uri list (and, on the clipboard, the copied-files text) of files
// in a private folder; the rows are downloaded into it on the first request
// for the list, through the document's Download with the progress dialog.
class CRowDragData : public QMimeData {
    Q_OBJECT
  public:
    enum class Use { kDrag, kClipboard };
    CRowDragData(CRowListDoc* doc, CRowListView* view, std::vector<device::RowItem> rows, Use use);
    ~CRowDragData() override;

    QStringList formats() const override;
    bool hasFormat(const QString& mimeType) const override;

    const std::vector<device::RowItem>& Rows() const { return rows_; }
    bool DownloadStarted() const { return render_->started; }
    // The folder the files were downloaded into (empty before).
    QString Folder() const;

  protected:
    QVariant retrieveData(const QString& mimeType, QMetaType type) const override;

  private:
    // What the first request starts. Shared with a running request, which
    // the receiver or the end of the drag may outlive this object.
    struct Rendering {
        bool started = false;
        QStringList files;
        std::unique_ptr<QTemporaryDir> folder;
        ~Rendering();
    };
    // Downloads the rows once; the files the receiver gets.
    QStringList Render() const;
    bool StartDownload(const QString& folder) const;

    CRowListDoc* doc_;
    CRowListView* view_;
    std::vector<device::RowItem> rows_;
    Use use_;
    bool cardView_;
    std::string cardPath_;
    std::shared_ptr<Rendering> render_ = std::make_shared<Rendering>();
};

// Takes drops on the list's views: desktop files are uploaded, card files
// of this list dropped on one of its card folders are moved there. Ctrl+C
// on the list copies the selected rows as files.
class CListDropTarget : public QObject {
    Q_OBJECT
  public:
    CListDropTarget(CMainFrame* frame, CRowListDoc* doc, CRowListView* view);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    std::array<QAbstractItemView*, 2> Views() const;
    void EnableDragging();
    // The name of the card folder row under `pos` of a view's viewport
    // (empty when there is none).
    std::string CardFolderAt(QObject* viewport, const QPoint& pos) const;
    bool MoveAllowed(const CRowDragData* rows) const;

    CMainFrame* frame_;
    CRowListDoc* doc_;
    CRowListView* view_;
    std::string targetFolder_;
};
