/*
 * Turns raw numbers read from a handheld into the texts shown to the user. GetDeviceInfoValues
 * gathers them from the shared state and a storage card's figures, using the smaller converters
 * for language, country, ROM version and times. Nothing here talks to the device, so the values
 * are as fresh as the last identification. Codes missing from the tables appear as hex or as their
 * four characters, so an unknown device still gets a readable entry.
 */
#include "device/device_info.h"

#include <cstdio>
#include <ctime>

#include "device/shared_state.h"

namespace device {
namespace {

// The result is cut at 255 characters. Strings must be passed as char pointers, because the
// arguments go straight to snprintf.
std::string Printf(const char* format, auto... args) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, format, args...);
    return buffer;
}

std::string LocalTimeText(palm::DesktopTime t) {
    // Both 0 and kNoTime stand for no date and give an empty text instead of a date at the epoch.
    if (t == 0 || t == palm::kNoTime) return {};
    std::time_t tt = static_cast<std::time_t>(t);
    std::tm broken{};
    if (!localtime_r(&tt, &broken)) return {};
    char buffer[128];
    std::size_t n = std::strftime(buffer, sizeof buffer, "%c", &broken);
    return std::string(buffer, n);
}

}  // namespace

// Codes outside the table come out as lower-case hex: 10 gives "a", and the unknown marker -1
// gives "ffffffff".
std::string LanguageText(std::int32_t code) {
    static const char* const kTexts[] = {"en", "fr", "de", "it", "es", "en", "jp", "ne"};
    if (code >= 0 && code < 8) return kTexts[code];
    return Printf("%x", static_cast<unsigned>(code));
}

std::string CountryText(std::int32_t code) {
    static const char* const kTexts[] = {"AU", "AT", "BE", "BR", "CA", "DK", "FI", "FR", "DE", "HK", "IS",
                                         "IE", "IT", "JP", "LU", "MX", "NE", "NZ", "NO", "ES", "SE", "CH",
                                         "GB", "US", "IN", "ID", "KR", "MY", "CN", "PH", "SG", "TH", "TW"};
    if (code >= 0 && code < 33) return kTexts[code];
    return Printf("%X", static_cast<unsigned>(code));
}

// Both codes must be known; -1 is what IdentifyHandheld leaves when it could not read one.
// Language 0 with country 23 gives "_enUS".
std::string LocaleSuffix(std::int32_t languageCode, std::int32_t countryCode) {
    if (languageCode == -1 || countryCode == -1) return {};
    return "_" + LanguageText(languageCode) + CountryText(countryCode);
}

std::string MediaName(palm::FourCharCode mediaType) {
    struct Entry {
        palm::FourCharCode code;
        const char* name;
    };
    static const Entry kNames[] = {
        {palm::FourChar("cfsh"), "CompactFlash"},   {palm::FourChar("mmcd"), "MultiMediaCard"},
        {palm::FourChar("mstk"), "Memory Stick"},   {palm::FourChar("pnps"), "Universal PnP"},
        {palm::FourChar("pose"), "POSE Emulator"},  {palm::FourChar("ramd"), "RAM based"},
        {palm::FourChar("sdig"), "Secure Digital"}, {palm::FourChar("smed"), "SmartMedia"},
        {palm::FourChar("wild"), "Wild"},
    };
    for (const auto& e : kNames)
        if (e.code == mediaType) return e.name;
    return "(" + std::string(palm::FourCharToText(mediaType)) + ")";
}

std::string RomVersionText(std::uint32_t romVersion) {
    // The major version is two decimal digits in the top two nibbles, followed by one nibble each
    // for minor and fix. 0x03503000 gives 0 * 10 + 3, then 5 and 0, so "3.5.0".
    int major = static_cast<int>((romVersion >> 28) & 0xF) * 10 + static_cast<int>((romVersion >> 24) & 0xF);
    return Printf("%d.%d.%d", major, static_cast<int>((romVersion >> 20) & 0xF),
                  static_cast<int>((romVersion >> 16) & 0xF));
}

DeviceInfoValues GetDeviceInfoValues(const SharedState& state, const palm::CardInfo& storage) {
    DeviceInfoValues v;
    v.locale = Printf("0x%8.8lX (%s %s)", static_cast<unsigned long>(state.sysInfo.locale),
                      LanguageText(state.languageCode).c_str(), CountryText(state.countryCode).c_str());
    v.romVersion = RomVersionText(state.sysInfo.romVersion);
    std::uint32_t idLength = state.sysInfo.productIdLength;
    // The length was reported by the device, so it is capped before it decides how many bytes are
    // copied.
    if (idLength > 255) idLength = 255;
    v.productId.assign(reinterpret_cast<const char*>(state.sysInfo.productId), idLength);
    // FourCharToText reuses one buffer: take a copy before the next call.
    std::string companyCode = palm::FourCharToText(state.companyId);
    std::string deviceCode = palm::FourCharToText(state.deviceId);
    v.company = Printf("%s (0x%x)", companyCode.c_str(), state.companyId);
    v.device = Printf("%s - %s (0x%x)", companyCode.c_str(), deviceCode.c_str(), state.deviceId);
    // v.company already carries its hex code, so this line shows the company as text and number
    // before the device.
    v.deviceType = Printf("%s - %s (0x%x)", v.company.c_str(), deviceCode.c_str(), state.deviceId);
    v.userName = state.userInfo.UserName();
    v.hasPassword = state.userInfo.passwordLength != 0;
    // Bytes become whole kilobytes, rounded down: 1536 bytes show as 1 KB.
    v.memory = Printf("%d KB of %d KB", static_cast<int>(storage.freeRam / 1024),
                      static_cast<int>(storage.ramSize / 1024));
    v.lastGoodSync = LocalTimeText(state.userInfo.lastGoodSync);
    v.lastSync = LocalTimeText(state.userInfo.lastSync);
    return v;
}

}  // namespace device
