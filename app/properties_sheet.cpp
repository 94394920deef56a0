/*
 * Builds the tabs that suit the selection and writes their edits back into the dialog's own copies
 * of the rows. The constructor chooses and loads the pages; accept calls Store on those that
 * exist. Pages that were not created stay null, which is how accept tells them apart. After Cancel
 * the copies are as they were passed in.
 */
#include "properties_sheet.h"

#include <QDialogButtonBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app_strings.h"
#include "file_attr_pages.h"
#include "file_sheet_page.h"
#include "move_files_page.h"

CFileMain::CFileMain(std::vector<device::RowItem> rows, QWidget* parent)
    : QDialog(parent), rows_(std::move(rows)) {
    setObjectName(QStringLiteral("CFileMain"));
    setWindowTitle(Str(str::kPropertiesTitle));
    pages_ = new QTabWidget(this);
    if (rows_.size() >= 2) {
        several_ = new CMoveFiles(pages_);
        several_->Load(rows_);
        pages_->addTab(several_, Str(str::kSheetCommon));
    } else if (rows_.size() == 1) {
        const device::RowItem& row = rows_.front();
        common_ = new CFileSheet(pages_);
        common_->Load(row);
        pages_->addTab(common_, Str(str::kSheetCommon));
        // Any kind other than a card file gets the database attributes page.
        if (row.kind == device::RowKind::kCardFile) {
            cardAttributes_ = new FileAttrVFS(pages_);
            cardAttributes_->Load(row);
            pages_->addTab(cardAttributes_, Str(str::kSheetAttributes));
        } else {
            dbAttributes_ = new FileAttrDB(pages_);
            dbAttributes_->Load(row);
            pages_->addTab(dbAttributes_, Str(str::kSheetAttributes));
        }
    }
    // With no rows there is no tab, and this call has no effect.
    pages_->setCurrentIndex(0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // accept is virtual, so OK reaches CFileMain::accept although the base class is named here.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);
    setMinimumWidth(fontMetrics().averageCharWidth() * 56);
}

// The pages must be stored before QDialog::accept closes the dialog, since the caller reads Rows()
// afterwards. They all write to the same row, one after the other; with several rows nothing is
// stored.
void CFileMain::accept() {
    if (rows_.size() == 1) {
        device::RowItem& row = rows_.front();
        if (common_) common_->Store(row);
        if (dbAttributes_) dbAttributes_->Store(row);
        if (cardAttributes_) cardAttributes_->Store(row);
    }
    QDialog::accept();
}
