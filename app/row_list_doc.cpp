#include "row_list_doc.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "app_events.h"
#include "app_strings.h"
#include "connection_dialog.h"
#include "device/card_workers.h"
#include "device/device_info.h"
#include "device/workers.h"
#include "manager_app.h"
#include "palmdata/palm_types.h"
#include "plink/dlp_requests.h"
#include "row_format.h"

using device::RowItem;
using device::RowList;

namespace {

std::string DbName(const RowItem& r) {
    return palm::NameText(r.info.name, sizeof r.info.name);
}

// Sets a promise once; answers Cancel when the box never got to be shown.
struct BoxAnswer {
    std::promise<int> promise;
    bool set = false;
    void Set(int v) {
        if (!set) {
            set = true;
            promise.set_value(v);
        }
    }
    ~BoxAnswer() { Set(device::kButtonCancel); }
};

}  // namespace

CRowListDoc::CRowListDoc(CManagerApp* app, QObject* parent)
    : QObject(parent),
      app_(app),
      state_(std::make_shared<device::SharedState>()),
      host_(std::make_shared<HostProxy>(this)) {
    lastTick_ = NowMs() - 60000;  // the first port is opened at once
    lastActivityTime_ = std::time(nullptr);
}

CRowListDoc::~CRowListDoc() {
    Disconnect();
    JoinWorker();
    if (workerThread_.joinable()) workerThread_.detach();
    if (waitThread_.joinable()) waitThread_.detach();
    host_->Detach();
}

void CRowListDoc::Abandon() {
    // Threads left running keep the old state and a host that no longer
    // reaches this document; the document goes on with fresh ones.
    host_->Detach();
    auto fresh = std::make_shared<device::SharedState>();
    fresh->memorySelection = state_->memorySelection;
    state_ = fresh;
    host_ = std::make_shared<HostProxy>(this);
}

// ---- the host the threads see ----------------------------------------------

CRowListDoc::HostProxy::HostProxy(CRowListDoc* doc) : doc_(doc) {}

void CRowListDoc::HostProxy::Detach() {
    std::lock_guard<std::mutex> lock(mutex_);
    doc_ = nullptr;
}

std::future<int> CRowListDoc::HostProxy::ShowErrorBox(const std::string& message, device::BoxStyle style) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (doc_) return doc_->ShowErrorBox(message, style);
    std::promise<int> p;
    p.set_value(device::kButtonCancel);
    return p.get_future();
}

void CRowListDoc::HostProxy::PostWorkerDone(int code, int flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (doc_) doc_->PostWorkerDone(code, flag);
}

void CRowListDoc::HostProxy::PostHandheldConnected() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (doc_) doc_->PostHandheldConnected();
}

int CRowListDoc::HostProxy::ReadSettingInt(const std::string& section, const std::string& name,
                                           int fallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    return doc_ ? doc_->ReadSettingInt(section, name, fallback) : fallback;
}

void CRowListDoc::HostProxy::WriteSettingInt(const std::string& section, const std::string& name, int value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (doc_) doc_->WriteSettingInt(section, name, value);
}

std::string CRowListDoc::HostProxy::ReadSettingText(const std::string& section, const std::string& name,
                                                    const std::string& fallback) {
    std::lock_guard<std::mutex> lock(mutex_);
    return doc_ ? doc_->ReadSettingText(section, name, fallback) : fallback;
}

void CRowListDoc::HostProxy::WriteSettingText(const std::string& section, const std::string& name,
                                              const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (doc_) doc_->WriteSettingText(section, name, value);
}

std::int64_t CRowListDoc::NowMs() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void CRowListDoc::PostToWindow(QEvent* e) {
    QObject* target = mainWindow_ ? mainWindow_.data() : static_cast<QObject*>(this);
    QCoreApplication::postEvent(target, e);
}

