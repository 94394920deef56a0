/*
 * Builds the backup options dialog and moves its values between the public fields and the
 * controls. A caller sets the fields and runs exec(), which fills the controls; accept() copies
 * them back. Cancel leaves the fields as they were, because accept() is the one place here that
 * writes them. A folder picked through SelectFolder goes into the edit and is dropped on Cancel as
 * well.
 */
#include "backup_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_strings.h"
#include "folder_chooser.h"

CBackupDlg::CBackupDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("BackupDialog"));
    setWindowTitle(Str(str::kBackupDialogTitle));
    folder_ = new QLineEdit(this);
    folder_->setObjectName(QStringLiteral("BackupFolder"));
    folder_->setMinimumWidth(400);
    select_ = new QPushButton(Str(str::kDialogSelectFolder), this);
    select_->setObjectName(QStringLiteral("SelectFolder"));
    // Push buttons in a dialog are auto-default; without this, Enter could open the folder chooser
    // instead of starting the backup.
    select_->setAutoDefault(false);
    cards_ = new QCheckBox(Str(str::kBackupWithCards), this);
    cards_->setObjectName(QStringLiteral("WithCards"));
    exclude_ = new QPlainTextEdit(this);
    exclude_->setObjectName(QStringLiteral("ExcludeList"));
    exclude_->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Tab moves on to the next control; a tab character typed into the list would become part of
    // an entry.
    exclude_->setTabChangesFocus(true);

    auto* folderLabel = new QLabel(Str(str::kBackupDirectory), this);
    folderLabel->setBuddy(folder_);
    auto* excludeLabel = new QLabel(Str(str::kBackupExcludeList), this);
    excludeLabel->setBuddy(exclude_);

    // Hands over the address of start_, which no other line here sets; StartButton() relies on
    // this call.
    QDialogButtonBox* buttons = StartCancelButtons(this, &start_);
    connect(select_, &QPushButton::clicked, this, &CBackupDlg::SelectFolder);

    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(folder_, 1);
    folderRow->addWidget(select_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(folderLabel);
    layout->addLayout(folderRow);
    layout->addWidget(cards_);
    layout->addSpacing(6);
    layout->addWidget(excludeLabel);
    layout->addWidget(exclude_, 1);
    layout->addWidget(buttons);
    resize(520, 320);
}

void CBackupDlg::LoadFields() {
    folder_->setText(folder);
    cards_->setChecked(withCards);
    QString lines = excludeList;
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    exclude_->setPlainText(lines);
}

// Reloads the controls on each run, so a dialog object that is used twice does not show edits
// cancelled the first time.
int CBackupDlg::exec() {
    LoadFields();
    return QDialog::exec();
}

void CBackupDlg::SelectFolder() {
    QString chosen;
    // Any result but kFolderChosen leaves the typed folder alone.
    if (BrowseForFolder(folder_->text(), QString(), &chosen, this) == kFolderChosen) folder_->setText(chosen);
}

void CBackupDlg::accept() {
    folder = folder_->text().trimmed();
    withCards = cards_->isChecked();
    // The edit holds lone line feeds; the list keeps CR LF.
    QString lines = exclude_->toPlainText();
    // Brings all line ends to a lone line feed before the next step adds the carriage returns.
    // Without it "a\r\nb" would turn into "a\r\r\nb".
    lines.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    lines.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    excludeList = lines;
    QDialog::accept();
}
