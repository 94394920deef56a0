#pragma once
// The test desktop's end of the line: a descriptor (socket pair end, pty
// slave) on POSIX, a socket of a loopback pair on Windows. posix/ and
// win32/ hold the two.

#include <cstddef>
#include <cstdint>

namespace simtest {

// Bytes read (> 0), 0 when nothing came within `timeoutMs`, -1 when the
// line is closed.
long DeskRead(int line, std::uint8_t* data, std::size_t size, int timeoutMs);
// Writes all bytes; false when the line is closed.
bool DeskWrite(int line, const std::uint8_t* data, std::size_t size);
void DeskClose(int line);

}  // namespace simtest
