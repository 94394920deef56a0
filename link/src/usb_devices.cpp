// The handhelds the USB line searches for, the "USB" records of the
// settings store and the udev rules made from the same table.

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "platform/hex_digits.h"
#include "platform/settings_store.h"
#include "plink/usb.h"

namespace plink {

namespace {

// One row of the table behind both the search list and the udev rules. The name may be empty, as
// in the last row; UdevRulesText then prints "other".
struct Maker {
    std::uint16_t vendor;
    const char* name;
    std::vector<std::uint16_t> products;
};

// Search order of the built-in list: maker by maker, products as listed.
const std::vector<Maker>& Makers() {
    // Built on the first call, so code running during static initialisation can use it too. Keep
    // one row per vendor: UsbVendorName stops at the first match.
    static const std::vector<Maker> kMakers = {
        {0x0830,
         "Palm",
         {0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0010, 0x0020, 0x0030, 0x0031, 0x0032, 0x0033,
          0x0034, 0x0040, 0x0050, 0x0060, 0x0070, 0x0080}},
        {0x082D, "Handspring", {0x0100, 0x0200, 0x0300, 0x0400, 0x0500}},
        {0x054C, "Sony", {0x0038, 0x0066, 0x009A, 0x0095, 0x00DA, 0x00E9, 0x0144, 0x0169}},
        {0x0C88, "Kyocera", {0x0021}},
        {0x081E, "Alphasmart", {0xDF00}},
        {0x0502, "Acer", {0x0001, 0x0736}},
        {0x04E8, "Samsung", {0x8001}},
        {0x091E, "", {0x0004}},
    };
    return kMakers;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    // The casts matter: std::tolower is undefined for negative char values other than EOF, which
    // bytes above 0x7F become where char is signed.
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(prefix[i])))
            return false;
    return true;
}