bool CRowListDoc::event(QEvent* e) {
    // Without a frame the document handles its own messages (tests).
    if (e->type() == kHandheldConnectedEvent) {
        auto* ev = static_cast<HandheldConnectedEvent*>(e);
        if (IsCurrentGeneration(ev->generation)) OnHandheldConnected();
        return true;
    }
    if (e->type() == kWorkerDoneEvent) {
        auto* ev = static_cast<WorkerDoneEvent*>(e);
        if (IsCurrentGeneration(ev->generation)) OnWorkerDone(ev->code, ev->flag);
        return true;
    }
    return QObject::event(e);
}

// ---- WorkerHost ----------------------------------------------------------

std::future<int> CRowListDoc::ShowErrorBox(const std::string& message, device::BoxStyle style) {
    auto answer = std::make_shared<BoxAnswer>();
    std::future<int> result = answer->promise.get_future();
    QString text = QString::fromStdString(message);
    QMetaObject::invokeMethod(
        this,
        [this, answer, text, style] {
            QWidget* parent = qobject_cast<QWidget*>(mainWindow_.data());
            auto* box =
                new QMessageBox(QMessageBox::Warning, AppTitle(), text,
                                style == device::BoxStyle::kOkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                                     : QMessageBox::Ok,
                                parent);
            box->setObjectName(QStringLiteral("DeviceErrorBox"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            QObject::connect(box, &QMessageBox::finished, box, [answer, box](int) {
                QAbstractButton* clicked = box->clickedButton();
                bool ok = clicked && box->buttonRole(clicked) == QMessageBox::AcceptRole;
                answer->Set(ok ? device::kButtonOk : device::kButtonCancel);
            });
            box->open();
        },
        Qt::QueuedConnection);
    return result;
}

void CRowListDoc::PostWorkerDone(int code, int flag) {
    PostToWindow(new WorkerDoneEvent(code, flag, workerGeneration_.load()));
}

void CRowListDoc::PostHandheldConnected() {
    PostToWindow(new HandheldConnectedEvent(workerGeneration_.load()));
}

int CRowListDoc::ReadSettingInt(const std::string& section, const std::string& name, int fallback) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    return app_->Settings().GetNumber(section, name, fallback);
}

void CRowListDoc::WriteSettingInt(const std::string& section, const std::string& name, int value) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    app_->Settings().SetNumber(section, name, value);
}

std::string CRowListDoc::ReadSettingText(const std::string& section, const std::string& name,
                                         const std::string& fallback) {
    // The virtual handheld of --sim is this run's port; the store keeps the
    // user's own choice.
    if (section == "connection" && name == "device" && !app_->PortOverride().empty())
        return app_->PortOverride();
    std::lock_guard<std::mutex> lock(settingsLock_);
    return app_->Settings().GetText(section, name, fallback);
}

void CRowListDoc::WriteSettingText(const std::string& section, const std::string& name,
                                   const std::string& value) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    app_->Settings().SetText(section, name, value);
}

// ---- busy state ------------------------------------------------------------

bool CRowListDoc::IsBusy() {
    bool onlyBackground;
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        onlyBackground = runningCount_ != 0 && backgroundCount_ != 0;
        if (!onlyBackground) return runningCount_ != 0;
    }
    WaitForBackgroundWorker();
    return false;
}

bool CRowListDoc::IsBusyNoWait() {
    std::lock_guard<std::mutex> lock(counterLock_);
    if (runningCount_ != 0 && backgroundCount_ != 0) return false;
    return runningCount_ != 0;
}

bool CRowListDoc::IsIdle() {
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        if (runningCount_ != 0) return false;
    }
    return NowMs() - lastTick_ > timing_.idleBeforeOpen.count();
}

void CRowListDoc::WaitForBackgroundWorker() {
    if (!state_->backgroundWorkerRunning.TryWait()) return;
    // The background worker ends with workerFinished; its WM_WORKER_DONE
    // comes later and is recognised as stale by runningCount > 1. A worker
    // that never signals (lost link) is waited for as long as the disconnect
    // would wait.
    for (int i = 0; i < timing_.workerStopRounds * 2; ++i) {
        if (state_->workerFinished.Wait(timing_.workerStopRound)) return;
    }
}

bool CRowListDoc::CardPresent() const {
    if (!cardsSupported_) return false;
    for (auto ref : state_->volumeRefs)
        if (ref != 0) return true;
    return false;
}

