// tallow-cli bitmap-to-png FAMILY.bin OUT-PREFIX [--16bit]: decodes a raw
// Palm bitmap family (a tAIB or Tbmp resource saved to a file) and writes
// one PNG per decoded bitmap, OUT-PREFIX-<index>-<depth>.png, with one line
// per bitmap of the family.

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command.h"
#include "palmdata/bitmap.h"

namespace {

// Families are resources (at most 64 KB); anything far beyond that is not one.
constexpr std::uintmax_t kMaxFamilyFile = 16u << 20;

// The code -1 stands for a bitmap without compression. A code that has no name here is shown as
// its number, so 99 gives "compression 99" and the listing still works for it.
std::string CompressionText(int compression) {
    switch (compression) {
        case -1:
            return "uncompressed";
        case palm::kBitmapScanLine:
            return "scan line";
        case palm::kBitmapRunLength:
            return "run-length";
        case palm::kBitmapPackBits:
            return "packed bits";
        default:
            return "compression " + std::to_string(compression);
    }
}

int BitmapToPng(const std::vector<std::string>& args) {
    const char* name = "bitmap-to-png";
    std::vector<std::string> plain;
    bool sixteen = false;
    // The switch may stand anywhere among the arguments. It is tested before the general dash
    // test, which would refuse it as unknown; a lone "-" is too short for that test and counts as
    // a plain argument.
    for (const auto& a : args) {
        if (a == "--16bit") {
            sixteen = true;
        } else if (a.size() > 1 && a[0] == '-') {
            cli::PrintError(name, "unknown option " + a);
            return cli::kExitUsage;
        } else {
            plain.push_back(a);
        }
    }
    if (plain.size() != 2) {
        cli::PrintError(name, "usage: tallow-cli bitmap-to-png FAMILY.bin OUT-PREFIX [--16bit]");
        return cli::kExitUsage;
    }
    const std::string& path = plain[0];
    const std::string& prefix = plain[1];

    std::error_code ec;
    // The size is asked for before anything is read, so an oversized file is turned away without
    // being loaded. A file of exactly 16777216 bytes still passes.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) {
        cli::PrintError(name, "cannot read " + path + ": " + ec.message());
        return cli::kExitFailure;
    }
    if (size > kMaxFamilyFile) {
        cli::PrintError(name,
                        path + " is too large for a bitmap family (" + std::to_string(size) + " bytes)");
        return cli::kExitFailure;
    }
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    // A file that could not be opened has the failbit without the eofbit and is caught here; until
    // then it only gave an empty vector.
    if (!in.good() && !in.eof()) {
        cli::PrintError(name, "cannot read " + path);
        return cli::kExitFailure;
    }

    // Counts the pictures written, not merely decoded, since it goes up after WritePng has
    // succeeded.
    int decoded = 0;
    bool write_failed = false;
    const auto bitmaps = palm::DecodePalmBitmapFamily(bytes, sixteen);
    // The index in a file name is the place in the family, counting bitmaps that yield no file: if
    // number 1 of three cannot be decoded, the files carry 0 and 2.
    for (std::size_t i = 0; i < bitmaps.size(); ++i) {
        const auto& b = bitmaps[i];
        const auto& info = b.info;
        std::string line = std::to_string(i) + ": offset " + std::to_string(info.offset);
        // For a truncated bitmap only the offset and the status are shown; its other header fields
        // are not used.
        if (info.status == palm::BitmapStatus::kTruncated) {
            std::printf("%s, %s\n", line.c_str(), palm::BitmapStatusText(info.status));
            continue;
        }
        line += ", version " + std::to_string(info.version) + ", " + std::to_string(info.width) + " x " +
                std::to_string(info.height) + ", " + std::to_string(info.depth) + " bits, " +
                CompressionText(info.compression);
        if (info.density) line += ", density " + std::to_string(info.density);
        if (!b.image) {
            std::printf("%s: not decoded, %s\n", line.c_str(), palm::BitmapStatusText(info.status));
            continue;
        }
        const std::string out = prefix + "-" + std::to_string(i) + "-" + std::to_string(info.depth) + ".png";
        // WritePng reports success as 1. A failed write is remembered and the loop goes on, so one
        // bad picture does not hold back the others.
        if (b.image->WritePng(out) != 1) {
            std::printf("%s: decoded, but %s could not be written\n", line.c_str(), out.c_str());
            write_failed = true;
            continue;
        }
        ++decoded;
        if (info.status == palm::BitmapStatus::kClipped)
            std::printf("%s: decoded, clipped to %d rows (data ends early) -> %s\n", line.c_str(), info.rows,
                        out.c_str());
        else
            std::printf("%s: decoded -> %s\n", line.c_str(), out.c_str());
    }
    // Tested before the count: if every write failed, decoded is 0 too, but the exit code should
    // tell of the writing and not claim that nothing was found.
    if (write_failed) {
        cli::PrintError(name, "some pictures could not be written");
        return cli::kExitFailure;
    }
    if (decoded == 0) {
        cli::PrintError(name, "no bitmap of " + path + " could be decoded");
        return cli::kExitNotFound;
    }
    return cli::kExitOk;
}

}  // namespace

TALLOW_CLI_COMMAND("bitmap-to-png", "FAMILY.bin OUT-PREFIX [--16bit]",
                   "decode a raw Palm bitmap family into OUT-PREFIX-<index>-<depth>.png files", BitmapToPng);
