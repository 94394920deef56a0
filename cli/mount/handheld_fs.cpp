// The handheld as folders and files: paths and open files mapped onto the
// device library's workers.

#include "handheld_fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

#include "device/card_paths.h"
#include "device/card_reader.h"
#include "device/card_workers.h"
#include "device/desktop_names.h"
#include "device/device_connection.h"
#include "device/workers.h"
#include "device_session.h"
#include "errno_map.h"
#include "info_text.h"
#include "palmdata/db_file_stream.h"
#include "platform/folders.h"

namespace cli::mount {
namespace fs = std::filesystem;
namespace {

// Hidden names of uploads under way: a file still being written, and one
// written completely that waits to take the place of its target. Listings
// never show them; a listing that meets one left behind by a lost link
// removes the unfinished kind and puts the finished kind in place when its
// target is gone.
constexpr const char* kPartPrefix = ".~tallow-part-";
// A listing cuts this prefix off to learn which file an upload was meant for, so the target's name
// must follow it directly.
constexpr const char* kDonePrefix = ".~tallow-done-";
constexpr std::size_t kMaxCardName = 255;
// The one card result for which UploadCard makes a second attempt.
constexpr int kGenericFileError = -0x2A02;

// A backward search limited to position 0 compares at the start alone, without scanning the text.
bool StartsWith(const std::string& text, const char* prefix) {
    return text.rfind(prefix, 0) == 0;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" is its own parent, so code that climbs a path must
// stop at the root itself.
std::string ParentOf(const std::string& cardPath) {
    const std::size_t slash = cardPath.find_last_of('/');
    if (slash == std::string::npos || slash == 0) return "/";
    return cardPath.substr(0, slash);
}

std::string NameOf(const std::string& cardPath) {
    const std::size_t slash = cardPath.find_last_of('/');
    return slash == std::string::npos ? cardPath : cardPath.substr(slash + 1);
}

// The root ends in a slash already; without the special case its children would become "//name"
// and miss the keys of the cached listings.
std::string Join(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// Empty parts are dropped: "/cards//A/" gives "cards" and "A", while "" and "/" give nothing,
// which Locate reads as the root.
std::vector<std::string> Components(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        // The end of the text counts as a slash, so the last component is taken too; start then
        // passes the size and the loop ends.
        if (slash == std::string::npos) slash = path.size();
        if (slash > start) parts.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return parts;
}

// A descriptor closed on every path out of its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Not copyable, since two owners would close one number twice, and the second close could hit
    // a descriptor opened meanwhile.
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int Get() const { return fd_; }

  private:
    int fd_ = -1;
};

}  // namespace

// The result of parsing a path without asking the handheld: a kind other than kNone does not mean
// that the file exists. Just the fields noted for a kind are filled in.
struct HandheldFs::Place {
    enum Kind { kNone, kRoot, kCards, kCard, kRamFolder, kRam, kRomFolder, kRom, kInfo } kind = kNone;
    int volume = -1;       // volume index (kCard)
    std::string cardPath;  // handheld text, "/" for the volume's root (kCard)
    std::string name;      // the file name (kRam, kRom)
};

// One line of a cached card listing. Size and dates start unknown and are filled in by ReadSizes
// when an attribute request needs them; a date of 0 means unknown.
struct HandheldFs::CardEntry {
    std::string name;  // handheld text
    std::uint32_t attributes = 0;
    std::int64_t size = -1;  // -1: not read yet
    std::time_t created = 0;
    std::time_t modified = 0;
    bool IsFolder() const { return (attributes & device::kCardAttrFolder) != 0; }
};

// A cached listing. sizesRead marks that the details were asked for once, so a file whose size did
// not come back does not cause the request again. Pointers from Find hold until the listing grows
// or ForgetCard drops it.
struct HandheldFs::CardFolder {
    std::vector<CardEntry> entries;
    bool sizesRead = false;
    CardEntry* Find(const std::string& name) {
        auto it =
            std::find_if(entries.begin(), entries.end(), [&](const CardEntry& e) { return e.name == name; });
        return it == entries.end() ? nullptr : &*it;
    }
};

// Lives inside the vector behind ram_ or rom_, so a pointer to a RAM entry is dead once ForgetRam
// has run.
struct HandheldFs::Database {
    device::RowItem row;
    std::string fileName;
    fs::path local;  // the downloaded file, alone in a spool folder; empty until fetched
};

// What one handle stands for. A card file is read through reader, info.txt from text, and the
// other kinds through fd on a local file. Written data stays in the spool file until Flush sends
// it; dirty marks that there is something to send.
struct HandheldFs::OpenFile {
    enum Kind { kText, kCardRead, kCardWrite, kDatabaseRead, kDatabaseWrite } kind = kText;
    std::string path;  // the path in the mounted folder
    int volume = -1;
    std::string folder;  // card folder (handheld text)
    std::string name;    // card file name (handheld text) or the name written into /ram
    std::uint32_t attributes = 0;
    std::unique_ptr<device::CardFileReader> reader;
    fs::path local;
    bool ownsLocal = false;  // a spool file, removed with the handle
    std::unique_ptr<UniqueFd> fd;
    bool dirty = false;
    std::string text;
    ~OpenFile() {
        // Closes the descriptor before its file is removed. A downloaded database is shared with
        // the database list, so a handle reading it does not own the file and leaves it there.
        fd.reset();
        std::error_code ec;
        if (ownsLocal && !local.empty()) fs::remove(local, ec);
    }
};

HandheldFs::HandheldFs(DeviceSession& session)
    : session_(session), lastRequest_(std::chrono::steady_clock::now()), started_(std::time(nullptr)) {
    // The text is taken once, at mount time, so the size GetAttr gives and the bytes Read returns
    // belong together.
    infoText_ = DeviceInfoText(session);
    const device::SharedState& state = session.State();
    for (int i = 0; i < device::kVolumeSlots; ++i) {
        // A reference of 0 marks a slot without a card. The list is built once, so the folders
        // under /cards stay the same for the life of the mount.
        if (state.volumeRefs[std::size_t(i)] == 0) continue;
        std::string name = palm::PalmToUtf8(device::CardFolderName(state.volumes[std::size_t(i)].label));
        // Two cards of the same label each get a folder.
        bool taken =
            std::any_of(volumes_.begin(), volumes_.end(), [&](const auto& v) { return v.first == name; });
        // i counts slots from 0: if slots 0 and 1 both carry the label "Photos", the folders are
        // "Photos" and "Photos (2)".
        if (taken) name += " (" + std::to_string(i + 1) + ")";
        volumes_.emplace_back(name, i);
    }
    std::error_code ec;
    char pattern[] = "tallow-mount-XXXXXX";
    fs::path base = fs::path(platform::GetTempFolder());
    std::string templ = (base / pattern).string();
    // mkdtemp fills in the X characters in place and makes a folder that belongs to the user
    // alone. On failure spool_ stays empty, and NewSpool and FetchDatabase then answer -EIO while
    // listings still work.
    if (char* made = ::mkdtemp(templ.data())) spool_ = made;
}

HandheldFs::~HandheldFs() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handles_.clear();  // closes the card files still open
    ram_.reset();
    rom_.reset();
    std::error_code ec;
    // The spool folder goes last, after the handles that may still have files open in it.
    if (!spool_.empty()) fs::remove_all(spool_, ec);
}

// ---- helpers ------------------------------------------------------------------

HandheldFs::Place HandheldFs::Locate(const std::string& path) const {
    // Works on the text and the volume list alone. "/cards/Photos/DCIM/a.jpg" becomes kCard with
    // the volume of "Photos" and the card path "/DCIM/a.jpg"; a path that fits no pattern, such as
    // "/ram/a/b", keeps kNone.
    Place place;
    const std::vector<std::string> parts = Components(path);
    if (parts.empty()) {
        place.kind = Place::kRoot;
        return place;
    }
    // Dot components are refused instead of resolved, so a card path cannot climb out of its
    // volume.
    for (const auto& part : parts)
        if (part == "." || part == "..") return place;
    if (parts[0] == "info.txt" && parts.size() == 1) {
        place.kind = Place::kInfo;
    } else if (parts[0] == "ram" || parts[0] == "rom") {
        const bool rom = parts[0] == "rom";
        if (parts.size() == 1) {
            place.kind = rom ? Place::kRomFolder : Place::kRamFolder;
        } else if (parts.size() == 2) {
            place.kind = rom ? Place::kRom : Place::kRam;
            place.name = parts[1];
        }
    } else if (parts[0] == "cards") {
        if (parts.size() == 1) {
            place.kind = Place::kCards;
            return place;
        }
        auto v = std::find_if(volumes_.begin(), volumes_.end(),
                              [&](const auto& e) { return e.first == parts[1]; });
        if (v == volumes_.end()) return place;
        place.kind = Place::kCard;
        place.volume = v->second;
        place.cardPath = "/";
        for (std::size_t i = 2; i < parts.size(); ++i)
            place.cardPath = Join(place.cardPath, palm::Utf8ToPalm(parts[i]));
    }
    return place;
}

void HandheldFs::Touch() {
    // The steady clock keeps the quiet time right when the computer's date is changed.
    lastRequest_ = std::chrono::steady_clock::now();
}

// Called after work on the link. It restarts the quiet time and lets a broken link win over the
// result, since the outcome of such a request is not known. Done(0) is the plain test for the
// link.
int HandheldFs::Done(int result) {
    Touch();
    if (!session_.Connection().IsLinkBroken()) return result;
    // The message comes once, while later requests still get their -EIO.
    if (!linkLostShown_) {
        linkLostShown_ = true;
        std::fprintf(stderr,
                     "tallow-cli mount: the link to the handheld was lost; every request now fails "
                     "(unmount with fusermount3 -u)\n");
    }
    return -EIO;
}

// The workers take the card from the shared state, so this has to run before a card job, also when
// the listing before it came from the cache.
int HandheldFs::SelectVolume(int volume) {
    device::SharedState& state = session_.State();
    state.currentVolume = volume;
    return device::CurrentVolumeRef(state) == 0 ? -ENODEV : 0;
}

int HandheldFs::NewSpool(fs::path* path) {
    if (spool_.empty()) return -EIO;
    *path = spool_ / ("spool-" + std::to_string(nextTemp_++));
    // O_EXCL makes sure that the file is new. The descriptor closes on return, and the caller
    // opens the path again in the mode it needs.
    UniqueFd fd(::open(path->c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600));
    return fd.Get() < 0 ? -errno : 0;
}

// The map owns the file; erasing its entry closes the file and removes a spool file with it.
std::uint64_t HandheldFs::AddHandle(std::unique_ptr<OpenFile> file) {
    const std::uint64_t handle = nextHandle_++;
    handles_[handle] = std::move(file);
    return handle;
}

// Null for a number that is unknown or already released; Read, Write and Flush turn that into
// -EBADF.
HandheldFs::OpenFile* HandheldFs::Handle(std::uint64_t handle) {
    auto it = handles_.find(handle);
    return it == handles_.end() ? nullptr : it->second.get();
}

// ---- cards ------------------------------------------------------------------------

int HandheldFs::ListCard(int volume, const std::string& folder, CardFolder** out) {
    // Listings are cached by volume and folder until ForgetCard drops them, so repeated walks down
    // a path cost no further device requests. *out points into the cache.
    auto key = std::make_pair(volume, folder);
    if (auto it = cardFolders_.find(key); it != cardFolders_.end()) {
        *out = it->second.get();
        return 0;
    }
    if (int r = SelectVolume(volume); r < 0) return r;
    device::SharedState& state = session_.State();
    state.workerCardFolder = folder;
    state.resultList.clear();
    // An empty folder and a failed listing both give no rows; the failure count tells them apart
    // below.
    const int failuresBefore = session_.Failures();
    session_.Run(device::ListCardFolderWorker, "Reading card folder", device::JobKind::kForeground);
    // Taken out of the shared state at once, because the clean-up below runs other workers that
    // use the same resultList.
    device::RowList rows = std::move(state.resultList);
    state.resultList.clear();
    if (int r = Done(0); r < 0) return r;
    // The worker lists the root instead of a folder that is gone.
    if (state.workerCardFolder != folder) return -ENOENT;
    if (rows.empty() && session_.Failures() != failuresBefore) return -EIO;

    auto listed = std::make_unique<CardFolder>();
    std::vector<std::string> unfinished, finished;
    for (const auto& row : rows) {
        const std::string name = row.Name();
        if (name == ".." || name == "." || name.empty()) continue;
        // Names of uploads in progress are hidden but left alone; otherwise the listing inside
        // UploadCard would remove or rename the very file it is putting in place.
        const bool ours = uploading_.count(Join(folder, name)) > 0;
        if (StartsWith(name, kPartPrefix)) {
            if (!ours) unfinished.push_back(name);
        } else if (StartsWith(name, kDonePrefix)) {
            if (!ours) finished.push_back(name);
        } else {
            CardEntry entry;
            entry.name = name;
            entry.attributes = row.cardAttributes;
            // A folder's size counts as known, so nothing asks the handheld for it.
            if (entry.IsFolder()) entry.size = 0;
            listed->entries.push_back(entry);
        }
    }
    // What a lost link left behind.
    for (const auto& name : unfinished) DeleteOnCard(volume, Join(folder, name));
    // ".~tallow-done-a.jpg" with no "a.jpg" beside it means that the old file was deleted but the
    // last rename did not happen, so the new file takes its name here. With "a.jpg" present, that
    // file stays and the hidden one is deleted.
    for (const auto& name : finished) {
        const std::string target = name.substr(std::string(kDonePrefix).size());
        if (!target.empty() && !listed->Find(target) && RenameOnCard(volume, folder, name, target, 0) == 0) {
            // The folder is not read again: the recovered file enters with its size unknown and
            // can get it from ReadSizes.
            CardEntry entry;
            entry.name = target;
            listed->entries.push_back(entry);
        } else {
            DeleteOnCard(volume, Join(folder, name));
        }
    }
    cardFolders_.erase(key);  // the clean-up above may have listed it meanwhile
    *out = (cardFolders_[key] = std::move(listed)).get();
    return 0;
}

// Must follow a change to the folder on the card. It frees the CardFolder, so entry pointers taken
// from it must not be used afterwards.
void HandheldFs::ForgetCard(int volume, const std::string& folder) {
    cardFolders_.erase(std::make_pair(volume, folder));
}

// Reads the details of the whole folder in one job, so a file manager asking about file after file
// causes one request instead of many.
int HandheldFs::ReadSizes(int volume, const std::string& folder, CardFolder& listed) {
    // Set before the attempt, so a failure is not repeated for each file of the folder. A fresh
    // listing starts with it unset.
    listed.sizesRead = true;
    device::SharedState& state = session_.State();
    state.detailsList.clear();
    for (const auto& e : listed.entries)
        if (!e.IsFolder() && e.size < 0) state.detailsList.emplace_back(e.name, e.attributes);
    if (state.detailsList.empty()) return 0;
    if (int r = SelectVolume(volume); r < 0) return r;
    state.workerCardFolder = folder;
    session_.Run(device::ReadCardDetailsWorker, "Reading details", device::JobKind::kBackground);
    for (const auto& row : state.detailsList) {
        if (CardEntry* e = listed.Find(row.Name())) {
            // Values the handheld did not deliver leave the entry unknown instead of replacing it
            // with a negative size or an empty date.
            if (row.totalSize >= 0) e->size = row.totalSize;
            if (row.info.created > 0) e->created = static_cast<std::time_t>(row.info.created);
            if (row.info.modified > 0) e->modified = static_cast<std::time_t>(row.info.modified);
        }
    }
    state.detailsList.clear();
    return Done(0);
}

// Walks the path by calling itself on the parent: for "/a/b" it checks that "/a" is a folder, then
// looks for "b" in its listing. Apart from the root, *out points into a cached listing and lasts
// until ForgetCard drops that listing.
int HandheldFs::FindCard(int volume, const std::string& cardPath, CardEntry** out, bool withSize) {
    // No listing names the root, so one fixed entry stands for it on all cards; callers must not
    // change it.
    static CardEntry root{"/", device::kCardAttrFolder, 0, 0, 0};
    if (cardPath == "/") {
        *out = &root;
        return 0;
    }
    const std::string folder = ParentOf(cardPath);
    if (folder != "/") {
        CardEntry* parent = nullptr;
        if (int r = FindCard(volume, folder, &parent, false); r < 0) return r;
        if (!parent->IsFolder()) return -ENOTDIR;
    }
    CardFolder* listed = nullptr;
    if (int r = ListCard(volume, folder, &listed); r < 0) return r;
    CardEntry* entry = listed->Find(NameOf(cardPath));
    if (!entry) return -ENOENT;
    // Sizes are read on request alone, since opening, listing and renaming do without them.
    if (withSize && !entry->IsFolder() && entry->size < 0 && !listed->sizesRead) {
        if (int r = ReadSizes(volume, folder, *listed); r < 0) return r;
        entry = listed->Find(NameOf(cardPath));
        if (!entry) return -ENOENT;
    }
    *out = entry;
    return 0;
}

int HandheldFs::DeleteOnCard(int volume, const std::string& cardPath) {
    if (int r = SelectVolume(volume); r < 0) return r;
    device::SharedState& state = session_.State();
    device::DeviceConnection& c = session_.Connection();
    c.items.Clear();
    // The worker gets the path relative to workerCardFolder, here the root: "/DCIM/a.jpg" is
    // passed as "DCIM/a.jpg". Callers must not pass the root itself.
    c.items.Add(cardPath.substr(1));
    state.workerCardFolder = "/";
    state.resultList.clear();
    session_.Run(device::DeleteCardFilesWorker, "Delete...");
    state.resultList.clear();
    // Two listings go: the one that names the item and, if the item was a folder, its own. This
    // comes before the link check, because the card may have changed even if the answer was lost.
    ForgetCard(volume, ParentOf(cardPath));
    ForgetCard(volume, cardPath);
    if (int r = Done(0); r < 0) return r;
    // Without an outcome nothing shows that the item was deleted, so it counts as a failure.
    if (state.outcomes.empty()) return -EIO;
    const device::ItemOutcome& o = state.outcomes.front();
    return o.status == device::ItemStatus::kDone ? 0 : ErrnoFor(o.code);
}

// Renames and sets attributes through one worker. An empty newName changes the attributes alone,
// as Chmod needs it; attributes is the full new set, not a difference to the old one.
int HandheldFs::RenameOnCard(int volume, const std::string& folder, const std::string& name,
                             const std::string& newName, std::uint32_t attributes) {
    if (int r = SelectVolume(volume); r < 0) return r;
    device::SharedState& state = session_.State();
    device::RowItem row(name, attributes);
    row.newName = newName;
    state.workerCardFolder = folder;
    state.resultList = {row};
    state.changedRows.clear();
    session_.Run(device::ChangeCardAttributesWorker, "Changing...", device::JobKind::kBackground);
    state.resultList.clear();
    state.changedRows.clear();
    ForgetCard(volume, folder);
    if (int r = Done(0); r < 0) return r;
    if (state.outcomes.empty()) return -EIO;
    const device::ItemOutcome& o = state.outcomes.front();
    if (newName.empty() || newName == name)
        return o.status == device::ItemStatus::kDone ? 0 : ErrnoFor(o.code);
    // The rename counts when the name changed (the attributes are the
    // helper's business and a refusal there leaves the name as it is).
    if (o.produced && o.produced->Name() == newName) return 0;
    // A job that reports no error but has not produced the new name is still a failed rename, so
    // it must not return 0.
    return o.code < 0 ? ErrnoFor(o.code) : -EIO;
}

// Replaces a card file in steps: upload under the part name, rename to the done name, delete the
// old file, rename to the real name. The old file is not touched before the new one is complete on
// the card, and the next listing of the folder tidies up after a link lost on the way.
int HandheldFs::UploadCard(OpenFile& file) {
    if (int r = SelectVolume(file.volume); r < 0) return r;
    device::DeviceConnection& c = session_.Connection();
    const std::uint16_t ref = device::CurrentVolumeRef(session_.State());
    const std::string folderSlash = file.folder == "/" ? "/" : file.folder + "/";
    // The process number and the counter keep the part names of parallel mounts and of repeated
    // uploads apart.
    const std::string part = kPartPrefix + std::to_string(::getpid()) + "-" + std::to_string(nextTemp_++);
    const std::string done = std::string(kDonePrefix + file.name).substr(0, kMaxCardName);
    // The hidden names of this upload are not left-overs of a lost link.
    struct Uploading {
        std::set<std::string>& names;
        std::vector<std::string> mine;
        // Runs on each way out of the function, so the hidden names of a failed upload become
        // left-overs that a listing may clean up.
        ~Uploading() {
            for (const auto& n : mine) names.erase(n);
        }
    } uploading{uploading_, {Join(file.folder, part), Join(file.folder, done)}};
    uploading_.insert(uploading.mine.begin(), uploading.mine.end());
    // The card file is written under the hidden name; a failed upload
    // removes it (when the link still carries the request).
    int existed = 0;
    int result = device::UploadFileToCard(c, ref, folderSlash, part, file.local.string(), &existed);
    // A generic error gets one more try; other errors, and a second failure, are final.
    if (result == kGenericFileError)
        result = device::UploadFileToCard(c, ref, folderSlash, part, file.local.string(), &existed);
    // The upload above bypasses the helpers that drop cached listings, so it is done here.
    ForgetCard(file.volume, file.folder);
    if (int r = Done(0); r < 0) return r;
    if (result < 0) return ErrnoFor(result);

    if (int r = RenameOnCard(file.volume, file.folder, part, done, 0); r < 0) {
        DeleteOnCard(file.volume, Join(file.folder, part));
        return r;
    }
    CardFolder* listed = nullptr;
    if (int r = ListCard(file.volume, file.folder, &listed); r < 0) return r;
    std::uint32_t attributes = 0;
    if (CardEntry* old = listed->Find(file.name)) {
        if (old->IsFolder()) {
            DeleteOnCard(file.volume, Join(file.folder, done));
            return -EISDIR;
        }
        // Copied now, because DeleteOnCard drops the listing that old points into. The new file
        // takes over the attributes of the one it replaces.
        attributes = old->attributes;
        if (int r = DeleteOnCard(file.volume, Join(file.folder, file.name)); r < 0) {
            DeleteOnCard(file.volume, Join(file.folder, done));
            return r;
        }
    }
    // If this last rename fails, the data stays on the card under the done name, and the next
    // listing tries to put it in place.
    if (int r = RenameOnCard(file.volume, file.folder, done, file.name, attributes); r < 0) return r;
    file.attributes = attributes;
    return 0;
}

// ---- databases ----------------------------------------------------------------------

int HandheldFs::ListDatabases(bool rom, std::vector<Database>** out) {
    // A reference to the cache pointer, so one body serves both memories. ROM is read once per
    // mount; RAM is read again after ForgetRam.
    std::unique_ptr<std::vector<Database>>& cache = rom ? rom_ : ram_;
    if (!cache) {
        device::RowList rows = session_.ReadList(rom ? device::kMemoryRom : device::kMemoryRam);
        if (int r = Done(0); r < 0) return r;
        // Each database a file of its own, named as a download of them all
        // names them ("To_Do (2).PDB" beside "To_Do.PDB"). A RAM database
        // listed before keeps its file name, so that a path a program holds
        // goes on naming the same database after an install or a delete
        // beside it; the others take their names after them.
        device::DesktopNames names;
        std::vector<std::string> fileNames(rows.size());
        // Names given earlier are reserved in the first pass, and new databases choose among what
        // is left in the second. A newcomer that would also be "To_Do.PDB" thus becomes "To_Do
        // (2).PDB", even if the handheld lists it first.
        for (const bool earlier : {true, false}) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // ROM has no remembered names; end() sends its rows through the second pass.
                const auto given = rom ? ramNames_.end() : ramNames_.find(rows[i].info.Name());
                if ((given != ramNames_.end()) != earlier) continue;
                fileNames[i] = names.Assign(rows[i], earlier ? given->second : std::string());
            }
        }
        auto list = std::make_unique<std::vector<Database>>();
        std::map<std::string, std::string> given;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The names are copied before the row and the file name are moved into the list; the
            // other order would read moved-from values.
            given.emplace(rows[i].info.Name(), fileNames[i]);
            list->push_back(Database{std::move(rows[i]), std::move(fileNames[i]), {}});
        }
        // Replaced as a whole, so databases that are gone free their file names.
        if (!rom) ramNames_ = std::move(given);
        cache = std::move(list);
    }
    *out = cache.get();
    return 0;
}

