#pragma once
// The device information dialog ("Device information"): what the handheld
// told about itself when it connected, its memory as text and pie chart,
// and its user name, the one value the user can change.

#include <QDialog>
#include <QString>

class CPieChartCtrl;
class QCheckBox;
class QLabel;
class QLineEdit;

class CDeviceInfoDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CDeviceInfoDlg(QWidget* parent = nullptr);

    // Fields, exchanged with the controls when the dialog opens and on OK
    // (only the user name is taken back).
    QString name;        // product name, empty when the handheld reports none
    QString osVersion;   // "%d.%d.%d"
    QString locale;      // "0x%8.8lX (%s %s)"
    QString deviceType;  // company "%s (0x%x)", " - ", device "%s (0x%x)"
    QString userName;
    bool hasPassword = false;  // shown masked; the "none" box otherwise
    QString lastSync;          // empty: "never"
    QString lastGoodSync;
    QString memoryText;  // "%d KB of %d KB"
    qint64 totalBytes = 0;
    qint64 freeBytes = 0;

    int exec() override;
    void accept() override;
    // Fields to controls (done by exec(); tests and pictures call it).
    void LoadFields();

    QLineEdit* UserNameEdit() const { return userName_; }
    QLineEdit* PasswordEdit() const { return password_; }
    QCheckBox* NoPasswordBox() const { return noPassword_; }
    QCheckBox* NeverSyncedBox() const { return neverSynced_; }
    QCheckBox* NeverGoodSyncBox() const { return neverGoodSync_; }
    QLabel* MemoryLabel() const { return memory_; }
    CPieChartCtrl* Chart() const { return chart_; }

  private:
    QLineEdit* name_;
    QLineEdit* osVersion_;
    QLineEdit* locale_;
    QLineEdit* deviceType_;
    QLineEdit* userName_;
    QLineEdit* password_;
    QCheckBox* noPassword_;
    QLineEdit* lastSync_;
    QCheckBox* neverSynced_;
    QLineEdit* lastGoodSync_;
    QCheckBox* neverGoodSync_;
    QLabel* memory_;
    CPieChartCtrl* chart_;
};
