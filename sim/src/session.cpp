// One HotSync session of the virtual handheld: the connection start (CMP
// wake-up or the network hello), then DLP requests answered (dlp_server.h)
// until the desktop ends the connection.

#include <sim/testing.h>

#include <algorithm>
#include <chrono>

#include "dlp_server.h"
#include "internal.h"
#include "log_text.h"
#include "transport.h"
#include "wire.h"

namespace sim {

namespace {

using std::chrono::milliseconds;

// Turns a failed receive into the reason the session ended. Callers test for Ok first; Ok itself
// would come out as None.
SessionEnd FromStatus(RecvStatus st) {
    switch (st) {
        case RecvStatus::Timeout:
            return SessionEnd::IdleTimeout;
        case RecvStatus::Closed:
            return SessionEnd::LineClosed;
        case RecvStatus::Stopped:
            return SessionEnd::Stopped;
        case RecvStatus::HungUp:
            return SessionEnd::HungUp;
        case RecvStatus::Abort:
            return SessionEnd::Aborted;
        case RecvStatus::Protocol:
            return SessionEnd::ProtocolError;
        case RecvStatus::Ok:
            break;
    }
    return SessionEnd::None;
}

// Adds the session's counters to the runner's and clears them, so Stats()
// follows a running session request by request.
void MergeCounters(Simulator::Counters& counters, Simulator::Shared& shared) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    auto& c = shared.counters;
    c.packetsSent += counters.packetsSent;
    c.packetsReceived += counters.packetsReceived;
    c.bytesSent += counters.bytesSent;
    c.bytesReceived += counters.bytesReceived;
    c.resends += counters.resends;
    c.receiveErrors += counters.receiveErrors;
    c.duplicatesReceived += counters.duplicatesReceived;
    // Clearing is what makes repeated merging correct: 10 packets merged after one request and 4
    // more after the next add up to 14, not 24.
    counters = Simulator::Counters{};
}

// The request loop shared by serial, network and scripted sessions. It runs until a receive fails
// or the server reports that it is finished. counters may be null, in which case nothing is merged
// into the shared totals.
SessionEnd Serve(Transport& transport, Handheld& hh, Simulator::Shared& shared,
                 Simulator::Counters* counters) {
    DlpServer server(hh, shared, transport);
    for (;;) {
        Bytes request;
        const RecvStatus st = transport.Receive(request, shared.options.idleTimeout);
        if (st != RecvStatus::Ok) return FromStatus(st);
        SessionEnd end = SessionEnd::None;
        const bool more = server.Serve(request, end);
        if (counters) MergeCounters(*counters, shared);
        // If the server stops without naming a reason, the session counts as SendFailed, so a
        // finished loop does not report None.
        if (!more) return end == SessionEnd::None ? SessionEnd::SendFailed : end;
    }
}

// Sends the wake-up, waits for the desktop's CMP reply, switches the line to the agreed rate and
// then serves requests. The order matters: the rate is known only from the reply, and the requests
// arrive at the new rate.
SessionEnd SerialSession(Line& line, Handheld& hh, Simulator::Shared& shared, Simulator::Counters& counters) {
    const SessionOptions& o = shared.options;
    PadpTransport padp(line, o, counters);
    // Copies the whole profile out in one Locked call, so the lines below read it without going
    // back to the handheld.
    const Profile profile = hh.Locked([](State& s) { return s.profile; });
    // The wake-up: type 1, flags 0, version, reserved, the highest rate.
    Bytes wakeup;
    // Ten bytes in all, the same length that the check below demands of the reply. DLP version
    // 0x0104 goes out as the bytes 1 and 4.
    Writer(wakeup)
        .U8(1)
        .U8(0)
        .U8(profile.dlpVersion >> 8)
        .U8(profile.dlpVersion & 0xFF)
        .U16(0)
        .U32(profile.maxBaud);
    RecvStatus st = padp.SendWakeup(wakeup, o.wakeupInterval, o.wakeupAttempts);
    if (st != RecvStatus::Ok) return st == RecvStatus::Timeout ? SessionEnd::IdleTimeout : FromStatus(st);
    Bytes cmp;
    // Waits at least one second for the reply even when idleTimeout is shorter: 200 ms becomes
    // 1000 ms, while 5000 ms stays.
    st = padp.Receive(cmp, std::max(o.idleTimeout, milliseconds(1000)));
    if (st != RecvStatus::Ok) return FromStatus(st);
    // Accepts type 2 with at least ten bytes, since the rate is read from bytes 6 to 9. The size
    // test stands first so that cmp[0] is not read from an empty message.
    if (cmp.size() < 10 || cmp[0] == 3 || cmp[0] != 2) {
        // The abort reason is byte 1, so it is printed when there are two bytes or more. A
        // one-byte abort is logged as CmpInvalid but still ends the session as Aborted.
        shared.Log(cmp.size() >= 2 && cmp[0] == 3 ? "CmpAbort reason=" + Hex(cmp[1], 2) : "CmpInvalid");
        return cmp.size() >= 1 && cmp[0] == 3 ? SessionEnd::Aborted : SessionEnd::ProtocolError;
    }
    // 9600 holds unless bit 0x80 of byte 1 says that the reply carries a rate. The rate is
    // big-endian: bytes 00 00 E1 00 give 57600.
    std::uint32_t baud = 9600;
    if (cmp[1] & 0x80)
        baud = (std::uint32_t(cmp[6]) << 24) | (std::uint32_t(cmp[7]) << 16) | (cmp[8] << 8) | cmp[9];
    if (baud == 0) baud = 9600;
    shared.Log("CmpInit rate=" + std::to_string(baud));
    {
        // The inner block releases the mutex before serving starts. Log and MergeCounters take the
        // same non-recursive mutex, so holding it any longer would deadlock.
        std::lock_guard<std::mutex> lock(shared.mutex);
        shared.negotiatedBaud = baud;
    }
    // The init was acknowledged at the old rate; from now on the new one.
    line.SetBaud(baud);
    return Serve(padp, hh, shared, &counters);
}

// Sends the hello, completes a two-step handshake and then serves requests. No rate is agreed on
// this path, so negotiatedBaud keeps its earlier value.
SessionEnd NetworkSession(Line& line, Handheld& hh, Simulator::Shared& shared,
                          Simulator::Counters& counters) {
    const SessionOptions& o = shared.options;
    NetTransport net(line, o, counters);
    if (!net.SendHello()) return net.HungUp() ? SessionEnd::HungUp : SessionEnd::LineClosed;
    // The desktop's two handshake messages, each answered with one packet.
    for (int i = 0; i < 2; ++i) {
        Bytes message;
        const RecvStatus st = net.Receive(message, std::max(o.idleTimeout, milliseconds(1000)));
        if (st != RecvStatus::Ok) return FromStatus(st);
        Bytes answer;
        Writer w(answer);
        // The two answers differ in their first byte, 0x92 and then 0x93. These 12 bytes and the
        // 16-bit length after them make a 14-byte prefix.
        w.U8(i == 0 ? 0x92 : 0x93).U8(0x01).Zeros(6).U8(0).U8(0x20).U16(0);
        // Whatever follows the first 14 bytes of the message is sent back: a 50-byte message gives
        // a 36-byte tail from offset 14. For 14 bytes or fewer the tail is 0, which keeps the
        // unsigned subtraction from wrapping.
        const std::size_t tail = message.size() > 14 ? message.size() - 14 : 0;
        w.U16(std::uint32_t(tail)).Bytes(message.data() + (message.size() - tail), tail);
        if (!net.Send(answer, false)) return net.HungUp() ? SessionEnd::HungUp : SessionEnd::LineClosed;
    }
    shared.Log("NetHandshake");
    return Serve(net, hh, shared, &counters);
}

// A transport that plays a list of requests and collects the answers.
class ScriptTransport : public Transport {
  public:
    ScriptTransport(Line& line, const SessionOptions& options, Simulator::Counters& counters,
                    const std::vector<Bytes>& script)
        : Transport(line, options, counters), script_(script) {}
    // Running out of script looks like a closed line, which is what ends the loop in Serve. The
    // timeout is ignored because nothing here waits.
    RecvStatus Receive(Bytes& message, milliseconds) override {
        if (next_ >= script_.size()) return RecvStatus::Closed;
        message = script_[next_++];
        return RecvStatus::Ok;
    }
    bool Send(const Bytes& message, bool) override {
        sent.push_back(message);
        return true;
    }
    // Takes the next script entry as the raw data. An entry longer than length is cut and the rest
    // is dropped, not kept for the next read; a shorter one is returned as it is.
    RecvStatus ReceiveRaw(std::size_t length, Bytes& data, milliseconds t) override {
        const RecvStatus st = Receive(data, t);
        if (st == RecvStatus::Ok && data.size() > length) data.resize(length);
        return st;
    }
    void Tickle() override {}
    std::vector<Bytes> sent;

