#pragma once
// CListViewEx: the list with its four display modes (large icons, details
// with full-row selection, small icons, list) over one model and one
// selection, and sorting by column.

#include <QWidget>

class QAbstractItemView;
class QItemSelectionModel;
class QListView;
class QStackedLayout;
class QTreeView;
class CRowListModel;

enum ViewMode : int { kViewLargeIcons = 0, kViewDetails = 1, kViewSmallIcons = 2, kViewList = 3 };

class CListViewEx : public QWidget {
    Q_OBJECT
  public:
    explicit CListViewEx(QWidget* parent = nullptr);

    void SetViewMode(int mode);
    int GetViewMode() const { return mode_; }
    CRowListModel* Model() const { return model_; }
    QItemSelectionModel* Selection() const { return selection_; }
    QAbstractItemView* CurrentView() const;
    QTreeView* DetailsView() const { return tree_; }
    QListView* IconView() const { return list_; }

    // Sorts by a column: another column than last time sorts ascending, the
    // same column again reverses the direction.
    virtual void Sort(int column);
    void Sort(int column, bool ascending);
    int LastSortColumn() const { return lastSortColumn_; }
    bool SortAscending() const { return ascending_; }

    // Selected entries (positions in the model), in list order.
    QList<int> SelectedPositions() const;
    void SelectPosition(int position, bool focus);

    // The single message row (not connected): in the icon views its tile
    // takes the list's width, so the message is not cut off.
    void SetMessageRow(bool on);
    // Width that a date column needs for the locale's full date and time.
    int DateColumnWidth() const;

    int ColumnWidth(int column) const;
    void SetColumnWidth(int column, int width);

  signals:
    void Activated(int position);
    void ContextMenuRequested(const QPoint& globalPos, int position);
    // The display mode has changed (the views' drag settings are reset then).
    void ViewModeChanged(int mode);

  protected:
    CRowListModel* model_;

  private:
    void Hook(QAbstractItemView* view);
    void ApplyGrid();
    bool eventFilter(QObject* watched, QEvent* e) override;
    bool messageRow_ = false;
    QStackedLayout* stack_;
    QListView* list_;
    QTreeView* tree_;
    QItemSelectionModel* selection_;
    int mode_ = -1;
    int lastSortColumn_ = 0;
    bool ascending_ = false;  // so the first click on the name sorts ascending
};
