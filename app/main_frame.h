#pragma once
// CMainFrame: the main window with its menus, toolbar (with drop-down
// buttons), status bar and the list view; it drives the document's polling
// with a 300 ms timer and passes the device side's events on.

#include <QMainWindow>
#include <QStringList>
#include <functional>
#include <map>

#include "device/download_staging.h"
#include "device/job_runner.h"
#include "modhost/session.h"

class AppContext;
class CDeviceCommands;
class CRowListDoc;
class CRowListView;
class QAction;
class QActionGroup;
class CStatusPane;
class QLabel;
class QMenu;
class QMimeData;
class QTimer;
class QToolButton;

class CMainFrame : public QMainWindow {
    Q_OBJECT
  public:
    CMainFrame(AppContext& app, CRowListDoc* doc);
    ~CMainFrame() override;

    CRowListView* View() const { return view_; }
    CDeviceCommands* DeviceCommands() const { return deviceCommands_.get(); }
    QAction* Action(int command) const;
    // Runs a command as the menu would (if it is enabled).
    bool RunCommand(int command);
    // Evaluates every command's enable rule and check mark.
    void UpdateCommandUI();

    enum RecentList { kRecentDownloads = 0, kRecentUploads = 1 };
    void AddRecent(RecentList which, const QString& text);
    void RemoveRecent(RecentList which, int index);
    QString GetRecent(RecentList which, int index) const;
    const QStringList& Recent(RecentList which) const {
        return which == kRecentDownloads ? downloads_ : uploads_;
    }
    void UpdateMenus();

    void SetPendingOpen(const QString& path) { pendingOpen_ = path; }
    QString GetPendingOpen() const { return pendingOpen_; }

    void SetStatusText(const QString& text);
    void SetStatusText(int stringId);
    QString StatusText() const;
    QString IdleText() const { return idleText_; }
    // Shows the idle message in the message pane (the row count and free
    // space while connected, else "Ready").
    void ShowIdleMessage();

    QMenu* RecentMenu(RecentList which) const {
        return which == kRecentDownloads ? downloadMenu_ : uploadMenu_;
    }
    QMenu* CardSlotMenu();
    QTimer* Timer() const { return timer_; }
    bool FirstRun() const { return firstRun_; }

    // The questions of the transfer commands; the frame sets the real
    // dialogs, tests replace them.
    struct Questions {
        // The files to upload (empty: cancelled), starting in `folder`.
        std::function<QStringList(const QString& folder)> uploadFiles;
        // The folder to download into (empty: cancelled), starting at `start`.
        std::function<QString(const QString& start)> downloadFolder;
        // Yes to deleting `count` objects.
        std::function<bool(int count)> confirmDelete;
        // The folder a database downloaded for opening is saved to when no
        // module converts it (empty: cancelled, the file goes).
        std::function<QString(const QString& start)> saveToFolder;
        // The module for a file when several may convert it.
        modhost::ModuleChooser chooseModule;
        // The name of a new card folder (empty: cancelled).
        std::function<QString()> newFolderName;
    };
    Questions& Ask() { return ask_; }

    // Drops, paste and the file opened on the desktop (frame_desktop.cpp).
    // Uploads desktop files dropped on the list.
    void DropFiles(const QStringList& paths);
    // Moves the selected card files into the card folder `folder`.
    void MoveRowsOnCard(const std::string& folder);
    void PasteCommand();
    // Puts the selected rows on the clipboard as files.
    void CopyRows();

    // Files given at start or by a second start (frame_start_files.cpp):
    // uploaded once the handheld is connected and idle.
    void QueueUploads(const QStringList& files);
    const QStringList& QueuedUploads() const { return startFiles_; }

    // The window rectangle kept in "options"/"position".
    static QRect ParsePosition(const QString& text, const QSize& screen);
    static QString FormatPosition(const QRect& r);
    // `r` moved (and shrunk) into the work area `area`, its window frame
    // included; the first window's rectangle on a work area.
    static QRect PlaceOnScreen(QRect r, const QRect& area);
    static QRect FirstPlacement(const QRect& area);

