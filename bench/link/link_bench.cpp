// Hot paths of the link: the CRC, the packet receiver, PADP round trips and
// DLP exchanges, each next to a baseline over the same bytes or the same
// descriptor pair (the physical limit here).

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "../../tests/link/peer.h"
#include "palmdata/crc16.h"
#include "plink/dlp.h"
#include "plink/link_testing.h"
#include "plink/protocol.h"
#include "plink/socket.h"

#ifdef TALLOW_HAVE_SIM
#include "plink/dlp_requests.h"
#include "sim/simulator.h"
#endif

using peer::Bytes;
using namespace plink;

namespace {

constexpr std::size_t kTenMegabytes = 10u << 20;

const Bytes& TenMegabytes() {
    // A linear congruential generator with a fixed start: the same bytes in every run, and
    // unsigned overflow wraps by definition. Bits 16 to 23 are taken because the lowest bits of
    // such a generator repeat after very short periods.
    static Bytes b = [] {
        Bytes v(kTenMegabytes);
        std::uint32_t x = 12345;
        for (auto& c : v) {
            x = x * 1103515245u + 12345u;
            c = static_cast<std::uint8_t>(x >> 16);
        }
        return v;
    }();
    return b;
}

// 10 MB of framed PADP fragments of 1024 data bytes.
const Bytes& FramedPackets() {
    // 10485760 bytes make exactly 10240 fragments of 1024. The loop condition admits whole
    // fragments only, so a source of another size would lose its tail. The result is larger than
    // the source by the headers and checksums, and BM_Receiver counts those bytes too.
    static Bytes b = [] {
        Bytes v;
        const Bytes& src = TenMegabytes();
        for (std::size_t off = 0; off + 1024 <= src.size(); off += 1024) {
            Bytes body = peer::Padp(
                1, 0xC0, 1024,
                Bytes(src.begin() + static_cast<long>(off), src.begin() + static_cast<long>(off + 1024)));
            Bytes f = peer::Frame({3, 3, 2, 7, body});
            v.insert(v.end(), f.begin(), f.end());
        }
        return v;
    }();
    return b;
}

void BM_ByteLoop(benchmark::State& state) {
    const Bytes& b = TenMegabytes();
    for (auto _ : state) {
        unsigned sum = 0;
        // Each step needs the sum of the step before, as a bytewise CRC does, which makes this a
        // fairer neighbour for BM_Crc16 than memcpy alone.
        for (std::uint8_t c : b) sum = sum * 31 + c;
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_ByteLoop)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
    const Bytes& b = TenMegabytes();
    Bytes out(b.size());
    for (auto _ : state) {
        std::memcpy(out.data(), b.data(), b.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_Crc16(benchmark::State& state) {
    const Bytes& b = TenMegabytes();
    for (auto _ : state) benchmark::DoNotOptimize(palm::Crc16(b.data(), b.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Crc16)->Unit(benchmark::kMillisecond);

void BM_Receiver(benchmark::State& state) {
    const Bytes& b = FramedPackets();
    for (auto _ : state) {
        // A fresh socket and device for every pass, so that no half-received packet or count
        // carries over from the pass before.
        LinkSocket s;
        s.type = kTypeStream;
        s.device = std::make_shared<LinkDevice>();
        // Feed in 4 KB pieces as a line would deliver them.
        for (std::size_t off = 0; off < b.size(); off += 4096) {
            // A frame holds 1024 data bytes plus its headers, so frames don't line up with the
            // 4096-byte pieces: the receiver has to keep a partial frame from one call to the
            // next, and that work is part of what is measured.
            ReceiverFeed(&s, b.data() + off, std::min<std::size_t>(4096, b.size() - off));
            // Dropping what was queued after each piece keeps the queue from growing towards 10 MB
            // during a pass.
            s.inputQueue.clear();
        }
        benchmark::DoNotOptimize(s.packetsReceived.load());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * b.size()));
}
BENCHMARK(BM_Receiver)->Unit(benchmark::kMillisecond);

// --- over descriptors ---------------------------------------------------------

// Wall time per iteration of the raw baselines run so far, by name: the
// protocol benchmarks after them report "vs_raw", the baseline's time over
// their own (1 is the physical limit of the same writes).
std::map<std::string, double>& BaselineSeconds() {
    // Filled by RecordBaseline and read by ReportVsRaw under the same string key. A key that
    // doesn't match causes no error: the counter is just left out.
    static std::map<std::string, double> m;
    return m;
}

// Measures wall time from its construction, so it is created directly before the timed loop and
// read directly after it, before threads are joined and descriptors closed. Time spent waiting for
// the other end counts, as it must for a round trip.
class WallClock {
  public:
    WallClock() : start_(std::chrono::steady_clock::now()) {}
    double PerIteration(const benchmark::State& state) const {
        std::chrono::duration<double> d = std::chrono::steady_clock::now() - start_;
        // Before any iteration has finished the answer is 0, not a division by zero; ReportVsRaw
        // treats 0 as nothing to compare.
        return state.iterations() ? d.count() / static_cast<double>(state.iterations()) : 0;
    }

  private:
    std::chrono::steady_clock::time_point start_;
};

// The library may call one benchmark several times with growing iteration counts; each call
// overwrites the entry, so the last run is the one that remains. A null name means that nobody
// compares with this run, and a failed run is not stored.
void RecordBaseline(const benchmark::State& state, const WallClock& clock, const char* name) {
    if (name && !state.error_occurred()) BaselineSeconds()[name] = clock.PerIteration(state);
}

// Example: a baseline of 20 ms per iteration and 25 ms of our own give vs_raw = 20 / 25 = 0.8.
void ReportVsRaw(benchmark::State& state, const WallClock& clock, const char* baseline) {
    auto it = BaselineSeconds().find(baseline);
    double own = clock.PerIteration(state);
    if (it != BaselineSeconds().end() && own > 0) state.counters["vs_raw"] = it->second / own;
}

enum class Pair { kPty, kTcp };

// Owns both descriptors, with -1 for an end that is not open or has been handed on. Whoever closes
// or gives away an end must set it to -1, or the destructor would close that number a second time,
// possibly after it has been reused.
struct Ends {
    int desktop = -1, handheld = -1;
    ~Ends() {
        if (desktop >= 0) ::close(desktop);
        if (handheld >= 0) ::close(handheld);
    }
};

bool MakePty(Ends& e) {
    // openpty returns the master first: the handheld side gets the master and the desktop side the
    // slave, which is the end that behaves like a serial port.
    if (openpty(&e.handheld, &e.desktop, nullptr, nullptr, nullptr) != 0) return false;
    termios t{};
    tcgetattr(e.desktop, &t);
    // Without raw mode the terminal layer would echo input, hold it back until a newline and
    // translate control characters, which breaks binary packets.
    cfmakeraw(&t);
    tcsetattr(e.desktop, TCSANOW, &t);
    return true;
}

// Builds a connected pair over loopback. Port 0 lets the system choose a free port, and
// getsockname reads the chosen one back into `a` for the connect.
bool MakeTcp(Ends& e) {
    int l = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) || listen(l, 1) ||
        getsockname(l, reinterpret_cast<sockaddr*>(&a), &n)) {
        ::close(l);
        return false;
    }
    e.handheld = ::socket(AF_INET, SOCK_STREAM, 0);
    // One thread can connect before it accepts, because the kernel completes the handshake into
    // the listen backlog.
    if (connect(e.handheld, reinterpret_cast<sockaddr*>(&a), sizeof a)) {
        ::close(l);
        return false;
    }
    e.desktop = accept(l, nullptr, nullptr);
    ::close(l);
    int one = 1;
    // Both ends send small packets and wait for answers. With Nagle's algorithm on, a small write
    // could be held until earlier data is acknowledged, and the delay would swamp the protocol's
    // own cost.
    setsockopt(e.handheld, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(e.desktop, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return e.desktop >= 0;
}

bool Make(Pair p, Ends& e) {
    return p == Pair::kPty ? MakePty(e) : MakeTcp(e);
}

// Raw baseline: the desktop writes `size` bytes in `chunk` pieces, the other
// end echoes them back; `rounds` times.
void RawEcho(benchmark::State& state, Pair kind, std::size_t size, int rounds, std::size_t maxPiece = 4096,
             const char* baselineName = nullptr) {
    Ends e;
    if (!Make(kind, e)) {
        state.SkipWithError("no descriptor pair");
        return;
    }
    std::atomic<bool> stop{false};
    // Returns whatever has arrived, without waiting for a full piece; the loop ends when the read
    // reports end of file or an error.
    std::thread echo([&] {
        std::uint8_t buf[65536];
        while (!stop) {
            ssize_t n = ::read(e.handheld, buf, sizeof buf);
            if (n <= 0) break;
            peer::Peer(e.handheld).Write(Bytes(buf, buf + n));
        }
    });
    Bytes out(size, 0x5A), in(size);
    peer::Peer d(e.desktop);
    // Pieces of at most 4 KB, each read back before the next is written, so
    // neither side blocks on a full pty buffer.
    const std::size_t piece = std::min<std::size_t>(size, maxPiece);
    WallClock clock;
    for (auto _ : state) {
        for (int r = 0; r < rounds; ++r) {
            // With size 65535 and pieces of 1024 this makes 64 round trips: 63 full ones and a
            // last one of 1023 bytes. With 4096 it makes 16, the last of 4095.
            for (std::size_t off = 0; off < size; off += piece) {
                std::size_t n = std::min(piece, size - off);
                // Every piece is taken from the start of `out`; all its bytes are equal, so the
                // offset makes no difference to what is sent.
                d.Write(Bytes(out.begin(), out.begin() + static_cast<long>(n)));
                d.ReadExact(in.data(), n, 10000);
            }
        }
    }
    RecordBaseline(state, clock, baselineName);
    // Each byte travels out and back, hence 2 * size.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * rounds *
                            static_cast<std::int64_t>(2 * size));
    stop = true;
    ::shutdown(e.handheld, SHUT_RDWR);
    ::close(e.desktop);
    // Closed by hand to wake the echo thread from its blocking read, and therefore taken from
    // Ends. The join must follow before this function returns, since the thread uses `stop` and
    // `e` by reference.
    e.desktop = -1;
    echo.join();
}

// Wraps an open descriptor in a link socket that is ready for traffic, with no listen and accept.
// The callers then set their copy in Ends to -1 and close through link_close. `net` selects the
// network framing in place of PADP.
int BoundSocket(int fd, bool net) {
    int sd = pi_socket(kDomainPalm, kTypeStream, 0);
    LinkBindFd(sd, fd, "bench");
    LinkTestConnect(sd);
    LinkMarkEnded(sd);  // no end-of-connection request at close
    LinkTestSetTransactionId(sd, 0x10);
    if (net) LinkTestUseNetworkFraming(sd);
    return sd;
}

// PADP: 1 MB as 16 messages of 64 KB, each sent to the peer and echoed back.
void PadpRoundTrip(benchmark::State& state, Pair kind, const char* baseline) {
    Ends e;
    if (!Make(kind, e)) {
        state.SkipWithError("no descriptor pair");
        return;
    }
    int sd = BoundSocket(e.desktop, false);
    e.desktop = -1;
    // Takes the descriptor by value while Ends keeps ownership, so it stays open until after the
    // join. The peer returns each message under the id it came with and stops at the first read or
    // send that fails.
    std::thread hh([fd = e.handheld] {
        peer::Peer p(fd);
        for (;;) {
            std::uint8_t id = 0;
            auto m = p.ReadMessage(&id, 5000);
            if (!m || !p.SendMessage(id, *m, 5000)) return;
        }
    });
    // 65535 is the largest length that fits in 16 bits. Sixteen of them are 1048560 bytes each
    // way, 16 short of a full megabyte.
    Bytes msg(65535, 0xA5);
    std::vector<std::uint8_t> back(65535);
    WallClock clock;
    for (auto _ : state) {
        for (int i = 0; i < 16; ++i) {
            if (link_send(sd, msg.data(), msg.size(), 0) != 65535 ||
                link_recv(sd, back.data(), back.size(), 0) != 65535) {
                state.SkipWithError("round trip failed");
                break;
            }
        }
    }
    // Read before the teardown below, so that closing and joining don't count as protocol time.
    ReportVsRaw(state, clock, baseline);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 16 * 2 * 65535);
    // The peer's loop ends only when its reading or sending fails, so the line has to go down
    // before the join.
    link_close(sd);
    ::shutdown(e.handheld, SHUT_RDWR);
    hh.join();
}

// 2000 DLP exchanges (a 6-byte request, a 40-byte answer) against the peer.
void DlpStream(benchmark::State& state, Pair kind, bool net, const char* baseline) {
    Ends e;
    if (!Make(kind, e)) {
        state.SkipWithError("no descriptor pair");
        return;
    }
    int sd = BoundSocket(e.desktop, net);
    e.desktop = -1;
    std::thread hh([fd = e.handheld, net] {
        peer::Peer p(fd);
        for (;;) {
            // With network framing one frame carries the request and one the answer; over PADP,
            // ReadMessage and SendMessage handle the fragments and acknowledgements. Both branches
            // build the answer from the request's first byte, so an empty request has nothing to
            // answer and ends the thread.
            if (net) {
                auto m = p.ReadNet(5000);
                if (!m || m->body.empty()) return;
                if (!p.Write(peer::NetFrame(1, m->id, peer::DlpAnswer(m->body[0], 0, Bytes(40, 1))))) return;
            } else {
                std::uint8_t id = 0;
                auto m = p.ReadMessage(&id, 5000);
                if (!m || m->empty() || !p.SendMessage(id, peer::DlpAnswer((*m)[0], 0, Bytes(40, 1)), 5000))
                    return;
            }
        }
    });
    std::uint8_t arg[2] = {0, 0};
    std::uint8_t answer[64];
    WallClock clock;
    for (auto _ : state) {
        for (int i = 0; i < 2000; ++i) {
            // The result is the length of the answer's data without its headers: the 40 bytes the
            // peer put in. `answer` has room for 64.
            if (DlpExchange(sd, 0x16, 0x20, arg, 2, answer, sizeof answer, kDlpFormShort) != 40) {
                state.SkipWithError("exchange failed");
                break;
            }
        }
    }
    // A null baseline must not reach the map, whose keys are strings.
    if (baseline) ReportVsRaw(state, clock, baseline);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
    link_close(sd);
    ::shutdown(e.handheld, SHUT_RDWR);
    hh.join();
}

// Leaves the baseline name out: a figure for the bare line in 4 KB pieces, with which no protocol
// benchmark is compared.
void BM_RawEcho1MB_Pty(benchmark::State& s) {
    RawEcho(s, Pair::kPty, 65535, 16);
}
void BM_PadpRoundTrip1MB_Pty(benchmark::State& s) {
    PadpRoundTrip(s, Pair::kPty, "pty-1k");
}
// PADP waits for each 1024-byte fragment's acknowledgement: the raw echo in
// 1 KB pieces is the limit of that stop-and-wait pattern.
void BM_RawEcho1MB_Pty_1KPieces(benchmark::State& s) {
    RawEcho(s, Pair::kPty, 65535, 16, 1024, "pty-1k");
}
void BM_RawEcho1MB_Tcp_1KPieces(benchmark::State& s) {
    RawEcho(s, Pair::kTcp, 65535, 16, 1024, "tcp-1k");
}
void BM_RawEcho1MB_Tcp(benchmark::State& s) {
    RawEcho(s, Pair::kTcp, 65535, 16);
}
void BM_PadpRoundTrip1MB_Tcp(benchmark::State& s) {
    PadpRoundTrip(s, Pair::kTcp, "tcp-1k");
}
// The raw baseline of an exchange: the same request and answer sizes as
// framed PADP (request 20 bytes, ack 16, answer 62, ack 16) as ping-pongs.
void BM_RawPingPong2000_Pty(benchmark::State& s) {
    // The four packets add up to 20 + 16 + 62 + 16 = 114 bytes. An echo of 57 bytes moves 57 each
    // way, the same 114 in one ping-pong.
    RawEcho(s, Pair::kPty, 57, 2000, 4096, "pty-pingpong");
}
void BM_DlpExchange2000_Pty(benchmark::State& s) {
    DlpStream(s, Pair::kPty, false, "pty-pingpong");
}
void BM_RawPingPong2000_Tcp(benchmark::State& s) {
    // 28 bytes each way, 56 per round. Only the network-framed exchange is set against this time.
    RawEcho(s, Pair::kTcp, 28, 2000, 4096, "tcp-pingpong");
}
void BM_DlpExchange2000_TcpNet(benchmark::State& s) {
    DlpStream(s, Pair::kTcp, true, "tcp-pingpong");
}
// Has no raw echo of matching size over TCP, so it reports exchanges per second and no vs_raw.
void BM_DlpExchange2000_TcpPadp(benchmark::State& s) {
    DlpStream(s, Pair::kTcp, false, nullptr);
}

// Each baseline is registered before the benchmarks that compare with it.
BENCHMARK(BM_RawEcho1MB_Pty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawEcho1MB_Pty_1KPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
// Real time is used throughout this group because much of an iteration is spent waiting for the
// peer thread; the CPU time of the measuring thread would leave that out.
BENCHMARK(BM_PadpRoundTrip1MB_Pty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawEcho1MB_Tcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawEcho1MB_Tcp_1KPieces)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PadpRoundTrip1MB_Tcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawPingPong2000_Pty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DlpExchange2000_Pty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RawPingPong2000_Tcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DlpExchange2000_TcpNet)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DlpExchange2000_TcpPadp)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef TALLOW_HAVE_SIM
// --- against the virtual handheld ---------------------------------------------

struct SimLink {
    std::unique_ptr<sim::Simulator> run;
    int sd = -1;
    // Each early return leaves sd at -1, and so does nothing more than skip the rest; callers test
    // sd before they use the link.
    SimLink(bool tcp) {
        sim::SessionOptions o;
        o.ackTimeout = std::chrono::milliseconds(500);
        auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile(tcp ? "os5" : "os41"));
        int listen = pi_socket(kDomainPalm, kTypeStream, 0);
        LinkAddress a;
        std::string error;
        // The two transports start in opposite order. Over TCP our side binds first, because port
        // 0 is only turned into a real number by the bind and the simulator needs that number.
        // Over a pty the simulator comes first, because its slave path is the address to bind.
        if (tcp) {
            int n = MakeLinkAddress(a, NetLineName("127.0.0.1", 0));
            if (pi_bind(listen, &a, n) != 0) return;
            run = sim::Simulator::ConnectTcp(hh, o, "127.0.0.1",
                                             static_cast<std::uint16_t>(LinkNetPort(listen)));
        } else {
            run = sim::Simulator::ServePty(hh, o, "", &error);
            if (!run) return;
            int n = MakeLinkAddress(a, run->SlavePath());
            if (pi_bind(listen, &a, n) != 0) return;
        }
        // Set before the accept, so that a simulator that never connects leads to a failed
        // benchmark and not to an endless wait.
        LinkSetAcceptTimeout(listen, 5000);
        pi_listen(listen, 1);
        sd = pi_accept(listen, nullptr, nullptr);
    }
    ~SimLink() {
        // Runs before the members are destroyed, so our end closes while the simulator still
        // exists.
        if (sd >= 0) link_close(sd);
    }
};

void SimRecords(benchmark::State& state, bool tcp) {
    SimLink link(tcp);
    if (link.sd < 0) {
        state.SkipWithError("no connection to the virtual handheld");
        return;
    }
    // 32 records of 32768 bytes are 1048576 bytes, written once and read once per iteration; hence
    // the factor 2 in the byte count.
    constexpr int kRecords = 32;
    Bytes record(32768, 0x3C);
    std::vector<std::uint8_t> back;
    for (auto _ : state) {
        // Removes what the previous iteration left, so that each one creates the database anew. In
        // the first there may be nothing to delete, and the result is not looked at.
        DlpDeleteDatabase(link.sd, 0, "BenchDB");
        int handle = 0;
        if (DlpCreateDatabase(link.sd, 0x42454E43, 0x44415441, 0, 0, 1, "BenchDB", handle) < 0) {
            state.SkipWithError("create failed");
            break;
        }
        for (int i = 0; i < kRecords; ++i)
            DlpWriteRecord(link.sd, handle, 0, 0, 0, record.data(), static_cast<long>(record.size()),
                           nullptr);
        // The database starts empty, so index 31 can be read only if all 32 writes added a record.
        // Lengths are compared, contents are not.
        for (int i = 0; i < kRecords; ++i)
            if (DlpReadRecordByIndex(link.sd, handle, i, &back, nullptr, nullptr, nullptr, nullptr) !=
                static_cast<int>(record.size())) {
                state.SkipWithError("read back failed");
                break;
            }
        // Reached after a failed read too, as the break above leaves only the read loop.
        DlpCloseDatabase(link.sd, handle);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kRecords * 2 * 32768);
}

void SimExchanges(benchmark::State& state, bool tcp) {
    SimLink link(tcp);
    if (link.sd < 0) {
        state.SkipWithError("no connection to the virtual handheld");
        return;
    }
    const std::uint8_t arg[4] = {0, 1, 0, 3};
    std::uint8_t answer[256];
    for (auto _ : state) {
        // The answer comes from the virtual handheld's own data, so its length isn't fixed here as
        // it is in DlpStream; anything from 10 bytes up passes.
        for (int i = 0; i < 2000; ++i)
            if (DlpExchange(link.sd, 0x12, 0x20, arg, 4, answer, sizeof answer, kDlpFormShort) < 10) {
                state.SkipWithError("exchange failed");
                break;
            }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 2000);
}

void BM_Sim_Records1MB_Pty(benchmark::State& s) {
    SimRecords(s, false);
}
// `true` changes the handheld profile along with the line (os5 in place of os41), so a difference
// from the pty figure isn't due to the transport alone.
void BM_Sim_Records1MB_Tcp(benchmark::State& s) {
    SimRecords(s, true);
}
void BM_Sim_DlpExchange2000_Pty(benchmark::State& s) {
    SimExchanges(s, false);
}
void BM_Sim_DlpExchange2000_Tcp(benchmark::State& s) {
    SimExchanges(s, true);
}
BENCHMARK(BM_Sim_Records1MB_Pty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sim_Records1MB_Tcp)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sim_DlpExchange2000_Pty)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Sim_DlpExchange2000_Tcp)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

// Benchmarks run in the order of registration. A filter that leaves out a raw echo also removes
// vs_raw from the benchmarks that depend on it.
BENCHMARK_MAIN();
