/*
 * Shows one list model through two Qt views stacked in one widget: a QListView for the icon and
 * list modes and a QTreeView for the details mode. Both share one selection model, so a change of
 * mode keeps the selected rows and the current row. SetViewMode picks the view and its settings,
 * ApplyGrid sizes the tiles, and Hook turns user actions in either view into the same signals,
 * which carry row positions. Sorting is done by the model; the tree's header reports the clicks
 * and draws the arrow.
 */
#include "list_view_ex.h"

#include <QEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QListView>
#include <QStackedLayout>
#include <QTreeView>
#include <algorithm>

#include "row_format.h"
#include "row_list_model.h"

CListViewEx::CListViewEx(QWidget* parent) : QWidget(parent) {
    model_ = new CRowListModel(this);
    selection_ = new QItemSelectionModel(model_, this);

    list_ = new QListView(this);
    list_->setObjectName(QStringLiteral("IconView"));
    list_->setModel(model_);
    // Must follow setModel, which gives the view a fresh selection model of its own; in the other
    // order the shared one would be replaced.
    list_->setSelectionModel(selection_);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Whole rows, as in the details view: the commands read the selected rows.
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setMovement(QListView::Static);
    list_->setResizeMode(QListView::Adjust);
    list_->setUniformItemSizes(false);
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(200);

    tree_ = new QTreeView(this);
    tree_->setObjectName(QStringLiteral("DetailsView"));
    tree_->setModel(model_);
    tree_->setSelectionModel(selection_);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tree_->setIconSize(QSize(16, 16));
    tree_->setTextElideMode(Qt::ElideRight);
    tree_->header()->setStretchLastSection(false);
    tree_->header()->setSectionsClickable(true);
    tree_->header()->setSortIndicatorShown(false);
    // Goes through the virtual one-argument Sort, so a subclass's version sees header clicks too.
    connect(tree_->header(), &QHeaderView::sectionClicked, this, [this](int column) { Sort(column); });

    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->addWidget(list_);
    stack_->addWidget(tree_);
    Hook(list_);
    Hook(tree_);
    list_->viewport()->installEventFilter(this);
    // mode_ is still -1 here, so this call is not taken for an unchanged mode and sets up the icon
    // view in full.
    SetViewMode(kViewLargeIcons);
}

void CListViewEx::ApplyGrid() {
    static const QSize kGrid[4] = {QSize(112, 84), QSize(), QSize(190, 22), QSize(220, 20)};
    // No mode is set yet while mode_ is -1, and the tree has no grid; the empty table entry just
    // keeps the ViewMode numbers usable as indexes.
    if (mode_ < 0 || mode_ == kViewDetails) return;
    QSize grid = kGrid[mode_];
    if (messageRow_) {
        // One wide tile: the message wraps inside the list's width.
        const int width = std::max(grid.width(), list_->viewport()->width() - 8);
        const int lines = mode_ == kViewLargeIcons ? 3 : 1;
        // The icon, the text lines and 12 pixels must fit: with a line spacing of 16, large icons
        // need 32 + 3 * 16 + 12 = 92, which replaces the usual 84.
        grid = QSize(width, std::max(grid.height(), list_->iconSize().height() +
                                                        lines * list_->fontMetrics().lineSpacing() + 12));
    }
    // Setting a grid lays the items out again, so an unchanged size is skipped.
    if (list_->gridSize() != grid) list_->setGridSize(grid);
}

void CListViewEx::SetMessageRow(bool on) {
    if (messageRow_ == on) return;
    messageRow_ = on;
    ApplyGrid();
}

bool CListViewEx::eventFilter(QObject* watched, QEvent* e) {
    // The message tile alone depends on the list's width, so other resizes need no new grid. The
    // event is passed on in either case.
    if (watched == list_->viewport() && e->type() == QEvent::Resize && messageRow_) ApplyGrid();
    return QWidget::eventFilter(watched, e);
}

int CListViewEx::DateColumnWidth() const {
    // A date late in the year with two-digit day, hour, minute and second.
    const QString sample = RowDateText(std::int64_t(1987545599));  // 2032-12-25 23:59:59
    constexpr int kCellInset = 2 * 6 + 8;
    // Measured with the tree's current font: a sample 130 pixels wide gives 130 + 20 = 150.
    return tree_->fontMetrics().horizontalAdvance(sample) + kCellInset;
}