  protected:
    bool event(QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    QAction* MakeAction(int command, int textId, const QKeySequence& key = QKeySequence());
    void BuildMenus();
    void BuildToolbar();
    void BuildStatusBar();
    void OnCommand(int command);
    void OnWorkerDone(const device::JobEnd& end);
    // The connection dialog with the settings; true when they were changed.
    bool RunConnectionDialog();
    void SetFilterMode(int mode);
    void OnMemorySelection(int bit, bool on);
    void SelectFilterCode(bool creator);
    void FillRecentMenu(QMenu* menu, RecentList which);
    void SwitchShellExtension(bool on);
    void ShowAbout();
    // The USB detection command (frame_usb.cpp).
    bool UsbDetectionAvailable() const;
    void OnDetectUsb();
    // The transfer commands (frame_transfers.cpp).
    void SetDefaultQuestions();
    bool TransferCommandEnabled(int command, bool* handled);
    bool OnTransferCommand(int command);
    void DownloadCommand();
    void RecentDownload(int index);
    void DownloadSelection();
    void SayNothingSelected();
    void OpenRow(int rowIndex);
    void StartDownload(bool toOpenFolder);
    void PrepareDownloadConversions(bool staged);
    void DownloadEnded();
    void SaveDownloadedFileTo(const QString& file);
    void UploadCommand();
    void RecentUpload(int index);
    // `asDatabase`: the name a database made by a module takes (the file
    // opened from that database going back to it).
    void UploadFiles(const QStringList& files, const std::string& asDatabase = {});
    void UploadQueuedFiles();
    void DeleteCommand();
    void NewFolderCommand();
    // The dialog commands (frame_dialogs.cpp).
    bool DialogCommandEnabled(int command, bool* handled);
    bool OnDialogCommand(int command);
    void PropertiesCommand();
    void TransferEnded(int code);
    void SetUpDesktopExchange();
    bool DesktopCommandEnabled(int command, bool* handled, bool* checked);
    // The rows of list entries as files (none when they cannot be had now).
    QMimeData* MakeRowData(const QList<int>& positions, bool clipboard);
    // Opens the downloaded pending-open file on the desktop and watches it.
    void OpenPendingFile();
    void OnFileModified(quint32 id, const QString& path);
    // Backup and restore (frame_backup.cpp).
    bool BackupCommandEnabled(int command, bool* handled);
    bool OnBackupCommand(int command);
    QString ProposedBackupFolder() const;
    // Whether the folder holds a backup of the handheld connected, or the
    // user wants to go on with somebody else's.
    bool BackupOfThisHandheld(const QString& folder, bool restore);
    void BackupCommand();
    void RestoreCommand();
    void ShowHelp();
    // Where the window opens (frame_placement.cpp).
    void PlaceWindow();
    void SavePlacement();
    // The keys of Linux desktops beside the program's own (frame_keys.cpp).
    void AddDesktopKeys();
    void RenameCommand();
    // The line's state in status pane 1 (frame_line_state.cpp).
    void ConnectLineState();
    void ShowLinkState();
    void ShowListProgress();
    void TellLineTrouble(const QString& text);

    AppContext* app_;
    CRowListDoc* doc_;
    CRowListView* view_ = nullptr;
    std::map<int, QAction*> actions_;
    QStringList downloads_;
    QStringList uploads_;
    QStringList openedFiles_;
    QStringList startFiles_;
    QString pendingOpen_;
    // The database the watched opened file was made of (main memory only).
    std::string openedDatabase_;
    QString idleText_;
    bool positionPending_ = true;
    bool firstRun_ = false;
    bool askingReload_ = false;
    CStatusPane* idleLabel_ = nullptr;
    CStatusPane* pane1_ = nullptr;
    QLabel* indicators_[3] = {};
    QTimer* timer_ = nullptr;
    QMenu* uploadMenu_ = nullptr;
    QMenu* downloadMenu_ = nullptr;
    QMenu* viewMenu_ = nullptr;
    QMenu* cardMenu_ = nullptr;
    QActionGroup* filterGroup_ = nullptr;
    QActionGroup* autoGroup_ = nullptr;
    QActionGroup* viewGroup_ = nullptr;
    Questions ask_;
    // The conversions of the running upload (their files go when it has ended).
    std::unique_ptr<modhost::ConversionSession> uploadConversions_;
    // The conversions and the private folder of the running download.
    std::unique_ptr<modhost::ConversionSession> downloadConversions_;
    std::unique_ptr<device::DownloadStaging> downloadStaging_;
    std::unique_ptr<CDeviceCommands> deviceCommands_;  // frame_device.cpp
};
