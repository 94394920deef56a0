// USB descriptors, pipe names and the handheld's answers about its ports:
// everything here comes from the device or the settings, so every length
// is checked before it is used.

#include <cctype>

#include "plink/usb.h"

namespace plink {

namespace {

constexpr std::uint8_t kDescriptorConfig = 2, kDescriptorInterface = 4, kDescriptorEndpoint = 5;
constexpr std::size_t kConfigHeaderSize = 9, kInterfaceSize = 9, kEndpointSize = 7;
constexpr std::uint8_t kSyncFunctionId = 2;  // the plain answer's id of the sync port
constexpr std::size_t kExtendedPortSize = 8, kExtendedHeaderSize = 4, kMaxExtendedPorts = 2;
constexpr std::size_t kPlainHeaderSize = 2, kPlainPortSize = 2;
constexpr std::size_t kMaxPlainPorts = (kUsbConnectionInfoSize - kPlainHeaderSize) / kPlainPortSize;

std::uint16_t U16Le(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "04" -> 4; one or two decimal digits, nothing after them.
int PipeNumber(std::string_view digits) {
    if (digits.empty() || digits.size() > 2) return -1;
    int n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

}  // namespace

bool ParseUsbConfigDescriptor(const std::uint8_t* data, std::size_t length,
                              std::vector<UsbInterface>* interfaces) {
    interfaces->clear();
    if (!data || length < kConfigHeaderSize || data[0] < kConfigHeaderSize || data[1] != kDescriptorConfig)
        return false;
    std::size_t total = U16Le(data + 2);
    if (total < kConfigHeaderSize) return false;
    if (total < length) length = total;  // bytes after the stated total are not ours
    std::size_t at = data[0];
    UsbInterface* current = nullptr;
    while (at < length) {
        if (length - at < 2) return false;
        std::size_t size = data[at];
        std::uint8_t type = data[at + 1];
        if (size < 2 || size > length - at) return false;
        const std::uint8_t* d = data + at;
        if (type == kDescriptorInterface && size >= kInterfaceSize) {
            UsbInterface i;
            i.number = d[2];
            i.alternate = d[3];
            i.interfaceClass = d[5];
            interfaces->push_back(std::move(i));
            current = &interfaces->back();
        } else if (type == kDescriptorEndpoint && size >= kEndpointSize && current) {
            UsbEndpoint e;
            e.address = d[2];
            e.attributes = d[3];
            e.maxPacket = static_cast<std::uint16_t>(U16Le(d + 4) & 0x07FF);
            current->endpoints.push_back(e);
        }
        at += size;
    }
    return true;
}

std::uint8_t UsbPipeEndpoint(std::string_view name, const UsbInterface& interface, bool forWriting) {
    const UsbEndpoint* found = nullptr;
    auto byAddress = [&](std::uint8_t address) {
        for (const UsbEndpoint& e : interface.endpoints)
            if (e.address == address) return &e;
        return static_cast<const UsbEndpoint*>(nullptr);
    };
    if (name.size() > 3 && EqualsNoCase(name.substr(0, 3), "IN_")) {
        int n = PipeNumber(name.substr(3));
        if (n > 0 && n < 16) found = byAddress(static_cast<std::uint8_t>(kUsbEndpointIn | n));
    } else if (name.size() > 4 && EqualsNoCase(name.substr(0, 4), "OUT_")) {
        int n = PipeNumber(name.substr(4));
        if (n > 0 && n < 16) found = byAddress(static_cast<std::uint8_t>(n));
    } else if (name.size() > 4 && EqualsNoCase(name.substr(0, 4), "PIPE")) {
        int n = PipeNumber(name.substr(4));
        if (n >= 0 && static_cast<std::size_t>(n) < interface.endpoints.size())
            found = &interface.endpoints[n];
    }
    if (!found || !found->IsBulk() || found->IsIn() == forWriting) return 0;
    return found->address;
}

UsbPipeNames UsbVendorDefaultPipes(std::uint16_t vendor) {
    switch (vendor) {
        case 0x082D:
            return {"IN_04", "OUT_03"};
        case 0x054C:
            return {"PIPE02", "PIPE03"};
        default:
            return {"PIPE05", "PIPE04"};
    }
}

const std::vector<UsbPipeNames>& UsbFallbackPipes() {
    static const std::vector<UsbPipeNames> kFallback = {
        {"IN_06", "OUT_07"},
        {"IN_04", "OUT_03"},
        {"IN_02", "OUT_02"},
        {"IN_02", "OUT_03"},
    };
    return kFallback;
}

bool ParseUsbExtendedInfo(const std::uint8_t* data, std::size_t length, std::vector<UsbPortInfo>* ports) {
    ports->clear();
    if (!data || length < kExtendedHeaderSize) return false;
    std::size_t count = data[0];
    bool differ = data[1] != 0;
    if (count == 0 || count > kMaxExtendedPorts) return false;
    if (length < kExtendedHeaderSize + count * kExtendedPortSize) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = data + kExtendedHeaderSize + i * kExtendedPortSize;
        UsbPortInfo info;
        for (int c = 0; c < 4; ++c) {
            unsigned char ch = p[c];
            info.function += std::isprint(ch) ? static_cast<char>(ch) : '?';
        }
        info.port = p[4];
        // Without the flag both directions use the port number.
        info.inEndpoint = differ ? static_cast<std::uint8_t>(p[5] >> 4) : p[4];
        info.outEndpoint = differ ? static_cast<std::uint8_t>(p[5] & 0x0F) : p[4];
        info.sync = info.function == "sync";
        ports->push_back(std::move(info));
    }
    return true;
}

bool ParseUsbConnectionInfo(const std::uint8_t* data, std::size_t length, std::vector<UsbPortInfo>* ports) {
    ports->clear();
    if (!data || length < kPlainHeaderSize) return false;
    std::size_t count = U16Le(data);
    if (count == 0 || count > kMaxPlainPorts) return false;
    if (length < kPlainHeaderSize + count * kPlainPortSize) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = data + kPlainHeaderSize + i * kPlainPortSize;
        UsbPortInfo info;
        info.function = "id " + std::to_string(p[0]);
        info.port = p[1];
        info.inEndpoint = info.outEndpoint = p[1] & 0x0F;
        info.sync = p[0] == kSyncFunctionId;
        ports->push_back(std::move(info));
    }
    return true;
}

}  // namespace plink