// An alias wins over a file name, as it is the name a program has written itself. An alias whose
// database is no longer listed falls through to the file names.
int HandheldFs::FindDatabase(bool rom, const std::string& name, Database** out) {
    std::vector<Database>* list = nullptr;
    if (int r = ListDatabases(rom, &list); r < 0) return r;
    auto it = list->end();
    if (!rom)
        if (auto alias = aliases_.find(name); alias != aliases_.end())
            it = std::find_if(list->begin(), list->end(),
                              [&](const Database& d) { return d.row.info.Name() == alias->second; });
    if (it == list->end())
        it = std::find_if(list->begin(), list->end(), [&](const Database& d) { return d.fileName == name; });
    if (it == list->end()) return -ENOENT;
    *out = &*it;
    return 0;
}

// Needed after an install or a delete in RAM, when both the rows and the downloaded files may be
// out of date.
void HandheldFs::ForgetRam() {
    if (!ram_) return;
    std::error_code ec;
    // A download sits in a folder of its own, so the parent folder goes with it. A handle still
    // reading the file keeps its data, as an unlinked file lives until its last descriptor closes.
    for (const Database& db : *ram_)
        if (!db.local.empty()) fs::remove_all(db.local.parent_path(), ec);
    ram_.reset();
}

int HandheldFs::FetchDatabase(bool rom, Database& db) {
    std::error_code ec;
    // A database is downloaded once and kept with its list entry; a local file that has vanished
    // is fetched again.
    if (!db.local.empty() && fs::exists(db.local, ec)) return 0;
    if (spool_.empty()) return -EIO;
    // A folder of its own: look-alike databases are downloaded under one
    // file name.
    const fs::path folder = spool_ / (rom ? "rom" : "ram") / std::to_string(nextTemp_++);
    fs::create_directories(folder, ec);
    device::SharedState& state = session_.State();
    device::DeviceConnection& c = session_.Connection();
    c.items.Clear();
    c.items.AddRow(db.row.index, db.row.info.Name());
    state.downloadSnapshot = {db.row};
    state.targetFolder = folder.string();
    state.resultList.clear();
    session_.Run(device::DownloadDatabasesWorker, "Downloading...");
    device::RowList saved = std::move(state.resultList);
    state.resultList.clear();
    state.downloadSnapshot.clear();
    if (int r = Done(0); r < 0) return r;
    if (saved.empty()) {
        // Nothing was saved: the first failed item gives the reason, and without one the answer is
        // -EIO.
        for (const auto& o : state.outcomes)
            if (o.status == device::ItemStatus::kFailed) return ErrnoFor(o.code);
        return -EIO;
    }
    // In the rows this worker leaves behind, cardName holds the path of the local file.
    db.local = saved.front().cardName;
    return 0;
}