const RowItem* CRowListDoc::FindRowByIndex(int index) const {
    // Rows are renumbered after every change, so the index is the position.
    if (index >= 0 && index < int(rows_.size()) && rows_[size_t(index)].index == index)
        return &rows_[size_t(index)];
    for (const RowItem& r : rows_)
        if (r.index == index) return &r;
    return nullptr;
}

// ---- worker threads --------------------------------------------------------

void CRowListDoc::StartWorker(WorkerFn fn) {
    std::lock_guard<std::mutex> lock(workerLock_);
    if (workerThread_.joinable()) {
        // The previous worker has posted its end already (it is its last
        // action), so this join is short.
        workerThread_.join();
    }
    workerGeneration_ = generation_.load();
    auto done = std::make_shared<std::promise<void>>();
    workerEnd_ = done->get_future();
    workerKeep_ = std::make_shared<Keep>();
    // The thread holds what it uses: should it ever have to be abandoned,
    // the state, the host and the connection stay alive until it ends.
    workerThread_ = std::thread([fn, done, state = state_, host = host_, keep = workerKeep_] {
        fn(*state, *host);
        done->set_value();
    });
}

bool CRowListDoc::WaitWorkerEnd(std::chrono::milliseconds limit) {
    if (!workerEnd_.valid()) return true;
    return workerEnd_.wait_for(limit) == std::future_status::ready;
}

void CRowListDoc::JoinWorker() {
    std::lock_guard<std::mutex> lock(workerLock_);
    if (workerThread_.joinable()) {
        if (!workerEnd_.valid() ||
            workerEnd_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            workerThread_.join();
    }
}

void CRowListDoc::StartWaitThread() {
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        runningCount_ += 1;
    }
    workerGeneration_ = generation_.load();
    auto done = std::make_shared<std::promise<void>>();
    waitEnd_ = done->get_future();
    waitKeep_ = std::make_shared<Keep>();
    waitThread_ = std::thread([done, state = state_, host = host_, keep = waitKeep_] {
        device::WaitForHandheld(*state, *host);
        done->set_value();
    });
}

void CRowListDoc::StopWaitThread() {
    if (!waitThread_.joinable()) return;
    state_->stopWaiting.Set();
    bool ended = waitEnd_.wait_for(std::chrono::milliseconds(250 * 7)) == std::future_status::ready;
    if (ended) {
        waitThread_.join();
    } else {
        // A thread stuck in the line is left to end by itself with the
        // state it holds.
        waitThread_.detach();
        if (waitKeep_) waitKeep_->connection = std::move(connection_);
        Abandon();
    }
    state_->stopWaiting.Reset();
}

// ---- lifecycle -------------------------------------------------------------

void CRowListDoc::OnTimer() {
    // A dialog opened from a tick runs its own event loop, in which the
    // timer keeps ticking: those ticks wait for the dialog.
    if (inTimer_) return;
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(inTimer_);
    if (!connection_) {
        if (app_->GetNumber("options", "FirstStart", 0) == 0) {
            app_->SetNumber("options", "FirstStart", 1);
            ConnectionSettingsCommand();
        }
        if (IsIdle()) {
            std::string port = device::ConfiguredPortName(*this);
            std::int32_t speed = device::ConfiguredSpeed(*this);
            connection_ = device::DeviceConnection::Open(port, false, true, speed);
            state_->connection = connection_.get();
            StartWaitThread();
            emit UpdateAllViews(kHintRebuild);
        }
        return;
    }
    if (connected_) {
        if (IsIdle()) {
            int result = 0;
            if (detailsPending_) {
                RequestDetails(4);
            } else {
                result = connection_->KeepAlive();
            }
            if (result == -1) {
                Disconnect();
                return;
            }
            int minutes = app_->GetNumber("option", "autodisconnect", 0);
            if (minutes != 0 && lastActivityTime_ + minutes * timing_.secondsPerMinute < std::time(nullptr)) {
                Disconnect();
                return;
            }
            lastTick_ = NowMs();
        }
        return;
    }
    if (!connection_->IsOpen()) {
        if (openRetries_ < timing_.deadSocketTicks - 1) {
            openRetries_ += 1;
            return;
        }
        // The port could not be opened: start again after the idle time.
        StopWaitThread();
        DropConnection();
        openRetries_ = 0;
        lastTick_ = NowMs();
    }
}

