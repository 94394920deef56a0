/*
 * Keeps the rows of the list and drives the link to the handheld that fills them. OnTimer() opens
 * the port and does idle work; a connect event leads through identification to the first database
 * list. A command waits for background work to end, puts its arguments into State() and starts one
 * worker on runner_. The worker's end comes back as an event to OnWorkerDone(), which merges the
 * results into rows_ and tells the views. Disconnect() takes all of this back to the starting
 * state, from which OnTimer() opens the port again.
 */
#include "row_list_doc.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <ctime>
#include <filesystem>

#include "app_context.h"
#include "app_events.h"
#include "app_strings.h"
#include "device/card_workers.h"
#include "device/device_info.h"
#include "device/lifecycle.h"
#include "device/rom_backup.h"
#include "device/workers.h"
#include "palmdata/palm_types.h"
#include "plink/dlp_requests.h"
#include "row_format.h"

using device::RowItem;
using device::RowList;

namespace {

// Sets a promise once; answers Cancel when the box never got to be shown.
struct BoxAnswer {
    // A promise throws when it is set twice, and both the box's finished signal and the destructor
    // call Set(); the flag lets the first one win. The queued call and the box's connection share
    // this object, so when both are gone without an answer the destructor releases whoever waits
    // on the future.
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

CRowListDoc::CRowListDoc(AppContext& context, QObject* parent)
    : QObject(parent), context_(context), runner_(std::make_unique<device::JobRunner>(*this, *this)) {
    // Works as long as idleBeforeOpen is below 60000 ms, since IsIdle() compares the two.
    lastTick_ = NowMs() - 60000;  // the first port is opened at once
    lastActivityTime_ = std::time(nullptr);
}

// Disconnect() still calls the runner, so the runner goes last. It was built with references to
// this document, so it is destroyed here, before the members are.
CRowListDoc::~CRowListDoc() {
    StopFileWatch();
    Disconnect();
    runner_.reset();
}

std::int64_t CRowListDoc::NowMs() const {
    using namespace std::chrono;
    // A steady clock, so a change of the system time cannot stretch or skip an idle pause.
    // lastActivityTime_ is wall-clock time instead and must not be mixed with these values.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// postEvent() takes ownership of the event, which must come from new, and may be called from any
// thread.
void CRowListDoc::PostToWindow(QEvent* e) {
    QObject* target = mainWindow_ ? mainWindow_.data() : static_cast<QObject*>(this);
    QCoreApplication::postEvent(target, e);
}

// Copies timing_ into the runner. It is called on each tick and before a disconnect, so changed
// timings take effect with the same runner.
void CRowListDoc::ApplyTimings() {
    runner_->Timings().stopRound = timing_.workerStopRound;
    runner_->Timings().stopRounds = timing_.workerStopRounds;
}

bool CRowListDoc::event(QEvent* e) {
    // Without a frame the document handles its own messages (tests).
    if (e->type() == kHandheldConnectedEvent) {
        auto* ev = static_cast<HandheldConnectedEvent*>(e);
        // An event posted by an earlier link can still be queued after that link was dropped; its
        // old generation number gives it away, and it is swallowed without effect.
        if (IsCurrentGeneration(ev->generation)) OnHandheldConnected();
        return true;
    }
    if (e->type() == kWorkerDoneEvent) {
        auto* ev = static_cast<WorkerDoneEvent*>(e);
        if (IsCurrentGeneration(ev->generation)) OnWorkerDone(ev->end);
        return true;
    }
    return QObject::event(e);
}

// ---- services and reports of the runner ------------------------------------

std::future<int> CRowListDoc::ShowErrorBox(const std::string& message, device::BoxStyle style) {
    // The box is created by a queued call on the document's thread, and the caller gets a future
    // for the answer. Waiting on that future in the document's own thread would block the event
    // loop that has to show the box.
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
                // Only a button with the accept role counts as OK; no clicked button at all gives
                // Cancel.
                bool ok = clicked && box->buttonRole(clicked) == QMessageBox::AcceptRole;
                answer->Set(ok ? device::kButtonOk : device::kButtonCancel);
            });
            // open() returns at once, so timer ticks and worker events go on while the box is up.
            box->open();
        },
        Qt::QueuedConnection);
    return result;
}

void CRowListDoc::JobEnded(const device::JobEnd& end) {
    PostToWindow(new WorkerDoneEvent(end));
}

void CRowListDoc::HandheldConnected(unsigned generation) {
    PostToWindow(new HandheldConnectedEvent(generation));
}

int CRowListDoc::ReadSettingInt(const std::string& section, const std::string& name, int fallback) {
    // The lock is held for this one access to the store, as in the other three setting methods.
    std::lock_guard<std::mutex> lock(settingsLock_);
    return context_.Settings().GetNumber(section, name, fallback);
}

