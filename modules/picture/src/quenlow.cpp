// quenlow: the picture conversion module. The nine exports; the work is in
// picture/convert.h, the viewer program comes from viewer_template.h.

#include <modhost/module_interface.h>
#include <modhost/module_support.h>

#include <filesystem>
#include <string>

#include "picture/convert.h"
#include "viewer_template.h"

namespace {

// The module's own texts (its resources 102 and 103).
constexpr const char* kName = "Picture";
// The three texts in this group go straight into the description macro below; the options window
// carries its own title.
constexpr const char* kDescription = "Picture converter";
constexpr const char* kVersion = "1.0";

// The store is built on the first call and reused afterwards, so loading and saving options go
// through one object. The function's own address is passed along because it lies inside this
// library.
platform::SettingsStore& Store() {
    static platform::SettingsStore store(
        "orbelan", modhost::LibraryBaseName(reinterpret_cast<const void*>(&Store), "quenlow"));
    return store;
}

// The options window shows check boxes only: each combo box of the options
// becomes a text line with one box per choice, and the first box ticked at
// OK is the choice.
constexpr const char* kUploadGroup = " Upload options: ";
constexpr const char* kDownloadGroup = " Download options: ";
// A choice's position is the number kept in maxDepth, so reordering these texts would change the
// meaning of options already saved. The same holds for kFormatChoices and exportFormat.
constexpr const char* kDepthChoices[] = {"Reduce colors to device limitation", "256 colors - fixed",
                                         "65536 (16 Bit) colors - fixed"};
constexpr const char* kFormatChoices[] = {"Jpeg (*.jpg)", "Portable Network Graphics (*.png)"};

// Returns the position of the first ticked line, counted from `lines`, so boxes 0 and 2 ticked
// together give 0. With no box ticked the fallback stands, which MdlConfigure sets to the current
// choice.
int ChoiceAt(const TallowOption* lines, int count, int fallback) {
    for (int i = 0; i < count; ++i)
        if (lines[i].checked) return i;
    return fallback;
}

}  // namespace

TALLOW_MODULE_DESCRIPTION_EXPORTS(kName, kDescription, kVersion)

TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char* /*device*/, const char* path, int32_t /*card*/) {
    if (path == nullptr) return 0;
    return picture::TestImport(path);
}

// A null path gives 0 before any work, while a null device only becomes an empty name. The options
// are loaded on each call, and FinishConversion receives both the result code and the output text
// together with the caller's buffer and its size.
TALLOW_MODULE_EXPORT int32_t MdlImport(const char* device, const char* path, int32_t /*card*/, int32_t size,
                                       char* buffer) {
    if (path == nullptr) return 0;
    std::string output;
    const int result = picture::Import(path, device != nullptr ? device : "", picture::LoadOptions(Store()),
                                       {picture::kViewerTemplate, picture::kViewerTemplateSize}, output);
    return modhost::FinishConversion(result, output, size, buffer, picture::kPathTooLong);
}

// The type is passed on as it came; only the null path is decided here.
TALLOW_MODULE_EXPORT int32_t MdlTestExport(const char* /*device*/, const char* path, int32_t /*reserved*/,
                                           uint32_t type, int32_t /*card*/) {
    if (path == nullptr) return 0;
    return picture::TestExport(path, type);
}

TALLOW_MODULE_EXPORT int32_t MdlExport(const char* /*device*/, const char* path, int32_t /*card*/,
                                       int32_t size, char* buffer) {
    if (path == nullptr) return 0;
    std::string output;
    const int result = picture::Export(path, picture::LoadOptions(Store()), output);
    return modhost::FinishConversion(result, output, size, buffer, picture::kPathTooLong);
}

// Returns -1 when the host offers no options window, otherwise 0, whether or not the user
// confirmed. Options are written back only when the window returns 1.
TALLOW_MODULE_EXPORT int32_t MdlConfigure(void) {
    auto show =
        reinterpret_cast<TallowShowOptionsWindowFn>(modhost::HostSymbol(TALLOW_OPTIONS_WINDOW_SYMBOL));
    if (show == nullptr) return -1;
    picture::Options options = picture::LoadOptions(Store());
    const int format = static_cast<int>(options.exportFormat);
    // The third value marks a line with a check box, the fourth its tick. Plain text lines have 0
    // in both.
    TallowOption lines[] = {
        {kUploadGroup, "&compress picture", 1, options.compress ? 1 : 0},
        {kUploadGroup, "Colors:", 0, 0},
        {kUploadGroup, kDepthChoices[0], 1, options.maxDepth == 0 ? 1 : 0},
        {kUploadGroup, kDepthChoices[1], 1, options.maxDepth == 1 ? 1 : 0},
        {kUploadGroup, kDepthChoices[2], 1, options.maxDepth == 2 ? 1 : 0},
        {kDownloadGroup, "Format:", 0, 0},
        {kDownloadGroup, kFormatChoices[0], 1, format == 0 ? 1 : 0},
        {kDownloadGroup, kFormatChoices[1], 1, format == 1 ? 1 : 0},
    };
    // Positions of the first depth box and the first format box in `lines`; they must move with
    // any line added or removed above them.
    constexpr int kDepthAt = 2, kFormatAt = 6;
    if (show("Picture Converter", lines, static_cast<int32_t>(std::size(lines))) == 1) {
        options.compress = lines[0].checked != 0;
        // A stored maxDepth outside 0 to 2 ticks no box, and the fallback then keeps it unless the
        // user picks one.
        options.maxDepth = ChoiceAt(lines + kDepthAt, 3, options.maxDepth);
        options.exportFormat = static_cast<picture::ExportFormat>(ChoiceAt(lines + kFormatAt, 2, format));
        picture::SaveOptions(Store(), options);
    }
    return 0;
}