int HandheldFs::InstallDatabase(OpenFile& file) {
    device::SharedState& state = session_.State();
    device::DeviceConnection& c = session_.Connection();
    std::string installed;  // the database's name
    {
        // The block closes the file again before the worker opens it by path. Opening it here also
        // turns away other kinds of file before the handheld is asked.
        auto stream = palm::DbFileStream::OpenForReading(file.local);
        if (!stream) return -EINVAL;  // not a database file
        installed = stream->Info().Name();
    }
    c.items.Clear();
    c.items.Add(file.local.string());
    state.targetFolder = platform::IconsFolder().string();
    state.resultList.clear();
    session_.Run(device::InstallFilesWorker, "Upload...");
    state.resultList.clear();
    // Dropped whatever the outcome, as an install that failed part-way may have changed the RAM
    // too.
    ForgetRam();
    if (int r = Done(0); r < 0) return r;
    if (state.outcomes.empty()) return -EIO;
    const device::ItemOutcome& o = state.outcomes.front();
    if (o.status != device::ItemStatus::kDone) return ErrnoFor(o.code);
    // The database keeps the name it carries: the name written here stays
    // an alias of it, so that the program that wrote it finds it. Its file
    // name is known once the list is read again (a lost link fails the
    // next request, not this finished install).
    std::vector<Database>* list = nullptr;
    ListDatabases(false, &list);
    const auto given = ramNames_.find(installed);
    // Aliases are looked up first, so an old alias spelled like this database's file name would
    // hide it and is removed.
    if (given != ramNames_.end()) aliases_.erase(given->second);
    // A file written as "copy.pdb" that carries MemoDB and is listed as "MemoDB.PDB" gets the
    // alias "copy.pdb"; written as "MemoDB.PDB" it needs none.
    if (given == ramNames_.end() || given->second != file.name) aliases_[file.name] = installed;
    return 0;
}