void CRowListDoc::WriteSettingInt(const std::string& section, const std::string& name, int value) {
    std::lock_guard<std::mutex> lock(settingsLock_);
    context_.Settings().SetNumber(section, name, value);
}

std::string CRowListDoc::ReadSettingText(const std::string& section, const std::string& name,
                                         const std::string& fallback) {
    // The virtual handheld of --sim is this run's port; the store keeps the
    // user's own choice.
    if (section == device::setting::kConnectionDevice.section &&
        name == device::setting::kConnectionDevice.name && !context_.PortOverride().empty())
        return context_.PortOverride();
    std::lock_guard<std::mutex> lock(settingsLock_);
    return context_.Settings().GetText(section, name, fallback);
}

void CRowListDoc::WriteSettingText(const std::string& section, const std::string& name,
                                   const std::string& value) {
    // Writing is not diverted by a port override: a new port goes into the store, while reads keep
    // returning the override as long as one is set.
    std::lock_guard<std::mutex> lock(settingsLock_);
    context_.Settings().SetText(section, name, value);
}

// ---- busy state ------------------------------------------------------------

bool CRowListDoc::IsBusy() const {
    // A waiting command counts as busy, so a second command is refused and cannot replace the
    // first.
    return runner_->IsBusyNoWait() || bool(waitingCommand_);
}

bool CRowListDoc::BackgroundWorkRuns() const {
    return runner_->IsRunning() && !runner_->IsBusyNoWait();
}

bool CRowListDoc::IsIdle() {
    if (runner_->IsRunning()) return false;
    return NowMs() - lastTick_ > timing_.idleBeforeOpen.count();
}

// ---- starting user commands ------------------------------------------------

bool CRowListDoc::RunWhenWorkerStopped(std::function<void()> command) {
    // True means that the command ran at once or is now waiting; false means that it was refused.
    // An empty function is refused because an empty waitingCommand_ stands for "nothing waits".
    if (!command || IsBusy()) return false;
    if (!runner_->IsRunning()) {
        command();
        return true;
    }
    // Only background work runs: its end comes as a posted event, after
    // which the command runs. Waiting here would freeze the window for as
    // long as a slow handheld takes over a batch of details.
    waitingCommand_ = std::move(command);
    SetWaitCursor(true);
    emit WaitingForWorker(true);
    return true;
}

// On true the caller goes on. On false it must simply return: either it was refused, or `retry` is
// now waiting and will call the whole command again, with all its checks, once the worker has
// ended.
bool CRowListDoc::ReadyToStart(std::function<void()> retry) {
    if (IsBusy()) return false;
    if (!runner_->IsRunning()) return true;
    RunWhenWorkerStopped(std::move(retry));
    return false;
}

void CRowListDoc::RunWaitingCommand() {
    // If a worker runs again by now, the command stays in place until a later end.
    if (!waitingCommand_ || runner_->IsRunning()) return;
    // Taken out and cleared before the call: IsBusy() counts a waiting command, so the command
    // would otherwise be refused by its own ReadyToStart().
    std::function<void()> command = std::move(waitingCommand_);
    waitingCommand_ = nullptr;
    SetWaitCursor(false);
    emit WaitingForWorker(false);
    command();
}

// Gives back the wait cursor and the signal that RunWhenWorkerStopped() set, without running the
// command.
void CRowListDoc::DropWaitingCommand() {
    if (!waitingCommand_) return;
    waitingCommand_ = nullptr;
    SetWaitCursor(false);
    emit WaitingForWorker(false);
}

bool CRowListDoc::CardPresent() const {
    if (!cardsSupported_) return false;
    // A reference of 0 marks an empty slot.
    for (auto ref : State().volumeRefs)
        if (ref != 0) return true;
    return false;
}

// The pointer leads into rows_ and is good only until rows_ changes. The search below covers
// moments when index and position differ.
const RowItem* CRowListDoc::FindRowByIndex(int index) const {
    // Rows are renumbered after every change, so the index is the position.
    if (index >= 0 && index < int(rows_.size()) && rows_[size_t(index)].index == index)
        return &rows_[size_t(index)];
    for (const RowItem& r : rows_)
        if (r.index == index) return &r;
    return nullptr;
}

// ---- lifecycle -------------------------------------------------------------

