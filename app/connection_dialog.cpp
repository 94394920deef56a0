/*
 * Lets the user choose port, speed, device path and network address for the connection. LoadFields
 * copies the public fields to the controls, accept() copies them back, and Cancel leaves the
 * fields untouched. Changes of port or device path run UpdateControls, which enables the controls
 * that matter for that choice. Port and speed are kept as positions in their lists, so the order
 * in which the constructor adds the entries is part of the meaning of the stored values.
 */
#include "connection_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app_strings.h"
#include "help_pages.h"

namespace {
// Positions in the port list, not COM numbers: 0 to 11 are COM1 to COM12, 12 is USB, 13 IrDA and
// 14 NET. Inserting or moving an entry in the constructor means changing these too.
constexpr int kPortUsb = 12;
constexpr int kPortNet = 14;
constexpr int kHelpControl = 57670;
}  // namespace

CConnectionDlg::CConnectionDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(Str(str::kConnectionDialogTitle));
    setObjectName(QStringLiteral("ConnectionDialog"));
    port_ = new QComboBox(this);
    // The position is one less than the COM number: COM1 is 0 and COM12 is 11.
    for (int i = 1; i <= 12; ++i) port_->addItem(QStringLiteral("COM%1").arg(i));
    port_->addItem(QStringLiteral("USB"));
    port_->addItem(Str(str::kConnectionIrda));
    port_->addItem(QStringLiteral("NET"));
    speed_ = new QComboBox(this);
    for (const char* s : {"9600", "19200", "38400", "57600", "115200", "128000", "256000"})
        speed_->addItem(QString::fromLatin1(s));
    compatible_ = new QCheckBox(Str(str::kConnectionCompatible), this);
    device_ = new QLineEdit(this);
    device_->setPlaceholderText(QStringLiteral("/dev/ttyUSB0"));
    device_->setMaxLength(511);
    netAddress_ = new QLineEdit(this);
    netAddress_->setPlaceholderText(QStringLiteral("0.0.0.0"));
    netPort_ = new QSpinBox(this);
    // The range also binds setValue(): a netPort of 0 is shown as 1, and 70000 as 65535.
    netPort_->setRange(1, 65535);

    auto* form = new QFormLayout;
    form->addRow(Str(str::kConnectionPort), port_);
    form->addRow(Str(str::kConnectionSpeed), speed_);
    form->addRow(QString(), compatible_);
    form->addRow(Str(str::kConnectionDevicePath), device_);
    auto* hint = new QLabel(Str(str::kConnectionDevicePathHint), this);
    hint->setWordWrap(true);
    hint->setEnabled(false);
    form->addRow(QString(), hint);
    form->addRow(Str(str::kConnectionNetAddress), netAddress_);
    form->addRow(Str(str::kConnectionNetPort), netPort_);

    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    help_ = buttons->button(QDialogButtonBox::Help);
    help_->setText(MenuText(str::kMenuHelp));
    // Gives the button the name "control57670", by which it can be looked up among the dialog's
    // children.
    help_->setObjectName(QStringLiteral("control%1").arg(kHelpControl));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, [] { OpenHelp(QStringLiteral("connecting")); });
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);

    // The signal also comes when code sets the index, so LoadFields triggers UpdateControls while
    // it is still filling the controls.
    connect(port_, &QComboBox::currentIndexChanged, this, [this](int) { UpdateControls(); });
    connect(device_, &QLineEdit::textChanged, this, [this](const QString&) { UpdateControls(); });
}

void CConnectionDlg::LoadFields() {
    // A position outside the list selects nothing: with 15 ports, 20 becomes -1. If the user picks
    // no entry, accept() stores that -1 in portIndex.
    port_->setCurrentIndex(portIndex >= 0 && portIndex < port_->count() ? portIndex : -1);
    speed_->setCurrentIndex(speedIndex >= 0 && speedIndex < speed_->count() ? speedIndex : -1);
    compatible_->setChecked(compatible);
    device_->setText(devicePath);
    netAddress_->setText(netAddress);
    netPort_->setValue(netPort);
    // Needed because the signals come on a change alone: when port and path already hold the
    // loaded values, nothing else would set the enabled states.
    UpdateControls();
}

int CConnectionDlg::exec() {
    LoadFields();
    return QDialog::exec();
}

void CConnectionDlg::UpdateControls() {
    const int port = port_->currentIndex();
    // A device path takes the place of the port choice, so the port list and the network fields
    // are disabled while one is entered. Blanks alone do not count as a path, which matches the
    // trimming in accept().
    const bool devicePath = !device_->text().trimmed().isEmpty();
    // Compatible mode needs the makers' own USB library, which does not exist
    // on this system: the box only keeps the setting.
    compatible_->setEnabled(false);
    // Speed depends on the chosen port alone; a device path does not change it.
    speed_->setEnabled(port != kPortUsb);
    port_->setEnabled(!devicePath);
    netAddress_->setEnabled(port == kPortNet && !devicePath);
    netPort_->setEnabled(port == kPortNet && !devicePath);
}

// Reads disabled controls as well, so a network address or port choice survives while a device
// path is in use and is there again once the path is cleared.
void CConnectionDlg::accept() {
    portIndex = port_->currentIndex();
    speedIndex = speed_->currentIndex();
    compatible = compatible_->isChecked();
    devicePath = device_->text().trimmed();
    netAddress = netAddress_->text().trimmed();
    netPort = netPort_->value();
    QDialog::accept();
}