void CRowListDoc::DropConnection() {
    state_->connection = nullptr;
    if (connection_) connection_->Close();
    connection_.reset();
    std::lock_guard<std::mutex> lock(counterLock_);
    runningCount_ = 0;
    backgroundCount_ = 0;
    connected_ = false;
}

void CRowListDoc::OnHandheldConnected() {
    if (!connection_) return;
    if (waitThread_.joinable()) {
        waitEnd_.wait_for(std::chrono::milliseconds(500));
        if (waitEnd_.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
            waitThread_.join();
        else
            waitThread_.detach();
    }
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        if (runningCount_ > 0) runningCount_ -= 1;
    }
    connected_ = true;
    state_->connection = connection_.get();
    // The identification is a series of requests that a slow handheld can
    // take its time over: it runs on the worker thread, and the window stays
    // busy (runningCount 1) until it has ended.
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        runningCount_ += 1;
    }
    emit WaitCursor(true);
    StartWorker(&IdentifyWorker);
}

void CRowListDoc::IdentifyWorker(device::SharedState& state, device::WorkerHost& host) {
    device::IdentifyHandheld(state, host);
    if (device::DeviceConnection* c = state.connection.load()) {
        plink::DlpBeginOperation(c->Socket());
        if (state.cardsSupported) device::ReadVolumeTable(state, *c);
    }
    host.PostWorkerDone(kWorkerIdentified, 0);
}

void CRowListDoc::OnIdentified() {
    JoinWorker();
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        if (runningCount_ > 0) runningCount_ -= 1;
    }
    cardsSupported_ = state_->cardsSupported;
    state_->memoryPartsInList = app_->MemorySelection();
    state_->memorySelection = app_->MemorySelection();
    emit WaitCursor(false);
    ShowDatabaseList(false);
}

void CRowListDoc::ReadVolumes() {
    if (connection_) device::ReadVolumeTable(*state_, *connection_);
}

void CRowListDoc::Disconnect() {
    if (connected_) {
        if (IsBusyNoWait() || workerThread_.joinable()) {
            emit WaitCursor(true);
            state_->stopWaiting.Set();
            if (connection_) connection_->cancelRequested = true;
            bool ended = false;
            for (int i = 0; i < timing_.workerStopRounds && !ended; ++i) {
                ended = WaitWorkerEnd(timing_.workerStopRound);
                if (!ended) std::this_thread::sleep_for(timing_.workerStopRound);
            }
            {
                std::lock_guard<std::mutex> lock(workerLock_);
                if (workerThread_.joinable()) {
                    if (ended) {
                        workerThread_.join();
                    } else {
                        // Never kill a worker mid-write: let it run into the
                        // closed link and keep what it still uses alive.
                        workerThread_.detach();
                        if (workerKeep_) workerKeep_->connection = std::move(connection_);
                        Abandon();
                    }
                }
            }
            state_->stopWaiting.Reset();
            emit WaitCursor(false);
        }
        if (connection_ && connection_->IsOpen()) plink::DlpEndConnection(connection_->Socket(), 0);
        SetTitle(std::string());
    } else {
        StopWaitThread();
    }
    generation_ += 1;  // events still on their way belong to the old link
    DropConnection();
    detailsPending_ = true;
    state_->memoryPartsInList = 0;
    rows_.clear();
    state_->resultList.clear();
    state_->detailsList.clear();
    state_->downloadSnapshot.clear();
    state_->dbListCache.clear();
    state_->changedRows.clear();
    cardPath_ = "/";
    cardMode_ = false;
    state_->currentVolume = -1;
    lastTick_ = NowMs();
    state_->workerFinished.Reset();
    state_->backgroundWorkerRunning.Reset();
    emit UpdateAllViews(kHintRebuild);
}