void CRowListDoc::OnTimer() {
    // A dialog opened from a tick runs its own event loop, in which the
    // timer keeps ticking: those ticks wait for the dialog.
    if (inTimer_) return;
    // Clears the flag on each of the returns below; a flag left set would stop the timer work for
    // good.
    struct Guard {
        bool& flag;
        explicit Guard(bool& f) : flag(f) { flag = true; }
        ~Guard() { flag = false; }
    } guard(inTimer_);
    ApplyTimings();
    if (!connection_) {
        // The setting is written before the dialog opens, so a cancelled dialog does not come up
        // again at the next start. An accepted one goes through Disconnect(), which restarts the
        // idle pause, so the port is not opened in this same tick.
        if (context_.GetNumber(device::setting::kFirstStart) == 0) {
            context_.SetNumber(device::setting::kFirstStart, 1);
            ConnectionSettingsCommand();
        }
        if (IsIdle()) {
            std::string port = device::ConfiguredPortName(*this);
            std::int32_t speed = device::ConfiguredSpeed(*this);
            connection_ = device::DeviceConnection::Open(port, false, true, speed);
            // The runner gets a plain pointer while connection_ keeps ownership, so the runner has
            // to be reset before the connection is released.
            runner_->Open(connection_.get());
            emit UpdateAllViews(kHintRebuild);
            CheckLine();
        }
        return;
    }
    if (connected_) {
        if (IsIdle()) {
            const device::IdleStep step = device::IdleTick(
                *connection_, detailsPending_, context_.GetNumber(device::setting::kAutoDisconnectMinutes),
                std::time_t(lastActivityTime_), std::time(nullptr), timing_.secondsPerMinute);
            // Small batches of four bound how long a user command has to wait behind the details.
            if (step.readDetails) RequestDetails(4);
            if (step.disconnect) {
                // A broken link is reported as lost, while a live one that was idle too long is
                // closed quietly.
                if (connection_->IsLinkBroken())
                    LinkLost();
                else
                    Disconnect();
                return;
            }
            lastTick_ = NowMs();
        }
        return;
    }
    CheckLine();
    if (!connection_->IsOpen()) {
        // With deadSocketTicks at 5, four ticks only count and the fifth drops the connection.
        if (openRetries_ < timing_.deadSocketTicks - 1) {
            openRetries_ += 1;
            return;
        }
        // The port could not be opened: start again after the idle time.
        runner_->StopWaiting(connection_);
        DropConnection();
        openRetries_ = 0;
        lastTick_ = NowMs();
    }
}

// The runner lets go of the connection before it is closed and freed. Also works when there is no
// connection.
void CRowListDoc::DropConnection() {
    runner_->Reset();
    if (connection_) connection_->Close();
    connection_.reset();
    connected_ = false;
}

// The wait cursor set here is taken back in OnIdentified(), or by Disconnect() if identification
// never ends normally.
void CRowListDoc::OnHandheldConnected() {
    if (!connection_) return;
    connected_ = true;
    SetLineTrouble(QString());
    // The identification is a series of requests that a slow handheld can
    // take its time over: it runs on the worker thread, and the window stays
    // busy until it has ended.
    SetWaitCursor(true);
    runner_->Connected();
}

// Card support is copied out of the shared state here, because the card commands test
// cardsSupported_. Both memory fields take the current selection, against which
// ReadMissingMemoryPart() later works out what is not loaded yet.
void CRowListDoc::OnIdentified(int) {
    device::SharedState& state = State();
    cardsSupported_ = state.cardsSupported;
    state.memoryPartsInList = context_.MemorySelection();
    state.memorySelection = context_.MemorySelection();
    SetWaitCursor(false);
    // A hang-up during the identification is no connection.
    if (!LinkStillGood()) return;
    ShowDatabaseList(false);
}

// Talks to the handheld on the calling thread, so no worker may be using the link;
// OpenCardFolder() calls it after ReadyToStart() has made sure of that.
void CRowListDoc::ReadVolumes() {
    if (connection_) device::ReadVolumeTable(State(), *connection_);
}

// Can be called in any state, also without a connection. The waiting command is dropped first so
// that it cannot start on a link that is ending, then the runner ends the link, and only then are
// the connection and the lists released.
void CRowListDoc::Disconnect() {
    ApplyTimings();
    const bool stopping = connected_ && (IsBusyNoWait() || runner_->HasWorkerThread());
    if (stopping) SetWaitCursor(true);
    DropWaitingCommand();
    disconnecting_ = false;
    readingList_ = false;
    runner_->EndLink(connection_);
    if (stopping) SetWaitCursor(false);
    if (connected_) SetTitle(std::string());
    // Ends still on their way belong to the old link (a new generation).
    DropConnection();
    detailsPending_ = true;
    device::SharedState& state = State();
    state.memoryPartsInList = 0;
    // The rows and every cached list belong to the handheld just left and must not show up under
    // the next one.
    rows_.clear();
    state.resultList.clear();
    state.detailsList.clear();
    state.downloadSnapshot.clear();
    state.dbListCache.clear();
    state.changedRows.clear();
    cardPath_ = "/";
    cardMode_ = false;
    state.currentVolume = -1;
    // Restarts the idle pause, so OnTimer() does not reopen the port at once.
    lastTick_ = NowMs();
    // The commands cut short end their wait cursors here.
    while (waitCursorDepth_ > 0) SetWaitCursor(false);
    emit UpdateAllViews(kHintRebuild);
}

