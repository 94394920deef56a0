/*
 * Fills the property window's data from a database file and turns the fields into text.
 * ReadDatabaseProperties opens the stream, adds up the entry sizes and then picks the source of
 * the application's name by kind: the info block of a query application, the resources of an
 * application or overlay, or the name in the header. The text members work later on the filled
 * struct alone and need no open file.
 */
#include "shellext/database_properties.h"

#include <palmdata/icon_cache.h>

#include <cstdio>
#include <ctime>
#include <system_error>

#include "db_stream.h"
#include "shellext/handheld_icon.h"

namespace shellext {
namespace {

constexpr const char* kRecords = "record(s)";      // the page's string 103
constexpr const char* kResources = "resource(s)";  // string 104
constexpr palm::FourCharCode kTypeAppName = palm::FourChar("tAIN");
constexpr palm::FourCharCode kTypeVersion = palm::FourChar("tver");
constexpr std::uint16_t kAppNameId = 1000;
constexpr std::uint16_t kVersionIds[] = {1000, 1};

std::string Hex(palm::FourCharCode code) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(code));
    return text;
}

// The data need not hold a zero: the text ends at the first zero, the end of the data or the
// limit, whichever comes first.
std::string ZeroEnded(const std::uint8_t* data, std::size_t size, std::size_t limit) {
    const std::size_t n = std::min(size, limit);
    std::size_t length = 0;
    while (length < n && data[length] != 0) ++length;
    return std::string(reinterpret_cast<const char*>(data), length);
}

std::string WithVersion(const std::string& name, const std::string& version) {
    return version.empty() ? name : name + " (v." + version + ")";
}

// The name of tAIN 1000 and the version of tver 1000 or 1; one pass over
// the entry list, each resource's data read when it is one of those.
std::string ApplicationName(palm::DbFileStream& stream) {
    std::string name = stream.Info().Name();
    std::string version;
    // Rank 0 is id 1000 and rank 1 is id 1; 99 lets the first match in. When tver 1 comes first it
    // is taken and a later tver 1000 replaces it; in the other order tver 1 is passed over.
    int version_rank = 99;  // lower ranks of kVersionIds win
    for (std::size_t i = 0; i < stream.Count(); ++i) {
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        // Asks for type and id alone; the data is fetched below only for a match. A failure ends
        // the pass, and what was found so far is used.
        if (stream.ReadResource(static_cast<int>(i), nullptr, nullptr, &type, &id) != 0) break;
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        if (type == kTypeAppName && id == kAppNameId) {
            if (stream.ReadResource(static_cast<int>(i), &data, &size, nullptr, nullptr) == 0)
                name = ZeroEnded(data, size, kMaxApplicationName);
        } else if (type == kTypeVersion) {
            for (int rank = 0; rank < static_cast<int>(std::size(kVersionIds)); ++rank)
                if (id == kVersionIds[rank] && rank < version_rank &&
                    stream.ReadResource(static_cast<int>(i), &data, &size, nullptr, nullptr) == 0) {
                    version = ZeroEnded(data, size, kMaxApplicationName);
                    version_rank = rank;
                }
        }
    }
    return WithVersion(name, version);
}

}  // namespace

std::string DatabaseProperties::CreatorText() const {
    return palm::FourCharToText(info.creator);
}
std::string DatabaseProperties::CreatorHex() const {
    return Hex(info.creator);
}
std::string DatabaseProperties::TypeText() const {
    return palm::FourCharToText(info.type);
}
std::string DatabaseProperties::TypeHex() const {
    return Hex(info.type);
}

std::string DatabaseProperties::CountText() const {
    return std::to_string(entries) + " " + (resource ? kResources : kRecords) + " (" +
           std::to_string(totalSize) + " byte(s))";
}

std::string PropertiesTitle(const std::filesystem::path& file) {
    const std::u8string stem = file.stem().u8string();
    std::string title(stem.begin(), stem.end());
    // Counted in characters: a cut in bytes could split one in two.
    std::size_t characters = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, others begin one. A name of 25 two-byte
        // characters is cut at byte 48, where the 25th begins; one of 24 characters stays whole.
        const bool continuation = (static_cast<unsigned char>(title[i]) & 0xC0) == 0x80;
        if (!continuation && characters++ == kMaxTitleCharacters) {
            title.resize(i);
            break;
        }
    }
    return title;
}

std::string PropertiesDate(palm::DesktopTime time) {
    if (time <= 0) return "";
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
#ifdef _WIN32
    // Windows takes the result first and returns an error number; the POSIX call takes the time
    // first and returns a pointer.
    if (localtime_s(&local, &t) != 0) return "";
#else
    if (localtime_r(&t, &local) == nullptr) return "";
#endif
    char text[128];
    return std::strftime(text, sizeof text, "%c", &local) > 0 ? text : "";
}

std::optional<DatabaseProperties> ReadDatabaseProperties(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size > kMaxDatabaseFileSize) return std::nullopt;
    auto stream = palm::DbFileStream::OpenForReading(file);
    if (!stream) return std::nullopt;
    DatabaseProperties p;
    p.info = stream->Info();
    p.resource = stream->IsResource();
    p.entries = stream->Count();
    for (std::size_t i = 0; i < p.entries; ++i) p.totalSize += stream->EntryDataSize(i);
    if (p.info.IsLaunchableData() && p.info.IsQueryApplication()) {
        const std::uint8_t* block = nullptr;
        std::size_t block_size = 0;
        stream->GetAppInfo(&block, &block_size);
        // Without an info block pqa stays empty, and the header's name is used with no version.
        const palm::PqaIcons pqa = block ? palm::ExtractPqaIcons(block, block_size) : palm::PqaIcons{};
        p.application = WithVersion(pqa.title.empty() ? p.info.Name() : pqa.title, pqa.version);
    } else if (p.info.IsApplication() || p.info.IsOverlay()) {
        // The tAIN and tver entries are resources, so a record database goes by its header's name.
        p.application = p.resource ? ApplicationName(*stream) : p.info.Name();
    }
    // The stream is given away here, so all reading has to come before.
    palm::DbFileStream::Close(std::move(stream));
    return p;
}

}  // namespace shellext