void CRowListDoc::ConnectionSettingsCommand() {
    bool accepted;
    if (connectionDialog) {
        accepted = connectionDialog();
    } else {
        CConnectionDlg dlg(qobject_cast<QWidget*>(mainWindow_.data()));
        dlg.portIndex = app_->GetNumber("connection", "port", 0);
        dlg.speedIndex = app_->GetNumber("connection", "speed", 4);
        dlg.compatible = app_->GetNumber("connection", "compatible", 0) != 0;
        dlg.devicePath = QString::fromStdString(app_->GetText("connection", "device", ""));
        dlg.netAddress = QString::fromStdString(app_->GetText("connection", "netaddr", ""));
        dlg.netPort = app_->GetNumber("connection", "netport", 14238);
        accepted = dlg.exec() == QDialog::Accepted;
        if (accepted) {
            app_->SetNumber("connection", "port", dlg.portIndex);
            app_->SetNumber("connection", "speed", dlg.speedIndex);
            app_->SetNumber("connection", "compatible", dlg.compatible ? 1 : 0);
            app_->SetText("connection", "device", dlg.devicePath.trimmed().toStdString());
            app_->SetText("connection", "netaddr", dlg.netAddress.trimmed().toStdString());
            app_->SetNumber("connection", "netport", dlg.netPort);
        }
    }
    if (accepted) {
        // A port chosen now replaces the one of --sim for the rest of the run.
        app_->SetPortOverride(std::string());
        Disconnect();
    }
}

// ---- commands --------------------------------------------------------------

void CRowListDoc::SetTitle(const std::string& text) {
    QString title = AppTitle();
    if (!text.empty()) title += QStringLiteral(" - ") + PalmText(text);
    emit TitleChanged(title);
}

void CRowListDoc::ShowDatabaseList(bool reload) {
    WaitForBackgroundWorker();
    if (IsBusy()) return;
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        runningCount_ += 1;
    }
    emit WaitCursor(true);
    state_->resultList.clear();
    cardMode_ = false;
    SetTitle(std::string());
    detailsPending_ = true;
    if (reload) state_->dbListCache.clear();
    if (!state_->dbListCache.empty()) {
        state_->resultList = state_->dbListCache;
        PostToWindow(new WorkerDoneEvent(device::WORKER_DBLIST, 0, generation_.load()));
        return;
    }
    state_->memorySelection = app_->MemorySelection();
    StartWorker(&device::ReadDatabaseListWorker);
}

void CRowListDoc::OpenCardFolder(const std::string& name) {
    std::string path = cardPath_;
    if (name == "..") {
        auto slash = cardPath_.rfind('/');
        path = (slash == std::string::npos || slash == 0) ? "/" : cardPath_.substr(0, slash);
    } else if (name == "/") {
        path = "/";
    } else if (!name.empty()) {
        path = (cardPath_ == "/" ? cardPath_ : cardPath_ + "/") + name;
    }
    if (name.empty()) {
        state_->currentVolume = -1;
        if (cardsSupported_) ReadVolumes();
    }
    if (!cardMode_) {
        state_->dbListCache = rows_;
    }
    state_->workerCardFolder = path;
    cardMode_ = true;
    detailsPending_ = true;
    WaitForBackgroundWorker();
    if (IsBusy()) return;
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        runningCount_ += 1;
    }
    emit WaitCursor(true);
    state_->resultList.clear();
    StartWorker(&device::ListCardFolderWorker);
}

int CRowListDoc::SelectVolume(int index) {
    int previous = state_->currentVolume;
    if (index >= 0 && index < device::kVolumeSlots) state_->currentVolume = index;
    return previous;
}

