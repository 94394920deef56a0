#pragma once
// What the property window of a handheld database file shows, read with
// the database file stream: the header's fields, the application's name and
// version, and the number and total size of the entries.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "palmdata/palm_types.h"

namespace shellext {

// The attribute check boxes of the window, in its order of controls.
struct AttributeBox {
    int control;  // the control number of the original page
    const char* label;
    std::uint32_t bit;
};
inline constexpr AttributeBox kAttributeBoxes[] = {
    {1018, "Read only", palm::kDbAttrReadOnly},
    {1017, "Resource", palm::kDbAttrResource},
    {1019, "Backup", palm::kDbAttrBackup},
    {1020, "Copy Prevent", palm::kDbAttrCopyPrevent},
    {1022, "Open", palm::kDbAttrOpen},
    {1023, "Stream", palm::kDbAttrStream},
    {1021, "Hidden", palm::kDbAttrHidden},
    {1041, "Bundle", palm::kDbAttrBundle},
    {1042, "Reset", palm::kDbAttrReset},
    {1025, "Launchable data", palm::kDbAttrLaunchableData},
    {1024, "Install newer", palm::kDbAttrInstallNewer},
};

inline constexpr std::size_t kMaxTitleCharacters = 24;
inline constexpr std::size_t kMaxApplicationName = 255;

struct DatabaseProperties {
    palm::DbInfo info;
    // Set for query applications and applications (types appl, APPL,
    // ovly): the name from the info block or tAIN 1000 (the database name
    // when there is none) and " (v.<version>)" when a version is known.
    std::optional<std::string> application;
    std::size_t entries = 0;
    bool resource = false;
    std::uint64_t totalSize = 0;  // of all entries' data

    std::string CreatorText() const;  // four characters
    std::string CreatorHex() const;   // "%x"
    std::string TypeText() const;
    std::string TypeHex() const;
    // "12 resource(s) (4096 byte(s))".
    std::string CountText() const;
};

// The window's title for a file: its name without folder and extension,
// at most 24 characters, in UTF-8.
std::string PropertiesTitle(const std::filesystem::path& file);

// A date of the window: empty when 0 or before 1970, else the locale's
// date and time ("%c").
std::string PropertiesDate(palm::DesktopTime time);

// Reads the file; none when it is no readable database file (or larger
// than a handheld database can be). Every entry is read for the total size.
std::optional<DatabaseProperties> ReadDatabaseProperties(const std::filesystem::path& file);

}  // namespace shellext
