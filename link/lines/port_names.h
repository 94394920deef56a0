#pragma once
// The port names the link accepts, read the same on every platform.

#include <cstdint>
#include <string>

namespace plink::lines {

// Whether `name` equals the upper-case `upper`, ignoring case.
bool PortNameIs(const std::string& name, const char* upper);
// "COM1".."COM32" (any case) -> 1..32, else 0.
int ComNumber(const std::string& name);
// Whether `name` selects the network line ("NET" or "NET:...").
bool IsNetName(const std::string& name);
// "NET", "NET:port", "NET:address:port", "NET:[v6address]:port".
bool ParseNetName(const std::string& name, std::string* host, std::uint16_t* port);

}  // namespace plink::lines
