#pragma once
// DeviceConnection: one link to one handheld -- the Palm link socket bound to
// a port, the requested line speed, the counters the progress display polls,
// the two work lists, and the cancel flag that every long operation obeys.
//
// The document creates one connection when it starts waiting for a handheld
// (Open with deferAccept true), the wait-for-handheld thread accepts the
// handheld (WaitForHandheld), then one worker at a time uses it; the
// document closes and destroys it on disconnect.
//
// Threads: the progress display reads itemDone, itemTotal,
// transferDirection, linkCounterBase, the byte counters, both work lists
// and cancelRequested at any time from the user-interface thread; each is a
// single atomic word written by the worker only (cancelRequested by the
// user-interface thread only).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "device/work_list.h"
#include "palmdata/palm_types.h"

namespace palm {
class DbFileStream;
}  // namespace palm

namespace plink {
struct RemoteCallParams;
struct DatabaseSizes;
}  // namespace plink

namespace device {

struct SharedState;
class WorkerHost;
class WorkerServices;

// ---- port and speed settings ("connection" section) ---------------------

// "port" value: 0-11 "COM1".."COM12", 12 "USB", 13 "IRDA", 14 "NET", any
// other value "COM1".
std::string PortNameFromSetting(int portValue);
// "speed" value: 0 9600, 1 19200, 2 38400, 4 115200, 5 128000, 6 256000,
// any other value 57600.
std::int32_t SpeedFromSetting(int speedValue);
// The line the program opens: "connection"/"device" when not empty (a
// device path, overrides "port"); else the "port" table, where "NET"
// becomes the TCP line on "connection"/"netaddr" (default all interfaces)
// and "connection"/"netport" (default 14238). Defaults port 0, speed 0.
std::string ConfiguredPortName(WorkerServices& host);
std::int32_t ConfiguredSpeed(WorkerServices& host);

// The name the socket is bound to for a configured port name. Here names
// are kept as they are: the link maps "COM1".."COM32" to the serial
// devices itself, and device paths, "NET...", "USB", "IRDA" pass through.
std::string BindNameForPort(const std::string& portName);

// Transfer direction of a running bulk card transfer.
enum TransferDirection : std::uint8_t { kTransferNone = 0, kTransferToCard = 1, kTransferFromCard = 2 };

class DeviceConnection {
  public:
    // Creates the socket and binds it to portName; with deferAccept false it
    // also listens and accepts (blocking; with announce it first prints
    // "Waiting for connection (press the HotSync button)..."). speed 0 = the
    // line's default; else it is forced for the handshake. Never returns
    // null: check IsOpen() (socket -1 when anything failed; the failing call
    // is written to stderr as "pi_socket", "pi_bind", "pi_listen",
    // "pi_accept" with the reason).
    static std::unique_ptr<DeviceConnection> Open(const std::string& portName, bool announce,
                                                  bool deferAccept, std::int32_t speed);
    ~DeviceConnection();  // Close()
    DeviceConnection(const DeviceConnection&) = delete;
    DeviceConnection& operator=(const DeviceConnection&) = delete;

    bool IsOpen() const { return socket_ != -1; }
    int Socket() const { return socket_; }
    // True once AcceptConnection has succeeded.
    bool IsConnected() const { return connected_.load(); }
    const std::string& PortName() const { return portName_; }
    std::int32_t Speed() const { return speed_; }
    // Text of the last failure of Open or AcceptConnection ("pi_bind: "
    // and the reason), and the reason alone in the user's language, for
    // the window; empty when none. The wait thread may set them meanwhile.
    std::string LastError() const;
    std::string LastReason() const;

    // Whether the line shows a handheld starting a HotSync (never blocks).
    bool IsHandheldCalling();
    // pi_listen (backlog 1) and pi_accept; on success the accepted socket
    // replaces the listening one. False leaves the connection as it was.
    bool AcceptConnection();
    // -1 without a socket; else link_tickle (negative: the link is gone).
    int KeepAlive();
    // Closes the link without sending the end of the connection and empties
    // both work lists. Safe to call twice.
    void Close();

