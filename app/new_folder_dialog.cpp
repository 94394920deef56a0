/*
 * Asks for a folder name in an editable combo box and enables OK while the name is usable. Each
 * edit runs Name, which trims the text, and then IsFolderName. The caller reads Name after the
 * dialog is accepted.
 */
#include "new_folder_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app_strings.h"

namespace {
constexpr int kNameBox = 1043;
}

CNewFolderDlg::CNewFolderDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CNewFolderDlg"));
    setWindowTitle(Str(str::kNewFolderTitle));
    box_ = new QComboBox(this);
    box_->setObjectName(QStringLiteral("control%1").arg(kNameBox));
    box_->setEditable(true);
    box_->setInsertPolicy(QComboBox::NoInsert);
    // The line edit exists once the box is editable, so setEditable has to come first.
    box_->lineEdit()->setMaxLength(kMaxCharacters);
    box_->addItems({QStringLiteral("PALM"), QStringLiteral("Launcher"), QStringLiteral("DCIM"),
                    QStringLiteral("AUDIO")});
    // Adding items to the empty box makes the first one current; clearing the text lets the dialog
    // start without a name.
    box_->setEditText(QString());

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The trimmed name is tested, so " .. " is refused like "..".
    connect(box_, &QComboBox::editTextChanged, this, [this] { ok_->setEnabled(IsFolderName(Name())); });
    // The text was cleared before the connection existed, so the starting state is set by hand.
    ok_->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box_);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 40);
}

QString CNewFolderDlg::Name() const {
    return box_->currentText().trimmed();
}

bool CNewFolderDlg::IsFolderName(const QString& name) {
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}
