// The system and database request functions: encode, exchange, decode.

#include "plink/dlp_requests.h"

#include <algorithm>
#include <cstring>

#include "dlp_requests_internal.h"
#include "plink/dlp.h"
#include "plink/socket_record.h"

namespace plink {

namespace dlpwire {

// Single path for the request functions that use the ordinary exchange. The size check comes
// first, so an oversized request fails before anything is sent. The returned value is the
// exchange's own and is not capped, so decoders should go by answer.size().
int Send(int sd, const DlpRequest& request, std::vector<std::uint8_t>& answer, std::size_t answerMax) {
    if (int c = CheckRequestSize(request); c != 0) return c;
    // The buffer is grown to full size first because the exchange writes into it directly;
    // afterwards it shrinks to the bytes received. On an error, or with an answerMax of 0, answer
    // ends up empty.
    answer.resize(answerMax);
    const int n = DlpExchange(sd, request.command, request.argumentId,
                              request.data.empty() ? nullptr : request.data.data(), request.data.size(),
                              answerMax ? answer.data() : nullptr, answerMax, request.form);
    answer.resize(n > 0 ? std::min<std::size_t>(static_cast<std::size_t>(n), answerMax) : 0);
    return n;
}

// An unknown socket gives 0, which ranks below every real version, so IsDlp10 treats it as the
// oldest protocol.
std::uint16_t SocketDlpVersion(int sd) {
    LinkSocket* s = link_find(sd);
    return s ? s->dlpVersion : 0;
}

}  // namespace dlpwire

using namespace dlpwire;

namespace {

constexpr std::size_t kAnyAnswer = kDlpAnswerLimit;
// Signed, because DlpWriteRecord compares it with a signed length; the functions that take a
// std::size_t cast it back.
constexpr long kRequestLimit = static_cast<long>(kDlpAnswerLimit);  // 131071

bool IsDlp10(int sd) {
    return SocketDlpVersion(sd) < kDlpVersion11;
}

// Runs a request whose answer carries nothing the caller needs.
int Simple(int sd, const DlpRequest& request) {
    // The vector only satisfies the signature of Send. With an answerMax of 0 the exchange gets a
    // null buffer.
    std::vector<std::uint8_t> answer;
    return Send(sd, request, answer, 0);
}

// Closes a database opened for a short job.
class DbGuard {
  public:
    DbGuard(int sd, int handle) : sd_(sd), handle_(handle) {}
    ~DbGuard() { DlpCloseDatabase(sd_, handle_); }
    // Copying is ruled out because two guards with one handle would close it twice.
    DbGuard(const DbGuard&) = delete;
    DbGuard& operator=(const DbGuard&) = delete;

  private:
    int sd_;
    int handle_;
};

// A null pointer is acceptable only with a length of 0, which stands for an empty block. Callers
// turn a true result into a parameter error before the pointer reaches an encoder.
bool BadData(const void* data, std::size_t length) {
    return data == nullptr && length != 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// User, system and storage

int DlpReadUserInfo(int sd, palm::UserInfo& info) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadUserInfo(), a, kAnyAnswer);
    if (n < 0) return n;
    if (int d = DecodeReadUserInfo(a.data(), a.size(), info); d < 0) return d;
    return n;
}

int DlpWriteUserInfo(int sd, const palm::UserInfo& info) {
    return Simple(sd, EncodeWriteUserInfo(info));
}

int DlpReadSystemInfo(int sd, palm::SysInfo& info) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadSystemInfo(), a, 256);
    if (n < 0) return n;
    if (int d = DecodeReadSystemInfo(a.data(), a.size(), info); d < 0) return d;
    return n;
}

int DlpReadStorageInfo(int sd, int card, palm::CardInfo& info) {
    // Cleared before the exchange, so a caller that loops while more is set also stops when this
    // call fails.
    info.more = 0;
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadStorageInfo(card), a, 282);
    if (n < 0) return n;
    if (int d = DecodeReadStorageInfo(a.data(), a.size(), info); d < 0) return d;
    return n;
}

