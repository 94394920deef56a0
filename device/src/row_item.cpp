/*
 * Builds the rows that stand for either a handheld database or a file on a card, and derives
 * display and desktop names from them. The kind set by the constructor decides whether a name
 * comes from the database info or from the card file name. Rows pass by value between worker and
 * list, and AssignFromWorker is the way a worker's copy replaces a listed row.
 */
#include "device/row_item.h"

#include <cstring>

namespace device {

RowItem::RowItem() = default;

RowItem::RowItem(const palm::DbInfo& dbInfo) : kind(RowKind::kDatabase), info(dbInfo) {}

RowItem::RowItem(std::string cardFileName, std::uint32_t cardFileAttributes)
    : kind(RowKind::kCardFile), cardAttributes(cardFileAttributes), cardName(std::move(cardFileName)) {
    info.created = palm::kNoTime;
    info.modified = palm::kNoTime;
}

// Carries only a name and unset times; the other fields keep their defaults.
RowItem RowItem::RemovalMarker(const std::string& databaseName) {
    RowItem row;
    row.info.SetName(databaseName);
    row.info.created = palm::kNoTime;
    row.info.modified = palm::kNoTime;
    row.info.backedUp = palm::kNoTime;
    return row;
}

void RowItem::AssignFromWorker(const RowItem& workerRow) {
    // The data size is the one field the listed row keeps; it is saved because the assignment
    // overwrites the whole row.
    std::int32_t keptDataSize = dataSize;
    *this = workerRow;
    dataSize = keptDataSize;
}

std::string RowItem::Name() const {
    return kind == RowKind::kDatabase ? info.Name() : cardName;
}

bool RowItem::IsResourceDb() const {
    return (info.attributes & palm::kDbAttrResource) != 0;
}

std::string DesktopFileName(const RowItem& row) {
    if (row.kind != RowKind::kDatabase) return row.cardName;
    std::string name = row.info.Name();
    for (char& c : name) {
        // Only ASCII letters and digits stay, and each other byte becomes an underscore, so the
        // length is unchanged: "Memo-Pad 2" turns into "Memo_Pad_2".
        bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) c = '_';
    }
    // Tested first, so the resource flag gives .PRC whatever the other flags say.
    if (row.info.attributes & palm::kDbAttrResource) return name + ".PRC";
    if (row.info.IsLaunchableData() && row.info.IsQueryApplication()) return name;
    return name + ".PDB";
}

}  // namespace device
