#pragma once
// The connection settings dialog ("Connection properties:"): port, speed,
// USB compatible mode, and on this system a device path that overrides the
// port and the network address and port of the "NET" line.

#include <QDialog>
#include <QString>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

class CConnectionDlg : public QDialog {
    Q_OBJECT
  public:
    explicit CConnectionDlg(QWidget* parent = nullptr);

    // Fields, exchanged with the controls when the dialog opens and on OK.
    int portIndex = -1;   // 0-11 COM1-COM12, 12 USB, 13 IrDA, 14 NET
    int speedIndex = -1;  // 0 9600 ... 6 256000
    bool compatible = false;
    QString devicePath;
    QString netAddress;
    int netPort = 14238;

    int exec() override;
    void accept() override;

    // Enables the controls that fit the selected port.
    void UpdateControls();

    QComboBox* PortBox() const { return port_; }
    QComboBox* SpeedBox() const { return speed_; }
    QCheckBox* CompatibleBox() const { return compatible_; }
    QLineEdit* DeviceEdit() const { return device_; }
    QPushButton* HelpButton() const { return help_; }
    // Fields to controls (done by exec(); tests call it directly).
    void LoadFields();

  private:
    QComboBox* port_;
    QComboBox* speed_;
    QCheckBox* compatible_;
    QLineEdit* device_;
    QLineEdit* netAddress_;
    QSpinBox* netPort_;
    QPushButton* help_;
};
