#pragma once
// Small helpers for taking options out of a command's arguments.

#include <algorithm>
#include <string>
#include <vector>

#include "command.h"

namespace cli {

// Removes `flag` from args; true when it was there.
inline bool TakeFlag(std::vector<std::string>& args, const std::string& flag) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    args.erase(it);
    return true;
}

// Removes `flag VALUE` from args into *value; *bad when the value is missing.
inline bool TakeValue(std::vector<std::string>& args, const std::string& flag, std::string* value,
                      bool* bad) {
    auto it = std::find(args.begin(), args.end(), flag);
    if (it == args.end()) return false;
    if (it + 1 == args.end()) {
        *bad = true;
        return false;
    }
    *value = *(it + 1);
    args.erase(it, it + 2);
    return true;
}

// Prints an error for the first argument that looks like an option.
inline bool UnknownOption(const std::string& name, const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a.size() > 1 && a[0] == '-' && a != "-") {
            PrintError(name, "unknown option " + a);
            return true;
        }
    }
    return false;
}

}  // namespace cli
