/*
 * Stores numbers and texts by section and name, matched without regard to ASCII case.
 * SettingsStore passes its calls to a backend, either the user's settings or an INI file. In the
 * INI store a read parses the file again only when its stamp has changed, while a write locks the
 * file, reads it afresh, applies the change and replaces the file atomically. Parse and Serialize
 * must stay in step: numbers stand bare, texts stand in quotes, and both rely on the same escapes.
 */
#include "platform/settings_store.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "file_lock.h"
#include "names.h"
#include "platform/atomic_file.h"
#include "platform/file_watcher.h"
#include "platform/folders.h"
#include "platform/hex_digits.h"
#include "settings_backend.h"

namespace platform {
namespace fs = std::filesystem;
namespace {

bool SameName(std::string_view a, std::string_view b) {
    return SameNameIgnoringCase(a, b);
}

// Backslash escapes for the bytes in `special` and every control byte.
std::string Escape(std::string_view text, std::string_view special) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // The hex digits below are looked up by this number, which must not be negative for bytes
        // from 0x80 up.
        unsigned char u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\':
                out += "\\\\";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        // Such a byte becomes \x and two hex digits: a quote, 0x22, turns into \x22. Bytes from
        // 0x80 up pass unchanged, so UTF-8 text stays readable.
        if (u < 0x20 || u == 0x7F || special.find(c) != std::string_view::npos) {
            out += "\\x";
            out += platform::kHexDigits[u >> 4];
            out += platform::kHexDigits[u & 15];
        } else {
            out += c;
        }
    }
    return out;
}

// A setting together with its name; the base part alone is what passes through the backend
// interface.
struct Value : SettingsValue {
    std::string name;
};

struct Section {
    std::string name;
    std::vector<Value> values;
};

// The parsed file, in file order. The pointers and references handed out here point into the
// vectors and hold only until a section or value is added or removed.
struct Content {
    std::vector<Section> sections;

    Section* FindSection(std::string_view name) {
        for (auto& s : sections)
            if (SameName(s.name, name)) return &s;
        return nullptr;
    }
    Value* FindValue(std::string_view section, std::string_view name) {
        Section* s = FindSection(section);
        if (!s) return nullptr;
        for (auto& v : s->values)
            if (SameName(v.name, name)) return &v;
        return nullptr;
    }
    // Adds the section and the value when they are missing. A new value starts as an empty text,
    // which the caller then overwrites.
    Value& MakeValue(std::string_view section, std::string_view name) {
        Section* s = FindSection(section);
        if (!s) {
            sections.push_back(Section{std::string(section), {}});
            s = &sections.back();
        }
        for (auto& v : s->values)
            if (SameName(v.name, name)) return v;
        Value& v = s->values.emplace_back();
        v.name.assign(name);
        return v;
    }
};

std::optional<std::int32_t> ParseNumber(std::string_view text) {
    std::int32_t value = 0;
    const char* end = text.data() + text.size();
    auto result = std::from_chars(text.data(), end, value);
    // The whole text must be a number that fits 32 bits. "12" gives 12, but "12px", "+5" and
    // "3000000000" give nothing, and Parse keeps them as text.
    if (result.ec != std::errc() || result.ptr != end || text.empty()) return std::nullopt;
    return value;
}

// Also copes with files edited by hand: a line it cannot read is skipped and the rest still loads.
// Values before the first section header are ignored.
Content Parse(const std::string& data) {
    Content content;
    Section* current = nullptr;
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t eol = data.find('\n', pos);
        // The last line may lack its line break; pos then moves past the end and the loop stops.
        if (eol == std::string::npos) eol = data.size();
        std::string_view line(data.data() + pos, eol - pos);
        pos = eol + 1;
        // Serialize ends lines with a bare line feed, but an editor may have saved the file with
        // CRLF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        if (line.front() == '[') {
            std::size_t close = line.rfind(']');
            if (close == std::string_view::npos || close == 0) continue;
            std::string name;
            if (!UnescapeSettingsText(line.substr(1, close - 1), name)) continue;
            current = content.FindSection(name);
            // A section that appears twice is merged into one.
            if (!current) {
                content.sections.push_back(Section{name, {}});
                current = &content.sections.back();
            }
            continue;
        }
        if (!current) continue;
        // The first '=' that is not escaped separates name and value;
        // escaped names never hold a raw '='.
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        Value value;
        if (!UnescapeSettingsText(line.substr(0, eq), value.name)) continue;
        std::string_view raw = line.substr(eq + 1);
        // The quotes decide the type: "5" in quotes is a text, a bare 5 is a number.
        if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
            if (!UnescapeSettingsText(raw.substr(1, raw.size() - 2), value.text)) continue;
        } else if (auto number = ParseNumber(raw)) {
            value.isNumber = true;
            value.number = *number;
        } else {
            value.text.assign(raw);  // a hand-edited bare text
        }
        // The last of several equal names wins, in the place of the first: "Size=1" followed by
        // "size=2" leaves one value, named "size", holding 2.
        bool replaced = false;
        for (auto& v : current->values) {
            if (SameName(v.name, value.name)) {
                v = value;
                replaced = true;
            }
        }
        if (!replaced) current->values.push_back(std::move(value));
    }
    return content;
}

