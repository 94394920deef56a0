#pragma once
// The property window of a handheld database file on the desktop
// (`tallow --properties FILE`, the file manager's "Open with" entry): name,
// creator and type as text and hexadecimal, the three dates, the attribute
// boxes, the application's name and version, and the entries' count and
// size. A file that does not read leaves the fields empty.

#include <QDialog>
#include <QString>

class QLabel;

class CFilePropertiesWindow : public QDialog {
    Q_OBJECT
  public:
    explicit CFilePropertiesWindow(const QString& file, QWidget* parent = nullptr);

    // False when the file did not read as a database (the fields are empty).
    bool HasDatabase() const { return hasDatabase_; }

  private:
    bool hasDatabase_ = false;
};

// Runs the window as the whole program: the exit code of `tallow --properties`.
int RunPropertiesWindow(int& argc, char** argv, const QString& file);
