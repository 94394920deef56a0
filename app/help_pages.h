#pragma once
// The program's help (the manual in the data folder), opened with the
// desktop's browser at a section ("" = the start).

#include <QString>

void OpenHelp(const QString& section = QString());