// Two routes with one outcome: 0 on success, and value written only then. Newer handhelds answer a
// request of their own, while DLP 1.0 needs a remote call that fills v through a reference
// parameter.
int DlpReadFeature(int sd, palm::FourCharCode creator, int number, std::uint32_t& value) {
    if (!IsDlp10(sd)) {
        std::vector<std::uint8_t> a;
        int n = Send(sd, EncodeReadFeature(creator, number), a, kAnyAnswer);
        if (n < 0) return n;
        std::uint32_t v = 0;
        if (int d = DecodeReadFeature(a.data(), a.size(), v); d < 0) return d;
        value = v;
        return 0;
    }
    // DLP 1.0 has no feature request: call the feature trap instead.
    std::uint32_t v = 0x12345678;
    RemoteCallParams call;
    call.trap = kTrapFtrGet;
    // A non-zero register makes DlpRemoteCall wait for the reply. With 0 it would return right
    // after sending, and neither v nor trapResult would be filled.
    call.resultRegister = 1;
    call.params = {RemoteCallParam::Value(4, creator),
                   RemoteCallParam::Value(2, static_cast<std::uint32_t>(number) & 0xFFFF),
                   RemoteCallParam::Reference(4, &v)};
    std::uint32_t trapResult = 0;
    int r = DlpRemoteCall(sd, call, &trapResult);
    if (r < 0) return r;
    // The trap's error is a 16-bit value in the result register.
    const int error = static_cast<int>(trapResult & 0xFFFF);
    if (error != 0) return -error;
    value = v;
    return 0;
}

int DlpResetSystem(int sd) {
    return Simple(sd, EncodeResetSystem());
}

int DlpBeginOperation(int sd) {
    return Simple(sd, EncodeBeginOperation());
}

int DlpEndConnection(int sd, int status) {
    LinkSocket* s = link_find(sd);
    // Returns 1, which is neither success nor a negative error, when there is no such socket or no
    // end is due. Nothing is sent in that case.
    if (s == nullptr || !s->EndDue()) return 1;
    // Only an accepted request marks the connection as ended below; after a failure the socket is
    // left unmarked.
    int r = Simple(sd, EncodeEndConnection(status));
    if (r == 0) {
        // The socket may have gone meanwhile only if another thread closed
        // it; look it up again.
        LinkMarkEnded(sd);
    }
    return r;
}

// ---------------------------------------------------------------------------
// Database list and handles

int DlpReadDatabaseList(int sd, int card, int flags, int startIndex, palm::DbInfo& first,
                        std::vector<palm::DbInfo>* array) {
    // The decoder is given the socket's protocol version along with the bytes. first and the
    // optional array are both filled from this one answer.
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadDatabaseList(card, flags, startIndex), a, kAnyAnswer);
    if (n < 0) return n;
    if (int d = DecodeReadDatabaseList(a.data(), a.size(), SocketDlpVersion(sd), first, array); d < 0)
        return d;
    return n;
}

// The handle belongs to the caller, who has to close it with DlpCloseDatabase or hand it to a
// DbGuard. The same goes for the one from DlpCreateDatabase.
int DlpOpenDatabase(int sd, int card, int mode, std::string_view name, int& handle) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeOpenDatabase(card, mode, name), a, kAnyAnswer);
    if (n < 0) return n;
    if (int d = DecodeHandle(a.data(), a.size(), handle); d < 0) return d;
    return n;
}

int DlpCreateDatabase(int sd, palm::FourCharCode creator, palm::FourCharCode type, int card, int attributes,
                      int version, std::string_view name, int& handle) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeCreateDatabase(creator, type, card, attributes, version, name), a, kAnyAnswer);
    if (n < 0) return n;
    if (int d = DecodeHandle(a.data(), a.size(), handle); d < 0) return d;
    return n;
}

