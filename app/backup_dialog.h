#pragma once
// The backup options dialog ("Backup options:"): the backup folder, whether
// the expansion cards are backed up too, and the exclude list. "Start" is
// OK; the dialog does not check the folder (the backup command creates it).

#include <QDialog>
#include <QString>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class CBackupDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CBackupDlg(QWidget* parent = nullptr);

    // Fields, exchanged with the controls when the dialog opens and on Start.
    QString folder;
    bool withCards = false;
    // One entry per line, lines separated by CR LF as the settings keep them.
    QString excludeList;

    int exec() override;
    void accept() override;
    // Fields to controls (done by exec(); tests call it directly).
    void LoadFields();
    // The folder chooser from the folder of the edit; a chosen folder goes
    // into the edit.
    void SelectFolder();

    QLineEdit* FolderEdit() const { return folder_; }
    QCheckBox* CardsBox() const { return cards_; }
    QPlainTextEdit* ExcludeEdit() const { return exclude_; }
    QPushButton* SelectButton() const { return select_; }
    QPushButton* StartButton() const { return start_; }

  private:
    QLineEdit* folder_;
    QPushButton* select_;
    QCheckBox* cards_;
    QPlainTextEdit* exclude_;
    QPushButton* start_;
};
