/*
 * Turns a filter table into the file dialog's form, pair by pair up to the first empty text:
 * "Text|*.a;*.b||" becomes "Text (*.a *.b)".
 */
#include "file_filter.h"

#include <QStringList>

QString FileDialogFilter(const QString& table) {
    const QStringList parts = table.split(QLatin1Char('|'));
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        filters << QStringLiteral("%1 (%2)").arg(parts[i], patterns.join(QLatin1Char(' ')));
    }
    return filters.join(QStringLiteral(";;"));
}
