/*
 * Shows a card's label, media type and space, and hands an edited label back. The caller fills the
 * fields before exec(), which copies them to the controls; on OK accept() stores the label in
 * cardName, and Cancel leaves it unchanged. The free space is not a field: LoadFields works it out
 * from total and used, for the text and the chart alike.
 */
#include "card_info_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "app_strings.h"
#include "pie_chart.h"

namespace {
constexpr int kCardNameLimit = 250;
}  // namespace

CCardInfoDlg::CCardInfoDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("CardInfoDialog"));
    setWindowTitle(Str(str::kCardInfoTitle));
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("cardName"));
    // Applies to setText() too: a longer cardName is cut when LoadFields shows it, and OK then
    // stores the shorter text.
    name_->setMaxLength(kCardNameLimit);
    media_ = new QLineEdit(this);
    media_->setReadOnly(true);
    free_ = new QLabel(this);
    used_ = new QLabel(this);
    chart_ = new CPieChartCtrl(this);
    chart_->setObjectName(QStringLiteral("pieChart"));
    chart_->setFixedSize(110, 110);

    auto* form = new QFormLayout;
    form->addRow(Str(str::kCardInfoName), name_);
    form->addRow(Str(str::kCardInfoMediaType), media_);
    form->addRow(Str(str::kCardInfoFree), free_);
    form->addRow(Str(str::kCardInfoUsed), used_);
    form->addRow(QString(), MakeFreeUsedLegend(this));
    auto* top = new QHBoxLayout;
    top->addLayout(form, 1);
    top->addSpacing(12);
    top->addWidget(chart_, 0, Qt::AlignTop);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept() is virtual, so connecting the base class method still runs the override below that
    // takes the label back.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(buttons);
    setMinimumWidth(460);
    // An information dialog keeps the size of its contents.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// The kilobytes are rounded down by the integer division: 3000000 bytes give 2929 KB. The casts
// match the 64-bit arguments of the formatter.
QString CCardInfoDlg::SizeText(qint64 bytes) {
    // Card sizes pass 2 GB: the numbers go in 64 bits.
    return FormatStr(str::kCardInfoBytes, {(long long)bytes, (long long)(bytes / 1024)});
}

void CCardInfoDlg::LoadFields() {
    name_->setText(cardName);
    media_->setText(mediaType);
    // Keeps the free space from going negative when the used count exceeds the total: 1000 total
    // with 1200 used shows 0 free.
    const qint64 free = totalBytes > usedBytes ? totalBytes - usedBytes : 0;
    free_->setText(SizeText(free));
    used_->setText(SizeText(usedBytes));
    // The second argument is the total, not the used space shown in the line above.
    chart_->SetFreeAndTotal(free, totalBytes);
}

int CCardInfoDlg::exec() {
    LoadFields();
    return QDialog::exec();
}

void CCardInfoDlg::accept() {
    cardName = name_->text();
    QDialog::accept();
}
