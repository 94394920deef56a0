// container: the desktop-file container module. The nine exports; the
// work is in palmcontainer/convert.h, the container program's bytes in the
// generated container_template.cpp.

#include <modhost/module_interface.h>
#include <modhost/module_support.h>

#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "container_template.h"
#include "palmcontainer/convert.h"

namespace {

// The module's own texts (its strings 1 and 2).
constexpr const char* kName = "Container";
constexpr const char* kDescription = "Desktop container";
constexpr const char* kVersion = "1.0";

// The texts of the options window (dialog 129).
constexpr const char* kCaption = "Desktop Container";
constexpr const char* kUploadGroup = " Upload options: ";
constexpr const char* kAcceptedLabel = "Accepted filetypes:";
constexpr const char* kDownloadGroup = " Download options: ";
constexpr const char* kNothingToSet = "None";

// Built on the first call and shared by the exports from then on. The address of this very
// function tells LibraryBaseName which library to name the settings after, so the function has to
// stay inside the module.
platform::SettingsStore& Store() {
    static platform::SettingsStore store(
        "orbelan", modhost::LibraryBaseName(reinterpret_cast<const void*>(&Store), "container"));
    return store;
}

// Both conversions end here, so a path that does not fit the caller's buffer is reported with the
// same code for import and export.
std::int32_t Finish(int result, const std::string& output, std::int32_t size, char* buffer) {
    return modhost::FinishConversion(result, output, size, buffer, container::kPathTooLong);
}

}  // namespace

TALLOW_MODULE_DESCRIPTION_EXPORTS(kName, kDescription, kVersion)

TALLOW_MODULE_EXPORT int32_t MdlTestImport(const char* /*device*/, const char* path, int32_t /*card*/) {
    if (path == nullptr) return 0;
    // The list is read from the store on each call, so a change saved by MdlConfigure counts from
    // the next test on.
    return container::TestImport(path, container::LoadExtensions(Store()));
}

TALLOW_MODULE_EXPORT int32_t MdlImport(const char* /*device*/, const char* path, int32_t /*card*/,
                                       int32_t size, char* buffer) {
    if (path == nullptr) return 0;
    std::string output;
    const int result =
        container::Import(path, std::span(container::kTemplate, container::kTemplateSize), output);
    return Finish(result, output, size, buffer);
}

TALLOW_MODULE_EXPORT int32_t MdlTestExport(const char* /*device*/, const char* path, int32_t /*reserved*/,
                                           uint32_t type, int32_t /*card*/) {
    if (path == nullptr) return 0;
    return container::TestExport(path, type);
}

TALLOW_MODULE_EXPORT int32_t MdlExport(const char* /*device*/, const char* path, int32_t /*card*/,
                                       int32_t size, char* buffer) {
    if (path == nullptr) return 0;
    std::string output;
    bool renamed = false;
    const int result = container::Export(path, output, renamed);
    // Export sets renamed before it creates the file, so the flag can be true after a failure; the
    // message is for files that were really written.
    if (result == 1 && renamed)
        std::fprintf(stderr, "container: the file name stored in %s is not safe; written as %s\n", path,
                     output.c_str());
    return Finish(result, output, size, buffer);
}

TALLOW_MODULE_EXPORT int32_t MdlConfigure(void) {
    auto show = reinterpret_cast<TallowShowTextOptionsWindowFn>(
        modhost::HostSymbol(TALLOW_TEXT_OPTIONS_WINDOW_SYMBOL));
    if (show == nullptr) return -1;
    // One byte more than the longest list, for the closing zero. The window edits this buffer in
    // place.
    std::vector<char> text(container::kMaxExtensionsText + 1, '\0');
    modhost::CopyToBuffer(static_cast<std::int32_t>(text.size()), text.data(),
                          container::LoadExtensions(Store()).substr(0, container::kMaxExtensionsText));
    // The first line points into text, so text must not be resized or destroyed before the window
    // returns. The second line has no buffer and takes no input.
    TallowTextOption lines[] = {
        {kUploadGroup, kAcceptedLabel, text.data(), static_cast<int32_t>(text.size())},
        {kDownloadGroup, kNothingToSet, nullptr, 0},
    };
    // Any result but 1 leaves the stored list as it was, and the export still returns 0.
    if (show(kCaption, lines, 2) == 1) {
        // The list is read back as a zero-terminated string, so the last byte is set to zero in
        // case the window filled the whole buffer.
        text.back() = '\0';
        container::SaveExtensions(Store(), text.data());
    }
    return 0;
}