// ---- the operations ---------------------------------------------------------------

int HandheldFs::GetAttr(const std::string& path, NodeStat& out) {
    // The lock is recursive because operations call each other, as Truncate calls Open and Flush.
    // It also covers the session's shared state, so two requests cannot mix their device jobs.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    out = NodeStat{};
    out.created = out.modified = started_;
    // Files open for writing come first and answer from their spool file: a created file is not on
    // the handheld yet, and a changed one may have another size there.
    for (const auto& [h, file] : handles_) {
        if (file->path != path ||
            (file->kind != OpenFile::kCardWrite && file->kind != OpenFile::kDatabaseWrite))
            continue;
        struct stat st {};
        if (::fstat(file->fd->Get(), &st) == 0) out.size = std::uint64_t(st.st_size);
        return 0;
    }
    const Place place = Locate(path);
    switch (place.kind) {
        case Place::kNone:
            return -ENOENT;
        case Place::kRoot:
        case Place::kCards:
        case Place::kRamFolder:
            out.folder = true;
            return 0;
        case Place::kRomFolder:
            out.folder = true;
            out.readOnly = true;
            return 0;
        case Place::kInfo:
            out.size = infoText_.size();
            out.readOnly = true;
            return 0;
        case Place::kCard: {
            CardEntry* entry = nullptr;
            if (int r = FindCard(place.volume, place.cardPath, &entry, true); r < 0) return r;
            out.folder = entry->IsFolder();
            // The read-only attribute counts for files alone; card folders are shown as writable.
            out.readOnly = !out.folder && (entry->attributes & palm::kCardAttrReadOnly);
            // out.size is unsigned, so the unknown size -1 becomes 0, and sizeKnown tells it from
            // an empty file.
            out.size = entry->size > 0 ? std::uint64_t(entry->size) : 0;
            out.sizeKnown = entry->size >= 0;
            out.created = entry->created ? entry->created : started_;
            out.modified = entry->modified ? entry->modified : started_;
            return 0;
        }
        case Place::kRam:
        case Place::kRom: {
            const bool rom = place.kind == Place::kRom;
            Database* db = nullptr;
            if (int r = FindDatabase(rom, place.name, &db); r < 0) return r;
            // The size of the file is known once it has been made.
            if (int r = FetchDatabase(rom, *db); r < 0) return r;
            std::error_code ec;
            out.size = fs::file_size(db->local, ec);
            out.readOnly = rom;
            // Negative dates are raised to 0 before the conversion.
            out.created = static_cast<std::time_t>(std::max<palm::DesktopTime>(0, db->row.info.created));
            out.modified = static_cast<std::time_t>(std::max<palm::DesktopTime>(0, db->row.info.modified));
            return 0;
        }
    }
    return -ENOENT;
}

