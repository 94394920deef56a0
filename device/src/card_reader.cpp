// Reading a card file piece by piece.

#include "device/card_reader.h"

#include <algorithm>
#include <cstring>

#include "device/card_workers.h"
#include "device/device_connection.h"
#include "plink/dlp_card.h"

namespace device {
namespace {

constexpr int kShortRead = -16;  // as a failed transfer to the desktop

}  // namespace

int CardFileReader::Open(DeviceConnection& connection, int volume, const std::string& cardPath) {
    connection_ = &connection;
    volume_ = volume;
    path_ = cardPath;
    // Opening comes first because the size is asked through the open file reference. Until size_
    // is set at the end, ReadAt has no valid limit, so a failed Open must not be followed by
    // reads.
    int result = Reopen();
    if (result < 0) return result;
    std::uint32_t size = 0;
    result = palm::CardFileError(
        plink::DlpCardFileSize(connection.Socket(), file_.Ref(), size, ListingViaHelper(connection)));
    if (result < 0) {
        file_.Close();
        return result;
    }
    size_ = size;
    return 0;
}

int CardFileReader::Reopen() {
    // A freshly opened file reads from its start, so the position and the block are reset with it.
    position_ = 0;
    blockStart_ = 0;
    block_.clear();
    return palm::CardFileError(file_.Open(connection_->Socket(), volume_, path_, plink::kCardOpenRead,
                                          connection_->helperMode.load()));
}

int CardFileReader::NextBlock() {
    // ReadAt calls this only while wanted bytes lie at or after position_ and before size_, so the
    // difference is above zero.
    const std::uint32_t wanted = std::min(kCardBlock, size_ - position_);
    block_.resize(wanted);
    std::uint32_t length = wanted;
    int result = palm::CardFileError(plink::DlpCardFileRead(connection_->Socket(), file_.Ref(), block_.data(),
                                                            length, connection_->helperMode.load()));
    if (result < 0) {
        // With an empty block no offset counts as held, so the next ReadAt asks the handheld
        // again.
        block_.clear();
        return result;
    }
    length = std::min(length, wanted);
    // Zero bytes before the end of the file would make ReadAt loop without progress, so this
    // counts as an error.
    if (length == 0) {
        block_.clear();
        return kShortRead;
    }
    block_.resize(length);
    blockStart_ = position_;
    position_ += length;
    return 0;
}

int CardFileReader::ReadAt(std::uint64_t offset, std::uint8_t* data, std::uint32_t length) {
    if (!file_.IsOpen()) return palm::CardFileError(-3);  // bad file reference
    std::uint32_t copied = 0;
    // Returns the bytes copied, fewer than asked at the end of the file and 0 beyond it. An error
    // after some bytes were copied gives that count; the error itself shows only if nothing was
    // copied.
    while (copied < length && offset + copied < size_) {
        const std::uint64_t at = offset + copied;
        if (at < blockStart_ || at >= blockStart_ + block_.size()) {
            // Not in the block at hand: go on from the file's position, or
            // start again when the wanted bytes lie behind it.
            if (at < position_) {
                if (int r = Reopen(); r < 0) return r;
            }
            if (int r = NextBlock(); r < 0) return copied > 0 ? static_cast<int>(copied) : r;
            continue;
        }
        const std::uint32_t inBlock = static_cast<std::uint32_t>(at - blockStart_);
        const std::uint32_t n =
            std::min<std::uint32_t>(length - copied, static_cast<std::uint32_t>(block_.size()) - inBlock);
        std::memcpy(data + copied, block_.data() + inBlock, n);
        copied += n;
    }
    return static_cast<int>(copied);
}

}  // namespace device