std::string Serialize(const Content& content) {
    std::string out;
    for (const auto& s : content.sections) {
        out += '[';
        out += Escape(s.name, "[]");
        out += "]\n";
        for (const auto& v : s.values) {
            // Unescaped, a '=' would end the name early, and a leading ';', '#' or '[' would make
            // Parse take the line for a comment or a section header.
            out += Escape(v.name, "=[]\"; #");
            out += '=';
            if (v.isNumber) {
                out += std::to_string(v.number);
            } else {
                out += '"';
                out += Escape(v.text, "\"");
                out += '"';
            }
            out += '\n';
        }
        out += '\n';
    }
    return out;
}

// What tells two versions of the file apart (none: no file).
using Signature = std::optional<FileStamp>;

std::string ReadWhole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return {};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

}  // namespace

// Uses the same escapes as the quoted texts in the INI file; UnescapeSettingsText reverses them.
std::string EscapeSettingsText(std::string_view text) {
    return Escape(text, "\"");
}

// Returns false for a backslash at the very end or a \x without two hex digits; `text` then holds
// just the part decoded so far. `escaped` must not point into `text`, which is cleared first.
bool UnescapeSettingsText(std::string_view escaped, std::string& text) {
    text.clear();
    text.reserve(escaped.size());
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        char c = escaped[i];
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i >= escaped.size()) return false;
        switch (escaped[i]) {
            case '\\':
                text += '\\';
                break;
            case 'r':
                text += '\r';
                break;
            case 'n':
                text += '\n';
                break;
            case 't':
                text += '\t';
                break;
            case 'x': {
                // Both digits must lie within the text. In \x22 the x is at index 1 and the size
                // is 4, so the check passes and 2 * 16 + 2 gives 34, the quote; \x2 is refused.
                if (i + 2 >= escaped.size()) return false;
                int hi = platform::HexDigitValue(escaped[i + 1]),
                    lo = platform::HexDigitValue(escaped[i + 2]);
                if (hi < 0 || lo < 0) return false;
                text += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default:
                text += escaped[i];
                break;  // \" \= \] and the like
        }
    }
    return true;
}

namespace {

// The INI file store: every read sees the file as it is now, every write is
// a locked read-modify-write.
class IniSettings final : public SettingsBackend {
  public:
    explicit IniSettings(fs::path file) : file_(std::move(file)) {}

    std::optional<SettingsValue> Find(std::string_view section, std::string_view name) const override {
        std::lock_guard<std::mutex> guard(mutex_);
        Refresh();
        Value* v = cache_.FindValue(section, name);
        if (!v) return std::nullopt;
        // Copies the value without its name while the mutex is held, so the caller's result does
        // not depend on later changes to the cache.
        return SettingsValue(*v);
    }
    bool Set(std::string_view section, std::string_view name, const SettingsValue& value) override {
        return Modify([&](Content& c) {
            // Writing what the file already holds would only cost a
            // replace of the file.
            if (const Value* old = c.FindValue(section, name);
                old && old->isNumber == value.isNumber &&
                (value.isNumber ? old->number == value.number : old->text == value.text))
                return false;
            // Assigns only the base part, so an existing value keeps the spelling of its name:
            // setting "size" where the file has "Size" leaves "Size".
            static_cast<SettingsValue&>(c.MakeValue(section, name)) = value;
            return true;
        });
    }
    // Removing something that is not there succeeds without writing the file, since Modify treats
    // an unchanged content as done. RemoveSection works the same way.
    bool Remove(std::string_view section, std::string_view name) override {
        return Modify([&](Content& c) {
            Section* s = c.FindSection(section);
            if (!s) return false;
            auto before = s->values.size();
            std::erase_if(s->values, [&](const Value& v) { return SameName(v.name, name); });
            return s->values.size() != before;
        });
    }
    bool RemoveSection(std::string_view section) override {
        return Modify([&](Content& c) {
            auto before = c.sections.size();
            std::erase_if(c.sections, [&](const Section& s) { return SameName(s.name, section); });
            return c.sections.size() != before;
        });
    }
    std::vector<std::string> Sections() const override {
        std::lock_guard<std::mutex> guard(mutex_);
        Refresh();
        std::vector<std::string> names;
        for (const auto& s : cache_.sections) names.push_back(s.name);
        return names;
    }
    std::vector<std::string> ValueNames(std::string_view section) const override {
        std::lock_guard<std::mutex> guard(mutex_);
        Refresh();
        std::vector<std::string> names;
        if (Section* s = cache_.FindSection(section))
            for (const auto& v : s->values) names.push_back(v.name);
        return names;
    }
    // Needs no mutex, because the path stays the same after construction.
    const fs::path& File() const override { return file_; }

