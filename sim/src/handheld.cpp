/*
 * Holds the simulated handheld: its databases, user record, features, ROM image and card volumes,
 * all in one State guarded by a mutex. Content comes in from database files, host folders or a
 * saved state folder, and is converted between PalmDbFile's form and the in-memory Database. RAM
 * databases and the user record are saved as a whole by SaveState, which Changed throttles and
 * FlushState completes. Card files take another path: each change is first made in the CardNode
 * tree and then mirrored to the host by WriteThrough, RemoveOnHost or RenameOnHost. Methods that
 * take mutex_ themselves must not be called from inside Locked.
 */
#include <palmdata/palm_db_file.h>
#include <platform/atomic_file.h>
#include <platform/utf8_path.h>
#include <sim/handheld.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <ctime>
#include <fstream>
#include <sstream>

#include "internal.h"
#include "temp_file.h"

namespace sim {

namespace fs = std::filesystem;

namespace {

// Card names match without regard to case. The four-iterator form of std::equal also compares
// lengths, and the casts matter because tolower is undefined for negative chars.
bool SameName(const std::string& a, const std::string& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower((unsigned char)x) == std::tolower((unsigned char)y);
    });
}

// Days since 1970-01-01 of a civil date, and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count to the year before, so a year starts in March and the leap day is
    // its last day. 1970-01-01 becomes year 1969, day 306 of that year, and gives 0.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The 399 makes the division round down for negative
    // years too: year -1 belongs to era -1, not 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The fraction gives the days before a month counted from March: 31 for April (155 / 5), 61
    // for May (308 / 5).
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}

// The inverse of DaysFromCivil, with the same March-based years and 400-year eras.
void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096, this is
    // 145999 / 365 = 399; without the corrections it would be 400, a year the era does not have.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = std::int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // mp counts months from March, so 0 to 9 are March to December and 10 and 11 are January and
    // February. These last two get their calendar year back two lines below. Day 306 gives mp 10,
    // d 1, m 1.
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// A host time as the handheld's clock shows it (local time): the local
// calendar date and time of t, counted as if they were UTC.
palm::PalmTime HostTimeToPalm(std::time_t t) {
    std::tm tm{};
    ::localtime_r(&t, &tm);
    using namespace std::chrono;
    // tm counts years from 1900 and months from 0. Going through sys_days turns the local date
    // into a day count without any time zone being applied a second time.
    const sys_days day = year(tm.tm_year + 1900) / month(unsigned(tm.tm_mon + 1)) / unsigned(tm.tm_mday);
    const std::int64_t local =
        std::int64_t(day.time_since_epoch().count()) * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return palm::PalmTime(std::uint64_t(local + palm::kPalmEpochOffset));
}

// A file time of the host as time_t.
std::time_t HostFileTime(fs::file_time_type t) {
    using namespace std::chrono;
    // file_clock may have another epoch than system_clock, so the time is converted through to_sys
    // rather than by its raw count.
    return system_clock::to_time_t(time_point_cast<system_clock::duration>(file_clock::to_sys(t)));
}

// symlink_status looks at the link itself, not its target. A path that does not exist is no
// symlink, so HostPath also accepts names that are about to be created.
bool IsSymlink(const fs::path& p) {
    std::error_code ec;
    return fs::is_symlink(fs::symlink_status(p, ec));
}

// The host path of a card path; empty when a component on the way is a
// symlink (never followed) or the volume has no host folder.
fs::path HostPath(const Volume& v, const std::vector<std::string>& components) {
    // With components {"DCIM", "a.jpg"} the result is hostFolder/DCIM/a.jpg; with {"..", "x"} it
    // is empty. No components at all give the host folder itself, which callers that delete or
    // rename must rule out.
    if (v.hostFolder.empty()) return {};
    fs::path p = v.hostFolder;
    for (const auto& c : components) {
        // A component must be one plain name. Both slashes are refused on every platform, so that
        // a name cannot add levels or step out of the host folder.
        if (c.empty() || c == "." || c == ".." || c.find_first_of("/\\") != std::string::npos) return {};
        p /= platform::PathFromUtf8(c);  // card names are UTF-8; Windows paths are not narrow UTF-8
        // Tested after each step, since a link in the middle of the path would lead out of the
        // folder just as one at its end would.
        if (IsSymlink(p)) return {};
    }
    return p;
}

// Walks down from the root by Child, so case does not matter. An empty path gives the root, a
// missing component null. The pointer is good only until the tree changes.
const CardNode* NodeAt(const Volume& v, const std::vector<std::string>& components) {
    const CardNode* n = &v.root;
    for (const auto& c : components) {
        n = n->Child(c);
        if (!n) return nullptr;
    }
    return n;
}

