/*
 * Turns text files into Palm text databases and back, tests whether a file qualifies for either
 * direction, and loads and saves the two options. The import gathers the text into records of
 * kTextRecordSize bytes and adds them, compressed or plain, behind a header record that is
 * rewritten once the totals are known. The export reads that header, walks the records in order,
 * expands them if it says compressed, and hands each one, with its line breaks converted, to a
 * write callback. Both refuse to replace their input and delete the output when writing fails.
 */
#include "palmdoc/convert.h"

#include <modhost/module_support.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/palm_types.h>
#include <platform/utf8_path.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <system_error>
#include <vector>

#include "palmdoc/codec.h"

namespace palmdoc {
namespace {

constexpr palm::FourCharCode kTypeText = palm::FourChar("TEXt");
constexpr palm::FourCharCode kCreatorReader = palm::FourChar("REAd");
// This size shapes the result: the import drops the rest of a block after a zero byte, so another
// value would drop different text.
constexpr std::size_t kReadBlock = 4095;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File OpenFile(const std::string& path, const char* mode) {
    return File(platform::OpenFile(platform::PathFromUtf8(path), mode));
}

void PutBE16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void PutBE32(std::uint8_t* p, std::uint32_t v) {
    PutBE16(p, v >> 16);
    PutBE16(p + 2, v);
}

}  // namespace

Options LoadOptions(const platform::SettingsStore& store) {
    Options o;
    o.compress = store.GetNumber("options", "compress", 1) != 0;
    o.txtonly = store.GetNumber("options", "txtonly", 1) != 0;
    return o;
}

void SaveOptions(platform::SettingsStore& store, const Options& options) {
    store.SetNumber("options", "compress", options.compress ? 1 : 0);
    store.SetNumber("options", "txtonly", options.txtonly ? 1 : 0);
}

std::string ImportOutputPath(const std::string& path) {
    return modhost::WithoutExtension(path) + ".PDB";
}

std::string ExportOutputPath(const std::string& path) {
    return modhost::WithoutExtension(path) + ".TXT";
}

// Cuts at the first dot, so "trip.2003.txt" gives "trip"; a name without a dot stays whole, since
// find then returns npos.
std::string DatabaseNameFor(const std::string& path) {
    std::string name = path.substr(modhost::NameStart(path));
    name = name.substr(0, name.find('.'));
    if (name.size() > 31) name.resize(31);
    return name;
}

// A name ending in .TXT in any case is enough, and the file is not opened. Other names pass only
// with txtonly off, and then the leading bytes decide; an empty or one-byte file has nothing to
// check and passes.
int TestImport(const std::string& path, const Options& options) {
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.size() >= 4 && upper.compare(upper.size() - 4, 4, ".TXT") == 0) return 1;
    if (options.txtonly) return 0;
    File f = OpenFile(path, "rb");
    if (!f) return 0;
    std::error_code ec;
    const auto size = std::filesystem::file_size(platform::PathFromUtf8(path), ec);
    if (ec) return 0;
    // Up to 512 bytes; of a shorter file all but its last byte.
    const std::size_t want = size > 512 ? 512 : (size == 0 ? 0 : static_cast<std::size_t>(size) - 1);
    std::uint8_t buffer[512] = {};
    const std::size_t got = std::fread(buffer, 1, want, f.get());
    for (std::size_t i = 0; i < got; ++i) {
        const std::uint8_t b = buffer[i];
        if (b == 0x09 || b == 0x0A || b == 0x0D || b >= 0x20) continue;
        // Zero bytes are tolerated from offset 6 on; one among the first six bytes refuses the
        // file, as other control bytes do anywhere in the buffer.
        if (b == 0x00 && i >= 6) continue;
        return 0;
    }
    return 1;
}

