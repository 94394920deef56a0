// Expansion-card requests: exact request bytes and decoding of crafted
// answers (complete, short and over-announcing).

#include <gtest/gtest.h>

#include <functional>

#include "plink/dlp.h"
#include "plink/dlp_card.h"
#include "test_util.h"

using namespace plink;
using namespace plink::dlpwire;
using dlptest::Exact;
using dlptest::Hex;
using dlptest::Message;
using dlptest::ToHex;

namespace {

// The four bytes differ from each other, so a reference sent in the wrong byte order or at the
// wrong offset changes the expected text.
constexpr std::uint32_t kRef = 0x01020304;

// One encoder call and the hex text of the complete request it must give. The call is kept as a
// function, so the request is encoded inside the test body and not while the table is being built.
struct CardCase {
    const char* name;
    std::function<DlpRequest()> build;
    std::string message;
};

class CardRequestBytes : public testing::TestWithParam<CardCase> {};

// The size check must pass before the bytes are compared. The expected text goes through Hex and
// ToHex as well, so the spacing in the table is free and can mark the field borders.
TEST_P(CardRequestBytes, MatchLayout) {
    const CardCase& c = GetParam();
    DlpRequest r = c.build();
    EXPECT_EQ(CheckRequestSize(r), 0);
    EXPECT_EQ(ToHex(Message(r)), ToHex(Hex(c.message)));
}

// Three argument headers occur here. 20 has a one-byte length, A0 00 a two-byte length and 60 00 a
// four-byte length. FileCreate shows the counting: volume 0001 is 2 bytes and "/a" with its
// terminator is 3, which gives 0005. FileWriteLongForm counts 8 bytes, the reference and the data
// length 100 (0x64); the data themselves are not part of this request.
const CardCase kCardCases[] = {
    {"VolumeEnumerate", [] { return EncodeCardVolumeEnumerate(); }, "55 00"},
    {"VolumeInfo", [] { return EncodeCardVolumeInfo(1); }, "56 01 20 02 0001"},
    {"VolumeGetLabel", [] { return EncodeCardVolumeGetLabel(1); }, "57 01 20 02 0001"},
    {"VolumeSetLabel", [] { return EncodeCardVolumeSetLabel(1, "CARD"); }, "58 01 20 07 0001 4341524400"},
    {"VolumeSize", [] { return EncodeCardVolumeSize(1); }, "59 01 20 02 0001"},
    {"VolumeFormat",
     [] {
         // The argument length 0x12 is 18 bytes: 6 bytes up to and including 00 00, then the 12
         // bytes of the mount parameters. That 12 also appears inside the argument as 000C. A
         // field added to the parameters has to change both lengths.
         CardMountParams m;
         m.volume = 1;
         m.mountClass = palm::FourChar("sdig");
         m.slotLibRef = 2;
         m.slotRef = 3;
         return EncodeCardVolumeFormat(0, 0, m);
     },
     "54 01 20 12 0000 000C 00 00 0001 0000 73646967 0002 0003"},
    {"FileCreate", [] { return EncodeCardFileCreate(1, "/a"); }, "43 01 A0 00 0005 0001 2F6100"},
    {"FileOpen", [] { return EncodeCardFileOpen(1, "/a", kCardOpenWrite); },
     "44 01 A0 00 0007 0001 000F 2F6100"},
    {"FileDelete", [] { return EncodeCardFileDelete(1, "/a"); }, "48 01 A0 00 0007 0001 2F6100 0000"},
    {"FileRename", [] { return EncodeCardFileRename(1, "/a", "b"); },
     "49 01 A0 00 0009 0001 0001 2F6100 6200"},
    {"FolderCreate", [] { return EncodeCardFolderCreate(1, "/d"); }, "50 01 A0 00 0007 0001 2F6400 0000"},
    {"ImportDatabase", [] { return EncodeCardImportDatabase(1, "/x.prc"); },
     "41 01 A0 00 0009 0001 2F782E70726300"},
    {"ExportDatabase", [] { return EncodeCardExportDatabase(1, "/x.prc", 0, 0x11223344); },
     "42 01 A0 00 000F 0001 0000 11223344 2F782E70726300"},
    {"FileClose", [] { return EncodeCardFileClose(kRef); }, "45 01 A0 00 0004 01020304"},
    {"FileSetAttributes", [] { return EncodeCardFileSetAttributes(kRef, 0x21); },
     "4D 01 A0 00 0008 01020304 00000021"},
    {"FileGetDate", [] { return EncodeCardFileGetDate(kRef, kCardDateModified); },
     "4E 01 A0 00 0006 01020304 0002"},
    {"FileSize", [] { return EncodeCardFileSize(kRef); }, "5C 01 20 04 01020304"},
    {"FileResize", [] { return EncodeCardFileResize(kRef, 0x1000); }, "5B 01 A0 00 0008 01020304 00001000"},
    {"FolderEnumerate", [] { return EncodeCardFolderEnumerate(kRef, 0); },
     "51 01 A0 00 000C 01020304 00000000 0000FF9C"},
    {"FileWriteLongForm", [] { return EncodeCardFileWrite(kRef, 100); },
     "46 01 60 00 00000008 01020304 00000064"},
    {"FileRead", [] { return EncodeCardFileRead(kRef, 100); }, "47 01 A0 00 0008 01020304 00000064"},
};

// The case name becomes the test's suffix, so it must be unique in the table and hold just
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Card, CardRequestBytes, testing::ValuesIn(kCardCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Helper chunks have no command byte or argument header: a 4-byte reference, a 4-byte count, then
// the data for a write. The count 64000 is 0xFA00.
TEST(HelperChunks, Layouts) {
    EXPECT_EQ(ToHex(EncodeHelperWriteChunk(kRef, "AB", 2)), "01 02 03 04 00 00 00 02 41 42");
    EXPECT_EQ(ToHex(EncodeHelperReadChunk(kRef, 64000)), "01 02 03 04 00 00 FA 00");
    std::size_t n = 0;
    // The answer announces 3 bytes and holds 3, well under the 100 asked for, so the announced
    // count is the result.
    auto a = Hex("00000003 414243");
    ASSERT_EQ(DecodeHelperReadChunk(a.data(), a.size(), 100, n), 0);
    EXPECT_EQ(n, 3u);
    // Announcing more than it holds, or more than was asked for.
    auto over = Hex("00001000 4142");
    // The result is the smallest of three numbers: announced 0x1000 (4096), asked for 100, present
    // 2. Here the bytes present decide; in the next call the limit of 1 does.
    ASSERT_EQ(DecodeHelperReadChunk(over.data(), over.size(), 100, n), 0);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(DecodeHelperReadChunk(a.data(), a.size(), 1, n), 0);
    EXPECT_EQ(n, 1u);
    // Three bytes cannot hold the 4-byte count, so this is an error and not an empty chunk.
    EXPECT_EQ(DecodeHelperReadChunk(a.data(), 3, 100, n), palm::kDlpShortAnswer);
}

TEST(DecodeVolumeEnumerate, RoomAndAnnouncedCount) {
    std::uint16_t v[4] = {9, 9, 9, 9};
    // The count goes in as the room in the array and comes out as the number of volumes in the
    // answer. With room for 2 it still comes back as 3, so a caller must not use the result alone
    // as its loop bound. The nines show which elements were written.
    int count = 2;
    auto three = Hex("0003 0001 0002 0003");
    ASSERT_EQ(DecodeCardVolumeEnumerate(three.data(), three.size(), count, v), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 2);
    EXPECT_EQ(v[2], 9);  // no room: untouched

    count = 4;
    auto none = Hex("0000 0000");
    ASSERT_EQ(DecodeCardVolumeEnumerate(none.data(), none.size(), count, v), 0);
    EXPECT_EQ(count, 0);
    // The element held 1 from the first call. The answer announces no volumes but holds one entry,
    // and that entry is still copied.
    EXPECT_EQ(v[0], 0);

    // Announces 5 but holds 2: reports what it holds.
    count = 4;
    // Six bytes less the 2-byte count leave room for two volumes, so 5 is lowered to 2.
    auto over = Hex("0005 0007 0008");
    ASSERT_EQ(DecodeCardVolumeEnumerate(over.data(), over.size(), count, v), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(v[1], 8);
    // The smallest accepted answer is 4 bytes, the count and one volume number.
    EXPECT_EQ(DecodeCardVolumeEnumerate(over.data(), 3, count, v), palm::kDlpShortAnswer);
}

TEST(DecodeVolume, InfoLabelSize) {
    // The fields take 4+4+4+4+2+2+4+4 = 28 bytes, which is why 27 is refused further down.
    auto info = Hex("00000001 76666174 76667366 73646967 0002 0003 73646367 DEADBEEF");
    palm::VolumeInfo vi;
    ASSERT_EQ(DecodeCardVolumeInfo(info.data(), info.size(), vi), 0);
    EXPECT_EQ(vi.attributes, 1u);
    EXPECT_EQ(vi.fsType, palm::FourChar("vfat"));
    EXPECT_EQ(vi.fsCreator, palm::FourChar("vfsf"));
    EXPECT_EQ(vi.mountClass, palm::FourChar("sdig"));
    EXPECT_EQ(vi.slotLibRef, 2);
    EXPECT_EQ(vi.slotRef, 3);
    EXPECT_EQ(vi.mediaType, palm::FourChar("sdcg"));
    EXPECT_EQ(vi.reserved, 0xDEADBEEFu);
    EXPECT_EQ(DecodeCardVolumeInfo(info.data(), 27, vi), palm::kDlpShortAnswer);

    std::string label;
    // A byte follows the terminator here; the label must stop at the zero and leave the 41 out.
    auto l = Hex("434152440041");
    ASSERT_EQ(DecodeCardVolumeGetLabel(l.data(), l.size(), label), 0);
    EXPECT_EQ(label, "CARD");
    // No terminator: the label ends with the answer, and at 255 characters.
    std::vector<std::uint8_t> longLabel(300, 'L');
    Exact ll(longLabel);
    ASSERT_EQ(DecodeCardVolumeGetLabel(ll.data(), ll.size(), label), 0);
    EXPECT_EQ(label.size(), 255u);
    Exact three(l, 3);
    ASSERT_EQ(DecodeCardVolumeGetLabel(three.data(), three.size(), label), 0);
    EXPECT_EQ(label, "CAR");
    // A label may lack its terminator, but an answer of no bytes at all is still too short.
    EXPECT_EQ(DecodeCardVolumeGetLabel(l.data(), 0, label), palm::kDlpShortAnswer);

    std::uint32_t used = 0, total = 0;
    // The used size comes first and the total second; the two values differ, so swapped fields
    // would show.
    auto size = Hex("00001000 00010000");
    ASSERT_EQ(DecodeCardVolumeSize(size.data(), size.size(), used, total), 0);
    EXPECT_EQ(used, 0x1000u);
    EXPECT_EQ(total, 0x10000u);
    EXPECT_EQ(DecodeCardVolumeSize(size.data(), 7, used, total), palm::kDlpShortAnswer);
}

// The answer is a 2-byte card number and a 4-byte local ID, yet 4 bytes are enough to be accepted.
TEST(DecodeImportDatabase, LocalIdBytesMissingAreZero) {
    int card = -1;
    std::uint32_t id = 0;
    auto full = Hex("0001 00ABCDEF");
    ASSERT_EQ(DecodeCardImportDatabase(full.data(), full.size(), card, id), 0);
    EXPECT_EQ(card, 1);
    EXPECT_EQ(id, 0x00ABCDEFu);
    // Cut to 0001 00AB, the answer has just the upper half of the ID. Those bytes keep their place
    // and the lower half is zero, giving 0x00AB0000 and not 0x000000AB.
    Exact four(full, 4);
    ASSERT_EQ(DecodeCardImportDatabase(four.data(), four.size(), card, id), 0);
    EXPECT_EQ(id, 0x00AB0000u);
    EXPECT_EQ(DecodeCardImportDatabase(full.data(), 3, card, id), palm::kDlpShortAnswer);
}

TEST(DecodeFolderEnumerate, PaddedEntries) {
    // "a" with its terminator is 2 bytes (entry 6), "ab" 3 bytes padded to 4
    // (entry 8).
    auto answer =
        Hex("00000007 00000003"
            "00000010 6100"
            "00000020 616200 00"
            "00000001 78797A00");
    palm::CardFolderEntry e[4];
    std::uint32_t it = 0;
    int count = 4;
    Exact a(answer);
    ASSERT_EQ(DecodeCardFolderEnumerate(a.data(), a.size(), it, count, e), 0);
    EXPECT_EQ(it, 7u);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(e[0].Name(), "a");
    EXPECT_EQ(e[0].attributes, 0x10u);
    EXPECT_TRUE(e[0].IsDirectory());
    EXPECT_EQ(e[1].Name(), "ab");
    EXPECT_EQ(e[1].attributes, 0x20u);
    EXPECT_EQ(e[2].Name(), "xyz");
    EXPECT_EQ(e[2].attributes, 1u);

    // Room for two.
    count = 2;
    // The room passed in limits the result here, unlike the volume list, where the count may
    // exceed the room.
    ASSERT_EQ(DecodeCardFolderEnumerate(a.data(), a.size(), it, count, e), 0);
    EXPECT_EQ(count, 2);

    // The last name has no terminator inside the answer: it is not listed.
    count = 4;
    // Dropping one byte removes the terminator of "xyz"; the two complete entries before it are
    // still returned without an error.
    Exact cut(answer, answer.size() - 1);
    ASSERT_EQ(DecodeCardFolderEnumerate(cut.data(), cut.size(), it, count, e), 0);
    EXPECT_EQ(count, 2);

    // Announces a thousand entries.
    auto over = answer;
    // The count is in bytes 4 to 7 with the high byte first, so 03 E8 in the last two reads as
    // 1000. The array has room for 4 and the answer holds 3, which is the result.
    over[7] = 0xE8;
    over[6] = 0x03;
    count = 4;
    ASSERT_EQ(DecodeCardFolderEnumerate(over.data(), over.size(), it, count, e), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(DecodeCardFolderEnumerate(answer.data(), 7, it, count, e), palm::kDlpShortAnswer);
}

TEST(DecodeFolderEnumerate, LongNamesAreCutTo255) {
    std::vector<std::uint8_t> answer = Hex("00000000 00000001 00000000");
    answer.insert(answer.end(), 300, 'n');
    answer.push_back(0);
    palm::CardFolderEntry e[1];
    // A starting value other than the answer's 0 shows that the iterator is really overwritten.
    std::uint32_t it = 5;
    int count = 1;
    Exact a(answer);
    ASSERT_EQ(DecodeCardFolderEnumerate(a.data(), a.size(), it, count, e), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(it, 0u);
    EXPECT_EQ(e[0].Name(), std::string(255, 'n'));
}

// A decoder with a full answer and the smallest length it accepts. Below fixed bytes the decoder
// must report a short answer; from there on it must succeed, even when later parts are cut.
struct DecoderCase {
    const char* name;
    std::size_t fixed;
    std::vector<std::uint8_t> answer;
    std::function<int(const std::uint8_t*, std::size_t)> decode;
};

// Each decoder is run on every prefix of its answer, from no bytes up to the full length. The
// lambdas drop the decoded values, since just the return code is compared.
TEST(CardDecoderPrefixes, NeverReadPastTheAnswer) {
    std::vector<DecoderCase> cases;
    cases.push_back(
        {"VolumeEnumerate", 4, Hex("0003 0001 0002 0003"), [](const std::uint8_t* a, std::size_t n) {
             std::uint16_t v[8];
             int c = 8;
             return DecodeCardVolumeEnumerate(a, n, c, v);
         }});
    cases.push_back(
        {"VolumeInfo", 28, std::vector<std::uint8_t>(30, 7), [](const std::uint8_t* a, std::size_t n) {
             palm::VolumeInfo v;
             return DecodeCardVolumeInfo(a, n, v);
         }});
    cases.push_back({"Label", 1, Hex("41424300"), [](const std::uint8_t* a, std::size_t n) {
                         std::string s;
                         return DecodeCardVolumeGetLabel(a, n, s);
                     }});
    cases.push_back({"Size", 8, Hex("00000001 00000002"), [](const std::uint8_t* a, std::size_t n) {
                         std::uint32_t u, t;
                         return DecodeCardVolumeSize(a, n, u, t);
                     }});
    // The full answer is 6 bytes but fixed is 4, because a partly missing local ID is accepted.
    cases.push_back({"Import", 4, Hex("0001 00000002"), [](const std::uint8_t* a, std::size_t n) {
                         int c;
                         std::uint32_t id;
                         return DecodeCardImportDatabase(a, n, c, id);
                     }});
    // The 8 header bytes are enough for success. A prefix that ends inside an entry gives fewer
    // entries, not an error.
    cases.push_back({"Folder", 8, Hex("00000007 00000003 00000010 6100 00000020 616200 00 00000001 78797A00"),
                     [](const std::uint8_t* a, std::size_t n) {
                         palm::CardFolderEntry e[4];
                         std::uint32_t it;
                         int c = 4;
                         return DecodeCardFolderEnumerate(a, n, it, c, e);
                     }});
    cases.push_back({"HelperRead", 4, Hex("00000003 414243"), [](const std::uint8_t* a, std::size_t n) {
                         std::size_t len;
                         return DecodeHelperReadChunk(a, n, 64000, len);
                     }});
    for (const DecoderCase& c : cases) {
        for (std::size_t n = 0; n <= c.answer.size(); ++n) {
            Exact a(c.answer, n);
            const int r = c.decode(a.data(), a.size());
            // For "Size" with fixed 8, a length of 7 expects the short-answer code and a length of
            // 8 expects 0.
            EXPECT_EQ(r, n < c.fixed ? palm::kDlpShortAnswer : 0) << c.name << " length " << n;
        }
    }
}

}  // namespace