void CRowListDoc::ConnectionSettingsCommand() {
    // Without a dialog function, or when the dialog is cancelled, the present link and the port
    // override stay untouched.
    if (!connectionDialog || !connectionDialog()) return;
    // A port chosen now replaces the one of --sim for the rest of the run.
    context_.SetPortOverride(std::string());
    SetLineTrouble(QString());
    // Closes the old port; OnTimer() opens the newly chosen one after the idle pause.
    Disconnect();
    // The user asked for this port: a trouble with it is told once.
    tellNextTrouble_ = true;
}

// ---- commands --------------------------------------------------------------

void CRowListDoc::SetTitle(const std::string& text) {
    QString title = AppTitle();
    if (!text.empty()) title += QStringLiteral(" - ") + PalmText(text);
    emit TitleChanged(title);
}

// Returns from the card view to the databases. Without `reload` the list saved by OpenCardFolder()
// is used if there is one; otherwise the handheld is read.
void CRowListDoc::ShowDatabaseList(bool reload) {
    if (!ReadyToStart([this, reload] { ShowDatabaseList(reload); })) return;
    device::SharedState& state = State();
    SetWaitCursor(true);
    state.resultList.clear();
    cardMode_ = false;
    SetTitle(std::string());
    detailsPending_ = true;
    if (reload) state.dbListCache.clear();
    if (!state.dbListCache.empty()) {
        // A copy, so the cache can serve again. Posting the end of a list job without a worker
        // sends the cached rows through the same merge as freshly read ones, and that also
        // releases the wait cursor.
        state.resultList = state.dbListCache;
        runner_->Post(device::WORKER_DBLIST, 0);
        return;
    }
    state.memorySelection = context_.MemorySelection();
    if (connection_) connection_->itemDone = 0;
    readingList_ = true;
    runner_->Start(&device::ReadDatabaseListWorker, device::JobKind::kForeground);
}

// The folder above a card folder ("/" above the root's folders).
static std::string ParentCardFolder(const std::string& folder) {
    // "/a/b" gives "/a"; both "/a" and "/" give "/".
    const auto slash = folder.rfind('/');
    return (slash == std::string::npos || slash == 0) ? "/" : folder.substr(0, slash);
}

// ".." opens the parent, "/" the root and an empty name the current folder again, after rereading
// the volumes; anything else is a subfolder of the current one.
void CRowListDoc::OpenCardFolder(const std::string& name) {
    if (!ReadyToStart([this, name] { OpenCardFolder(name); })) return;
    device::SharedState& state = State();
    std::string path = cardPath_;
    if (name == "..") {
        path = ParentCardFolder(cardPath_);
    } else if (name == "/") {
        path = "/";
    } else if (!name.empty()) {
        // The root already ends in a slash: "/" and "b" give "/b", while "/a" and "b" give "/a/b".
        path = (cardPath_ == "/" ? cardPath_ : cardPath_ + "/") + name;
    }
    if (name.empty()) {
        state.currentVolume = -1;
        if (cardsSupported_) ReadVolumes();
    }
    // Only on entering the card view does rows_ still hold the databases; saving it later would
    // put card files into the database cache.
    if (!cardMode_) state.dbListCache = rows_;
    // cardPath_ itself changes only when the listing has succeeded, so a failed one keeps the
    // former path.
    state.workerCardFolder = path;
    cardMode_ = true;
    detailsPending_ = true;
    SetWaitCursor(true);
    state.resultList.clear();
    runner_->Start(&device::ListCardFolderWorker, device::JobKind::kForeground);
}

// An index outside the slots changes nothing, so the call then just tells the current volume.
int CRowListDoc::SelectVolume(int index) {
    device::SharedState& state = State();
    int previous = state.currentVolume;
    if (index >= 0 && index < device::kVolumeSlots) state.currentVolume = index;
    return previous;
}

