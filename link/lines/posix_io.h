#pragma once
// Small POSIX helpers shared by the lines.

#include <cstddef>
#include <cstdint>
#include <string>

namespace plink::lines {

// Result of waiting for bytes on a descriptor.
enum class ReadResult { kData, kTimeout, kClosed };

// Reads up to `length` bytes before the deadline (LinkNowMs time base).
// kData with *count > 0, kTimeout, or kClosed (end of file, hang-up, error).
ReadResult ReadUntil(int fd, std::uint8_t* buffer, std::size_t length, std::int64_t deadlineMs, long* count);
// Writes all bytes, waiting at most `limitMs` for room in total.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t length, int limitMs, bool isSocket);
// Bytes waiting to be read (FIONREAD), 0 when unknown.
int BytesWaiting(int fd);
// Whether the descriptor is readable right now (poll with 0).
bool ReadableNow(int fd);

// Bit rate setting on a serial tty: raw 8N1, RTS/CTS above 9600, DTR and
// RTS raised, custom rates through termios2. 0, or -1 with errno.
int ConfigureSerial(int fd, std::uint32_t bitRate);
// The output bit rate the driver holds, 0 when unknown.
std::uint32_t SerialRate(int fd);
// Bytes in the driver's output queue, 0 when unknown.
int SerialOutputQueued(int fd);
// Discards what the driver received but nobody read. The output queue is
// left alone: it may hold the acknowledgement of the handheld's last answer.
void FlushSerialInput(int fd);
// Waits (at most limitMs) until the driver has sent its output queue.
void DrainSerial(int fd, int limitMs);

}  // namespace plink::lines
