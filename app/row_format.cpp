/*
 * Turns a row into its column texts, its filter verdict and its numeric sort keys. RowColumnText()
 * and RowSortNumber() pick by column number, and the filter and the attribute text share the same
 * row predicates. Card files and databases keep their flags in different fields, so most questions
 * first ask IsCardRow().
 */
#include "row_format.h"

#include <ctime>

#include "app_strings.h"
#include "palmdata/palm_types.h"

using device::RowItem;

namespace {

// The length test comes first because the subtraction would wrap for a string shorter than the
// tail.
bool EndsWith(const std::string& s, const char* tail) {
    std::string_view t(tail);
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

bool IsCardRow(const RowItem& row) {
    return row.kind == device::RowKind::kCardFile;
}

bool IsApplicationRow(const RowItem& row) {
    if (IsCardRow(row)) return EndsWith(row.cardName, ".prc");
    return row.info.IsApplication();
}

bool IsReadOnlyRow(const RowItem& row) {
    if (IsCardRow(row)) return (row.cardAttributes & palm::kCardAttrReadOnly) != 0;
    return (row.info.attributes & palm::kDbAttrReadOnly) != 0;
}

bool IsHiddenRow(const RowItem& row) {
    if (IsCardRow(row)) return (row.cardAttributes & palm::kCardAttrHidden) != 0;
    return (row.info.attributes & palm::kDbAttrHidden) != 0;
}

// A row must pass the mode test and then the memory test. Folders are exempt from modes 2 and 3,
// but are compared like other rows in modes 4 and 5.
bool RowPassesFilter(const RowItem& row, const RowFilter& filter) {
    const bool folder = row.IsFolder();
    switch (filter.mode) {
        case 2:
            if (!IsApplicationRow(row) && !folder) return false;
            break;
        case 3:
            if (!folder) {
                if (IsApplicationRow(row)) return false;
                if (!IsCardRow(row) && row.info.IsOverlay()) return false;
            }
            break;
        case 4:
            if (row.info.creator != filter.creator) return false;
            break;
        case 5:
            if (row.info.type != filter.type) return false;
            break;
        default:
            break;
    }
    const bool ram = (filter.memory & 2) != 0;
    const bool rom = (filter.memory & 1) != 0;
    bool readOnly = IsReadOnlyRow(row);
    // A card folder is never taken for ROM content while RAM is shown.
    if (folder && ram) readOnly = false;
    // The read-only flag stands for ROM here: with memory = 2 a read-only database is dropped,
    // with 1 only read-only rows stay, with 3 all pass and with 0 none do.
    return (rom && readOnly) || (ram && !readOnly);
}

QString RowNameText(const RowItem& row) {
    if (IsCardRow(row)) return PalmText(row.cardName);
    // The application name replaces the database name only for applications and query
    // applications.
    if (!row.appName.empty() && (row.info.IsApplication() || row.info.IsQueryApplication()))
        return PalmText(row.appName);
    return PalmText(palm::NameText(row.info.name, sizeof row.info.name));
}

QString SizeKbText(std::int64_t bytes) {
    // Small sizes would otherwise round down to 0. The rest round to the nearest KB: 1535 gives 1,
    // 1536 gives 2, and an empty item gives "0 KB".
    if (bytes >= 1 && bytes <= 1023) return QStringLiteral("1 KB");
    return QStringLiteral("%1 KB").arg((bytes + 512) / 1024);
}

QString RowSizeText(const RowItem& row) {
    if (row.totalSize < 0) return row.IsFolder() ? QString() : Str(str::kSizeUnknown);
    return SizeKbText(row.totalSize);
}

QString RowTypeText(const RowItem& row, const QString& shellTypeName) {
    if (IsCardRow(row) && row.info.type == 0) return shellTypeName;
    return FourCharText(row.info.type);
}

QString RowCreatorText(const RowItem& row) {
    return FourCharText(row.info.creator);
}

QString RowDateText(std::int64_t desktopTime) {
    // Only -1 means no date; 0 is formatted as a real time.
    if (desktopTime == -1) return QString();
    std::time_t t = static_cast<std::time_t>(desktopTime);
    std::tm local{};
    if (!localtime_r(&t, &local)) return QString();
    char buffer[128];
    // strftime() returns 0 when the text does not fit, which gives an empty string.
    std::size_t n = std::strftime(buffer, sizeof buffer, "%c", &local);
    return QString::fromLocal8Bit(buffer, qsizetype(n));
}

QString RowAttributeText(const RowItem& row) {
    // Each letter has a fixed place and a blank holds an unused one: a read-only database with the
    // backup bit gives "R  B". The last place is A for card files and B for databases.
    QString text(4, QLatin1Char(' '));
    if (IsReadOnlyRow(row)) text[0] = QLatin1Char('R');
    if (IsHiddenRow(row)) text[1] = QLatin1Char('H');
    if (IsCardRow(row)) {
        if (row.cardAttributes & palm::kCardAttrSystem) text[2] = QLatin1Char('S');
        if (row.cardAttributes & palm::kCardAttrArchive) text[3] = QLatin1Char('A');
    } else if (row.info.attributes & palm::kDbAttrBackup) {
        text[3] = QLatin1Char('B');
    }
    return text;
}

QString RowColumnText(const RowItem& row, int column, const QString& shellTypeName) {
    switch (column) {
        case kColName:
            return RowNameText(row);
        case kColSize:
            return RowSizeText(row);
        case kColType:
            return RowTypeText(row, shellTypeName);
        case kColCreator:
            return RowCreatorText(row);
        case kColModified:
            return RowDateText(row.info.modified);
        case kColCreated:
            return RowDateText(row.info.created);
        case kColAttributes:
            return RowAttributeText(row);
        default:
            return QString();
    }
}

bool IsNumericColumn(int column) {
    return column == kColSize || column == kColModified || column == kColCreated;
}

std::int64_t RowSortNumber(const RowItem& row, int column) {
    switch (column) {
        case kColSize:
            // Every negative size becomes -1, so unknown sizes sort as equal and below an empty
            // item.
            return row.totalSize < 0 ? -1 : row.totalSize;
        case kColModified:
            return row.info.modified;
        case kColCreated:
            return row.info.created;
        default:
            return 0;
    }
}
