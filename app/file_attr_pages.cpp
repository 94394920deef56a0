/*
 * Builds the attribute pages from tables of flags and turns a row's attribute value into ticks and
 * back. The base class makes a check box for every table entry, at the same index in boxes_ as in
 * table_, and its other methods rely on that pairing. Load ticks the boxes and marks the page as
 * loaded; Store merges the boxes back into the row. A Store before the first Load leaves the row
 * as it was.
 */
#include "file_attr_pages.h"

#include <QCheckBox>
#include <QGridLayout>

#include "app_strings.h"
#include "palmdata/palm_types.h"

namespace {

// Only the backup flag of a database on the handheld can be changed.
constexpr AttributeCheck kDbChecks[] = {
    {1018, str::kAttrReadOnly, palm::kDbAttrReadOnly, false},
    {1021, str::kAttrHiddenDb, palm::kDbAttrHidden, false},
    {1019, str::kAttrBackup, palm::kDbAttrBackup, true},
    {1041, str::kAttrBundle, palm::kDbAttrBundle, false},
    {1020, str::kAttrCopyPrevent, palm::kDbAttrCopyPrevent, false},
    {1022, str::kAttrOpen, palm::kDbAttrOpen, false},
    {1023, str::kAttrStream, palm::kDbAttrStream, false},
    {1024, str::kAttrLaunchableData, palm::kDbAttrLaunchableData, false},
    {1017, str::kAttrResource, palm::kDbAttrResource, false},
};

constexpr int kArchiveControl = 1073;
constexpr int kReadOnlyControl = 1018;
constexpr AttributeCheck kCardChecks[] = {
    {kArchiveControl, str::kAttrArchive, palm::kCardAttrArchive, true},
    {1021, str::kAttrHidden, palm::kCardAttrHidden, false},
    {kReadOnlyControl, str::kAttrReadOnly, palm::kCardAttrReadOnly, true},
    {1071, str::kAttrVolumeLabel, palm::kCardAttrVolumeLabel, false},
    {1072, str::kAttrDirectory, palm::kCardAttrDirectory, false},
    {1070, str::kAttrSystem, palm::kCardAttrSystem, false},
    {1074, str::kAttrLink, palm::kCardAttrLink, false},
};

}  // namespace

// The page keeps a view of the table, not a copy, so the table must outlive it; the two tables
// above have static storage.
CAttributePage::CAttributePage(std::span<const AttributeCheck> table, QWidget* parent)
    : QWidget(parent), table_(table) {
    auto* grid = new QGridLayout(this);
    // Two columns are filled downwards, rounding up: nine entries give 5 rows, so entry 4 lands in
    // row 4 of column 0 and entry 5 in row 0 of column 1.
    const int rows = int(table.size() + 1) / 2;
    for (std::size_t i = 0; i < table.size(); ++i) {
        auto* box = new QCheckBox(Str(table[i].textId), this);
        box->setObjectName(QStringLiteral("control%1").arg(table[i].control));
        box->setEnabled(table[i].enabled);
        grid->addWidget(box, int(i) % rows, int(i) / rows);
        boxes_.push_back(box);
    }
    grid->setRowStretch(rows, 1);
}

QCheckBox* CAttributePage::Box(int control) const {
    for (std::size_t i = 0; i < table_.size(); ++i)
        if (table_[i].control == control) return boxes_[i];
    return nullptr;
}

void CAttributePage::ShowFlags(std::uint32_t value) {
    loaded_ = true;
    for (std::size_t i = 0; i < table_.size(); ++i) boxes_[i]->setChecked((value & table_[i].bit) != 0);
}

// Disabled boxes take part too. They still hold what ShowFlags ticked, so their bits come back
// unchanged when `value` is the one that was shown.
std::uint32_t CAttributePage::ApplyFlags(std::uint32_t value) const {
    for (std::size_t i = 0; i < table_.size(); ++i) {
        if (boxes_[i]->isChecked())
            value |= table_[i].bit;
        else
            value &= ~table_[i].bit;
    }
    return value;
}

FileAttrDB::FileAttrDB(QWidget* parent) : CAttributePage(kDbChecks, parent) {
    setObjectName(QStringLiteral("FileAttrDB"));
}

void FileAttrDB::Load(const device::RowItem& row) {
    ShowFlags(row.info.attributes);
}

void FileAttrDB::Store(device::RowItem& row) const {
    if (loaded_) row.info.attributes = ApplyFlags(row.info.attributes);
}

FileAttrVFS::FileAttrVFS(QWidget* parent) : CAttributePage(kCardChecks, parent) {
    setObjectName(QStringLiteral("FileAttrVFS"));
}

void FileAttrVFS::Load(const device::RowItem& row) {
    ShowFlags(row.cardAttributes);
    // The handheld is asked to change the attributes of files only: a
    // folder's boxes would show a change that never happens.
    Box(kArchiveControl)->setEnabled(!row.IsFolder());
    // Set both ways on every load, so that a file shown after a folder gets its boxes back. The
    // pointers go unchecked because both numbers are in kCardChecks.
    Box(kReadOnlyControl)->setEnabled(!row.IsFolder());
}

void FileAttrVFS::Store(device::RowItem& row) const {
    if (loaded_) row.cardAttributes = ApplyFlags(row.cardAttributes);
}
