#pragma once
// CRowListDoc: the single document. It owns the rows the list shows and the
// one DeviceConnection, drives the link's lifecycle from the frame's 300 ms
// timer and merges each command's results when its end arrives. The device
// library's JobRunner runs the threads and keeps the counts; the document
// gives it its services (error boxes on the user-interface thread, the
// settings) and hears of job ends and the handheld's arrival as posted
// events.

#include <QObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/device_connection.h"
#include "device/job_runner.h"
#include "device/row_item.h"
#include "device/shared_state.h"
#include "device/worker_host.h"

class AppContext;

// View update hints.
enum UpdateHint : int { kHintRebuild = 0, kHintRowsUpdated = 1, kHintStateOnly = 3 };

class CRowListDoc : public QObject, public device::WorkerServices, public device::JobListener {
    Q_OBJECT
  public:
    explicit CRowListDoc(AppContext& context, QObject* parent = nullptr);
    ~CRowListDoc() override;

    // Where the posted events go (the main frame); the document itself when
    // none is set.
    void SetMainWindow(QObject* window) { mainWindow_ = window; }

    // ---- device::WorkerServices and JobListener (called from worker threads) ----
    std::future<int> ShowErrorBox(const std::string& message, device::BoxStyle style) override;
    void JobEnded(const device::JobEnd& end) override;
    void HandheldConnected(unsigned generation) override;
    int ReadSettingInt(const std::string& section, const std::string& name, int fallback) override;
    void WriteSettingInt(const std::string& section, const std::string& name, int value) override;
    std::string ReadSettingText(const std::string& section, const std::string& name,
                                const std::string& fallback) override;
    void WriteSettingText(const std::string& section, const std::string& name,
                          const std::string& value) override;

    // ---- starting user commands ----
    // Every user command that starts a device worker goes through here, so
    // that none of them blocks the window while background work (row
    // details, attribute changes) runs. Runs `command` at once when nothing
    // runs. When only background work runs, it queues `command` and returns
    // at once; the command runs on the user-interface thread after that
    // work's end has been merged, and until then the wait cursor shows,
    // WaitingForWorker(true) tells the frame and IsBusy answers true. A
    // disconnect drops the queued command. Returns false when the command
    // is refused: a user command runs, another one waits already, or the
    // handheld is not connected yet.
    //   doc->RunWhenWorkerStopped([=] { doc->Download(); view->ShowProgress(...); });
    // The document's own commands (ShowDatabaseList, Download, ...) queue
    // themselves the same way when called directly.
    bool RunWhenWorkerStopped(std::function<void()> command);
    bool CommandWaiting() const { return bool(waitingCommand_); }

    // ---- state ----
    // Whether a user command must be refused now: a user command runs, one
    // waits for background work, or the link is being set up. Never waits.
    bool IsBusy() const;
    bool IsBusyNoWait() const { return IsBusy(); }
    // Background work (details, attribute changes) runs.
    bool BackgroundWorkRuns() const;
    bool IsIdle();
    bool IsConnected() const { return connected_; }
    bool IsCardView() const { return cardsSupported_ && cardMode_; }
    bool CardsSupported() const { return cardsSupported_; }
    bool CardPresent() const;
    bool DetailsPending() const { return detailsPending_; }
    void SetDetailsPending(bool on) { detailsPending_ = on; }
    bool HasConnection() const { return connection_ != nullptr; }

    const device::RowList& Rows() const { return rows_; }
    int RowCount() const { return int(rows_.size()); }
    const device::RowItem* FindRowByIndex(int index) const;
    const std::string& CardPath() const { return cardPath_; }
    device::SharedState& State() { return runner_->State(); }
    device::DeviceConnection* Connection() const { return connection_.get(); }

    // ---- commands ----
    void ShowDatabaseList(bool reload);
    void OpenCardFolder(const std::string& name);
    int SelectVolume(int index);
    void ReadMissingMemoryPart();
    void RequestDetails(int count);
    // Device commands: the view has filled the connection's items before.
    void SetArgumentPath(const std::string& path, char separator);
    const std::string& ArgumentPath() const { return argumentPath_; }
    void Download();
    // Download of the items into the open folder (GetOpenFolder), for
    // opening on the desktop.
    void DownloadToOpenFolder();
    bool Upload();
    void Delete();
    void NewFolder(const std::string& name);
    // Moves the card files of the items (full card paths) into the subfolder
    // of the current folder that SetArgumentPath named (".." the parent).
    void MoveOnCard();
    // Background: state.resultList holds copies of rows with the attributes
    // (and, on a card, the names) chosen; the rows change once the handheld
    // has taken them.
    void ApplyAttributes();
    // Card, ROM and copy commands; the view has filled the items of the
    // copies (rows "[%d] %s" to the card, card file names to main memory)
    // and of the ROM image (the file path).
    void FormatCard();
    void CopyToCard();
    void CopyToMainMemory();
    void SaveRomImage();
    // Background: send state.userInfo, or the label of the current volume's
    // table entry (after the background work that runs, if any).
    void WriteUserInfo();
    void SetVolumeLabel();
    // Backup into, and restore from, the folder of SetArgumentPath
    // (row_list_doc_backup.cpp). True when the worker was started; a backup
    // or restore that must not start says why in a message box.
    void SetExcludeList(const std::string& text) { excludeList_ = text; }
    bool Backup(bool withCards);
    bool Restore();
    void Disconnect();
    // The user's Disconnect: at once when no worker runs; else the worker
    // is cancelled and the link ends when it has stopped (or after the
    // time a disconnect waits), without blocking the window meanwhile.
    void RequestDisconnect();
    bool Disconnecting() const { return disconnecting_; }
    void ConnectionSettingsCommand();

