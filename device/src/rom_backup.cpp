// ROM backup through the on-device helper.

#include "device/rom_backup.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "device/device_connection.h"
#include "device/worker_internal.h"
#include "device/workers.h"
#include "platform/atomic_file.h"
#include "platform/utf8_path.h"
#include "plink/dlp_card.h"
#include "plink/dlp_requests.h"

namespace device {
namespace {

constexpr std::uint32_t kRomBlock = 32768;
// Counts empty answers in a row: the third one ends the dump.
constexpr int kEmptyAnswersAllowed = 3;

std::uint32_t Be32(const std::uint8_t* p) {
    // Each byte is widened before its shift, so a top byte of 0x80 or more does not land in the
    // sign bit of an int.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void PutBe32(std::uint8_t* p, std::uint32_t v) {
    p[0] = std::uint8_t(v >> 24);
    p[1] = std::uint8_t(v >> 16);
    p[2] = std::uint8_t(v >> 8);
    p[3] = std::uint8_t(v);
}

unsigned MajorVersion(std::uint32_t romVersion) {
    // The top two hex digits are read as decimal digits: 0x05... gives 5 and 0x10... gives 10.
    return ((romVersion >> 28) & 0xF) * 10 + ((romVersion >> 24) & 0xF);
}

}  // namespace

// The two digits after the major version follow singly: 0x05403000 becomes "OS5-4-0.ROM".
std::string RomFileName(std::uint32_t romVersion) {
    return "OS" + std::to_string(MajorVersion(romVersion)) + "-" + std::to_string((romVersion >> 20) & 0xF) +
           "-" + std::to_string((romVersion >> 16) & 0xF) + ".ROM";
}

// Returns 1 when the whole ROM is in the file and -1 otherwise, cancelling included. The helper
// must already be on the handheld, and the caller closes the file.
int DumpRom(DeviceConnection& connection, std::FILE* file) {
    const int sd = connection.Socket();
    plink::DlpBeginOperation(sd);
    std::vector<std::uint8_t> answer;
    std::uint32_t resultCode = 0;
    int length = plink::DlpCallApplication(sd, plink::kHelperCreator, plink::kHelperType,
                                           plink::kHelperActionRomInfo, nullptr, 0, &resultCode, &answer, 8);
    // The answer holds two big-endian numbers, the start address and the size. Both the reported
    // length and the received bytes must cover all eight before they are read.
    if (length < 8 || answer.size() < 8) return -1;
    const std::uint32_t start = Be32(answer.data());
    std::uint32_t size = Be32(answer.data() + 4);

    std::uint32_t romFeature = 0;
    // A failed feature read leaves the reported size as it is. The doubling needs version 3.0 and
    // exactly 1 MB, so a size that is already right stays untouched.
    if (plink::DlpReadFeature(sd, palm::FourChar("psys"), 1, romFeature) >= 0 &&
        MajorVersion(romFeature) == 3 && ((romFeature >> 20) & 0xF) == 0 && size == 0x100000) {
        size = 0x200000;  // OS 3.0 helpers report half of the real ROM
    }
    connection.itemDone = 0;
    // The progress fields are signed 32-bit, so the total is capped; the loop itself counts with
    // the uncapped size.
    connection.itemTotal = static_cast<std::int32_t>(std::min<std::uint32_t>(size, 0x7FFFFFFF));
    // An empty ROM counts as success and leaves an empty file.
    if (size == 0) return 1;

    std::uint32_t offset = 0;
    // Offset plus remaining equals size at the start of each round.
    std::uint32_t remaining = size;
    int emptyAnswers = 0;
    while (true) {
        std::uint8_t request[8];
        const std::uint32_t wanted = std::min(remaining, kRomBlock);
        PutBe32(request, start + offset);
        PutBe32(request + 4, wanted);
        answer.clear();
        int n = plink::DlpCallApplication(sd, plink::kHelperCreator, plink::kHelperType,
                                          plink::kHelperActionRomRead, request, sizeof request, &resultCode,
                                          &answer, wanted);
        if (n < 0) return -1;
        // Takes the smallest of the reported length, the bytes received and what is still missing,
        // so neither the buffer nor the file is overrun.
        std::uint32_t got = std::min<std::uint32_t>(
            {static_cast<std::uint32_t>(n), static_cast<std::uint32_t>(answer.size()), remaining});
        if (got == 0) {
            if (++emptyAnswers >= kEmptyAnswersAllowed) return -1;
            // Nothing has moved, so the same block is asked for again.
            continue;
        }
        emptyAnswers = 0;
        if (std::fwrite(answer.data(), 1, got, file) != got) return -1;
        connection.itemDone += static_cast<std::int32_t>(got);
        if (connection.Cancelled()) return -1;
        // Leaves before the subtraction, so remaining never reaches zero inside the loop and no
        // request for zero bytes goes out.
        if (got == remaining) return 1;
        remaining -= got;
        // Moves on by what came, not by what was asked: after 20000 of 32768 bytes the next
        // request starts at offset 20000.
        offset += got;
    }
}

// Writes one ROM image, to the path held by the first item, and reports the outcome through
// ItemDone or ItemFailed. FinishWorker runs on each path, also without a connection.
void RomBackupWorker(SharedState& state, WorkerHost& host) {
    RecordCommand(host, kCommandRomImage);
    DeviceConnection* c = state.connection.load();
    if (c) {
        if (!c->helperMode.load()) InstallHelper(*c);
        c->items.Rewind();
        if (auto item = c->items.Current()) {
            const std::string path = *item;
            // The dump goes to a temporary file that takes the final name only at Commit, so a
            // broken or cancelled dump does not pass for a complete image.
            platform::TempFileNextTo temp(platform::PathFromUtf8(path));
            if (std::FILE* file =
                    platform::OpenFileForWriting(temp.Path(), platform::NewFileAccess::kPrivate)) {
                int result = DumpRom(*c, file);
                // A failed write ends the dump at once, so errno is still its own.
                int writeError = std::ferror(file) ? errno : 0;
                // Closing flushes the last buffered bytes, so a full disk may show only here. An
                // earlier failure keeps its own error.
                if (std::fclose(file) != 0 && result == 1) {
                    result = -1;
                    writeError = errno;
                }
                // Commit comes after the close, when all the data has been handed to the system.
                if (result == 1 && !temp.Commit()) {
                    result = -1;
                    writeError = errno;
                }
                if (result != 1)
                    ItemFailed(
                        state, host, c,
                        writeError ? DeviceError::Desktop(writeError, path) : DeviceError::Handheld(-1),
                        path);
                else
                    ItemDone(state, -1, path);
            } else {
                // Say so: without a box the user would only see the
                // progress end and no file.
                ItemFailed(state, host, c, DeviceError::Desktop(errno, path), path);
            }
        }
        c->items.Advance();
    }
    FinishWorker(state, host, c, WORKER_ROM, 0, true, false);
}

}  // namespace device
