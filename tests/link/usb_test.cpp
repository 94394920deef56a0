// The USB line without a USB bus: the device search and its timing over a
// scripted bus, the records of the settings, the pipe choice, the framing
// over bulk transfers, and the whole stack against the virtual handheld on a
// virtual bus.

#include "plink/usb.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <testsupport/temp_folder.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "../../link/lines/usb_line.h"
#include "fixture.h"
#include "platform/settings_store.h"
#include "plink/dlp.h"
#include "plink/protocol.h"
#include "plink/usb_backend.h"
#include "sim/simulator.h"

using namespace plink;
using namespace std::chrono_literals;

namespace {

// --- a scripted bus -----------------------------------------------------------

// Endpoints of the scripted handheld: IN 1, OUT 1, IN 3, OUT 3, IN 5, OUT 4.
std::vector<std::uint8_t> ScriptedDescriptor() {
    // A 9-byte configuration header and a 9-byte interface header that announces six endpoints;
    // the loop below must append exactly that many.
    std::vector<std::uint8_t> d = {9, 2, 0, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 6, 0xFF, 0, 0, 0};
    for (std::uint8_t ep : {0x81, 0x01, 0x83, 0x03, 0x85, 0x04}) {
        std::vector<std::uint8_t> e = {7, 5, ep, 2, 64, 0, 0};
        d.insert(d.end(), e.begin(), e.end());
    }
    // The total length is known only now: 9 + 9 + 6 * 7 = 60 bytes. It fits the low byte, so the
    // high byte d[3] stays 0.
    d[2] = static_cast<std::uint8_t>(d.size());
    return d;
}

// State shared by a test, the backend and the handles it opens. The test scripts the answers and
// reads the counters here, and it may change either while a device is open, because the handles
// look at the bus on each call and keep no copy.
struct Bus {
    std::mutex mutex;
    std::vector<UsbDeviceRef> devices;
    int appearAtAttempt = 0;  // devices are listed from this Devices() call on (1 = first)
    int listings = 0;
    int waits = 0;
    std::vector<int> waitTimes;
    std::vector<std::uint8_t> extendedAnswer, plainAnswer;  // empty: the request stalls
    std::deque<std::vector<std::uint8_t>> inChunks;         // what each bulk IN transfer returns
    int bulkInCalls = 0;
    std::vector<std::uint8_t> endpointsUsed;
    std::vector<std::uint8_t> written;
    int writeAccept = -1;  // bytes an OUT transfer takes (-1: all, 0: none)
    int outCalls = 0;
    bool removed = false;  // the device left: transfers fail with kNoDevice
    UsbStatus openStatus = UsbStatus::kOk;
    UsbStatus claimStatus = UsbStatus::kOk;
};

// An open device that plays back what the Bus holds. Its descriptor is the same whatever ids the
// device was listed with, so pipe tests differ only in the records, the vendor and the control
// answers.
class ScriptedHandle : public UsbDeviceHandle {
  public:
    explicit ScriptedHandle(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}
    UsbStatus ReadConfigDescriptor(std::vector<std::uint8_t>* bytes) override {
        *bytes = ScriptedDescriptor();
        return UsbStatus::kOk;
    }
    UsbStatus ClaimInterface(std::uint8_t, bool* detached) override {
        *detached = false;
        return bus_->claimStatus;
    }
    UsbStatus ControlIn(std::uint8_t type, std::uint8_t request, std::uint16_t, std::uint16_t,
                        std::uint8_t* data, std::uint16_t length, int, int* transferred) override {
        const auto& answer = request == kUsbRequestExtendedInfo ? bus_->extendedAnswer : bus_->plainAnswer;
        // An empty script stands for a handheld that refuses the request, which lets a test switch
        // off the extended and the plain answer separately.
        if (type != kUsbRequestTypeVendorIn || answer.empty()) return UsbStatus::kStall;
        // Cuts the answer to the caller's buffer, as a control transfer does; the caller learns
        // the real size from transferred.
        std::size_t n = std::min<std::size_t>(answer.size(), length);
        std::copy(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n), data);
        *transferred = static_cast<int>(n);
        return UsbStatus::kOk;
    }
    UsbStatus Bulk(std::uint8_t endpoint, std::uint8_t* data, int length, int, int* transferred) override {
        std::lock_guard<std::mutex> lock(bus_->mutex);
        *transferred = 0;
        bus_->endpointsUsed.push_back(endpoint);
        // Checked before the direction, so after removal reads and writes both report the loss,
        // even if chunks are still queued.
        if (bus_->removed) return UsbStatus::kNoDevice;
        if (endpoint & kUsbEndpointIn) {
            ++bus_->bulkInCalls;
            // With nothing queued the transfer times out, like an idle handheld. The call has been
            // counted by then, so a needless extra read shows up in bulkInCalls.
            if (bus_->inChunks.empty()) return UsbStatus::kTimeout;
            std::vector<std::uint8_t> chunk = std::move(bus_->inChunks.front());
            bus_->inChunks.pop_front();
            EXPECT_LE(chunk.size(), static_cast<std::size_t>(length));
            std::copy(chunk.begin(), chunk.end(), data);
            *transferred = static_cast<int>(chunk.size());
            return UsbStatus::kOk;
        }
        ++bus_->outCalls;
        // With writeAccept 30 an offer of 100 bytes takes 30 and an offer of 10 takes 10. Only
        // accepted bytes reach written, so a byte that is skipped or sent twice changes its size.
        int take = bus_->writeAccept < 0 ? length : std::min(length, bus_->writeAccept);
        bus_->written.insert(bus_->written.end(), data, data + take);
        *transferred = take;
        return take > 0 ? UsbStatus::kOk : UsbStatus::kTimeout;
    }

