// The USB line over the UsbBackend transfer interface.

#include "usb_line.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>
#include <thread>

#include "../src/link_internal.h"
#include "palmdata/strings.h"

namespace plink::lines {

namespace {

// Runs the sync line over the current backend. Opening a line only starts the backend; the
// handheld is looked for later, by a wait or find call or by the first Read or Write, which claims
// its interface and then picks one bulk endpoint each way. When a bulk transfer reports the device
// gone, handle and endpoints are dropped and the next Read or Write searches again. Troubles go to
// the link's error text. The backend is shared between lines and made on first use unless one was
// set before.
std::int64_t Remaining(std::int64_t deadlineMs) {
    return deadlineMs - LinkNowMs();
}

void SleepMs(std::int64_t ms) {
    // A deadline that has already passed gives a negative time, which means no sleep.
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The first interface with a bulk endpoint each way: the handhelds' sync
// interface (the others, where there are any, carry no bulk pair).
const UsbInterface* SyncInterface(const std::vector<UsbInterface>& interfaces) {
    for (const UsbInterface& i : interfaces) {
        // Setting 0 is the default one, and nothing here selects another.
        if (i.alternate != 0) continue;
        bool in = false, out = false;
        for (const UsbEndpoint& e : i.endpoints) {
            if (!e.IsBulk()) continue;
            (e.IsIn() ? in : out) = true;
        }
        // Points into the caller's vector, so FindOnce copies the interface before that vector
        // goes out of scope.
        if (in && out) return &i;
    }
    return nullptr;
}

// The address includes the direction bit, so 0x82 and 0x02 are two different endpoints. An
// endpoint that has the address but is not bulk is no match.
const UsbEndpoint* FindEndpoint(const UsbInterface& interface, std::uint8_t address) {
    for (const UsbEndpoint& e : interface.endpoints)
        if (e.address == address && e.IsBulk()) return &e;
    return nullptr;
}

// Returns 0 for none, which cannot be mistaken for a result, as endpoint 0 is reserved for control
// transfers.
std::uint8_t FirstBulk(const UsbInterface& interface, bool in) {
    for (const UsbEndpoint& e : interface.endpoints)
        if (e.IsBulk() && e.IsIn() == in) return e.address;
    return 0;
}

// A driver detach is said once per device and run, not on every session.
bool FirstDetachOf(const UsbDeviceRef& device) {
    static std::mutex mutex;
    static std::set<std::string> said;
    std::lock_guard<std::mutex> lock(mutex);
    // The second member is true only when the node was not yet in the set. A handheld that comes
    // back under another address has a new node and is announced again.
    return said.insert(device.Node()).second;
}

}  // namespace

// There is one set of times for the whole program, handed out by reference, so a changed value
// takes effect on existing ports at their next call.
UsbLineTiming& UsbTiming() {
    static UsbLineTiming timing;
    return timing;
}

UsbPort::UsbPort(std::shared_ptr<UsbBackend> backend)
    : backend_(std::move(backend)), settings_("orbelan", "Tallowmere") {}

UsbPort::~UsbPort() {
    Close();
}

void UsbPort::Trouble(const std::string& text) {
    SetLinkErrorText(text);
    // The error text is set on each call, but a repeated text is printed once; a search polled
    // every 100 ms would otherwise flood stderr.
    if (text == lastTrouble_) return;
    lastTrouble_ = text;
    std::fprintf(stderr, "%s\n", text.c_str());
}

// Goes through the ids in search order and, for each, the devices present, so with two handhelds
// connected the order of the ids decides, not the order on the bus. A device that cannot be used
// is reported and passed over, and the search goes on.
bool UsbPort::FindOnce() {
    if (handle_) return true;
    const std::vector<UsbDeviceId> order = UsbSearchOrder(settings_);
    const std::vector<UsbDeviceRef> present = backend_->Devices();
    for (const UsbDeviceId& id : order) {
        for (const UsbDeviceRef& device : present) {
            if (!(device.id == id)) continue;
            UsbStatus status = UsbStatus::kFailed;
            std::unique_ptr<UsbDeviceHandle> handle = backend_->Open(device, &status);
            // A device that left between the listing and the opening gives kNoDevice, which is
            // passed over in silence.
            if (!handle) {
                if (status == UsbStatus::kAccess)
                    Trouble(palm::FormatString(palm::str::kUsbNoPermission,
                                               {id.vendor, id.product, device.Node()}));
                else if (status != UsbStatus::kNoDevice)
                    Trouble(
                        palm::FormatString(palm::str::kUsbCannotOpen,
                                           {id.vendor, id.product, device.Node(), UsbStatusText(status)}));
                continue;
            }
            std::vector<std::uint8_t> raw;
            std::vector<UsbInterface> interfaces;
            status = handle->ReadConfigDescriptor(&raw);
            if (status != UsbStatus::kOk || !ParseUsbConfigDescriptor(raw.data(), raw.size(), &interfaces)) {
                Trouble(palm::FormatString(palm::str::kUsbCannotOpen,
                                           {id.vendor, id.product, device.Node(), UsbStatusText(status)}));
                continue;
            }
            const UsbInterface* sync = SyncInterface(interfaces);
            if (!sync) {
                Trouble(palm::FormatString(palm::str::kUsbNoPipes, {id.vendor, id.product}));
                continue;
            }
            bool detached = false;
            status = handle->ClaimInterface(sync->number, &detached);
            // Both answers are reported as another driver holding the interface, which is a
            // different text from a failed opening.
            if (status == UsbStatus::kBusy || status == UsbStatus::kNotSupported) {
                Trouble(palm::FormatString(palm::str::kUsbDriverHolds, {id.vendor, id.product}));
                continue;
            }
            if (status != UsbStatus::kOk) {
                Trouble(palm::FormatString(palm::str::kUsbCannotOpen,
                                           {id.vendor, id.product, device.Node(), UsbStatusText(status)}));
                continue;
            }
            if (detached && FirstDetachOf(device))
                std::fprintf(
                    stderr, "%s\n",
                    palm::FormatString(palm::str::kUsbDriverDetached, {id.vendor, id.product}).c_str());
            // Only a fully claimed device gets this far. On the earlier exits from the loop body
            // the local handle closed the device again.
            handle_ = std::move(handle);
            device_ = device;
            interface_ = *sync;
            // Endpoints chosen for an earlier device may not exist on this one; zeros make
            // OpenPipes choose anew.
            in_ = out_ = syncIn_ = syncOut_ = 0;
            // Forgetting the last text lets the same trouble be printed again if it returns after
            // this success.
            lastTrouble_.clear();
            SetLinkErrorText("");
            return true;
        }
    }
    return false;
}

int UsbPort::WaitForDevice(int timeoutMs) {
    const UsbLineTiming& t = UsbTiming();
    int left = timeoutMs;
    for (;;) {
        if (FindOnce()) return 0;
        // Time is counted in attempts, not by the clock, so a wait cut short by an arrival still
        // costs a full attempt. With attemptMs 100 and timeoutMs 250 there are searches at 250,
        // 150 and 50 left with two waits between them; the third failure brings -50 and ends it.
        left -= t.attemptMs;
        if (left <= 0) return -1;
        backend_->WaitForArrival(t.attemptMs);
    }
}

std::string UsbPort::DevicePath() const {
    return handle_ ? device_.Node() : std::string();
}

// Asks the handheld which endpoints its sync port uses. When neither request gets a usable answer,
// syncIn_ and syncOut_ stay 0 and OpenPipes moves on to its next source.
void UsbPort::AskSyncPort() {
    const UsbLineTiming& t = UsbTiming();
    std::vector<UsbPortInfo> ports;
    std::uint8_t answer[kUsbExtendedInfoSize] = {};
    int got = 0;
    UsbStatus s = handle_->ControlIn(kUsbRequestTypeVendorIn, kUsbRequestExtendedInfo, 0, 0, answer,
                                     kUsbExtendedInfoSize, t.controlMs, &got);
    bool known = s == UsbStatus::kOk && ParseUsbExtendedInfo(answer, static_cast<std::size_t>(got), &ports);
    if (!known) {
        // Older handhelds refuse the extended request.
        got = 0;
        s = handle_->ControlIn(kUsbRequestTypeVendorIn, kUsbRequestConnectionInfo, 0, 0, answer,
                               kUsbConnectionInfoSize, t.controlMs, &got);
        known = s == UsbStatus::kOk && ParseUsbConnectionInfo(answer, static_cast<std::size_t>(got), &ports);
    }
    if (!known) return;
    for (const UsbPortInfo& p : ports) {
        if (!p.sync) continue;
        // The direction bit is added to the number from the answer so that it compares with
        // descriptor addresses: endpoint number 2 becomes 0x82 for IN and stays 0x02 for OUT.
        std::uint8_t in = static_cast<std::uint8_t>(kUsbEndpointIn | p.inEndpoint);
        std::uint8_t out = p.outEndpoint;
        // An answer naming endpoints the interface does not have is ignored.
        if (FindEndpoint(interface_, in) && FindEndpoint(interface_, out)) {
            syncIn_ = in;
            syncOut_ = out;
        }
        // The first port marked as sync settles it; later ones are not tried, even if its
        // endpoints were refused.
        return;
    }
}

bool UsbPort::OpenPipes() {
    if (!handle_) return false;
    // Both are set only after a choice for the held device, so the port requests are not repeated
    // on each transfer. Lost, Close and a new find reset them.
    if (in_ && out_) return true;
    AskSyncPort();
    // Taught names first, then what the handheld said, the maker's names,
    // the usual names, and at last the interface's first bulk pair.
    std::vector<UsbPipeNames> names = UsbRecordPipes(settings_, device_.id);
    std::uint8_t in = 0, out = 0;
    // Each direction is filled on its own and the first nonzero endpoint stays. A record that
    // names only the read pipe therefore keeps it, while the write pipe comes from a later source.
    for (const UsbPipeNames& n : names) {
        if (!in) in = UsbPipeEndpoint(n.read, interface_, false);
        if (!out) out = UsbPipeEndpoint(n.write, interface_, true);
    }
    if (!in) in = syncIn_;
    if (!out) out = syncOut_;
    names.clear();
    names.push_back(UsbVendorDefaultPipes(device_.id.vendor));
    for (const UsbPipeNames& n : UsbFallbackPipes()) names.push_back(n);
    for (const UsbPipeNames& n : names) {
        if (!in) in = UsbPipeEndpoint(n.read, interface_, false);
        if (!out) out = UsbPipeEndpoint(n.write, interface_, true);
    }
    if (!in) in = FirstBulk(interface_, true);
    if (!out) out = FirstBulk(interface_, false);
    if (!in || !out) {
        Trouble(palm::FormatString(palm::str::kUsbNoPipes, {device_.id.vendor, device_.id.product}));
        return false;
    }
    in_ = in;
    out_ = out;
    // Reads ask for whole packets, so that a packet never overflows the buffer.
    const UsbEndpoint* e = FindEndpoint(interface_, in_);
    int packet = e && e->maxPacket > 0 ? e->maxPacket : 64;
    // The largest multiple of the packet size within 1024: 64 gives 1024, 48 gives 21 * 48 = 1008.
    // A packet larger than 1024 would give 0, so the maximum raises it to one packet.
    readSize_ = std::max(packet, kUsbReadBuffer / packet * packet);
    return true;
}

// Dropping the handle makes Calling answer false and lets the next Read or Write search for a
// handheld again.
void UsbPort::Lost() {
    Trouble(palm::FormatString(palm::str::kUsbDeviceGone, {device_.id.vendor, device_.id.product}));
    handle_.reset();
    in_ = out_ = 0;
}

// Returns the number of bytes read, 0 when nothing came by the deadline and -1 when the transfer
// failed. Time spent searching for a handheld counts against the same deadline.
long UsbPort::Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) {
    const UsbLineTiming& t = UsbTiming();
    while (!handle_ && !FindOnce()) {
        std::int64_t left = Remaining(deadlineMs);
        if (left <= 0) return 0;
        // The shorter of the two times keeps the last wait within the deadline: with 30 ms left it
        // waits 30, not 100.
        backend_->WaitForArrival(static_cast<int>(std::min<std::int64_t>(left, t.attemptMs)));
    }
    if (!OpenPipes()) {
        // Nothing can be read: let the time pass as a silent line would.
        SleepMs(Remaining(deadlineMs));
        return 0;
    }
    int want = static_cast<int>(std::min<std::size_t>(length, static_cast<std::size_t>(readSize_)));
    // At least 1 ms, even after the deadline: libusb takes 0 as no limit, and a negative time
    // would turn into a huge unsigned one.
    int timeout = static_cast<int>(std::max<std::int64_t>(1, Remaining(deadlineMs)));
    int got = 0;
    UsbStatus s = handle_->Bulk(in_, buffer, want, timeout, &got);
    // Checked before the status, because a transfer that timed out may still have delivered bytes,
    // and they would be lost.
    if (got > 0) return got;
    switch (s) {
        case UsbStatus::kOk:
        case UsbStatus::kTimeout:
            return 0;
        case UsbStatus::kNoDevice:
            Lost();
            return -1;
        // Other errors keep the handle, so the next call tries the same device and endpoints
        // again.
        default:
            Trouble(palm::FormatString(palm::str::kUsbCannotOpen, {device_.id.vendor, device_.id.product,
                                                                   device_.Node(), UsbStatusText(s)}));
            return -1;
    }
}

bool UsbPort::Write(const std::uint8_t* data, std::size_t length) {
    const UsbLineTiming& t = UsbTiming();
    if (!handle_ && !FindOnce()) return false;
    if (!OpenPipes()) return false;
    std::size_t done = 0;
    std::int64_t start = LinkNowMs();
    // The transfer interface takes a non-const buffer for both directions.
    auto* bytes = const_cast<std::uint8_t*>(data);
    while (done < length) {
        // The budget runs from the start of the call, so a transfer after some progress gets only
        // what is left of it.
        std::int64_t left = start + t.writeLimitMs - LinkNowMs();
        int got = 0;
        UsbStatus s = handle_->Bulk(out_, bytes + done, static_cast<int>(length - done),
                                    static_cast<int>(std::max<std::int64_t>(1, left)), &got);
        if (got > 0) done += static_cast<std::size_t>(got);
        if (done >= length) break;
        if (s == UsbStatus::kNoDevice) {
            Lost();
            return false;
        }
        // The coming pause is counted in advance. With the default times, no progress at 4700 ms
        // still allows a pause, as 4950 is within 5000; at 4800 ms the sum is 5050 and the write
        // gives up.
        if (got <= 0) {
            // No progress: try again a little later, until the limit; then
            // the rest is dropped and the protocol above resends.
            if (LinkNowMs() - start + t.retryPauseMs > t.writeLimitMs) return false;
            SleepMs(t.retryPauseMs);
        }
    }
    return true;
}

bool UsbPort::Calling() {
    return handle_ != nullptr;
}

// The backend stays, so a Read or Write after closing looks for a handheld again.
void UsbPort::Close() {
    handle_.reset();
    in_ = out_ = 0;
}

// Success means that the USB bus can be used, not that a handheld is connected; no search is made
// here.
int OpenUsbLine(LinkSocket* socket) {
    std::shared_ptr<UsbBackend> backend = UsbCurrentBackend();
    std::string why;
    if (!backend || !backend->Start(&why)) {
        SetLinkErrorText(palm::FormatString(palm::str::kUsbNoBus, {why}));
        errno = kErrPortOpen;
        return -1;
    }
    socket->device->port = std::make_unique<UsbPort>(std::move(backend));
    return 0;
}

}  // namespace plink::lines

