/*
 * Loads and saves the module's settings and turns them into decisions for conversion. Loading
 * supplies a default for each missing value: compression on, JPEG export and a depth setting of 1.
 * The depth stays a plain number until it is matched against the known choices, and the output
 * paths are the input path with another extension.
 */
#include <modhost/module_support.h>

#include <string>

#include "picture/convert.h"

namespace picture {
namespace {

constexpr const char* kSection = "options";

}  // namespace

Options LoadOptions(const platform::SettingsStore& store) {
    Options o;
    o.compress = store.GetNumber(kSection, "compress", 1) != 0;
    o.exportFormat =
        store.GetNumber(kSection, "exportformat", 0) != 0 ? ExportFormat::kPng : ExportFormat::kJpeg;
    o.maxDepth = store.GetNumber(kSection, "MaxDepth", 1);
    return o;
}

void SaveOptions(platform::SettingsStore& store, const Options& options) {
    store.SetNumber(kSection, "compress", options.compress ? 1 : 0);
    store.SetNumber(kSection, "exportformat", static_cast<std::int32_t>(options.exportFormat));
    store.SetNumber(kSection, "MaxDepth", options.maxDepth);
}

int ModeForDevice(const Options& options, const std::string& device) {
    // The stored number is not checked on loading, so one that matches no case falls through to
    // 256 colours.
    switch (static_cast<MaxDepth>(options.maxDepth)) {
        case MaxDepth::kAdaptToDevice:
            return device.find("DISPLAYDEPTH=8") != std::string::npos ? 256 : 16;
        case MaxDepth::k256Colours:
            return 256;
        case MaxDepth::k16Bit:
            return 512;
    }
    return 256;
}

std::string ImportOutputPath(const std::string& path) {
    return modhost::WithoutExtension(path) + ".PRC";
}

std::string ExportOutputPath(const std::string& path, const Options& options) {
    return modhost::WithoutExtension(path) + (options.exportFormat == ExportFormat::kPng ? ".PNG" : ".JPG");
}

}  // namespace picture