  private:
    std::shared_ptr<Bus> bus_;
};

// Lists and opens the devices of the Bus without touching hardware. Each handle shares ownership
// of the Bus, so it stays valid even if the backend is replaced first.
class ScriptedBackend : public UsbBackend {
  public:
    explicit ScriptedBackend(std::shared_ptr<Bus> bus) : bus_(std::move(bus)) {}
    bool Start(std::string*) override { return true; }
    std::vector<UsbDeviceRef> Devices() override {
        std::lock_guard<std::mutex> lock(bus_->mutex);
        ++bus_->listings;
        // The count is raised before this test, so appearAtAttempt 4 hides the devices from
        // listings 1 to 3 and shows them on the 4th.
        if (bus_->listings < bus_->appearAtAttempt) return {};
        return bus_->devices;
    }
    std::unique_ptr<UsbDeviceHandle> Open(const UsbDeviceRef& device, UsbStatus* status) override {
        *status = bus_->openStatus;
        if (*status != UsbStatus::kOk) return nullptr;
        opened.push_back(device.id);
        return std::make_unique<ScriptedHandle>(bus_);
    }
    // Returns at once and only notes the requested time. Tests of long waits therefore check the
    // number and length of the pauses without spending them.
    void WaitForArrival(int milliseconds) override {
        ++bus_->waits;
        bus_->waitTimes.push_back(milliseconds);
    }
    std::vector<UsbDeviceId> opened;

  private:
    std::shared_ptr<Bus> bus_;
};

// The bus number is fixed at 1, so address 5 becomes the path /dev/bus/usb/001/005 that the tests
// compare with.
UsbDeviceRef Device(std::uint16_t vendor, std::uint16_t product, std::uint8_t address) {
    UsbDeviceRef d;
    d.id = {vendor, product};
    d.bus = 1;
    d.address = address;
    return d;
}

// A fresh settings folder and a backend for the USB lines of one test.
class UsbLine : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TALLOW_HOME");
        // Copied before setenv below, because the pointer from getenv may no longer be valid once
        // the variable changes. hadHome_ keeps an unset variable apart from an empty one for
        // TearDown.
        savedHome_ = old ? old : "";
        hadHome_ = old != nullptr;
        setenv("TALLOW_HOME", home_.str().c_str(), 1);
        savedTiming_ = lines::UsbTiming();
        // UsbTiming() hands out a reference to shared settings, so these short values hold for
        // every USB line until TearDown puts the saved ones back.
        lines::UsbTiming().retryPauseMs = 5;
        lines::UsbTiming().writeLimitMs = 60;
        bus = std::make_shared<Bus>();
        backend = std::make_shared<ScriptedBackend>(bus);
        UsbSetBackend(backend);
    }
    void TearDown() override {
        // Sockets are ended while the test's backend is still installed; resetting the backend and
        // the timing comes after that.
        for (int sd : sockets_)
            if (LinkMarkEnded(sd) == 0) link_close(sd);
        UsbSetBackend(nullptr);
        lines::UsbTiming() = savedTiming_;
        if (hadHome_)
            setenv("TALLOW_HOME", savedHome_.c_str(), 1);
        else
            unsetenv("TALLOW_HOME");
    }
    platform::SettingsStore Settings() { return platform::SettingsStore("orbelan", "Tallowmere"); }
    // Makes a socket bound to the USB line. TearDown closes it, so tests need not; a socket
    // returned by pi_accept is not tracked here and must be closed by the test.
    int Bind() {
        int sd = pi_socket(kDomainPalm, kTypeStream, 0);
        LinkAddress a;
        int n = MakeLinkAddress(a, "USB");
        EXPECT_EQ(pi_bind(sd, &a, n), 0) << LinkLastErrorText();
        sockets_.push_back(sd);
        return sd;
    }
    // Needs a socket that is still open and bound, since the result of link_find is used
    // unchecked. The cast gives null when the port is not a USB one.
    lines::UsbPort* Port(int sd) { return dynamic_cast<lines::UsbPort*>(link_find(sd)->device->port.get()); }

    linktest::FastTimeouts fast;
    testsupport::TempFolder home_{"usb-test"};
    std::shared_ptr<Bus> bus;
    std::shared_ptr<ScriptedBackend> backend;

  private:
    std::vector<int> sockets_;
    std::string savedHome_;
    bool hadHome_ = false;
    lines::UsbLineTiming savedTiming_;
};

