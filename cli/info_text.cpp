// The device information of tallow-cli info.

#include "info_text.h"

#include <algorithm>
#include <cstdio>

#include "device/device_info.h"
#include "device_session.h"
#include "plink/socket.h"
#include "shown_text.h"

namespace cli {

// Turns what a connected session knows about its handheld into labelled text values, and those
// into a printable report. DeviceInfoFields reads the shared state and the open connection, so
// Connect must have succeeded first. DeviceInfoText lays out the same pairs and adds the
// description; ShownText is applied only there, so the pairs themselves carry the values
// unfiltered.
InfoFields DeviceInfoFields(DeviceSession& session) {
    const device::SharedState& s = session.State();
    device::DeviceConnection& c = session.Connection();
    device::DeviceInfoValues v = device::GetDeviceInfoValues(s, c.storage);
    std::string suffix = device::LocaleSuffix(s.languageCode, s.countryCode);
    return {
        {"port", c.PortName()},
        {"rom version", v.romVersion},
        {"rom version code",
         [&] {
             char t[16];
             std::snprintf(t, sizeof t, "0x%08X", s.sysInfo.romVersion);
             return std::string(t);
         }()},
        {"dlp version",
         [&] {
             int d = plink::link_version(c.Socket());
             char t[16];
             // The version packs major and minor into one byte each: 0x0104 prints as "1.4".
             std::snprintf(t, sizeof t, "%d.%d", (d >> 8) & 0xFF, d & 0xFF);
             return std::string(t);
         }()},
        {"product id", v.productId},
        {"locale", v.locale},
        {"locale suffix", suffix},
        {"company", v.company},
        {"device", v.device},
        {"user name", v.userName},
        {"password", v.hasPassword ? "set" : "none"},
        {"last good sync", v.lastGoodSync},
        {"last sync", v.lastSync},
        {"memory", v.memory},
        {"ram size", std::to_string(c.storage.ramSize)},
        {"free ram", std::to_string(c.storage.freeRam)},
        {"rom size", std::to_string(c.storage.romSize)},
        {"card name", c.storage.Name()},
        {"manufacturer", c.storage.Manufacturer()},
        {"cards supported", s.cardsSupported ? "yes" : "no"},
        {"helper mode", c.helperMode.load() ? "yes" : "no"},
    };
}

// Pads so that values start in one column: "port" gets 14 blanks and "rom version code" 2, both 19
// characters before the value. The cap at 17 keeps at least one blank after a longer key and stops
// the unsigned subtraction from wrapping.
std::string DeviceInfoText(DeviceSession& session) {
    std::string out;
    for (const auto& [key, value] : DeviceInfoFields(session))
        out += key + ":" + std::string(18 - std::min<std::size_t>(17, key.size()), ' ') + ShownText(value) +
               "\n";
    out += "description:\n";
    const std::string& d = session.State().deviceDescription;
    std::size_t start = 0, end;
    while ((end = d.find('\n', start)) != std::string::npos) {
        out += "  " + ShownText(d.substr(start, end - start)) + "\n";
        start = end + 1;
    }
    return out;
}

}  // namespace cli
