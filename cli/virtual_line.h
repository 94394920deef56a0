#pragma once
// The line between the session and its virtual handheld, as each platform
// has one (posix/, win32/).

#include <memory>
#include <string>

#include "sim/simulator.h"
#include "virtual_handheld.h"

namespace cli {

std::unique_ptr<VirtualHandheld> StartVirtualLine(std::shared_ptr<sim::Handheld> handheld,
                                                  sim::SessionOptions session, const DeviceOptions& options,
                                                  std::string* error);

}  // namespace cli
