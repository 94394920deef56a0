/*
 * Supplies the fixed table of simulated handhelds and finds entries in it. The table is put
 * together once, on the first call that needs it, and both the name list and the lookup read that
 * one vector. A lookup returns a copy, so a caller can alter its profile without changing the
 * table.
 */
#include <sim/profile.h>

namespace sim {

namespace {

using palm::FourChar;

// One Profile variable is filled in, copied into the vector by push_back and then reset for the
// next entry. A field that an entry does not set keeps the default from the struct.
std::vector<Profile> Build() {
    std::vector<Profile> all;

    Profile p;
    p.name = "os2-dlp10";
    p.description = "OS 2.0, DLP 1.0, 1 MB RAM, no cards";
    // High byte is the major version, low byte the minor one. The serial wake-up in session.cpp
    // sends them as two separate bytes.
    p.dlpVersion = 0x0100;
    p.maxBaud = 57600;
    p.romVersion = 0x02003000;
    p.romSize = 0x100000;
    p.ramSize = 0x100000;
    p.language = 0;
    p.country = 23;
    p.displayDepth = 1;
    p.processor = 0x00010000;  // 68328
    p.companyId = FourChar("orbl");
    p.deviceId = FourChar("ps20");
    p.halId = FourChar("h328");
    p.productId = "";
    p.userName = "Ada Lovelace";
    p.userId = 0x1001;
    p.viewerId = 0;
    p.lastSyncPc = 0;
    p.multiEntryList = false;
    p.remoteCalls = true;
    all.push_back(p);

    p = Profile{};
    p.name = "os30";
    p.description = "OS 3.0, DLP 1.1, 2 MB RAM, 2 MB ROM whose helper reports 1 MB";
    p.dlpVersion = 0x0101;
    p.maxBaud = 57600;
    p.romVersion = 0x03003000;
    p.romSize = 0x200000;
    // Deliberately differs from romSize: the helper reports 0x100000 (1 MB) where the ROM has
    // 0x200000 (2 MB).
    p.helperReportedRomSize = 0x100000;
    p.ramSize = 0x200000;
    p.language = 2;
    p.country = 8;
    p.displayDepth = 2;
    p.processor = 0x00010000;
    p.companyId = FourChar("orbl");
    p.deviceId = FourChar("ps30");
    p.halId = FourChar("h328");
    p.productId = "PS30";
    p.userName = "Karl Weber";
    p.userId = 0x2002;
    p.viewerId = 0x2002;
    p.lastSyncPc = 0x0A0B0C0D;
    all.push_back(p);

    p = Profile{};
    p.name = "os35-helper";
    p.description = "OS 3.5, DLP 1.2, 8 MB RAM, one card through the on-device helper only";
    p.dlpVersion = 0x0102;
    p.maxBaud = 115200;
    p.romVersion = 0x03503000;
    p.romSize = 0x400000;
    p.ramSize = 0x800000;
    p.language = 1;
    p.country = 7;
    p.displayDepth = 8;
    p.processor = 0x00020000;  // EZ
    p.companyId = FourChar("orbl");
    p.deviceId = FourChar("ps35");
    p.halId = FourChar("hEZ ");
    p.productId = "PS35";
    p.userName = "Marie Curie";
    p.userId = 0x3503;
    p.viewerId = 0x3503;
    p.lastSyncPc = 0x11223344;
    p.cardSupport = true;
    p.dlpCardRequests = false;
    p.volumes = 1;
    p.helperPreinstalled = true;
    all.push_back(p);

    // Without this reset, values that os41 leaves unset, such as helperPreinstalled from the entry
    // above, would carry over.
    p = Profile{};
    p.name = "os41";
    p.description = "OS 4.1, DLP 1.2, 16 MB RAM, DLP card requests, one card";
    p.dlpVersion = 0x0102;
    p.maxBaud = 115200;
    p.romVersion = 0x04103000;
    p.romSize = 0x400000;
    p.ramSize = 0x1000000;
    p.language = 0;
    p.country = 22;
    p.displayDepth = 16;
    p.processor = 0x00030000;  // VZ
    p.companyId = FourChar("orbl");
    p.deviceId = FourChar("ps41");
    p.halId = FourChar("hVZ ");
    p.productId = "PS41";
    p.userName = "Alan Turing";
    p.userId = 0x4104;
    p.viewerId = 0x4104;
    p.lastSyncPc = 0x55667788;
    p.cardSupport = true;
    p.dlpCardRequests = true;
    p.volumes = 1;
    all.push_back(p);

    p = Profile{};
    p.name = "os5";
    p.screenDensity = 144;
    p.description = "OS 5.2, DLP 1.4, 32 MB RAM, no remote calls, multi-entry lists, two cards";
    p.dlpVersion = 0x0104;
    p.maxBaud = 115200;
    p.romVersion = 0x05213000;
    p.romSize = 0x800000;
    p.ramSize = 0x2000000;
    p.language = 0;
    p.country = 23;
    p.displayDepth = 16;
    p.processor = 0x00100000;  // ARM
    p.companyId = FourChar("orbl");
    p.deviceId = FourChar("ps52");
    p.halId = FourChar("hARM");
    p.productId = "PS52";
    p.userName = "Grace Hopper";
    p.userId = 0x5205;
    p.viewerId = 0x5205;
    p.lastSyncPc = 0x99AABBCC;
    p.multiEntryList = true;
    p.remoteCalls = false;
    p.cardSupport = true;
    p.dlpCardRequests = true;
    p.volumes = 2;
    all.push_back(p);

    // No reset here: p still holds the os5 entry, so whatever is not overwritten below, such as
    // userId 0x5205 and the two volumes, is shared with it. An edit to os5 therefore changes this
    // entry too.
    p.name = "os5-net";
    p.description = "OS 5.2 as os5, speaking the network framing (USB-style)";
    p.framing = Framing::Network;
    p.deviceId = FourChar("ps5u");
    p.language = 2;
    p.country = 8;
    p.userName = "Emmy Noether";
    all.push_back(p);

    // Language goes in the upper 16 bits and country in the lower 16: os30 with language 2 and
    // country 8 gets 0x00020008. This runs last, so it would replace a locale set in an entry
    // above.
    for (auto& q : all) q.locale = (q.language << 16) | q.country;
    return all;
}

}  // namespace

// The static local is initialised once even if several threads call at the same time, and the
// reference stays valid until the program exits.
const std::vector<Profile>& Profiles() {
    static const std::vector<Profile> all = Build();
    return all;
}

// Names come in table order; the alias "default", which FindProfile also accepts, is not among
// them.
std::vector<std::string> ProfileNames() {
    std::vector<std::string> names;
    for (const auto& p : Profiles()) names.push_back(p.name);
    return names;
}

// The match is exact and case-sensitive. An unknown name gives nullopt, so the caller has to test
// the result.
std::optional<Profile> FindProfile(std::string_view name) {
    if (name == "default") name = "os41";
    for (const auto& p : Profiles())
        if (p.name == name) return p;
    return std::nullopt;
}

}  // namespace sim
