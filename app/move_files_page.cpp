/*
 * Shows two read-only labels, the number of rows and their size text, which stay empty until Load
 * fills them.
 */
#include "move_files_page.h"

#include <QGridLayout>
#include <QLabel>

#include "app_strings.h"
#include "property_texts.h"

namespace {
constexpr int kSizeControl = 1004;
constexpr int kCountControl = 1005;
}  // namespace

CMoveFiles::CMoveFiles(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("CMoveFiles"));
    auto* grid = new QGridLayout(this);
    count_ = new QLabel(this);
    count_->setObjectName(QStringLiteral("control%1").arg(kCountControl));
    grid->addWidget(count_, 0, 0, 1, 2);
    grid->addWidget(new QLabel(Str(str::kSheetSize), this), 1, 0);
    size_ = new QLabel(this);
    size_->setObjectName(QStringLiteral("control%1").arg(kSizeControl));
    size_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    grid->addWidget(size_, 1, 1);
    // The second column and the empty third row take all spare space, which keeps the texts
    // together at the top left.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(2, 1);
}

// Reads the rows without keeping them; another call replaces both texts.
void CMoveFiles::Load(const std::vector<device::RowItem>& rows) {
    count_->setText(FormatStr(str::kSheetFileCount, {int(rows.size())}));
    size_->setText(RowsPropertiesSizeText(rows));
}
