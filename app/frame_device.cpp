/*
 * Runs six commands on the handheld and its card by asking the user where needed, putting the
 * answer where the document will find it, and starting the document's operation. Run does not
 * consult IsEnabled, so each handler tests the connection or card view and the busy state for
 * itself. Answers travel through the document's state (user name, volume label) or the
 * connection's work lists (ROM path, rows to copy), because the operations are called without
 * arguments. The start itself goes through RunWhenWorkerStopped, so those values must be in place
 * before that call.
 */
#include "frame_device.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>

#include "app_strings.h"
#include "card_info_dialog.h"
#include "commands.h"
#include "device/device_info.h"
#include "device/rom_backup.h"
#include "device_info_dialog.h"
#include "file_filter.h"
#include "main_frame.h"
#include "row_list_doc.h"
#include "row_list_view.h"

namespace {

constexpr std::size_t kLabelLimit = 255;  // bytes of a volume label on the handheld

}  // namespace

// The default questions capture this object, so a copy of it would still ask through the original.
// The frame and the document are held by reference and must outlive it.
CDeviceCommands::CDeviceCommands(CMainFrame& frame, CRowListDoc& doc) : frame_(frame), doc_(doc) {
    SetDefaultQuestions();
}

CRowListView* CDeviceCommands::View() const {
    return frame_.View();
}

