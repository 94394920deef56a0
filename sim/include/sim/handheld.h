#pragma once
// The virtual handheld's state: databases in RAM (card 0) and ROM, the
// expansion-card volumes, the user record, features, the on-device helper
// and what the desktop made it do (text drawn on the screen, reset asked).
//
// One Handheld can serve several sessions one after the other; all access
// goes through Locked(), so a test may look at the state while a session
// runs in its background thread.

#include <palmdata/palm_types.h>
#include <sim/profile.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

struct Record {
    std::uint32_t id = 0;         // unique id (24 bits on real handhelds)
    std::uint8_t attributes = 0;  // DLP form: 0x80 deleted, 0x40 dirty, 0x10 secret, 0x08 archived
    std::uint8_t category = 0;    // 0-15
    Bytes data;
};

struct Resource {
    palm::FourCharCode type = 0;
    std::uint16_t id = 0;
    Bytes data;
};

struct Database {
    std::string name;              // at most 31 characters
    std::uint16_t attributes = 0;  // palm::DbAttributes; kDbAttrResource marks a .prc
    std::uint16_t version = 0;
    palm::FourCharCode type = 0;
    palm::FourCharCode creator = 0;
    std::uint32_t modificationNumber = 0;
    palm::PalmTime created = 0;  // seconds since 1904, handheld local time
    palm::PalmTime modified = 0;
    palm::PalmTime backedUp = 0;
    std::uint32_t uniqueIdSeed = 0;
    std::uint8_t miscFlags = 0;
    Bytes appInfo;  // empty: none
    Bytes sortInfo;
    std::vector<Record> records;
    std::vector<Resource> resources;

    bool inRom = false;         // read-only ROM database
    bool openOnDevice = false;  // held open by a program on the handheld
    std::uint32_t localId = 0;  // assigned when added

    bool IsResource() const { return (attributes & palm::kDbAttrResource) != 0; }
    // Bytes the database takes in the handheld's memory (headers included).
    std::uint32_t MemorySize() const;
};

// A file or folder on a card volume.
struct CardNode {
    std::string name;
    palm::CardFileAttributes attributes = 0;  // kCardAttrDirectory for folders
    palm::PalmTime created = 0;               // card dates: seconds since 1904
    palm::PalmTime modified = 0;
    Bytes data;                                       // files
    std::vector<std::unique_ptr<CardNode>> children;  // folders, in creation order

    bool IsFolder() const { return (attributes & palm::kCardAttrDirectory) != 0; }
    CardNode* Child(const std::string& childName) const;  // case-insensitive, like FAT
    std::uint64_t TreeSize() const;
};

struct Volume {
    std::uint16_t reference = 0;  // volume reference number (not 0)
    std::string label;
    palm::VolumeInfo info;  // fsType vfat, mediaType sdig, ...
    std::uint64_t totalBytes = 0;
    CardNode root;  // folder "/"
    // When set, every change is written through to this host folder (and the
    // volume was loaded from it). Symlinks in it are ignored.
    std::filesystem::path hostFolder;

    std::uint64_t UsedBytes() const;
};

// Everything the handheld keeps. Reached through Handheld::Locked.
struct State {
    Profile profile;
    std::vector<Database> databases;  // card 0: ROM and RAM; the position is the list index
    std::vector<Volume> volumes;      // at most two
    palm::UserInfo user;              // ids, name and password; its dates are unused here:
    palm::PalmTime userLastSync = 0;  // the handheld's own clock (0: never)
    palm::PalmTime userLastGoodSync = 0;
    std::map<std::pair<palm::FourCharCode, std::uint16_t>, std::uint32_t> features;
    Bytes rom;                            // ROM image (profile romSize bytes)
    std::vector<std::string> screenText;  // texts drawn with WinDrawChars, in order
    bool resetRequested = false;          // DlpResetSystem was called
    std::uint32_t nextLocalId = 0x00100000;
    int sessions = 0;  // sessions begun

