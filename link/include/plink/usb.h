#pragma once
// The USB line's knowledge of handhelds: which (vendor, product) pairs are
// searched and in what order, the "USB" records of the settings store that
// teach it more devices and pipe names, the pipe names and the handheld's
// own answer about its endpoints, and the udev rules that give users access.
//
// Everything here is portable; the libusb calls are behind UsbBackend
// (plink/usb_backend.h).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SettingsStore;
}

namespace plink {

struct UsbDeviceId {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const UsbDeviceId&) const = default;
};

// Handhelds the line knows without records, in search order.
const std::vector<UsbDeviceId>& KnownUsbDevices();
// "Palm", "Handspring", ... for the makers of KnownUsbDevices, "" otherwise.
const char* UsbVendorName(std::uint16_t vendor);

// --- the "USB" records ----------------------------------------------------
// Section "USB\\vvvv&pppp" per device (lower-case hexadecimal), with values
// NAME_0000 ... holding "read-pipe,write-pipe".
inline constexpr std::string_view kUsbRecordRoot = "USB";
inline constexpr std::size_t kUsbMaxRecordDevices = 512;  // subkeys read per search
inline constexpr int kUsbLineNameSlots = 12;              // NAME values the line reads
inline constexpr int kUsbToolNameSlots = 24;              // NAME values the detection utility fills
inline constexpr std::size_t kUsbMaxNameValue = 48;       // characters of a NAME value read

// A record's subkey name "vvvv&pppp": hexadecimal, an optional "0x" before
// each, letters in either case, each number ending at its first non-digit.
// Nothing for names without "&", without digits, or with numbers above 0xFFFF.
std::optional<UsbDeviceId> ParseUsbRecordName(std::string_view name);
// "USB\\0830&0060" for the record of a device.
std::string UsbRecordSection(UsbDeviceId id);
// "NAME_0003".
std::string UsbNameValue(int slot);

struct UsbPipeNames {
    std::string read, write;
    bool operator==(const UsbPipeNames&) const = default;
};
// "PIPE01,PIPE02" -> read PIPE01, write PIPE02; a value without a comma
// names the read pipe and is tried as the write pipe too. Cut to
// kUsbMaxNameValue characters first.
UsbPipeNames SplitUsbPipeValue(std::string_view value);
std::string JoinUsbPipeValue(const UsbPipeNames& names);

// The devices of the records (in file order, at most kUsbMaxRecordDevices,
// duplicates once), then KnownUsbDevices not already named.
std::vector<UsbDeviceId> UsbSearchOrder(const platform::SettingsStore& settings);
// The pipe names of a device's record (NAME_0000 ... NAME_0011 present).
std::vector<UsbPipeNames> UsbRecordPipes(const platform::SettingsStore& settings, UsbDeviceId id);
// Stores a pipe pair in the first free of kUsbToolNameSlots values; nothing
// when the pair is there already. The slot used or found, -1 when all are
// taken by other pairs or the store cannot be written.
int StoreUsbRecord(platform::SettingsStore& settings, UsbDeviceId id, const UsbPipeNames& names);

// --- pipes and endpoints --------------------------------------------------
inline constexpr std::uint8_t kUsbEndpointIn = 0x80;  // direction bit of an endpoint address

struct UsbEndpoint {
    std::uint8_t address = 0;     // number and direction bit
    std::uint8_t attributes = 0;  // low two bits: the transfer type (2 bulk)
    std::uint16_t maxPacket = 0;
    bool IsBulk() const { return (attributes & 0x03) == 2; }
    bool IsIn() const { return (address & kUsbEndpointIn) != 0; }
};
struct UsbInterface {
    std::uint8_t number = 0;
    std::uint8_t alternate = 0;
    std::uint8_t interfaceClass = 0;
    std::vector<UsbEndpoint> endpoints;  // in descriptor order
};
// Parses a configuration descriptor with its interface and endpoint
// descriptors (other descriptors are skipped). False when a length runs
// past the end or the header is not a configuration descriptor.
bool ParseUsbConfigDescriptor(const std::uint8_t* data, std::size_t length,
                              std::vector<UsbInterface>* interfaces);

// The endpoint a pipe name means on an interface: "IN_04" the IN endpoint 4,
// "OUT_03" the OUT endpoint 3, "PIPEnn" the nn-th endpoint (from 0) in
// descriptor order; any case. 0 when the name means nothing here or not a
// bulk endpoint of the wanted direction.
std::uint8_t UsbPipeEndpoint(std::string_view name, const UsbInterface& interface, bool forWriting);
// The line's default pipe names for a maker (Handspring IN_04/OUT_03,
// Sony PIPE02/PIPE03, others PIPE05/PIPE04).
UsbPipeNames UsbVendorDefaultPipes(std::uint16_t vendor);
// Names tried after the records, the handheld's answer and the maker's
// defaults, in order.
const std::vector<UsbPipeNames>& UsbFallbackPipes();

// The handheld's answer to the vendor requests about its ports.
inline constexpr std::uint8_t kUsbRequestTypeVendorIn = 0xC2;  // device to host, vendor, endpoint
inline constexpr std::uint8_t kUsbRequestConnectionInfo = 0x03;
inline constexpr std::uint8_t kUsbRequestExtendedInfo = 0x04;
inline constexpr std::uint16_t kUsbConnectionInfoSize = 18;
inline constexpr std::uint16_t kUsbExtendedInfoSize = 20;

struct UsbPortInfo {
    std::string function;  // "sync", "cnsl", ... (extended answer); "id N" (plain answer)
    std::uint8_t port = 0;
    std::uint8_t inEndpoint = 0;  // endpoint numbers, no direction bit
    std::uint8_t outEndpoint = 0;
    bool sync = false;  // the port that carries the sync protocol
};
// Extended answer (request 0x04): port count, a flag whether IN and OUT
// numbers differ, two reserved bytes, then per port 8 bytes: 4-character
// function, port number, endpoints (IN high nibble, OUT low), two reserved.
bool ParseUsbExtendedInfo(const std::uint8_t* data, std::size_t length, std::vector<UsbPortInfo>* ports);
// Plain answer (request 0x03): 16-bit little-endian port count, then per
// port a function id (2: sync) and the port number, which is the endpoint.
bool ParseUsbConnectionInfo(const std::uint8_t* data, std::size_t length, std::vector<UsbPortInfo>* ports);

// --- udev -----------------------------------------------------------------
inline constexpr const char* kUdevRulesName = "60-tallowmere.rules";
// One TAG+="uaccess" line per KnownUsbDevices pair (and per extra device).
std::string UdevRulesText(const std::vector<UsbDeviceId>& extra = {});

}  // namespace plink