// Fills node with the contents of folder, calling itself for subfolders. Entries that cannot be
// examined are left out, and a folder that cannot be opened simply stays empty.
void LoadHostFolder(const fs::path& folder, CardNode& node, int depth) {
    std::error_code ec;
    // The volume's root is depth 0, so folders down to level 16 are read and one at level 17
    // appears empty. This bounds the recursion.
    if (depth > 16) return;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::path p = entry.path();
        if (IsSymlink(p)) continue;  // never followed: they may point anywhere
        auto c = std::make_unique<CardNode>();
        c->name = platform::Utf8FromPath(p.filename());
        std::error_code unreadable;
        // Taken with symlink_status so that the type checks below speak of the entry itself. The
        // node is added to the tree only at the end of the loop body, so each continue discards
        // it.
        const fs::file_status st = fs::symlink_status(p, unreadable);
        if (unreadable) continue;
        const fs::file_time_type written = fs::last_write_time(p, unreadable);
        if (unreadable) continue;
        // Only the last write time is read from the host, so it stands for both dates.
        c->created = c->modified = HostTimeToPalm(HostFileTime(written));
        if (fs::is_directory(st)) {
            c->attributes = palm::kCardAttrDirectory;
            LoadHostFolder(p, *c, depth + 1);
        } else if (fs::is_regular_file(st)) {
            c->attributes = palm::kCardAttrArchive;
            // A host file its owner may not write shows up as read-only on the card.
            if ((st.permissions() & fs::perms::owner_write) == fs::perms::none)
                c->attributes |= palm::kCardAttrReadOnly;
            std::ifstream in(p, std::ios::binary);
            c->data.assign(std::istreambuf_iterator<char>(in), {});
        } else {
            // Sockets, devices and other special files have no place on a card.
            continue;
        }
        node.children.push_back(std::move(c));
    }
    // directory_iterator gives no fixed order; sorting makes the listing the same on each run.
    // This order does heed case, unlike lookups by Child.
    std::sort(node.children.begin(), node.children.end(),
              [](const auto& a, const auto& b) { return a->name < b->name; });
}

}  // namespace

// ---------------------------------------------------------------------------
// Dates

void PalmTimeToDlpDate(palm::PalmTime t, std::uint8_t* out) {
    // Writes eight bytes: year high and low, month, day, hour, minute, second, and a last byte
    // that stays 0. The year 2000 goes out as 0x07, 0xD0. Time 0 means "no date" and gives eight
    // zeros.
    std::fill(out, out + 8, 0);
    if (t == 0) return;
    const std::int64_t secs = std::int64_t(t) - palm::kPalmEpochOffset;
    std::int64_t days = secs / 86400, rem = secs % 86400;
    // Division rounds toward zero, so times before 1970 need a day borrowed. One second before
    // 1970 gives days 0 and rem -1, which becomes day -1 and 86399: 1969-12-31 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days, y, m, d);
    out[0] = std::uint8_t(y >> 8);
    out[1] = std::uint8_t(y);
    out[2] = std::uint8_t(m);
    out[3] = std::uint8_t(d);
    out[4] = std::uint8_t(rem / 3600);
    out[5] = std::uint8_t(rem / 60 % 60);
    out[6] = std::uint8_t(rem % 60);
}

palm::PalmTime DlpDateToPalmTime(const std::uint8_t* in) {
    const unsigned year = (in[0] << 8) | in[1];
    // Palm time starts in 1904, so an earlier year, including the all-zero date, becomes 0, "no
    // date".
    if (year < 1904) return 0;
    // Fields out of range are pulled to the nearest limit instead of refused: month 0 becomes 1,
    // hour 30 becomes 23. The day limit is 31 for every month, so 31 February 2001 counts on to 3
    // March.
    const unsigned month = std::clamp<unsigned>(in[2], 1, 12), day = std::clamp<unsigned>(in[3], 1, 31);
    const std::int64_t secs = DaysFromCivil(year, month, day) * 86400 + std::min<unsigned>(in[4], 23) * 3600 +
                              std::min<unsigned>(in[5], 59) * 60 + std::min<unsigned>(in[6], 59);
    return palm::PalmTime(std::uint64_t(secs + palm::kPalmEpochOffset));
}

// Local wall-clock time, the same basis HostTimeToPalm gives to card files, so the two can be
// compared.
palm::PalmTime Handheld::Now() {
    return HostTimeToPalm(std::time(nullptr));
}

// ---------------------------------------------------------------------------
// Records of the state

std::uint32_t Database::MemorySize() const {
    // An estimate with fixed overheads: 96 bytes per database and 16 per entry. Two records of 100
    // bytes and no info blocks give 96 + 2 * 116 = 328. The sum is kept in 64 bits and capped, so
    // it cannot wrap.
    std::uint64_t n = 96 + appInfo.size() + sortInfo.size();
    for (const auto& r : records) n += 16 + r.data.size();
    for (const auto& r : resources) n += 16 + r.data.size();
    return std::uint32_t(std::min<std::uint64_t>(n, 0xFFFFFFFF));
}

