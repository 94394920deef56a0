// The document's backup and restore: the preparation compares the backup
// folder with the rows on this thread (device/backup.h), then one worker
// moves the data; its end tells the user how it went.
#include <QMessageBox>
#include <QWidget>
#include <algorithm>
#include <filesystem>

#include "app_strings.h"
#include "device/backup.h"
#include "device/settings_keys.h"
#include "row_list_doc.h"

namespace fs = std::filesystem;

void CRowListDoc::Refuse(const QString& text) {
    QMessageBox::critical(qobject_cast<QWidget*>(mainWindow_.data()), AppTitle(), text);
}

bool CRowListDoc::Backup(bool withCards) {
    if (!BeginForegroundCommand([this, withCards] { Backup(withCards); })) return CommandWaiting();
    device::SharedState& state = State();
    // A list read without main memory would make every backed-up database
    // look deleted and move it into the archive.
    if (!(state.memoryPartsInList & device::kMemoryRam)) {
        Refuse(Str(str::kNeedsRamList));
        return false;
    }
    const fs::path folder(argumentPath_);
    const bool cards = withCards && cardsSupported_;
    // Reading the folder and listing the cards takes a moment.
    emit WaitCursor(true);
    const bool prepared =
        device::PrepareBackup(state, *connection_, rows_, folder, excludeList_, cards,
                              device::ReadSetting(*this, device::setting::kMaxCardFilesWalked));
    emit WaitCursor(false);
    if (!prepared) {
        const int reason = device::BackupCannotStart(state, *connection_, cards);
        Refuse(FormatStr(str::kBackupNotStarted,
                         {Str(reason ? reason : str::kConnectionLost).toStdString(), folder.string()}));
        return false;
    }
    runner_->Start(&device::BackupWorker, device::JobKind::kForeground);
    return true;
}

bool CRowListDoc::Restore() {
    if (!BeginForegroundCommand([this] { Restore(); })) return CommandWaiting();
    device::SharedState& state = State();
    // Without the rows of main memory every backed-up database would look
    // missing and replace the handheld's newer copy.
    if (!(state.memoryPartsInList & device::kMemoryRam)) {
        Refuse(Str(str::kNeedsRamList));
        return false;
    }
    const fs::path folder(argumentPath_);
    std::error_code ec;
    // The user information comes from BACKUP.INI: without it the restore
    // would give the handheld an empty name and id.
    if (!fs::is_regular_file(folder / device::kBackupIniName, ec)) {
        Refuse(FormatStr(str::kRestoreNoBackup, {folder.string()}));
        return false;
    }
    emit WaitCursor(true);
    device::PrepareRestore(state, *connection_, rows_, folder);
    emit WaitCursor(false);
    runner_->Start(&device::RestoreWorker, device::JobKind::kForeground);
    return true;
}

void CRowListDoc::BackupOrRestoreEnded(int code, int flag) {
    device::SharedState& state = State();
    const bool linkLost = connection_ && connection_->IsLinkBroken();
    const int failures = int(std::count_if(state.outcomes.begin(), state.outcomes.end(), [](const auto& o) {
        return o.status == device::ItemStatus::kFailed;
    }));
    if (code == device::WORKER_RESTORE) {
        // Restored databases are new rows, replaced ones have new dates.
        state.resultList.clear();
        if (!linkLost) ShowDatabaseList(true);
    }
    QWidget* parent = qobject_cast<QWidget*>(mainWindow_.data());
    if (flag == 0) {
        QString text = Str(str::kActionCancelled);
        if (linkLost) text += QStringLiteral("\n\n") + Str(str::kConnectionLost);
        QMessageBox::critical(parent, AppTitle(), text);
    } else if (failures > 0) {
        // The user went on past failed items: not a success.
        QMessageBox::warning(parent, AppTitle(), FormatStr(str::kCompletedWithFailures, {failures}));
    } else {
        QMessageBox::information(parent, AppTitle(),
                                 Str(code == device::WORKER_BACKUP ? str::kBackupDone : str::kRestoreDone));
    }
}
