#pragma once
// Every value the program keeps in its settings store: section, name and
// what an absent value gives. Readers and writers name a setting from this
// table instead of spelling its section and name.
//
// Two sections differ by one letter: "options" holds the window, list and
// transfer settings, "option" the list filter and the auto-disconnect time.
// Stored settings of earlier versions rely on both, so they stay apart.

#include <string>

#include "device/backup.h"
#include "palmdata/palm_types.h"
#include "plink/socket.h"

namespace device {

struct NumberSetting {
    const char* section;
    const char* name;
    int fallback;
};

struct TextSetting {
    const char* section;
    const char* name;
    const char* fallback;
};

// A numbered run of values: prefix + number ("Column1", "creator0").
struct SettingRun {
    const char* section;
    const char* prefix;
    std::string Name(int number) const { return prefix + std::to_string(number); }
};

inline constexpr const char* kOptionsSection = "options";
inline constexpr const char* kFilterSection = "option";
inline constexpr const char* kConnectionSection = "connection";

namespace setting {

// "options"
// 0 until the first timer tick of the first run, which opens the connection dialog.
inline constexpr NumberSetting kFirstStart{kOptionsSection, "FirstStart", 0};
inline constexpr NumberSetting kShellExtension{kOptionsSection, "ShellExt", 1};
// "Connection active..." on the handheld's screen after connecting.
inline constexpr NumberSetting kShowConnectionOnDevice{kOptionsSection, "PrintMsg", 1};
// "%04d %04d %04d %04d": left, top, right, bottom of the frame's normal rectangle.
inline constexpr TextSetting kWindowPosition{kOptionsSection, "position", ""};
// 0 large icons, 1 details, 2 small icons, 3 list.
inline constexpr NumberSetting kViewType{kOptionsSection, "ViewType", 0};
// Widths of the seven list columns, "Column1" to "Column7".
inline constexpr SettingRun kColumnWidths{kOptionsSection, "Column"};
inline constexpr TextSetting kUploadFolder{kOptionsSection, "initdir", ""};
// Entries read from one card folder per request series: the listing of one
// folder and the walk through a folder tree have different defaults.
inline constexpr NumberSetting kMaxCardFilesListed{kOptionsSection, "MaxVFSFiles", 1024};
inline constexpr NumberSetting kMaxCardFilesWalked{kOptionsSection, "MaxVFSFiles", 512};
// Seconds the document back-dates its last activity after a batch of details.
inline constexpr NumberSetting kRefreshSeconds{kOptionsSection, "Refresh", 5};

// "option"
// 1 all, 2 applications, 3 non-applications, 4 one creator, 5 one type.
inline constexpr NumberSetting kFilterMode{kFilterSection, "filter_type", 1};
// Bit 0 ROM databases, bit 1 RAM databases.
inline constexpr NumberSetting kMemorySelection{kFilterSection, "filter_add", 3};
inline constexpr NumberSetting kFilterType{kFilterSection, "type", static_cast<int>(palm::FourChar("DATA"))};
inline constexpr NumberSetting kFilterCreator{kFilterSection, "creator",
                                              static_cast<int>(palm::FourChar("clpr"))};
// Minutes without activity before the link is closed; 0 never.
inline constexpr NumberSetting kAutoDisconnectMinutes{kFilterSection, "autodisconnect", 0};
// Codes typed into the filter dialog, "creator0" ... "creator9", "type0" ...
inline constexpr SettingRun kCreatorHistory{kFilterSection, "creator"};
inline constexpr SettingRun kTypeHistory{kFilterSection, "type"};

// "connection"
// 0-11 COM1-COM12, 12 USB, 13 IRDA, 14 NET.
inline constexpr NumberSetting kConnectionPort{kConnectionSection, "port", 0};
// 0 9600 ... 6 256000 bits per second; the connection dialog shows 115200
// (index 4) for an absent value, connecting takes 9600.
inline constexpr NumberSetting kConnectionSpeed{kConnectionSection, "speed", 0};
inline constexpr NumberSetting kConnectionSpeedShown{kConnectionSection, "speed", 4};
inline constexpr NumberSetting kConnectionCompatible{kConnectionSection, "compatible", 0};
// A device path used instead of the port when not empty.
inline constexpr TextSetting kConnectionDevice{kConnectionSection, "device", ""};
inline constexpr TextSetting kConnectionNetAddress{kConnectionSection, "netaddr", ""};
inline constexpr NumberSetting kConnectionNetPort{kConnectionSection, "netport", plink::kDefaultNetPort};

// "Recent": download folders and uploaded files, most recent first.
inline constexpr SettingRun kRecentExports{"Recent", "RecentExport"};
inline constexpr SettingRun kRecentImports{"Recent", "RecentImport"};

// "backup"
inline constexpr TextSetting kBackupFolder{"backup", "dir", ""};
inline constexpr TextSetting kBackupExclude{"backup", "exclude", kDefaultExcludeList};
// 1: the card volumes are backed up too.
inline constexpr NumberSetting kBackupWithCards{"backup", "docard", 0};

// "debug" (the module host keeps "debug"/"ModuleCall" itself, modhost/host.h)
// The worker command that runs; -1 when the last one has finished.
inline constexpr NumberSetting kCurrentCommand{"debug", "CurrentCommand", -1};

}  // namespace setting

// Reading and writing a setting of the table through a worker host (or
// anything with its four setting calls).
template <typename Host>
int ReadSetting(Host& host, const NumberSetting& s) {
    return host.ReadSettingInt(s.section, s.name, s.fallback);
}
template <typename Host>
std::string ReadSetting(Host& host, const TextSetting& s) {
    return host.ReadSettingText(s.section, s.name, s.fallback);
}
template <typename Host>
void WriteSetting(Host& host, const NumberSetting& s, int value) {
    host.WriteSettingInt(s.section, s.name, value);
}
template <typename Host>
void WriteSetting(Host& host, const TextSetting& s, const std::string& value) {
    host.WriteSettingText(s.section, s.name, value);
}

}  // namespace device
