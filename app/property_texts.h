#pragma once
// The texts of the properties sheet and of the desktop file's property
// window: sizes with their byte counts grouped by full stops, and
// four-character codes in hexadecimal. Pure functions, so the tests check
// them without a window.

#include <QString>
#include <cstdint>
#include <vector>

#include "device/row_item.h"

// The decimal digits of `value` with a full stop before each group of three
// counted from the right: 2048 -> "2.048", 1234567 -> "1.234.567".
QString GroupedDigits(std::int64_t value);

// "%.02f KB (%s Bytes)": the KB with two decimals and the grouped bytes.
QString KbAndBytesText(std::int64_t bytes);

// The size of one row: "not estimated" when unknown; else the KB and bytes
// and, when the entries are counted, " - 3 record(s)" (" - 3 resource(s)"
// for a resource database).
QString RowPropertiesSizeText(const device::RowItem& row);

// The summed size of several rows; "not estimated" when one is unknown.
QString RowsPropertiesSizeText(const std::vector<device::RowItem>& rows);

// A four-character code in lower-case hexadecimal ("%x").
QString CodeHexText(std::uint32_t code);
