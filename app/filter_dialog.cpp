/*
 * Offers the codes used before in an editable box and hands back the one typed or chosen. The
 * constructor reads the history slots from the settings; accept stores the code for Code() and
 * lets Remember save a new one. After a cancel, Code() is still empty and the history is
 * unchanged.
 */
#include "filter_dialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "app_context.h"
#include "app_strings.h"

namespace {
constexpr int kCodeBox = 1092;
}

CFilterDlg::CFilterDlg(AppContext& app, const device::SettingRun& history, const QString& current,
                       QWidget* parent)
    : QDialog(parent), app_(app), history_(history) {
    setObjectName(QStringLiteral("CFilterDlg"));
    setWindowTitle(Str(str::kFilterTitle));
    box_ = new QComboBox(this);
    box_->setObjectName(QStringLiteral("control%1").arg(kCodeBox));
    box_->setEditable(true);
    box_->setInsertPolicy(QComboBox::NoInsert);
    box_->lineEdit()->setMaxLength(kMaxCharacters);
    QStringList codes;
    for (int i = 0; i < kSlots; ++i) {
        const QString code =
            QString::fromStdString(app_.GetText(history_.section, history_.Name(i).c_str(), ""));
        if (!code.isEmpty()) codes << code;
    }
    // A sorted list, as the resource's combo box keeps it.
    std::stable_sort(codes.begin(), codes.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    box_->addItems(codes);
    // This must follow addItems: filling an empty combo box makes its first item current and would
    // replace the text.
    box_->setEditText(current.left(kMaxCharacters));

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box_);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().horizontalAdvance(windowTitle()) * 3);
}

void CFilterDlg::accept() {
    code_ = box_->currentText().left(kMaxCharacters);
    Remember(code_);
    QDialog::accept();
}

void CFilterDlg::Remember(const QString& code) {
    if (code.isEmpty()) return;
    // Slots are compared with case, up to the first empty one: with "appl" and "DATA" in slots 0
    // and 1, "data" is new and goes into slot 2. With no empty slot left, the loop ends without
    // saving.
    for (int i = 0; i < kSlots; ++i) {
        const std::string name = history_.Name(i);
        const QString saved = QString::fromStdString(app_.GetText(history_.section, name.c_str(), ""));
        if (saved == code) return;
        if (saved.isEmpty()) {
            app_.SetText(history_.section, name.c_str(), code.toStdString());
            return;
        }
    }
}
