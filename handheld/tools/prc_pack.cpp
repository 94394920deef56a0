// Packs one of our handheld programs into an application database (.PRC):
// code 0 (the launch sizes), code 1 (the linked program), pref 0 (stack and
// heap wishes), tver 1, tAIN 1000, the tAIB 1000 icon family, and any further
// text or file resources, in the order given.
//
// Usage: prc_pack OUTPUT --name NAME --creator CCCC --code FILE
//                 [--type TTTT] [--icons PROGRAM] [--stack BYTES] [--version N]
//                 [--text TYPE:ID:TEXT]... [--file TYPE:ID:PATH]...
// Texts are stored with their terminating zero byte.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "icon_family.h"
#include "palmdata/byte_io.h"
#include "palmdata/palm_db_file.h"
#include "palmdata/palm_types.h"

namespace {

// Turns the command line into an ordered list of resources and writes them out as one database.
// Parse fills an Options and already reads the files named by --file; main then reads the code,
// lists the built-in resources, lets the extras replace or follow them, and hands the list to
// PalmDbFile. Input is checked before Create is called, so a bad option or an unreadable file
// leaves an earlier output as it was. The exit code is 64 for a wrong command line, 1 when files
// or memory fail, and 0 on success.
constexpr std::size_t kMaxCodeSize = 32767;  // a code resource is reached with 16-bit offsets
constexpr std::uint16_t kAppNameId = 1000;
constexpr std::uint16_t kIconId = 1000;
constexpr std::uint16_t kVersionId = 1;
constexpr std::uint16_t kPriority = 30;
constexpr std::uint32_t kDefaultStack = 0x1000;
constexpr std::uint32_t kMinHeap = 0x1000;
// A fixed date keeps the file the same from build to build.
constexpr std::uint32_t kBuildDate = 1767225600;  // 2026-01-01

struct Extra {
    palm::FourCharCode type;
    std::uint16_t id;
    std::vector<std::uint8_t> data;
};

struct Options {
    std::string output, name, codePath, icons;
    palm::FourCharCode type = palm::kTypeApplication;
    palm::FourCharCode creator = 0;
    std::uint32_t stack = kDefaultStack;
    std::uint16_t version = 1;  // the database's version; tver says "<version>.0"
    std::vector<Extra> extras;
};

// Gives back 64, the customary exit code for wrong usage, so a caller can report and leave in one
// return statement.
int Usage(const char* why) {
    std::fprintf(stderr, "prc_pack: %s\n", why);
    std::fprintf(
        stderr,
        "usage: prc_pack OUTPUT --name NAME --creator CCCC --code FILE [--type TTTT] [--icons PROGRAM]\n"
        "                [--stack BYTES] [--version N] [--text TYPE:ID:TEXT]... [--file TYPE:ID:PATH]...\n");
    return 64;
}

// Reads through stream buffer iterators, which skip no white space, and replaces whatever out
// held. An empty file counts as read, so a --file resource may be empty; main refuses empty code
// itself.
bool ReadFile(const std::string& path, std::vector<std::uint8_t>& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// The length is counted in bytes and must be exactly four; on false, code keeps its old value.
bool FourCharOf(const std::string& text, palm::FourCharCode& code) {
    if (text.size() != 4) return false;
    code = palm::TextToFourChar(text.c_str());
    return true;
}

// TYPE:ID:REST
bool ParseEntry(const std::string& entry, palm::FourCharCode& type, std::uint16_t& id, std::string& rest) {
    // Only the first two colons divide the entry, so the rest may hold more of them: tSTR:1000:at
    // 9:30 gives type tSTR, id 1000 and the rest "at 9:30". Without a first colon the second
    // search is skipped and the entry is refused.
    std::size_t first = entry.find(':');
    std::size_t second = first == std::string::npos ? first : entry.find(':', first + 1);
    // The type may already be written when a later check fails, so the outputs count only when the
    // result is true.
    if (second == std::string::npos || !FourCharOf(entry.substr(0, first), type)) return false;
    char* end = nullptr;
    std::string idText = entry.substr(first + 1, second - first - 1);
    unsigned long v = std::strtoul(idText.c_str(), &end, 10);
    // *end is zero only when strtoul used up the whole text, so 12x is refused. Empty text passes
    // that test and needs its own. The last id that fits 16 bits is 65535.
    if (idText.empty() || *end != 0 || v > 0xFFFF) return false;
    id = std::uint16_t(v);
    rest = entry.substr(second + 1);
    return true;
}

// Returns 0 to go on, otherwise the exit code for main. Each option takes one value, so every pass
// uses up two arguments. A repeated single option keeps its last value, while --text and --file
// add up in order.
int Parse(int argc, char** argv, Options& o) {
    if (argc < 2) return Usage("no output file");
    o.output = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string opt = argv[i];
        if (i + 1 >= argc) return Usage(("no value after " + opt).c_str());
        std::string value = argv[++i];
        if (opt == "--name") {
            if (value.empty() || value.size() >= palm::kDbNameSize)
                return Usage("the name needs 1 to 31 characters");
            o.name = value;
        } else if (opt == "--creator") {
            if (!FourCharOf(value, o.creator)) return Usage("a creator has four characters");
        } else if (opt == "--type") {
            if (!FourCharOf(value, o.type)) return Usage("a type has four characters");
        } else if (opt == "--code") {
            o.codePath = value;
        } else if (opt == "--icons") {
            o.icons = value;
        } else if (opt == "--stack") {
            // Base 0 lets the size be written as 4096 or as 0x1000.
            o.stack = std::uint32_t(std::strtoul(value.c_str(), nullptr, 0));
        } else if (opt == "--version") {
            // Text that does not begin with a number gives 0, which the range check refuses. The
            // check comes before the cast, which would turn 65537 into 1.
            const unsigned long v = std::strtoul(value.c_str(), nullptr, 10);
            if (v < 1 || v > 0xFFFF) return Usage("a version is a number from 1 to 65535");
            o.version = static_cast<std::uint16_t>(v);
        } else if (opt == "--text" || opt == "--file") {
            Extra e;
            std::string rest;
            if (!ParseEntry(value, e.type, e.id, rest)) return Usage(("bad resource " + value).c_str());
            if (opt == "--text") {
                e.data.assign(rest.begin(), rest.end());
                e.data.push_back(0);
            } else if (!ReadFile(rest, e.data)) {
                std::fprintf(stderr, "prc_pack: cannot read %s\n", rest.c_str());
                return 1;
            }
            o.extras.push_back(std::move(e));
        } else {
            return Usage(("unknown option " + opt).c_str());
        }
    }
    // A creator of 0 means that none was given, since the field starts at that value.
    if (o.name.empty() || o.creator == 0 || o.codePath.empty())
        return Usage("--name, --creator and --code are needed");
    return 0;
}

// Code 0: the sizes the system reserves above and below A5 at launch. The
// programs keep no globals (nothing below A5); above A5 sits the one-entry
// jump table that the format has always carried.
std::vector<std::uint8_t> CodeZero() {
    static const std::uint8_t bytes[] = {0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00, 0x00,
                                         0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x20,
                                         0x00, 0x00, 0x3F, 0x3C, 0x00, 0x01, 0xA9, 0xF0};
    return {std::begin(bytes), std::end(bytes)};
}

std::vector<std::uint8_t> Prefs(std::uint32_t stack) {
    // Ten bytes in the handheld's big-endian order: priority at 0, stack at 2, heap at 6. The
    // default stack of 0x1000 is stored as 00 00 10 00.
    std::vector<std::uint8_t> p(10);
    palm::PutU16BE(p.data(), kPriority);
    palm::PutU32BE(p.data() + 2, stack);
    palm::PutU32BE(p.data() + 6, kMinHeap);
    return p;
}

std::vector<std::uint8_t> Text(const std::string& s) {
    std::vector<std::uint8_t> v(s.begin(), s.end());
    v.push_back(0);
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (int rc = Parse(argc, argv, o)) return rc;
    std::vector<std::uint8_t> code;
    if (!ReadFile(o.codePath, code) || code.empty()) {
        std::fprintf(stderr, "prc_pack: cannot read the code %s\n", o.codePath.c_str());
        return 1;
    }
    // Exactly 32767 bytes still pass; 32768 are refused.
    if (code.size() > kMaxCodeSize) {
        std::fprintf(stderr, "prc_pack: the code is %zu bytes, more than a code resource holds\n",
                     code.size());
        return 1;
    }
    std::vector<Extra> resources;
    resources.push_back({palm::FourChar("code"), 0, CodeZero()});
    resources.push_back({palm::FourChar("code"), 1, code});
    resources.push_back({palm::FourChar("pref"), 0, Prefs(o.stack)});
    // Version 3 gives the text "3.0" here and the number 3 in the database header below.
    resources.push_back({palm::FourChar("tver"), kVersionId, Text(std::to_string(o.version) + ".0")});
    resources.push_back({palm::FourChar("tAIN"), kAppNameId, Text(o.name)});
    if (!o.icons.empty()) {
        handheld::IconArt art;
        if (!handheld::IconArtFor(o.icons, art)) return Usage(("no icon drawing for " + o.icons).c_str());
        resources.push_back({palm::kResourceAppIcon, kIconId, handheld::BuildIconFamily(art)});
    }
    // An extra with the type and id of a listed resource puts its data in that place, so no pair
    // is listed twice. For example, --text tAIN:1000:Other changes the application name but not
    // the database name, which comes from o.name. The search also covers extras already added, so
    // of two equal ones the later wins.
    for (auto& e : o.extras) {
        bool replaced = false;
        for (auto& r : resources)
            if (r.type == e.type && r.id == e.id) r.data = e.data, replaced = true;
        if (!replaced) resources.push_back(e);
    }

    palm::DbInfo info;
    info.SetName(o.name.c_str());
    info.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
    info.type = o.type;
    info.creator = o.creator;
    info.version = o.version;
    info.created = info.modified = kBuildDate;
    palm::PalmDbFile file;
    if (!file.Create(o.output.c_str(), info, 0)) {
        std::fprintf(stderr, "prc_pack: cannot create %s\n", o.output.c_str());
        return 1;
    }
    for (const auto& r : resources) {
        // After a failure the file is closed first and then removed, so no half-filled database
        // stays behind under the output name.
        if (file.AddResource(r.data.data(), r.data.size(), r.type, r.id) != 1) {
            std::fprintf(stderr, "prc_pack: out of memory\n");
            file.Close();
            std::remove(o.output.c_str());
            return 1;
        }
    }
    // The result of Close counts too: the database is taken as written only when it returns 1.
    if (file.Close() != 1) {
        std::fprintf(stderr, "prc_pack: cannot write %s\n", o.output.c_str());
        std::remove(o.output.c_str());
        return 1;
    }
    return 0;
}
