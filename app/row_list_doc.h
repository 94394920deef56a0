#pragma once
// CRowListDoc: the single document. It owns the rows the list shows, the one
// DeviceConnection and the state it shares with the workers, drives the
// link's lifecycle from the frame's 300 ms timer, starts every device
// command on a worker thread and merges the worker's result when its
// WM_WORKER_DONE arrives. It is the workers' host: their error boxes, their
// end and the handheld's arrival come to the user-interface thread as
// posted events.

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
#include "device/row_item.h"
#include "device/shared_state.h"
#include "device/worker_host.h"

class CManagerApp;

// The end of the identification after the handheld has connected (a code
// of this program, beside the worker result codes 0 to 15).
inline constexpr int kWorkerIdentified = 100;

// View update hints.
enum UpdateHint : int { kHintRebuild = 0, kHintRowsUpdated = 1, kHintStateOnly = 3 };

class CRowListDoc : public QObject, public device::WorkerHost {
    Q_OBJECT
  public:
    explicit CRowListDoc(CManagerApp* app, QObject* parent = nullptr);
    ~CRowListDoc() override;

    // Where the posted events go (the main frame); the document itself when
    // none is set.
    void SetMainWindow(QObject* window) { mainWindow_ = window; }

    // ---- device::WorkerHost (called from worker threads) ----
    std::future<int> ShowErrorBox(const std::string& message, device::BoxStyle style) override;
    void PostWorkerDone(int code, int flag) override;
    void PostHandheldConnected() override;
    int ReadSettingInt(const std::string& section, const std::string& name, int fallback) override;
    void WriteSettingInt(const std::string& section, const std::string& name, int value) override;
    std::string ReadSettingText(const std::string& section, const std::string& name,
                                const std::string& fallback) override;
    void WriteSettingText(const std::string& section, const std::string& name,
                          const std::string& value) override;

    // ---- state ----
    bool IsBusy();
    bool IsBusyNoWait();  // the same test without waiting for background work
    bool IsIdle();
    void WaitForBackgroundWorker();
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
    device::SharedState& State() { return *state_; }
    device::DeviceConnection* Connection() const { return connection_.get(); }

    // ---- commands ----
    void ShowDatabaseList(bool reload);
    void OpenCardFolder(const std::string& name);
    int SelectVolume(int index);
    void ReadMissingMemoryPart();
    void RequestDetails(int count);
    // Device commands: the view has filled the connection's items before.
    void SetArgumentPath(const std::string& path, char separator);
    void Download();
    bool Upload();
    void Delete();
    void NewFolder(const std::string& name);
    void Disconnect();
    void ConnectionSettingsCommand();

    // ---- lifecycle (called by the frame) ----
    void OnTimer();
    void OnHandheldConnected();
    void OnWorkerDone(int code, int flag);
    // True when an event stamped with `generation` belongs to the link now.
    bool IsCurrentGeneration(unsigned generation) const { return generation == generation_; }

    // ---- accessors for status texts ----
    std::string PortName() const;
    std::string UserName() const;
    std::int64_t TotalBytes() const;
    std::int64_t FreeBytes() const;
    bool VolumePresent(int index) const;
    std::string VolumeLabel(int index) const;
    std::string VolumeMediaName(int index) const;
    int CurrentVolume() const { return IsCardView() ? state_->currentVolume : -1; }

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

  protected:
    bool event(QEvent* e) override;

  private:
    using WorkerFn = void (*)(device::SharedState&, device::WorkerHost&);
    static void IdentifyWorker(device::SharedState& state, device::WorkerHost& host);
    void OnIdentified();
    void StartWorker(WorkerFn fn);
    // Steps 1 to 3 of a foreground command; false when it must not start.
    bool BeginForegroundCommand();
    void JoinWorker();
    bool WaitWorkerEnd(std::chrono::milliseconds limit);
    void StartWaitThread();
    void StopWaitThread();
    void DropConnection();
    void ReadVolumes();
    void SetTitle(const std::string& text);
    void Renumber();
    void MergeDatabaseList();
    std::int64_t NowMs() const;
    void PostToWindow(QEvent* e);

    // What the worker and wait threads call: forwards to the document until
    // the document lets go of a thread that did not stop in time.
    class HostProxy : public device::WorkerHost {
      public:
        explicit HostProxy(CRowListDoc* doc);
        void Detach();
        std::future<int> ShowErrorBox(const std::string& message, device::BoxStyle style) override;
        void PostWorkerDone(int code, int flag) override;
        void PostHandheldConnected() override;
        int ReadSettingInt(const std::string& section, const std::string& name, int fallback) override;
        void WriteSettingInt(const std::string& section, const std::string& name, int value) override;
        std::string ReadSettingText(const std::string& section, const std::string& name,
                                    const std::string& fallback) override;
        void WriteSettingText(const std::string& section, const std::string& name,
                              const std::string& value) override;

      private:
        std::mutex mutex_;
        CRowListDoc* doc_;
    };
    struct Keep {
        std::unique_ptr<device::DeviceConnection> connection;
    };
    void Abandon();

    CManagerApp* app_;
    QPointer<QObject> mainWindow_;
    std::shared_ptr<device::SharedState> state_;
    std::shared_ptr<HostProxy> host_;
    std::shared_ptr<Keep> workerKeep_;
    std::shared_ptr<Keep> waitKeep_;
    std::unique_ptr<device::DeviceConnection> connection_;
    device::RowList rows_;

    bool connected_ = false;
    int rowsBusy_ = 0;
    std::int64_t lastTick_ = 0;
    std::thread workerThread_;
    std::future<void> workerEnd_;
    std::thread waitThread_;
    std::future<void> waitEnd_;
    std::mutex counterLock_;
    std::mutex workerLock_;
    int runningCount_ = 0;
    int backgroundCount_ = 0;
    bool cardMode_ = false;
    bool detailsPending_ = true;
    bool cardsSupported_ = false;
    int openRetries_ = 0;
    bool inTimer_ = false;
    std::int64_t lastActivityTime_ = 0;
    std::string argumentPath_;
    std::string cardPath_ = "/";
    std::string excludeList_;

    std::atomic<unsigned> generation_{1};
    std::atomic<unsigned> workerGeneration_{1};
    std::mutex settingsLock_;
    Timing timing_;
};