// Looks at direct children only. The node stays owned by its parent, so the pointer dies when that
// child is removed.
CardNode* CardNode::Child(const std::string& childName) const {
    for (const auto& c : children)
        if (SameName(c->name, childName)) return c.get();
    return nullptr;
}

// Counts file contents alone; names and folders add nothing.
std::uint64_t CardNode::TreeSize() const {
    std::uint64_t n = data.size();
    for (const auto& c : children) n += c->TreeSize();
    return n;
}

std::uint64_t Volume::UsedBytes() const {
    return root.TreeSize();
}

// Database names are matched exactly, case included, unlike card names. The pointer leads into the
// databases vector, so adding or erasing a database can invalidate it.
Database* State::FindDatabase(const std::string& name) {
    for (auto& db : databases)
        if (db.name == name) return &db;
    return nullptr;
}

const Database* State::FindDatabase(const std::string& name) const {
    for (const auto& db : databases)
        if (db.name == name) return &db;
    return nullptr;
}

Database* State::FindByLocalId(std::uint32_t localId) {
    for (auto& db : databases)
        if (db.localId == localId) return &db;
    return nullptr;
}

// Goes by creator and type, not by name, and ignores ROM databases.
bool State::HelperInstalled() const {
    return std::any_of(databases.begin(), databases.end(), [](const Database& db) {
        return !db.inRom && db.creator == palm::kCreatorHelper && db.type == palm::kTypeApplication;
    });
}

std::uint32_t State::UsedRam() const {
    std::uint64_t n = 64 * 1024;  // the system's own heap
    for (const auto& db : databases)
        if (!db.inRom) n += db.MemorySize();
    return std::uint32_t(std::min<std::uint64_t>(n, 0xFFFFFFFF));
}

std::uint32_t State::FreeRam() const {
    const std::uint32_t used = UsedRam();
    // Compared before subtracting, since the unsigned difference would wrap to a huge value when
    // the content exceeds the RAM.
    return used >= profile.ramSize ? 0 : profile.ramSize - used;
}

// Names are unique over RAM and ROM together; a taken name leaves the state as it was. Local ids
// go up by 0x100 and are not reused here, so an id held for a deleted database does not come to
// mean another one.
bool State::AddDatabase(Database db) {
    if (FindDatabase(db.name)) return false;
    db.localId = nextLocalId;
    nextLocalId += 0x100;
    databases.push_back(std::move(db));
    return true;
}

