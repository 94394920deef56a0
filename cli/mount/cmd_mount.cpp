// tallow-cli mount: the handheld as a folder, through the kernel's
// user-space file systems (FUSE 3).

#define FUSE_USE_VERSION 31

#include <fcntl.h>
#include <fuse.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "arguments.h"
#include "command.h"
#include "device_session.h"
#include "handheld_fs.h"

namespace cli::mount {
namespace {

// Mounts the handheld on a local folder and serves the kernel's file requests until the mount
// ends. RunMount checks the arguments, connects a session, builds the file system on it and runs
// the FUSE loop. The loop's threads call the Op functions, which check and convert arguments and
// pass the work to the one HandheldFs found through the FUSE context. Results are 0 or a byte
// count on success and a negative errno on failure. Session, file system and FUSE handle must be
// created in that order, since they are destroyed in reverse and the later ones use the earlier
// ones.
const char* const kMountUsage =
    "DIR [--debug] [--port NAME|PATH] [--speed BPS] [--sim [--profile P] [--sim-state DIR]] [--wait SECONDS]";

// The handheld drops a link that stays silent; a tickle goes out after this
// much quiet.
constexpr std::chrono::seconds kKeepAliveAfter{5};

// Valid only inside a FUSE callback: the context belongs to the calling thread, and its
// private_data is the pointer given to fuse_new and handed on by OpInit.
HandheldFs& Fs() {
    return *static_cast<HandheldFs*>(fuse_get_context()->private_data);
}

void FillStat(const NodeStat& node, struct stat* st) {
    std::memset(st, 0, sizeof *st);
    st->st_uid = ::getuid();
    st->st_gid = ::getgid();
    if (node.folder) {
        st->st_mode = S_IFDIR | (node.readOnly ? 0555 : 0755);
        st->st_nlink = 2;
    } else {
        st->st_mode = S_IFREG | (node.readOnly ? 0444 : 0644);
        st->st_nlink = 1;
        st->st_size = static_cast<off_t>(node.size);
        // st_blocks counts units of 512 bytes, rounded up: 513 bytes give (513 + 511) / 512 = 2,
        // and an empty file gives 0.
        st->st_blocks = static_cast<blkcnt_t>((node.size + 511) / 512);
    }
    st->st_blksize = 64000;
    st->st_mtime = node.modified;
    st->st_ctime = node.modified;
    st->st_atime = node.modified;
}

int OpGetAttr(const char* path, struct stat* st, struct fuse_file_info*) {
    NodeStat node;
    if (int r = Fs().GetAttr(path, node); r < 0) return r;
    FillStat(node, st);
    return 0;
}

int OpReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, struct fuse_file_info*,
              enum fuse_readdir_flags) {
    std::vector<DirEntry> entries;
    if (int r = Fs().ReadDir(path, entries); r < 0) return r;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& e : entries) {
        struct stat st {};
        // Just the type goes with a name; size and dates come from a later getattr, which spares a
        // listing the cost of reading them.
        st.st_mode = e.folder ? S_IFDIR : S_IFREG;
        fill(buffer, e.name.c_str(), &st, 0, static_cast<fuse_fill_dir_flags>(0));
    }
    return 0;
}

int OpOpen(const char* path, struct fuse_file_info* fi) {
    std::uint64_t handle = 0;
    if (int r = Fs().Open(path, fi->flags, &handle); r < 0) return r;
    // The kernel hands this number back in fi->fh with later reads, writes, flushes and the
    // release of this open file.
    fi->fh = handle;
    // What is served from the handheld has no page cache: each open sees
    // the handheld's content.
    fi->keep_cache = 0;
    return 0;
}

int OpCreate(const char* path, mode_t, struct fuse_file_info* fi) {
    std::uint64_t handle = 0;
    if (int r = Fs().Create(path, &handle); r < 0) return r;
    fi->fh = handle;
    return 0;
}

// Returns the number of bytes read; fewer than asked for tells the kernel that the file ended
// there.
int OpRead(const char*, char* data, size_t size, off_t offset, struct fuse_file_info* fi) {
    if (offset < 0) return -EINVAL;
    return Fs().Read(fi->fh, data, size, static_cast<std::uint64_t>(offset));
}

int OpWrite(const char*, const char* data, size_t size, off_t offset, struct fuse_file_info* fi) {
    if (offset < 0) return -EINVAL;
    return Fs().Write(fi->fh, data, size, static_cast<std::uint64_t>(offset));
}

