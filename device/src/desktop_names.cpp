/*
 * Gives database rows desktop file names that do not clash, treating names that differ only in
 * ASCII case as equal. Names reserved earlier count as taken, and each assigned name is reserved
 * in turn. A second request for the same row index and name returns the first answer.
 */
#include "device/desktop_names.h"

#include "platform/free_name.h"
#include "platform/utf8_path.h"

namespace device {
namespace {

std::string Folded(std::string_view name) {
    std::string folded(name);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

}  // namespace

void DesktopNames::Reserve(std::string_view fileName) {
    taken_.insert(Folded(fileName));
}

bool DesktopNames::IsTaken(std::string_view fileName) const {
    return taken_.count(Folded(fileName)) != 0;
}

std::string DesktopNames::Assign(const RowItem& row, const std::string& preferred) {
    // The row's place and name: a ROM database and a RAM one of its name
    // are two databases.
    const std::string key = std::to_string(row.index) + '/' + row.Name();
    if (auto given = given_.find(key); given != given_.end()) return given->second;
    const std::string plain = DesktopFileName(row);
    std::string name = preferred.empty() || IsTaken(preferred) ? plain : preferred;
    // Numbering starts at 2 and always builds on the plain name, even when a preferred name was
    // taken, so numbers do not pile up.
    for (int n = 2; IsTaken(name); ++n)
        name = platform::Utf8FromPath(platform::NumberedName(platform::PathFromUtf8(plain), n));
    Reserve(name);
    given_.emplace(key, name);
    return name;
}

}  // namespace device