Volume* State::FindVolume(std::uint16_t reference) {
    for (auto& v : volumes)
        if (v.reference == reference) return &v;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Handheld

Handheld::Handheld(Profile profile) {
    // Works on state_ without the lock: no other thread can hold the object while it is being
    // constructed.
    State& s = state_;
    s.profile = std::move(profile);
    const Profile& p = s.profile;
    s.user.userId = p.userId;
    s.user.viewerId = p.viewerId;
    s.user.lastSyncPc = p.lastSyncPc;
    s.user.SetUserName(p.userName);
    using palm::FourChar;
    const auto psys = palm::kCreatorSystem;
    s.features[{psys, 1}] = p.romVersion;
    s.features[{psys, 2}] = p.processor;
    s.features[{psys, 7}] = p.displayDepth;
    // These feature numbers exist only from ROM 3.5 on, so an older profile has no entry for them
    // at all rather than a zero value.
    if (palm::RomVersionAtLeast(p.romVersion, 3, 5)) {
        s.features[{psys, 5}] = p.country;
        s.features[{psys, 6}] = p.language;
        s.features[{psys, 20}] = p.companyId;
        s.features[{psys, 21}] = p.deviceId;
        s.features[{psys, 22}] = p.halId;
    }
    if (p.cardSupport) {
        s.features[{palm::kCreatorExpansion, 0}] = 0x00010000;
        s.features[{palm::kCreatorCardFs, 0}] = 0x00020000;
    }
    // A recognisable ROM: a header naming the profile, then a pattern that
    // encodes each word's own offset.
    s.rom.resize(p.romSize);
    // The word at offset 0 is A5 C3 F0 0D and the one at 4 is A5 C3 F0 09, so a block that was
    // lost or swapped in a transfer shows. The pattern covers whole words only.
    for (std::size_t i = 0; i + 4 <= s.rom.size(); i += 4) {
        const std::uint32_t v = std::uint32_t(i) ^ 0xA5C3F00Du;
        s.rom[i] = std::uint8_t(v >> 24);
        s.rom[i + 1] = std::uint8_t(v >> 16);
        s.rom[i + 2] = std::uint8_t(v >> 8);
        s.rom[i + 3] = std::uint8_t(v);
    }
    const std::string banner = "palmsim ROM " + p.name + " " + p.description;
    // Overwrites the start of the pattern and is cut to the ROM size, so a tiny or empty ROM is
    // not overrun.
    std::copy_n(banner.begin(), std::min(banner.size(), s.rom.size()), s.rom.begin());
}

std::shared_ptr<Handheld> Handheld::WithDefaultContent(const Profile& profile) {
    auto hh = std::make_shared<Handheld>(profile);
    hh->AddDefaultContent();
    return hh;
}

std::optional<Database> Handheld::FindDatabase(const std::string& name) const {
    // Returns a copy made under the lock. A pointer into the state could go stale as soon as the
    // lock is released.
    return Locked([&](const State& s) -> std::optional<Database> {
        if (const Database* db = s.FindDatabase(name)) return *db;
        return std::nullopt;
    });
}

std::vector<std::string> Handheld::DatabaseNames(bool ram, bool rom) const {
    return Locked([&](const State& s) {
        std::vector<std::string> names;
        for (const auto& db : s.databases)
            if ((db.inRom && rom) || (!db.inRom && ram)) names.push_back(db.name);
        return names;
    });
}

std::vector<std::string> Handheld::ScreenText() const {
    return Locked([](const State& s) { return s.screenText; });
}

palm::UserInfo Handheld::User() const {
    return Locked([](const State& s) {
        // The two sync times are kept in the state as Palm times and converted on the way out.
        // Zero means "never synced" and must stay zero instead of being converted to a date.
        palm::UserInfo u = s.user;
        u.lastSync = s.userLastSync ? palm::PalmTimeToDesktop(s.userLastSync) : 0;
        u.lastGoodSync = s.userLastGoodSync ? palm::PalmTimeToDesktop(s.userLastGoodSync) : 0;
        return u;
    });
}

std::uint32_t Handheld::FreeRam() const {
    return Locked([](const State& s) { return s.FreeRam(); });
}

bool Handheld::HelperInstalled() const {
    return Locked([](const State& s) { return s.HelperInstalled(); });
}

// Loads the database files of a folder into RAM and returns how many went in. A file that fails is
// reported in errors, if given, and does not stop the rest.
int Handheld::LoadContentFolder(const fs::path& folder, std::vector<std::string>* errors) {
    std::error_code ec;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        std::string ext = e.path().extension().string();
        // So that "MEMO.PDB" is taken as well as "memo.pdb".
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if ((ext == ".prc" || ext == ".pdb" || ext == ".pqa") && e.is_regular_file())
            files.push_back(e.path());
    }
    if (ec && errors) errors->push_back(folder.string() + ": " + ec.message());
    // A fixed order decides the local ids, and which file wins when two hold databases of one
    // name: the later one replaces the earlier.
    std::sort(files.begin(), files.end());
    int loaded = 0;
    for (const auto& f : files) {
        Database db;
        std::string why;
        if (!DatabaseFromFile(f, db, &why)) {
            if (errors) errors->push_back(f.string() + ": " + why);
            continue;
        }
        const bool ok = Locked([&](State& s) {
            if (Database* old = s.FindDatabase(db.name)) {
                if (old->inRom) return false;
                // A RAM database of the same name is removed first, as AddDatabase would refuse
                // the new one. The pointer's distance from data() is its index in the vector. The
                // replacement gets a new local id.
                s.databases.erase(s.databases.begin() + (old - s.databases.data()));
            }
            return s.AddDatabase(std::move(db));
        });
        if (ok)
            ++loaded;
        else if (errors)
            errors->push_back(f.string() + ": a ROM database of that name exists");
    }
    // Once for the whole folder, and outside Locked because Changed takes the mutex itself.
    if (loaded) Changed();
    return loaded;
}

bool Handheld::AddHostVolume(const fs::path& folder, const std::string& label, std::string* error) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        if (error) *error = folder.string() + " is not a folder";
        return false;
    }
    return Locked([&](State& s) {
        if (s.volumes.size() >= 2) {
            if (error) *error = "the handheld has at most two card slots";
            return false;
        }
        Volume v;
        // One more than the last volume's reference, starting at 1.
        v.reference = std::uint16_t(s.volumes.empty() ? 1 : s.volumes.back().reference + 1);
        v.label = label.empty() ? platform::Utf8FromPath(folder.filename()) : label;
        v.info.attributes = 0;
        v.info.fsType = palm::FourChar("vfat");
        v.info.fsCreator = palm::FourChar("vfsm");
        v.info.mountClass = palm::FourChar("libs");
        v.info.slotLibRef = 7;
        v.info.slotRef = std::uint16_t(s.volumes.size() + 1);
        v.info.mediaType = palm::FourChar("sdig");
        v.totalBytes = 64ull << 20;
        v.root.attributes = palm::kCardAttrDirectory;
        // Made absolute so that later writes still reach it if the process changes its working
        // directory. It must be set before LoadVolumeFromHost, which reads from it.
        v.hostFolder = fs::absolute(folder);
        LoadVolumeFromHost(v);
        // The card shows at least 64 MiB and at least twice what it holds: 40 MiB of files give an
        // 80 MiB card, so there is room left to write.
        v.totalBytes = std::max<std::uint64_t>(v.totalBytes, v.UsedBytes() * 2);
        s.volumes.push_back(std::move(v));
        return true;
    });
}

