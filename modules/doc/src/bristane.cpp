// bristane: the Doc text conversion module. The nine exports; the work is
// in palmdoc/convert.h.

#include <modhost/module_interface.h>
#include <modhost/module_support.h>

#include <filesystem>
#include <string>

#include "palmdoc/convert.h"

namespace {

// The module's own texts (its resources 102 and 103).
constexpr const char* kName = "Palm DOC";
constexpr const char* kDescription = "Palm Document Format (TEXt)";
constexpr const char* kVersion = "1.1";

// The static is built on first use and then serves all calls, so what MdlConfigure saves is what
// the later conversions load. The function's own address identifies the library whose base name
// the settings carry.
platform::SettingsStore& Store() {
    static platform::SettingsStore store(
        "orbelan", modhost::LibraryBaseName(reinterpret_cast<const void*>(&Store), "bristane"));
    return store;
}

// Hands the conversion's result and path to the host's buffer; the last argument is the code for a
// path that does not fit.
std::int32_t Finish(int result, const std::string& output, std::int32_t size, char* buffer) {
    return modhost::FinishConversion(result, output, size, buffer, palmdoc::kPathTooLong);
}

}  // namespace

TALLOW_MODULE_DESCRIPTION_EXPORTS(kName, kDescription, kVersion)

TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char* /*device*/, const char* path, int32_t /*card*/) {
    if (path == nullptr) return 0;
    // The options are loaded anew for each file, as txtonly decides which names are accepted.
    return palmdoc::TestImport(path, palmdoc::LoadOptions(Store()));
}

TALLOW_MODULE_EXPORT int32_t MdlImport(const char* /*device*/, const char* path, int32_t /*card*/,
                                       int32_t size, char* buffer) {
    if (path == nullptr) return 0;
    std::string output;
    const int result = palmdoc::Import(path, palmdoc::LoadOptions(Store()), output);
    return Finish(result, output, size, buffer);
}

TALLOW_MODULE_EXPORT int32_t MdlTestExport(const char* /*device*/, const char* path, int32_t /*reserved*/,
                                           uint32_t type, int32_t /*card*/) {
    if (path == nullptr) return 0;
    return palmdoc::TestExport(path, type);
}

TALLOW_MODULE_EXPORT int32_t MdlExport(const char* /*device*/, const char* path, int32_t /*card*/,
                                       int32_t size, char* buffer) {
    if (path == nullptr) return 0;
    std::string output;
    const int result = palmdoc::Export(path, output);
    return Finish(result, output, size, buffer);
}

TALLOW_MODULE_EXPORT int32_t MdlConfigure(void) {
    auto show =
        reinterpret_cast<TallowShowOptionsWindowFn>(modhost::HostSymbol(TALLOW_OPTIONS_WINDOW_SYMBOL));
    // Without the host's window function nothing can be shown, and the settings stay untouched.
    if (show == nullptr) return -1;
    palmdoc::Options options = palmdoc::LoadOptions(Store());
    TallowOption lines[] = {
        {" Upload options: ", "&Compress document", 1, options.compress ? 1 : 0},
        {" Download options: ", "None", 0, 0},
        {" Common: ", "Text files only (.TXT)", 1, options.txtonly ? 1 : 0},
    };
    // The count must match the array. Unless the window returns 1, the edited states are dropped
    // and the call still returns 0.
    if (show("Palm Document Format (TEXt) options:", lines, 3) == 1) {
        options.compress = lines[0].checked != 0;
        options.txtonly = lines[2].checked != 0;
        palmdoc::SaveOptions(Store(), options);
    }
    return 0;
}