int DlpCloseDatabase(int sd, int handle) {
    return Simple(sd, EncodeCloseDatabase(handle));
}

int DlpCloseAllDatabases(int sd) {
    return Simple(sd, EncodeCloseAllDatabases());
}

int DlpDeleteDatabase(int sd, int card, std::string_view name) {
    return Simple(sd, EncodeDeleteDatabase(card, name));
}

int DlpReadOpenDatabaseInfo(int sd, int handle, int& count) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadOpenDatabaseInfo(handle), a, kAnyAnswer);
    if (n < 0) return n;
    if (int d = DecodeReadOpenDatabaseInfo(a.data(), a.size(), count); d < 0) return d;
    return n;
}

int DlpFindDatabaseByName(int sd, int card, std::string_view name, std::uint32_t* recordCount,
                          std::uint32_t* totalBytes, std::uint32_t* dataBytes, std::uint32_t* appInfoSize,
                          std::uint32_t* sortInfoSize) {
    // DLP 1.0 lacks this request, so the call fails here without sending anything. The result is
    // the same code as for a broken link, so it does not by itself show that the connection is
    // gone.
    if (IsDlp10(sd)) return palm::kDlpLinkFailed;
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeFindDatabaseByName(card, name), a, kAnyAnswer);
    if (n < 0) return n;
    std::uint32_t v[5] = {};
    if (int d = DecodeFindDatabaseByName(a.data(), a.size(), v); d < 0) return d;
    // The order of these pointers must match the order in which DecodeFindDatabaseByName fills v.
    // A null pointer means the caller does not want that value.
    std::uint32_t* out[5] = {recordCount, totalBytes, dataBytes, appInfoSize, sortInfoSize};
    for (int i = 0; i < 5; ++i)
        if (out[i]) *out[i] = v[i];
    return n;
}

int DlpFindDatabaseInfo(int sd, int card, std::string_view name, palm::DbInfo& info, DatabaseSizes* sizes) {
    if (IsDlp10(sd)) return palm::kDlpLinkFailed;
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeFindDatabaseInfo(card, name), a, kAnyAnswer);
    if (n < 0) return n;
    // Decoding goes into a local copy, so info keeps its old content if the decoder refuses the
    // answer. sizes is handed to the decoder directly and has no such protection.
    palm::DbInfo found;
    if (int d = DecodeFindDatabaseInfo(a.data(), a.size(), found, sizes); d < 0) return d;
    info = found;
    return n;
}

int DlpFindDatabaseByHandle(int sd, int handle, palm::DbInfo& info, std::uint32_t* localId) {
    if (IsDlp10(sd)) return palm::kDlpLinkFailed;
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeFindDatabaseByHandle(handle), a, kAnyAnswer);
    if (n < 0) return n;
    if (int d = DecodeFindDatabaseByHandle(a.data(), a.size(), info, localId); d < 0) return d;
    return n;
}

int DlpSetDatabaseInfo(int sd, int handle, std::string_view name, const palm::DbInfo& info) {
    return Simple(sd, EncodeSetDatabaseInfo(handle, name, info));
}

int DlpTidyDatabase(int sd, int handle) {
    return Simple(sd, EncodeTidyDatabase(handle));
}

// ---------------------------------------------------------------------------
// Records, resources, blocks

int DlpReadAppInfoBlock(int sd, int handle, int offset, int length, std::vector<std::uint8_t>* data) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadAppInfoBlock(handle, offset, length), a, kAnyAnswer);
    if (n < 0) return n;
    // The function returns the length of the block itself, not the byte count of the exchange as
    // most readers above do.
    int dataLength = 0;
    if (int d = DecodeReadAppInfoBlock(a.data(), a.size(), data, dataLength); d < 0) return d;
    return dataLength;
}