void CRowListDoc::ReadMissingMemoryPart() {
    const int selection = app_->MemorySelection();
    if (selection != 3 || IsCardView()) {
        emit UpdateAllViews(kHintRebuild);
        return;
    }
    WaitForBackgroundWorker();
    if (IsBusy()) return;
    if (!connected_) {
        emit UpdateAllViews(kHintRebuild);
        return;
    }
    int missing = 0;
    if (!(state_->memoryPartsInList & device::kMemoryRom)) missing |= device::kMemoryRom;
    if (!(state_->memoryPartsInList & device::kMemoryRam)) missing |= device::kMemoryRam;
    if (missing == 0) {
        emit UpdateAllViews(kHintRebuild);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        runningCount_ += 1;
    }
    emit WaitCursor(true);
    state_->missingParts = missing;
    state_->resultList.clear();
    StartWorker(&device::ReadMissingListPartWorker);
}

void CRowListDoc::RequestDetails(int count) {
    if (IsBusy()) return;
    state_->detailsList.clear();
    for (const RowItem& r : rows_) {
        if (int(state_->detailsList.size()) >= count) break;
        if (!r.detailsLoaded) state_->detailsList.push_back(r);
    }
    if (state_->detailsList.empty()) {
        detailsPending_ = false;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        runningCount_ += 1;
        backgroundCount_ += 1;
    }
    state_->targetFolder = app_->GetIconsFolder();
    state_->backgroundWorkerRunning.Set();
    if (cardsSupported_ && cardMode_) {
        StartWorker(&device::ReadCardDetailsWorker);
        return;
    }
    StartWorker(&device::ReadDetailsWorker);
}

bool CRowListDoc::BeginForegroundCommand() {
    WaitForBackgroundWorker();
    if (IsBusy() || !connection_ || !connected_) return false;
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        runningCount_ += 1;
    }
    state_->resultList.clear();
    connection_->items.Rewind();
    connection_->cardItems.Rewind();
    return true;
}

void CRowListDoc::SetArgumentPath(const std::string& path, char separator) {
    argumentPath_ = path;
    if (argumentPath_.empty() || argumentPath_.back() != separator) argumentPath_ += separator;
}

static std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

void CRowListDoc::Download() {
    if (!BeginForegroundCommand()) return;
    state_->targetFolder = argumentPath_;
    if (IsCardView()) {
        state_->workerCardFolder = WithSlash(cardPath_);
        StartWorker(&device::DownloadCardFilesWorker);
    } else {
        state_->downloadSnapshot = rows_;
        StartWorker(&device::DownloadDatabasesWorker);
    }
}

bool CRowListDoc::Upload() {
    if (!BeginForegroundCommand()) return false;
    if (IsCardView()) {
        state_->targetFolder = WithSlash(cardPath_);
        state_->workerCardFolder = WithSlash(cardPath_);
        StartWorker(&device::UploadToCardWorker);
    } else {
        state_->targetFolder = app_->GetIconsFolder();
        StartWorker(&device::InstallFilesWorker);
    }
    return true;
}

void CRowListDoc::Delete() {
    if (!BeginForegroundCommand()) return;
    if (IsCardView()) {
        state_->workerCardFolder = WithSlash(cardPath_);
        StartWorker(&device::DeleteCardFilesWorker);
    } else {
        StartWorker(&device::DeleteDatabasesWorker);
    }
}

void CRowListDoc::NewFolder(const std::string& name) {
    if (!IsCardView() || !BeginForegroundCommand()) return;
    state_->workerCardFolder = WithSlash(cardPath_) + name;
    StartWorker(&device::NewCardFolderWorker);
}

void CRowListDoc::Renumber() {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i].index = int(i);
}

void CRowListDoc::MergeDatabaseList() {
    const std::string suffix = device::LocaleSuffix(state_->languageCode, state_->countryCode);
    auto first = [&](const RowItem& r) {
        if (r.kind == device::RowKind::kCardFile) {
            const std::string& n = r.cardName;
            return r.IsFolder() || (n.size() >= 4 && n.compare(n.size() - 4, 4, ".prc") == 0);
        }
        const auto t = r.info.type;
        if (IsApplType(t)) return true;
        if (t == kTypePqa || r.info.creator == kCreatorClipper) return true;
        if (t == kTypeOverlay) return suffix.empty() || DbName(r).find(suffix) != std::string::npos;
        return false;
    };
    RowList ordered;
    ordered.reserve(state_->resultList.size());
    for (RowItem& r : state_->resultList)
        if (first(r)) ordered.push_back(std::move(r));
    for (RowItem& r : state_->resultList)
        if (!first(r)) ordered.push_back(std::move(r));
    rows_ = std::move(ordered);
    Renumber();
    state_->resultList.clear();
}