// The helper InstallHelper puts in: a code resource that is no program, so
// its calls get the built-in answers.
constexpr std::size_t kHelperStubSize = 512;
// Size and byte value are what IsBuiltInHelperStub recognises, so InstallHelper must keep building
// the resource from these same constants.
constexpr std::uint8_t kHelperStubByte = 0x4E;

// The first code resource with id 1 decides: it must have exactly the stub's size and hold nothing
// but the stub byte. A real helper loaded from a file thus fails the test, as does a database
// without that resource.
bool IsBuiltInHelperStub(const Database& db) {
    for (const auto& r : db.resources)
        if (r.type == palm::FourChar("code") && r.id == 1)
            return r.data.size() == kHelperStubSize &&
                   std::all_of(r.data.begin(), r.data.end(),
                               [](std::uint8_t b) { return b == kHelperStubByte; });
    return false;
}

void Handheld::InstallHelper() {
    Locked([](State& s) {
        // A helper already in RAM, stub or real, is kept, so calling this twice adds nothing.
        if (s.HelperInstalled()) return 0;
        Database db;
        db.name = "TallowVFSHelper";
        db.type = palm::kTypeApplication;
        db.creator = palm::kCreatorHelper;
        db.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
        db.version = 1;
        db.created = db.modified = Handheld::Now();
        db.resources.push_back({palm::FourChar("code"), 0, Bytes(24, 0)});
        db.resources.push_back({palm::FourChar("code"), 1, Bytes(kHelperStubSize, kHelperStubByte)});
        db.resources.push_back(
            {palm::FourChar("tAIN"), 1000, {'V', 'F', 'S', ' ', 'H', 'e', 'l', 'p', 'e', 'r', 0}});
        s.AddDatabase(std::move(db));
        return 0;
    });
    Changed();
}

// Reads just the profile line of a state folder, without touching any handheld. Both a missing
// state.txt and one without that line give nullopt.
std::optional<std::string> Handheld::SavedProfile(const fs::path& folder) {
    std::ifstream in(folder / "state.txt");
    if (!in) return std::nullopt;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("profile=", 0) == 0) return line.substr(8);
    return std::nullopt;
}

bool Handheld::CheckStateProfile(const fs::path& folder, const std::string& profileName, std::string* error) {
    // A folder with no saved profile suits every handheld, which is how a new state folder gets
    // started.
    const auto saved = SavedProfile(folder);
    if (!saved) return true;
    // "default" names a profile too.
    auto canonical = [](const std::string& name) {
        // Both names are turned into the profile's own name before comparing, so an alias matches
        // the name it stands for. Names FindProfile does not know are compared as written.
        const auto p = FindProfile(name);
        return p ? p->name : name;
    };
    if (canonical(*saved) == canonical(profileName)) return true;
    if (error)
        *error = "the state in " + folder.string() + " was saved by a handheld of profile " + *saved +
                 ", not " + profileName + "; choose profile " + *saved + " or another state folder";
    return false;
}

bool Handheld::SetStateFolder(const fs::path& folder, std::string* error) {
    // Never write one profile's handheld over another's saved state.
    const std::string profileName = Locked([](const State& s) { return s.profile.name; });
    if (!CheckStateProfile(folder, profileName, error)) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    stateFolder_ = folder;
    return true;
}

// Moves each volume to its own folder, card1, card2 and so on, under the state folder. If that
// folder was there already, its files replace the volume's content in memory; if not, the content
// in memory is written out to it.
void Handheld::BindVolumes(const fs::path& folder) {
    Locked([&](State& s) {
        if (!CheckStateProfile(folder, s.profile.name, nullptr)) return 0;  // another handheld's state
        for (std::size_t i = 0; i < s.volumes.size(); ++i) {
            Volume& v = s.volumes[i];
            const fs::path dir = folder / ("card" + std::to_string(i + 1));
            std::error_code ec;
            // Has to be asked before create_directories, after which the folder exists either way.
            const bool existed = fs::is_directory(dir, ec);
            fs::create_directories(dir, ec);
            // Set before either branch, because both LoadVolumeFromHost and WriteThrough find
            // their files through it.
            v.hostFolder = fs::absolute(dir, ec);
            if (existed) {
                LoadVolumeFromHost(v);
                continue;
            }
            // A std::function, so that the lambda can call itself. Each node is written before its
            // children, since WriteThrough creates one folder level at a time and a file needs its
            // folder to exist.
            std::function<void(const CardNode&, std::vector<std::string>&)> write =
                [&](const CardNode& n, std::vector<std::string>& path) {
                    for (const auto& c : n.children) {
                        path.push_back(c->name);
                        WriteThrough(v, path);
                        write(*c, path);
                        path.pop_back();
                    }
                };
            std::vector<std::string> path;
            write(v.root, path);
        }
        return 0;
    });
}