  private:
    // A reference, so the caller's vector must outlive the transport.
    const std::vector<Bytes>& script_;
    std::size_t next_ = 0;
};

}  // namespace

// Runs the request loop on the calling thread, with no handshake and without RunSession, so the
// handheld's session count does not rise here. If the server ends early, the remaining requests
// stay unanswered.
std::vector<Bytes> ServeRequests(Handheld& handheld, const std::vector<Bytes>& requests) {
    Simulator::Shared shared;
    Simulator::Counters counters;
    ClosedLine none;
    ScriptTransport transport(none, shared.options, counters, requests);
    Serve(transport, handheld, shared, nullptr);
    // sent is a member, not a local variable, so without the move the whole list would be copied.
    return std::move(transport.sent);
}

// Uses a fresh decoder for each call, so a packet cut off at the end of data is dropped without
// counting as an error. The error count is added to *errors, not stored over it; the pointer may
// be null.
std::vector<Bytes> DecodeSlpStream(const std::uint8_t* data, std::size_t size, std::uint64_t* errors) {
    SlpDecoder decoder;
    std::deque<SlpPacket> packets;
    decoder.Feed(data, size, packets);
    if (errors) *errors += decoder.Errors();
    std::vector<Bytes> bodies;
    for (auto& p : packets) bodies.push_back(std::move(p.body));
    return bodies;
}

void Simulator::Shared::Log(const std::string& line) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        requests.push_back(line);
    }
    changed.notify_all();
    // Called after the mutex is released, so the sink can use accessors that lock it, such as
    // Requests(). It runs on the thread that logs.
    if (options.logSink) options.logSink(line);
}

void Simulator::Shared::SessionDone(SessionEnd end) {
    {
        // Count and reason change under one lock, so a waiter woken by the new count also reads
        // the matching reason.
        std::lock_guard<std::mutex> lock(mutex);
        ++sessionsEnded;
        lastEnd = end;
    }
    changed.notify_all();
}

SessionEnd RunSession(Line& line, Handheld& hh, Simulator::Shared& shared, Framing framing) {
    hh.Locked([](State& s) { return ++s.sessions; });
    Simulator::Counters counters;
    const SessionEnd end = framing == Framing::Network ? NetworkSession(line, hh, shared, counters)
                                                       : SerialSession(line, hh, shared, counters);
    // Picks up what was counted since the last merge, including a handshake that failed before any
    // request was served. The state is flushed after failed sessions as well.
    MergeCounters(counters, shared);
    hh.FlushState();
    return end;
}

}  // namespace sim
