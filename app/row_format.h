#pragma once
// How one row of the document looks in the list: its texts, whether the
// filters keep it, and the keys it sorts by. Pure functions, so the tests
// check them without a window.

#include <QString>
#include <cstdint>

#include "device/row_item.h"
#include "palmdata/palm_types.h"

// The list's columns.
enum RowColumn : int {
    kColName = 0,
    kColSize = 1,
    kColType = 2,
    kColCreator = 3,
    kColModified = 4,
    kColCreated = 5,
    kColAttributes = 6,
    kColumnCount = 7,
};

// The application's view-wide filter settings.
struct RowFilter {
    int mode = 1;    // 1 all, 2 applications, 3 non-applications, 4 creator, 5 type
    int memory = 3;  // bit 0 ROM, bit 1 RAM
    std::uint32_t creator = 0;
    std::uint32_t type = 0;
};

bool IsCardRow(const device::RowItem& row);
// A database of type 'appl' or 'APPL', or a card file whose name ends in
// ".prc" (exactly these lower-case letters).
bool IsApplicationRow(const device::RowItem& row);
// The read-only flag of the row's attributes.
bool IsReadOnlyRow(const device::RowItem& row);
bool IsHiddenRow(const device::RowItem& row);
bool RowPassesFilter(const device::RowItem& row, const RowFilter& filter);

// Column texts.
QString RowNameText(const device::RowItem& row);
QString RowSizeText(const device::RowItem& row);
// The type column; `shellTypeName` is used for a card row of type 0.
QString RowTypeText(const device::RowItem& row, const QString& shellTypeName = QString());
QString RowCreatorText(const device::RowItem& row);
// A desktop time (seconds since 1970) in the local "%c" form; empty for -1.
QString RowDateText(std::int64_t desktopTime);
QString RowAttributeText(const device::RowItem& row);
QString RowColumnText(const device::RowItem& row, int column, const QString& shellTypeName = QString());

// The "n KB" text of a size in bytes (-1 handled by RowSizeText).
QString SizeKbText(std::int64_t bytes);

// Numeric sort key of the numeric columns (size, dates): -1 when unknown.
std::int64_t RowSortNumber(const device::RowItem& row, int column);
bool IsNumericColumn(int column);
