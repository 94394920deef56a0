// JPEG through libjpeg. The library reports errors by longjmp: the
// functions that call it keep every object with a destructor in a state
// owned by their caller, so a jump skips no destructor.

#include <jerror.h>
#include <platform/atomic_file.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "picture/readers.h"
// After <cstdio>: the library's header needs FILE and size_t.
#include <jpeglib.h>

namespace picture {
namespace {

// A progressive file may hold any number of scans; real encoders write a
// dozen. More is a way to make decoding take unbounded time.
constexpr int kMaxScans = 256;
constexpr int kChannels = 3;

// pub must stay the first member: the library hands back a pointer to it, and the handlers cast
// that to the whole structure.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    // The default for fatal errors that no handler classifies more closely.
    ReadError error = ReadError::kCorrupt;
};

// The library requires that this handler never returns; its own version ends the process.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (err->pub.msg_code == JERR_IMAGE_TOO_BIG) err->error = ReadError::kTooLarge;
    std::longjmp(err->jump, 1);
}

// Warnings are the library's way of saying the data is damaged (and it
// would fill in grey): refuse the file instead.
void EmitMessage(j_common_ptr cinfo, int level) {
    // Negative levels are warnings; the others are trace messages and of no interest here.
    if (level >= 0) return;
    // Stray bytes between markers are skipped and change no pixel.
    if (cinfo->err->msg_code == JWRN_EXTRANEOUS_DATA) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->error = err->pub.msg_code == JWRN_JPEG_EOF ? ReadError::kTruncated : ReadError::kCorrupt;
    std::longjmp(err->jump, 1);
}

// The library's own version prints to stderr.
void OutputMessage(j_common_ptr) {}

void LimitScans(j_common_ptr cinfo) {
    // The cast below is valid only for a decompressor.
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxScans) {
        reinterpret_cast<ErrorManager*>(cinfo->err)->error = ReadError::kCorrupt;
        std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
    }
}

void InstallErrors(ErrorManager& err) {
    // This fills in every handler, so the replacements have to come after it.
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
}

struct DecodeState {
    std::span<const std::uint8_t> file;
    std::uint64_t max_pixels = 0;
    jpeg_decompress_struct cinfo{};
    ErrorManager err;
    jpeg_progress_mgr progress{};
    palm::RgbImage image;
    // Set when Decode itself refuses the picture. If it is still kNone after a failure, the reason
    // is in err.error.
    ReadError result = ReadError::kNone;
};

// Reads the header, refuses unsuitable kinds and sizes, and only then decodes. On false the caller
// finds the reason in the state and still has to destroy the decompressor.
bool Decode(DecodeState* st) {
    j_decompress_ptr cinfo = &st->cinfo;
    // A library error or refused warning in the calls below lands here with a nonzero value.
    if (setjmp(st->err.jump)) return false;
    jpeg_mem_src(cinfo, st->file.data(), static_cast<unsigned long>(st->file.size()));
    jpeg_read_header(cinfo, TRUE);
    if (cinfo->num_components == 1) {
        cinfo->out_color_space = JCS_RGB;  // grey into all three channels
    } else if (cinfo->num_components == 3 &&
               (cinfo->jpeg_color_space == JCS_YCbCr || cinfo->jpeg_color_space == JCS_RGB)) {
        cinfo->out_color_space = JCS_RGB;
    } else {
        st->result = ReadError::kUnsupported;  // CMYK, YCCK and the like
        return false;
    }
    const std::uint64_t w = cinfo->image_width, h = cinfo->image_height;
    if (w == 0 || h == 0) {
        st->result = ReadError::kCorrupt;
        return false;
    }
    // The sides are tested before decoding starts, so a huge claimed size costs no pixel memory.
    // The product is computed in 64 bits.
    if (w > kMaxPictureSide || h > kMaxPictureSide || w * h > st->max_pixels) {
        st->result = ReadError::kTooLarge;
        return false;
    }
    jpeg_start_decompress(cinfo);
    // The library writes straight into the image's rows, so its output must have exactly their
    // layout.
    if (cinfo->output_components != kChannels || cinfo->output_width != w || cinfo->output_height != h) {
        st->result = ReadError::kUnsupported;
        return false;
    }
    if (!st->image.Create(static_cast<int>(w), static_cast<int>(h))) {
        st->result = ReadError::kTooLarge;
        return false;
    }
    const std::size_t stride = static_cast<std::size_t>(w) * kChannels;
    while (cinfo->output_scanline < cinfo->output_height) {
        // The library advances output_scanline itself. In a picture 100 pixels wide, row 2 starts
        // at byte 2 * 300 = 600.
        JSAMPROW row = st->image.Data() + cinfo->output_scanline * stride;
        jpeg_read_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

struct EncodeState {
    const palm::RgbImage* image = nullptr;
    int quality = 100;
    jpeg_compress_struct cinfo{};
    ErrorManager err;
    // Allocated by the library with malloc, so EncodeJpeg releases it with free.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
};

bool Encode(EncodeState* st) {
    j_compress_ptr cinfo = &st->cinfo;
    if (setjmp(st->err.jump)) return false;
    // A null buffer and a size of 0 make the library allocate the memory and enlarge it as needed.
    jpeg_mem_dest(cinfo, &st->buffer, &st->size);
    cinfo->image_width = static_cast<JDIMENSION>(st->image->Width());
    cinfo->image_height = static_cast<JDIMENSION>(st->image->Height());
    cinfo->input_components = kChannels;
    cinfo->in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, which must be set first. They also set a quality, so
    // the wanted one has to follow.
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, st->quality, TRUE);  // baseline tables
    jpeg_start_compress(cinfo, TRUE);
    const std::size_t stride = static_cast<std::size_t>(st->image->Width()) * kChannels;
    while (cinfo->next_scanline < cinfo->image_height) {
        // The library's row type is not const, but compression only reads the row.
        JSAMPROW row = const_cast<JSAMPROW>(st->image->Data() + cinfo->next_scanline * stride);
        jpeg_write_scanlines(cinfo, &row, 1);
    }
    jpeg_finish_compress(cinfo);
    return true;
}

}  // namespace