void CRowListDoc::OnWorkerDone(int code, int flag) {
    if (code == kWorkerIdentified) {
        OnIdentified();
        return;
    }
    JoinWorker();
    lastTick_ = NowMs();
    WriteSettingInt("debug", "CurrentCommand", -1);
    int hint = kHintStateOnly;
    rowsBusy_ += 1;
    switch (code) {
        case device::WORKER_DBLIST:
            MergeDatabaseList();
            hint = kHintRebuild;
            break;
        case device::WORKER_INSTALL:
            for (RowItem& r : state_->resultList) {
                r.index = int(rows_.size());
                rows_.push_back(std::move(r));
            }
            state_->resultList.clear();
            detailsPending_ = true;
            hint = kHintRebuild;
            break;
        case device::WORKER_REMOVE:
            for (const RowItem& gone : state_->resultList) {
                const std::string name = gone.Name();
                auto it = std::find_if(rows_.begin(), rows_.end(), [&](const RowItem& r) {
                    return r.Name() == name &&
                           (gone.info.creator == 0 || gone.info.creator == r.info.creator) &&
                           (gone.info.type == 0 || gone.info.type == r.info.type);
                });
                if (it != rows_.end()) rows_.erase(it);
            }
            state_->resultList.clear();
            Renumber();
            hint = kHintRebuild;
            break;
        case device::WORKER_CARD_FOLDER:
            if (flag == 0) {
                rows_ = std::move(state_->resultList);
                state_->resultList.clear();
                Renumber();
                cardPath_ = state_->workerCardFolder;
                if (cardPath_.size() > 1 && cardPath_.back() == '/') cardPath_.pop_back();
                SetTitle(cardPath_);
                hint = kHintRebuild;
            } else {
                hint = kHintStateOnly;
            }
            break;
        case device::WORKER_ROM:
        case device::WORKER_DOWNLOAD:
            state_->resultList.clear();
            break;
        case device::WORKER_DETAILS: {
            bool stale;
            {
                std::lock_guard<std::mutex> lock(counterLock_);
                stale = runningCount_ > 1;
                if (stale) {
                    runningCount_ -= 1;
                    backgroundCount_ -= 1;
                }
            }
            if (stale) {
                // A user command started meanwhile; these rows are asked again.
                state_->backgroundWorkerRunning.Reset();
                state_->workerFinished.Reset();
                rowsBusy_ -= 1;
                return;
            }
            const bool localeKnown = state_->languageCode != -1 && state_->countryCode != -1;
            for (const RowItem& d : state_->detailsList) {
                if (!d.detailsLoaded) continue;
                if (d.index < 0 || d.index >= int(rows_.size())) continue;
                rows_[size_t(d.index)].AssignFromWorker(d);
                if (localeKnown && d.kind == device::RowKind::kDatabase && d.info.type == kTypeOverlay) {
                    for (RowItem& app : rows_) {
                        if (app.info.creator != d.info.creator || !IsApplType(app.info.type)) continue;
                        std::string expected = DbName(app) + "_" +
                                               device::LanguageText(state_->languageCode) +
                                               device::CountryText(state_->countryCode);
                        if (expected == DbName(d)) {
                            app.appName = d.appName;
                            app.hasLocalizedName = true;
                        }
                        break;
                    }
                }
            }
            state_->detailsList.clear();
            if (flag == 1) {
                rowsBusy_ -= 1;
                detailsPending_ = false;
                Disconnect();
                return;
            }
            lastTick_ = NowMs() - std::int64_t(ReadSettingInt("options", "Refresh", 5)) * 1000;
            hint = kHintRowsUpdated;
            break;
        }
        case device::WORKER_NEW_FOLDER:
            if (!state_->resultList.empty()) {
                std::string n = state_->resultList.front().Name();
                auto slash = n.rfind('/');
                if (slash != std::string::npos) n = n.substr(slash + 1);
                rows_.insert(rows_.begin(), RowItem(n, device::kCardAttrFolder));
                Renumber();
            }
            hint = kHintRebuild;
            break;
        case device::WORKER_ATTRIBUTES:
            for (const RowItem& c : state_->changedRows)
                if (c.index >= 0 && c.index < int(rows_.size())) rows_[size_t(c.index)].AssignFromWorker(c);
            state_->changedRows.clear();
            hint = kHintRowsUpdated;
            break;
        case device::WORKER_DBLIST_APPEND:
            for (RowItem& r : state_->resultList) rows_.push_back(std::move(r));
            Renumber();
            state_->resultList.clear();
            detailsPending_ = true;
            state_->memoryPartsInList = app_->MemorySelection();
            hint = kHintRebuild;
            break;
        case device::WORKER_IMPORT:
            state_->dbListCache.clear();
            break;
        default:
            break;
    }
    rowsBusy_ -= 1;
    if (connection_ && connection_->cancelRequested) {
        for (int i = connection_->items.Count() + 1; i > 0; --i) connection_->items.Advance();
        for (int i = connection_->cardItems.Count() + 1; i > 0; --i) connection_->cardItems.Advance();
        connection_->cancelRequested = false;
    }
    {
        std::lock_guard<std::mutex> lock(counterLock_);
        if (runningCount_ > 0) runningCount_ -= 1;
        if (backgroundCount_ > 0) backgroundCount_ -= 1;
    }
    emit UpdateAllViews(hint);
    if (code != device::WORKER_DETAILS) lastActivityTime_ = std::time(nullptr);
    emit WaitCursor(false);
    state_->backgroundWorkerRunning.Reset();
    state_->workerFinished.Reset();

    QWidget* parent = qobject_cast<QWidget*>(mainWindow_.data());
    auto inform = [&](int ok, int okText) {
        if (ok)
            QMessageBox::information(parent, AppTitle(), Str(okText));
        else
            QMessageBox::critical(parent, AppTitle(), Str(61266));
    };
    switch (code) {
        case device::WORKER_FORMAT:
            OpenCardFolder(std::string());
            inform(flag, 61267);
            break;
        case device::WORKER_CARD_FOLDER:
            if (flag == 1) ShowDatabaseList(false);
            break;
        case device::WORKER_BACKUP:
            inform(flag, 61263);
            break;
        case device::WORKER_RESTORE:
            inform(flag, 61264);
            break;
        default:
            break;
    }
}

