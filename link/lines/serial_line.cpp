// The serial line on a POSIX tty: cradles, USB-serial adapters, Bluetooth
// rfcomm, IrCOMM ttys and ptys.

#include "serial_line.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../src/link_internal.h"
#include "palmdata/strings.h"
#include "posix_io.h"

namespace plink::lines {

namespace {

constexpr int kWriteLimitMs = 5000;
// Longest wait for the driver to send what is queued (a flow-controlled line
// whose CTS stays low must not hang a close).
constexpr int kDrainMs = 1000;
// After a device vanished, wait this long before opening it again, so that a
// node that keeps hanging up does not make the reader spin.
constexpr int kReopenPauseMs = 100;
// Folders that do not exist yet (udev's /dev/serial/by-id) are polled.
constexpr int kPollMs = 100;

// Exclusive mode belongs to the tty, not to the descriptor: a pty whose other
// end stays open would refuse every later open (EBUSY) if it were left set.
void CloseExclusive(int fd) {
    ioctl(fd, TIOCNXCL);
    ::close(fd);
}

std::string Trim(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

// A Unix98 pty slave (/dev/pts/N): its index N, else -1.
int PtySlaveIndex(dev_t rdev) {
    constexpr unsigned kFirstMajor = 136, kLastMajor = 143;  // 256 slaves each
    unsigned ma = major(rdev);
    if (ma < kFirstMajor || ma > kLastMajor) return -1;
    return static_cast<int>((ma - kFirstMajor) * 256 + minor(rdev));
}

// Whether the master descriptor `fd` of the process at `pidDir` belongs to
// pty `index`.
// Kernels that do not tell the index count every master.
bool IsMasterOf(const std::string& pidDir, const std::string& fd, int index) {
    std::ifstream info(pidDir + "/fdinfo/" + fd);
    std::string line;
    while (std::getline(info, line)) {
        static const std::string kKey = "tty-index:";
        if (line.rfind(kKey, 0) != 0) continue;
        char* end = nullptr;
        long n = std::strtol(line.c_str() + kKey.size(), &end, 10);
        return end != line.c_str() + kKey.size() && n == index;
    }
    return true;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(const std::string& path) {
    std::vector<PortHolder> holders;
    struct stat target {};
    if (stat(path.c_str(), &target) < 0 || !S_ISCHR(target.st_mode)) return holders;
    const int ptyIndex = PtySlaveIndex(target.st_rdev);
    const dev_t ptmx = makedev(5, 2);
    DIR* proc = opendir("/proc");
    if (!proc) return holders;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end) continue;
        std::string pidDir = std::string("/proc/") + e->d_name;
        std::string fdDir = pidDir + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        if (!fds) continue;  // another user's process: not readable
        bool holds = false;
        std::vector<std::string> masters;
        while (dirent* f = readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            std::string link = fdDir + "/" + f->d_name;
            if (stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
            if (st.st_rdev == target.st_rdev) holds = true;
            if (ptyIndex >= 0 && st.st_rdev == ptmx) masters.push_back(f->d_name);
        }
        closedir(fds);
        if (!holds) continue;
        PortHolder h;
        h.pid = static_cast<int>(pid);
        for (const std::string& m : masters)
            if (IsMasterOf(pidDir, m, ptyIndex)) h.ptyPeer = true;
        std::ifstream comm(pidDir + "/comm");
        std::getline(comm, h.program);
        h.program = Trim(h.program);
        holders.push_back(std::move(h));
    }
    closedir(proc);
    return holders;
}

std::vector<PortHolder> OtherPrograms(const std::string& path) {
    std::vector<PortHolder> others;
    for (PortHolder& h : FindPortHolders(path))
        if (h.pid != static_cast<int>(getpid()) && !h.ptyPeer) others.push_back(std::move(h));
    return others;
}

std::string InUseText(const std::string& path, const std::vector<PortHolder>& holders) {
    // The other end of a pty holds it as a matter of course: name someone else.
    const PortHolder* named = nullptr;
    for (const PortHolder& h : holders) {
        if (!h.ptyPeer) {
            named = &h;
            break;
        }
    }
    if (!named && !holders.empty()) named = &holders.front();
    if (!named) return palm::FormatString(palm::str::kPortInUse, {path});
    return palm::FormatString(palm::str::kPortInUseBy, {path, named->program, named->pid});
}

std::string PermissionText(const std::string& path) {
    struct stat st {};
    std::string groupName = "dialout";
    if (stat(path.c_str(), &st) == 0) {
        if (struct group* g = getgrgid(st.st_gid)) groupName = g->gr_name;
    }
    return palm::FormatString(palm::str::kPortPermission, {path, groupName, groupName});
}

SerialPort::SerialPort(std::string path) : path_(std::move(path)) {}

SerialPort::~SerialPort() {
    Close();
}

SerialPort::OpenResult SerialPort::TryOpen(std::string* why) {
    int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT || e == ENXIO || e == ENODEV) return OpenResult::kMissing;
        if (e == EACCES || e == EPERM) {
            if (why) *why = PermissionText(path_);
            return OpenResult::kDenied;
        }
        if (e == EBUSY) {
            if (why) *why = InUseText(path_, FindPortHolders(path_));
            return OpenResult::kInUse;
        }
        if (why) *why = palm::FormatString(palm::str::kPortCannotOpen, {path_, std::strerror(e)});
        return OpenResult::kFailed;
    }
    // Exclusive use: a lock for programs that take one, TIOCEXCL for the rest.
    if (flock(fd, LOCK_EX | LOCK_NB) < 0 && errno == EWOULDBLOCK) {
        ::close(fd);
        if (why) *why = InUseText(path_, FindPortHolders(path_));
        return OpenResult::kInUse;
    }
    if (!isatty(fd)) {
        ::close(fd);
        if (why) *why = palm::FormatString(palm::str::kNotSerialDevice, {path_});
        return OpenResult::kFailed;
    }
    // Programs that take no lock (root ignores TIOCEXCL, too): anyone else
    // holding the device would read the handheld's bytes away from us. The
    // program at the other end of a pty keeps its slave open; that is no
    // second reader.
    std::vector<PortHolder> others = OtherPrograms(path_);
    if (!others.empty()) {
        ::close(fd);
        if (why) *why = InUseText(path_, others);
        return OpenResult::kInUse;
    }
    if (ConfigureSerial(fd, speed_) < 0) {
        int e = errno;
        ::close(fd);
        if (why)
            *why = e == ENOTTY || e == EINVAL
                       ? palm::FormatString(palm::str::kNotSerialDevice, {path_})
                       : palm::FormatString(palm::str::kPortCannotOpen, {path_, std::strerror(e)});
        return OpenResult::kFailed;
    }
    ioctl(fd, TIOCEXCL);
    fd_ = fd;
    StopWatch();
    return OpenResult::kOpened;
}

void SerialPort::StartWatch() {
    if (inotify_ >= 0) return;
    std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    if (inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_ATTRIB | IN_MOVED_TO) < 0) {
        ::close(fd);
        return;  // the folder itself is missing: polled instead
    }
    inotify_ = fd;
}

