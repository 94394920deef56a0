// Card paths from the handheld: whatever the bytes, a path that is accepted
// lies inside the desktop folder, and the backup's exclude list and volume
// labels never fail.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "device/backup.h"
#include "device/card_paths.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::filesystem::path folder = "/nonexistent-tallow-fuzz/backup";
    if (auto parts = device::SafeCardComponents(text)) {
        for (const auto& part : *parts)
            if (part.empty() || part == "." || part == ".." || part.find('/') != std::string::npos ||
                part.find('\0') != std::string::npos)
                std::abort();
    }
    if (auto path = device::SafeDesktopPath(folder, text)) {
        auto relative = path->lexically_normal().lexically_relative(folder);
        if (relative.empty() || *relative.begin() == "..") std::abort();
    }
    std::string label = device::CardFolderName(std::string(text.substr(0, 255)));
    if (label.empty() || label == "." || label == ".." || label.find('/') != std::string::npos) std::abort();
    auto list = device::ParseExcludeList(text);
    (void)device::IsExcluded(list, std::string(text.substr(0, 31)), 0x61363862);
    return 0;
}
