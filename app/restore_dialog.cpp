/*
 * Lets the user pick the folder to restore from and shows which backup lies in it. Typing,
 * browsing and opening the dialog all lead to ShowBackupInfo(), which reads the folder's identity
 * anew each time. The public `folder` goes into the edit in LoadFields() and comes back in
 * accept() alone, so a cancelled dialog leaves it as it was.
 */
#include "restore_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <filesystem>

#include "app_strings.h"
#include "device/backup.h"
#include "folder_chooser.h"
#include "row_format.h"

CRestoreDlg::CRestoreDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("RestoreDialog"));
    setWindowTitle(Str(str::kRestoreDialogTitle));
    folder_ = new QLineEdit(this);
    folder_->setObjectName(QStringLiteral("RestoreFolder"));
    folder_->setMinimumWidth(400);
    select_ = new QPushButton(Str(str::kDialogSelectFolder), this);
    select_->setObjectName(QStringLiteral("SelectFolder"));
    // Keeps Enter in the folder edit from pressing this button.
    select_->setAutoDefault(false);
    date_ = new QLineEdit(this);
    date_->setObjectName(QStringLiteral("BackupDate"));
    date_->setReadOnly(true);
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("HotSyncName"));
    name_->setReadOnly(true);

    auto* folderLabel = new QLabel(Str(str::kRestoreDirectory), this);
    folderLabel->setBuddy(folder_);
    QDialogButtonBox* buttons = StartCancelButtons(this, &start_);
    connect(select_, &QPushButton::clicked, this, &CRestoreDlg::SelectFolder);
    // A folder typed by hand shows its backup too.
    connect(folder_, &QLineEdit::editingFinished, this, [this] { ShowBackupInfo(folder_->text()); });

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(select_);
    auto* info = new QFormLayout;
    info->addRow(Str(str::kRestoreBackupDate), date_);
    info->addRow(Str(str::kRestoreHotSyncName), name_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(folderLabel);
    layout->addLayout(folderRow);
    layout->addSpacing(6);
    layout->addLayout(info);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

void CRestoreDlg::LoadFields() {
    // setText() does not emit editingFinished, so the backup information has to be refreshed
    // explicitly.
    folder_->setText(folder);
    ShowBackupInfo(folder);
}

// Loads on each run, so text left over from a cancelled run is replaced by `folder`.
int CRestoreDlg::exec() {
    LoadFields();
    return QDialog::exec();
}

void CRestoreDlg::SelectFolder() {
    QString chosen;
    // Any result but a chosen folder leaves the edit and the backup information alone.
    if (BrowseForFolder(folder_->text(), QString(), &chosen, this) != kFolderChosen) return;
    folder_->setText(chosen);
    ShowBackupInfo(chosen);
}

void CRestoreDlg::ShowBackupInfo(const QString& folderPath) {
    // Trimmed as in accept(), so the backup shown is that of the folder which Start stores.
    const device::BackupIdentity backup =
        device::ReadBackupIdentity(std::filesystem::path(folderPath.trimmed().toStdString()));
    // A date of 0 means no usable backup; the name is cleared so that the previous folder's name
    // does not linger.
    if (backup.date == 0) {
        date_->setText(Str(str::kModuleNone));
        name_->clear();
        return;
    }
    date_->setText(RowDateText(backup.date));
    name_->setText(PalmText(backup.hotSyncName));
}

void CRestoreDlg::accept() {
    folder = folder_->text().trimmed();
    QDialog::accept();
}
