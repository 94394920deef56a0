#pragma once
// The core of DLP, the handheld's request/answer protocol: one request out
// as one message, one answer back, checked and unwrapped. The request
// functions build their argument bytes and call DlpExchange.

#include <cstddef>
#include <cstdint>

#include "palmdata/palm_types.h"

namespace plink {

// Argument forms of a request.
enum DlpArgForm : int {
    kDlpFormMedium = 0,  // id|0x80, 0x00, 16-bit length, data
    kDlpFormShort = 1,   // id, 8-bit length, data (below 256 bytes; else medium)
    kDlpFormLong = 2,    // id|0x40, 0x00, 32-bit length, data
};

inline constexpr std::size_t kDlpBufferSize = 131072;   // request buffer
inline constexpr std::size_t kDlpAnswerLimit = 131071;  // largest answer read

inline constexpr std::uint8_t kDlpFirstArgId = 0x20;
inline constexpr std::uint8_t kDlpSecondArgId = 0x21;

// Results of the request functions: palm::DlpError (palmdata/palm_types.h),
// -n for handheld error n, palm::kDlpLinkFailed, kDlpShortAnswer and
// kDlpRequestTooLarge for the link's own; DlpErrorText names them.

// Commands the link itself sends.
inline constexpr std::uint8_t kDlpCmdBeginOperation = 0x2E;
inline constexpr std::uint8_t kDlpCmdEndConnection = 0x2F;
inline constexpr std::uint8_t kDlpCmdVolumeInfo = 0x56;  // answers accepted with any byte 0

// Sends one request and reads its answer.
//   command: DLP command number; argumentId: 0x20 or 0x21 (0: no argument);
//   data/length: argument bytes (none or 0: no argument);
//   answer/answerMax: where the first answer argument goes (may be null).
// Returns the bytes copied to answer (a short second argument 0x21 is
// appended), 0 when the answer has no argument or answer is null, or:
//   -1    link failure (errno 1025 handheld flag/abort, 1026 time-out, ...)
//         or an answer for another command (errno -1024)
//   -n    the handheld answered with error n (errno -5)
//   -131  the argument does not fit the request buffer or its form's
//         length field (nothing sent)
int DlpExchange(int descriptor, std::uint8_t command, std::uint8_t argumentId, const void* data,
                std::size_t length, void* answer, std::size_t answerMax, int form);

// Builds a request into `out` (capacity bytes); returns its length or -131.
// Exposed for tests and fuzzers.
long DlpBuildRequest(std::uint8_t* out, std::size_t capacity, std::uint8_t command, std::uint8_t argumentId,
                     const void* data, std::size_t length, int form);
// Checks and unwraps the answer message m of n bytes as DlpExchange does;
// same results.
int DlpDecodeAnswer(const std::uint8_t* m, std::size_t n, std::uint8_t command, void* answer,
                    std::size_t answerMax);

}  // namespace plink