    Database* FindDatabase(const std::string& name);
    const Database* FindDatabase(const std::string& name) const;
    Database* FindByLocalId(std::uint32_t localId);
    bool HelperInstalled() const;  // a RAM database of creator sVFS, type appl
    std::uint32_t UsedRam() const;
    std::uint32_t FreeRam() const;  // ramSize - used (never below 0)
    // Adds a database (replacing none; false when the name exists). Assigns
    // its local id.
    bool AddDatabase(Database db);
    Volume* FindVolume(std::uint16_t reference);
};

// True for the stand-in helper of Handheld::InstallHelper (no real code).
bool IsBuiltInHelperStub(const Database& db);

class Handheld {
  public:
    // A handheld of that profile, with empty memory (ROM image and features
    // filled in; no databases).
    explicit Handheld(Profile profile);
    // A handheld of the profile with the built-in default content.
    static std::shared_ptr<Handheld> WithDefaultContent(const Profile& profile);

    Handheld(const Handheld&) = delete;
    Handheld& operator=(const Handheld&) = delete;

    // Runs f(State&) under the handheld's lock and returns its result.
    template <class F>
    auto Locked(F&& f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(state_);
    }
    template <class F>
    auto Locked(F&& f) const {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(static_cast<const State&>(state_));
    }

    // Convenience accessors (each takes the lock).
    std::optional<Database> FindDatabase(const std::string& name) const;
    std::vector<std::string> DatabaseNames(bool ram = true, bool rom = true) const;
    std::vector<std::string> ScreenText() const;
    palm::UserInfo User() const;
    std::uint32_t FreeRam() const;
    bool HelperInstalled() const;

    // Fills the default content: ROM databases, record databases, icons,
    // a language overlay, a query application, card volumes (profile).
    void AddDefaultContent();
    // Adds the helper application database (creator sVFS, type appl).
    void InstallHelper();

    // Loads every .prc/.pdb/.pqa of the folder into RAM (files that do not
    // parse are skipped and named in `errors`). Returns the number loaded.
    int LoadContentFolder(const std::filesystem::path& folder, std::vector<std::string>* errors);
    // A card volume backed by a host folder (loaded now, written through).
    bool AddHostVolume(const std::filesystem::path& folder, const std::string& label, std::string* error);

    // --state: RAM databases, cards and the user record live in this folder.
    // LoadState reads it when it holds a saved state (true), SaveState writes
    // it atomically; with a state folder set, every change is saved.
    // A state belongs to the profile it was saved by: a folder saved by
    // another profile is neither loaded nor written (false, and `error`
    // names both profiles); see SavedProfile and CheckStateProfile.
    bool LoadState(const std::filesystem::path& folder, std::string* error);
    bool SaveState(std::string* error);
    bool SetStateFolder(const std::filesystem::path& folder, std::string* error = nullptr);
    // The profile name a state folder was saved by (nothing when the folder
    // holds no state or the state names no profile).
    static std::optional<std::string> SavedProfile(const std::filesystem::path& folder);
    // False (with a readable `error`) when the folder holds the state of a
    // profile other than `profileName`.
    static bool CheckStateProfile(const std::filesystem::path& folder, const std::string& profileName,
                                  std::string* error);
    // Makes every volume host-backed in <folder>/card1, card2: loaded from
    // there when the folder exists, else its current files are written there.
    void BindVolumes(const std::filesystem::path& folder);
    // Called by sessions after each changing request: saves the state when
    // a state folder is set (a burst of changes within 500 ms is saved once
    // by FlushState, which every session calls at its end).
    void Changed();
    void FlushState();

    // Host time as the handheld's clock (local time, seconds since 1904).
    static palm::PalmTime Now();

  private:
    mutable std::mutex mutex_;
    State state_;
    std::filesystem::path stateFolder_;
    std::chrono::steady_clock::time_point lastSave_{};
    bool savePending_ = false;
};

}  // namespace sim