void SerialPort::StopWatch() {
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -1;
}

bool SerialPort::WaitForDevice(std::int64_t deadlineMs) {
    StartWatch();
    for (;;) {
        std::int64_t now = LinkNowMs();
        if (now >= vanishedAt_ + kReopenPauseMs && TryOpen(nullptr) == OpenResult::kOpened) return true;
        std::int64_t left = deadlineMs - now;
        if (left <= 0) return false;
        int wait = static_cast<int>(std::min<std::int64_t>(left, kPollMs));
        if (now < vanishedAt_ + kReopenPauseMs)
            wait = static_cast<int>(std::min<std::int64_t>(wait, vanishedAt_ + kReopenPauseMs - now));
        if (inotify_ >= 0) {
            // Woken the moment something is created in the folder (or its
            // permissions change, as udev does right after creating it).
            pollfd p{inotify_, POLLIN, 0};
            if (poll(&p, 1, wait) > 0) {
                char events[4096];
                while (::read(inotify_, events, sizeof events) > 0) {
                }
            }
        } else {
            poll(nullptr, 0, wait);
        }
    }
}

void SerialPort::Vanish() {
    if (fd_ >= 0) CloseExclusive(fd_);
    fd_ = -1;
    vanishedAt_ = LinkNowMs();
}

long SerialPort::Read(std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs) {
    if (fd_ < 0 && !WaitForDevice(deadlineMs)) return 0;
    long n = 0;
    switch (ReadUntil(fd_, buffer, length, deadlineMs, &n)) {
        case ReadResult::kData:
            return n;
        case ReadResult::kTimeout:
            return 0;
        case ReadResult::kClosed:
            break;
    }
    Vanish();
    return -1;
}

bool SerialPort::Write(const std::uint8_t* data, std::size_t length) {
    if (fd_ < 0) return false;
    // A failed write is noticed by the next read, which sees the hang-up.
    return WriteAll(fd_, data, length, kWriteLimitMs, false);
}

int SerialPort::SetSpeed(std::uint32_t bitRate) {
    speed_ = bitRate;
    if (fd_ < 0) return 0;  // applied when the device appears
    // Bytes still queued would go out at the new rate: let them leave first.
    DrainSerial(fd_, kDrainMs);
    return ConfigureSerial(fd_, bitRate) < 0 ? -1 : 0;
}

std::uint32_t SerialPort::Speed() const {
    return fd_ >= 0 ? SerialRate(fd_) : speed_;
}

bool SerialPort::Calling() {
    if (fd_ < 0) {
        if (LinkNowMs() < vanishedAt_ + kReopenPauseMs || TryOpen(nullptr) != OpenResult::kOpened)
            return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && !(p.revents & POLLIN) && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        Vanish();
        return false;
    }
    return BytesWaiting(fd_) > 0 || SerialOutputQueued(fd_) > 0;
}

void SerialPort::Close() {
    if (fd_ >= 0) {
        DrainSerial(fd_, kDrainMs);
        FlushSerialInput(fd_);
        CloseExclusive(fd_);
    }
    fd_ = -1;
    StopWatch();
}

int OpenSerialLine(LinkSocket* socket, const std::string& path) {
    auto port = std::make_unique<SerialPort>(path);
    port->SetSpeed(socket->currentSpeed ? socket->currentSpeed : 9600);
    std::string why;
    switch (port->TryOpen(&why)) {
        case SerialPort::OpenResult::kOpened:
            break;
        case SerialPort::OpenResult::kMissing: {
            // USB-serial drivers create the node only while the handheld syncs:
            // watch for it. A folder that cannot exist is an error.
            std::filesystem::path folder = std::filesystem::path(path).parent_path();
            std::error_code ec;
            bool underDev = path.rfind("/dev/", 0) == 0;
            if (!underDev && !std::filesystem::is_directory(folder, ec)) {
                SetLinkErrorText(palm::FormatString(palm::str::kPortNotFound, {path, std::strerror(ENOENT)}));
                errno = kErrPortOpen;
                return -1;
            }
            port->StartWatch();
            SetLinkErrorText(palm::FormatString(palm::str::kWaitingForUsbDevice, {path}));
            break;
        }
        default:
            SetLinkErrorText(why);
            errno = kErrPortOpen;
            return -1;
    }
    socket->device->port = std::move(port);
    return 0;
}

}  // namespace plink::lines
