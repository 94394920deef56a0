/*
 * Formats byte counts and four-character codes for display. Both size texts go through
 * KbAndBytesText, which takes its grouped digits from GroupedDigits. A negative size means unknown
 * and is caught before any formatting.
 */
#include "property_texts.h"

#include "app_strings.h"

QString GroupedDigits(std::int64_t value) {
    // The sign is set aside so that it does not count as a digit in the grouping.
    const bool negative = value < 0;
    const QString digits = QString::number(negative ? -value : value);
    QString out;
    for (qsizetype i = 0; i < digits.size(); ++i) {
        // For "2048" at i = 1 three digits remain, so the stop goes before the 0.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += QLatin1Char('.');
        out += digits[i];
    }
    return negative ? QLatin1Char('-') + out : out;
}

QString KbAndBytesText(std::int64_t bytes) {
    return QString::asprintf("%.02f KB (%s Bytes)", double(bytes) / 1024.0, qPrintable(GroupedDigits(bytes)));
}

QString RowPropertiesSizeText(const device::RowItem& row) {
    if (row.totalSize < 0) return Str(str::kNotEstimated);
    QString text = KbAndBytesText(row.totalSize);
    // An entry count of -1 means not counted; 0 is still printed.
    if (row.entryCount != -1)
        text += QStringLiteral(" - %1 %2")
                    .arg(row.entryCount)
                    .arg(Str(row.IsResourceDb() ? str::kResources : str::kRecords));
    return text;
}

QString RowsPropertiesSizeText(const std::vector<device::RowItem>& rows) {
    std::int64_t sum = 0;
    for (const device::RowItem& row : rows) {
        if (row.totalSize < 0) return Str(str::kNotEstimated);
        sum += row.totalSize;
    }
    return KbAndBytesText(sum);
}

QString CodeHexText(std::uint32_t code) {
    return QString::number(code, 16);
}