  private:
    // Brings the cache up to date with the file; call with the mutex held.
    void Refresh() const {
        // The stamp is taken before the file is read. If the file is replaced in between, the
        // older stamp is kept and the next call reads again, instead of trusting content that may
        // be out of date.
        Signature now = ReadFileStamp(file_);
        if (refreshed_ && now == signature_) return;
        // No file means no settings, not an error.
        cache_ = now ? Parse(ReadWhole(file_)) : Content{};
        signature_ = now;
        refreshed_ = true;
    }

    // Runs one change as a locked read-modify-write. `change` edits the cache and returns whether
    // anything differs; false from Modify means that the lock or the write failed.
    template <typename Change>
    bool Modify(Change change) {
        // The mutex keeps the threads that use this object apart, the FileLock keeps processes
        // apart. Both are held until the new stamp is stored.
        std::lock_guard<std::mutex> guard(mutex_);
        // The lock file lies beside the settings file, so the folder has to exist before the lock
        // is taken.
        EnsureFolder(file_.parent_path());
        FileLock lock(file_);
        if (!lock.Locked()) return false;
        refreshed_ = false;  // re-read under the lock: another process may have written
        Refresh();
        if (!change(cache_)) return true;
        // Settings are written at every command, on the window's thread:
        // a flush to the disk there can take a second on a busy disk. The
        // replace stays atomic; a power cut may bring back the values
        // before, as it would for the registry they stand in for.
        if (!WriteFileAtomically(file_, Serialize(cache_), NewFileAccess::kShared, Durability::kCached)) {
            // The cache already holds a change that never reached the file; this makes the next
            // call read the file again and drop it.
            refreshed_ = false;
            return false;
        }
        // Taken while the lock is still held, so that it belongs to the content just written and
        // the next read can use the cache without parsing.
        signature_ = ReadFileStamp(file_);
        return true;
    }

    fs::path file_;
    // Guards the fields below. They are mutable because const reads also bring the cache up to
    // date.
    mutable std::mutex mutex_;
    // While false, the next Refresh reads the file even if its stamp looks unchanged.
    mutable bool refreshed_ = false;
    mutable Signature signature_;
    mutable Content cache_;
};

}  // namespace

std::unique_ptr<SettingsBackend> MakeIniSettings(fs::path file) {
    return std::make_unique<IniSettings>(std::move(file));
}

// Keeps the backend's type out of the public class, which holds only a pointer to this.
struct SettingsStore::Impl {
    std::unique_ptr<SettingsBackend> backend;
};

SettingsStore::SettingsStore(std::string_view vendor, std::string_view application)
    : impl_(std::make_unique<Impl>()) {
    impl_->backend = MakeUserSettings(vendor, application);
}

SettingsStore::SettingsStore(fs::path file) : impl_(std::make_unique<Impl>()) {
    impl_->backend = MakeIniSettings(std::move(file));
}

SettingsStore::~SettingsStore() = default;

std::int32_t SettingsStore::GetNumber(std::string_view section, std::string_view name,
                                      std::int32_t fallback) const {
    auto v = impl_->backend->Find(section, name);
    // Types are not converted: a text "5" gives the fallback here, just as a number gives the
    // fallback in GetText.
    return (v && v->isNumber) ? v->number : fallback;
}

std::string SettingsStore::GetText(std::string_view section, std::string_view name,
                                   std::string_view fallback) const {
    auto v = impl_->backend->Find(section, name);
    return (v && !v->isNumber) ? v->text : std::string(fallback);
}

// True for either type, so a value can exist while GetNumber still returns its fallback.
bool SettingsStore::Has(std::string_view section, std::string_view name) const {
    return impl_->backend->Find(section, name).has_value();
}

// In the INI store this also replaces a text of the same name, and SetText likewise replaces a
// number.
bool SettingsStore::SetNumber(std::string_view section, std::string_view name, std::int32_t value) {
    SettingsValue v;
    v.isNumber = true;
    v.number = value;
    return impl_->backend->Set(section, name, v);
}

bool SettingsStore::SetText(std::string_view section, std::string_view name, std::string_view value) {
    SettingsValue v;
    v.text.assign(value);
    return impl_->backend->Set(section, name, v);
}

bool SettingsStore::Remove(std::string_view section, std::string_view name) {
    return impl_->backend->Remove(section, name);
}

bool SettingsStore::RemoveSection(std::string_view section) {
    return impl_->backend->RemoveSection(section);
}

std::vector<std::string> SettingsStore::Sections() const {
    return impl_->backend->Sections();
}

std::vector<std::string> SettingsStore::ValueNames(std::string_view section) const {
    return impl_->backend->ValueNames(section);
}

// With the INI store the reference points into the backend, so it must not outlive this object.
const fs::path& SettingsStore::File() const {
    return impl_->backend->File();
}

}  // namespace platform
