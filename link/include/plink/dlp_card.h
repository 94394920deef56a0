#pragma once
// The DLP request functions for expansion cards: volumes, files and folders.
//
// Every function takes a last parameter viaHelper. false: the request goes
// to the handheld's own DLP server (commands 0x41 to 0x5C). true: the same
// argument bytes go to the on-device helper application (creator 'sVFS',
// type 'appl') through DlpCallApplication, with the command number as the
// action code; the helper answers with a result code and the answer bytes
// the DLP request would give.
//
// Results as in plink/dlp_requests.h, and through the helper: the negative
// result of DlpCallApplication, -r for a non-zero helper result r, else the
// length of the helper's answer data. Card file errors arrive by their low
// number; callers turn -1 .. -20 into -(0x2A00 + n) (palm::CardFileError).
//
// Volume references are 16-bit, file and folder references 32-bit, paths
// zero-terminated with "/" as separator.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "palmdata/palm_types.h"
#include "plink/dlp_requests.h"

namespace plink {

// The on-device helper.
inline constexpr palm::FourCharCode kHelperCreator = palm::FourChar("sVFS");
inline constexpr palm::FourCharCode kHelperType = palm::FourChar("appl");
// Helper-only actions (the card actions are the DLP command numbers).
inline constexpr int kHelperActionMoveFile = 32;
inline constexpr int kHelperActionRomInfo = 240;
inline constexpr int kHelperActionRomRead = 241;

// Largest piece of a card file moved by one helper call.
inline constexpr std::uint32_t kHelperChunk = 64000;
// The answer room a folder listing asks for.
inline constexpr std::uint32_t kFolderEnumerateRoom = 0x0000FF9C;

// Open modes the system uses.
inline constexpr int kCardOpenRead = 2;       // to read information
inline constexpr int kCardOpenReadWrite = 7;  // to change a file in place (its attributes)
inline constexpr int kCardOpenWrite = 15;     // to write a file
// DlpCardFileGetDate: which date.
inline constexpr int kCardDateCreated = 1;
inline constexpr int kCardDateModified = 2;

// Mount parameters of a volume format (from the volume's VolumeInfo).
struct CardMountParams {
    std::uint16_t volume = 0;
    palm::FourCharCode mountClass = 0;
    std::uint16_t slotLibRef = 0;
    std::uint16_t slotRef = 0;
};

// ---------------------------------------------------------------------------
// Volumes

// count: in the room in volumes, out the number of volumes n (at most what
// the answer holds). The first min(n, room) references are stored; with
// n = 0 and room for one, volumes[0] is set to 0.
int DlpCardVolumeEnumerate(int sd, int& count, std::uint16_t* volumes, bool viaHelper);
int DlpCardVolumeInfo(int sd, int volume, palm::VolumeInfo& info, bool viaHelper);
// The label, at most 255 characters.
int DlpCardVolumeGetLabel(int sd, int volume, std::string& label, bool viaHelper);
int DlpCardVolumeSetLabel(int sd, int volume, std::string_view label, bool viaHelper);
int DlpCardVolumeSize(int sd, int volume, std::uint32_t& used, std::uint32_t& total, bool viaHelper);
// The system passes flags 0 and fsLibRef 0.
int DlpCardVolumeFormat(int sd, int flags, int fsLibRef, const CardMountParams& mount, bool viaHelper);

// ---------------------------------------------------------------------------
// Files and folders by path

int DlpCardFileCreate(int sd, int volume, std::string_view path, bool viaHelper);
int DlpCardFileOpen(int sd, int volume, std::string_view path, int mode, std::uint32_t& fileRef,
                    bool viaHelper);
// Deletes files and empty folders.
int DlpCardFileDelete(int sd, int volume, std::string_view path, bool viaHelper);
int DlpCardFileRename(int sd, int volume, std::string_view path, std::string_view newName, bool viaHelper);
// Helper only: copies path to newPath; the source stays (callers delete it).
int DlpCardFileMove(int sd, int volume, std::string_view path, std::string_view newPath);
int DlpCardFolderCreate(int sd, int volume, std::string_view path, bool viaHelper);
// Installs a database file from the card; card and localId of the new
// database (an answer of 4 or 5 bytes leaves the bytes it misses 0).
int DlpCardImportDatabase(int sd, int volume, std::string_view path, int& card, std::uint32_t& localId,
                          bool viaHelper);
int DlpCardExportDatabase(int sd, int volume, std::string_view path, int card, std::uint32_t localId,
                          bool viaHelper);

// ---------------------------------------------------------------------------
// Open files and folders

int DlpCardFileClose(int sd, std::uint32_t fileRef, bool viaHelper);
int DlpCardFileSetAttributes(int sd, std::uint32_t fileRef, palm::CardFileAttributes attributes,
                             bool viaHelper);
// date: desktop time (palm::CardDateToDesktop of the handheld's value).
int DlpCardFileGetDate(int sd, std::uint32_t fileRef, int which, palm::DesktopTime& date, bool viaHelper);
int DlpCardFileSize(int sd, std::uint32_t fileRef, std::uint32_t& size, bool viaHelper);
int DlpCardFileResize(int sd, std::uint32_t fileRef, std::uint32_t size, bool viaHelper);
// iterator: in the position (0 to start), out the next one. count: in the
// room in entries, out the entries stored. Names are cut to 255 characters.
// Through the helper the helper's result code is not looked at.
int DlpCardFolderEnumerate(int sd, std::uint32_t folderRef, std::uint32_t& iterator, int& count,
                           palm::CardFolderEntry* entries, bool viaHelper);
// length: in the bytes wanted (room in data), out the bytes delivered.
// Through the helper in pieces of 64000 bytes until a piece delivers what is
// left or nothing. Through DLP one request, then the data as raw messages;
// a receive that fails before the data are complete gives -1.
// Result: the last answer's result (helper) or the DLP answer length.
int DlpCardFileRead(int sd, std::uint32_t fileRef, void* data, std::uint32_t& length, bool viaHelper);
// Through the helper in pieces of 64000 bytes (result: the last piece's
// result); through DLP one request, the data as one raw message and a final
// answer whose error e gives -e. A message holds at most 65535 bytes: a
// longer DLP write gives -131 before anything is sent (callers write blocks
// of 64000 bytes).
int DlpCardFileWrite(int sd, std::uint32_t fileRef, const void* data, std::uint32_t length, bool viaHelper);

// ---------------------------------------------------------------------------
// Pure encoders and decoders

namespace dlpwire {

// The DLP request of a card command; through the helper its data become the
// call's data and its command the action code.
DlpRequest EncodeCardVolumeEnumerate();
DlpRequest EncodeCardVolumeInfo(int volume);
DlpRequest EncodeCardVolumeGetLabel(int volume);
DlpRequest EncodeCardVolumeSetLabel(int volume, std::string_view label);
DlpRequest EncodeCardVolumeSize(int volume);
DlpRequest EncodeCardVolumeFormat(int flags, int fsLibRef, const CardMountParams& mount);
DlpRequest EncodeCardFileCreate(int volume, std::string_view path);
DlpRequest EncodeCardFileOpen(int volume, std::string_view path, int mode);
DlpRequest EncodeCardFileDelete(int volume, std::string_view path);
DlpRequest EncodeCardFileRename(int volume, std::string_view path, std::string_view newName);
DlpRequest EncodeCardFolderCreate(int volume, std::string_view path);
DlpRequest EncodeCardImportDatabase(int volume, std::string_view path);
DlpRequest EncodeCardExportDatabase(int volume, std::string_view path, int card, std::uint32_t localId);
DlpRequest EncodeCardFileClose(std::uint32_t fileRef);
DlpRequest EncodeCardFileSetAttributes(std::uint32_t fileRef, std::uint32_t attributes);
DlpRequest EncodeCardFileGetDate(std::uint32_t fileRef, int which);
DlpRequest EncodeCardFileSize(std::uint32_t fileRef);
DlpRequest EncodeCardFileResize(std::uint32_t fileRef, std::uint32_t size);
DlpRequest EncodeCardFolderEnumerate(std::uint32_t folderRef, std::uint32_t iterator);
// DLP route: the request before the raw data (total length only).
DlpRequest EncodeCardFileWrite(std::uint32_t fileRef, std::uint32_t length);
DlpRequest EncodeCardFileRead(std::uint32_t fileRef, std::uint32_t length);
// Helper route: one piece (action 70) and one read request (action 71).
std::vector<std::uint8_t> EncodeHelperWriteChunk(std::uint32_t fileRef, const void* data,
                                                 std::uint32_t length);
std::vector<std::uint8_t> EncodeHelperReadChunk(std::uint32_t fileRef, std::uint32_t length);

// Decoders: 0 or -128; nothing is read past `length`.
// count in: room; out: volumes reported (at most what the answer holds).
int DecodeCardVolumeEnumerate(const std::uint8_t* answer, std::size_t length, int& count,
                              std::uint16_t* volumes);
int DecodeCardVolumeInfo(const std::uint8_t* answer, std::size_t length, palm::VolumeInfo& info);
int DecodeCardVolumeGetLabel(const std::uint8_t* answer, std::size_t length, std::string& label);
int DecodeCardVolumeSize(const std::uint8_t* answer, std::size_t length, std::uint32_t& used,
                         std::uint32_t& total);
// A 32-bit value at offset 0 (open: file reference; size; raw date).
int DecodeCardU32(const std::uint8_t* answer, std::size_t length, std::uint32_t& value);
int DecodeCardImportDatabase(const std::uint8_t* answer, std::size_t length, int& card,
                             std::uint32_t& localId);
int DecodeCardFolderEnumerate(const std::uint8_t* answer, std::size_t length, std::uint32_t& iterator,
                              int& count, palm::CardFolderEntry* entries);
// One helper read answer: count n at 0-3, data from 4. dataLength = the data
// bytes present, at most n and at most `wanted`.
int DecodeHelperReadChunk(const std::uint8_t* answer, std::size_t length, std::uint32_t wanted,
                          std::size_t& dataLength);

}  // namespace dlpwire
}  // namespace plink
