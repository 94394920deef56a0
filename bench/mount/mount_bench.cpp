// Reading a 20 MB card file through the mounted folder, next to
// `tallow-cli card get` of the same file from the same virtual handheld
// (palmsim on a pty, pressing its sync button after every session) in the
// same run. card get pays for connecting each time, so its connection alone
// is measured too (card info): the transfer is the difference. The mounted
// read should reach at least 0.9 of the transfer rate of card get.
//
// Needs FUSE (/dev/fuse); without it the mounted read reports an error.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <testsupport/build_folder.h>
#include <testsupport/child_process.h>
#include <testsupport/temp_folder.h>
#include <testsupport/wait_for.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::size_t kFileSize = 20 * 1000 * 1000;
constexpr std::size_t kReadSize = 128 * 1024;  // what cp asks for at a time

// One virtual handheld with a card that holds the file, for the whole run.
struct Bench {
    testsupport::TempFolder folder{"mount-bench"};
    testsupport::ChildProcess handheld;
    std::string cli = (testsupport::BuildFolder() / "bin" / "tallow-cli").string();
    std::string line = (folder / "palm").string();

    Bench() {
        fs::create_directories(folder / "card");
        std::ofstream out(folder / "card" / "big.bin", std::ios::binary);
        std::string block(1 << 20, '\0');
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 131) >> 3);
        for (std::size_t done = 0; done < kFileSize; done += block.size())
            out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kFileSize - done)));
        out.close();
        const std::string palmsim = (testsupport::BuildFolder() / "bin" / "palmsim").string();
        handheld.Start({palmsim, "--profile", "os41", "--pty-link", line, "--card",
                        (folder / "card").string(), "--sessions", "0"},
                       folder.str(), folder.str() + "/home", folder.str() + "/palmsim.txt");
        testsupport::WaitFor([&] { return fs::exists(line); }, 10s);
    }
    int Cli(const std::string& args) {
        const std::string command = "cd '" + folder.str() + "' && TALLOW_HOME='" + folder.str() + "/home' '" +
                                    cli + "' " + args + " --port '" + line + "' >/dev/null 2>&1";
        return std::system(command.c_str());
    }
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

void BM_CardGetConnectOnly(benchmark::State& state) {
    Bench& b = TheBench();
    for (auto _ : state)
        if (b.Cli("card info --volume 1") != 0) state.SkipWithError("card info failed");
}
BENCHMARK(BM_CardGetConnectOnly)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_CardGet(benchmark::State& state) {
    Bench& b = TheBench();
    fs::create_directories(b.folder / "out");
    for (auto _ : state)
        if (b.Cli("card get /big.bin --volume 1 --to out") != 0) state.SkipWithError("card get failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CardGet)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

void BM_MountedRead(benchmark::State& state) {
    Bench& b = TheBench();
    const fs::path mnt = b.folder / "mnt";
    fs::create_directories(mnt);
    testsupport::ChildProcess mount;
    mount.Start({b.cli, "mount", mnt.string(), "--port", b.line}, b.folder.str(), b.folder.str() + "/home",
                b.folder.str() + "/mount.txt");
    if (!testsupport::WaitFor([&] { return fs::exists(mnt / "info.txt"); }, 20s)) {
        state.SkipWithError("the folder was not mounted (FUSE missing?)");
        return;
    }
    const fs::path file = mnt / "cards" / "card" / "big.bin";
    std::vector<char> buffer(kReadSize);
    std::size_t total = 0;
    for (auto _ : state) {
        const int fd = ::open(file.c_str(), O_RDONLY);
        if (fd < 0) {
            state.SkipWithError("cannot open the mounted file");
            break;
        }
        ssize_t n;
        while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) total += std::size_t(n);
        ::close(fd);
    }
    if (total != state.iterations() * kFileSize) state.SkipWithError("short read through the mounted folder");
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    std::system(("fusermount3 -u '" + mnt.string() + "'").c_str());
    mount.Wait(20s);
}
BENCHMARK(BM_MountedRead)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
