// BACKUP.INI from a backup folder (written by anybody): whatever its [Files]
// section says, a backup folder reads as database files directly in the
// folder, each at most once, and nothing fails.

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "device/backup.h"
#include "palmdata/db_file_stream.h"

namespace {

namespace fs = std::filesystem;

void WriteDatabase(const fs::path& path, const char* name) {
    palm::DbInfo info;
    info.SetName(name);
    info.type = palm::FourChar("DATA");
    info.creator = palm::FourChar("test");
    auto stream = palm::DbFileStream::CreateForWriting(path, info);
    if (!stream) std::abort();
    const std::uint8_t record[] = {1, 2, 3};
    stream->AddRecord(record, sizeof record, 0, 0, 1);
    palm::DbFileStream::Close(std::move(stream));
}

// A folder of two look-alike backups, made once per run.
const fs::path& Folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "tallow-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        WriteDatabase(fs::path(pattern) / "To_Do.PDB", "To Do");
        WriteDatabase(fs::path(pattern) / "To_Do (2).PDB", "To_Do");
        WriteDatabase(fs::path(pattern) / "Caf_.PDB", "Caf\xE9");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(Folder(), ec);
        });
        return fs::path(pattern);
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path& folder = Folder();
    {
        std::ofstream ini(folder / device::kBackupIniName, std::ios::binary | std::ios::trunc);
        ini.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::set<fs::path> seen;
    for (const device::BackupFile& f : device::ReadBackupFolder(folder)) {
        if (f.path.parent_path() != folder || f.info.Name().empty() || !seen.insert(f.path).second)
            std::abort();
    }
    return 0;
}