int HandheldFs::ReadDir(const std::string& path, std::vector<DirEntry>& out) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    out.clear();
    const Place place = Locate(path);
    // Adds files open for writing that the handheld does not list yet, so a copy in progress shows
    // in its folder. For "/ram/a.pdb" the folder is "/ram" and the name "a.pdb"; a name already
    // listed is not added twice.
    auto addPending = [&] {
        for (const auto& [h, file] : handles_) {
            if (file->kind != OpenFile::kCardWrite && file->kind != OpenFile::kDatabaseWrite) continue;
            const std::size_t slash = file->path.find_last_of('/');
            const std::string folder = file->path.substr(0, slash == 0 ? 1 : slash);
            const std::string name = file->path.substr(slash + 1);
            if ((folder == path || (folder == "/" && path.empty())) &&
                std::none_of(out.begin(), out.end(), [&](const DirEntry& e) { return e.name == name; }))
                out.push_back({name, false});
        }
    };
    switch (place.kind) {
        case Place::kRoot:
            out = {{"cards", true}, {"ram", true}, {"rom", true}, {"info.txt", false}};
            return 0;
        case Place::kCards:
            for (const auto& v : volumes_) out.push_back({v.first, true});
            return 0;
        case Place::kCard: {
            CardEntry* entry = nullptr;
            if (int r = FindCard(place.volume, place.cardPath, &entry, false); r < 0) return r;
            if (!entry->IsFolder()) return -ENOTDIR;
            CardFolder* listed = nullptr;
            if (int r = ListCard(place.volume, place.cardPath, &listed); r < 0) return r;
            for (const auto& e : listed->entries) {
                // A name the desktop cannot show as one component is left out.
                auto parts = device::SafeCardComponents(e.name);
                if (!parts || parts->size() != 1) continue;
                out.push_back({palm::PalmToUtf8(e.name), e.IsFolder()});
            }
            addPending();
            return 0;
        }
        case Place::kRamFolder:
        case Place::kRomFolder: {
            std::vector<Database>* list = nullptr;
            if (int r = ListDatabases(place.kind == Place::kRomFolder, &list); r < 0) return r;
            // Aliases are not added here; a database is listed under its file name.
            for (const auto& db : *list) out.push_back({db.fileName, false});
            if (place.kind == Place::kRamFolder) addPending();
            return 0;
        }
        case Place::kInfo:
        case Place::kRam:
        case Place::kRom:
            return -ENOTDIR;
        case Place::kNone:
            break;
    }
    return -ENOENT;
}