void CListViewEx::Hook(QAbstractItemView* view) {
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setDragEnabled(false);
    connect(view, &QAbstractItemView::activated, this,
            [this](const QModelIndex& i) { emit Activated(i.row()); });
    connect(view, &QWidget::customContextMenuRequested, this, [this, view](const QPoint& pos) {
        // pos is in viewport coordinates, as Qt sends it for scroll areas. A click beside the
        // items is reported as row -1.
        QModelIndex i = view->indexAt(pos);
        emit ContextMenuRequested(view->viewport()->mapToGlobal(pos), i.isValid() ? i.row() : -1);
    });
}

QAbstractItemView* CListViewEx::CurrentView() const {
    return mode_ == kViewDetails ? static_cast<QAbstractItemView*>(tree_) : list_;
}

void CListViewEx::SetViewMode(int mode) {
    if (mode < 0 || mode > 3) mode = kViewLargeIcons;
    if (mode == mode_) return;
    // Asked before mode_ changes, since CurrentView depends on it; the new view then takes over
    // the focus.
    const bool hadFocus = CurrentView()->hasFocus();
    mode_ = mode;
    switch (mode) {
        case kViewLargeIcons:
            list_->setViewMode(QListView::IconMode);
            list_->setFlow(QListView::LeftToRight);
            list_->setWrapping(true);
            list_->setIconSize(QSize(32, 32));
            list_->setWordWrap(true);
            list_->setTextElideMode(Qt::ElideRight);
            list_->setUniformItemSizes(false);
            break;
        case kViewSmallIcons:
            list_->setViewMode(QListView::ListMode);
            list_->setFlow(QListView::LeftToRight);
            list_->setWrapping(true);
            list_->setIconSize(QSize(16, 16));
            list_->setWordWrap(false);
            // Row-wise flow sizes each item by its own text.
            list_->setUniformItemSizes(false);
            break;
        case kViewList:
            list_->setViewMode(QListView::ListMode);
            list_->setFlow(QListView::TopToBottom);
            list_->setWrapping(true);
            list_->setIconSize(QSize(16, 16));
            list_->setWordWrap(false);
            list_->setUniformItemSizes(false);
            break;
        default:
            break;
    }
    // Needs the new mode_ and icon size, from which the message tile's height is worked out.
    ApplyGrid();
    stack_->setCurrentWidget(mode == kViewDetails ? static_cast<QWidget*>(tree_) : list_);
    if (hadFocus) CurrentView()->setFocus();
    if (QModelIndex cur = selection_->currentIndex(); cur.isValid()) CurrentView()->scrollTo(cur);
    emit ViewModeChanged(mode);
}

void CListViewEx::Sort(int column) {
    // After a sort by another column, clicks on column 3, 3 and 1 give ascending, descending,
    // ascending.
    bool asc = column != lastSortColumn_ ? true : !ascending_;
    Sort(column, asc);
}

void CListViewEx::Sort(int column, bool ascending) {
    // Remembered here for direct callers too, so the next header click on this column reverses the
    // direction they set.
    lastSortColumn_ = column;
    ascending_ = ascending;
    model_->SortBy(column, ascending);
    tree_->header()->setSortIndicatorShown(true);
    tree_->header()->setSortIndicator(column, ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
}

QList<int> CListViewEx::SelectedPositions() const {
    // The icon views select the name's cell alone, the details view whole
    // rows: a row counts when any of its cells is selected.
    QList<int> out;
    // A details row comes once per selected cell, so 4, 4, 4, 2 has to end as 2, 4. std::unique
    // drops equal neighbours only and needs the sort first.
    for (const QModelIndex& i : selection_->selectedIndexes()) out.append(i.row());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void CListViewEx::SelectPosition(int position, bool focus) {
    QModelIndex i = model_->index(position, 0);
    if (!i.isValid()) return;
    auto flags = QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows;
    // setCurrentIndex also moves the current row, from which keyboard steps start; select leaves
    // it where it was.
    if (focus)
        selection_->setCurrentIndex(i, flags);
    else
        selection_->select(i, flags);
}

int CListViewEx::ColumnWidth(int column) const {
    // Read from the tree even while an icon view is shown, as the widths belong to the details
    // view.
    return tree_->header()->sectionSize(column);
}

void CListViewEx::SetColumnWidth(int column, int width) {
    tree_->header()->resizeSection(column, width);
}
