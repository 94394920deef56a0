// Device results as errno values.

#include "errno_map.h"

#include <cerrno>

#include "device/card_workers.h"
#include "palmdata/palm_types.h"

namespace cli::mount {
namespace {

// Turns results of the device library into negative errno values for FUSE. ErrnoFor tries the
// special results first, then the card file range, then the DLP table; whatever matches nothing
// becomes -EIO, so a caller gets no 0 back.
struct Mapping {
    int result;
    int error;
};

// Card file errors by their low number (result -(0x2A00 + n)).
constexpr Mapping kCardErrors[] = {
    {0x01, EOVERFLOW}, {0x02, EIO},     {0x03, EBADF},     {0x04, EBUSY},  {0x05, EACCES},
    {0x06, EEXIST},    {0x07, EIO},     {0x08, ENOENT},    {0x09, ENODEV}, {0x0A, EBUSY},
    {0x0B, ENODEV},    {0x0C, EINVAL},  {0x0D, ENOTEMPTY}, {0x0E, EINVAL}, {0x0F, ENOSPC},
    {0x10, ENOTSUP},   {0x11, ENOTDIR}, {0x12, EISDIR},    {0x13, ENOENT}, {0x14, ENAMETOOLONG},
};

// DLP errors by number (result -n).
constexpr Mapping kDlpErrors[] = {
    {palm::kDlpErrNotFound, ENOENT},     {palm::kDlpErrAlreadyOpen, EBUSY},
    {palm::kDlpErrTooManyOpen, EMFILE},  {palm::kDlpErrAlreadyExists, EEXIST},
    {palm::kDlpErrCannotOpen, EINVAL},   {palm::kDlpErrNotSupported, ENOTSUP},
    {palm::kDlpErrReadOnly, EACCES},     {palm::kDlpErrNoSpace, ENOSPC},
    {palm::kDlpErrArgumentSize, EINVAL},
};

constexpr int kRecordTooLarge = -20;  // an entry larger than 65536 bytes
constexpr int kResourceTooLarge = -21;

}  // namespace

int ErrnoFor(int result) {
    if (result == device::kCardNotPresent) return -ENODEV;
    // Tested ahead of the DLP table, so these two numbers give "file too large" whatever that
    // table holds.
    if (result == kRecordTooLarge || result == kResourceTooLarge) return -EFBIG;
    if (result <= -palm::kCardFileErrorBase - 1 && result >= -palm::kCardFileErrorBase - 0x14) {
        // For -0x2A08, n is 8 and the answer is -ENOENT. The table has an entry for each n from
        // 0x01 to 0x14, the range tested above.
        const int n = -result - palm::kCardFileErrorBase;
        for (const Mapping& m : kCardErrors)
            if (m.result == n) return -m.error;
    }
    for (const Mapping& m : kDlpErrors)
        if (result == -m.result) return -m.error;
    return -EIO;
}

}  // namespace cli::mount
