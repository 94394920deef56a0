#pragma once
// Profiles of the virtual handheld: the identity and the abilities that the
// desktop's version switches look at (DLP version, ROM version, card
// support, remote calls, multi-entry database lists, framing).
//
// Built-in profiles (sim::ProfileNames() lists them):
//   os2-dlp10    OS 2.0, DLP 1.0: no DlpReadFeature/FindDatabase/app
//                preferences (features only through the FtrGet remote call),
//                one database per list answer, 57600 bit/s, no cards
//   os30         OS 3.0, DLP 1.1, 2 MB ROM whose helper reports 1 MB
//   os35-helper  OS 3.5, DLP 1.2, one card reachable only through the
//                on-device helper (no DLP card requests), helper installed
//   os41         OS 4.1, DLP 1.2, DLP card requests, one card
//   os5          OS 5.2, DLP 1.4, no remote calls, multi-entry lists,
//                two cards, 115200 bit/s
//   os5-net      as os5 but speaking the network framing (USB-style)
// "default" is an alias of os41.

#include <palmdata/palm_types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

enum class Framing {
    Serial,   // SLP + PADP, CMP wake-up
    Network,  // 6-byte network framing, no CMP
};

struct Profile {
    std::string name;
    std::string description;
    Framing framing = Framing::Serial;

    // CMP version announced in the wake-up; the desktop takes it as its
    // DLP version (0x0100 = DLP 1.0).
    std::uint16_t dlpVersion = 0x0102;
    std::uint32_t maxBaud = 57600;            // highest rate offered in the wake-up
    std::uint32_t romVersion = 0;             // 0xMMmfsbbb
    std::uint32_t romSize = 0;                // bytes of the ROM image
    std::uint32_t helperReportedRomSize = 0;  // what helper action 240 reports (0: romSize)
    std::uint32_t romStart = 0x10C00000;      // ROM start address reported by the helper
    std::uint32_t ramSize = 0;                // bytes of RAM on card 0
    std::uint32_t locale = 0;                 // SysInfo locale: language << 16 | country
    std::uint32_t language = 0;               // feature psys 6
    std::uint32_t country = 23;               // feature psys 5
    std::uint32_t displayDepth = 1;           // feature psys 7
    int screenDensity = 72;                   // 72: 160 x 160 pixels; 144: 320 x 320 (double density)
    std::uint32_t processor = 0;              // feature psys 2
    palm::FourCharCode companyId = 0;         // feature psys 20
    palm::FourCharCode deviceId = 0;          // feature psys 21
    palm::FourCharCode halId = 0;             // feature psys 22
    std::string productId;                    // SysInfo product id bytes
    std::string cardName = "Internal";        // storage info name of card 0
    std::string manufacturer = "Orbelan";

    // User record at first start.
    std::string userName;
    std::uint32_t userId = 0;
    std::uint32_t viewerId = 0;
    std::uint32_t lastSyncPc = 0;

    bool multiEntryList = false;      // DlpReadDatabaseList honours flag 0x20
    bool remoteCalls = true;          // DlpRemoteCall (0x2D) is served
    bool dlpCardRequests = false;     // DLP commands 0x41 to 0x5C are served
    bool cardSupport = false;         // features expn/vfsm present, volumes mounted
    int volumes = 0;                  // volumes of the built-in default content (0 to 2)
    bool helperPreinstalled = false;  // default content includes the helper database
    // Helper calls over DLP run the installed helper's code when it has
    // some (the stand-in of Handheld::InstallHelper has none); with
    // helperBuiltin they get the built-in answers.
    bool helperBuiltin = false;

    bool IsDlp10() const { return dlpVersion <= 0x0100; }
};

// The built-in profiles, in the order above.
const std::vector<Profile>& Profiles();
std::vector<std::string> ProfileNames();
// The profile of that name ("default" gives os41); nothing for an unknown name.
std::optional<Profile> FindProfile(std::string_view name);

}  // namespace sim
