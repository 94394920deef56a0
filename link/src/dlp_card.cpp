// The expansion-card request functions, straight to the handheld's DLP
// server or through the on-device helper application.

#include "plink/dlp_card.h"

#include <algorithm>
#include <cstring>

#include "dlp_requests_internal.h"
#include "plink/dlp.h"
#include "plink/socket_record.h"

namespace plink {

using namespace dlpwire;

namespace {

// The helper's answers fit one call answer.
constexpr std::size_t kHelperAnswerMax = 65535;
// Largest message the link carries.
constexpr std::uint32_t kMaxRawMessage = 0xFFFF;

// Hands the request's argument bytes to the helper, the command number as
// the action code. A non-zero helper result r gives -r unless ignored.
int HelperCall(int sd, int action, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& answer,
               bool ignoreResult = false) {
    // code is the application's own result and is kept apart from n, where a negative value means
    // that DlpCallApplication itself failed. Both have to be looked at before the action counts as
    // done.
    std::uint32_t code = 0;
    int n = DlpCallApplication(sd, kHelperCreator, kHelperType, action, data.empty() ? nullptr : data.data(),
                               data.size(), &code, &answer, kHelperAnswerMax);
    if (n < 0) return n;
    // The negation runs in unsigned arithmetic, which cannot overflow, and is cast afterwards: a
    // helper result of 5 becomes 0xFFFFFFFB and so -5.
    if (!ignoreResult && code != 0) return static_cast<int>(0u - code);
    // The stored size is returned and not n, because DlpCallApplication reports the full data
    // length even where it kept fewer bytes.
    return static_cast<int>(answer.size());
}

// Picks the route for one request. Through the helper only the command and the argument bytes
// travel, so argumentId and form have no effect there, while ignoreHelperResult has none on the
// direct route. Both routes leave the bytes in answer, which lets the callers use a single decoder
// for both.
int CardCall(int sd, const DlpRequest& request, std::vector<std::uint8_t>& answer, bool viaHelper,
             bool ignoreHelperResult = false) {
    if (viaHelper) return HelperCall(sd, request.command, request.data, answer, ignoreHelperResult);
    return Send(sd, request, answer, kDlpAnswerLimit);
}

// For requests whose answer is not decoded. Success is zero or more and not always 0, since the
// helper route returns the size of the answer, so callers should test for a negative value.
int CardSimple(int sd, const DlpRequest& request, bool viaHelper) {
    std::vector<std::uint8_t> answer;
    return CardCall(sd, request, answer, viaHelper);
}

// Requests whose answer is one 32-bit value.
int CardU32(int sd, const DlpRequest& request, bool viaHelper, std::uint32_t& value) {
    std::vector<std::uint8_t> a;
    int n = CardCall(sd, request, a, viaHelper);
    if (n < 0) return n;
    // A reply that arrived but is too short must still fail, so the decoder's error replaces the
    // byte count. value keeps its old content then.
    if (int d = DecodeCardU32(a.data(), a.size(), value); d < 0) return d;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Volumes

int DlpCardVolumeEnumerate(int sd, int& count, std::uint16_t* volumes, bool viaHelper) {
    // count works in both directions: the room in volumes on entry, the number of volumes in the
    // answer on return. It is left alone when the exchange fails.
    std::vector<std::uint8_t> a;
    int n = CardCall(sd, EncodeCardVolumeEnumerate(), a, viaHelper);
    if (n < 0) return n;
    if (int d = DecodeCardVolumeEnumerate(a.data(), a.size(), count, volumes); d < 0) return d;
    return n;
}

int DlpCardVolumeInfo(int sd, int volume, palm::VolumeInfo& info, bool viaHelper) {
    std::vector<std::uint8_t> a;
    int n = CardCall(sd, EncodeCardVolumeInfo(volume), a, viaHelper);
    if (n < 0) return n;
    if (int d = DecodeCardVolumeInfo(a.data(), a.size(), info); d < 0) return d;
    return n;
}

int DlpCardVolumeGetLabel(int sd, int volume, std::string& label, bool viaHelper) {
    std::vector<std::uint8_t> a;
    int n = CardCall(sd, EncodeCardVolumeGetLabel(volume), a, viaHelper);
    if (n < 0) return n;
    if (int d = DecodeCardVolumeGetLabel(a.data(), a.size(), label); d < 0) return d;
    return n;
}

int DlpCardVolumeSetLabel(int sd, int volume, std::string_view label, bool viaHelper) {
    return CardSimple(sd, EncodeCardVolumeSetLabel(volume, label), viaHelper);
}

int DlpCardVolumeSize(int sd, int volume, std::uint32_t& used, std::uint32_t& total, bool viaHelper) {
    std::vector<std::uint8_t> a;
    int n = CardCall(sd, EncodeCardVolumeSize(volume), a, viaHelper);
    if (n < 0) return n;
    if (int d = DecodeCardVolumeSize(a.data(), a.size(), used, total); d < 0) return d;
    return n;
}

// The volume to format is named by mount.volume, not by an argument of its own as in the other
// volume requests.
int DlpCardVolumeFormat(int sd, int flags, int fsLibRef, const CardMountParams& mount, bool viaHelper) {
    return CardSimple(sd, EncodeCardVolumeFormat(flags, fsLibRef, mount), viaHelper);
}

// ---------------------------------------------------------------------------
// Files and folders by path

int DlpCardFileCreate(int sd, int volume, std::string_view path, bool viaHelper) {
    return CardSimple(sd, EncodeCardFileCreate(volume, path), viaHelper);
}

// The reference stored in fileRef is what the calls on open files take, and it stays in use until
// DlpCardFileClose. On failure fileRef is not written.
int DlpCardFileOpen(int sd, int volume, std::string_view path, int mode, std::uint32_t& fileRef,
                    bool viaHelper) {
    return CardU32(sd, EncodeCardFileOpen(volume, path, mode), viaHelper, fileRef);
}

int DlpCardFileDelete(int sd, int volume, std::string_view path, bool viaHelper) {
    return CardSimple(sd, EncodeCardFileDelete(volume, path), viaHelper);
}

int DlpCardFileRename(int sd, int volume, std::string_view path, std::string_view newName, bool viaHelper) {
    return CardSimple(sd, EncodeCardFileRename(volume, path, newName), viaHelper);
}

// Works through the helper alone, hence no viaHelper switch. Only the argument bytes of the rename
// request are used; its command is dropped and kHelperActionMoveFile goes out as the action. A
// change to the layout in EncodeCardFileRename therefore changes this call as well.
int DlpCardFileMove(int sd, int volume, std::string_view path, std::string_view newPath) {
    std::vector<std::uint8_t> a;
    return HelperCall(sd, kHelperActionMoveFile, EncodeCardFileRename(volume, path, newPath).data, a);
}

int DlpCardFolderCreate(int sd, int volume, std::string_view path, bool viaHelper) {
    return CardSimple(sd, EncodeCardFolderCreate(volume, path), viaHelper);
}

int DlpCardImportDatabase(int sd, int volume, std::string_view path, int& card, std::uint32_t& localId,
                          bool viaHelper) {
    std::vector<std::uint8_t> a;
    int n = CardCall(sd, EncodeCardImportDatabase(volume, path), a, viaHelper);
    if (n < 0) return n;
    if (int d = DecodeCardImportDatabase(a.data(), a.size(), card, localId); d < 0) return d;
    return n;
}

int DlpCardExportDatabase(int sd, int volume, std::string_view path, int card, std::uint32_t localId,
                          bool viaHelper) {
    return CardSimple(sd, EncodeCardExportDatabase(volume, path, card, localId), viaHelper);
}

// ---------------------------------------------------------------------------
// Open files and folders

int DlpCardFileClose(int sd, std::uint32_t fileRef, bool viaHelper) {
    return CardSimple(sd, EncodeCardFileClose(fileRef), viaHelper);
}

int DlpCardFileSetAttributes(int sd, std::uint32_t fileRef, palm::CardFileAttributes attributes,
                             bool viaHelper) {
    return CardSimple(sd, EncodeCardFileSetAttributes(fileRef, attributes), viaHelper);
}

int DlpCardFileGetDate(int sd, std::uint32_t fileRef, int which, palm::DesktopTime& date, bool viaHelper) {
    // The handheld's value lands in raw first, so date is converted and written only after the
    // exchange and the decoding have worked.
    std::uint32_t raw = 0;
    int n = CardU32(sd, EncodeCardFileGetDate(fileRef, which), viaHelper, raw);
    if (n < 0) return n;
    date = palm::CardDateToDesktop(raw);
    return n;
}

int DlpCardFileSize(int sd, std::uint32_t fileRef, std::uint32_t& size, bool viaHelper) {
    return CardU32(sd, EncodeCardFileSize(fileRef), viaHelper, size);
}

int DlpCardFileResize(int sd, std::uint32_t fileRef, std::uint32_t size, bool viaHelper) {
    return CardSimple(sd, EncodeCardFileResize(fileRef, size), viaHelper);
}

// iterator is sent with the request and replaced by the one in the answer; pass the returned value
// back in to go on with the listing. count is the room in entries on entry and the number stored
// on return.
int DlpCardFolderEnumerate(int sd, std::uint32_t folderRef, std::uint32_t& iterator, int& count,
                           palm::CardFolderEntry* entries, bool viaHelper) {
    std::vector<std::uint8_t> a;
    // The helper's result code is not looked at for listings.
    int n = CardCall(sd, EncodeCardFolderEnumerate(folderRef, iterator), a, viaHelper, true);
    if (n < 0) return n;
    if (int d = DecodeCardFolderEnumerate(a.data(), a.size(), iterator, count, entries); d < 0) return d;
    return n;
}

// Two protocols behind one signature. The helper returns the file in chunks inside its call
// answers; the direct route gets a length as the answer and then the bytes as separate messages.
// length is the room in data on entry and the bytes stored on return.
int DlpCardFileRead(int sd, std::uint32_t fileRef, void* data, std::uint32_t& length, bool viaHelper) {
    auto* out = static_cast<std::uint8_t*>(data);
    const std::uint32_t wanted = length;
    if (out == nullptr && wanted != 0) return -palm::kDlpErrParameter;
    if (viaHelper) {
        std::uint32_t got = 0;
        int last = 0;
        for (;;) {
            // This cannot wrap: DecodeHelperReadChunk caps n at chunk, and chunk is at most
            // remaining, so got never passes wanted.
            const std::uint32_t remaining = wanted - got;
            const std::uint32_t chunk = std::min(remaining, kHelperChunk);
            std::vector<std::uint8_t> a;
            last = HelperCall(sd, static_cast<int>(DlpOp::CardFileRead),
                              EncodeHelperReadChunk(fileRef, chunk), a);
            if (last < 0) break;
            std::size_t n = 0;
            if (int d = DecodeHelperReadChunk(a.data(), a.size(), chunk, n); d < 0) {
                last = d;
                break;
            }
            // The data start after the 4-byte length that heads each helper answer.
            if (n > 0) std::memcpy(out + got, a.data() + 4, n);
            got += static_cast<std::uint32_t>(n);
            // An empty chunk means nothing more is coming, and it also ends a request for 0 bytes
            // after one call. A chunk that is only short does not end the loop; the rest is asked
            // for again.
            if (n == 0 || n == remaining) break;
        }
        // Set after an error too, so the caller learns how many bytes were copied before the call
        // that failed. The direct route below changes length only on success.
        length = got;
        return last;
    }
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeCardFileRead(fileRef, wanted), a, kDlpAnswerLimit);
    if (n < 0) return n;
    if (a.size() < 4) return palm::kDlpShortAnswer;
    const std::uint32_t reported = Reader(a.data(), a.size()).u32();
    // The data follow as raw messages. Never wait for more than the handheld
    // announced, nor take more than the caller has room for.
    const std::uint32_t expect = std::min(reported, wanted);
    std::uint32_t got = 0;
    while (got < expect) {
        // One receive may bring less than was asked for, hence the loop. A result of 0 has to
        // count as failure, or the loop would never end.
        const int k = link_recv(sd, out + got, expect - got, 0);
        if (k <= 0) return palm::kDlpLinkFailed;
        got += std::min<std::uint32_t>(static_cast<std::uint32_t>(k), expect - got);
    }
    length = expect;
    return n;
}

int DlpCardFileWrite(int sd, std::uint32_t fileRef, const void* data, std::uint32_t length, bool viaHelper) {
    const auto* in = static_cast<const std::uint8_t*>(data);
    if (in == nullptr && length != 0) return -palm::kDlpErrParameter;
    if (viaHelper) {
        std::uint32_t sent = 0;
        int last = 0;
        // The test comes last so that a write of 0 bytes still reaches the helper once and returns
        // its result.
        do {
            const std::uint32_t chunk = std::min(length - sent, kHelperChunk);
            std::vector<std::uint8_t> a;
            last = HelperCall(sd, static_cast<int>(DlpOp::CardFileWrite),
                              EncodeHelperWriteChunk(fileRef, in + sent, chunk), a);
            if (last < 0) break;
            // The whole chunk counts as written once the call has not failed; the helper's answer
            // is not examined for a smaller number.
            sent += chunk;
        } while (sent < length);
        return last;
    }
    // The data must fit one message (16-bit length on every framing); callers
    // write blocks of 64000 bytes. Refused before the handheld waits for data.
    if (length > kMaxRawMessage) return palm::kDlpRequestTooLarge;
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeCardFileWrite(fileRef, length), a, kDlpAnswerLimit);
    if (n != 0) return n;  // an error, or the handheld answered with an argument
    // The data go out as one raw message; on the network framing its header
    // carries the raw-data marker instead of the length.
    if (LinkSocket* s = link_find(sd); s != nullptr && s->type == kTypeNet) s->rawDataMarker = 1;
    const int sent = link_send(sd, in, length, 0);
    // The socket is looked up again because the earlier pointer may no longer be valid after the
    // send. The marker must go back to 0, or the next message on this socket would still be
    // flagged as raw data.
    if (LinkSocket* s = link_find(sd)) s->rawDataMarker = 0;
    if (sent < 0 || static_cast<std::uint32_t>(sent) < length) return palm::kDlpLinkFailed;
    // The closing reply is read straight from the link, not through Send. Its error is the
    // big-endian value in bytes 2 and 3, so 00 05 there gives -5, and fewer than 4 bytes cannot be
    // judged.
    std::uint8_t final[64] = {};
    const int k = link_recv(sd, final, sizeof final, 0);
    if (k < 0) return palm::kDlpLinkFailed;
    if (k < 4) return palm::kDlpShortAnswer;
    const int error = (final[2] << 8) | final[3];
    return error != 0 ? -error : 0;
}

}  // namespace plink
