// Picture files as a whole: reading them into memory, choosing a reader.

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <system_error>

#include "picture/readers.h"
#include "platform/utf8_path.h"

namespace picture {
namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};

// JPEG and BMP are decoded from bytes, while PNG is read again from path, so bytes may be empty
// for it.
ReadError ReadAs(PictureFormat format, const std::filesystem::path& path,
                 const std::vector<std::uint8_t>& bytes, palm::RgbImage& image) {
    switch (format) {
        case PictureFormat::kJpeg:
            return ReadJpeg(bytes, image);
        case PictureFormat::kBmp:
            return ReadBmp(bytes, image);
        case PictureFormat::kPng:
            return ReadPngFile(path, image);
        case PictureFormat::kNone:
            break;
    }
    return ReadError::kNotThisFormat;
}

}  // namespace

const char* ReadErrorText(ReadError error) {
    switch (error) {
        case ReadError::kNone:
            return "no error";
        case ReadError::kCannotOpen:
            return "the file cannot be opened or read";
        case ReadError::kNotThisFormat:
            return "the file is not a JPEG, BMP or PNG picture";
        case ReadError::kTruncated:
            return "the picture file ends before the picture does";
        case ReadError::kCorrupt:
            return "the picture file is damaged";
        case ReadError::kTooLarge:
            return "the picture is larger than 16384 x 16384 pixels";
        case ReadError::kUnsupported:
            return "the picture is of a kind the module does not read (CMYK JPEG, compressed 16-bit BMP...)";
    }
    return "unknown error";
}

// On every failure bytes is left empty. The size is checked against the limit before memory is
// taken for it.
ReadError ReadWholeFile(const std::filesystem::path& path, std::vector<std::uint8_t>& bytes) {
    bytes.clear();
    std::unique_ptr<std::FILE, FileCloser> f(platform::OpenFile(path, "rb"));
    if (!f) return ReadError::kCannotOpen;
    std::error_code ec;
    // With an error code this call reports failure without throwing.
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return ReadError::kCannotOpen;
    if (size > kMaxPictureFileSize) return ReadError::kTooLarge;
    bytes.resize(static_cast<std::size_t>(size));
    // A file that became shorter after its size was taken counts as unreadable.
    if (std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size()) {
        bytes.clear();
        return ReadError::kCannotOpen;
    }
    return ReadError::kNone;
}

// The signature is tested first so that other files give kNotThisFormat rather than kCorrupt.
// Decoding goes into a separate image, so the caller's changes only on success.
ReadError ReadPngFile(const std::filesystem::path& path, palm::RgbImage& image) {
    std::FILE* f = platform::OpenFile(path, "rb");
    if (f == nullptr) return ReadError::kCannotOpen;
    unsigned char signature[8] = {};
    // Eight bytes must be present, but only the first four are compared.
    const bool png = std::fread(signature, 1, 8, f) == 8 && signature[0] == 0x89 && signature[1] == 'P' &&
                     signature[2] == 'N' && signature[3] == 'G';
    std::fclose(f);
    if (!png) return ReadError::kNotThisFormat;
    palm::RgbImage read;
    if (read.ReadPng(path) != 0) return ReadError::kCorrupt;
    if (read.Empty()) return ReadError::kCorrupt;
    // The sides are known only after decoding, so this limit comes last.
    if (read.Width() > kMaxPictureSide || read.Height() > kMaxPictureSide) return ReadError::kTooLarge;
    image = std::move(read);
    return ReadError::kNone;
}

// The extension may stand anywhere in the path, and the order of the tests decides when several
// occur: "x.png.jpg" counts as JPEG.
PictureFormat FormatByName(const std::string& path) {
    std::string upper = path;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (upper.find(".JPG") != std::string::npos || upper.find(".JPEG") != std::string::npos)
        return PictureFormat::kJpeg;
    if (upper.find(".BMP") != std::string::npos) return PictureFormat::kBmp;
    if (upper.find(".PNG") != std::string::npos) return PictureFormat::kPng;
    return PictureFormat::kNone;
}

// Tries the readers in turn whatever the name says, so a PNG named ".jpg" still opens. The name
// only helps to choose which error to report.
ReadError ReadPicture(const std::filesystem::path& path, palm::RgbImage& image) {
    std::vector<std::uint8_t> bytes;
    // Reading the whole file first applies the file size limit to PNG too, although its reader
    // opens the path again.
    const ReadError read = ReadWholeFile(path, bytes);
    if (read != ReadError::kNone) return read;
    // The error worth telling is the one of the reader the file looks meant
    // for: the one whose signature matched, else the one the name suggests.
    ReadError told = ReadError::kNotThisFormat;
    const PictureFormat named = FormatByName(platform::Utf8FromPath(path));
    for (PictureFormat format : {PictureFormat::kJpeg, PictureFormat::kBmp, PictureFormat::kPng}) {
        const ReadError e = ReadAs(format, path, bytes, image);
        if (e == ReadError::kNone) return e;
        // The first real error is kept unless the reader suggested by the name reports one later.
        // For a ".bmp" file, a BMP error replaces an earlier JPEG error, and a later PNG error
        // does not replace it.
        if (e != ReadError::kNotThisFormat && (told == ReadError::kNotThisFormat || format == named))
            told = e;
    }
    return told;
}

// Unlike ReadPicture, this tries a single reader, and any failure, even an unreadable file, is
// simply false.
bool DecodesAs(const std::filesystem::path& path, PictureFormat format) {
    std::vector<std::uint8_t> bytes;
    // The PNG reader works from the path, so loading the bytes for it would be wasted.
    if (format != PictureFormat::kPng && ReadWholeFile(path, bytes) != ReadError::kNone) return false;
    palm::RgbImage image;
    return ReadAs(format, path, bytes, image) == ReadError::kNone;
}

}  // namespace picture
