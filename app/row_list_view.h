#pragma once
// CRowListView: the program's only view. It shows the document's rows (the
// handheld's databases or the files of a card folder) or, without a
// handheld, the single not-connected row; it loads the icons from the icon
// cache, filters by the application's settings and handles the commands
// that act on the selection.

#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "device/row_item.h"
#include "list_view_ex.h"
#include "progress_dialog.h"
#include "row_list_model.h"

class AppContext;
class CRowListDoc;
class CProgressDlg;
class QMenu;

class CRowListView : public CListViewEx {
    Q_OBJECT
  public:
    CRowListView(AppContext& app, CRowListDoc* doc, QWidget* parent = nullptr);
    ~CRowListView() override;

    // Once, when the frame is first shown: images, columns, display mode,
    // the not-connected row.
    void OnInitialUpdate();
    void OnUpdate(int hint);
    // The end of a worker, before the document merges its result.
    void OnWorkerDone(int code, int flag);

    void ShowNotConnected();
    // The text of the not-connected row: the line's trouble, the handheld
    // being identified, or the request to press the HotSync button.
    QString NotConnectedText() const;
    bool ShowingNotConnected() const { return showingNotConnected_; }
    void Rebuild();
    void RefreshChangedRows();
    void ResetImageLists();
    void ShowProgress(int stringId);
    CProgressDlg* Progress() const { return progress_; }
    // The rows of the selected entries in list order (".." and the
    // not-connected row left out).
    std::vector<const device::RowItem*> SelectedRows() const;
    // The row of the entry at a position (none for the not-connected row).
    const device::RowItem* RowAtPosition(int position) const { return RowAt(position); }

    // The entry built for a row (texts, image, ghosting).
    ListEntry MakeEntry(const device::RowItem& row);
    // The image index of a database row: the index of its icon key, else 1.
    int ImageOfRow(const device::RowItem& row) const;
    const ImageList& OwnImages() const { return own_; }
    int IconsLoaded() const { return own_.Count() - 4; }

    // Commands of the view (true when handled).
    bool OnCommand(int command);
    // Whether a command is enabled now (nullopt: not the view's command).
    bool IsCommandEnabled(int command, bool* checked);
    bool HandlesCommand(int command) const;

    // Builds the shortcut menu (menu 138) for the current state.
    QMenu* BuildContextMenu(QWidget* parent);

  signals:
    void StatusText(const QString& text);
    void CommandRequested(int command);
    // Open on a row that is no folder: the frame downloads and opens it.
    void OpenRequested(int rowIndex);

  private:
    void OnActivated(int position);
    void OnContextMenu(const QPoint& globalPos, int position);
    void LoadIcons(bool onlyLoaded);
    int SystemImage(const device::RowItem& row, QString* typeName);
    const device::RowItem* RowAt(int position) const;
    bool Idle();

    AppContext* app_;
    CRowListDoc* doc_;
    ImageList own_;
    ImageList system_;
    std::vector<std::uint32_t> iconKeys_;  // key of each own image index
    std::unordered_map<std::uint32_t, int> keyIndex_;
    std::unordered_map<QString, int> systemIndex_;
    std::unordered_map<QString, QString> systemTypeName_;
    QPointer<CProgressDlg> progress_;
    bool showingNotConnected_ = false;
    bool cardImages_ = false;
};
