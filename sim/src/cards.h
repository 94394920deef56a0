#pragma once
// Expansion-card requests of the handheld: the DLP card commands 0x41 to
// 0x5C and the on-device helper's card actions (65 to 92, 32 move) share
// this code. Errors are card file error numbers (low number n of 0x2A00 + n).

#include <sim/handheld.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace sim {

enum CardError : int {
    kCardOk = 0,
    kCardBufferOverflow = 0x01,
    kCardGeneric = 0x02,
    kCardBadFileRef = 0x03,
    kCardStillOpen = 0x04,
    kCardPermission = 0x05,
    kCardExists = 0x06,
    kCardEof = 0x07,
    kCardNotFound = 0x08,
    kCardBadVolume = 0x09,
    kCardBadData = 0x0C,
    kCardNotEmpty = 0x0D,
    kCardBadName = 0x0E,
    kCardFull = 0x0F,
    kCardUnimplemented = 0x10,
    kCardNotFolder = 0x11,
    kCardIsFolder = 0x12,
    kCardFolderNotFound = 0x13,
};

class CardService {
  public:
    struct Result {
        int error = 0;         // CardError
        Bytes answer;          // the answer block
        std::string detail;    // for the request log
        bool changed = false;  // state changed (save it)
    };

    // One request: `command` is the DLP command number (0x41-0x5C) or the
    // helper action (the same numbers, plus 32 move, 70 write, 71 read with
    // the helper's own layouts when viaHelper).
    Result Handle(State& state, int command, const Bytes& args, bool viaHelper);

    // DLP file write in two steps: Check (0 when the reference is writable),
    // then Write of the raw data.
    int CheckWritable(std::uint32_t fileRef) const;
    int Write(State& state, std::uint32_t fileRef, const Bytes& data);
    // DLP file read: up to `length` bytes from the current position.
    int Read(State& state, std::uint32_t fileRef, std::uint32_t length, Bytes& out);

    void CloseAll() { files_.clear(); }
    std::size_t OpenFiles() const { return files_.size(); }

  private:
    struct OpenFile {
        std::uint16_t volume = 0;
        std::vector<std::string> path;
        std::uint16_t mode = 0;
        std::uint32_t position = 0;
    };
    std::map<std::uint32_t, OpenFile> files_;
    std::uint32_t nextRef_ = 0x00C0FF01;
};

// Splits a card path into components: "/" separated, "." skipped. False for
// "..", names with characters a FAT card cannot hold, or overlong names.
bool SplitCardPath(const std::string& path, std::vector<std::string>& out);

}  // namespace sim