int Import(const std::string& path, const Options& options, std::string& output) {
    output.clear();
    const std::string out_path = ImportOutputPath(path);
    // "notes.PDB" taken as text would be overwritten by its own conversion.
    if (platform::SameExistingFile(path, out_path)) return 0;
    File in = OpenFile(path, "rb");
    if (!in) return 0;

    palm::DbInfo info;
    info.type = kTypeText;
    info.creator = kCreatorReader;
    info.attributes = 0;
    info.created = info.modified = static_cast<palm::DesktopTime>(std::time(nullptr));
    info.backedUp = 0;
    info.SetName(DatabaseNameFor(path));
    palm::PalmDbFile db;
    if (!db.Create(out_path, info, 0)) return 0;

    std::uint8_t header[kHeaderRecordSize] = {};
    const std::uint16_t compression = options.compress ? kCompressed : kUncompressed;
    PutBE16(header + 0, compression);
    PutBE16(header + 10, kTextRecordSize);
    // Record 0 has to go in before the text so that the text records are numbered from 1, as
    // DatabaseToText expects. Its length and count are still zero here.
    int result = db.AddRecord(header, sizeof header, 0, 0, 0) == 1 ? 1 : 0;

    std::uint32_t length = 0;
    std::uint32_t count = 0;
    std::vector<std::uint8_t> text;
    text.reserve(kTextRecordSize);
    std::vector<std::uint8_t> packed;
    bool too_long = false;  // more records than a database can count
    // Adds the gathered text as one record. Each path empties text, because the test for a full
    // record below needs it to start again from zero.
    auto store = [&] {
        // The two stand for the header record and the one about to be added: with count at
        // kMaxDbEntries - 1 the database is full, and the text is discarded.
        if (count + 2 > palm::kMaxDbEntries) {
            too_long = true;
            text.clear();
            return;
        }
        int added;
        if (options.compress) {
            packed.clear();
            CompressRecordAppend(text.data(), text.size(), packed);
            added = db.AddRecord(packed.data(), packed.size(), 0, 0, 0);
        } else {
            added = db.AddRecord(text.data(), text.size(), 0, 0, 0);
        }
        // The totals cover only records that were stored, and length is the size before
        // compression.
        if (added == 1) {
            ++count;
            length += static_cast<std::uint32_t>(text.size());
        }
        text.clear();
    };

    std::uint8_t block[kReadBlock];
    bool read_error = false;
    for (;;) {
        const std::size_t got = std::fread(block, 1, sizeof block, in.get());
        if (got == 0) {
            read_error = std::ferror(in.get()) != 0;
            break;
        }
        for (std::size_t i = 0; i < got; ++i) {
            const std::uint8_t b = block[i];
            // Leaves only the inner loop; the next fread carries on. A zero at offset 10 of a full
            // first block drops offsets 10 to 4094, and the text resumes at offset 4095.
            if (b == 0x00) break;  // the rest of this block is not text
            if (b == 0x0D) continue;
            text.push_back(b);
            if (text.size() == kTextRecordSize) store();
        }
    }
    // Stores the shorter last record. A text that filled its last record exactly has left text
    // empty, so no empty record follows.
    if (!text.empty()) store();
    in.reset();

    PutBE32(header + 4, length);
    PutBE16(header + 8, count);
    db.ReplaceRecord(0, header, sizeof header, 0, 0, 0);
    const bool written = db.Close() == 1;
    if (!written || read_error || too_long) {
        std::error_code ec;
        std::filesystem::remove(platform::PathFromUtf8(out_path), ec);
        return too_long ? 0 : kWriteFailed;
    }
    output = out_path;
    return result;
}

// A type of 0 asks for no particular type. The database's own type still has to be text, and a
// resource database is refused even then.
int TestExport(const std::string& path, std::uint32_t type) {
    if (type != 0 && type != kTypeText) return 0;
    palm::PalmDbFile db;
    if (db.Open(path) != 1) return 0;
    palm::DbInfo info;
    db.GetDbInfo(&info, nullptr);
    return info.type == kTypeText && !info.IsResource() ? 1 : 0;
}

void AppendWithLineBreaks(const std::uint8_t* text, std::size_t size, std::string& out) {
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t b = text[i];
        const bool next_is_lf = i + 1 < size && text[i + 1] == 0x0A;
        const bool next_is_cr = i + 1 < size && text[i + 1] == 0x0D;
        if (b == 0x0D) {
            out += "\r\n";
            // Skips the LF of a CR LF pair, which would otherwise give a second line break.
            if (next_is_lf) ++i;
        } else if (b == 0x0A) {
            if (next_is_cr)
                out += '\n';
            else
                out += "\r\n";
        } else {
            out += static_cast<char>(b);
        }
    }
}

// Returns 0 before anything is written when the header record is missing or short. A text record
// that cannot be read ends the loop, and the text up to there still returns 1.
int DatabaseToText(const palm::PalmDbFile& db, const std::function<bool(const std::string&)>& write) {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    if (db.GetRecord(0, &data, &size, nullptr, nullptr, nullptr) != 0 || size < kHeaderRecordSize) return 0;
    const unsigned compression = (unsigned{data[0]} << 8) | data[1];
    const unsigned count = (unsigned{data[8]} << 8) | data[9];
    std::vector<std::uint8_t> decoded;
    std::string converted;
    for (unsigned index = 1; index <= count; ++index) {
        if (db.GetRecord(static_cast<int>(index), &data, &size, nullptr, nullptr, nullptr) != 0) break;
        const std::uint8_t* text = data;
        std::size_t text_size = size;
        if (compression == kCompressed) {
            // A faulty record from another program gives the text up to the fault.
            decoded.clear();
            DecompressRecord(data, size, decoded, kMaxDecodedRecord);
            text = decoded.data();
            text_size = decoded.size();
        }
        converted.clear();
        AppendWithLineBreaks(text, text_size, converted);
        if (!write(converted)) return kWriteFailed;
    }
    return 1;
}

int Export(const std::string& path, std::string& output) {
    output.clear();
    const std::string out_path = ExportOutputPath(path);
    // A database file named *.TXT would be replaced by its own text, and the
    // download would then delete the result as the "downloaded file".
    if (platform::SameExistingFile(path, out_path)) return 0;
    palm::PalmDbFile db;
    if (db.Open(path) != 1) return 0;
    File out = OpenFile(out_path, "wb");
    if (!out) return 0;

    int result = DatabaseToText(db, [&](const std::string& text) {
        return std::fwrite(text.data(), 1, text.size(), out.get()) == text.size();
    });
    db.Close();
    // Buffered text may reach the disk only on close, so a full disk can show up first here.
    // FileCloser would discard that result, and releasing the handle keeps it from closing the
    // file a second time.
    const bool close_failed = std::fclose(out.release()) != 0;
    if (close_failed && result == 1) result = kWriteFailed;
    if (result == kWriteFailed) {
        std::error_code ec;
        std::filesystem::remove(platform::PathFromUtf8(out_path), ec);
        return result;
    }
    output = out_path;
    return result;
}

}  // namespace palmdoc
