#pragma once
// The items of the list: one entry per shown row, with its seven texts, its
// image index and the document row it stands for (the row's index).

#include <QAbstractTableModel>
#include <QIcon>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "row_format.h"

struct ListEntry {
    int rowIndex = -1;  // RowItem::index; -1 = the not-connected row
    std::array<QString, kColumnCount> texts;
    std::array<std::int64_t, 3> numbers{-1, -1, -1};  // size, modified, created
    int image = 1;
    bool cut = false;  // hidden row: drawn ghosted
};

// Images of the list: the large and small icon of each index (QIcon holds
// both sizes), and a ghosted variant made on demand.
class ImageList {
  public:
    void Clear();
    int Add(const QPixmap& large, const QPixmap& small);
    int Add(const QIcon& icon);
    int Count() const { return int(icons_.size()); }
    QIcon Icon(int index, bool ghosted) const;

  private:
    std::vector<QIcon> icons_;
    mutable std::vector<QIcon> ghosts_;
};

class CRowListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit CRowListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Replaces every entry (a full rebuild).
    void SetEntries(std::vector<ListEntry> entries);
    const std::vector<ListEntry>& Entries() const { return entries_; }
    const ListEntry& Entry(int i) const { return entries_[size_t(i)]; }
    // Rewrites one entry in place; emits dataChanged only when it differs.
    void UpdateEntry(int i, ListEntry entry);
    // Position of the entry of a document row, -1 when not shown.
    int FindRow(int rowIndex) const;

    // Sorts the entries by a column (numbers for size and dates, texts
    // compared code point by code point, case-sensitive), keeping the
    // persistent indexes (selection, focus) on their entries.
    void SortBy(int column, bool ascending);

    // Rows dragged out of the list: the data is made by this function
    // (none: no drag).
    std::function<QMimeData*(const QModelIndexList&)> dragData;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction | Qt::MoveAction; }

    // Which image list the entries' image indexes refer to.
    void SetImageList(const ImageList* images) { images_ = images; }

  private:
    std::vector<ListEntry> entries_;
    const ImageList* images_ = nullptr;
};
