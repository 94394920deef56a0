#pragma once
// HandheldFs: the connected handheld as a tree of folders and files.
//
//   /info.txt                what `tallow-cli info` prints
//   /cards/<label>/...       the folders and files of each card volume
//   /ram/<desktop name>      the RAM databases (.PDB, .PRC); a file written
//                            here is installed when it is closed
//   /rom/<desktop name>      the ROM databases, read-only
//
// Databases whose names give one desktop name ("To Do", "To_Do") are each
// a file of their own, named as a download of them all names them
// ("To_Do.PDB", "To_Do (2).PDB").
//
// Every operation runs the device library's workers and transfer functions
// through the tallow-cli session; this class only maps paths and open files
// onto them and keeps what it has listed. Card files are read in blocks as
// they are asked for. A card file written here is uploaded under a hidden
// name when it is closed and takes the place of the file only after the
// whole upload succeeded.
//
// Threads: the file system calls arrive on several threads; the link is one
// connection. Every public member takes the one lock of the object, so
// requests go to the handheld one at a time. Results are 0 (or a count) or
// a negative errno.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/row_item.h"

namespace cli {
class DeviceSession;
}

namespace cli::mount {

struct NodeStat {
    bool folder = false;
    bool readOnly = false;
    std::uint64_t size = 0;
    std::time_t modified = 0;
    std::time_t created = 0;
    bool sizeKnown = true;  // false: served unbuffered, the size shown may be short
};

struct DirEntry {
    std::string name;  // UTF-8
    bool folder = false;
};

class HandheldFs {
  public:
    // The session is connected; it outlives the object.
    explicit HandheldFs(DeviceSession& session);
    // Closes what is still open on the handheld (no upload of unflushed data).
    ~HandheldFs();
    HandheldFs(const HandheldFs&) = delete;
    HandheldFs& operator=(const HandheldFs&) = delete;

    int GetAttr(const std::string& path, NodeStat& out);
    int ReadDir(const std::string& path, std::vector<DirEntry>& out);

    // flags as open(2). *handle names the open file until Release.
    int Open(const std::string& path, int flags, std::uint64_t* handle);
    int Create(const std::string& path, std::uint64_t* handle);
    // Bytes read or written, or a negative errno.
    int Read(std::uint64_t handle, char* data, std::size_t size, std::uint64_t offset);
    int Write(std::uint64_t handle, const char* data, std::size_t size, std::uint64_t offset);
    // With a handle open for writing: its content is cut or grown; else the
    // file on the handheld is rewritten with the new size.
    int Truncate(const std::string& path, std::uint64_t size, const std::uint64_t* handle);
    // Uploads or installs what was written (the result close(2) reports).
    int Flush(std::uint64_t handle);
    int Release(std::uint64_t handle);

    int Unlink(const std::string& path);
    int Mkdir(const std::string& path);
    int Rmdir(const std::string& path);
    int Rename(const std::string& from, const std::string& to, bool noReplace);
    // The card files' read-only attribute as the owner's write permission.
    int Chmod(const std::string& path, mode_t mode);
    int StatFs(const std::string& path, std::uint64_t* total, std::uint64_t* free);

    // Keeps the link alive when nothing has been sent for a while; called
    // from a timer thread. Skips when a request is under way.
    void KeepAlive(std::chrono::seconds idle);

  private:
    struct Place;
    struct CardEntry;
    struct CardFolder;
    struct OpenFile;
    struct Database;

    Place Locate(const std::string& path) const;
    int Done(int result);
    void Touch();

    // Cards.
    int ListCard(int volume, const std::string& folder, CardFolder** out);
    int FindCard(int volume, const std::string& cardPath, CardEntry** out, bool withSize);
    void ForgetCard(int volume, const std::string& folder);
    int ReadSizes(int volume, const std::string& folder, CardFolder& listed);
    int UploadCard(OpenFile& file);
    int RenameOnCard(int volume, const std::string& folder, const std::string& name,
                     const std::string& newName, std::uint32_t attributes);
    int DeleteOnCard(int volume, const std::string& cardPath);
    int SelectVolume(int volume);

    // Databases.
    int ListDatabases(bool rom, std::vector<Database>** out);
    int FindDatabase(bool rom, const std::string& name, Database** out);
    int FetchDatabase(bool rom, Database& db);
    // Drops the RAM list and its downloaded files: the list is read again.
    void ForgetRam();
    int InstallDatabase(OpenFile& file);

    int NewSpool(std::filesystem::path* path);
    std::uint64_t AddHandle(std::unique_ptr<OpenFile> file);
    OpenFile* Handle(std::uint64_t handle);

    DeviceSession& session_;
    std::recursive_mutex lock_;
    std::chrono::steady_clock::time_point lastRequest_;
    std::time_t started_;  // the date of what has none of its own
    bool linkLostShown_ = false;
    std::string infoText_;
    std::vector<std::pair<std::string, int>> volumes_;  // folder name (UTF-8), volume index
    std::map<std::pair<int, std::string>, std::unique_ptr<CardFolder>> cardFolders_;
    std::unique_ptr<std::vector<Database>> ram_, rom_;
    std::set<std::string> uploading_;              // hidden card paths of the upload under way
    std::map<std::string, std::string> ramNames_;  // RAM database name -> its file name
    std::map<std::string, std::string> aliases_;   // a name written into /ram -> the database it installed
    std::map<std::uint64_t, std::unique_ptr<OpenFile>> handles_;
    std::uint64_t nextHandle_ = 1;
    std::uint64_t nextTemp_ = 1;
    std::filesystem::path spool_;  // private folder of downloaded and written files
};

}  // namespace cli::mount
