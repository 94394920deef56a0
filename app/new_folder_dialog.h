#pragma once
// The new folder dialog ("New Folder:"): the name of a card folder, typed
// or taken from the folders handhelds use ("PALM", "Launcher", "DCIM",
// "AUDIO"), at most 80 characters. A name with a path separator, "." or
// ".." would make the folder somewhere else: OK stays disabled for it.

#include <QDialog>
#include <QString>

class QComboBox;
class QPushButton;

class CNewFolderDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CNewFolderDlg(QWidget* parent = nullptr);

    // The name typed or chosen (blanks around it removed).
    QString Name() const;
    QComboBox* NameBox() const { return box_; }
    QPushButton* OkButton() const { return ok_; }

    // Whether `name` names one folder inside the current one.
    static bool IsFolderName(const QString& name);

    static constexpr int kMaxCharacters = 80;

  private:
    QComboBox* box_;
    QPushButton* ok_;
};