// Reading uses the card file or the downloaded database directly, while writing works on a spool
// file that Flush sends. The handle is added at the very end, so an error on the way just destroys
// file and leaves no entry.
int HandheldFs::Open(const std::string& path, int flags, std::uint64_t* handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const bool write = (flags & O_ACCMODE) != O_RDONLY;
    const bool truncate = (flags & O_TRUNC) != 0;
    const Place place = Locate(path);
    auto file = std::make_unique<OpenFile>();
    file->path = path;
    auto openLocal = [&](const fs::path& local, bool owns, int mode) {
        file->local = local;
        file->ownsLocal = owns;
        file->fd = std::make_unique<UniqueFd>(::open(local.c_str(), mode | O_CLOEXEC));
        return file->fd->Get() < 0 ? -errno : 0;
    };
    // Writers get a copy, because edits to the downloaded file itself would show in the cached
    // database before an install succeeded. With O_TRUNC the spool file stays empty, and source
    // may then be an empty path.
    auto spoolFrom = [&](const fs::path& source) {
        fs::path spool;
        if (int r = NewSpool(&spool); r < 0) return r;
        std::error_code ec;
        if (!source.empty() && !truncate)
            fs::copy_file(source, spool, fs::copy_options::overwrite_existing, ec);
        if (ec) return -EIO;
        return openLocal(spool, true, O_RDWR);
    };
    switch (place.kind) {
        case Place::kInfo:
            if (write) return -EACCES;
            file->kind = OpenFile::kText;
            file->text = infoText_;
            break;
        case Place::kRom:
        case Place::kRam: {
            const bool rom = place.kind == Place::kRom;
            if (rom && write) return -EACCES;
            Database* db = nullptr;
            if (int r = FindDatabase(rom, place.name, &db); r < 0) return r;
            // Content that is about to be thrown away is not downloaded.
            if (!truncate || !write)
                if (int r = FetchDatabase(rom, *db); r < 0) return r;
            if (write) {
                file->kind = OpenFile::kDatabaseWrite;
                file->name = place.name;
                // Truncating is a change by itself: without the mark, an open with O_TRUNC and no
                // write would send nothing at Flush.
                file->dirty = truncate;
                if (int r = spoolFrom(db->local); r < 0) return r;
            } else {
                file->kind = OpenFile::kDatabaseRead;
                if (int r = openLocal(db->local, false, O_RDONLY); r < 0) return r;
            }
            break;
        }
        case Place::kCard: {
            CardEntry* entry = nullptr;
            if (int r = FindCard(place.volume, place.cardPath, &entry, false); r < 0) return r;
            if (entry->IsFolder()) return -EISDIR;
            file->volume = place.volume;
            file->folder = ParentOf(place.cardPath);
            file->name = NameOf(place.cardPath);
            file->attributes = entry->attributes;
            // FindCard may have answered from the cache, with another card still selected in the
            // shared state.
            if (int r = SelectVolume(place.volume); r < 0) return r;
            if (!write) {
                file->kind = OpenFile::kCardRead;
                file->reader = std::make_unique<device::CardFileReader>();
                const int r = file->reader->Open(session_.Connection(),
                                                 device::CurrentVolumeRef(session_.State()), place.cardPath);
                // The link is checked first, so its loss shows as -EIO; r counts just on a working
                // link.
                if (int lost = Done(0); lost < 0) return lost;
                if (r < 0) return ErrnoFor(r);
                break;
            }
            if (entry->attributes & palm::kCardAttrReadOnly) return -EACCES;
            file->kind = OpenFile::kCardWrite;
            file->dirty = truncate;
            fs::path spool;
            if (int r = NewSpool(&spool); r < 0) return r;
            if (!truncate) {
                // Changing a file in place: its content comes first.
                const int r = device::DownloadCardFile(session_.Connection(),
                                                       device::CurrentVolumeRef(session_.State()),
                                                       spool.string(), place.cardPath);
                if (int lost = Done(0); lost < 0) return lost;
                if (r < 0) return ErrnoFor(r);
            }
            if (int r = openLocal(spool, true, O_RDWR); r < 0) return r;
            break;
        }
        case Place::kRoot:
        case Place::kCards:
        case Place::kRamFolder:
        case Place::kRomFolder:
            return -EISDIR;
        case Place::kNone:
            return -ENOENT;
    }
    *handle = AddHandle(std::move(file));
    return 0;
}

// Makes nothing on the handheld yet: the new file lives in the spool and in handles_, where
// GetAttr and ReadDir find it, until a Flush sends it.
int HandheldFs::Create(const std::string& path, std::uint64_t* handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Place place = Locate(path);
    auto file = std::make_unique<OpenFile>();
    file->path = path;
    file->dirty = true;  // an empty file is made too
    if (place.kind == Place::kRam) {
        file->kind = OpenFile::kDatabaseWrite;
        file->name = place.name;
    } else if (place.kind == Place::kCard && place.cardPath != "/") {
        const std::string folder = ParentOf(place.cardPath);
        const std::string name = NameOf(place.cardPath);
        if (name.size() > kMaxCardName) return -ENAMETOOLONG;
        // A file under these prefixes would be taken for the left-over of an upload and removed or
        // renamed by a later listing.
        if (StartsWith(name, kPartPrefix) || StartsWith(name, kDonePrefix)) return -EINVAL;
        CardEntry* parent = nullptr;
        if (int r = FindCard(place.volume, folder, &parent, false); r < 0) return r;
        if (!parent->IsFolder()) return -ENOTDIR;
        file->kind = OpenFile::kCardWrite;
        file->volume = place.volume;
        file->folder = folder;
        file->name = name;
    } else {
        return place.kind == Place::kNone ? -ENOENT : -EACCES;
    }
    fs::path spool;
    if (int r = NewSpool(&spool); r < 0) return r;
    file->local = spool;
    file->ownsLocal = true;
    file->fd = std::make_unique<UniqueFd>(::open(spool.c_str(), O_RDWR | O_CLOEXEC));
    if (file->fd->Get() < 0) return -errno;
    *handle = AddHandle(std::move(file));
    return 0;
}

int HandheldFs::Read(std::uint64_t handle, char* data, std::size_t size, std::uint64_t offset) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    OpenFile* file = Handle(handle);
    if (!file) return -EBADF;
    // At most 1 << 24 bytes (16 MB) in one call, so the count fits the int result and the 32-bit
    // argument of ReadAt.
    size = std::min<std::size_t>(size, 1 << 24);
    switch (file->kind) {
        case OpenFile::kText: {
            // Reading at or past the end gives 0; the test also keeps the unsigned subtraction
            // below from wrapping round.
            if (offset >= file->text.size()) return 0;
            const std::size_t n = std::min<std::size_t>(size, file->text.size() - offset);
            std::copy_n(file->text.data() + offset, n, data);
            return static_cast<int>(n);
        }
        case OpenFile::kCardRead: {
            const int r = file->reader->ReadAt(offset, reinterpret_cast<std::uint8_t*>(data),
                                               static_cast<std::uint32_t>(size));
            if (int lost = Done(0); lost < 0) return lost;
            return r < 0 ? ErrnoFor(r) : r;
        }
        default: {
            // pread takes the offset with the call, so parallel readers of one handle do not
            // disturb a shared position.
            const ssize_t n = ::pread(file->fd->Get(), data, size, static_cast<off_t>(offset));
            return n < 0 ? -errno : static_cast<int>(n);
        }
    }
}

// Touches the local spool file alone; errors of the handheld show up later, at Flush.
int HandheldFs::Write(std::uint64_t handle, const char* data, std::size_t size, std::uint64_t offset) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    OpenFile* file = Handle(handle);
    if (!file || (file->kind != OpenFile::kCardWrite && file->kind != OpenFile::kDatabaseWrite))
        return -EBADF;
    // Card files hold at most 2 GB (the transfers count in 31 bits).
    if (file->kind == OpenFile::kCardWrite && offset + size > 0x7FFFFFFF) return -EFBIG;
    const ssize_t n = ::pwrite(file->fd->Get(), data, size, static_cast<off_t>(offset));
    if (n < 0) return -errno;
    file->dirty = true;
    return static_cast<int>(n);
}

