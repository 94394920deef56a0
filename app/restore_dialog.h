#pragma once
// The restore options dialog ("Restore options"): the folder to restore
// from, with the date and HotSync name of the backup found there (read
// from its BACKUP.INI). "Start" is OK; a folder without a backup is not
// refused here.

#include <QDialog>
#include <QString>

class QLineEdit;
class QPushButton;

class CRestoreDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CRestoreDlg(QWidget* parent = nullptr);

    // Field, exchanged with the edit when the dialog opens and on Start.
    QString folder;

    int exec() override;
    void accept() override;
    // Fields to controls and the backup information of the folder (done by
    // exec(); tests call it directly).
    void LoadFields();
    void SelectFolder();
    // Shows the date and name of the backup in `folderPath`: "None" and no
    // name when it holds no BACKUP.INI or no date.
    void ShowBackupInfo(const QString& folderPath);

    QLineEdit* FolderEdit() const { return folder_; }
    QLineEdit* DateEdit() const { return date_; }
    QLineEdit* NameEdit() const { return name_; }
    QPushButton* SelectButton() const { return select_; }
    QPushButton* StartButton() const { return start_; }

  private:
    QLineEdit* folder_;
    QPushButton* select_;
    QLineEdit* date_;
    QLineEdit* name_;
    QPushButton* start_;
};
