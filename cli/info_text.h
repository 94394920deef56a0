#pragma once
// What `tallow-cli info` says about the connected handheld, as fields and
// as the text it prints (the mounted folder's info.txt shows the same).

#include <string>
#include <utility>
#include <vector>

namespace cli {

class DeviceSession;

using InfoFields = std::vector<std::pair<std::string, std::string>>;

// The fields in the order they are shown (handheld texts, not converted).
InfoFields DeviceInfoFields(DeviceSession& session);
// The fields as lines "key:   value" and the device description, in UTF-8.
std::string DeviceInfoText(DeviceSession& session);

}  // namespace cli