int HandheldFs::Truncate(const std::string& path, std::uint64_t size, const std::uint64_t* handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    OpenFile* file = handle ? Handle(*handle) : nullptr;
    // A truncate by path must reach the spool file of a program that has it open for writing, or
    // that program's next flush would send back the old length.
    if (!file)
        for (auto& [h, open] : handles_)
            if (open->path == path &&
                (open->kind == OpenFile::kCardWrite || open->kind == OpenFile::kDatabaseWrite))
                file = open.get();
    if (file) {
        if (file->kind != OpenFile::kCardWrite && file->kind != OpenFile::kDatabaseWrite) return -EBADF;
        if (::ftruncate(file->fd->Get(), static_cast<off_t>(size)) != 0) return -errno;
        file->dirty = true;
        return 0;
    }
    // No open file: the file is rewritten with its new size.
    std::uint64_t temp = 0;
    // Size 0 opens with O_TRUNC and saves the download. Another size needs the old content first,
    // which ftruncate then cuts off or extends with zero bytes.
    if (int r = Open(path, O_RDWR | (size == 0 ? O_TRUNC : 0), &temp); r < 0) return r;
    OpenFile* opened = Handle(temp);
    int result = ::ftruncate(opened->fd->Get(), static_cast<off_t>(size)) == 0 ? 0 : -errno;
    opened->dirty = true;
    // No close follows for this temporary handle, so the change is sent here and its result goes
    // straight to the caller.
    if (result == 0) result = Flush(temp);
    handles_.erase(temp);
    return result;
}

int HandheldFs::Flush(std::uint64_t handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    OpenFile* file = Handle(handle);
    if (!file) return -EBADF;
    // FUSE may flush one handle several times, once for each duplicated descriptor that is closed;
    // an unchanged file is not sent again.
    if (!file->dirty) return 0;
    // One attempt per change: a failed upload is reported once, to the close
    // that caused it.
    file->dirty = false;
    // Brings out local write errors, such as a full disk, before the file goes to the handheld.
    if (::fsync(file->fd->Get()) != 0) return -errno;
    if (file->kind == OpenFile::kCardWrite) return UploadCard(*file);
    if (file->kind == OpenFile::kDatabaseWrite) return InstallDatabase(*file);
    return 0;
}

// FUSE ignores the result of a release, so sending changes belongs to Flush, whose errors a
// program can see. An unknown handle is no error here.
int HandheldFs::Release(std::uint64_t handle) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    handles_.erase(handle);  // closes the card file on the handheld
    Touch();
    return 0;
}

int HandheldFs::Unlink(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Place place = Locate(path);
    if (place.kind == Place::kCard && place.cardPath != "/") {
        CardEntry* entry = nullptr;
        if (int r = FindCard(place.volume, place.cardPath, &entry, false); r < 0) return r;
        if (entry->IsFolder()) return -EISDIR;
        if (entry->attributes & palm::kCardAttrReadOnly) return -EACCES;
        return DeleteOnCard(place.volume, place.cardPath);
    }
    if (place.kind == Place::kRam) {
        // An alias is an extra name: removing it leaves the database, which stays listed under its
        // file name.
        if (aliases_.erase(place.name)) return 0;
        Database* db = nullptr;
        if (int r = FindDatabase(false, place.name, &db); r < 0) return r;
        // Copied, since ForgetRam below frees the entry that db points to, and the aliases are
        // compared with the name after that.
        const std::string name = db->row.info.Name();
        device::SharedState& state = session_.State();
        device::DeviceConnection& c = session_.Connection();
        c.items.Clear();
        c.items.Add(name);
        state.resultList.clear();
        session_.Run(device::DeleteDatabasesWorker, "Delete...");
        state.resultList.clear();
        ForgetRam();
        // Aliases of this database go too; if kept, they would lead to a later database of the
        // same name.
        for (auto it = aliases_.begin(); it != aliases_.end();)
            it = it->second == name ? aliases_.erase(it) : std::next(it);
        if (int r = Done(0); r < 0) return r;
        if (state.outcomes.empty()) return -EIO;
        const device::ItemOutcome& o = state.outcomes.front();
        return o.status == device::ItemStatus::kDone ? 0 : ErrnoFor(o.code);
    }
    if (place.kind == Place::kNone) return -ENOENT;
    if (place.kind == Place::kRom || place.kind == Place::kInfo) return -EACCES;
    // What is left here are folders, which unlink must not remove.
    return -EISDIR;
}

int HandheldFs::Mkdir(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Place place = Locate(path);
    if (place.kind != Place::kCard) return place.kind == Place::kNone ? -ENOENT : -EACCES;
    if (place.cardPath == "/") return -EEXIST;
    if (NameOf(place.cardPath).size() > kMaxCardName) return -ENAMETOOLONG;
    const std::string folder = ParentOf(place.cardPath);
    CardEntry* parent = nullptr;
    if (int r = FindCard(place.volume, folder, &parent, false); r < 0) return r;
    if (!parent->IsFolder()) return -ENOTDIR;
    CardEntry* existing = nullptr;
    // Asked before the worker runs, so an existing file or folder gives a plain -EEXIST rather
    // than a device error.
    if (FindCard(place.volume, place.cardPath, &existing, false) == 0) return -EEXIST;
    if (int r = SelectVolume(place.volume); r < 0) return r;
    device::SharedState& state = session_.State();
    // This worker takes the full path of the new folder here, where the other jobs take the folder
    // they work in.
    state.workerCardFolder = place.cardPath;
    state.resultList.clear();
    session_.Run(device::NewCardFolderWorker, "New folder");
    state.resultList.clear();
    ForgetCard(place.volume, folder);
    if (int r = Done(0); r < 0) return r;
    if (state.outcomes.empty()) return -EIO;
    const device::ItemOutcome& o = state.outcomes.front();
    return o.status == device::ItemStatus::kDone ? 0 : ErrnoFor(o.code);
}

int HandheldFs::Rmdir(const std::string& path) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Place place = Locate(path);
    if (place.kind == Place::kNone) return -ENOENT;
    if (place.kind != Place::kCard || place.cardPath == "/") return -EACCES;
    CardEntry* entry = nullptr;
    if (int r = FindCard(place.volume, place.cardPath, &entry, false); r < 0) return r;
    if (!entry->IsFolder()) return -ENOTDIR;
    CardFolder* listed = nullptr;
    if (int r = ListCard(place.volume, place.cardPath, &listed); r < 0) return r;
    // rmdir must fail on a folder with content. The test is made here because the deletion goes
    // through the same worker as a file's.
    if (!listed->entries.empty()) return -ENOTEMPTY;
    return DeleteOnCard(place.volume, place.cardPath);
}

