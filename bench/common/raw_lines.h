/*
 * Measures how fast bytes move through a pty pair and through a TCP loopback connection. RawPty
 * and RawTcp each open two connected ends, pass them to Pump as plain descriptors and close them
 * afterwards.
 */
#pragma once
// Baselines for transfer benchmarks: the raw throughput of a pty pair and
// of a TCP loopback connection on this machine, the physical limit of the
// lines the virtual handheld runs on.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <pty.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace benchlines {

// Moves `total` bytes from writer to reader once per iteration.
inline void Pump(benchmark::State& st, int writer, int reader, std::size_t total) {
    std::vector<std::uint8_t> chunk(4096, 0x5A);
    for (auto _ : st) {
        // Writing needs its own thread: the line buffers far less than the total, so a single
        // thread would block in write with nobody reading.
        std::thread t([&] {
            std::size_t sent = 0;
            while (sent < total) {
                // The last chunk is cut to fit, so no bytes are left over for the next iteration.
                ssize_t n = write(writer, chunk.data(), std::min(chunk.size(), total - sent));
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        });
        std::vector<std::uint8_t> buffer(65536);
        std::size_t got = 0;
        while (got < total) {
            ssize_t n = read(reader, buffer.data(), buffer.size());
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        t.join();
    }
    st.SetBytesProcessed(static_cast<std::int64_t>(total * st.iterations()));
}

inline void RawPty(benchmark::State& st, std::size_t total) {
    int master = -1, slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        st.SkipWithError("openpty");
        return;
    }
    termios t{};
    tcgetattr(slave, &t);
    // Without raw mode the terminal would hold input back until a newline, and the 0x5A filler
    // contains none.
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    Pump(st, master, slave, total);
    close(master);
    close(slave);
}

inline void RawTcp(benchmark::State& st, std::size_t total) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(server, 1);
    // The port was left at zero for the system to choose; this fetches the chosen one for connect.
    getsockname(server, reinterpret_cast<sockaddr*>(&a), &len);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        st.SkipWithError("connect");
        close(client);
        close(server);
        return;
    }
    int peer = accept(server, nullptr, nullptr);
    Pump(st, client, peer, total);
    close(client);
    close(peer);
    close(server);
}

}  // namespace benchlines