void CRowListDoc::ReadMissingMemoryPart() {
    const int selection = context_.MemorySelection();
    // Only a selection of both ROM and RAM can need more rows. A narrower one is met by filtering
    // what is loaded, so rebuilding the views is enough.
    if (selection != 3 || IsCardView()) {
        emit UpdateAllViews(kHintRebuild);
        return;
    }
    if (!ReadyToStart([this] { ReadMissingMemoryPart(); })) return;
    if (!connected_) {
        emit UpdateAllViews(kHintRebuild);
        return;
    }
    device::SharedState& state = State();
    int missing = 0;
    // If the list holds RAM only, `missing` becomes the ROM bit and the databases already listed
    // are not read again.
    if (!(state.memoryPartsInList & device::kMemoryRom)) missing |= device::kMemoryRom;
    if (!(state.memoryPartsInList & device::kMemoryRam)) missing |= device::kMemoryRam;
    if (missing == 0) {
        emit UpdateAllViews(kHintRebuild);
        return;
    }
    SetWaitCursor(true);
    state.missingParts = missing;
    state.resultList.clear();
    if (connection_) connection_->itemDone = 0;
    readingList_ = true;
    runner_->Start(&device::ReadMissingListPartWorker, device::JobKind::kForeground);
}

void CRowListDoc::RequestDetails(int count) {
    // Details give way to anything else and are not queued; a later idle tick asks again.
    if (runner_->IsRunning() || IsBusy()) return;
    device::SharedState& state = State();
    state.detailsList.clear();
    for (const RowItem& r : rows_) {
        if (int(state.detailsList.size()) >= count) break;
        // The worker gets copies, so rows_ stays with the document until the results are merged.
        if (!r.detailsLoaded) state.detailsList.push_back(r);
    }
    if (state.detailsList.empty()) {
        // Every row has its details, so the idle ticks are told there is nothing left to read.
        detailsPending_ = false;
        return;
    }
    state.targetFolder = context_.GetIconsFolder();
    runner_->Start(cardsSupported_ && cardMode_ ? &device::ReadCardDetailsWorker : &device::ReadDetailsWorker,
                   device::JobKind::kBackground);
}

bool CRowListDoc::BeginForegroundCommand(std::function<void()> retry) {
    // False covers a missing link, a refusal and a command that now waits. The result list is
    // cleared only after this test, when no worker can still be filling it.
    if (!connection_ || !connected_ || !ReadyToStart(std::move(retry))) return false;
    State().resultList.clear();
    return true;
}

// Adds the separator only if it is not there yet; an empty path becomes the separator alone.
void CRowListDoc::SetArgumentPath(const std::string& path, char separator) {
    argumentPath_ = path;
    if (argumentPath_.empty() || argumentPath_.back() != separator) argumentPath_ += separator;
}

static std::string WithSlash(const std::string& folder) {
    return !folder.empty() && folder.back() == '/' ? folder : folder + "/";
}

// The target is argumentPath_, so SetArgumentPath() has to come first. If the command has to wait,
// the retry uses the path as it stands by then.
void CRowListDoc::Download() {
    if (!BeginForegroundCommand([this] { Download(); })) return;
    device::SharedState& state = State();
    state.targetFolder = argumentPath_;
    if (IsCardView()) {
        state.workerCardFolder = WithSlash(cardPath_);
        runner_->Start(&device::DownloadCardTreeWorker, device::JobKind::kForeground);
    } else {
        // The worker goes by this copy and does not depend on rows_ while it runs.
        state.downloadSnapshot = rows_;
        runner_->Start(&device::DownloadDatabasesWorker, device::JobKind::kForeground);
    }
}

void CRowListDoc::DownloadToOpenFolder() {
    SetArgumentPath(context_.GetOpenFolder(), '/');
    Download();
}

bool CRowListDoc::Upload() {
    // When the upload did not start now, the answer tells a waiting command from a refused one.
    if (!BeginForegroundCommand([this] { Upload(); })) return CommandWaiting();
    device::SharedState& state = State();
    if (IsCardView()) {
        state.targetFolder = WithSlash(cardPath_);
        state.workerCardFolder = WithSlash(cardPath_);
        runner_->Start(&device::UploadToCardWorker, device::JobKind::kForeground);
    } else {
        state.targetFolder = context_.GetIconsFolder();
        runner_->Start(&device::InstallFilesWorker, device::JobKind::kForeground);
    }
    return true;
}

// The rows stay in the list until the worker reports what is gone, so an item the handheld kept
// does not vanish from view.
void CRowListDoc::Delete() {
    if (!BeginForegroundCommand([this] { Delete(); })) return;
    if (IsCardView()) {
        State().workerCardFolder = WithSlash(cardPath_);
        runner_->Start(&device::DeleteCardFilesWorker, device::JobKind::kForeground);
    } else {
        runner_->Start(&device::DeleteDatabasesWorker, device::JobKind::kForeground);
    }
}

void CRowListDoc::NewFolder(const std::string& name) {
    // The view is tested again when a waiting command is retried, since the whole method runs
    // anew. In "/a" the name "x" gives "/a/x".
    if (!IsCardView() || !BeginForegroundCommand([this, name] { NewFolder(name); })) return;
    State().workerCardFolder = WithSlash(cardPath_) + name;
    runner_->Start(&device::NewCardFolderWorker, device::JobKind::kForeground);
}

