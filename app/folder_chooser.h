#pragma once
// The folder chooser: the desktop's folder dialog for file-system folders,
// with an edit box for the path and a status line that follows the
// selection. Used by the backup, restore and download commands.

#include <QFileDialog>
#include <QString>

class QDialog;
class QDialogButtonBox;
class QPushButton;
class QLabel;

// What BrowseForFolder returns.
enum FolderChoice : int {
    kFolderChosen = 1,     // a file-system folder was chosen; its path is set
    kFolderNotChosen = 2,  // cancelled, or the choice is no file-system folder
};

class CFolderChooser : public QFileDialog {
    Q_OBJECT
  public:
    // `title` is the line above the folders; empty for none.
    CFolderChooser(const QString& initialFolder, const QString& title, QWidget* owner = nullptr);

    QString StatusText() const;
    // The status line's form of a path: paths of more than 35 characters
    // are cut to their first 35 followed by "...".
    static QString StatusLine(const QString& path);
    // The chosen folder when it is one of the file system, else empty.
    QString ChosenFolder() const;

  private:
    void ShowInStatus(const QString& path);
    QLabel* status_;
};

// Runs the chooser modally; on kFolderChosen `*chosen` is the folder's path.
int BrowseForFolder(const QString& initialFolder, const QString& title, QString* chosen,
                    QWidget* owner = nullptr);

// The "Start" and "Cancel" buttons of the backup and restore dialogs, wired
// to accept and reject; `*start` (the default button) is set.
QDialogButtonBox* StartCancelButtons(QDialog* dialog, QPushButton** start);
