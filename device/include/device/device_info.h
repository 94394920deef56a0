#pragma once
// What the program shows about the connected handheld and its cards: the
// language and country texts, the locale suffix of overlay databases, media
// names of card volumes, and the values of the device information dialog.

#include <cstdint>
#include <string>

#include "palmdata/palm_types.h"

namespace device {

struct SharedState;

// Two-letter language text: 0 "en", 1 "fr", 2 "de", 3 "it", 4 "es", 5 "en",
// 6 "jp", 7 "ne"; any other code in lower-case hexadecimal (26 -> "1a").
std::string LanguageText(std::int32_t code);
// Two-letter country text (0 "AU" ... 32 "TW"); any other code in
// upper-case hexadecimal (40 -> "28").
std::string CountryText(std::int32_t code);
// "_" + language text + country text ("_enUS"); empty while either is -1.
std::string LocaleSuffix(std::int32_t languageCode, std::int32_t countryCode);

// Name of a volume's media type ("Secure Digital"); unknown codes as "(xyzw)".
std::string MediaName(palm::FourCharCode mediaType);

// The ROM version as "%d.%d.%d" (major from the two decimal digits in bits
// 28-31 and 24-27, then bits 20-23 and 16-19).
std::string RomVersionText(std::uint32_t romVersion);

// The values of the device information dialog.
struct DeviceInfoValues {
    std::string locale;      // "0x%8.8lX (%s %s)"
    std::string romVersion;  // "%d.%d.%d"
    std::string productId;   // empty when the handheld sent none
    std::string company;     // "%s (0x%x)"
    std::string device;      // "%s - %s (0x%x)" with the company code
    // The dialog's device type: the company text, " - ", the device code
    // as "%s (0x%x)".
    std::string deviceType;
    std::string userName;
    bool hasPassword = false;  // the "none" box is set when false
    std::string memory;        // "%d KB of %d KB" (free of total)
    std::string lastGoodSync;  // "%c" in the local form; empty when 0 or -1
    std::string lastSync;
};
DeviceInfoValues GetDeviceInfoValues(const SharedState& state, const palm::CardInfo& storage);

}  // namespace device
