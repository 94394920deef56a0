// The serial line on a COM port against the virtual handheld: under wine a
// COM port is a link in the prefix's dosdevices folder, so the Linux palmsim
// serves its pty as COMn and the DCB, the time-outs and the overlapped reads
// and writes meet a real peer.

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "palmdata/palm_types.h"
#include "plink/dlp_requests.h"
#include "plink/socket.h"
#include "testsupport/temp_folder.h"
#include "testsupport/wait_for.h"

using namespace plink;
using namespace std::chrono_literals;

namespace {

// wine's own calls between its file name spaces (absent on Windows proper).
using UnixNameFn = char*(CDECL*)(LPCWSTR);
using DosNameFn = WCHAR*(CDECL*)(LPCSTR);

struct Wine {
    UnixNameFn unixName = nullptr;
    DosNameFn dosName = nullptr;

    static const Wine* Get() {
        static const Wine wine = [] {
            Wine w;
            HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
            if (kernel) {
                w.unixName = reinterpret_cast<UnixNameFn>(
                    reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
                w.dosName = reinterpret_cast<DosNameFn>(
                    reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
            }
            return w;
        }();
        return wine.unixName && wine.dosName ? &wine : nullptr;
    }
    // Both calls hand back a block of the process heap.
    std::string UnixPath(const std::wstring& dos) const {
        char* p = unixName(dos.c_str());
        if (!p) return {};
        std::string s(p);
        HeapFree(GetProcessHeap(), 0, p);
        return s;
    }
    std::wstring DosPath(const std::string& unix) const {
        WCHAR* p = dosName(unix.c_str());
        if (!p) return {};
        std::wstring s(p);
        HeapFree(GetProcessHeap(), 0, p);
        return s;
    }
    bool Exists(const std::string& unix) const {
        const std::wstring dos = DosPath(unix);
        return !dos.empty() && GetFileAttributesW(dos.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
};

// Starts a program of the host; wine hands out no process handle for it.
bool StartHostProgram(const std::string& commandLine) {
    std::wstring line(commandLine.begin(), commandLine.end());
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    if (pi.hProcess) CloseHandle(pi.hProcess);
    if (pi.hThread) CloseHandle(pi.hThread);
    return true;
}

std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

// The Linux palmsim: the environment's choice first, then the build's.
std::string LinuxPalmsim() {
    if (const char* env = std::getenv("TALLOW_LINUX_PALMSIM"); env && *env) return env;
#ifdef TALLOW_LINUX_PALMSIM
    return TALLOW_LINUX_PALMSIM;
#else
    return {};
#endif
}

// The prefix's folder of device links ("com1" -> "/dev/ttyS0").
std::string DosDevices(const Wine& wine) {
    if (const char* prefix = std::getenv("WINEPREFIX"); prefix && *prefix)
        return std::string(prefix) + "/dosdevices";
    std::string c = wine.UnixPath(L"C:\\");  // ".../dosdevices/c:/"
    const auto at = c.rfind("/dosdevices/");
    return at == std::string::npos ? std::string() : c.substr(0, at) + "/dosdevices";
}

constexpr int kFirstTestCom = 20;  // above what a prefix maps by itself
constexpr int kLastCom = 32;
constexpr auto kSimStart = 10s;
constexpr auto kSimEnd = 10s;
constexpr int kSimLifeSeconds = 60;  // palmsim ends by itself even if a test dies

// The Linux palmsim serving a pty that the prefix maps to a free COMn. The
// host shell around it removes the link and notes palmsim's exit status
// however palmsim ends.
class ComHandheld {
  public:
    // Empty `skip` and Started() when the handheld waits on Name().
    explicit ComHandheld(const std::string& arguments) : folder_("tallow-com") {
        wine_ = Wine::Get();
        if (!wine_) {
            skip = "not running under wine: no COM port maps to a pty";
            return;
        }
        const std::string palmsim = LinuxPalmsim();
        if (palmsim.empty() || !wine_->Exists(palmsim)) {
            skip = "no Linux palmsim (set TALLOW_LINUX_PALMSIM or the CMake variable of the same name)";
            return;
        }
        const std::string devices = DosDevices(*wine_);
        if (devices.empty() || !wine_->Exists(devices)) {
            skip = "the wine prefix has no dosdevices folder";
            return;
        }
        if (!ClaimFreeCom(devices)) {
            skip = "no free COM number";
            return;
        }
        const std::string dir = wine_->UnixPath(folder_.path().wstring());
        log_ = folder_.path() / "palmsim.log";
        status_ = folder_.path() / "status";
        pidFile_ = folder_.path() / "pid";
        // No double quotes inside: the whole script is one argument. The
        // shell lets go of the test's output at once: whoever reads that
        // (ctest) waits until every holder has ended.
        const std::string script =
            "exec < /dev/null > /dev/null 2>&1; timeout " + std::to_string(kSimLifeSeconds) + " '" + palmsim +
            "' " + arguments + " --pty-link '" + link_ + "' > '" + dir + "/palmsim.log' 2>&1 & echo $! > '" +
            dir + "/pid'; wait $!; s=$?; rm -f '" + link_ + "'; echo $s > '" + dir + "/status'";
        if (!StartHostProgram("/bin/sh -c \"" + script + "\"")) {
            skip = "the host shell does not start under this wine";
            return;
        }
        launched_ = true;
        // palmsim names the pty on its first line once the link is made.
        started_ = testsupport::WaitFor([&] { return Log().find('\n') != std::string::npos || Ended(); },
                                        kSimStart) &&
                   Log().rfind("/dev/", 0) == 0 && !Ended();
    }
    ~ComHandheld() {
        Stop();
        if (lock_ != INVALID_HANDLE_VALUE) CloseHandle(lock_);
    }
    ComHandheld(const ComHandheld&) = delete;
    ComHandheld& operator=(const ComHandheld&) = delete;

    bool Started() const { return started_; }
    std::string Name() const { return "COM" + std::to_string(number_); }
    bool Ended() const { return GetFileAttributesW(status_.wstring().c_str()) != INVALID_FILE_ATTRIBUTES; }
    // palmsim's exit status once it ended (0: the session ended with
    // DlpEndConnection), -1 while it runs past `limit`.
    int ExitStatus(std::chrono::milliseconds limit = kSimEnd) const {
        if (!testsupport::WaitFor([&] { return Ended() && !ReadText(status_).empty(); }, limit)) return -1;
        return std::atoi(ReadText(status_).c_str());
    }
    std::string Log() const { return ReadText(log_); }
    // How many request lines of the log start with `request`.
    int Served(const std::string& request) const {
        std::istringstream lines(Log());
        int n = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(request, 0) == 0) ++n;
        return n;
    }
    // Ends palmsim (SIGTERM through its time-out guard) unless it has.
    void Stop() {
        if (!launched_ || Ended()) return;
        const std::string pid = ReadText(pidFile_);
        if (pid.empty() || !StartHostProgram("/bin/kill " + pid.substr(0, pid.find_first_of("\r\n")))) return;
        testsupport::WaitFor([&] { return Ended(); }, kSimEnd);
    }

    std::string skip;

  private:
    // A lock file per number keeps parallel test programs apart; the system
    // removes it when the handle goes, even after a crash.
    bool ClaimFreeCom(const std::string& devices) {
        for (int n = kFirstTestCom; n <= kLastCom; ++n) {
            const std::wstring lock =
                folder_.path().parent_path() / ("tallow-com" + std::to_string(n) + ".lock");
            HANDLE h = CreateFileW(lock.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
            if (h == INVALID_HANDLE_VALUE) continue;
            const std::string link = devices + "/com" + std::to_string(n);
            const std::wstring device = L"COM" + std::to_wstring(n);
            WCHAR target[MAX_PATH];
            if (wine_->Exists(link) || QueryDosDeviceW(device.c_str(), target, MAX_PATH) != 0) {
                CloseHandle(h);
                continue;
            }
            lock_ = h;
            number_ = n;
            link_ = link;
            return true;
        }
        return false;
    }

    const Wine* wine_ = nullptr;
    testsupport::TempFolder folder_;
    std::filesystem::path log_, status_, pidFile_;
    HANDLE lock_ = INVALID_HANDLE_VALUE;
    int number_ = 0;
    std::string link_;
    bool launched_ = false;
    bool started_ = false;
};

class ComLine : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_ = LinkDefaultTimeouts();
        LinkTimeouts& t = LinkDefaultTimeouts();
        // Short enough that a vanished handheld shows quickly, with room
        // for wine's scheduling.
        t.padpAck = 500;
        t.padpAttempts = 5;
        t.padpReceive = 1500;
        t.padpRead = 1500;
        t.defaultRead = 1500;
    }
    void TearDown() override { LinkDefaultTimeouts() = saved_; }

    // Binds the COM port, waits for the handheld to call and accepts; the
    // connected descriptor or -1.
    static int Connect(const ComHandheld& hh, std::uint32_t speed = 0) {
        int sd = pi_socket(kDomainPalm, kTypeStream, 0);
        LinkAddress a;
        const int n = MakeLinkAddress(a, hh.Name());
        if (pi_bind(sd, &a, n) != 0) {
            ADD_FAILURE() << "bind " << hh.Name() << ": " << LinkLastErrorText();
            link_close(sd);
            return -1;
        }
        LinkAssumeDlpVersion(sd, 0x0103);
        if (speed) LinkForceSpeed(sd, speed);
        EXPECT_TRUE(testsupport::WaitFor([&] { return LinkHandheldWaiting(sd) == 1; }, 5s))
            << "the handheld never showed as calling";
        LinkSetAcceptTimeout(sd, 5000);
        if (pi_listen(sd, 1) < 0) return -1;
        errno = 0;
        const int as = pi_accept(sd, nullptr, nullptr);
        if (as < 0) {
            ADD_FAILURE() << "accept: errno " << errno << " " << LinkLastErrorText();
            link_close(sd);
        }
        return as;
    }

  private:
    LinkTimeouts saved_;
};

#define START_HANDHELD(hh)                                 \
    do {                                                   \
        if (!(hh).skip.empty()) GTEST_SKIP() << (hh).skip; \
        ASSERT_TRUE((hh).Started()) << (hh).Log();         \
    } while (0)

}  // namespace

TEST_F(ComLine, HandshakeAndRequestsOverTheComPort) {
    ComHandheld hh("--profile os41 --log --sessions 1 --idle-timeout 5000");
    START_HANDHELD(hh);
    const int sd = Connect(hh, 57600);
    ASSERT_GE(sd, 0) << hh.Log();
    EXPECT_EQ(link_version(sd), 0x0102);
    EXPECT_EQ(LinkLineSpeed(sd), 57600u) << "the DCB follows the negotiated rate";

    palm::UserInfo user;
    ASSERT_GE(DlpReadUserInfo(sd, user), 30) << hh.Log();
    EXPECT_EQ(user.UserName(), "Alan Turing");

    std::vector<std::string> names;
    palm::DbInfo info;
    for (int start = 0; DlpReadDatabaseList(sd, 0, kDbListRam, start, info) > 0; start = info.index + 1)
        names.push_back(info.Name());
    EXPECT_NE(std::find(names.begin(), names.end(), "MemoDB"), names.end()) << hh.Log();

    int handle = -1;
    ASSERT_GE(DlpOpenDatabase(sd, 0, kDbModeRead, "MemoDB", handle), 1);
    std::vector<std::uint8_t> data;
    ASSERT_GT(DlpReadRecordByIndex(sd, handle, 0, &data, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(data.begin(), data.end()).rfind("Shopping\nbread", 0), 0u);
    EXPECT_GE(DlpCloseDatabase(sd, handle), 0);

    EXPECT_EQ(link_close(sd), 0);  // sends DlpEndConnection
    EXPECT_EQ(hh.ExitStatus(), 0) << hh.Log();
    EXPECT_EQ(hh.Served("ReadUserInfo"), 1) << hh.Log();
    EXPECT_EQ(hh.Served("EndConnection"), 1) << hh.Log();
}

// Damage on the line costs resends, not the session.
TEST_F(ComLine, LineFaultsStillComplete) {
    struct Case {
        const char* name;
        const char* faults;
        int requests;  // exchanges that must all succeed
    };
    // Packets of the handheld: 1 wake-up, 2 ack of the init, 3 ack of the
    // first request, 4 its answer.
    const Case cases[] = {
        {"lost answer", "--drop-packet 4", 3},
        {"wrong CRC", "--corrupt-packet 4", 3},
        {"random damage both ways", "--corrupt-rate 0.1 --incoming-corrupt-rate 0.1 --seed 7", 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComHandheld hh(
            std::string("--profile os41 --log --sessions 1 --idle-timeout 5000 --ack-timeout 300 ") +
            c.faults);
        START_HANDHELD(hh);
        const int sd = Connect(hh);
        ASSERT_GE(sd, 0) << hh.Log();
        for (int i = 0; i < c.requests; ++i) {
            palm::UserInfo user;
            errno = 0;
            ASSERT_GE(DlpReadUserInfo(sd, user), 30) << "request " << i << " errno " << errno << "\n"
                                                     << hh.Log();
            EXPECT_EQ(user.UserName(), "Alan Turing");
        }
        EXPECT_EQ(link_close(sd), 0);
        EXPECT_EQ(hh.ExitStatus(), 0) << hh.Log();
        EXPECT_EQ(hh.Served("ReadUserInfo"), c.requests) << "a resent request is served once\n" << hh.Log();
    }
}

// A handheld that goes away ends in the link's lost-link error in bounded
// time, and every later call fails at once.
TEST_F(ComLine, VanishingHandheldBreaksTheLink) {
    struct Case {
        const char* name;
        const char* faults;
        bool kill;  // palmsim is ended from outside after the handshake
    };
    const Case cases[] = {
        {"closes the line at a request", "--hang-up-at 2", false},
        {"closes the line mid-message", "--hang-up-after 120", false},
        {"the program ends", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComHandheld hh(std::string("--profile os41 --log --sessions 1 --idle-timeout 5000 ") + c.faults);
        START_HANDHELD(hh);
        const int sd = Connect(hh);
        ASSERT_GE(sd, 0) << hh.Log();
        if (c.kill) hh.Stop();
        auto start = std::chrono::steady_clock::now();
        int result = 0;
        for (int i = 0; i < 20 && result >= 0; ++i) {
            palm::UserInfo user;
            errno = 0;
            result = DlpReadUserInfo(sd, user);
        }
        EXPECT_LT(result, 0);
        EXPECT_EQ(errno, kErrTimeout) << LinkErrorText(errno);
        EXPECT_TRUE(LinkIsBroken(sd));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
        start = std::chrono::steady_clock::now();
        palm::UserInfo user;
        EXPECT_LT(DlpReadUserInfo(sd, user), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 100ms);
        EXPECT_EQ(link_close(sd), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "closing a dead line does not hang";
    }
    EXPECT_EQ(LinkSocketCount(), 0u) << "no socket left behind";
}