// ---- accessors -------------------------------------------------------------

std::string CRowListDoc::PortName() const {
    if (connection_) return connection_->PortName();
    return device::ConfiguredPortName(const_cast<CRowListDoc&>(*this));
}

std::string CRowListDoc::UserName() const {
    return palm::NameText(state_->userInfo.userName, sizeof state_->userInfo.userName);
}

std::int64_t CRowListDoc::TotalBytes() const {
    if (IsCardView() && state_->currentVolume >= 0)
        return state_->volumes[size_t(state_->currentVolume)].totalBytes;
    return connection_ ? std::int64_t(connection_->storage.ramSize) : 0;
}

std::int64_t CRowListDoc::FreeBytes() const {
    if (IsCardView() && state_->currentVolume >= 0) {
        const auto& v = state_->volumes[size_t(state_->currentVolume)];
        return std::int64_t(v.totalBytes) - std::int64_t(v.usedBytes);
    }
    return connection_ ? std::int64_t(connection_->storage.freeRam) : 0;
}

bool CRowListDoc::VolumePresent(int index) const {
    return index >= 0 && index < device::kVolumeSlots && state_->volumeRefs[size_t(index)] != 0;
}

std::string CRowListDoc::VolumeLabel(int index) const {
    return VolumePresent(index) ? state_->volumes[size_t(index)].label : std::string();
}

std::string CRowListDoc::VolumeMediaName(int index) const {
    return VolumePresent(index) ? device::MediaName(state_->volumes[size_t(index)].info.mediaType)
                                : std::string();
}