int HandheldFs::Rename(const std::string& from, const std::string& to, bool noReplace) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Place source = Locate(from);
    const Place target = Locate(to);
    // Within /ram a rename can move an alias and nothing else. This serves programs that write a
    // temporary file and rename it to the real name: the alias takes the new name, or is dropped
    // when that is the database's own file name.
    if (source.kind == Place::kRam && target.kind == Place::kRam) {
        if (auto alias = aliases_.find(source.name); alias != aliases_.end()) {
            const std::string database = alias->second;
            aliases_.erase(alias);
            const auto given = ramNames_.find(database);
            if (given == ramNames_.end() || given->second != target.name) aliases_[target.name] = database;
            return 0;
        }
        Database* db = nullptr;
        if (int r = FindDatabase(false, source.name, &db); r < 0) return r;
        // A database is named by what it carries, not by its file.
        return source.name == target.name ? 0 : -EPERM;
    }
    if (source.kind != Place::kCard || target.kind != Place::kCard) {
        if (source.kind == Place::kNone) return -ENOENT;
        // Tools such as mv answer -EXDEV by copying the file and deleting the source, which is the
        // way between cards and memory.
        return (source.kind == Place::kRom || target.kind == Place::kRom) ? -EACCES : -EXDEV;
    }
    if (source.volume != target.volume) return -EXDEV;
    if (source.cardPath == "/" || target.cardPath == "/") return -EBUSY;
    CardEntry* entry = nullptr;
    if (int r = FindCard(source.volume, source.cardPath, &entry, false); r < 0) return r;
    const bool folder = entry->IsFolder();
    // Read now, because the deletes and moves below can free the listing that entry points into.
    const std::uint32_t attributes = entry->attributes & ~device::kCardAttrFolder;
    const std::string fromFolder = ParentOf(source.cardPath), toFolder = ParentOf(target.cardPath);
    const std::string fromName = NameOf(source.cardPath), toName = NameOf(target.cardPath);
    if (source.cardPath == target.cardPath) return 0;
    if (toName.size() > kMaxCardName) return -ENAMETOOLONG;
    CardEntry* destFolder = nullptr;
    if (int r = FindCard(target.volume, toFolder, &destFolder, false); r < 0) return r;
    if (!destFolder->IsFolder()) return -ENOTDIR;
    CardEntry* existing = nullptr;
    if (FindCard(target.volume, target.cardPath, &existing, false) == 0) {
        if (noReplace) return -EEXIST;
        // A file and a folder cannot replace each other: a folder onto a file gives -ENOTDIR, a
        // file onto a folder -EISDIR.
        if (existing->IsFolder() != folder) return folder ? -ENOTDIR : -EISDIR;
        if (folder) return -EEXIST;  // a folder is never merged into another
        if (existing->attributes & palm::kCardAttrReadOnly) return -EACCES;
        if (int r = DeleteOnCard(target.volume, target.cardPath); r < 0) return r;
    }
    // A move keeps the file's name, so changing folder and name takes two jobs: "/a/x" to "/b/y"
    // goes to "/b/x" first and is then renamed to "y".
    std::string name = fromName;
    if (fromFolder != toFolder) {
        // The handheld moves by copying: a folder would leave two trees.
        if (folder) return -EXDEV;
        CardEntry* clash = nullptr;
        // If the target folder already holds an entry with the old name, the first of the two jobs
        // would collide with it.
        if (fromName != toName && FindCard(target.volume, Join(toFolder, fromName), &clash, false) == 0)
            return -EXDEV;
        if (int r = SelectVolume(source.volume); r < 0) return r;
        device::SharedState& state = session_.State();
        device::DeviceConnection& c = session_.Connection();
        c.items.Clear();
        c.items.Add(source.cardPath);
        state.workerCardFolder = toFolder == "/" ? "/" : toFolder + "/";
        state.resultList.clear();
        session_.Run(device::MoveIntoSubfolderWorker, "Move...");
        state.resultList.clear();
        // Both folders changed, and their listings must go before the link check, which may return
        // early.
        ForgetCard(source.volume, fromFolder);
        ForgetCard(source.volume, toFolder);
        if (int r = Done(0); r < 0) return r;
        // A handheld that cannot move (no helper to copy with) leaves the
        // file where it was: the program then copies and deletes it itself.
        if (state.outcomes.empty()) return -EXDEV;
        for (const auto& o : state.outcomes)
            if (o.status != device::ItemStatus::kDone) return -EXDEV;
    }
    // The file is in the target folder by now, still under its old name. The attributes are passed
    // again so that the rename keeps them.
    if (name != toName) return RenameOnCard(target.volume, toFolder, name, toName, attributes);
    return 0;
}

int HandheldFs::Chmod(const std::string& path, mode_t mode) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Place place = Locate(path);
    if (place.kind == Place::kNone) return -ENOENT;
    if (place.kind == Place::kRom || place.kind == Place::kInfo) return -EACCES;
    // The remaining places accept the call without effect, so copying tools that set modes do not
    // fail on them.
    if (place.kind != Place::kCard || place.cardPath == "/") return 0;
    CardEntry* entry = nullptr;
    if (int r = FindCard(place.volume, place.cardPath, &entry, false); r < 0) return r;
    if (entry->IsFolder()) return 0;  // a folder's attributes cannot be changed
    // Just the owner's write bit has a counterpart on the card: 0444 asks for read-only, 0644 for
    // writable, and the other bits are dropped.
    const bool readOnly = (mode & S_IWUSR) == 0;
    // The file is as wanted already, so no request goes over the link.
    if (readOnly == ((entry->attributes & palm::kCardAttrReadOnly) != 0)) return 0;
    std::uint32_t attributes = entry->attributes;
    attributes = readOnly ? (attributes | palm::kCardAttrReadOnly) : (attributes & ~palm::kCardAttrReadOnly);
    return RenameOnCard(place.volume, ParentOf(place.cardPath), NameOf(place.cardPath), "", attributes);
}

int HandheldFs::StatFs(const std::string& path, std::uint64_t* total, std::uint64_t* free) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const Place place = Locate(path);
    device::DeviceConnection& c = session_.Connection();
    // A path outside the cards, the root of the mount included, gets the figures of the handheld's
    // RAM.
    if (place.kind == Place::kCard) {
        if (int r = SelectVolume(place.volume); r < 0) return r;
        device::RefreshVolumeSize(session_.State(), c);
        if (int r = Done(0); r < 0) return r;
        // If usedBytes exceeds totalBytes, the free space below is given as 0 instead of a
        // difference below zero.
        const device::VolumeEntry& v = session_.State().volumes[std::size_t(place.volume)];
        *total = v.totalBytes;
        *free = v.totalBytes > v.usedBytes ? v.totalBytes - v.usedBytes : 0;
        return 0;
    }
    *total = c.storage.ramSize;
    *free = c.storage.freeRam;
    return 0;
}

void HandheldFs::KeepAlive(std::chrono::seconds idle) {
    // Does not wait: a held lock means that a request is under way, so the link needs no tickle
    // now, and the thread looks again a second later.
    std::unique_lock<std::recursive_mutex> guard(lock_, std::try_to_lock);
    if (!guard.owns_lock()) return;
    // With idle at 5 seconds and a look about each second, a tickle goes out some 5 to 6 seconds
    // after the last request.
    if (std::chrono::steady_clock::now() - lastRequest_ < idle) return;
    session_.Connection().KeepAlive();
    // Restarts the quiet time, so the next tickle waits as long again, and notices a link that
    // broke while no program asked for anything.
    Done(0);
}

}  // namespace cli::mount