    // Draws one line of text on the handheld's screen (system trap 0xA220)
    // through RemoteCall, so nothing is shown from OS 5 on.
    void ShowTextOnHandheld(const std::string& text, int x, int y);
    // DlpRemoteCall before OS 5 (palm::IsOs5OrLater); else -1 without
    // sending anything.
    int RemoteCall(plink::RemoteCallParams& call, std::uint32_t* result);

    // Copies the handheld database named by the stream's info from card
    // `card` (always 0) into a stream created for writing. >= 0 success;
    // -5 the database could not be opened; -1 failure or cancel. `known`
    // (may be null): the sizes a find of the database gave just before, which
    // spare the request for the entry count and, for a database without an
    // application-info block, the request for the block.
    int DownloadDatabase(palm::DbFileStream& stream, int card, const plink::DatabaseSizes* known = nullptr);
    // Writes the database of a stream opened for reading to card 0; sets
    // *replaced (may be null) to 1 when a database of that name was deleted
    // first. >= 0 success; 3 a write failed with link error 1025; 4 the link
    // is broken; 10 the database could not be created; -20 a record, -21 a
    // resource larger than 65536 bytes (checked before anything is sent);
    // kInstallReadFailed an entry could not be read from the file; other
    // negative values are DLP errors. A failed or cancelled install
    // removes the partial database (not when the link is broken).
    int InstallDatabase(palm::DbFileStream& stream, int* replaced);
    static constexpr int kInstallReadFailed = 11;

    // True when there is no socket or the link has broken (a time-out, a
    // closed line): every request would fail, and what was read so far may
    // be incomplete.
    bool IsLinkBroken() const;

    // Bytes the socket has sent / received during this connection (0
    // without a socket).
    std::uint64_t BytesSent() const;
    std::uint64_t BytesReceived() const;

    bool Cancelled() const { return cancelRequested.load(std::memory_order_relaxed); }

    // ---- state the progress display and the document read ----
    std::atomic<std::uint8_t> transferDirection{kTransferNone};
    std::atomic<std::int64_t> linkCounterBase{0};
    std::atomic<std::int32_t> itemDone{0};   // progress of the current item in its units
    std::atomic<std::int32_t> itemTotal{0};  // 0 = unknown (download: 16 per entry; others: bytes)
    std::atomic<bool> cancelRequested{false};
    std::atomic<std::int64_t> bytesTransferred{0};  // installs and card uploads, this connection
    std::atomic<std::uint32_t> romVersion{0};       // SysInfo romVersion; 0 until identified
    std::atomic<bool> helperMode{false};            // card requests go to the helper application
    // Card 0, refreshed after connecting and after operations that change
    // main memory. Written by the worker; read it while no worker runs.
    palm::CardInfo storage{};
    WorkList items;      // the items of the running operation
    WorkList cardItems;  // the card files of a backup
    // BytesSent() + BytesReceived() just after the connection notice was
    // last drawn (kNoticeNeverDrawn before); written by the workers only.
    static constexpr std::uint64_t kNoticeNeverDrawn = ~std::uint64_t(0);
    std::atomic<std::uint64_t> noticeDrawnAt{kNoticeNeverDrawn};

  private:
    DeviceConnection() = default;
    void Fail(const char* call);

    int socket_ = -1;
    int listening_ = -1;  // the bound socket after an accept returned a new one
    std::int32_t speed_ = 0;
    std::string portName_;
    mutable std::mutex errorLock_;
    std::string lastError_;
    std::string lastReason_;
    std::atomic<bool> connected_{false};
};

// The wait-for-handheld thread: until state.connection exists with a socket,
// and then until a handheld calls and is accepted, it looks every `poll`
// (200 ms); the stop event (state.stopWaiting) ends it with 0 (the event is
// reset). On success posts WM_HANDHELD_CONNECTED through the host and
// returns 1.
int WaitForHandheld(SharedState& state, WorkerHost& host,
                    std::chrono::milliseconds poll = std::chrono::milliseconds(200));

}  // namespace device