// To be called after a change to the state, without holding the lock. Does nothing until a state
// folder is set.
void Handheld::Changed() {
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stateFolder_.empty()) return;
        // A burst of changes (an install writes one record per request) is
        // saved once it settles, or at the end of the session.
        if (now - lastSave_ < std::chrono::milliseconds(500)) {
            savePending_ = true;
            return;
        }
        lastSave_ = now;
        savePending_ = false;
    }
    // The block above has released mutex_, which SaveState takes again; a std::mutex cannot be
    // locked twice by one thread.
    SaveState(nullptr);
}

// Writes what Changed has put off, whatever the time since the last save. Without a pending change
// it touches no files.
void Handheld::FlushState() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stateFolder_.empty() || !savePending_) return;
        savePending_ = false;
        lastSave_ = std::chrono::steady_clock::now();
    }
    SaveState(nullptr);
}

// State folder layout:
//   state.txt      user record, next local id (key=value lines)
//   ram/NNN-<name>.pdb|prc   RAM databases in list order
//   cardN/         volume N's files (a host-backed volume), cardN.txt its label
bool Handheld::SaveState(std::string* error) {
    // Held during the whole write, so the files show one moment of the state. Requests that need
    // the state wait meanwhile.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stateFolder_.empty()) return true;
    const State& s = state_;
    std::error_code ec;
    fs::create_directories(stateFolder_, ec);
    const fs::path ramNew = stateFolder_ / "ram.new";
    // Clears what an interrupted save may have left, or its files would be loaded as databases
    // later.
    fs::remove_all(ramNew, ec);
    fs::create_directories(ramNew, ec);
    int i = 0;
    for (const auto& db : s.databases) {
        if (db.inRom) continue;
        std::string safe;
        // Other characters become '_' to suit any file system: "My Memo" as the fourth RAM
        // database gives 0003-My_Memo.pdb. Two names may end up alike, but the number keeps the
        // files apart, and the true name is stored inside the file.
        for (char c : db.name) safe += (std::isalnum((unsigned char)c) || c == '-' || c == '_') ? c : '_';
        char prefix[16];
        // Zero padding makes the sorted file names follow the list order, which LoadState relies
        // on.
        std::snprintf(prefix, sizeof prefix, "%04d-", i++);
        const fs::path file = ramNew / (prefix + safe + (db.IsResource() ? ".prc" : ".pdb"));
        if (!DatabaseToFile(db, file)) {
            if (error) *error = "cannot write " + file.string();
            return false;
        }
    }
    // Swap the folders: the old one goes only after the new one is complete.
    const fs::path ram = stateFolder_ / "ram", ramOld = stateFolder_ / "ram.old";
    // A leftover ram.old would stand in the way of the rename that follows.
    fs::remove_all(ramOld, ec);
    if (fs::exists(ram)) fs::rename(ram, ramOld, ec);
    fs::rename(ramNew, ram, ec);
    if (ec) {
        if (error) *error = "cannot replace " + ram.string() + ": " + ec.message();
        return false;
    }
    fs::remove_all(ramOld, ec);
    // Written after the databases. The cards' files are not saved here, only their labels; their
    // contents reach the host as they change.
    std::ostringstream out;
    out << "profile=" << s.profile.name << "\n";
    out << "userName=" << s.user.UserName() << "\n";
    out << "userId=" << s.user.userId << "\nviewerId=" << s.user.viewerId << "\n";
    out << "lastSyncPc=" << s.user.lastSyncPc << "\nlastSync=" << s.userLastSync << "\n";
    out << "lastGoodSync=" << s.userLastGoodSync << "\n";
    for (std::size_t v = 0; v < s.volumes.size(); ++v)
        out << "volume" << v << "Label=" << s.volumes[v].label << "\n";
    if (!platform::WriteFileAtomically(stateFolder_ / "state.txt", out.str())) {
        if (error) *error = "cannot write " + (stateFolder_ / "state.txt").string();
        return false;
    }
    return true;
}

