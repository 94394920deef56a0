// Every DLP answer decoder over arbitrary bytes. The first byte picks the
// decoder, the rest is the answer, copied into a block of exactly its size.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "plink/dlp_card.h"
#include "plink/dlp_requests.h"

using namespace plink;
using namespace plink::dlpwire;

// The first byte does double duty: its remainder by 20 picks the decoder, and in some cases its
// high bits also vary an argument. Decoder results are ignored, since malformed answers are
// expected to be refused; only a crash or a sanitizer report counts as a finding.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const unsigned which = data[0];
    const std::size_t n = size - 1;
    // An empty answer still gets a one-byte block, so the decoders receive a real pointer together
    // with a length of 0.
    std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[n ? n : 1]);
    if (n) std::memcpy(block.get(), data + 1, n);
    const std::uint8_t* a = block.get();

    switch (which % 20) {
        case 0: {
            palm::UserInfo u;
            DecodeReadUserInfo(a, n, u);
            break;
        }
        case 1: {
            palm::SysInfo s;
            DecodeReadSystemInfo(a, n, s);
            break;
        }
        case 2: {
            palm::CardInfo c;
            DecodeReadStorageInfo(a, n, c);
            break;
        }
        case 3: {
            palm::DbInfo first;
            std::vector<palm::DbInfo> array;
            // The top bit picks the version argument: byte 3 passes 0x0102, while 163, also case
            // 3, passes 0x0100.
            DecodeReadDatabaseList(a, n, (which & 0x80) ? 0x0100 : 0x0102, first, &array);
            break;
        }
        case 4: {
            std::uint32_t v[5];
            DecodeFindDatabaseByName(a, n, v);
            break;
        }
        case 5: {
            palm::DbInfo d;
            std::uint32_t id;
            DecodeFindDatabaseByHandle(a, n, d, &id);
            DatabaseSizes sizes;
            // Decodes the same bytes into the DbInfo the previous call may have filled, so this
            // decoder also runs on a used structure.
            DecodeFindDatabaseInfo(a, n, d, &sizes);
            break;
        }
        case 6: {
            std::vector<std::uint8_t> d;
            int len;
            DecodeReadAppInfoBlock(a, n, &d, len);
            break;
        }
        case 7: {
            RecordAnswer r;
            DecodeReadRecord(a, n, r);
            ResourceAnswer s;
            DecodeReadResource(a, n, s);
            break;
        }
        case 8: {
            PreferenceAnswer p;
            DecodeReadAppPreference(a, n, p);
            break;
        }
        case 9: {
            CallAnswer c;
            // Byte 9 passes false and byte 129 passes true; both land in this case.
            DecodeCallApplication((which & 0x80) != 0, a, n, c);
            break;
        }
        case 10: {
            std::uint32_t v32 = 0, result = 0;
            std::uint16_t v16 = 0;
            std::uint8_t raw[6] = {};
            RemoteCallParams call;
            // Gives 0, 1 or 2: byte 10 gives 0, 50 gives 1 and 70 gives 2.
            call.resultRegister = (which >> 5) % 3;
            // Each reference states the exact size of the variable behind it (4, 2 and 6 bytes),
            // so an answer copied beyond that size would overrun a local.
            call.params = {RemoteCallParam::Reference(4, &v32), RemoteCallParam::Value(3, 1),
                           RemoteCallParam::Reference(2, &v16), RemoteCallParam::Reference(6, raw)};
            DecodeRemoteCall(a, n, call, &result);
            break;
        }
        case 11: {
            std::uint16_t v[4];
            // The top two bits give 0 to 3, which stays within the four elements of v; byte 211
            // gives 3.
            int count = static_cast<int>(which >> 6);
            DecodeCardVolumeEnumerate(a, n, count, v);
            break;
        }
        case 12: {
            palm::VolumeInfo v;
            DecodeCardVolumeInfo(a, n, v);
            break;
        }
        case 13: {
            std::string s;
            DecodeCardVolumeGetLabel(a, n, s);
            break;
        }
        case 14: {
            std::uint32_t u, t;
            DecodeCardVolumeSize(a, n, u, t);
            break;
        }
        case 15: {
            int c;
            std::uint32_t id;
            DecodeCardImportDatabase(a, n, c, id);
            break;
        }
        case 16: {
            palm::CardFolderEntry e[8];
            std::uint32_t it = 0;
            // The top three bits give 0 to 7, so the count never exceeds the eight entries of e;
            // byte 236 gives 7.
            int count = static_cast<int>(which >> 5);
            DecodeCardFolderEnumerate(a, n, it, count, e);
            break;
        }
        case 17: {
            std::size_t len;
            DecodeHelperReadChunk(a, n, which * 97u, len);
            // The third argument ranges from 1649 (byte 17) to 22989 (byte 237) without regard to
            // n, so it often disagrees with the real answer length.
            break;
        }
        case 18: {
            std::uint32_t v;
            DecodeCardU32(a, n, v);
            DecodeReadFeature(a, n, v);
            break;
        }
        // Reached only for remainder 19, as the cases above cover 0 to 18.
        default: {
            int h, c;
            DecodeHandle(a, n, h);
            DecodeReadOpenDatabaseInfo(a, n, c);
            DecodeWriteRecordId(a, n);
            break;
        }
    }
    return 0;
}