int DlpWriteAppInfoBlock(int sd, int handle, const void* data, std::size_t length) {
    // The 4 bytes are the fixed part of the request ahead of the data, which leaves at most 131071
    // - 4 = 131067 bytes for the block.
    if (length + 4 > static_cast<std::size_t>(kRequestLimit)) return palm::kDlpRequestTooLarge;
    if (BadData(data, length)) return -palm::kDlpErrParameter;
    return Simple(sd, EncodeWriteAppInfoBlock(handle, data, length));
}

// Passing a null data asks the handheld for the record's properties only, because the flag goes
// into the request. The other pointers may be null as well. The return value is the number of data
// bytes in the answer, while size is the record size the handheld reports.
int DlpReadRecordByIndex(int sd, int handle, int index, std::vector<std::uint8_t>* data,
                         std::uint32_t* recordId, int* size, int* attributes, int* category) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadRecordByIndex(handle, index, data != nullptr), a, kAnyAnswer);
    if (n < 0) return n;
    RecordAnswer rec;
    if (int d = DecodeReadRecord(a.data(), a.size(), rec); d < 0) return d;
    if (recordId) *recordId = rec.recordId;
    if (size) *size = rec.size;
    if (attributes) *attributes = rec.attributes;
    if (category) *category = rec.category;
    // The record's bytes follow a 10-byte head. The iterator arithmetic needs an answer of at
    // least that length, so it must stay after the successful DecodeReadRecord.
    if (data) data->assign(a.begin() + 10, a.end());
    return static_cast<int>(rec.dataLength);
}

int DlpWriteRecord(int sd, int handle, int attributes, std::uint32_t recordId, int category, const void* data,
                   long length, std::uint32_t* newId) {
    if (length < 0) {
        // -1 is the only negative length accepted, and it needs a pointer because the text is
        // measured here. For "abc" the length becomes 4 with the terminator.
        if (length != -1 || data == nullptr) return -palm::kDlpErrParameter;
        // A text record: the text and its terminator.
        length = static_cast<long>(std::strlen(static_cast<const char*>(data))) + 1;
    }
    // With 8 bytes of fixed fields the largest record is 131063 bytes. The check follows the -1
    // case so that measured texts are covered as well.
    if (length + 8 > kRequestLimit) return palm::kDlpRequestTooLarge;
    if (BadData(data, static_cast<std::size_t>(length))) return -palm::kDlpErrParameter;
    std::vector<std::uint8_t> a;
    int n = Send(
        sd, EncodeWriteRecord(handle, attributes, recordId, category, data, static_cast<std::size_t>(length)),
        a, kAnyAnswer);
    if (n < 0) return n;
    // The id comes from the answer, because the handheld may assign a different one than recordId.
    if (newId) *newId = DecodeWriteRecordId(a.data(), a.size());
    return n;
}

int DlpReadResourceByIndex(int sd, int handle, int index, std::vector<std::uint8_t>* data,
                           palm::FourCharCode* type, int* id, int* size) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadResourceByIndex(handle, index, data != nullptr), a, kAnyAnswer);
    if (n < 0) return n;
    // Lookup by index reports type and id, the two things the caller does not know yet;
    // DlpReadResourceByType below reports the index instead. Both share the decoder and the
    // 10-byte head in front of the data.
    ResourceAnswer res;
    if (int d = DecodeReadResource(a.data(), a.size(), res); d < 0) return d;
    if (type) *type = res.type;
    if (id) *id = res.id;
    if (size) *size = res.size;
    if (data) data->assign(a.begin() + 10, a.end());
    return static_cast<int>(res.dataLength);
}

int DlpReadResourceByType(int sd, int handle, palm::FourCharCode type, int id,
                          std::vector<std::uint8_t>* data, int* index, int* size) {
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeReadResourceByType(handle, type, id, data != nullptr), a, kAnyAnswer);
    if (n < 0) return n;
    ResourceAnswer res;
    if (int d = DecodeReadResource(a.data(), a.size(), res); d < 0) return d;
    if (index) *index = res.index;
    if (size) *size = res.size;
    if (data) data->assign(a.begin() + 10, a.end());
    return static_cast<int>(res.dataLength);
}

