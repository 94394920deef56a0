// The user's settings on a POSIX desktop: <config home>/<vendor>/<application>.ini.

#include "platform/folders.h"
#include "settings_backend.h"

namespace platform {

std::unique_ptr<SettingsBackend> MakeUserSettings(std::string_view vendor, std::string_view application) {
    return MakeIniSettings(ConfigHome() / std::string(vendor) / (std::string(application) + ".ini"));
}

}  // namespace platform