    // ---- the file opened on the desktop (file_watch.cpp) ----
    // Watches `path` (the previous watch ends); FileModified tells of changes.
    void StartFileWatch(const std::string& path);
    void StopFileWatch();
    std::uint32_t FileWatchId() const { return watchId_; }
    std::string modifiedFilePath;

    // ---- the line's state, for the status bar and the not-connected row ----
    // What is wrong with the line, in the user's language: the port cannot
    // be opened (in use, no permission, no infrared stack, ...), the link
    // was lost, or the list could not be read completely. Empty while all
    // is well.
    const QString& LineTrouble() const { return lineTrouble_; }
    // While the database list is read: the databases read so far and the
    // number expected (0: not known). False when no list is being read.
    bool ListProgress(int* done, int* expected) const;

    // ---- lifecycle (called by the frame) ----
    void OnTimer();
    void OnHandheldConnected();
    void OnWorkerDone(const device::JobEnd& end);
    // True when an event stamped with `generation` belongs to the link now.
    bool IsCurrentGeneration(unsigned generation) const { return runner_->IsCurrent(generation); }

    // ---- accessors for status texts ----
    std::string PortName() const;
    std::string UserName() const;
    std::int64_t TotalBytes() const;
    std::int64_t FreeBytes() const;
    bool VolumePresent(int index) const;
    std::string VolumeLabel(int index) const;
    std::string VolumeMediaName(int index) const;
    int CurrentVolume() const { return IsCardView() ? State().currentVolume : -1; }

    // Time-outs as parameters, so the tests run in milliseconds.
    struct Timing {
        std::chrono::milliseconds idleBeforeOpen{5000};  // "more than 5 seconds" of IsIdle
        int deadSocketTicks = 10;
        std::chrono::milliseconds workerStopRound{200};
        int workerStopRounds = 30;
        int secondsPerMinute = 60;  // of the auto-disconnect minutes
    };
    Timing& Timings() { return timing_; }

    // Hooks for the connection dialog (tests replace it).
    std::function<bool()> connectionDialog;

  signals:
    // The views must update (hint: kHintRebuild, kHintRowsUpdated, kHintStateOnly).
    void UpdateAllViews(int hint);
    // The window title changed ("Tallowmere" or "Tallowmere - cardPath").
    void TitleChanged(const QString& title);
    // Begin/end of the wait cursor.
    void WaitCursor(bool on);
    // LineTrouble changed; with `tellUser` it is shown once as a message
    // too (the user has just chosen this connection).
    void LineTroubleChanged(const QString& text, bool tellUser);
    // A user command has been queued behind background work (true), or the
    // wait has ended (false: it runs now, or it was dropped).
    void WaitingForWorker(bool on);
    // The watched file `id` has changed on the desktop.
    void FileModified(quint32 id, const QString& path);

  protected:
    bool event(QEvent* e) override;

  private:
    const device::SharedState& State() const { return runner_->State(); }
    void OnIdentified(int flag);
    // Whether a user command may start now. When only background work
    // runs, `retry` is queued (RunWhenWorkerStopped) and the answer is false.
    bool ReadyToStart(std::function<void()> retry);
    // A foreground command may start (connected, nothing else running);
    // `retry` as for ReadyToStart.
    bool BeginForegroundCommand(std::function<void()> retry);
    // Runs the queued command once the background work has ended.
    void RunWaitingCommand();
    void DropWaitingCommand();
    // The line's state (doc_line_state.cpp).
    void SetLineTrouble(const QString& text, bool tellUser = false);
    // Shows why the port cannot be used (a tick with a connection that is
    // not connected).
    void CheckLine();
    // The link broke: the rows go and the not-connected row says so.
    void LinkLost();
    // After a job: false (and the link lost) when it broke during the job.
    bool LinkStillGood();
    void FinishDisconnect();
    // Begin/end of the wait cursor, counted so that a disconnect can end
    // those of the commands it cut short.
    void SetWaitCursor(bool on);
    void DropConnection();
    void ReadVolumes();
    void SetTitle(const std::string& text);
    void Renumber();
    void MergeJobResults(int code, int flag, int& hint);
    // The message at the end of a backup or restore; a restore shows the
    // handheld's list again first.
    void BackupOrRestoreEnded(int code, int flag);
    // A foreground command's refusal, in an error box over the main window.
    void Refuse(const QString& text);
    std::int64_t NowMs() const;
    void PostToWindow(QEvent* e);
    // The document's time-outs passed on to the runner.
    void ApplyTimings();

    AppContext& context_;
    QPointer<QObject> mainWindow_;
    std::unique_ptr<device::DeviceConnection> connection_;
    // After connection_: its threads are stopped before the connection goes.
    std::unique_ptr<device::JobRunner> runner_;
    device::RowList rows_;

    bool connected_ = false;
    int rowsBusy_ = 0;
    std::int64_t lastTick_ = 0;
    bool cardMode_ = false;
    bool detailsPending_ = true;
    bool cardsSupported_ = false;
    int openRetries_ = 0;
    bool inTimer_ = false;
    std::int64_t lastActivityTime_ = 0;
    std::string argumentPath_;
    std::string cardPath_ = "/";
    std::string excludeList_;
    std::function<void()> waitingCommand_;
    std::uint32_t watchId_ = 0;
    QString lineTrouble_;
    bool tellNextTrouble_ = false;
    bool disconnecting_ = false;
    bool readingList_ = false;
    int expectedListSize_ = 0;
    int waitCursorDepth_ = 0;

    std::mutex settingsLock_;
    Timing timing_;
};
