#pragma once
// The property page of a handheld database file: the database's name,
// creator, type, dates, attributes, application and contents, filled in
// when the page opens and left as it is after that.

#include <windows.h>
// After windows.h.
#include <prsht.h>

#include <filesystem>

namespace tallowicon {

// A page for `file`, titled by the file's name (24 characters at most).
// The page holds its own copy of the path and counts in the module's page
// references until the sheet releases it. Null when the system refuses.
HPROPSHEETPAGE CreateDatabasePage(const std::filesystem::path& file);

}  // namespace tallowicon
