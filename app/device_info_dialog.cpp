/*
 * Shows a set of device values in a fixed-size form and takes one of them back. The constructor
 * only builds the controls; the caller sets the public fields, and exec() copies them into the
 * controls through LoadFields before the window opens. On OK, accept() stores the edited user name
 * in its field, while Cancel leaves the fields as the caller set them.
 */
#include "device_info_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app_strings.h"
#include "pie_chart.h"

namespace {

// The handheld keeps the user name in 128 bytes with its terminating zero.
constexpr int kUserNameLimit = 127;
constexpr int kNameLimit = 128;
// The masked password box shows that there is one, never what it is.
constexpr int kPasswordMaskLength = 8;

QLineEdit* ReadOnlyEdit(QWidget* parent) {
    auto* e = new QLineEdit(parent);
    e->setReadOnly(true);
    return e;
}

// Disabled for the user only: LoadFields can still tick it from code.
QCheckBox* StateBox(int textId, QWidget* parent) {
    auto* b = new QCheckBox(Str(textId), parent);
    b->setEnabled(false);
    return b;
}

}  // namespace

CDeviceInfoDlg::CDeviceInfoDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("DeviceInfoDialog"));
    setWindowTitle(Str(str::kDeviceInfoTitle));
    name_ = ReadOnlyEdit(this);
    // The limit also applies to text set from code, so a longer name is shown cut to 128
    // characters.
    name_->setMaxLength(kNameLimit);
    osVersion_ = ReadOnlyEdit(this);
    locale_ = ReadOnlyEdit(this);
    deviceType_ = ReadOnlyEdit(this);
    userName_ = new QLineEdit(this);
    userName_->setObjectName(QStringLiteral("userName"));
    userName_->setMaxLength(kUserNameLimit);
    password_ = ReadOnlyEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    noPassword_ = StateBox(str::kDeviceInfoNone, this);
    lastSync_ = ReadOnlyEdit(this);
    neverSynced_ = StateBox(str::kSheetNever, this);
    lastGoodSync_ = ReadOnlyEdit(this);
    neverGoodSync_ = StateBox(str::kSheetNever, this);

    auto* grid = new QGridLayout;
    int row = 0;
    // Adds one line to the grid and moves `row` on, so the order of the calls is the order on
    // screen. A field without a companion spans columns 1 and 2; the password, in row 5, keeps to
    // column 1 and leaves column 2 to its "none" box.
    auto add = [&](int labelId, QWidget* field, QWidget* beside = nullptr) {
        grid->addWidget(new QLabel(Str(labelId), this), row, 0);
        grid->addWidget(field, row, 1, 1, beside ? 1 : 2);
        if (beside) grid->addWidget(beside, row, 2);
        ++row;
    };
    add(str::kSheetName, name_);
    add(str::kDeviceInfoOsVersion, osVersion_);
    add(str::kDeviceInfoLocale, locale_);
    add(str::kDeviceInfoDeviceType, deviceType_);
    add(str::kDeviceInfoUserName, userName_);
    add(str::kDeviceInfoPassword, password_, noPassword_);
    add(str::kDeviceInfoLastSync, lastSync_, neverSynced_);
    add(str::kDeviceInfoLastGoodSync, lastGoodSync_, neverGoodSync_);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(1, 260);

    auto* memoryBox = new QGroupBox(Str(str::kDeviceInfoMemory), this);
    chart_ = new CPieChartCtrl(memoryBox);
    chart_->setObjectName(QStringLiteral("pieChart"));
    chart_->setFixedSize(110, 110);
    memory_ = new QLabel(memoryBox);
    auto* memoryText = new QVBoxLayout;
    memoryText->addStretch(1);
    memoryText->addWidget(memory_);
    memoryText->addWidget(MakeFreeUsedLegend(memoryBox));
    memoryText->addStretch(1);
    auto* memoryRow = new QHBoxLayout(memoryBox);
    memoryRow->addWidget(chart_);
    memoryRow->addSpacing(12);
    memoryRow->addLayout(memoryText, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(memoryBox);
    layout->addWidget(buttons);
    userName_->setFocus();
    // An information dialog keeps the size of its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Overwrites whatever the controls hold, including a user name typed but not yet accepted.
void CDeviceInfoDlg::LoadFields() {
    name_->setText(name);
    osVersion_->setText(osVersion);
    locale_->setText(locale);
    deviceType_->setText(deviceType);
    userName_->setText(userName);
    // Only the flag is known here, so the mask has the same eight characters for any password.
    // Without one the field is empty and the box beside it is ticked.
    password_->setText(hasPassword ? QString(kPasswordMaskLength, QLatin1Char('*')) : QString());
    noPassword_->setChecked(!hasPassword);
    lastSync_->setText(lastSync);
    neverSynced_->setChecked(lastSync.isEmpty());
    lastGoodSync_->setText(lastGoodSync);
    neverGoodSync_->setChecked(lastGoodSync.isEmpty());
    memory_->setText(memoryText);
    chart_->SetFreeAndTotal(freeBytes, totalBytes);
    // Setting the text leaves the cursor at its end, which would scroll a long value so that its
    // beginning is hidden.
    for (QLineEdit* e : {name_, osVersion_, locale_, deviceType_, lastSync_, lastGoodSync_})
        e->setCursorPosition(0);
}

// Loading on each call lets the same object be shown again after its fields have changed.
int CDeviceInfoDlg::exec() {
    LoadFields();
    return QDialog::exec();
}

// The name is stored before the base call, which closes the dialog and emits its signals, so code
// reacting to them already sees the new value. It is taken as typed; an empty name is accepted
// too.
void CDeviceInfoDlg::accept() {
    userName = userName_->text();
    QDialog::accept();
}