// One hexadecimal number with an optional "0x"; up to the first non-digit.
std::optional<std::uint16_t> ParseHex16(std::string_view text) {
    if (StartsWithNoCase(text, "0x")) text.remove_prefix(2);
    std::uint32_t value = 0;
    std::size_t digits = 0;
    for (char c : text) {
        int d = platform::HexDigitValue(c);
        if (d < 0) break;
        value = value * 16 + static_cast<std::uint32_t>(d);
        // Checked after each digit, so the 32-bit value cannot overflow however long the text is.
        // "12345" fails at its fifth digit, while "00000830" still gives 0x0830.
        if (value > 0xFFFF) return std::nullopt;
        ++digits;
    }
    // Tells "no number" apart from the number 0; a bare "0x" ends here too.
    if (digits == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

}  // namespace

const std::vector<UsbDeviceId>& KnownUsbDevices() {
    static const std::vector<UsbDeviceId> kKnown = [] {
        std::vector<UsbDeviceId> list;
        for (const Maker& m : Makers())
            for (std::uint16_t p : m.products) list.push_back({m.vendor, p});
        return list;
    }();
    return kKnown;
}

const char* UsbVendorName(std::uint16_t vendor) {
    for (const Maker& m : Makers())
        if (m.vendor == vendor) return m.name;
    return "";
}

// "0830&0002" gives vendor 0x0830 and product 0x0002. Text after the product's digits is ignored,
// so "0830&0002&x" gives the same id.
std::optional<UsbDeviceId> ParseUsbRecordName(std::string_view name) {
    std::size_t amp = name.find('&');
    if (amp == std::string_view::npos) return std::nullopt;
    auto vendor = ParseHex16(name.substr(0, amp));
    auto product = ParseHex16(name.substr(amp + 1));
    // Vendor 0 is no maker's: such a record can never match a device.
    if (!vendor || !product || *vendor == 0) return std::nullopt;
    return UsbDeviceId{*vendor, *product};
}

// Vendor 0x082D with product 0x0100 gives "USB\082d&0100": lower case, padded to four digits.
// UsbRecordPipes and StoreUsbRecord both build their section here, so they agree on the spelling.
std::string UsbRecordSection(UsbDeviceId id) {
    char text[32];
    std::snprintf(text, sizeof text, "USB\\%04x&%04x", id.vendor, id.product);
    return text;
}

std::string UsbNameValue(int slot) {
    char text[16];
    std::snprintf(text, sizeof text, "NAME_%04d", slot);
    return text;
}

UsbPipeNames SplitUsbPipeValue(std::string_view value) {
    // Cutting comes before the search, so a comma beyond the limit is not seen and the value
    // counts as one name for both pipes.
    value = value.substr(0, kUsbMaxNameValue);
    std::size_t comma = value.find(',');
    if (comma == std::string_view::npos) return {std::string(value), std::string(value)};
    // Only the first comma separates: "a,b,c" becomes "a" and "b,c".
    return {std::string(value.substr(0, comma)), std::string(value.substr(comma + 1))};
}

// The comma is written even when both names are equal. A read name containing a comma would not
// survive SplitUsbPipeValue.
std::string JoinUsbPipeValue(const UsbPipeNames& names) {
    return names.read + "," + names.write;
}

// Recorded devices come before the built-in ones, and an id found in both keeps its earlier place.
std::vector<UsbDeviceId> UsbSearchOrder(const platform::SettingsStore& settings) {
    std::vector<UsbDeviceId> order;
    std::size_t subkeys = 0;
    const std::string prefix = std::string(kUsbRecordRoot) + "\\";
    for (const std::string& section : settings.Sections()) {
        if (!StartsWithNoCase(section, prefix)) continue;
        std::string_view subkey = std::string_view(section).substr(prefix.size());
        if (subkey.find('\\') != std::string_view::npos) continue;  // deeper keys are not devices
        if (subkey.find('&') == std::string_view::npos) continue;
        // Counted before parsing, so malformed and repeated records use up the limit as well.
        if (++subkeys > kUsbMaxRecordDevices) break;
        auto id = ParseUsbRecordName(subkey);
        if (id && std::find(order.begin(), order.end(), *id) == order.end()) order.push_back(*id);
    }
    for (const UsbDeviceId& id : KnownUsbDevices())
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    return order;
}

std::vector<UsbPipeNames> UsbRecordPipes(const platform::SettingsStore& settings, UsbDeviceId id) {
    std::vector<UsbPipeNames> pipes;
    const std::string section = UsbRecordSection(id);
    for (int slot = 0; slot < kUsbLineNameSlots; ++slot) {
        const std::string name = UsbNameValue(slot);
        // A gap does not end the search; later slots are still read.
        if (!settings.Has(section, name)) continue;
        UsbPipeNames p = SplitUsbPipeValue(settings.GetText(section, name, ""));
        // A record with just one of the two names is kept.
        if (!p.read.empty() || !p.write.empty()) pipes.push_back(std::move(p));
    }
    return pipes;
}

// Returns the slot that holds the value, or -1 when the write fails or no slot is free. Storing
// the same names again finds the earlier slot instead of filling another.
int StoreUsbRecord(platform::SettingsStore& settings, UsbDeviceId id, const UsbPipeNames& names) {
    const std::string section = UsbRecordSection(id);
    const std::string value = JoinUsbPipeValue(names);
    for (int slot = 0; slot < kUsbToolNameSlots; ++slot) {
        const std::string name = UsbNameValue(slot);
        if (!settings.Has(section, name)) return settings.SetText(section, name, value) ? slot : -1;
        if (settings.GetText(section, name, "") == value) return slot;
    }
    return -1;
}

std::string UdevRulesText(const std::vector<UsbDeviceId>& extra) {
    std::string text =
        "# Tallowmere: lets the user at the seat open Palm OS handhelds on USB\n"
        "# (direct USB line). Generated from the program's list of known devices.\n"
        "ACTION!=\"add|change\", GOTO=\"tallowmere_end\"\n"
        "SUBSYSTEM!=\"usb\", GOTO=\"tallowmere_end\"\n"
        "ENV{DEVTYPE}!=\"usb_device\", GOTO=\"tallowmere_end\"\n";
    // A copy, because extras are appended and the shared list must stay as it is.
    std::vector<UsbDeviceId> all = KnownUsbDevices();
    for (const UsbDeviceId& id : extra)
        if (std::find(all.begin(), all.end(), id) == all.end()) all.push_back(id);
    std::uint16_t lastVendor = 0;
    for (const UsbDeviceId& id : all) {
        // A heading starts whenever the vendor changes. Extras follow the whole built-in list, so
        // an additional 0x0830 device gets a second "# Palm" heading near the end.
        if (id.vendor != lastVendor) {
            const char* maker = UsbVendorName(id.vendor);
            text += std::string("# ") + (*maker ? maker : "other") + "\n";
            lastVendor = id.vendor;
        }
        char line[128];
        // udev compares these attributes as text, and sysfs shows them as four lower-case
        // hexadecimal digits, hence %04x.
        std::snprintf(line, sizeof line,
                      "ATTR{idVendor}==\"%04x\", ATTR{idProduct}==\"%04x\", TAG+=\"uaccess\"\n", id.vendor,
                      id.product);
        text += line;
    }
    // The target of the GOTOs above; it must follow every device rule so that other events skip
    // them all.
    text += "LABEL=\"tallowmere_end\"\n";
    return text;
}

}  // namespace plink