int DlpWriteResource(int sd, int handle, palm::FourCharCode type, int id, const void* data,
                     std::size_t length) {
    // The fixed fields take 10 bytes, so 131061 bytes of data are the most that fit.
    if (length + 10 > static_cast<std::size_t>(kRequestLimit)) return palm::kDlpRequestTooLarge;
    if (BadData(data, length)) return -palm::kDlpErrParameter;
    return Simple(sd, EncodeWriteResource(handle, type, id, data, length));
}

// ---------------------------------------------------------------------------
// Preferences and applications

int DlpReadAppPreference(int sd, palm::FourCharCode creator, int id, bool backedUp, int maxSize,
                         std::vector<std::uint8_t>* data, int* size, int* version) {
    // The size limit is brought into the range of a 16-bit value: -5 becomes 0 and 70000 becomes
    // 65535. A limit of 0 then means the same as a null data, a query for the size alone.
    if (maxSize < 0) maxSize = 0;
    if (maxSize > 0xFFFF) maxSize = 0xFFFF;
    const bool wantData = data != nullptr && maxSize > 0;
    if (!IsDlp10(sd)) {
        std::vector<std::uint8_t> a;
        int n =
            Send(sd, EncodeReadAppPreference(creator, id, backedUp, wantData ? maxSize : 0), a, kAnyAnswer);
        if (n < 0) return n;
        PreferenceAnswer p;
        if (int d = DecodeReadAppPreference(a.data(), a.size(), p); d < 0) return d;
        if (version) *version = p.version;
        // When data were asked for, size is the returned amount; in a plain size query it is the
        // full size of the preference, which a caller can use to prepare a second call.
        if (size) *size = wantData ? p.returnedSize : p.actualSize;
        if (data) {
            const std::size_t k = wantData ? std::min<std::size_t>(p.dataLength, maxSize) : 0;
            // The preference starts after a 6-byte head. In a size query k is 0, so a vector
            // passed with a maxSize of 0 is emptied.
            data->assign(a.begin() + 6, a.begin() + 6 + static_cast<std::ptrdiff_t>(k));
        }
        return p.returnedSize;
    }
    // DLP 1.0: the preference is a resource of "System Preferences" whose
    // type is the creator; its first two bytes are the version.
    int handle = 0;
    int r = DlpOpenDatabase(sd, 0, kDbModeRead, kSystemPreferencesDb, handle);
    if (r < 0) return r;
    std::vector<std::uint8_t> resource;
    int resourceSize = 0;
    {
        // The inner block closes the database before the result is examined, so both the error
        // return and the normal one leave nothing open.
        DbGuard guard(sd, handle);
        r = DlpReadResourceByType(sd, handle, creator, id, &resource, nullptr, &resourceSize);
    }
    if (r < 0) return r;
    // The two version bytes are not part of the preference. A 12-byte resource read with a maxSize
    // of 4 gives k and size 4; with a null data it gives size 10 and returns 0. A resource of 2
    // bytes or fewer counts as empty.
    const int actual = resourceSize > 2 ? resourceSize - 2 : 0;
    if (version) *version = resource.size() >= 2 ? (resource[0] << 8) | resource[1] : 0;
    const std::size_t present = resource.size() > 2 ? resource.size() - 2 : 0;
    const std::size_t k = wantData ? std::min<std::size_t>(present, maxSize) : 0;
    if (data) {
        data->clear();
        if (k > 0) data->assign(resource.begin() + 2, resource.begin() + 2 + static_cast<std::ptrdiff_t>(k));
    }
    if (size) *size = wantData ? static_cast<int>(k) : actual;
    return static_cast<int>(k);
}