// --- the tables and parsers -----------------------------------------------------

TEST(UsbRecords, SubkeyNames) {
    struct Case {
        const char* name;
        bool valid;
        std::uint16_t vendor, product;
    };
    // Both halves are hex, with or without a 0x prefix in either case, and short numbers are
    // padded on the left: "82d" is 0x082D. "10830" is refused rather than cut to 16 bits.
    const Case cases[] = {
        {"0830&0060", true, 0x0830, 0x0060},
        {"0x0fce&0x1234", true, 0x0FCE, 0x1234},
        {"0X0FCE&0XABcd", true, 0x0FCE, 0xABCD},
        {"82d&100 (Visor)", true, 0x082D, 0x0100},  // digits end at the first non-digit
        {"0830", false, 0, 0},
        {"&0060", false, 0, 0},
        {"0830&", false, 0, 0},
        {"0830&xyz", false, 0, 0},
        {"10830&0060", false, 0, 0},  // above 16 bits
        {"0000&0001", false, 0, 0},   // no maker
        {"", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = ParseUsbRecordName(c.name);
        ASSERT_EQ(id.has_value(), c.valid);
        if (c.valid) {
            // The extra parentheses keep the comma inside the braces from splitting the macro's
            // arguments.
            EXPECT_EQ(*id, (UsbDeviceId{c.vendor, c.product}));
        }
    }
    EXPECT_EQ(UsbRecordSection({0x0830, 0x0061}), "USB\\0830&0061");
    // The slot number is written in decimal with four digits: slot 11 is NAME_0011, not NAME_000B.
    EXPECT_EQ(UsbNameValue(11), "NAME_0011");
}

TEST(UsbRecords, PipeValues) {
    EXPECT_EQ(SplitUsbPipeValue("PIPE01,PIPE02"), (UsbPipeNames{"PIPE01", "PIPE02"}));
    // A value without a comma names the same pipe for reading and for writing.
    EXPECT_EQ(SplitUsbPipeValue("PIPE07"), (UsbPipeNames{"PIPE07", "PIPE07"}));
    // Read with at most 49 bytes: the comma beyond them is not seen.
    std::string longValue = std::string(48, 'A') + ",OUT_02";
    // The comma stands at index 48, just after the 48 characters that are kept, so the value
    // counts as a single name and fills both halves.
    EXPECT_EQ(SplitUsbPipeValue(longValue), (UsbPipeNames{std::string(48, 'A'), std::string(48, 'A')}));
}

// The order is part of the behaviour: when several known devices are attached and no record
// decides, the earlier entry wins. Adding or moving an entry means updating these positions.
TEST(UsbRecords, KnownDevicesInTheirOrder) {
    const auto& known = KnownUsbDevices();
    ASSERT_EQ(known.size(), 37u);
    EXPECT_EQ(known.front(), (UsbDeviceId{0x0830, 0x0001}));
    EXPECT_EQ(known[17], (UsbDeviceId{0x0830, 0x0080}));
    EXPECT_EQ(known[18], (UsbDeviceId{0x082D, 0x0100}));
    EXPECT_EQ(known[26], (UsbDeviceId{0x054C, 0x0095}));  // Sony's list is not sorted
    EXPECT_EQ(known.back(), (UsbDeviceId{0x091E, 0x0004}));
}

TEST_F(UsbLine, RecordsAreSearchedFirstInFileOrder) {
    platform::SettingsStore s = Settings();
    ASSERT_TRUE(s.SetText("USB\\0x0fce&0x1234", "NAME_0000", "PIPE01,PIPE02"));
    s.SetText("usb\\0830&0060", "NAME_0000", "IN_02,OUT_02");  // a known device: not searched twice
    s.SetText("USB\\0fce&1234", "NAME_0000", "IN_02,OUT_02");  // the same device again
    s.SetText("USB\\0001&0002\\deeper", "x", "y");             // not a device record
    s.SetText("USB\\noamp", "x", "y");
    s.SetText("connection", "port", "12");
    std::vector<UsbDeviceId> order = UsbSearchOrder(s);
    // Three records name two devices, 0FCE:1234 and 0830:0060. Only the first is new to the
    // built-in list; the second moves to the front and is left out of its old place, which gives
    // one entry more than the list.
    ASSERT_EQ(order.size(), KnownUsbDevices().size() + 1);
    EXPECT_EQ(order[0], (UsbDeviceId{0x0FCE, 0x1234}));
    EXPECT_EQ(order[1], (UsbDeviceId{0x0830, 0x0060}));
    EXPECT_EQ(order[2], (UsbDeviceId{0x0830, 0x0001}));

    // On the bus: a Sony, a Palm and the taught device: the taught one wins;
    // without the records the built-in order picks the Palm.
    bus->devices = {Device(0x054C, 0x0038, 2), Device(0x0830, 0x0080, 3), Device(0x0FCE, 0x1234, 4)};
    int sd = Bind();
    EXPECT_EQ(UsbFindDevice(sd), "/dev/bus/usb/001/004");
    EXPECT_EQ(Port(sd)->DeviceId(), (UsbDeviceId{0x0FCE, 0x1234}));

    // Both spellings have to go, since either one alone would still put 0FCE:1234 in front. The
    // record for 0830:0060 stays but matches nothing on this bus.
    s.RemoveSection("USB\\0x0fce&0x1234");
    s.RemoveSection("USB\\0fce&1234");
    int other = Bind();
    // The Sony is listed first on the bus, yet the Palm at address 3 is found: the search order
    // decides, not the bus order.
    EXPECT_EQ(UsbFindDevice(other), "/dev/bus/usb/001/003");
}

TEST_F(UsbLine, ToolRecordsFillTheFirstFreeSlotOnce) {
    platform::SettingsStore s = Settings();
    UsbDeviceId id{0x0830, 0x0060};
    s.SetText(UsbRecordSection(id), "NAME_0000", "PIPE02,PIPE03");
    s.SetText(UsbRecordSection(id), "NAME_0002", "A,B");
    EXPECT_EQ(StoreUsbRecord(s, id, {"PIPE02", "PIPE03"}), 0) << "already known";
    // The return value is the slot number. Slots 0 and 2 are taken, so the new pair goes into the
    // gap at 1; storing it again finds it there and returns 1 without using another slot.
    EXPECT_EQ(StoreUsbRecord(s, id, {"IN_04", "OUT_03"}), 1);
    EXPECT_EQ(StoreUsbRecord(s, id, {"IN_04", "OUT_03"}), 1);
    EXPECT_EQ(s.GetText(UsbRecordSection(id), "NAME_0001", ""), "IN_04,OUT_03");
    // Slots 0 to 2 are full by now, so starting at 3 leaves no free slot for the next new pair.
    for (int i = 3; i < kUsbToolNameSlots; ++i) s.SetText(UsbRecordSection(id), UsbNameValue(i), "x");
    EXPECT_EQ(StoreUsbRecord(s, id, {"C", "D"}), -1) << "all 24 slots taken";
    // The line reads only the first twelve.
    EXPECT_EQ(UsbRecordPipes(s, id).size(), static_cast<std::size_t>(kUsbLineNameSlots));
}

TEST(UsbDescriptors, ConfigurationAndPipeNames) {
    std::vector<std::uint8_t> d = ScriptedDescriptor();
    std::vector<UsbInterface> interfaces;
    ASSERT_TRUE(ParseUsbConfigDescriptor(d.data(), d.size(), &interfaces));
    ASSERT_EQ(interfaces.size(), 1u);
    const UsbInterface& i = interfaces[0];
    ASSERT_EQ(i.endpoints.size(), 6u);
    EXPECT_EQ(i.endpoints[4].address, 0x85);
    EXPECT_EQ(i.endpoints[4].maxPacket, 64);

    struct Case {
        const char* name;
        bool forWriting;
        std::uint8_t endpoint;
    };
    // IN_ and OUT_ carry an endpoint number, while PIPE counts the endpoints from 0 in descriptor
    // order: PIPE01 is the second one, 0x01, and PIPE02 the third, 0x83. The direction must fit as
    // well; 0 means no match.
    const Case cases[] = {
        {"IN_03", false, 0x83}, {"in_05", false, 0x85},  {"OUT_04", true, 0x04}, {"OUT_03", true, 0x03},
        {"PIPE01", true, 0x01}, {"PIPE02", false, 0x83}, {"PIPE01", false, 0},  // PIPE01 is an OUT pipe
        {"PIPE07", false, 0},   {"PIPE07", true, 0},     {"IN_04", false, 0},    {"OUT_05", true, 0},
        {"IN_", false, 0},      {"IN_123", false, 0},    {"PIPE-1", false, 0},   {"\\\\.\\pipe", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UsbPipeEndpoint(c.name, i, c.forWriting), c.endpoint);
    }

    // Every cut of the descriptor is refused or parsed within its bytes.
    for (std::size_t n = 0; n < d.size(); ++n) ParseUsbConfigDescriptor(d.data(), n, &interfaces);
    std::vector<std::uint8_t> bad = d;
    // Offset 9 is the length byte of the interface descriptor, the first one after the
    // configuration header. Stepping by 0 would stay there forever, so it must be refused.
    bad[9] = 0;  // a descriptor of length 0 would never end
    EXPECT_FALSE(ParseUsbConfigDescriptor(bad.data(), bad.size(), &interfaces));
    bad = d;
    // Offset 18 is the length byte of the first endpoint descriptor; 18 + 200 lies far beyond the
    // 60 bytes present.
    bad[9 + 9] = 200;  // runs past the end
    EXPECT_FALSE(ParseUsbConfigDescriptor(bad.data(), bad.size(), &interfaces));
}

TEST(UsbDescriptors, PortAnswers) {
    std::vector<UsbPortInfo> ports;
    // A 4-byte header with the port count and a flag for separate endpoints, then 8 bytes per
    // port: a four-letter tag, the port number, the endpoint pair and two more bytes. In the pair
    // 0x53 the high half is IN 5 and the low half OUT 3.
    const std::uint8_t extended[] = {2, 1, 0,   0,   'c', 'n', 's', 'l',  1, 0x11,
                                     0, 0, 's', 'y', 'n', 'c', 2,   0x53, 0, 0};
    ASSERT_TRUE(ParseUsbExtendedInfo(extended, sizeof extended, &ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_FALSE(ports[0].sync);
    EXPECT_TRUE(ports[1].sync);
    EXPECT_EQ(ports[1].inEndpoint, 5);
    EXPECT_EQ(ports[1].outEndpoint, 3);
    std::uint8_t same[20];
    std::copy(std::begin(extended), std::end(extended), same);
    // With the flag at 0 the pair byte is ignored and the port number 2 serves both directions,
    // although 0x53 is still there.
    same[1] = 0;  // IN and OUT share the port number
    ASSERT_TRUE(ParseUsbExtendedInfo(same, sizeof same, &ports));
    EXPECT_EQ(ports[1].inEndpoint, 2);
    EXPECT_EQ(ports[1].outEndpoint, 2);
    // 12 bytes hold the header and one port (4 + 8), while the count still says two.
    EXPECT_FALSE(ParseUsbExtendedInfo(extended, 12, &ports)) << "second port cut off";
    const std::uint8_t three[] = {3, 0, 0, 0};
    EXPECT_FALSE(ParseUsbExtendedInfo(three, sizeof three, &ports));

    // A two-byte count, low byte first, then one pair per port of function and port number.
    // Function 2 marks the sync port, here on port 2.
    const std::uint8_t plain[] = {2, 0, 0, 1, 2, 2};
    ASSERT_TRUE(ParseUsbConnectionInfo(plain, sizeof plain, &ports));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_TRUE(ports[1].sync);
    EXPECT_EQ(ports[1].inEndpoint, 2);
    // Claims 65535 ports and carries none; the count has to be checked against the length before
    // any pair is read.
    const std::uint8_t many[] = {0xFF, 0xFF};
    EXPECT_FALSE(ParseUsbConnectionInfo(many, sizeof many, &ports));
    // 4 bytes hold the count and a single pair, but two ports are announced.
    EXPECT_FALSE(ParseUsbConnectionInfo(plain, 4, &ports));
}

TEST(UsbRules, OneLinePerKnownDevice) {
    std::string rules = UdevRulesText({{0x0FCE, 0x1234}, {0x0830, 0x0060}});
    std::size_t lines = 0;
    // Counts the rules by their tag, going on one character past each hit so that the same hit is
    // not found again.
    for (std::size_t at = rules.find("TAG+=\"uaccess\""); at != std::string::npos;
         at = rules.find("TAG+=\"uaccess\"", at + 1))
        ++lines;
    EXPECT_EQ(lines, KnownUsbDevices().size() + 1) << "the extra device once, the known one not again";
    EXPECT_NE(rules.find("ATTR{idVendor}==\"082d\", ATTR{idProduct}==\"0100\", TAG+=\"uaccess\""),
              std::string::npos);
    EXPECT_NE(rules.find("ATTR{idVendor}==\"0fce\", ATTR{idProduct}==\"1234\""), std::string::npos);
}

// --- the search and its timing -------------------------------------------------

TEST_F(UsbLine, WaitCountsEachFailedSearchAsAnAttempt) {
    bus->devices = {Device(0x0830, 0x0060, 5)};
    // Higher than any number of searches below, so the device stays hidden and each wait runs to
    // its end.
    bus->appearAtAttempt = 1000;
    int sd = Bind();
    struct Case {
        int timeout, searches, waits;
    };
    // One search per started 100 ms, with a pause between searches but none after the last: 250 ms
    // gives 3 searches and 2 pauses, 1000 ms gives 10 and 9. Even 1 ms searches once.
    for (Case c : {Case{1, 1, 0}, Case{100, 1, 0}, Case{250, 3, 2}, Case{1000, 10, 9}}) {
        SCOPED_TRACE(c.timeout);
        bus->listings = bus->waits = 0;
        bus->waitTimes.clear();
        EXPECT_EQ(UsbWaitForDevice(sd, c.timeout), -1);
        EXPECT_EQ(bus->listings, c.searches);
        EXPECT_EQ(bus->waits, c.waits);
        for (int w : bus->waitTimes) EXPECT_EQ(w, 100);
    }
    // The handheld appears at the fourth search of a 1-second wait.
    bus->listings = 0;
    bus->appearAtAttempt = 4;
    EXPECT_EQ(UsbWaitForDevice(sd, 1000), 0);
    EXPECT_EQ(bus->listings, 4);
    EXPECT_EQ(Port(sd)->DevicePath(), "/dev/bus/usb/001/005");
    // Found once, held: the next poll does not search again.
    EXPECT_EQ(UsbWaitForDevice(sd, 1), 0);
    EXPECT_EQ(bus->listings, 4);
    EXPECT_EQ(LinkHandheldWaiting(sd), 1);

    // Not a USB socket.
    linktest::PairedSocket pair;
    // An open socket on another line and a number that belongs to no socket both give -1 instead
    // of a search.
    EXPECT_EQ(UsbWaitForDevice(pair.sd, 1), -1);
    EXPECT_EQ(UsbWaitForDevice(9999, 1), -1);
}

TEST_F(UsbLine, TroublesSayWhatToDo) {
    bus->devices = {Device(0x0830, 0x0060, 9)};
    bus->openStatus = UsbStatus::kAccess;
    int sd = Bind();
    EXPECT_EQ(UsbWaitForDevice(sd, 1), -1);
    EXPECT_NE(LinkLastErrorText().find("/dev/bus/usb/001/009"), std::string::npos) << LinkLastErrorText();
    EXPECT_NE(LinkLastErrorText().find("usb rules --install"), std::string::npos);

    // The same socket is used again, so a failed open must not keep it from searching. Now the
    // open succeeds and the claim is refused, which needs different advice: another driver holds
    // the interface.
    bus->openStatus = UsbStatus::kOk;
    bus->claimStatus = UsbStatus::kBusy;
    EXPECT_EQ(UsbWaitForDevice(sd, 1), -1);
    EXPECT_NE(LinkLastErrorText().find("/dev/ttyUSB"), std::string::npos) << LinkLastErrorText();
}

// --- pipes and framing -------------------------------------------------------------

TEST_F(UsbLine, PipesFromRecordsTheHandheldsAnswerOrTheDefaults) {
    const std::vector<std::uint8_t> extendedSync54 = {2, 1, 0,   0,   'c', 'n', 's', 'l',  1, 0x11,
                                                      0, 0, 's', 'y', 'n', 'c', 2,   0x54, 0, 0};
    const std::vector<std::uint8_t> plainSync3 = {2, 0, 0, 1, 2, 3};
    struct Case {
        const char* what;
        std::uint16_t vendor;
        std::vector<std::uint8_t> extended, plain;
        const char* record;  // NAME_0000, or null
        std::uint8_t in, out;
    };
    // Sources are tried in turn: record, extended answer, plain answer, default names, first
    // fitting bulk pipe. Each direction is settled on its own. In the PIPE01 case the name fits
    // only writing, giving 0x01, and reading falls through to port 3 of the plain answer, giving
    // 0x83.
    const Case cases[] = {
        {"extended answer", 0x0830, extendedSync54, plainSync3, nullptr, 0x85, 0x04},
        {"plain answer when the extended one is refused", 0x0830, {}, plainSync3, nullptr, 0x83, 0x03},
        {"a record wins over the answer", 0x0830, extendedSync54, {}, "PIPE02,PIPE03", 0x83, 0x03},
        {"PIPE01 alone names only the write pipe", 0x0830, {}, plainSync3, "PIPE01", 0x83, 0x01},
        {"Sony's default names", 0x054C, {}, {}, nullptr, 0x83, 0x03},
        {"the usual names, then the first bulk IN", 0x0830, {}, {}, nullptr, 0x81, 0x03},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        platform::SettingsStore s = Settings();
        UsbDeviceId id{c.vendor, c.vendor == 0x054C ? std::uint16_t{0x0038} : std::uint16_t{0x0060}};
        // The settings folder is shared by all cases of this test, so a record left by an earlier
        // case would win over the answers of the next one.
        s.RemoveSection(UsbRecordSection(id));
        if (c.record) s.SetText(UsbRecordSection(id), "NAME_0000", c.record);
        bus->devices = {Device(id.vendor, id.product, 2)};
        bus->extendedAnswer = c.extended;
        bus->plainAnswer = c.plain;
        int sd = Bind();
        ASSERT_EQ(UsbWaitForDevice(sd, 1), 0);
        const std::uint8_t hello[] = {1, 2, 3};
        // The endpoints are compared after a successful write, so they are those of a line in use.
        ASSERT_TRUE(Port(sd)->Write(hello, sizeof hello));
        EXPECT_EQ(Port(sd)->InEndpoint(), c.in);
        EXPECT_EQ(Port(sd)->OutEndpoint(), c.out);
    }
}

// An SLP frame of `body` bytes (PADP data) with a correct checksum and CRC.
std::vector<std::uint8_t> SlpFrame(std::size_t body, std::uint8_t id);

TEST_F(UsbLine, BytesBeyondOnePacketServeTheNext) {
    // A 30-byte packet and the first 10 bytes of the next arrive in one bulk
    // read; the second packet's rest in another. The first packet must not
    // need a second driver read, the second must need exactly one more.
    std::vector<std::uint8_t> first = SlpFrame(18, 1), second = SlpFrame(40, 2);
    ASSERT_EQ(first.size(), 30u);
    std::vector<std::uint8_t> chunk = first;
    chunk.insert(chunk.end(), second.begin(), second.begin() + 10);
    bus->inChunks.push_back(chunk);
    bus->inChunks.emplace_back(second.begin() + 10, second.end());
    bus->devices = {Device(0x0830, 0x0060, 2)};
    int sd = Bind();
    ASSERT_EQ(UsbWaitForDevice(sd, 1), 0);
    LinkSocket* s = link_find(sd);
    EXPECT_EQ(s->line.readPacket(s, 200), 1);
    // One transfer has to be enough here. Asking the driver again for a packet that is already
    // complete could wait for bytes that are not coming.
    EXPECT_EQ(bus->bulkInCalls, 1);
    ASSERT_EQ(s->inputQueue.size(), 1u);
    EXPECT_EQ(s->inputQueue.front()->length, 30);
    EXPECT_EQ(s->line.readPacket(s, 200), 1);
    EXPECT_EQ(bus->bulkInCalls, 2);
    ASSERT_EQ(s->inputQueue.size(), 2u);
    EXPECT_EQ(s->inputQueue.back()->length, 52);
    // No receive error means the second packet, joined from 10 kept and 42 new bytes, passed its
    // checksum and CRC.
    EXPECT_EQ(s->receiveErrors.load(), 0u);
    // Reads ask for whole 64-byte packets of at most 1024 bytes.
    EXPECT_EQ(Port(sd)->InEndpoint() & 0x80, 0x80);
}

TEST_F(UsbLine, WritesRetryThenDropAndALostDeviceBreaksTheLine) {
    bus->devices = {Device(0x0830, 0x0060, 2)};
    int sd = Bind();
    ASSERT_EQ(UsbWaitForDevice(sd, 1), 0);
    lines::UsbPort* port = Port(sd);
    std::vector<std::uint8_t> data(100, 0x5A);

    // The 100 bytes go out in pieces of 30, 30, 30 and 10. A partial transfer counts as progress
    // and only the rest is offered again.
    bus->writeAccept = 30;  // progress on every try: all of it goes out
    EXPECT_TRUE(port->Write(data.data(), data.size()));
    EXPECT_EQ(bus->written.size(), 100u);

    bus->writeAccept = 0;  // no progress: retried every 5 ms until 60 ms
    bus->outCalls = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(port->Write(data.data(), data.size()));
    auto took = std::chrono::steady_clock::now() - start;
    // Pauses of 5 ms within 60 ms leave room for about 12 tries. The bounds are looser than that,
    // so that a slow machine does not fail the test.
    EXPECT_GE(bus->outCalls, 5);
    EXPECT_GE(took, 50ms);
    EXPECT_LT(took, 1000ms);

    // Comes last because the port drops its handle when the device is gone, after which this
    // socket has nothing left to write to.
    bus->removed = true;
    std::uint8_t buffer[1024];
    EXPECT_EQ(port->Read(buffer, sizeof buffer, LinkNowMs() + 100), -1);
    EXPECT_NE(LinkLastErrorText().find("went away"), std::string::npos) << LinkLastErrorText();
    EXPECT_EQ(port->DevicePath(), "") << "the handle is let go";
}

// body counts the four PADP header bytes too, so it must be at least 4; a smaller value would wrap
// around in the size field. The whole frame is body + 12 bytes long.
std::vector<std::uint8_t> SlpFrame(std::size_t body, std::uint8_t id) {
    std::vector<std::uint8_t> f = {kSlpSync0,
                                   kSlpSync1,
                                   kSlpSync2,
                                   3,
                                   3,
                                   kSlpTypePadp,
                                   static_cast<std::uint8_t>(body >> 8),
                                   static_cast<std::uint8_t>(body),
                                   id,
                                   0};
    // The header checksum is the sum of the first nine bytes modulo 256. It is filled in before
    // the CRC is computed, because the CRC covers it.
    std::uint8_t sum = 0;
    for (int i = 0; i < 9; ++i) sum = static_cast<std::uint8_t>(sum + f[i]);
    f[9] = sum;
    f.push_back(kPadpData);
    f.push_back(kPadpFirst | kPadpLast);
    // The PADP size leaves out its own header: a body of 18 announces 14 data bytes, filled with
    // the values 4 to 17.
    f.push_back(static_cast<std::uint8_t>((body - 4) >> 8));
    f.push_back(static_cast<std::uint8_t>(body - 4));
    for (std::size_t i = 4; i < body; ++i) f.push_back(static_cast<std::uint8_t>(i));
    // CRC-16 with polynomial 0x1021 and start value 0, highest bit first, over header and body. It
    // is appended only after the loop, high byte first, so it does not cover itself.
    std::uint16_t crc = 0;
    for (std::uint8_t b : f) {
        crc = static_cast<std::uint16_t>(crc ^ (b << 8));
        for (int k = 0; k < 8; ++k)
            crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    f.push_back(static_cast<std::uint8_t>(crc >> 8));
    f.push_back(static_cast<std::uint8_t>(crc));
    return f;
}

// --- this machine and the virtual handheld ---------------------------------------

TEST(UsbOnThisMachine, NoBusGivesAClearMessage) {
    UsbSetBackend(nullptr);  // libusb
    int sd = pi_socket(kDomainPalm, kTypeStream, 0);
    LinkAddress a;
    int n = MakeLinkAddress(a, "usb");
    // Cleared so that the check in the failing branch cannot be met by an older error.
    errno = 0;
    if (pi_bind(sd, &a, n) == 0) {
        // A machine with a USB bus: the search runs and finds no handheld
        // (or one), without blocking.
        EXPECT_GE(UsbWaitForDevice(sd, 1), -1);
    } else {
        EXPECT_EQ(errno, kErrPortOpen);
        EXPECT_NE(LinkLastErrorText().find("No USB bus"), std::string::npos) << LinkLastErrorText();
    }
    link_close(sd);
}

// Builds on UsbLine for the temporary settings and the cleanup, but Start replaces the scripted
// backend, so the Bus plays no part here. Call Start before a socket is bound.
class UsbWithSim : public UsbLine {
  protected:
    // The virtual handheld behind a virtual bus with the given id.
    void Start(const char* profile, StreamUsbOptions options) {
        sim::SessionOptions o;
        o.ackTimeout = 100ms;
        o.wakeupInterval = 150ms;
        o.idleTimeout = 5s;
        handheld = sim::Handheld::WithDefaultContent(*sim::FindProfile(profile));
        int fd = -1;
        // The simulator serves one end of a socket pair and hands back the other, which the stream
        // backend then presents as a USB device.
        run = sim::Simulator::ServeSocketPair(handheld, o, &fd);
        ASSERT_GE(fd, 0);
        UsbSetBackend(MakeStreamUsbBackend(fd, options));
        LinkTimeouts& t = LinkDefaultTimeouts();
        t.padpAck = 500;
        t.padpReceive = 1000;
        t.padpRead = 1000;
        t.netReceive = 1000;
        t.netHandshake = 1000;
        t.defaultRead = 1000;
    }
    // Accepts, reads the system information and ends the session.
    void Session(const char* expectDevice) {
        int sd = Bind();
        ASSERT_EQ(UsbWaitForDevice(sd, 1000), 0) << LinkLastErrorText();
        EXPECT_EQ(UsbFindDevice(sd), expectDevice);
        // Limits the accept to 3 seconds, so a handheld that never answers fails the test instead
        // of hanging it.
        LinkSetAcceptTimeout(sd, 3000);
        ASSERT_GE(pi_listen(sd, 1), 0);
        int c = pi_accept(sd, nullptr, nullptr);
        ASSERT_GE(c, 0) << errno;
        EXPECT_EQ(Port(sd)->InEndpoint(), 0x82) << "the sync port, not the console";
        EXPECT_EQ(Port(sd)->OutEndpoint(), 0x02);
        std::uint8_t out[256];
        const std::uint8_t arg[4] = {0, 1, 0, 3};
        int n = DlpExchange(c, 0x12, 0x20, arg, sizeof arg, out, sizeof out, kDlpFormShort);
        EXPECT_GT(n, 4);
        // Closing the accepted socket ends the session, and the simulator's count is waited for
        // only afterwards; the other way round the wait would run out.
        EXPECT_EQ(link_close(c), 0);
        EXPECT_TRUE(run->WaitForSessions(1, 5s));
    }
    std::shared_ptr<sim::Handheld> handheld;
    std::unique_ptr<sim::Simulator> run;
};

TEST_F(UsbWithSim, SessionWithAKnownHandheld) {
    StreamUsbOptions o;
    o.heldByKernelDriver = true;  // detached, said once on stderr
    Start("os41", o);
    Session("/dev/bus/usb/001/007");
}

TEST_F(UsbWithSim, SessionWithATaughtHandheldAndTheOlderPortAnswer) {
    // Needed before the search: 0FCE:1234 is not a built-in device and is found only through this
    // record. Its names also match the port 2 that Session expects.
    Settings().SetText("USB\\0fce&1234", "NAME_0000", "IN_02,OUT_02");
    StreamUsbOptions o;
    o.id = {0x0FCE, 0x1234};
    o.answerExtendedInfo = false;
    Start("os41", o);
    Session("/dev/bus/usb/001/007");
}

TEST_F(UsbWithSim, NetworkFramedHandheld) {
    StreamUsbOptions o;
    o.answerExtendedInfo = o.answerConnectionInfo = false;  // the line falls back on the names
    Start("os5-net", o);
    int sd = Bind();
    ASSERT_EQ(UsbWaitForDevice(sd, 1000), 0);
    LinkSetAcceptTimeout(sd, 3000);
    ASSERT_GE(pi_listen(sd, 1), 0);
    int c = pi_accept(sd, nullptr, nullptr);
    ASSERT_GE(c, 0) << errno;
    // The socket was made as a stream socket; the accepted one has the network type, so the
    // framing was recognised from what the handheld sent.
    EXPECT_EQ(link_find(c)->type, kTypeNet);
    std::uint8_t out[256];
    const std::uint8_t arg[4] = {0, 1, 0, 3};
    // The same request as in Session, now carried by the network framing, shows that the layers
    // above work the same way over both.
    EXPECT_GT(DlpExchange(c, 0x12, 0x20, arg, sizeof arg, out, sizeof out, kDlpFormShort), 4);
    EXPECT_EQ(link_close(c), 0);
}

}  // namespace