namespace plink {

namespace {

std::mutex gBackendMutex;
std::shared_ptr<UsbBackend> gBackend;

// Gives null for an unknown descriptor and, through the cast, for a line of another kind, so the
// public functions below can report failure on those.
lines::UsbPort* UsbPortOf(int descriptor) {
    LinkSocket* s = link_find(descriptor);
    if (!s || !s->device || !s->device->port) return nullptr;
    return dynamic_cast<lines::UsbPort*>(s->device->port.get());
}

}  // namespace

// Lines already open keep the backend they were created with; only later openings get the new one.
// Setting null brings the libusb backend back at the next use.
void UsbSetBackend(std::shared_ptr<UsbBackend> backend) {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    gBackend = std::move(backend);
}

std::shared_ptr<UsbBackend> UsbCurrentBackend() {
    std::lock_guard<std::mutex> lock(gBackendMutex);
    if (!gBackend) gBackend = MakeLibusbBackend();
    return gBackend;
}

const char* UsbStatusText(UsbStatus status) {
    switch (status) {
        case UsbStatus::kOk:
            return "done";
        case UsbStatus::kTimeout:
            return "no answer in time";
        case UsbStatus::kNoDevice:
            return "the device is gone";
        case UsbStatus::kAccess:
            return "permission denied";
        case UsbStatus::kBusy:
            return "the interface is in use";
        case UsbStatus::kNotSupported:
            return "not supported";
        case UsbStatus::kOverflow:
            return "the device sent more than asked for";
        case UsbStatus::kStall:
            return "the device refused the request";
        case UsbStatus::kFailed:
            break;
    }
    return "the transfer failed";
}

// Bus 1 and address 7 give /dev/bus/usb/001/007. The text also serves as the key for the detach
// message that is printed once.
std::string UsbDeviceRef::Node() const {
    char text[32];
    std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u", bus, address);
    return text;
}

int UsbWaitForDevice(int descriptor, int timeoutMs) {
    LinkSocket* s = link_find(descriptor);
    lines::UsbPort* port = UsbPortOf(descriptor);
    if (!s || !port) return -1;
    if (port->WaitForDevice(timeoutMs) < 0) return -1;
    // The wait sets no speed on the device; the speed asked for is simply recorded as the current
    // one once a handheld is held.
    if (s->requestedSpeed > 0) s->currentSpeed = static_cast<std::uint32_t>(s->requestedSpeed);
    return 0;
}

// Makes a single search without waiting, and a success leaves the handheld claimed by the port.
std::string UsbFindDevice(int descriptor) {
    lines::UsbPort* port = UsbPortOf(descriptor);
    if (!port || !port->FindOnce()) return "";
    return port->DevicePath();
}

}  // namespace plink
