// The DLP request core: request header and argument wrapper out, answer
// checked and its first argument unwrapped.

#include "plink/dlp.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "plink/socket_record.h"

namespace plink {

// Carries one DLP command to the handheld and its answer back. DlpExchange builds the request in a
// per-thread buffer, sends it, receives the answer into the same buffer and has it decoded,
// holding the socket's io lock from send to receive so that exchanges cannot interleave. Requests
// carry at most one argument; from an answer, argument data is copied to the caller without its
// headers.
long DlpBuildRequest(std::uint8_t* out, std::size_t capacity, std::uint8_t command, std::uint8_t argumentId,
                     const void* data, std::size_t length, int form) {
    // Null data, a zero id or a zero length each give the bare two-byte request, so an empty
    // argument is not sent.
    const bool hasArgument = data != nullptr && argumentId != 0 && length != 0;
    if (capacity < 2) return palm::kDlpRequestTooLarge;
    out[0] = command;
    if (!hasArgument) {
        out[1] = 0;
        return 2;
    }
    out[1] = 1;
    std::size_t header;
    // The short form has one length byte. A short request of 300 bytes therefore falls through to
    // the medium form, with length bytes 01 2C.
    if (form == kDlpFormShort && length < 256) {
        header = 2;
        if (2 + header + length > capacity) return palm::kDlpRequestTooLarge;
        out[2] = argumentId;
        out[3] = static_cast<std::uint8_t>(length);
    } else if (form == kDlpFormLong) {
        header = 6;
        if (2 + header + length > capacity) return palm::kDlpRequestTooLarge;
        out[2] = static_cast<std::uint8_t>(argumentId | 0x40);
        out[3] = 0;
        out[4] = static_cast<std::uint8_t>(length >> 24);
        out[5] = static_cast<std::uint8_t>(length >> 16);
        out[6] = static_cast<std::uint8_t>(length >> 8);
        out[7] = static_cast<std::uint8_t>(length);
    } else {
        // The medium form has 16 bits of length: a larger argument cannot be
        // stated truthfully, so it is refused before anything is sent.
        if (length > 0xFFFF) return palm::kDlpRequestTooLarge;
        header = 4;
        if (2 + header + length > capacity) return palm::kDlpRequestTooLarge;
        out[2] = static_cast<std::uint8_t>(argumentId | 0x80);
        out[3] = 0;
        out[4] = static_cast<std::uint8_t>(length >> 8);
        out[5] = static_cast<std::uint8_t>(length);
    }
    std::memcpy(out + 2 + header, data, length);
    return static_cast<long>(2 + header + length);
}

namespace {

// Locates one argument at `pos`: its data offset and length, or false when
// the header or the data run past the end of the message.
bool Argument(const std::uint8_t* m, std::size_t n, std::size_t pos, std::size_t& dataPos,
              std::size_t& length, bool& isShort) {
    if (pos >= n) return false;
    std::uint8_t id = m[pos];
    // The id's range selects the header size: two bytes below 0x80, four up to 0xBF, six from
    // 0xC0. A short header at 4 with length byte 5 gives dataPos 6 and length 5.
    if (id < 0x80) {
        if (pos + 2 > n) return false;
        length = m[pos + 1];
        dataPos = pos + 2;
        isShort = true;
    } else if (id < 0xC0) {
        if (pos + 4 > n) return false;
        length = (std::size_t{m[pos + 2]} << 8) | m[pos + 3];
        dataPos = pos + 4;
        isShort = false;
    } else {
        if (pos + 6 > n) return false;
        length = (std::size_t{m[pos + 2]} << 24) | (std::size_t{m[pos + 3]} << 16) |
                 (std::size_t{m[pos + 4]} << 8) | m[pos + 5];
        dataPos = pos + 6;
        isShort = false;
    }
    // The header checks above ensure dataPos <= n, so the subtraction cannot wrap, while dataPos +
    // length could with a huge length.
    return length <= n - dataPos;
}

}  // namespace

int DlpDecodeAnswer(const std::uint8_t* m, std::size_t n, std::uint8_t command, void* answer,
                    std::size_t answerMax) {
    if (n < 4) return palm::kDlpShortAnswer;
    int error = (m[2] << 8) | m[3];
    // Tested before the command echo, so a reported error wins over a mismatch. Error bytes 00 05
    // return -5.
    if (error != 0) {
        errno = kErrDlpAnswer;
        return -error;
    }
    // An answer repeats its command with the top bit set, 0x12 coming back as 0x92; the volume
    // info command is exempt from this check.
    if (command != kDlpCmdVolumeInfo && m[0] != (command | 0x80)) {
        errno = kErrWrongAnswer;
        return -1;
    }
    if (m[1] == 0 || answer == nullptr) return 0;
    std::size_t pos = 0, length = 0;
    bool isShort = false;
    if (!Argument(m, n, 4, pos, length, isShort)) return palm::kDlpShortAnswer;
    auto* out = static_cast<std::uint8_t*>(answer);
    // Data beyond answerMax is cut off silently, and the return value counts only the bytes
    // copied.
    std::size_t copied = std::min(length, answerMax);
    std::memcpy(out, m + pos, copied);
    // Steps by the full length, not the copied count, so a truncated first argument does not
    // misplace the second.
    std::size_t next = pos + length;
    if (isShort && next < n && m[next] == kDlpSecondArgId) {
        std::size_t pos2 = 0, length2 = 0;
        bool short2 = false;
        // The second argument's data follows the first's directly in the output. If its header or
        // data runs past the message, it is ignored and the first argument still counts.
        if (Argument(m, n, next, pos2, length2, short2)) {
            std::size_t more = std::min(length2, answerMax - copied);
            std::memcpy(out + copied, m + pos2, more);
            copied += more;
        }
    }
    return static_cast<int>(copied);
}

int DlpExchange(int descriptor, std::uint8_t command, std::uint8_t argumentId, const void* data,
                std::size_t length, void* answer, std::size_t answerMax, int form) {
    thread_local std::vector<std::uint8_t> buffer;
    buffer.resize(kDlpBufferSize);
    long requestLength =
        DlpBuildRequest(buffer.data(), buffer.size(), command, argumentId, data, length, form);
    if (requestLength < 0) return static_cast<int>(requestLength);
    LinkSocket* socket = link_find(descriptor);
    if (!socket) {
        errno = kErrNoSocket;
        return -1;
    }
    // The request and its answer belong together.
    std::lock_guard<std::recursive_mutex> lock(socket->io);
    int sent = link_send(descriptor, buffer.data(), static_cast<std::size_t>(requestLength), 0);
    if (sent < requestLength) return -1;
    // The decoder reads the error code from these two bytes, where the request or an earlier
    // exchange has left its own.
    buffer[2] = buffer[3] = 0;
    // kDlpAnswerLimit must not exceed kDlpBufferSize, the size of this buffer.
    int received = link_recv(descriptor, buffer.data(), kDlpAnswerLimit, 0);
    if (received < 0) return -1;
    if (received == 0) {
        errno = kErrTimeout;  // nothing came in time
        return -1;
    }
    return DlpDecodeAnswer(buffer.data(), static_cast<std::size_t>(received), command, answer, answerMax);
}

}  // namespace plink