// The signature test comes first, so other kinds of file give kNotThisFormat and ReadPicture can
// go on to the next reader. The image is replaced only on success.
ReadError ReadJpeg(std::span<const std::uint8_t> file, palm::RgbImage& image, std::uint64_t max_pixels) {
    if (file.size() < 3 || file[0] != 0xFF || file[1] != 0xD8 || file[2] != 0xFF)
        return ReadError::kNotThisFormat;
    auto st = std::make_unique<DecodeState>();
    st->file = file;
    st->max_pixels = max_pixels;
    // The error manager must be in place before the decompressor is created, because creation can
    // already report errors.
    st->cinfo.err = &st->err.pub;
    InstallErrors(st->err);
    jpeg_create_decompress(&st->cinfo);
    st->progress.progress_monitor = LimitScans;
    // Creating the decompressor clears the structure except for a few fields, so the progress
    // monitor is attached afterwards.
    st->cinfo.progress = &st->progress;
    bool ok;
    // Running out of memory is caught here so that the decompressor is still destroyed below.
    try {
        ok = Decode(st.get());
    } catch (const std::bad_alloc&) {
        ok = false;
        st->result = ReadError::kTooLarge;
    }
    jpeg_destroy_decompress(&st->cinfo);
    // A refusal by Decode itself goes before the library's error, which holds kCorrupt by default.
    if (!ok) return st->result != ReadError::kNone ? st->result : st->err.error;
    image = std::move(st->image);
    return ReadError::kNone;
}

// An empty result means failure, and an empty image gives one too.
std::vector<std::uint8_t> EncodeJpeg(const palm::RgbImage& image, int quality) {
    if (image.Empty()) return {};
    auto st = std::make_unique<EncodeState>();
    st->image = &image;
    st->quality = quality;
    st->cinfo.err = &st->err.pub;
    InstallErrors(st->err);
    jpeg_create_compress(&st->cinfo);
    const bool ok = Encode(st.get());
    jpeg_destroy_compress(&st->cinfo);
    std::vector<std::uint8_t> out;
    // After a failed run the buffer may hold part of a picture, so it is copied only on success;
    // it is freed either way.
    if (ok && st->buffer != nullptr) out.assign(st->buffer, st->buffer + st->size);
    std::free(st->buffer);
    return out;
}

// Returns 1 or -1. The picture is encoded completely in memory first, so a failed encoding touches
// no file.
int WriteJpeg(const palm::RgbImage& image, const std::filesystem::path& path) {
    const std::vector<std::uint8_t> bytes = EncodeJpeg(image, 100);
    if (bytes.empty()) return -1;
    const std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return platform::WriteFileAtomically(path, content) ? 1 : -1;
}

}  // namespace picture
