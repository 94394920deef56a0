// Temporary files of the handheld on POSIX: mkstemp in $TMPDIR (or /tmp).

#include "../temp_file.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace sim {

bool MakeTempFile(std::filesystem::path& path) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/palmsim-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back(0);
    const int fd = ::mkstemp(buf.data());
    if (fd < 0) return false;
    ::close(fd);
    path = buf.data();
    return true;
}

}  // namespace sim