void CRowListDoc::MoveOnCard() {
    if (!IsCardView() || !BeginForegroundCommand([this] { MoveOnCard(); })) return;
    // SetArgumentPath() leaves a separator at the end; it is stripped so that "../" is recognised
    // as "..". From "/a/b", ".." leads to "/a/" and "c" to "/a/b/c/".
    std::string folder = argumentPath_;
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    std::string destination;
    if (folder == "..") {
        // The handheld takes no ".." in a path: the parent is named.
        destination = ParentCardFolder(cardPath_);
    } else {
        destination = WithSlash(cardPath_) + folder;
    }
    State().workerCardFolder = WithSlash(destination);
    runner_->Start(&device::MoveIntoSubfolderWorker, device::JobKind::kForeground);
}

void CRowListDoc::ApplyAttributes() {
    // Queued behind running details like the user commands: the rows to
    // change wait in the result list, which the details do not touch.
    if (!connection_ || !connected_ || !ReadyToStart([this] { ApplyAttributes(); })) return;
    device::SharedState& state = State();
    // BeginForegroundCommand() is not used here because it would clear the result list, which
    // holds the rows to change.
    state.changedRows.clear();
    if (IsCardView()) {
        state.workerCardFolder = cardPath_;
        runner_->Start(&device::ChangeCardAttributesWorker, device::JobKind::kBackground);
    } else {
        runner_->Start(&device::ChangeAttributesWorker, device::JobKind::kBackground);
    }
}

void CRowListDoc::FormatCard() {
    if (!IsCardView() || !BeginForegroundCommand([this] { FormatCard(); })) return;
    State().workerCardFolder = WithSlash(cardPath_);
    // No progress dialog follows a format: the wait cursor shows it runs.
    emit WaitCursor(true);
    runner_->Start(&device::FormatCardWorker, device::JobKind::kForeground);
}

// Works from the database view, so cardPath_ is the card folder opened last, or the root if none
// was opened on this link.
void CRowListDoc::CopyToCard() {
    if (IsCardView() || !CardPresent() || !BeginForegroundCommand([this] { CopyToCard(); })) return;
    device::SharedState& state = State();
    state.workerCardFolder = WithSlash(cardPath_);
    state.downloadSnapshot = rows_;
    runner_->Start(&device::CopyToCardWorker, device::JobKind::kForeground);
}

void CRowListDoc::CopyToMainMemory() {
    if (!IsCardView() || !BeginForegroundCommand([this] { CopyToMainMemory(); })) return;
    State().workerCardFolder = WithSlash(cardPath_);
    runner_->Start(&device::CopyToMainMemoryWorker, device::JobKind::kForeground);
}

void CRowListDoc::SaveRomImage() {
    if (!BeginForegroundCommand([this] { SaveRomImage(); })) return;
    runner_->Start(&device::RomBackupWorker, device::JobKind::kForeground);
}

void CRowListDoc::WriteUserInfo() {
    if (!connection_ || !connected_ || !ReadyToStart([this] { WriteUserInfo(); })) return;
    runner_->Start(&device::WriteUserInfoWorker, device::JobKind::kBackground);
}

void CRowListDoc::SetVolumeLabel() {
    // Runs in the background and leaves the result list alone, as WriteUserInfo() does.
    if (!connection_ || !connected_ || !CardPresent() || !ReadyToStart([this] { SetVolumeLabel(); })) return;
    runner_->Start(&device::SetVolumeLabelWorker, device::JobKind::kBackground);
}

// Keeps each row's index equal to its position, on which FindRowByIndex() relies.
void CRowListDoc::Renumber() {
    for (size_t i = 0; i < rows_.size(); ++i) rows_[i].index = int(i);
}