void CDeviceCommands::SetDefaultQuestions() {
    ask_.deviceInfo = [](CDeviceInfoDlg& dialog) { return dialog.exec(); };
    ask_.cardInfo = [](CCardInfoDlg& dialog) { return dialog.exec(); };
    ask_.confirmFormat = [this] {
        // No is the default button, so pressing Enter straight away does not format the card.
        return QMessageBox::warning(&frame_, Str(str::kConfirmation), Str(str::kAskFormatCard),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    ask_.romFile = [this](const QString& proposed) {
        QFileDialog dialog(&frame_);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // Added when the typed name has no suffix: "backup" is returned as "backup.ROM".
        dialog.setDefaultSuffix(QStringLiteral("ROM"));
        dialog.setNameFilter(FileDialogFilter(Str(str::kRomFileFilter)));
        dialog.setDirectory(QDir::currentPath());
        dialog.selectFile(proposed);
        // The dialog asks before it overwrites a file.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return QString();
        return dialog.selectedFiles().first();
    };
}

// A command added here needs its case in IsEnabled and Run too; otherwise it is claimed but stays
// disabled and does nothing.
bool CDeviceCommands::Handles(int c) {
    switch (c) {
        case cmd::DeviceInformation:
        case cmd::CardInformation:
        case cmd::FormatCard:
        case cmd::RetrieveRom:
        case cmd::CopyToCard:
        case cmd::CopyToMainMemory:
            return true;
        default:
            return false;
    }
}

bool CDeviceCommands::IsEnabled(int c) {
    const bool connected = doc_.IsConnected();
    const bool busy = doc_.IsBusy();
    switch (c) {
        case cmd::DeviceInformation:
        case cmd::RetrieveRom:
            return connected && !busy;
        case cmd::CardInformation:
        case cmd::FormatCard:
            // Only the view decides here, so both commands stay enabled in the card view while
            // another command runs; their handlers then return without asking.
            return doc_.IsCardView();
        case cmd::CopyToCard:
            return connected && doc_.CardPresent() && !doc_.IsCardView() && !busy;
        case cmd::CopyToMainMemory:
            return connected && doc_.IsCardView() && !busy;
        default:
            return false;
    }
}

void CDeviceCommands::Run(int c) {
    switch (c) {
        case cmd::DeviceInformation:
            DeviceInformation();
            break;
        case cmd::CardInformation:
            CardInformation();
            break;
        case cmd::FormatCard:
            FormatCard();
            break;
        case cmd::RetrieveRom:
            RetrieveRom();
            break;
        case cmd::CopyToCard:
            CopyToCard();
            break;
        case cmd::CopyToMainMemory:
            CopyToMainMemory();
            break;
        default:
            break;
    }
}

// ---- device information ----------------------------------------------------------

void CDeviceCommands::FillDeviceInfo(CDeviceInfoDlg& dialog) {
    const device::DeviceConnection* c = doc_.Connection();
    // Without a connection the sizes come from an empty CardInfo, so the dialog can be filled even
    // then.
    const palm::CardInfo storage = c ? c->storage : palm::CardInfo{};
    const device::DeviceInfoValues v = device::GetDeviceInfoValues(doc_.State(), storage);
    dialog.name = PalmText(v.productId);
    dialog.osVersion = QString::fromStdString(v.romVersion);
    dialog.locale = PalmText(v.locale);
    dialog.deviceType = PalmText(v.deviceType);
    dialog.userName = PalmText(v.userName);
    dialog.hasPassword = v.hasPassword;
    // The dates come from the C library in the locale's own encoding.
    dialog.lastSync = QString::fromLocal8Bit(v.lastSync);
    dialog.lastGoodSync = QString::fromLocal8Bit(v.lastGoodSync);
    dialog.memoryText = QString::fromStdString(v.memory);
    dialog.totalBytes = storage.ramSize;
    dialog.freeBytes = storage.freeRam;
}

void CDeviceCommands::DeviceInformation() {
    if (!doc_.Connection() || doc_.IsBusy()) return;
    CDeviceInfoDlg dialog(&frame_);
    FillDeviceInfo(dialog);
    // Kept to tell an edit from a plain OK: an unchanged name starts no write to the handheld.
    const QString before = dialog.userName;
    if (ask_.deviceInfo(dialog) != QDialog::Accepted || dialog.userName == before) return;
    // A change made while a command runs stays in the document's data but
    // is not sent.
    doc_.State().userInfo.SetUserName(PalmBytes(dialog.userName));
    if (doc_.IsBusy()) return;
    // The function captures only this, because the dialog is local and may be gone when it runs;
    // the new name is already in the document's state.
    doc_.RunWhenWorkerStopped([this] {
        frame_.SetStatusText(str::kStatusUpdate);
        doc_.WriteUserInfo();
    });
}

// ---- card information and format ----------------------------------------------

bool CDeviceCommands::FillCardInfo(CCardInfoDlg& dialog) {
    const int volume = doc_.CurrentVolume();
    // Tested before the volume number is used as an index below. On false the dialog is left
    // unfilled and CardInformation shows nothing.
    if (!doc_.VolumePresent(volume)) return false;
    const device::VolumeEntry& entry = doc_.State().volumes[std::size_t(volume)];
    dialog.cardName = PalmText(entry.label);
    dialog.mediaType = PalmText(doc_.VolumeMediaName(volume));
    dialog.totalBytes = entry.totalBytes;
    dialog.usedBytes = entry.usedBytes;
    return true;
}

void CDeviceCommands::CardInformation() {
    if (!doc_.IsCardView() || doc_.IsBusy()) return;
    CCardInfoDlg dialog(&frame_);
    if (!FillCardInfo(dialog)) return;
    const QString before = dialog.cardName;
    if (ask_.cardInfo(dialog) != QDialog::Accepted) return;
    // Trimming serves the test only: a label of blanks is turned down, while " Trip " is stored
    // with its blanks.
    if (dialog.cardName.trimmed().isEmpty() || dialog.cardName == before) return;
    std::string label = PalmBytes(dialog.cardName);
    // The limit counts converted bytes, not characters of the dialog: a label of 300 bytes keeps
    // its first 255.
    if (label.size() > kLabelLimit) label.resize(kLabelLimit);
    doc_.State().volumes[std::size_t(doc_.CurrentVolume())].label = label;
    // The dialog ran an event loop, so a command may have started since the first test. The label
    // then stays in the document's state without being sent.
    if (doc_.IsBusy()) return;
    doc_.RunWhenWorkerStopped([this] {
        frame_.SetStatusText(str::kStatusUpdate);
        doc_.SetVolumeLabel();
    });
}

void CDeviceCommands::FormatCard() {
    if (!doc_.IsCardView() || doc_.IsBusy()) return;
    if (!ask_.confirmFormat()) return;
    doc_.RunWhenWorkerStopped([this] {
        frame_.SetStatusText(str::kStatusFormatting);
        doc_.FormatCard();
    });
}

// ---- ROM image -------------------------------------------------------------------

void CDeviceCommands::RetrieveRom() {
    device::DeviceConnection* c = doc_.Connection();
    if (!c || doc_.IsBusy()) return;
    const QString proposed = QString::fromStdString(device::RomFileName(doc_.State().sysInfo.romVersion));
    const QString path = ask_.romFile(proposed);
    if (path.isEmpty()) return;
    // Tested again after the dialog and before the lists are cleared, since a command started
    // meanwhile may be working from them.
    if (doc_.IsBusy()) return;
    c->items.Clear();
    c->cardItems.Clear();
    // The target path is the only entry of the work list, in the encoding the system uses for file
    // names.
    c->items.Add(QFile::encodeName(path).toStdString());
    doc_.RunWhenWorkerStopped([this] {
        frame_.SetStatusText(str::kStatusDownloadRom);
        doc_.SaveRomImage();
        // An operation that failed to start or has already finished leaves the document idle, and
        // a progress dialog would then have nothing to follow.
        if (doc_.IsBusy()) View()->ShowProgress(str::kStatusDownloadRom);
    });
}

// ---- copies between main memory and the card ------------------------------------

void CDeviceCommands::CopyToCard() {
    device::DeviceConnection* c = doc_.Connection();
    if (!c || doc_.IsCardView() || doc_.IsBusy()) return;
    c->items.Clear();
    // A main memory row goes in by index and database name, unlike a card row, which
    // CopyToMainMemory adds by name alone.
    for (const device::RowItem* row : View()->SelectedRows()) c->items.AddRow(row->index, row->info.Name());
    if (c->items.Count() == 0) return;
    doc_.RunWhenWorkerStopped([this] {
        frame_.SetStatusText(str::kStatusCopy);
        doc_.CopyToCard();
        if (doc_.IsBusy()) View()->ShowProgress(str::kStatusCopy);
    });
}

void CDeviceCommands::CopyToMainMemory() {
    device::DeviceConnection* c = doc_.Connection();
    if (!c || !doc_.IsCardView()) return;
    c->items.Clear();
    c->cardItems.Clear();
    // Folders are passed over, so a selection of nothing but folders leaves the list empty and no
    // copy starts.
    for (const device::RowItem* row : View()->SelectedRows())
        if (!row->IsFolder()) c->items.Add(row->Name());
    if (doc_.IsBusy() || c->items.Count() == 0) return;
    doc_.RunWhenWorkerStopped([this] {
        frame_.SetStatusText(str::kStatusCopy);
        doc_.CopyToMainMemory();
        if (doc_.IsBusy()) View()->ShowProgress(str::kStatusCopy);
    });
}
