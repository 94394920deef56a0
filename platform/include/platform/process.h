#pragma once
// Starting other programs.

#include <string>
#include <vector>

namespace platform {

// Starts `program` with `arguments`, in the program's own folder as working
// folder, with this process's environment. True when it was started; the
// child is not waited for.
bool LaunchProgram(const std::string& program, const std::vector<std::string>& arguments);

// Opens a file or URL with the desktop's default application (xdg-open).
bool OpenWithDesktop(const std::string& pathOrUrl);

}  // namespace platform