// Moves a finished job's results from the shared state into rows_ and sets `hint` to what the
// views must redraw. Codes that leave `hint` alone change no row. The result list is emptied after
// use so that the next job does not add to old entries.
void CRowListDoc::MergeJobResults(int code, int flag, int& hint) {
    device::SharedState& state = State();
    switch (code) {
        case device::WORKER_DBLIST:
            rows_ = device::InDisplayOrder(std::move(state.resultList),
                                           device::LocaleSuffix(state.languageCode, state.countryCode));
            state.resultList.clear();
            hint = kHintRebuild;
            break;
        case device::WORKER_INSTALL:
            for (RowItem& r : state.resultList) {
                // New rows go to the end with the next free index, so no renumbering is needed.
                r.index = int(rows_.size());
                rows_.push_back(std::move(r));
            }
            state.resultList.clear();
            detailsPending_ = true;
            hint = kHintRebuild;
            break;
        case device::WORKER_REMOVE:
            for (const RowItem& gone : state.resultList) {
                const std::string name = gone.Name();
                // Removes the first row that fits each reported item. A creator or type of 0 in
                // the report matches any, so an item known by name only is still found.
                auto it = std::find_if(rows_.begin(), rows_.end(), [&](const RowItem& r) {
                    return r.Name() == name &&
                           (gone.info.creator == 0 || gone.info.creator == r.info.creator) &&
                           (gone.info.type == 0 || gone.info.type == r.info.type);
                });
                if (it != rows_.end()) rows_.erase(it);
            }
            state.resultList.clear();
            Renumber();
            hint = kHintRebuild;
            break;
        case device::WORKER_CARD_FOLDER:
            // Any other flag leaves the rows, path and title of the folder shown before.
            if (flag == 0) {
                rows_ = std::move(state.resultList);
                state.resultList.clear();
                Renumber();
                cardPath_ = state.workerCardFolder;
                // Turns "/a/" into "/a", the form ParentCardFolder() needs; the size test keeps
                // the root as "/".
                if (cardPath_.size() > 1 && cardPath_.back() == '/') cardPath_.pop_back();
                SetTitle(cardPath_);
                hint = kHintRebuild;
            }
            break;
        case device::WORKER_ROM:
        case device::WORKER_DOWNLOAD:
            state.resultList.clear();
            break;
        case device::WORKER_DETAILS:
            device::MergeDetails(rows_, state.detailsList, state.languageCode, state.countryCode);
            state.detailsList.clear();
            // Sets the idle clock back so that the next batch comes sooner. With a refresh of 2
            // seconds and an idle pause of 10, it can start after 8 seconds.
            lastTick_ =
                NowMs() - std::int64_t(device::ReadSetting(*this, device::setting::kRefreshSeconds)) * 1000;
            hint = kHintRowsUpdated;
            break;
        case device::WORKER_NEW_FOLDER:
            // The reported name can be a full path, of which only the part after the last slash is
            // kept: "/a/x" gives "x". With no result, no row is added.
            if (!state.resultList.empty()) {
                std::string n = state.resultList.front().Name();
                auto slash = n.rfind('/');
                if (slash != std::string::npos) n = n.substr(slash + 1);
                rows_.insert(rows_.begin(), RowItem(n, device::kCardAttrFolder));
                Renumber();
            }
            hint = kHintRebuild;
            break;
        case device::WORKER_ATTRIBUTES:
            // Each row changes as far as the handheld took the change: a
            // refused one keeps its attributes (and takes only a rename
            // that went through).
            for (const device::ItemOutcome& o : state.outcomes) {
                // Outcomes without a row, or with a position outside the list, are skipped. The
                // position refers to rows_ itself, so the order must not change while the
                // attribute job runs.
                if (!o.produced || o.row < 0 || o.row >= int(rows_.size())) continue;
                RowItem& row = rows_[size_t(o.row)];
                if (o.status == device::ItemStatus::kDone)
                    row.AssignFromWorker(*o.produced);
                else if (row.kind == device::RowKind::kCardFile)
                    row.cardName = o.produced->cardName;
            }
            state.changedRows.clear();
            hint = kHintRowsUpdated;
            break;
        case device::WORKER_DBLIST_APPEND:
            for (RowItem& r : state.resultList) rows_.push_back(std::move(r));
            Renumber();
            state.resultList.clear();
            detailsPending_ = true;
            // Both parts are in the list now, so the same selection does not start another read.
            state.memoryPartsInList = context_.MemorySelection();
            hint = kHintRebuild;
            break;
        case device::WORKER_IMPORT:
            // The saved database list no longer matches the handheld; the next ShowDatabaseList()
            // has to read it.
            state.dbListCache.clear();
            break;
        default:
            break;
    }
}

