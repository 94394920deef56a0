#pragma once
// The filters of the file dialogs.

#include <QString>

// A filter table of the form "Text|patterns|Text|patterns||" (the string
// table's form) as the file dialog takes it ("Text (patterns);;...").
QString FileDialogFilter(const QString& table);
