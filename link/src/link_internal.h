#pragma once
// Pieces shared by the portable link code and the lines; not installed.

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "plink/socket_record.h"

namespace plink {

// The byte log of the line traffic: a 10-byte header, then "2" and the byte
// for every byte written to the handheld, "1" and the byte for every byte read.
class ByteLog {
  public:
    static std::shared_ptr<ByteLog> Open(const std::string& fileName);
    ~ByteLog();
    void Written(const std::uint8_t* data, std::size_t length) { Add('2', data, length); }
    void Read(const std::uint8_t* data, std::size_t length) { Add('1', data, length); }

  private:
    explicit ByteLog(std::FILE* file) : file_(file) {}
    void Add(char direction, const std::uint8_t* data, std::size_t length);
    std::mutex mutex_;
    std::FILE* file_;
};

// Sets the thread's line-trouble text (also used by the lines).
void SetLinkErrorText(std::string text);

// Opens the line named by `name` into socket->device->port (lines/). Returns
// 0, or -1 with errno set and the reason in LinkLastErrorText().
int LineOpenByName(LinkSocket* socket, const std::string& name);

// Installs the generic line operations and the socket operations on a
// socket whose device port is open, and opens the byte log when asked for.
void InstallBoundOperations(LinkSocket* socket);

// Offset of a packet body inside LinkPacket::data for this socket's framing.
inline int BodyOffset(const LinkSocket* socket) {
    return socket->type == kTypeNet ? 0 : 10;
}

}  // namespace plink