int DlpWriteAppPreference(int sd, palm::FourCharCode creator, int id, bool backedUp, int version,
                          const void* data, std::size_t length) {
    // The largest length let through is 131059. With the 2 version bytes and the 10 bytes of a
    // resource request that makes 131071, exactly kRequestLimit, so one bound serves both routes.
    if (length >= 131060) return palm::kDlpRequestTooLarge;
    if (BadData(data, length)) return -palm::kDlpErrParameter;
    if (!IsDlp10(sd))
        return Simple(sd, EncodeWriteAppPreference(creator, id, backedUp, version, data, length));
    std::vector<std::uint8_t> resource;
    // The same layout that DlpReadAppPreference takes apart for DLP 1.0: a big-endian 16-bit
    // version, then the data. The two functions have to change together.
    Writer(resource).u16(static_cast<unsigned>(version)).bytes(data, length);
    if (resource.size() + 10 > static_cast<std::size_t>(kRequestLimit)) return palm::kDlpRequestTooLarge;
    int handle = 0;
    int r = DlpOpenDatabase(sd, 0, kDbModeWrite, kSystemPreferencesDb, handle);
    if (r < 0) return r;
    // The guard outlives the write, so the database is closed after DlpWriteResource has produced
    // the value returned here. A failure of the close does not reach the caller.
    DbGuard guard(sd, handle);
    return DlpWriteResource(sd, handle, creator, id, resource.data(), resource.size());
}

int DlpCallApplication(int sd, palm::FourCharCode creator, palm::FourCharCode type, int action,
                       const void* data, std::size_t length, std::uint32_t* resultCode,
                       std::vector<std::uint8_t>* answer, std::size_t answerMax) {
    if (length + 22 > static_cast<std::size_t>(kRequestLimit)) return palm::kDlpRequestTooLarge;
    if (BadData(data, length)) return -palm::kDlpErrParameter;
    // Read once and given to both the encoder and the decoder, because the two protocol
    // generations use different layouts and the pair must agree.
    const bool dlp10 = IsDlp10(sd);
    std::vector<std::uint8_t> a;
    int n = Send(sd, EncodeCallApplication(dlp10, creator, type, action, data, length), a, 65535);
    if (n < 0) return n;
    CallAnswer c;
    if (int d = DecodeCallApplication(dlp10, a.data(), a.size(), c); d < 0) return d;
    // The called application's own result travels through this pointer. A non-negative return
    // value says only that the call was carried out, so callers must check both, as HelperCall
    // does.
    if (resultCode) *resultCode = c.resultCode;
    if (answer) {
        const std::size_t k = std::min(c.dataLength, answerMax);
        const auto begin = a.begin() + static_cast<std::ptrdiff_t>(c.dataOffset);
        answer->assign(begin, begin + static_cast<std::ptrdiff_t>(k));
    }
    // The full data length is returned even if answerMax cut the copy, so a value above
    // answer->size() shows that bytes were left out.
    return static_cast<int>(c.dataLength);
}

// Bypasses Send and works on the link directly, since a remote call is a message of its own kind
// and not a request with arguments. call is not const because the decoder gets it together with
// the reply and fills the reference parameters.
int DlpRemoteCall(int sd, RemoteCallParams& call, std::uint32_t* result) {
    std::vector<std::uint8_t> message = EncodeRemoteCall(call);
    if (message.size() > kDlpBufferSize) return palm::kDlpRequestTooLarge;
    const int sent = link_send(sd, message.data(), message.size(), 0);
    if (sent < 0 || static_cast<std::size_t>(sent) < message.size()) return palm::kDlpLinkFailed;
    // Without a result register no reply is read at all, so result and the reference parameters
    // stay as they were.
    if (call.resultRegister == 0) return 0;
    // The reply buffer is sized from the message sent plus 2 bytes, and the decoder is told the n
    // bytes that really arrived, not the size of the buffer.
    std::vector<std::uint8_t> answer(message.size() + 2);
    const int n = link_recv(sd, answer.data(), answer.size(), 0);
    if (n < 0) return palm::kDlpLinkFailed;
    return DecodeRemoteCall(answer.data(), static_cast<std::size_t>(n), call, result);
}

}  // namespace plink