// Replaces the RAM databases and user record by those saved in folder; ROM databases stay.
// Messages are added to error rather than replacing it. A false result with error untouched means
// there is no state.txt yet.
bool Handheld::LoadState(const fs::path& folder, std::string* error) {
    std::error_code ec;
    std::string mismatch;
    // Comes first, so that even a folder without saved state becomes the one later saves go to.
    if (!SetStateFolder(folder, &mismatch)) {
        if (error) *error += mismatch;
        return false;
    }
    std::ifstream in(folder / "state.txt");
    if (!in) return false;
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        // Split at the first '=', so a label such as "A=B" comes back whole.
        const auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    std::vector<Database> ram;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder / "ram", ec)) files.push_back(e.path());
    // Brings back the list order through the number at the start of each name.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        Database db;
        std::string why;
        // An unreadable file costs only its own database; its reason becomes one line in error.
        if (DatabaseFromFile(f, db, &why))
            ram.push_back(std::move(db));
        else if (error)
            *error += f.string() + ": " + why + "\n";
    }
    // A key that is missing keeps the current value. Text that is no number reads as 0.
    auto num = [&](const char* key, std::uint32_t def) {
        auto it = kv.find(key);
        return it == kv.end() ? def : std::uint32_t(std::strtoul(it->second.c_str(), nullptr, 10));
    };
    // Taken only now, when all files have been read, so others are not kept waiting by the disk.
    std::lock_guard<std::mutex> lock(mutex_);
    State& s = state_;
    s.databases.erase(
        std::remove_if(s.databases.begin(), s.databases.end(), [](const Database& d) { return !d.inRom; }),
        s.databases.end());
    for (auto& db : ram)
        if (!s.FindDatabase(db.name)) {
            db.localId = s.nextLocalId;
            s.nextLocalId += 0x100;
            s.databases.push_back(std::move(db));
        }
    if (kv.count("userName")) s.user.SetUserName(kv["userName"]);
    s.user.userId = num("userId", s.user.userId);
    s.user.viewerId = num("viewerId", s.user.viewerId);
    s.user.lastSyncPc = num("lastSyncPc", s.user.lastSyncPc);
    s.userLastSync = num("lastSync", s.userLastSync);
    s.userLastGoodSync = num("lastGoodSync", s.userLastGoodSync);
    // Labels go by position to volumes that are already attached; none is created from the saved
    // state.
    for (std::size_t v = 0; v < s.volumes.size(); ++v) {
        auto it = kv.find("volume" + std::to_string(v) + "Label");
        if (it != kv.end()) s.volumes[v].label = it->second;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Database files

bool DatabaseFromFileBytes(const std::uint8_t* data, std::size_t size, Database& db, std::string* error) {
    palm::PalmDbFile file;
    if (!file.OpenFromMemory(data, size)) {
        if (error) *error = palm::PalmDbErrorText(file.LastError());
        return false;
    }
    palm::DbInfo info;
    std::uint32_t seed = 0;
    file.GetDbInfo(&info, &seed);
    // Starts from an empty Database, so nothing of what the caller passed in survives. Before this
    // point, on a file that cannot be opened, db is left alone.
    db = Database{};
    db.name = info.Name();
    if (db.name.empty()) {
        if (error) *error = "the database has no name";
        return false;
    }
    // The open flag tells of a database in use when the file was made, which does not hold for one
    // just loaded.
    db.attributes = std::uint16_t(info.attributes & ~palm::kDbAttrOpen);
    db.version = std::uint16_t(info.version);
    db.type = info.type;
    db.creator = info.creator;
    db.modificationNumber = info.modificationNumber;
    // Times of zero or below count as "not set" and become Palm time 0.
    auto toPalm = [](palm::DesktopTime t) { return t <= 0 ? palm::PalmTime(0) : palm::DesktopToPalmTime(t); };
    db.created = toPalm(info.created);
    db.modified = toPalm(info.modified);
    db.backedUp = toPalm(info.backedUp);
    db.uniqueIdSeed = seed;
    const std::uint8_t* block = nullptr;
    std::size_t blockSize = 0;
    if (file.GetAppInfo(&block, &blockSize)) db.appInfo.assign(block, block + blockSize);
    if (file.GetSortInfo(&block, &blockSize)) db.sortInfo.assign(block, block + blockSize);
    const int count = int(file.HeaderEntryCount());
    for (int i = 0; i < count; ++i) {
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        if (file.IsResource()) {
            Resource r;
            if (file.GetResource(i, &p, &n, &r.type, &r.id) != 0) break;
            // Copied, so the resource depends neither on file nor on the caller's buffer once this
            // returns.
            r.data.assign(p, p + n);
            db.resources.push_back(std::move(r));
        } else {
            Record r;
            std::uint8_t attributes = 0, category = 0;
            if (file.GetRecord(i, &p, &n, &attributes, &category, &r.id) != 0) break;
            // The upper four bits are attributes and the lower four the category, 0 to 15. Masking
            // keeps either from spilling into the other.
            r.attributes = attributes & 0xF0;
            r.category = category & 0x0F;
            r.data.assign(p, p + n);
            db.records.push_back(std::move(r));
        }
    }
    return true;
}

bool DatabaseToFile(const Database& db, const fs::path& path) {
    palm::DbInfo info;
    info.SetName(db.name);
    info.attributes = db.attributes;
    info.version = db.version;
    info.type = db.type;
    info.creator = db.creator;
    info.modificationNumber = db.modificationNumber;
    // Zero stays zero here as in the loading direction, so an unset date survives a save and a
    // load.
    auto toDesktop = [](palm::PalmTime t) {
        return t == 0 ? palm::DesktopTime(0) : palm::PalmTimeToDesktop(t);
    };
    info.created = toDesktop(db.created);
    info.modified = toDesktop(db.modified);
    info.backedUp = toDesktop(db.backedUp);
    palm::PalmDbFile file;
    if (!file.Create(path, info, db.uniqueIdSeed)) return false;
    // An empty block is left out entirely, so it reads back as absent.
    if (!db.appInfo.empty()) file.SetAppInfo(db.appInfo.data(), db.appInfo.size());
    if (!db.sortInfo.empty()) file.SetSortInfo(db.sortInfo.data(), db.sortInfo.size());
    // The attribute decides which of the two lists is written; the other is ignored.
    if (db.IsResource()) {
        for (const auto& r : db.resources) file.AddResource(r.data.data(), r.data.size(), r.type, r.id);
    } else {
        for (const auto& r : db.records)
            file.AddRecord(r.data.data(), r.data.size(), r.attributes, r.category, r.id);
    }
    return file.Close() == 1;
}

bool DatabaseToFileBytes(const Database& db, std::vector<std::uint8_t>& out) {
    // DatabaseToFile can only write to a path, so the bytes take a detour through a temporary
    // file. It is removed on success and on failure alike, and out is changed only on success.
    fs::path path;
    if (!MakeTempFile(path)) return false;
    bool ok = DatabaseToFile(db, path);
    if (ok) {
        std::ifstream in(path, std::ios::binary);
        out.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::error_code ec;
    fs::remove(path, ec);
    return ok;
}

bool DatabaseFromFile(const fs::path& path, Database& db, std::string* error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot open";
        return false;
    }
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    return DatabaseFromFileBytes(bytes.data(), bytes.size(), db, error);
}

// ---------------------------------------------------------------------------
// Host-backed volumes

void LoadVolumeFromHost(Volume& volume) {
    // The old tree goes first, so pointers to its nodes are void afterwards. A volume without a
    // host folder ends up empty.
    volume.root.children.clear();
    if (!volume.hostFolder.empty()) LoadHostFolder(volume.hostFolder, volume.root, 0);
}

// Copies one node from the tree to the host, so the tree must be changed before the call. A folder
// is created without its contents, and one that exists already counts as success. False also comes
// back when HostPath refuses the path.
bool WriteThrough(const Volume& volume, const std::vector<std::string>& components) {
    const fs::path p = HostPath(volume, components);
    if (p.empty()) return false;
    const CardNode* n = NodeAt(volume, components);
    if (!n) return false;
    std::error_code ec;
    if (n->IsFolder()) {
        fs::create_directory(p, ec);
        return !ec;
    }
    const std::string content(n->data.begin(), n->data.end());
    return platform::WriteFileAtomically(p, content);
}

bool RemoveOnHost(const Volume& volume, const std::vector<std::string>& components) {
    const fs::path p = HostPath(volume, components);
    // An empty path would name the card's own folder, which must stay.
    if (p.empty() || components.empty()) return false;
    std::error_code ec;
    // Removes a file or an empty folder; a folder with entries is an error and gives false. A file
    // that is already gone gives no error, so the result is still true.
    fs::remove(p, ec);
    return !ec;
}

bool RenameOnHost(const Volume& volume, const std::vector<std::string>& from,
                  const std::vector<std::string>& to) {
    // Both ends pass HostPath's checks, so neither can lie outside the host folder. An empty path
    // is refused because it would move the card's root.
    const fs::path a = HostPath(volume, from), b = HostPath(volume, to);
    if (a.empty() || b.empty() || from.empty() || to.empty()) return false;
    std::error_code ec;
    fs::rename(a, b, ec);
    return !ec;
}

// Empties the host folder but keeps the folder itself, so the volume stays bound to it. The tree
// in memory is not touched.
void ClearHost(const Volume& volume) {
    if (volume.hostFolder.empty()) return;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(volume.hostFolder, ec)) {
        // Each entry has its own error code, so one that cannot be deleted does not keep the
        // others from going.
        std::error_code ec2;
        fs::remove_all(e.path(), ec2);  // remove_all does not follow symlinks
    }
}

}  // namespace sim
