/*
 * Keeps the shown rows as ready-made entries and answers Qt's item queries from them, so drawing
 * needs no access to the document. Entries are replaced as a whole under a model reset, rewritten
 * singly with a signal for the changed columns, or sorted with the persistent indexes carried
 * along. Decorations come from an attached image list, which makes its ghosted icons the first
 * time they are asked for.
 */
#include "row_list_model.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <numeric>

#include "app_strings.h"

// Both vectors go together: a ghost is found by its icon's index, so one left behind would be
// shown for whatever icon gets that index next.
void ImageList::Clear() {
    icons_.clear();
    ghosts_.clear();
}

int ImageList::Add(const QPixmap& large, const QPixmap& small) {
    QIcon icon;
    icon.addPixmap(large);
    icon.addPixmap(small);
    return Add(icon);
}

int ImageList::Add(const QIcon& icon) {
    icons_.push_back(icon);
    return int(icons_.size()) - 1;
}

QIcon ImageList::Icon(int index, bool ghosted) const {
    // An index out of range falls back to image 1 when the list has at least two images, otherwise
    // to an empty icon. With four images, index 9 gives image 1.
    if (index < 0 || index >= int(icons_.size())) {
        if (icons_.size() > 1)
            index = 1;
        else
            return QIcon();
    }
    if (!ghosted) return icons_[size_t(index)];
    // The ghosts are resized before a reference into them is taken, because growing the vector can
    // move its elements.
    if (ghosts_.size() < icons_.size()) ghosts_.resize(icons_.size());
    QIcon& ghost = ghosts_[size_t(index)];
    if (ghost.isNull()) {
        // Hidden rows: the icon blended half with the window background.
        const QColor bg = QGuiApplication::palette().color(QPalette::Base);
        for (int size : {16, 32}) {
            QPixmap src = icons_[size_t(index)].pixmap(size, size);
            QPixmap out(src.size());
            out.fill(Qt::transparent);
            QPainter p(&out);
            p.drawPixmap(0, 0, src);
            // SourceAtop paints the veil only where the icon has pixels, so its transparent parts
            // stay transparent. At alpha 128 of 255 a black pixel on a white background becomes
            // mid-grey.
            p.setCompositionMode(QPainter::CompositionMode_SourceAtop);
            QColor veil = bg;
            veil.setAlpha(128);
            p.fillRect(out.rect(), veil);
            p.end();
            ghost.addPixmap(out);
        }
    }
    return ghost;
}

CRowListModel::CRowListModel(QObject* parent) : QAbstractTableModel(parent) {}

// The table is flat: only the invisible root has rows, and a valid parent must report none.
int CRowListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(entries_.size());
}

int CRowListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CRowListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(entries_.size())) return {};
    const ListEntry& e = entries_[size_t(index.row())];
    switch (role) {
        case Qt::DisplayRole:
            return e.texts[size_t(index.column())];
        case Qt::ToolTipRole:
            return index.column() == kColName ? QVariant(e.texts[0]) : QVariant();
        case Qt::DecorationRole:
            if (index.column() == kColName && images_) return images_->Icon(e.image, e.cut);
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == kColSize || index.column() == kColModified || index.column() == kColCreated)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        case Qt::ForegroundRole:
            if (e.cut) return QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text);
            return {};
        case Qt::UserRole:
            // The document row's index travels with the entry, so it still identifies the row
            // after a sort has changed its position.
            return e.rowIndex;
        default:
            return {};
    }
}

QVariant CRowListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // The header texts rely on string ids that follow each other in column order, starting at
    // kColumnName.
    if (role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return Str(str::kColumnName + section);
    if (role == Qt::TextAlignmentRole)
        return (section == kColSize || section == kColModified || section == kColCreated)
                   ? int(Qt::AlignRight | Qt::AlignVCenter)
                   : int(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags CRowListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemNeverHasChildren;
}

QMimeData* CRowListModel::mimeData(const QModelIndexList& indexes) const {
    return dragData ? dragData(indexes) : nullptr;
}

void CRowListModel::SetEntries(std::vector<ListEntry> entries) {
    // A reset invalidates the persistent indexes, so attached views lose selection and focus here,
    // unlike in SortBy.
    beginResetModel();
    entries_ = std::move(entries);
    endResetModel();
}

void CRowListModel::UpdateEntry(int i, ListEntry entry) {
    if (i < 0 || i >= int(entries_.size())) return;
    ListEntry& cur = entries_[size_t(i)];
    int first = -1, last = -1;
    for (int c = 0; c < kColumnCount; ++c) {
        bool differs = cur.texts[size_t(c)] != entry.texts[size_t(c)] ||
                       (c == 0 && (cur.image != entry.image || cur.cut != entry.cut));
        if (differs) {
            if (first < 0) first = c;
            last = c;
        }
    }
    cur = std::move(entry);
    // One signal covers the span from the first to the last differing column: changes in columns 1
    // and 4 announce 1 to 4. It follows the assignment, because views read the new values in
    // response.
    if (first >= 0) emit dataChanged(index(i, first), index(i, last));
}

int CRowListModel::FindRow(int rowIndex) const {
    for (size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].rowIndex == rowIndex) return int(i);
    return -1;
}

void CRowListModel::SortBy(int column, bool ascending) {
    if (column < 0 || column >= kColumnCount || entries_.size() < 2) return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::vector<int> order(entries_.size());
    std::iota(order.begin(), order.end(), 0);
    // The slots follow the order of ListEntry::numbers. Text columns get slot 2 too, but the
    // comparison doesn't use it for them.
    const int numberSlot = column == kColSize ? 0 : column == kColModified ? 1 : 2;
    auto less = [&](int a, int b) {
        const ListEntry& x = entries_[size_t(a)];
        const ListEntry& y = entries_[size_t(b)];
        if (IsNumericColumn(column)) return x.numbers[size_t(numberSlot)] < y.numbers[size_t(numberSlot)];
        return x.texts[size_t(column)].compare(y.texts[size_t(column)], Qt::CaseSensitive) < 0;
    };
    // Descending order swaps the arguments instead of reversing the result, so rows with equal
    // keys keep their previous order in both directions.
    if (ascending)
        std::stable_sort(order.begin(), order.end(), less);
    else
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return less(b, a); });

    std::vector<ListEntry> sorted;
    sorted.reserve(entries_.size());
    std::vector<int> newPos(entries_.size());
    // order maps new positions to old ones and newPos is its inverse: order {2, 0, 1} gives newPos
    // {1, 2, 0}. The entries are moved out here, so entries_ must not be read until sorted
    // replaces it.
    for (size_t i = 0; i < order.size(); ++i) {
        newPos[size_t(order[i])] = int(i);
        sorted.push_back(std::move(entries_[size_t(order[i])]));
    }
    entries_ = std::move(sorted);
    // The indexes are fetched after layoutAboutToBeChanged, when views may have stored more of
    // them, and still carry old rows, which newPos translates.
    const QModelIndexList old = persistentIndexList();
    QModelIndexList moved;
    moved.reserve(old.size());
    for (const QModelIndex& idx : old) moved.append(index(newPos[size_t(idx.row())], idx.column()));
    changePersistentIndexList(old, moved);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}