// fi is set for a truncate of an open file and may be null for one by path; the null handle
// pointer then makes HandheldFs look for the file by its path.
int OpTruncate(const char* path, off_t size, struct fuse_file_info* fi) {
    if (size < 0) return -EINVAL;
    std::uint64_t handle = fi ? fi->fh : 0;
    return Fs().Truncate(path, static_cast<std::uint64_t>(size), fi ? &handle : nullptr);
}

// Runs when a program closes a descriptor, so an upload error can still reach that close call.
int OpFlush(const char*, struct fuse_file_info* fi) {
    return Fs().Flush(fi->fh);
}

int OpFsync(const char*, int, struct fuse_file_info* fi) {
    return Fs().Flush(fi->fh);
}

int OpRelease(const char*, struct fuse_file_info* fi) {
    return Fs().Release(fi->fh);
}

int OpUnlink(const char* path) {
    return Fs().Unlink(path);
}

int OpMkdir(const char* path, mode_t) {
    return Fs().Mkdir(path);
}

int OpRmdir(const char* path) {
    return Fs().Rmdir(path);
}

int OpRename(const char* from, const char* to, unsigned int flags) {
    if (flags & ~RENAME_NOREPLACE) return -EINVAL;  // no exchange
    return Fs().Rename(from, to, (flags & RENAME_NOREPLACE) != 0);
}

int OpChmod(const char* path, mode_t mode, struct fuse_file_info*) {
    return Fs().Chmod(path, mode);
}

int OpChown(const char*, uid_t, gid_t, struct fuse_file_info*) {
    return 0;  // the handheld has no owners
}

int OpUtimens(const char* path, const struct timespec[2], struct fuse_file_info*) {
    // The card keeps its own dates; a copy that sets them is not refused.
    NodeStat node;
    return Fs().GetAttr(path, node);
}

int OpStatFs(const char* path, struct statvfs* st) {
    std::uint64_t total = 0, free = 0;
    if (int r = Fs().StatFs(path, &total, &free); r < 0) return r;
    std::memset(st, 0, sizeof *st);
    st->f_bsize = st->f_frsize = 512;
    // Blocks of 512 bytes, rounded down, so a partial block is not offered as free: 1300 bytes
    // count as 2.
    st->f_blocks = total / 512;
    st->f_bfree = st->f_bavail = free / 512;
    st->f_namemax = 255;
    return 0;
}

