// System and database requests: exact request bytes and decoding of
// crafted answers (complete, short and over-announcing).

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "plink/dlp.h"
#include "plink/dlp_requests.h"
#include "test_util.h"

using namespace plink;
using namespace plink::dlpwire;
using dlptest::Exact;
using dlptest::Hex;
using dlptest::Message;
using dlptest::ToHex;

namespace {

// FourChar packs the text with its first character in the highest byte, so on the wire the code
// reads as its own letters: "memo" appears as 6D656D6F and "tAIB" as 74414942 in the tables below.
constexpr palm::FourCharCode kMemo = palm::FourChar("memo");
constexpr palm::FourCharCode kData = palm::FourChar("DATA");
constexpr palm::FourCharCode kIcon = palm::FourChar("tAIB");

// The dates stay unset, and the SetDatabaseInfo rows depend on that: they expect 24 zero bytes (48
// hex digits) where three 8-byte dates go. Setting a date here would change all four of those
// rows.
palm::DbInfo MemoInfo(std::uint32_t attributes) {
    palm::DbInfo info;
    // Only bit 0x0008 decides the clear and set words of the SetDatabaseInfo rows. 0x0009 gives
    // clear 0000 and set 0008, while 0x0001 gives clear 0008 and set 0000; the 0x0001 bit turns up
    // in neither word, so a leak of the other attributes would show.
    info.attributes = attributes;
    info.version = 2;
    info.type = kData;
    info.creator = kMemo;
    info.SetName("Memo");
    return info;
}

// One row of the table. The name also becomes the suffix of the generated test, so it has to be
// unique in the table and made of letters and digits only.
struct RequestCase {
    const char* name;
    // Kept as a function so that the encoder runs inside the test; a failure there is then
    // reported under the name of its row instead of happening while the table is being set up.
    std::function<DlpRequest()> build;
    std::string message;  // the whole request as it goes out
};

class RequestBytes : public testing::TestWithParam<RequestCase> {};

TEST_P(RequestBytes, MatchLayout) {
    const RequestCase& c = GetParam();
    DlpRequest r = c.build();
    EXPECT_EQ(CheckRequestSize(r), 0);
    // Both sides pass through ToHex, so a row may group its digits freely, and a mismatch prints
    // as two readable hex strings.
    EXPECT_EQ(ToHex(Message(r)), ToHex(Hex(c.message)));
}

// Each row starts with the command and the argument count, which is 00 when nothing follows. A
// short argument then has its id and a one-byte size, as in "20 04". A medium one has the id with
// 0x80 added, a zero byte and a 16-bit size: "A0 00 001A" is id 0x20 with 26 bytes of data. The
// size counts the data alone, not the argument header, so a row whose fields change needs its size
// changed too.
const RequestCase kSystemCases[] = {
    {"ReadUserInfo", [] { return EncodeReadUserInfo(); }, "10 00"},
    {"WriteUserInfo",
     [] {
         palm::UserInfo u;
         // Distinct bytes in the three ids make a swapped field or a wrong byte order visible in
         // the expected text.
         u.userId = 0x01020304;
         u.viewerId = 0x05060708;
         u.lastSyncPc = 0x090A0B0C;
         u.lastSync = 1000000000;  // 2001-09-09 01:46:40 UTC
         // The name travels with its terminator and the length byte counts it, so "Ann" is sent as
         // 04 416E6E00. The 26 data bytes (0x1A) are 12 for the ids, 8 for the date, 2 single
         // bytes and these 4.
         u.SetUserName("Ann");
         return EncodeWriteUserInfo(u);
     },
     "11 01 A0 00 00 1A 01020304 05060708 090A0B0C 07D1 09 09 01 2E 28 00 FF 04 416E6E00"},
    {"ReadSystemInfo", [] { return EncodeReadSystemInfo(); }, "12 01 20 04 0001 0003"},
    {"ReadStorageInfo", [] { return EncodeReadStorageInfo(1); }, "15 01 A0 00 0002 01 00"},
    {"ReadFeature", [] { return EncodeReadFeature(palm::FourChar("psys"), 1); },
     "38 01 A0 00 0006 70737973 0001"},
    {"ResetSystem", [] { return EncodeResetSystem(); }, "29 00"},
    {"BeginOperation", [] { return EncodeBeginOperation(); }, "2E 00"},
    {"EndConnection", [] { return EncodeEndConnection(0); }, "2F 01 A0 00 0002 0000"},
    {"ReadDatabaseList", [] { return EncodeReadDatabaseList(0, 0xA0, 5); }, "16 01 20 04 A0 00 0005"},
    {"OpenDatabase", [] { return EncodeOpenDatabase(0, kDbModeRead, "Memo"); },
     "17 01 20 07 00 80 4D656D6F00"},
    {"CreateDatabase", [] { return EncodeCreateDatabase(kMemo, kData, 0, 0x0008, 1, "X"); },
     "18 01 A0 00 0010 6D656D6F 44415441 00 00 0008 0001 5800"},
    {"CloseDatabase", [] { return EncodeCloseDatabase(3); }, "19 01 20 01 03"},
    {"CloseAllDatabases", [] { return EncodeCloseAllDatabases(); }, "19 00"},
    {"DeleteDatabase", [] { return EncodeDeleteDatabase(0, "Memo"); }, "1A 01 A0 00 0007 00 00 4D656D6F00"},
    {"ReadOpenDatabaseInfo", [] { return EncodeReadOpenDatabaseInfo(3); }, "2B 01 20 01 03"},
    {"FindDatabaseByName", [] { return EncodeFindDatabaseByName(0, "Memo"); },
     "39 01 A0 00 0007 40 00 4D656D6F00"},
    {"FindDatabaseByHandle", [] { return EncodeFindDatabaseByHandle(3); }, "39 01 A1 00 0002 80 03"},
    // Backup set: nothing to clear, backup to set; no rename.
    {"SetDatabaseInfoBackupOn", [] { return EncodeSetDatabaseInfo(3, "", MemoInfo(0x0009)); },
     "3A 01 20 29 03 00 0000 0008 0002" + std::string(48, '0') + "44415441 6D656D6F 00"},
    {"SetDatabaseInfoBackupOff", [] { return EncodeSetDatabaseInfo(3, "", MemoInfo(0x0001)); },
     "3A 01 20 29 03 00 0008 0000 0002" + std::string(48, '0') + "44415441 6D656D6F 00"},
    {"SetDatabaseInfoRename", [] { return EncodeSetDatabaseInfo(3, "New", MemoInfo(0x0008)); },
     "3A 01 20 2C 03 00 0000 0008 0002" + std::string(48, '0') + "44415441 6D656D6F 4E657700"},
    // The same name is not sent again: the name area is zero.
    {"SetDatabaseInfoSameName", [] { return EncodeSetDatabaseInfo(3, "Memo", MemoInfo(0)); },
     "3A 01 20 2D 03 00 0008 0000 0002" + std::string(48, '0') + "44415441 6D656D6F 0000000000"},
    {"TidyDatabase", [] { return EncodeTidyDatabase(3); }, "27 01 A0 00 0001 03"},
    {"ReadAppInfoBlockAll", [] { return EncodeReadAppInfoBlock(3, 0, -1); }, "1B 01 20 06 03 00 0000 FFFF"},
    {"WriteAppInfoBlock", [] { return EncodeWriteAppInfoBlock(3, "AB", 2); },
     "1C 01 A0 00 0006 03 00 0002 4142"},
    {"ReadRecordByIndex", [] { return EncodeReadRecordByIndex(3, 7, true); },
     "20 01 21 08 03 00 0007 0000 FFFF"},
    {"ReadRecordByIndexNoData", [] { return EncodeReadRecordByIndex(3, 7, false); },
     "20 01 21 08 03 00 0007 0000 0000"},
    {"WriteRecord", [] { return EncodeWriteRecord(3, 0x40, 0, 2, "abc", 4); },
     "21 01 A0 00 000C 03 00 00000000 40 02 61626300"},
    {"ReadResourceByIndex", [] { return EncodeReadResourceByIndex(3, 1, true); },
     "23 01 20 08 03 00 0001 0000 FFFF"},
    {"ReadResourceByType", [] { return EncodeReadResourceByType(3, kIcon, 1000, true); },
     "23 01 21 0C 03 00 74414942 03E8 0000 FA00"},
    {"ReadResourceByTypeNoData", [] { return EncodeReadResourceByType(3, kIcon, 1000, false); },
     "23 01 21 0C 03 00 74414942 03E8 0000 0000"},
    {"WriteResource", [] { return EncodeWriteResource(3, kIcon, 1000, "AB", 2); },
     "24 01 A0 00 000C 03 00 74414942 03E8 0002 4142"},
    {"ReadAppPreference", [] { return EncodeReadAppPreference(kMemo, 1, true, 100); },
     "34 01 A0 00 000A 6D656D6F 0001 0064 80 00"},
    {"WriteAppPreference", [] { return EncodeWriteAppPreference(kMemo, 1, false, 3, "AB", 2); },
     "35 01 A0 00 000E 6D656D6F 0001 0003 0002 00 00 4142"},
    {"CallApplication",
     [] {
         // The first argument picks the layout. This form sends both codes, the action 85
         // (0x0055), a 32-bit length and 8 zero bytes, 22 (0x16) in all before any data. With
         // true, as in the next row, the second code is dropped and the length shrinks to 16 bits,
         // which leaves 8 bytes in front of the data.
         return EncodeCallApplication(false, palm::FourChar("sVFS"), palm::FourChar("appl"), 85, nullptr, 0);
     },
     "28 01 A1 00 0016 73564653 6170706C 0055 00000000 0000000000000000"},
    {"CallApplicationDlp10",
     [] { return EncodeCallApplication(true, palm::FourChar("sVFS"), palm::FourChar("appl"), 85, "AB", 2); },
     "28 01 A0 00 000A 73564653 0055 0002 4142"},
};

// Naming the tests after their rows gives System/RequestBytes.MatchLayout/ReadUserInfo instead of
// a bare index, so inserting a row doesn't rename the tests behind it.
INSTANTIATE_TEST_SUITE_P(System, RequestBytes, testing::ValuesIn(kSystemCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A short argument has one byte for its size, so 255 is the most it can state. The data here is 2
// fixed bytes, the name and its terminator: 252 letters give 255 (FF) and 253 give 256 (01 00).
TEST(RequestForms, ShortFormBecomesMediumAt256Bytes) {
    // A long name pushes a "short when possible" request into the medium form.
    DlpRequest r = EncodeOpenDatabase(0, kDbModeRead, std::string(252, 'n'));  // 255 bytes
    std::vector<std::uint8_t> m = Message(r);
    // The braces build a byte vector from the iterator pair. Four bytes cover the whole short
    // header: command, count, id and size.
    EXPECT_EQ(ToHex({m.begin(), m.begin() + 4}), "17 01 20 FF");
    r = EncodeOpenDatabase(0, kDbModeRead, std::string(253, 'n'));  // 256 bytes
    m = Message(r);
    // The medium header is two bytes longer than the short one, so six bytes are compared and the
    // data begins at offset 6.
    EXPECT_EQ(ToHex({m.begin(), m.begin() + 6}), "17 01 A0 00 01 00");
    EXPECT_EQ(m.size(), 6u + 256u);
}

// WriteRecord puts 8 bytes in front of the record data, so 65527 bytes fill the 16-bit size
// exactly (65535) and one more overflows it. The temporary vectors die at the end of each
// statement; that works only because the encoder copies the bytes into the request.
TEST(RequestForms, MediumAbove65535IsRefused) {
    DlpRequest r = EncodeWriteRecord(3, 0, 0, 0, std::vector<std::uint8_t>(65527).data(), 65527);
    EXPECT_EQ(r.data.size(), 65535u);
    EXPECT_EQ(CheckRequestSize(r), 0);
    // The encoder itself still builds the 65536-byte request; it is CheckRequestSize that turns it
    // down, so that check has to come before a request is sent.
    r = EncodeWriteRecord(3, 0, 0, 0, std::vector<std::uint8_t>(65528).data(), 65528);
    EXPECT_EQ(CheckRequestSize(r), palm::kDlpRequestTooLarge);
    // The long form states 32 bits; only the buffer limits it.
    DlpRequest l;
    // The request is filled in by hand because the test is about the size check alone and needs no
    // particular encoder.
    l.command = 0x46;
    l.argumentId = 0x20;
    l.form = kDlpFormLong;
    // The header counts against the buffer as well: 8 bytes less than kDlpBufferSize is the
    // largest data accepted, and 7 bytes less is already too large.
    l.data.resize(kDlpBufferSize - 8);
    EXPECT_EQ(CheckRequestSize(l), 0);
    l.data.resize(kDlpBufferSize - 7);
    EXPECT_EQ(CheckRequestSize(l), palm::kDlpRequestTooLarge);
}

// The parameters are listed in call order, but the message carries them reversed. Each goes out as
// a flag byte (01 for a reference, 00 for a value), a size byte and the big-endian data. Odd data
// gets a zero byte that the size does not count, so the one-byte 0x7F becomes 00 01 7F 00.
TEST(RemoteCall, ParametersGoLastToFirstWithPadding) {
    std::uint32_t value = 0x12345678;
    RemoteCallParams call;
    call.trap = kTrapFtrGet;
    // The chosen register does not show up in the request bytes; it matters only when the answer
    // is decoded.
    call.resultRegister = 1;
    call.params = {RemoteCallParam::Value(4, palm::FourChar("psys")), RemoteCallParam::Value(2, 1),
                   RemoteCallParam::Value(1, 0x7F), RemoteCallParam::Reference(4, &value)};
    EXPECT_EQ(ToHex(EncodeRemoteCall(call)), ToHex(Hex("2D 01 0000 A27B 00000000 00000000 0004"
                                                       "01 04 12345678"
                                                       "00 01 7F 00"
                                                       "00 02 0001"
                                                       "00 04 70737973")));
}

// The answer lists the parameters in sent order, last to first, so the decoder has to match them
// to call.params from the back. Sizes 4 and 2 differ on purpose: a match in the wrong order could
// not give both expected values.
TEST(RemoteCall, AnswerCopiesReferencesBackAndPicksRegister) {
    std::uint32_t value = 0x12345678;
    std::uint16_t small = 0;
    RemoteCallParams call;
    call.trap = kTrapFtrGet;
    call.params = {RemoteCallParam::Value(4, 1), RemoteCallParam::Reference(2, &small),
                   RemoteCallParam::Reference(4, &value)};
    // Offsets used by the cuts below: the error word is at 2, the two result registers are at 8
    // and 12, the parameter count is at 16 and the first parameter starts at 18.
    const auto answer =
        Hex("AD 01 0000 0000 A27B 00000007 0000BEEF 0003"
            "01 04 CAFEF00D"
            "01 02 0102"
            "00 04 00000001");
    std::uint32_t result = 0;
    call.resultRegister = 1;
    Exact a(answer);
    EXPECT_EQ(DecodeRemoteCall(a.data(), a.size(), call, &result), 0);
    EXPECT_EQ(result, 7u);
    EXPECT_EQ(value, 0xCAFEF00Du);
    EXPECT_EQ(small, 0x0102);
    // The same answer is decoded again with only the register changed: 1 takes the word at offset
    // 8, 2 the word at offset 12.
    call.resultRegister = 2;
    EXPECT_EQ(DecodeRemoteCall(a.data(), a.size(), call, &result), 0);
    EXPECT_EQ(result, 0xBEEFu);

    // Three different failures follow: -1 for an answer too short for its header, -2 for a first
    // byte other than the command with 0x80 added (0x2D becomes 0xAD), and the negated error word,
    // where 5 gives -5. Callers can tell them apart only by these values.
    EXPECT_EQ(DecodeRemoteCall(Exact(answer, 5).data(), 5, call, &result), -1);
    auto other = answer;
    other[0] = 0xAC;
    EXPECT_EQ(DecodeRemoteCall(other.data(), other.size(), call, &result), -2);
    auto failed = answer;
    failed[3] = 0x05;
    EXPECT_EQ(DecodeRemoteCall(failed.data(), failed.size(), call, &result), -5);
    // Registers cut off.
    EXPECT_EQ(DecodeRemoteCall(Exact(answer, 15).data(), 15, call, &result), palm::kDlpShortAnswer);
    // Parameter values cut off: what the answer holds is copied, no more.
    value = 1;
    Exact cut(answer, 22);  // the first (last-sent) value is incomplete
    EXPECT_EQ(DecodeRemoteCall(cut.data(), cut.size(), call, &result), 0);
    // The cut leaves two of the four bytes, CA FE. A partly present value is not copied at all, so
    // the variable keeps what it had even though the call succeeds.
    EXPECT_EQ(value, 1u);
}

// --- decoders ----------------------------------------------------------------

TEST(DecodeUserInfo, FieldsNameAndPassword) {
    // The fixed part is 30 bytes: three ids (12), two dates (16) and the two length bytes. The
    // name follows with its terminator counted in its length, and the password comes right behind
    // it, so a wrong name length would shift the password.
    const auto answer =
        Hex("00000011 00000022 00000033"
            "07D1 09 09 01 2E 28 00"  // last good sync
            "0000 00 00 00 00 00 00"  // last sync never set
            "04 03 4A6F6500 010203");
    palm::UserInfo u;
    Exact a(answer);
    ASSERT_EQ(DecodeReadUserInfo(a.data(), a.size(), u), 0);
    EXPECT_EQ(u.userId, 0x11u);
    EXPECT_EQ(u.viewerId, 0x22u);
    EXPECT_EQ(u.lastSyncPc, 0x33u);
    EXPECT_EQ(u.lastGoodSync, 1000000000);
    // A date of all zero bytes means "not set" and decodes to -1, which keeps it apart from time
    // 0, the start of 1970.
    EXPECT_EQ(u.lastSync, -1);
    EXPECT_EQ(u.UserName(), "Joe");
    EXPECT_EQ(u.passwordLength, 3u);
    EXPECT_EQ(u.password[2], 3);

    EXPECT_EQ(DecodeReadUserInfo(a.data(), 29, u), palm::kDlpShortAnswer);
    // Name and password longer than the answer: what fits.
    auto over = Hex("00000011 00000022 00000033 0000000000000000 0000000000000000 FF FF 41 42");
    // Both lengths claim 255 bytes but only two remain. The name is served first and takes them,
    // so nothing is left for the password and its length becomes 0 rather than the announced 255.
    Exact o(over);
    ASSERT_EQ(DecodeReadUserInfo(o.data(), o.size(), u), 0);
    EXPECT_EQ(u.UserName(), "AB");
    EXPECT_EQ(u.passwordLength, 0u);
}

TEST(DecodeSystemInfo, ProductIdBoundedByAnswer) {
    const auto answer = Hex("04003000 00000409 00 04 00010203");
    palm::SysInfo s;
    Exact a(answer);
    ASSERT_EQ(DecodeReadSystemInfo(a.data(), a.size(), s), 0);
    EXPECT_EQ(s.romVersion, 0x04003000u);
    EXPECT_EQ(s.locale, 0x409u);
    EXPECT_EQ(s.productIdLength, 4u);
    EXPECT_EQ(s.productId[3], 3);
    // The byte behind the id has to be zero, so code that prints productId as text finds an end.
    EXPECT_EQ(s.productId[4], 0);
    // Ten fixed bytes leave two for the id. The reported length drops to 2 although the answer
    // announces 4, so productIdLength is always what was really received here.
    Exact cut(answer, 12);
    ASSERT_EQ(DecodeReadSystemInfo(cut.data(), cut.size(), s), 0);
    EXPECT_EQ(s.productIdLength, 2u);
    EXPECT_EQ(DecodeReadSystemInfo(a.data(), 9, s), palm::kDlpShortAnswer);
}

TEST(DecodeStorageInfo, FirstEntryAndMoreFlag) {
    auto answer =
        Hex("00 00 00 02 20 00 0001 07D1090901 2E2800 00100000 00200000 00080000"
            "03 04 524F4D 50616C6D");
    palm::CardInfo c;
    Exact a(answer);
    ASSERT_EQ(DecodeReadStorageInfo(a.data(), a.size(), c), 0);
    EXPECT_EQ(c.cardNumber, 0u);
    EXPECT_EQ(c.version, 1u);
    EXPECT_EQ(c.created, 1000000000);
    EXPECT_EQ(c.romSize, 0x100000u);
    EXPECT_EQ(c.ramSize, 0x200000u);
    EXPECT_EQ(c.freeRam, 0x80000u);
    EXPECT_EQ(c.Name(), "ROM");
    EXPECT_EQ(c.Manufacturer(), "Palm");
    EXPECT_EQ(c.more, 1u);  // two entries in the answer
    // The more flag depends on two header bytes. A count above one at offset 3 sets it, and so
    // does a nonzero byte at offset 1; it is clear only when neither holds, which is the state
    // tested here.
    answer[3] = 1;
    ASSERT_EQ(DecodeReadStorageInfo(answer.data(), answer.size(), c), 0);
    EXPECT_EQ(c.more, 0u);
    answer[1] = 1;
    ASSERT_EQ(DecodeReadStorageInfo(answer.data(), answer.size(), c), 0);
    EXPECT_EQ(c.more, 1u);
    // Set by hand so that the next check proves something: a short answer has to clear the flag as
    // well, or a caller looping while more is set could go on after a failure.
    c.more = 1;
    EXPECT_EQ(DecodeReadStorageInfo(a.data(), 29, c), palm::kDlpShortAnswer);
    EXPECT_EQ(c.more, 0u);
    Exact cut(answer, 32);  // manufacturer missing, name cut
    ASSERT_EQ(DecodeReadStorageInfo(cut.data(), cut.size(), c), 0);
    EXPECT_EQ(c.Name(), "RO");
    EXPECT_EQ(c.Manufacturer(), "");
}

// Builds one list entry. The fixed part is 44 bytes and the first byte states the size of the
// whole entry with the name and its terminator, so "A" gives 46. That size is a single byte, which
// limits a name to 210 characters.
std::vector<std::uint8_t> DbEntry(std::uint16_t index, const std::string& name, std::uint8_t misc = 0x12) {
    std::vector<std::uint8_t> e;
    Writer w(e);
    w.u8(static_cast<unsigned>(44 + name.size() + 1))
        .u8(misc)
        .u16(0x0009)
        .u32(kData)
        .u32(kMemo)
        .u16(1)
        .u32(42)
        .bytes(Hex("07D1090901 2E2800").data(), 8)
        .zeros(8)
        .zeros(8)
        .u16(index)
        .text(name);
    return e;
}

// The list header is 4 bytes, with the more flag at offset 2 and the entry count at offset 3. The
// tests overwrite offset 3, and offset 4 (the size byte of the first entry), to craft wrong
// answers.
std::vector<std::uint8_t> DbList(bool more, const std::vector<std::vector<std::uint8_t>>& es) {
    std::vector<std::uint8_t> a = {0x00, 0x10, static_cast<std::uint8_t>(more ? 1 : 0),
                                   static_cast<std::uint8_t>(es.size())};
    for (const auto& e : es) a.insert(a.end(), e.begin(), e.end());
    return a;
}

// The more field has two meanings here. Within the array it says whether another element follows,
// so the last one has 0; in `first` it repeats the flag of the answer, which says whether the
// device has further databases to list.
TEST(DecodeDatabaseList, ThreeEntriesFillTheArray) {
    const auto answer = DbList(true, {DbEntry(4, "A"), DbEntry(5, "Bb"), DbEntry(6, "Ccc")});
    palm::DbInfo first;
    std::vector<palm::DbInfo> array;
    Exact a(answer);
    ASSERT_EQ(DecodeReadDatabaseList(a.data(), a.size(), 0x0102, first, &array), 0);
    ASSERT_EQ(array.size(), 3u);
    EXPECT_EQ(array[0].more, 1u);
    EXPECT_EQ(array[1].more, 1u);
    EXPECT_EQ(array[2].more, 0u);
    EXPECT_EQ(array[1].Name(), "Bb");
    EXPECT_EQ(array[1].index, 5u);
    EXPECT_EQ(array[0].miscFlags, 0x12u);
    EXPECT_EQ(array[0].attributes, 9u);
    EXPECT_EQ(array[0].type, kData);
    EXPECT_EQ(array[0].creator, kMemo);
    EXPECT_EQ(array[0].version, 1u);
    EXPECT_EQ(array[0].modificationNumber, 42u);
    EXPECT_EQ(array[0].created, 1000000000);
    EXPECT_EQ(array[0].modified, -1);
    // `first` holds the last entry with the answer's more flag.
    EXPECT_EQ(first.Name(), "Ccc");
    EXPECT_EQ(first.index, 6u);
    EXPECT_EQ(first.more, 1u);
}

// With version 0x0100 the misc byte is ignored, although the entry carries 0x12. A null array is
// allowed when only `first` is wanted. Of the 40 letters 32 are kept, the most a name can hold.
TEST(DecodeDatabaseList, Dlp10HasNoMiscFlagsAndNamesAreCut) {
    const auto answer = DbList(false, {DbEntry(1, std::string(40, 'x'))});
    palm::DbInfo first;
    Exact a(answer);
    ASSERT_EQ(DecodeReadDatabaseList(a.data(), a.size(), 0x0100, first, nullptr), 0);
    EXPECT_EQ(first.miscFlags, 0u);
    EXPECT_EQ(first.Name(), std::string(32, 'x'));
    EXPECT_EQ(first.more, 0u);
}

TEST(DecodeDatabaseList, OverAnnouncedEntriesYieldWhatFits) {
    auto answer = DbList(false, {DbEntry(1, "A"), DbEntry(2, "B")});
    // Two entries of 46 bytes follow the 4-byte header, 96 bytes in all. The decoder has to stop
    // at the end of the data, not at the announced count, and still report success.
    answer[3] = 200;  // announces 200 entries
    palm::DbInfo first;
    std::vector<palm::DbInfo> array;
    Exact a(answer);
    ASSERT_EQ(DecodeReadDatabaseList(a.data(), a.size(), 0x0102, first, &array), 0);
    EXPECT_EQ(array.size(), 2u);
    EXPECT_EQ(array.back().more, 0u);
    // An entry size running past the end stops the decoding before it.
    Exact cut(answer, answer.size() - 1);
    // Emptied between the calls so that the size checked below counts only what this call decoded.
    array.clear();
    ASSERT_EQ(DecodeReadDatabaseList(cut.data(), cut.size(), 0x0102, first, &array), 0);
    EXPECT_EQ(array.size(), 1u);
    // An entry too small for its fixed part, too.
    auto tiny = answer;
    // Offset 4 is the size byte of the first entry. 10 is below the 44 fixed bytes, so decoding
    // ends there, and an empty list still counts as success.
    tiny[4] = 10;
    array.clear();
    ASSERT_EQ(DecodeReadDatabaseList(tiny.data(), tiny.size(), 0x0102, first, &array), 0);
    EXPECT_TRUE(array.empty());
    // Only an answer without room for the header and one fixed part (4 + 44 = 48 bytes) is an
    // error; anything wrong further on just shortens the list.
    EXPECT_EQ(DecodeReadDatabaseList(answer.data(), 47, 0x0102, first, &array), palm::kDlpShortAnswer);
}

TEST(DecodeFindDatabaseByName, UncoveredValuesAreZero) {
    const auto answer = Hex("00000001 00000002 00000003 00000004 00000005");
    std::uint32_t v[5];
    Exact full(answer);
    ASSERT_EQ(DecodeFindDatabaseByName(full.data(), full.size(), v), 0);
    EXPECT_EQ(v[4], 5u);
    // The first three values are required (12 bytes) and the last two are optional. 15 and 19 end
    // inside a value, 16 exactly behind the fourth; a value that is only partly there counts as
    // missing.
    for (std::size_t n : {12u, 15u, 16u, 19u}) {
        // Filled with a pattern so that the zeros expected below must have been written by the
        // decoder and cannot be left over.
        std::fill(v, v + 5, 0xEEEEEEEEu);
        Exact a(answer, n);
        ASSERT_EQ(DecodeFindDatabaseByName(a.data(), a.size(), v), 0) << n;
        EXPECT_EQ(v[0], 1u);
        EXPECT_EQ(v[2], 3u);
        EXPECT_EQ(v[3], n >= 16 ? 4u : 0u) << n;
        EXPECT_EQ(v[4], 0u) << n;
    }
    EXPECT_EQ(DecodeFindDatabaseByName(full.data(), 11, v), palm::kDlpShortAnswer);
}

TEST(DecodeFindDatabaseByHandle, Fields) {
    auto answer =
        Hex("0000 00ABCDEF 0000000000 07 0000 44415441 6D656D6F 0003 00000009"
            "07D1090901 2E2800 0000000000000000 0000000000000000 0011");
    // Guards the crafted text itself: with a digit pair missing, the checks further down would
    // fail for the wrong reason.
    ASSERT_EQ(answer.size(), 54u);
    // Filled in beforehand because this answer carries neither name nor attributes. The decoder
    // must leave both alone, so a caller can complete an entry it already has.
    palm::DbInfo info = MemoInfo(0x0008);
    std::uint32_t localId = 0;
    Exact a(answer);
    ASSERT_EQ(DecodeFindDatabaseByHandle(a.data(), a.size(), info, &localId), 0);
    EXPECT_EQ(localId, 0x00ABCDEFu);
    EXPECT_EQ(info.miscFlags, 7u);
    EXPECT_EQ(info.type, kData);
    EXPECT_EQ(info.creator, kMemo);
    EXPECT_EQ(info.version, 3u);
    EXPECT_EQ(info.modificationNumber, 9u);
    EXPECT_EQ(info.created, 1000000000);
    EXPECT_EQ(info.index, 0x11u);
    EXPECT_EQ(info.attributes, 0x0008u);  // untouched
    EXPECT_EQ(info.Name(), "Memo");
    EXPECT_EQ(DecodeFindDatabaseByHandle(a.data(), 53, info, nullptr), palm::kDlpShortAnswer);
}

// The find with entry and sizes: card, 0, local id, handle, the list entry
// (name and attributes too), then the sizes behind the entry; an answer
// without them leaves the sizes unknown.
TEST(DecodeFindDatabaseInfo, EntryThenSizes) {
    std::vector<std::uint8_t> answer = Hex("00 00 00ABCDEF 00000000");
    const auto entry = DbEntry(0x11, "Memo Pad");
    answer.insert(answer.end(), entry.begin(), entry.end());
    // Taken before the sizes are appended: 10 header bytes and a 53-byte entry make 63. The sizes
    // start directly behind the entry with no padding, even at this odd offset.
    const std::size_t withoutSizes = answer.size();
    const auto sizes = Hex("00000003 00001000 00000900 00000020 00000000 00000400");
    answer.insert(answer.end(), sizes.begin(), sizes.end());
    Exact a(answer);
    palm::DbInfo info;
    plink::DatabaseSizes got;
    ASSERT_EQ(DecodeFindDatabaseInfo(a.data(), a.size(), info, &got), 0);
    EXPECT_EQ(info.Name(), "Memo Pad");
    EXPECT_EQ(info.attributes, 0x0009u);
    EXPECT_EQ(info.miscFlags, 0x12u);
    EXPECT_EQ(info.type, kData);
    EXPECT_EQ(info.creator, kMemo);
    EXPECT_EQ(info.modificationNumber, 42u);
    EXPECT_EQ(info.created, 1000000000);
    EXPECT_EQ(info.index, 0x11u);
    EXPECT_TRUE(got.known);
    EXPECT_EQ(got.entryCount, 3u);
    EXPECT_EQ(got.totalBytes, 0x1000u);
    EXPECT_EQ(got.dataBytes, 0x900u);
    EXPECT_EQ(got.appInfoSize, 0x20u);

    // `got` still holds the sizes of the first call. The decoder has to reset it, or a caller
    // reusing the struct would take old numbers for those of this database.
    ASSERT_EQ(DecodeFindDatabaseInfo(a.data(), withoutSizes, info, &got), 0);
    EXPECT_FALSE(got.known);
    EXPECT_EQ(got.entryCount, 0u);
    EXPECT_EQ(DecodeFindDatabaseInfo(a.data(), withoutSizes - 1, info, &got), palm::kDlpShortAnswer)
        << "an entry longer than the answer";
    EXPECT_EQ(DecodeFindDatabaseInfo(a.data(), 10, info, nullptr), palm::kDlpShortAnswer);
}

// These decoders share one rule: a missing fixed part is an error, while a size field that claims
// more than the answer holds is cut down to the bytes present. The cut block announces 3 bytes,
// has 2 behind its size field and reports 2.
TEST(DecodeBlocksRecordsResources, FixedPartsAndData) {
    std::vector<std::uint8_t> data;
    int n = 0;
    auto block = Hex("0003 414243");
    ASSERT_EQ(DecodeReadAppInfoBlock(block.data(), block.size(), &data, n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(data.size(), 3u);
    // The size field announces more than the answer holds.
    Exact cut(block, 4);
    ASSERT_EQ(DecodeReadAppInfoBlock(cut.data(), cut.size(), &data, n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(DecodeReadAppInfoBlock(block.data(), 1, &data, n), palm::kDlpShortAnswer);

    auto record = Hex("00001234 0005 0003 40 02 616263");
    RecordAnswer r;
    ASSERT_EQ(DecodeReadRecord(record.data(), record.size(), r), 0);
    EXPECT_EQ(r.recordId, 0x1234u);
    EXPECT_EQ(r.index, 5);
    EXPECT_EQ(r.size, 3);
    EXPECT_EQ(r.attributes, 0x40);
    EXPECT_EQ(r.category, 2);
    EXPECT_EQ(r.dataLength, 3u);
    // The record header is 10 bytes: id 4, index 2, size 2, attributes 1 and category 1. The
    // resource header below also comes to 10, from type 4, id 2, index 2 and size 2.
    EXPECT_EQ(DecodeReadRecord(record.data(), 9, r), palm::kDlpShortAnswer);

    auto resource = Hex("74414942 03E8 0002 0001 FF");
    ResourceAnswer s;
    ASSERT_EQ(DecodeReadResource(resource.data(), resource.size(), s), 0);
    EXPECT_EQ(s.type, kIcon);
    EXPECT_EQ(s.id, 1000);
    EXPECT_EQ(s.index, 2);
    EXPECT_EQ(s.size, 1);
    EXPECT_EQ(s.dataLength, 1u);
    EXPECT_EQ(DecodeReadResource(resource.data(), 9, s), palm::kDlpShortAnswer);

    auto id = Hex("00ABCDEF");
    // Unlike the other decoders this one returns the id itself and no error code. Fewer than four
    // bytes, or no answer at all, give 0, so callers have to read 0 as "no id".
    EXPECT_EQ(DecodeWriteRecordId(id.data(), 4), 0x00ABCDEFu);
    EXPECT_EQ(DecodeWriteRecordId(id.data(), 3), 0u);
    EXPECT_EQ(DecodeWriteRecordId(nullptr, 0), 0u);
}

TEST(DecodePreferenceAndCall, Layouts) {
    auto pref = Hex("0003 0010 0002 ABCD");
    PreferenceAnswer p;
    ASSERT_EQ(DecodeReadAppPreference(pref.data(), pref.size(), p), 0);
    EXPECT_EQ(p.version, 3);
    EXPECT_EQ(p.actualSize, 16);
    EXPECT_EQ(p.returnedSize, 2);
    EXPECT_EQ(p.dataLength, 2u);
    // The answer announces 0x0100 bytes and holds one. dataLength is the figure to use when
    // copying; returnedSize only repeats what the device stated.
    auto over = Hex("0003 0010 0100 AB");
    ASSERT_EQ(DecodeReadAppPreference(over.data(), over.size(), p), 0);
    EXPECT_EQ(p.dataLength, 1u);
    EXPECT_EQ(DecodeReadAppPreference(pref.data(), 5, p), palm::kDlpShortAnswer);

    auto call = Hex("00000005 000000000000000000000000 4142");
    CallAnswer c;
    ASSERT_EQ(DecodeCallApplication(false, call.data(), call.size(), c), 0);
    EXPECT_EQ(c.resultCode, 5u);
    EXPECT_EQ(c.dataOffset, 16u);
    EXPECT_EQ(c.dataLength, 2u);
    EXPECT_EQ(DecodeCallApplication(false, call.data(), 15, c), palm::kDlpShortAnswer);
    // The old form has 6 fixed bytes with a 16-bit result at offset 2, while the newer one has 16
    // with a 32-bit result at offset 0. The flag must match the form of the request, since nothing
    // in the answer tells the two apart here.
    auto old = Hex("0000 0007 0000 41");
    ASSERT_EQ(DecodeCallApplication(true, old.data(), old.size(), c), 0);
    EXPECT_EQ(c.resultCode, 7u);
    EXPECT_EQ(c.dataLength, 1u);
    EXPECT_EQ(DecodeCallApplication(true, old.data(), 5, c), palm::kDlpShortAnswer);
}

// --- size limits: refused before anything is sent ----------------------------
//
// Descriptor 9999 has no socket, so a request that went out would fail with
// -1; -131 shows that it was refused before.

constexpr int kNoSocket = 9999;

TEST(SizeLimits, RefusedBeforeSending) {
    // Large enough for every length used below. Several lengths are chosen so that data and fixed
    // part add up to 131072, for example 131068 + 4 or 131064 + 8. That is twice 65536, so a size
    // cut to 16 bits would become 0 and slip through the check.
    std::vector<std::uint8_t> big(131068);
    EXPECT_EQ(DlpWriteAppInfoBlock(kNoSocket, 1, big.data(), big.size()), -131);
    // The fixed part is 4 bytes, so 65531 gives exactly 65535 and passes the check; the -1 then
    // comes from the missing socket.
    EXPECT_EQ(DlpWriteAppInfoBlock(kNoSocket, 1, big.data(), 65531), -1);
    EXPECT_EQ(DlpWriteAppInfoBlock(kNoSocket, 1, big.data(), 65532), -131);
    EXPECT_EQ(DlpWriteRecord(kNoSocket, 1, 0, 0, 0, big.data(), 131064, nullptr), -131);
    EXPECT_EQ(DlpWriteRecord(kNoSocket, 1, 0, 0, 0, big.data(), 65527, nullptr), -1);
    EXPECT_EQ(DlpWriteRecord(kNoSocket, 1, 0, 0, 0, big.data(), 65528, nullptr), -131);
    EXPECT_EQ(DlpWriteResource(kNoSocket, 1, kIcon, 1, big.data(), 131062), -131);
    // The resource header takes 10 bytes, so this length makes 65536, the first size that no
    // longer fits.
    EXPECT_EQ(DlpWriteResource(kNoSocket, 1, kIcon, 1, big.data(), 65526), -131);
    EXPECT_EQ(DlpWriteAppPreference(kNoSocket, kMemo, 1, false, 1, big.data(), 131060), -131);
    EXPECT_EQ(DlpCallApplication(kNoSocket, kMemo, kData, 1, big.data(), 131050, nullptr, nullptr), -131);
    // DLP 1.0 form (unknown socket): 8 header bytes.
    EXPECT_EQ(DlpCallApplication(kNoSocket, kMemo, kData, 1, big.data(), 65528, nullptr, nullptr), -131);
    EXPECT_EQ(DlpCallApplication(kNoSocket, kMemo, kData, 1, big.data(), 65527, nullptr, nullptr), -1);
}

TEST(SizeLimits, TextRecordSendsItsTerminator) {
    // "abc" with length -1 goes out as 4 data bytes (12 in all); checked here
    // through the limit: a text that just fits passes the check.
    std::string text(65526, 't');  // 65527 with its terminator
    EXPECT_EQ(DlpWriteRecord(kNoSocket, 1, 0, 0, 0, text.c_str(), -1, nullptr), -1);
    // One more letter makes 65528 bytes with the terminator and 65536 with the record header. If
    // the terminator were left out of the count, this text would still pass.
    text += 't';
    EXPECT_EQ(DlpWriteRecord(kNoSocket, 1, 0, 0, 0, text.c_str(), -1, nullptr), -131);
}

TEST(Dlp10Only, FindRequestsRefuseWithoutSending) {
    std::uint32_t count = 7;
    palm::DbInfo info;
    EXPECT_EQ(DlpFindDatabaseByName(kNoSocket, 0, "Memo", &count, nullptr, nullptr, nullptr, nullptr), -1);
    // The output keeps its value when the call fails, so callers must check the result before
    // using it.
    EXPECT_EQ(count, 7u);
    EXPECT_EQ(DlpFindDatabaseByHandle(kNoSocket, 1, info, nullptr), -1);
    // The result for a descriptor without a socket is a positive 1 here, so a caller that tests
    // only for negative values won't notice it.
    EXPECT_EQ(DlpEndConnection(kNoSocket, 0), 1);
}

TEST(OpNames, TableGivesNames) {
    EXPECT_STREQ(DlpOpName(0x16), "ReadDatabaseList");
    EXPECT_STREQ(DlpOpName(0x51), "CardFolderEnumerate");
    // A code without an entry gives an empty string and not a null pointer, so the result can go
    // straight into a log line.
    EXPECT_STREQ(DlpOpName(0x13), "");
}

// --- every decoder over every prefix of its answers --------------------------
//
// The answers sit in heap blocks of exactly their length, so a read past the
// end shows under the address sanitizer; a prefix shorter than the fixed
// layout must give -128.

struct DecoderCase {
    const char* name;
    std::size_t fixed;  // shortest answer accepted
    std::vector<std::uint8_t> answer;
    // Each function creates its output objects afresh, so one prefix cannot pass thanks to values
    // left by an earlier one.
    std::function<int(const std::uint8_t*, std::size_t)> decode;
};

// A new decoder needs its exact fixed length and an answer longer than that, so that cuts inside
// the variable part are tried too.
std::vector<DecoderCase> SystemDecoders() {
    std::vector<DecoderCase> cases;
    cases.push_back({"UserInfo", 30,
                     Hex("00000011 00000022 00000033 07D1090901 2E2800 0000000000000000"
                         "04 03 4A6F6500 010203"),
                     [](const std::uint8_t* a, std::size_t n) {
                         palm::UserInfo u;
                         return DecodeReadUserInfo(a, n, u);
                     }});
    cases.push_back(
        {"SystemInfo", 10, Hex("04003000 00000409 00 04 00010203"), [](const std::uint8_t* a, std::size_t n) {
             palm::SysInfo s;
             return DecodeReadSystemInfo(a, n, s);
         }});
    cases.push_back({"StorageInfo", 30,
                     Hex("00 00 00 02 20 00 0001 07D1090901 2E2800 00100000 00200000 00080000"
                         "03 04 524F4D 50616C6D"),
                     [](const std::uint8_t* a, std::size_t n) {
                         palm::CardInfo c;
                         return DecodeReadStorageInfo(a, n, c);
                     }});
    // 48 is the header and one fixed part. The first entry ends only at offset 50, so the prefixes
    // of 48 and 49 bytes hold no whole entry and still have to return 0.
    cases.push_back({"DatabaseList", 48, DbList(true, {DbEntry(1, "A"), DbEntry(2, "Bbbb")}),
                     [](const std::uint8_t* a, std::size_t n) {
                         palm::DbInfo f;
                         std::vector<palm::DbInfo> arr;
                         return DecodeReadDatabaseList(a, n, 0x0102, f, &arr);
                     }});
    cases.push_back({"FindByName", 12, Hex("00000001 00000002 00000003 00000004 00000005"),
                     [](const std::uint8_t* a, std::size_t n) {
                         std::uint32_t v[5];
                         return DecodeFindDatabaseByName(a, n, v);
                     }});
    // The repeated 0x41 makes impossible dates and leaves 6 bytes behind the layout; neither may
    // turn the result into an error.
    cases.push_back(
        {"FindByHandle", 54, std::vector<std::uint8_t>(60, 0x41), [](const std::uint8_t* a, std::size_t n) {
             palm::DbInfo info;
             std::uint32_t id;
             return DecodeFindDatabaseByHandle(a, n, info, &id);
         }});
    // The size field says 16 with only 3 bytes behind it, so even the full answer announces too
    // much. The preference below does the same with 256 against 4.
    cases.push_back({"AppInfoBlock", 2, Hex("0010 414243"), [](const std::uint8_t* a, std::size_t n) {
                         std::vector<std::uint8_t> d;
                         int len;
                         return DecodeReadAppInfoBlock(a, n, &d, len);
                     }});
    cases.push_back(
        {"Preference", 6, Hex("0001 0100 0100 41424344"), [](const std::uint8_t* a, std::size_t n) {
             PreferenceAnswer p;
             return DecodeReadAppPreference(a, n, p);
         }});
    cases.push_back(
        {"Call", 16, Hex("00000000 000000000000000000000000 41"), [](const std::uint8_t* a, std::size_t n) {
             CallAnswer c;
             return DecodeCallApplication(false, a, n, c);
         }});
    return cases;
}

TEST(DecoderPrefixes, NeverReadPastTheAnswer) {
    for (const DecoderCase& c : SystemDecoders()) {
        for (std::size_t n = 0; n <= c.answer.size(); ++n) {
            // A new block for each length puts the end of the allocation right behind the last
            // valid byte. Passing a smaller length on the full answer would hide an overrun.
            Exact a(c.answer, n);
            const int r = c.decode(a.data(), a.size());
            // The switch from error to success has to come exactly at the fixed length. UserInfo
            // has 37 bytes: prefixes 0 to 29 must fail, and 30 to 37 succeed even where the name
            // or password is cut.
            if (n < c.fixed)
                EXPECT_EQ(r, palm::kDlpShortAnswer) << c.name << " length " << n;
            else
                EXPECT_EQ(r, 0) << c.name << " length " << n;
        }
    }
}

}  // namespace
