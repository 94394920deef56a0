#pragma once
// Private profile files (BACKUP.INI): "[section]" lines and "key=value"
// lines, read and written with the semantics the backup relies on —
// sections and keys keep the order in which they were first written,
// names compare without regard to case, a read has a default and a length
// limit. Every write replaces the file atomically.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/atomic_file.h"

namespace platform {

class ProfileFile {
  public:
    // Reads the file if it exists; a missing or unreadable file is empty.
    explicit ProfileFile(std::filesystem::path file);

    // The value, or `fallback` when absent, cut to `limit` - 1 bytes as a
    // fixed buffer of `limit` bytes would hold it (limit 0: empty).
    std::string GetString(std::string_view section, std::string_view key, std::string_view fallback,
                          std::size_t limit = 4096) const;
    // Leading decimal digits of the value (with an optional sign), else fallback.
    std::int32_t GetInt(std::string_view section, std::string_view key, std::int32_t fallback) const;
    std::optional<std::string> Find(std::string_view section, std::string_view key) const;

    // Writes one key (adding the section and key at the end when new) and
    // saves the file. Returns false when it cannot be saved.
    bool WriteString(std::string_view section, std::string_view key, std::string_view value);
    // The same without saving: several keys go into the file with one
    // Save(), which writes it as WriteString does.
    void SetString(std::string_view section, std::string_view key, std::string_view value);
    // Replaces the file atomically; kCached where losing this save to a
    // power cut costs nothing the next save does not bring back.
    bool Save(Durability durability = Durability::kSynced) const;
    bool DeleteKey(std::string_view section, std::string_view key);
    bool DeleteSection(std::string_view section);

    std::vector<std::string> Sections() const;
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;

    const std::filesystem::path& File() const { return file_; }

  private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;
    };
    Section* FindSection(std::string_view name);
    const Section* FindSection(std::string_view name) const;

    std::filesystem::path file_;
    std::vector<Section> sections_;
};

}  // namespace platform