// The runner is told first, so that it counts as stopped for whatever follows. Identification and
// overtaken details leave early; other results are merged, then the link is checked, and only
// results from a good link reach the views. Message boxes come last.
void CRowListDoc::OnWorkerDone(const device::JobEnd& end) {
    const int code = end.code, flag = end.flag;
    const device::JobEndState seen = runner_->Finish(end);
    if (disconnecting_) {
        // The user's Disconnect waited for this end.
        FinishDisconnect();
        return;
    }
    // A command waiting for this end runs after the frame has seen it.
    if (waitingCommand_)
        QMetaObject::invokeMethod(
            this, [this] { RunWaitingCommand(); }, Qt::QueuedConnection);
    if (seen == device::JobEndState::kOvertaken && code == device::WORKER_DETAILS) {
        // A user command started meanwhile; these rows are asked again.
        return;
    }
    if (code == device::WORKER_IDENTIFIED) {
        OnIdentified(flag);
        return;
    }
    lastTick_ = NowMs();
    int hint = kHintStateOnly;
    rowsBusy_ += 1;
    MergeJobResults(code, flag, hint);
    rowsBusy_ -= 1;
    if (code == device::WORKER_DBLIST || code == device::WORKER_DBLIST_APPEND) readingList_ = false;
    if (code == device::WORKER_DETAILS && flag == 1) {
        // The details worker lost the link.
        detailsPending_ = false;
        LinkLost();
        return;
    }
    // A link that broke during the job leaves its results in doubt: a
    // part of a list must not pass for the whole. A backup or restore cut
    // short still tells the user so.
    if (connection_ && connection_->IsLinkBroken() &&
        (code == device::WORKER_BACKUP || code == device::WORKER_RESTORE)) {
        SetWaitCursor(false);
        BackupOrRestoreEnded(code, flag);
    }
    if (!LinkStillGood()) return;
    if (code == device::WORKER_DBLIST) {
        // expectedListSize_ is set from complete lists only, so a partial list does not lower it.
        if (State().databaseListIncomplete) {
            SetLineTrouble(FormatStr(str::kListIncomplete, {RowCount()}));
        } else {
            SetLineTrouble(QString());
            expectedListSize_ = RowCount();
        }
    }
    emit UpdateAllViews(hint);
    // Detail reads start by themselves and do not count as use; otherwise they would keep putting
    // off the automatic disconnect.
    if (code != device::WORKER_DETAILS) lastActivityTime_ = std::time(nullptr);
    SetWaitCursor(false);

    QWidget* parent = qobject_cast<QWidget*>(mainWindow_.data());
    // These boxes run their own event loop until closed, so the views and the wait cursor have to
    // be up to date before.
    auto inform = [&](int ok, int okText) {
        if (ok)
            QMessageBox::information(parent, AppTitle(), Str(okText));
        else
            QMessageBox::critical(parent, AppTitle(), Str(str::kActionCancelled));
    };
    switch (code) {
        case device::WORKER_FORMAT:
            // Started before the message, so the emptied card is reread while the box is still
            // open. The empty name also rereads the volume table.
            OpenCardFolder(std::string());
            inform(flag, str::kFormatDone);
            break;
        case device::WORKER_CARD_FOLDER:
            // The folder could not be listed, so the view goes back to the databases, from the
            // saved list if there is one.
            if (flag == 1) ShowDatabaseList(false);
            break;
        case device::WORKER_BACKUP:
        case device::WORKER_RESTORE:
            BackupOrRestoreEnded(code, flag);
            break;
        default:
            break;
    }
}

// ---- accessors -------------------------------------------------------------

std::string CRowListDoc::PortName() const {
    if (connection_) return connection_->PortName();
    // ConfiguredPortName() takes the document as a non-const settings source, hence the cast in
    // this const method.
    return device::ConfiguredPortName(const_cast<CRowListDoc&>(*this));
}

std::string CRowListDoc::UserName() const {
    return palm::NameText(State().userInfo.userName, sizeof State().userInfo.userName);
}

// In the card view with a volume chosen this is the volume's size, otherwise the handheld's RAM,
// and 0 without a connection. FreeBytes() chooses in the same way.
std::int64_t CRowListDoc::TotalBytes() const {
    if (IsCardView() && State().currentVolume >= 0)
        return State().volumes[size_t(State().currentVolume)].totalBytes;
    return connection_ ? std::int64_t(connection_->storage.ramSize) : 0;
}

std::int64_t CRowListDoc::FreeBytes() const {
    if (IsCardView() && State().currentVolume >= 0) {
        const auto& v = State().volumes[size_t(State().currentVolume)];
        // Both are widened before the subtraction, so a used count above the total gives a
        // negative number and does not wrap.
        return std::int64_t(v.totalBytes) - std::int64_t(v.usedBytes);
    }
    return connection_ ? std::int64_t(connection_->storage.freeRam) : 0;
}

// Checks the range before the slot is read; the label and media name below rely on it before they
// index the volumes.
bool CRowListDoc::VolumePresent(int index) const {
    return index >= 0 && index < device::kVolumeSlots && State().volumeRefs[size_t(index)] != 0;
}

std::string CRowListDoc::VolumeLabel(int index) const {
    return VolumePresent(index) ? State().volumes[size_t(index)].label : std::string();
}

std::string CRowListDoc::VolumeMediaName(int index) const {
    return VolumePresent(index) ? device::MediaName(State().volumes[size_t(index)].info.mediaType)
                                : std::string();
}
