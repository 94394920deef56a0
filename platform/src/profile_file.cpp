/*
 * Keeps an INI-style profile in memory: the constructor reads the file into sections and entries
 * in file order, the getters search that copy, and the writers change it. SetString alters memory
 * alone, so several changes can share one Save, while WriteString, DeleteKey and DeleteSection
 * save by themselves. Each save writes the complete file from memory. Section and key names match
 * without regard to ASCII case.
 */
#include "platform/profile_file.h"

#include <charconv>
#include <fstream>
#include <sstream>

#include "names.h"
#include "platform/atomic_file.h"

namespace platform {
namespace {

bool SameName(std::string_view a, std::string_view b) {
    return SameNameIgnoringCase(a, b);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

ProfileFile::ProfileFile(std::filesystem::path file) : file_(std::move(file)) {
    std::ifstream in(file_, std::ios::binary);
    // A file that cannot be opened gives an empty profile, so the getters return their fallbacks.
    if (!in) return;
    std::string line;
    Section* current = nullptr;
    while (std::getline(in, line)) {
        std::string_view text = Trim(line);
        if (text.empty() || text.front() == ';') continue;
        if (text.front() == '[') {
            std::size_t close = text.find(']');
            if (close == std::string_view::npos) continue;
            std::string_view name = Trim(text.substr(1, close - 1));
            // A repeated header continues the first section of that name, so the entries of both
            // are merged. Adding a section may move the others in memory, hence the pointer is
            // taken anew from back().
            current = FindSection(name);
            if (!current) {
                sections_.push_back(Section{std::string(name), {}});
                current = &sections_.back();
            }
            continue;
        }
        if (!current) continue;
        std::size_t eq = text.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = Trim(text.substr(0, eq));
        std::string_view value = Trim(text.substr(eq + 1));
        // A value in matching quotes reads without them.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // The first of several equal keys wins: after "Size=1" a later "size=2" is dropped.
        bool found = false;
        for (auto& entry : current->entries)
            if (SameName(entry.first, key)) found = true;
        if (!found) current->entries.emplace_back(std::string(key), std::string(value));
    }
}

ProfileFile::Section* ProfileFile::FindSection(std::string_view name) {
    for (auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

const ProfileFile::Section* ProfileFile::FindSection(std::string_view name) const {
    for (const auto& s : sections_)
        if (SameName(s.name, name)) return &s;
    return nullptr;
}

// An entry with an empty value is found and returns an empty string; nullopt means that the
// section or the key is missing.
std::optional<std::string> ProfileFile::Find(std::string_view section, std::string_view key) const {
    const Section* s = FindSection(section);
    if (!s) return std::nullopt;
    for (const auto& entry : s->entries)
        if (SameName(entry.first, key)) return entry.second;
    return std::nullopt;
}

std::string ProfileFile::GetString(std::string_view section, std::string_view key, std::string_view fallback,
                                   std::size_t limit) const {
    std::string value = Find(section, key).value_or(std::string(fallback));
    if (limit == 0) return {};
    // The limit counts a terminating zero, as for a C buffer: a limit of 5 leaves at most 4 bytes.
    // The fallback is cut in the same way.
    if (value.size() > limit - 1) value.resize(limit - 1);
    return value;
}

// Reads an optional sign and the digits after it and ignores the rest, so "12px" gives 12. The
// fallback is used only when the key is missing.
std::int32_t ProfileFile::GetInt(std::string_view section, std::string_view key,
                                 std::int32_t fallback) const {
    auto value = Find(section, key);
    if (!value) return fallback;
    std::string_view text = *value;
    bool negative = !text.empty() && text.front() == '-';
    if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0) return 0;  // a present value without digits reads as 0
    std::int64_t number = 0;
    // Stops as soon as the number exceeds 32 bits, so that a long row of digits cannot overflow
    // the 64-bit sum.
    for (std::size_t i = 0; i < digits && number <= 0xFFFFFFFFLL; ++i) number = number * 10 + (text[i] - '0');
    number = negative ? -number : number;
    // Keeps the low 32 bits: "4294967295" and "-1" both read as -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(number & 0xFFFFFFFF));
}

bool ProfileFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
    SetString(section, key, value);
    return Save();
}

void ProfileFile::SetString(std::string_view section, std::string_view key, std::string_view value) {
    Section* s = FindSection(section);
    if (!s) {
        sections_.push_back(Section{std::string(section), {}});
        // The pointer is taken after push_back, which may move the sections.
        s = &sections_.back();
    }
    bool found = false;
    for (auto& entry : s->entries) {
        if (SameName(entry.first, key)) {
            entry.second.assign(value);
            found = true;
        }
    }
    // A new key goes to the end of its section; an existing one keeps its place and its spelling.
    if (!found) s->entries.emplace_back(std::string(key), std::string(value));
}

bool ProfileFile::DeleteKey(std::string_view section, std::string_view key) {
    Section* s = FindSection(section);
    // Without the section there is nothing to delete, which counts as success and leaves the file
    // alone. A missing key in an existing section still leads to a save.
    if (!s) return true;
    std::erase_if(s->entries, [&](const auto& entry) { return SameName(entry.first, key); });
    return Save();
}

bool ProfileFile::DeleteSection(std::string_view section) {
    std::erase_if(sections_, [&](const Section& s) { return SameName(s.name, section); });
    return Save();
}

std::vector<std::string> ProfileFile::Sections() const {
    std::vector<std::string> names;
    for (const auto& s : sections_) names.push_back(s.name);
    return names;
}

std::vector<std::pair<std::string, std::string>> ProfileFile::Entries(std::string_view section) const {
    const Section* s = FindSection(section);
    return s ? s->entries : std::vector<std::pair<std::string, std::string>>{};
}

// Writes what the constructor can read back, with CRLF line ends. Comments and skipped lines are
// not kept in memory and so do not reach the new file.
bool ProfileFile::Save(Durability durability) const {
    std::string out;
    for (const auto& s : sections_) {
        out += '[' + s.name + "]\r\n";
        for (const auto& [key, value] : s.entries) out += key + '=' + value + "\r\n";
    }
    return WriteFileAtomically(file_, out, NewFileAccess::kPrivate, durability);
}

}  // namespace platform