// The returned pointer becomes private_data for the later callbacks; returning null would leave
// Fs() without its object.
void* OpInit(struct fuse_conn_info* conn, struct fuse_config* config) {
    // Reads of one file in order: the handheld's file has one position.
    conn->want &= ~unsigned(FUSE_CAP_ASYNC_READ);
    config->use_ino = 0;
    // The kernel may reuse attributes and names for one second. Names not found are not
    // remembered, so a file that appears is seen at once.
    config->attr_timeout = 1;
    config->entry_timeout = 1;
    config->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

fuse_operations Operations() {
    fuse_operations ops{};
    ops.getattr = OpGetAttr;
    ops.readdir = OpReadDir;
    ops.open = OpOpen;
    ops.create = OpCreate;
    ops.read = OpRead;
    ops.write = OpWrite;
    ops.truncate = OpTruncate;
    ops.flush = OpFlush;
    ops.fsync = OpFsync;
    ops.release = OpRelease;
    ops.unlink = OpUnlink;
    ops.mkdir = OpMkdir;
    ops.rmdir = OpRmdir;
    ops.rename = OpRename;
    ops.chmod = OpChmod;
    ops.chown = OpChown;
    ops.utimens = OpUtimens;
    ops.statfs = OpStatFs;
    ops.init = OpInit;
    return ops;
}

// Why FUSE cannot be used here, or empty when it can.
std::string FuseUnavailable() {
    // Opening the device tests both its presence and the user's right to it, before RunMount makes
    // contact with the handheld.
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::string("cannot open /dev/fuse: ") + std::strerror(errno);
    ::close(fd);
    return "";
}

// The keep-alive thread: ends when the mount ends.
class KeepAliveThread {
  public:
    // The thread starts in the constructor, so thread_ is declared last: the mutex, the condition
    // and stop_ it uses are then already built.
    explicit KeepAliveThread(HandheldFs& fs)
        : thread_([this, &fs] {
              std::unique_lock<std::mutex> lock(mutex_);
              while (!stop_) {
                  // Looks about once a second; a spurious wake-up just leads to one more check of
                  // the quiet time.
                  cv_.wait_for(lock, std::chrono::seconds(1));
                  if (stop_) break;
                  // The lock is let go during the device call, so the destructor can set stop_
                  // meanwhile. The loop condition sees it afterwards, even if the notification
                  // came while the thread was not waiting.
                  lock.unlock();
                  fs.KeepAlive(kKeepAliveAfter);
                  lock.lock();
              }
          }) {}
    ~KeepAliveThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        cv_.notify_all();
        // The thread holds fs by reference, so it has to finish before fs is destroyed.
        thread_.join();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread thread_;
};

// fuse_new and fuse_destroy as one owner.
class FuseHandle {
  public:
    // argv points into the strings of arguments, which live until the constructor ends. fuse_
    // stays null when fuse_new fails, and Mount then returns false.
    FuseHandle(std::vector<std::string> arguments, const fuse_operations& ops, HandheldFs& fs) {
        std::vector<char*> argv;
        for (auto& a : arguments) argv.push_back(a.data());
        fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
        fuse_ = fuse_new(&args, &ops, sizeof ops, &fs);
        fuse_opt_free_args(&args);
    }
    ~FuseHandle() {
        // The unmount comes before the destroy, as libfuse requires, and only after a mount that
        // succeeded.
        if (mounted_) fuse_unmount(fuse_);
        if (fuse_) fuse_destroy(fuse_);
    }
    FuseHandle(const FuseHandle&) = delete;
    FuseHandle& operator=(const FuseHandle&) = delete;
    fuse* Get() const { return fuse_; }
    bool Mount(const std::string& dir) {
        mounted_ = fuse_ && fuse_mount(fuse_, dir.c_str()) == 0;
        return mounted_;
    }

  private:
    fuse* fuse_ = nullptr;
    bool mounted_ = false;
};

int RunMount(const std::vector<std::string>& input) {
    std::vector<std::string> args = input;
    DeviceOptions options;
    std::string error;
    // The device options leave args first and --debug next, so what remains must be the one folder
    // or an unknown option.
    if (!TakeDeviceOptions(args, options, &error)) {
        PrintError("mount", error);
        return kExitUsage;
    }
    const bool debug = TakeFlag(args, "--debug");
    if (UnknownOption("mount", args)) return kExitUsage;
    if (args.size() != 1) {
        PrintError("mount",
                   "name the folder to mount on (usage: tallow-cli mount " + std::string(kMountUsage) + ")");
        return kExitUsage;
    }
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::absolute(args[0], ec);
    if (ec || !std::filesystem::is_directory(dir, ec)) {
        PrintError("mount", "no folder " + args[0]);
        return kExitUsage;
    }
    if (std::string why = FuseUnavailable(); !why.empty()) {
        PrintError("mount", "FUSE cannot be used here (" + why + ")");
        return kExitFailure;
    }
    options.quiet = true;
    DeviceSession session("mount", options);
    if (!session.Connect()) return kExitFailure;

    HandheldFs fs(session);
    const fuse_operations ops = Operations();
    // The first argument stands for the program name, as in argv; fsname and subtype are what the
    // system's mount table shows.
    std::vector<std::string> fuseArgs = {"tallow-cli", "-o", "fsname=tallowmere,subtype=tallowmere"};
    if (debug) fuseArgs.push_back("-d");
    FuseHandle fuse(fuseArgs, ops, fs);
    if (!fuse.Get() || !fuse.Mount(dir.string())) {
        PrintError("mount", "cannot mount on " + dir.string());
        return kExitFailure;
    }
    // Ctrl-C, a hang-up and a termination end the mount as an unmount does
    // (the session then ends the connection with the handheld).
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
    fuse_session* se = fuse_get_session(fuse.Get());
    // libfuse takes over a signal just when it has the default action, hence the reset to SIG_DFL
    // before this call.
    if (fuse_set_signal_handlers(se) != 0) {
        PrintError("mount", "cannot take the signals");
        return kExitFailure;
    }
    std::fprintf(stderr, "tallow-cli mount: the handheld is at %s (unmount with fusermount3 -u %s)\n",
                 dir.c_str(), dir.c_str());
    int result = 0;
    {
        // The block ends the keep-alive thread right after the loop, before the signal handlers
        // and the file system go away.
        KeepAliveThread keepAlive(fs);
        // Blocks until an unmount or a signal. Requests arrive on several threads at once, and
        // HandheldFs puts them in line with its own lock.
        result = fuse_loop_mt(fuse.Get(), 0);
    }
    fuse_remove_signal_handlers(se);
    // A signal that ended the loop is a normal end; a negative result is an error.
    return result < 0 ? kExitFailure : kExitOk;
}

}  // namespace

TALLOW_CLI_COMMAND("mount", kMountUsage,
                   "show the handheld as a folder (cards, RAM and ROM databases, info.txt) until unmounted",
                   RunMount);

}  // namespace cli::mount
