/*
 * Checks how palm::PalmDbFile reads, builds, changes and writes Palm databases, mostly by
 * comparing exact bytes and offsets. Input is either a byte image built with the dbtest helpers
 * and opened through OpenBytes, or a database that Create, the Add calls and Close have written
 * and Open reads back. The object holds one database at a time, and a successful Close or SaveAs
 * lets go of it. Expected offsets follow from a 78-byte header, 8 bytes per record entry or 10 per
 * resource entry, a 2-byte gap, then the application-info block, the sort-info block and the data.
 */
#include "palmdata/palm_db_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "db_test_util.h"

namespace {

using dbtest::Bytes;
using dbtest::Header;
using dbtest::HeaderFields;

// Adds a way to feed a hand-made file image to Open. The result of OpenBytes is Open's own, 1 for
// success and 0 for failure, with the reason left in LastError.
class PalmDbFileTest : public dbtest::TempFolderTest {
  protected:
    // Writes the bytes to a file and opens it.
    int OpenBytes(palm::PalmDbFile& db, const Bytes& bytes, const char* name = "in.pdb") {
        dbtest::WriteFile(Path(name), bytes);
        return db.Open(Path(name));
    }
};

// Gives the header fields values that differ from each other, so a swapped or lost field shows in
// the written file. Attributes and type are left to the caller because they decide which kind of
// entries the database takes.
palm::DbInfo MakeInfo(const char* name, std::uint32_t attributes, const char* type) {
    palm::DbInfo info;
    info.SetName(name);
    info.attributes = attributes;
    info.type = palm::TextToFourChar(type);
    info.creator = palm::FourChar("tsT1");
    info.version = 3;
    info.created = 1000000000;
    info.modified = 1000000100;
    // Handheld time 0 is -2082844800 in desktop time, so this field is written as 0 again, whereas
    // a desktop time of 0 would be written as 2082844800.
    info.backedUp = palm::PalmTimeToDesktop(0);
    info.modificationNumber = 42;
    return info;
}

TEST_F(PalmDbFileTest, EmptyDatabaseOfEightyBytesRoundTripsUnchanged) {
    HeaderFields f;
    f.attributes = 0x0048;
    // Not checked on its own below; the byte comparisons of the header and of the saved file cover
    // it.
    f.backedUp = 0xB1234567;
    Bytes file = Header(f);
    dbtest::Append(file, 2, 0);  // the gap
    ASSERT_EQ(file.size(), 80u);

    palm::PalmDbFile db;
    ASSERT_EQ(OpenBytes(db, file), 1);
    EXPECT_EQ(db.EntryCount(), 0u);
    // Without entries and blocks the data area starts right after the header and the gap, at 78 +
    // 2 = 80.
    EXPECT_EQ(db.FirstDataOffset(), 80u);
    EXPECT_EQ(db.GetAppInfo(nullptr, nullptr), 0);
    palm::DbInfo info;
    std::uint32_t seed = 0;
    ASSERT_EQ(db.GetDbInfo(&info, &seed), 1);
    EXPECT_EQ(info.Name(), "Test DB");
    EXPECT_EQ(info.attributes, 0x0048u);
    EXPECT_EQ(info.version, 1u);
    EXPECT_EQ(info.created, palm::PalmTimeToDesktop(0xB0000000));
    EXPECT_EQ(info.modificationNumber, 7u);
    EXPECT_EQ(info.type, palm::FourChar("DATA"));
    EXPECT_EQ(info.more, 0u);
    EXPECT_EQ(info.index, 0u);
    EXPECT_EQ(seed, 0x1234u);
    EXPECT_EQ(std::memcmp(db.RawHeader(), file.data(), 78), 0);

    ASSERT_EQ(db.SaveAs(Path("out.pdb")), 1);
    // A successful SaveAs lets go of the database, so looking at the result needs another Open.
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(dbtest::ReadFile(Path("out.pdb")), file);
}

// Files that must be refused as invalid (-3), each with the reason.
struct InvalidCase {
    // Printed with each failed check, because the loop over the cases gives no other hint which
    // file was at fault.
    const char* why;
    Bytes bytes;
};

// Builds the images from one valid default header. Cases that change a field do so on a copy of f,
// so none inherits the fault of an earlier one.
std::vector<InvalidCase> InvalidFiles() {
    std::vector<InvalidCase> cases;
    HeaderFields f;
    {
        Bytes b;  // empty file
        cases.push_back({"empty file", b});
    }
    {
        Bytes b = Header(f);
        // Takes the header from 78 to 77 bytes. One byte more is accepted, as
        // FileEndingInsideTheGapIsAccepted shows.
        b.pop_back();
        cases.push_back({"header of 77 bytes", b});
    }
    {
        HeaderFields g = f;
        g.nextRecordList = 1;
        Bytes b = Header(g);
        dbtest::Append(b, 2, 0);
        cases.push_back({"next record list id not 0", b});
    }
    {
        HeaderFields g = f;
        g.count = 1;
        Bytes b = Header(g);
        // The file has 78 + 8 + 2 = 88 bytes. An offset of 88 would be a valid empty entry at the
        // end of the file, so 89 is the smallest offset that must be refused.
        dbtest::RecordEntry(b, 89);  // one past the file size
        dbtest::Append(b, 2, 0);
        cases.push_back({"entry offset past the file size", b});
    }
    {
        HeaderFields g = f;
        g.count = 2;
        Bytes b = Header(g);
        // The file has 78 + 16 + 2 + 40 = 136 bytes, so both offsets lie inside it and only their
        // order is wrong: the first entry would have 100 - 120 = -20 bytes.
        dbtest::RecordEntry(b, 120);
        dbtest::RecordEntry(b, 100);  // decreasing
        dbtest::Append(b, 2 + 40, 0);
        cases.push_back({"entries out of order", b});
    }
    {
        // Regression: the first entry's size used to come from a second
        // offset far past the end, and gigabytes were allocated for it.
        HeaderFields g = f;
        g.count = 2;
        Bytes b = Header(g);
        dbtest::RecordEntry(b, 96);
        // An entry's size is the next offset minus its own, here 4294901760 - 96, almost 4 GiB,
        // while the file has only 106 bytes. Offsets must therefore be checked against the file
        // size before anything is allocated.
        dbtest::RecordEntry(b, 0xFFFF0000);
        dbtest::Append(b, 2 + 10, 0);
        cases.push_back({"second entry far beyond the end", b});
    }
    {
        HeaderFields g = f;
        // The entry list alone would need 65535 * 8 = 524280 bytes, so the count has to be
        // compared with the file size before the list is read.
        g.count = 65535;
        Bytes b = Header(g);
        dbtest::Append(b, 22, 0);  // a 100-byte file
        cases.push_back({"65535 entries announced in 100 bytes", b});
    }
    {
        HeaderFields g = f;
        // Three entries reach to byte 78 + 24 = 102, but the file ends after two of them, at byte
        // 94.
        g.count = 3;
        Bytes b = Header(g);
        dbtest::RecordEntry(b, 110);
        dbtest::RecordEntry(b, 111);  // the third entry is missing
        cases.push_back({"short entry list", b});
    }
    {
        HeaderFields g = f;
        g.appInfoOffset = 80;
        g.count = 1;
        // The block would run from 200 to the first entry at 88, a size of -112, which as an
        // unsigned number would be huge. The file is 288 bytes long, so neither offset is beyond
        // its end.
        g.appInfoOffset = 200;  // after the first entry's data
        Bytes b = Header(g);
        dbtest::RecordEntry(b, 88);
        dbtest::Append(b, 2 + 200, 0);
        cases.push_back({"application-info block of negative size", b});
    }
    {
        HeaderFields g = f;
        g.appInfoOffset = 80;
        // The application-info block ends where the sort-info block starts, so its size would be
        // 70 - 80 = -10.
        g.sortInfoOffset = 70;  // before the application-info block
        Bytes b = Header(g);
        dbtest::Append(b, 2 + 20, 0);
        cases.push_back({"sort-info block before the application-info block", b});
    }
    {
        HeaderFields g = f;
        g.sortInfoOffset = 80;
        g.count = 1;
        Bytes b = Header(g);
        // The block ends at the first entry, so its size is exactly 65536, one more than the limit
        // of 65535. The file is long enough to contain the entry offset of 65616, so the refusal
        // cannot come from a file that is too short.
        dbtest::RecordEntry(b, 80 + 65536);
        dbtest::Append(b, 2 + 65536 + 4, 0);
        cases.push_back({"sort-info block of 65536 bytes", b});
    }
    return cases;
}

TEST_F(PalmDbFileTest, InvalidFilesAreRefusedAndLeaveTheObjectEmpty) {
    for (const auto& c : InvalidFiles()) {
        palm::PalmDbFile db;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(OpenBytes(db, c.bytes), 0) << c.why;
        // A refusal must come from comparing numbers, not from first allocating or looping over
        // what the file announces. The limit is generous because the measured time includes
        // writing the file.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.why;
        EXPECT_EQ(db.LastError(), palm::kDbFileInvalid) << c.why;
        EXPECT_FALSE(db.IsOpen()) << c.why;
        EXPECT_EQ(db.GetDbInfo(nullptr, nullptr), 0) << c.why;
        // Close returns 0 when nothing is held, which confirms that the failed Open left nothing
        // half loaded behind.
        EXPECT_EQ(db.Close(), 0) << c.why;
        // The same from memory.
        EXPECT_EQ(db.OpenFromMemory(c.bytes.data(), c.bytes.size()), 0) << c.why;
        // The same object is used again after the failed Open, so this also shows that an earlier
        // failure does not get in the way of the next call.
        EXPECT_EQ(db.LastError(), palm::kDbFileInvalid) << c.why;
    }
}

// An Open that fails does not fall back to the database held before it; callers have to expect an
// empty object.
TEST_F(PalmDbFileTest, FailedOpenEmptiesAHeldDatabase) {
    HeaderFields f;
    Bytes good = Header(f);
    dbtest::Append(good, 2, 0);
    palm::PalmDbFile db;
    ASSERT_EQ(OpenBytes(db, good, "good.pdb"), 1);
    Bytes bad = good;
    // The id is the big-endian 32-bit field at bytes 72 to 75, so setting its last byte makes it
    // 1.
    bad[75] = 1;  // next record list id
    EXPECT_EQ(OpenBytes(db, bad, "bad.pdb"), 0);
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(PalmDbFileTest, MissingPathOrFileIsMinusTwo) {
    palm::PalmDbFile db;
    // The cast gives the null pointer the type of the const char* overload; the other calls here
    // pass a path object.
    EXPECT_EQ(db.Open(static_cast<const char*>(nullptr)), 0);
    EXPECT_EQ(db.LastError(), palm::kDbFileCannotOpen);
    EXPECT_EQ(db.Open(Path("does-not-exist.pdb")), 0);
    EXPECT_EQ(db.LastError(), palm::kDbFileCannotOpen);
    EXPECT_EQ(db.Open(std::filesystem::path()), 0);
    EXPECT_EQ(db.LastError(), palm::kDbFileCannotOpen);
    EXPECT_EQ(db.Open(folder_), 0);  // a folder is not a file
    EXPECT_EQ(db.LastError(), palm::kDbFileCannotOpen);
}

TEST_F(PalmDbFileTest, FileEndingInsideTheGapIsAccepted) {
    // Just the 78 header bytes, without the 2-byte gap. With no entries there is nothing the
    // missing bytes could hold.
    Bytes b = Header(HeaderFields{});
    palm::PalmDbFile db;
    EXPECT_EQ(OpenBytes(db, b), 1);
    EXPECT_EQ(db.EntryCount(), 0u);
}

TEST_F(PalmDbFileTest, ApplicationInfoBlockLimitIs65535Bytes) {
    // Tries the largest valid size and the one after it, so a limit that is off by one in either
    // direction fails.
    for (std::size_t size : {std::size_t(65535), std::size_t(65536)}) {
        HeaderFields f;
        f.appInfoOffset = 88;
        f.count = 1;
        Bytes b = Header(f);
        // Without a sort-info block the application-info block ends at the first entry. It starts
        // at 78 + 8 + 2 = 88, so this offset is 65623 for the valid size and 65624 for the refused
        // one.
        dbtest::RecordEntry(b, static_cast<std::uint32_t>(88 + size));
        dbtest::Append(b, 2, 0);
        Bytes block = dbtest::Pattern(size, 3);
        b.insert(b.end(), block.begin(), block.end());
        // Five bytes of record data after the block. If the reader ran on to the end of the file,
        // the size would come out as 65540 instead of 65535.
        dbtest::Append(b, 5, 0xEE);
        palm::PalmDbFile db;
        if (size == 65535) {
            ASSERT_EQ(OpenBytes(db, b), 1);
            const std::uint8_t* data = nullptr;
            std::size_t n = 0;
            ASSERT_EQ(db.GetAppInfo(&data, &n), 1);
            ASSERT_EQ(n, 65535u);
            EXPECT_EQ(Bytes(data, data + n), block);
        } else {
            EXPECT_EQ(OpenBytes(db, b), 0);
            EXPECT_EQ(db.LastError(), palm::kDbFileInvalid);
        }
    }
}

TEST_F(PalmDbFileTest, SortInfoWithoutApplicationInfoRunsToTheFirstEntry) {
    HeaderFields f;
    // The block runs from 88 to the first entry at 100, which gives 12 bytes; the record takes the
    // remaining 4, up to the end of the file at 104.
    f.sortInfoOffset = 88;
    f.count = 1;
    Bytes b = Header(f);
    // The entry's attribute byte holds flags in the upper four bits and the category in the lower
    // four, so 0x23 must be read as attribute 0x20 and category 3.
    dbtest::RecordEntry(b, 100, 0x23, 0xABCDEF);
    dbtest::Append(b, 2, 0);
    Bytes sort = dbtest::Pattern(12, 9);
    b.insert(b.end(), sort.begin(), sort.end());
    Bytes rec = dbtest::Pattern(4, 1);
    b.insert(b.end(), rec.begin(), rec.end());

    palm::PalmDbFile db;
    ASSERT_EQ(OpenBytes(db, b), 1);
    const std::uint8_t* data = nullptr;
    std::size_t n = 0;
    EXPECT_EQ(db.GetAppInfo(&data, &n), 0);
    // A missing block also resets the outputs, so a caller cannot go on with the pointer and size
    // of an earlier call.
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(db.GetSortInfo(&data, &n), 1);
    EXPECT_EQ(Bytes(data, data + n), sort);
    std::uint8_t attr = 0, cat = 0;
    std::uint32_t uid = 0;
    // GetRecord and GetResource return 0 for success and -1 for a refusal, unlike Open and the
    // info-block calls, where 1 is success and 0 is failure.
    ASSERT_EQ(db.GetRecord(0, &data, &n, &attr, &cat, &uid), 0);
    EXPECT_EQ(Bytes(data, data + n), rec);
    EXPECT_EQ(attr, 0x20);
    EXPECT_EQ(cat, 3);
    EXPECT_EQ(uid, 0xABCDEFu);
}

// Handhelds keep deleted records without data and write them so into
// exported files: an entry of size 0, in the middle or at the very end of
// the file, is valid and reads as an empty record.
TEST_F(PalmDbFileTest, EmptyEntriesAreValid) {
    HeaderFields f;
    f.count = 3;
    Bytes b = Header(f);
    const std::uint32_t data = 78 + 3 * 8 + 2;
    dbtest::RecordEntry(b, data);      // 4 bytes
    dbtest::RecordEntry(b, data + 4);  // empty, followed by another entry
    dbtest::RecordEntry(b, data + 4);  // empty, at the end of the file
    dbtest::Append(b, 2, 0);
    dbtest::Append(b, 4, 0xAB);
    palm::PalmDbFile db;
    ASSERT_EQ(db.OpenFromMemory(b.data(), b.size()), 1) << palm::PalmDbErrorText(db.LastError());
    ASSERT_EQ(db.EntryCount(), 3u);
    const std::uint8_t* bytes = nullptr;
    // A start value that none of the records has, so a size that is never written cannot pass for
    // a right one.
    std::size_t size = 99;
    EXPECT_EQ(db.GetRecord(0, &bytes, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(db.GetRecord(1, &bytes, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(size, 0u);
    // The last entry has no next offset; its size is the file size minus its own offset, here 108
    // - 108 = 0.
    EXPECT_EQ(db.GetRecord(2, &bytes, &size, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(db.SaveAs(Path("empty-entries.pdb")), 1);
    EXPECT_EQ(dbtest::ReadFile(Path("empty-entries.pdb")), b) << "written back byte for byte";
}

TEST_F(PalmDbFileTest, TwoRecordsAreWrittenWithTheirOffsets) {
    palm::PalmDbFile db;
    palm::DbInfo info = MakeInfo("Two", 0x0008, "DATA");
    info.created = 0;  // written as 2082844800
    ASSERT_TRUE(db.Create(Path("two.pdb"), info, 99));
    Bytes r0 = dbtest::Pattern(10, 1), r1 = dbtest::Pattern(20, 2);
    // Values too wide for the entry are cut: attribute 0x4F keeps its upper half 0x40, category
    // 0x15 its lower half 5, and the unique id its low 24 bits. The attribute byte becomes 0x45
    // and the id 0x345678.
    EXPECT_EQ(db.AddRecord(r0.data(), r0.size(), 0x4F, 0x15, 0x12345678), 1);
    EXPECT_EQ(db.AddRecord(r1.data(), r1.size(), 0x00, 0x02, 7), 1);
    // EntryCount already includes the added records, although the count in the header is filled in
    // only when the file is written.
    EXPECT_EQ(db.EntryCount(), 2u);
    EXPECT_EQ(db.GetRecord(0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);  // header count still 0
    ASSERT_EQ(db.Close(), 1);

    Bytes f = dbtest::ReadFile(Path("two.pdb"));
    // 78 header bytes, two entries of 8, the gap of 2 and 10 + 20 bytes of data make 126.
    ASSERT_EQ(f.size(), 126u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.data())), "Two");
    EXPECT_EQ(dbtest::U16At(f, 32), 0x0008);
    EXPECT_EQ(dbtest::U16At(f, 34), 3);
    EXPECT_EQ(dbtest::U32At(f, 36), 2082844800u);
    EXPECT_EQ(dbtest::U32At(f, 40), palm::DesktopToPalmTime(1000000100));
    EXPECT_EQ(dbtest::U32At(f, 44), 0u);  // backedUp = PalmTimeToDesktop(0)
    EXPECT_EQ(dbtest::U32At(f, 48), 42u);
    EXPECT_EQ(dbtest::U32At(f, 52), 0u);
    EXPECT_EQ(dbtest::U32At(f, 56), 0u);
    EXPECT_EQ(dbtest::U32At(f, 60), palm::FourChar("DATA"));
    EXPECT_EQ(dbtest::U32At(f, 64), palm::FourChar("tsT1"));
    EXPECT_EQ(dbtest::U32At(f, 68), 99u);
    // The next record list id must be written as 0, because Open refuses a file with another
    // value.
    EXPECT_EQ(dbtest::U32At(f, 72), 0u);
    EXPECT_EQ(dbtest::U16At(f, 76), 2);
    // Entries: offset, attribute byte (flags | category), 24-bit unique id.
    EXPECT_EQ(dbtest::U32At(f, 78), 96u);
    EXPECT_EQ(f[82], 0x45);
    EXPECT_EQ(palm::GetU24BE(f.data() + 83), 0x345678u);
    // The first record starts at 96 and has 10 bytes, so the second one follows at 106 without
    // padding.
    EXPECT_EQ(dbtest::U32At(f, 86), 106u);
    EXPECT_EQ(f[90], 0x02);
    // Bytes 94 and 95 are the gap between the entry list and the data, written as zeros.
    EXPECT_EQ(f[94], 0);
    EXPECT_EQ(f[95], 0);
    EXPECT_EQ(Bytes(f.begin() + 96, f.begin() + 106), r0);
    EXPECT_EQ(Bytes(f.begin() + 106, f.end()), r1);
}

TEST_F(PalmDbFileTest, ApplicationInfoStartsRightAfterTheGapForEveryKind) {
    struct Case {
        std::uint32_t attributes;
        const char* type;
        palm::DbFileKind kind;
        std::uint32_t appOffset, dataOffset;
    } cases[] = {
        {0x0000, "DATA", palm::DbFileKind::Pdb, 88, 94},
        {0x0000, "pqa ", palm::DbFileKind::Pqa, 88, 94},
        {0x0001, "appl", palm::DbFileKind::Prc, 90, 96},
    };
    // The 6-byte block starts after header, entry and gap: 78 + 8 + 2 = 88 with a record entry, 78
    // + 10 + 2 = 90 with a resource entry. The data therefore start at 94 or 96.
    Bytes app = dbtest::Pattern(6, 5), data = dbtest::Pattern(3, 8);
    for (const auto& c : cases) {
        palm::PalmDbFile db;
        ASSERT_TRUE(db.Create(Path("k.db"), MakeInfo("K", c.attributes, c.type), 0));
        ASSERT_EQ(db.SetAppInfo(app.data(), app.size()), 1);
        if (c.attributes & 1)
            ASSERT_EQ(db.AddResource(data.data(), data.size(), palm::FourChar("tAIB"), 1000), 1);
        else
            ASSERT_EQ(db.AddRecord(data.data(), data.size(), 0, 0, 1), 1);
        ASSERT_EQ(db.Close(), 1);
        Bytes f = dbtest::ReadFile(Path("k.db"));
        EXPECT_EQ(dbtest::U32At(f, 52), c.appOffset) << c.type;
        // A record entry begins with its offset, at 78. A resource entry has a 4-byte type and a
        // 2-byte id first, so its offset is at 84.
        EXPECT_EQ(dbtest::U32At(f, (c.attributes & 1) ? 84 : 78), c.dataOffset) << c.type;
        EXPECT_EQ(f.size(), c.dataOffset + 3u);

        ASSERT_EQ(db.Open(Path("k.db")), 1) << c.type;
        // The type "pqa " is enough to make a query application even with attributes 0, while the
        // resource bit makes the "appl" database a Prc.
        EXPECT_EQ(db.Kind(), c.kind);
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        ASSERT_EQ(db.GetAppInfo(&p, &n), 1);
        EXPECT_EQ(Bytes(p, p + n), app);
    }
}

TEST_F(PalmDbFileTest, QueryAppIsReadWithRecordEntriesEvenWithTheResourceBit) {
    Bytes b = dbtest::QueryAppWithResourceBit();
    palm::PalmDbFile db;
    ASSERT_EQ(OpenBytes(db, b), 1);
    EXPECT_EQ(db.Kind(), palm::DbFileKind::Pqa);
    // With the resource bit one would expect entries of 10 bytes. Reading 8-byte entries at that
    // width would shift every entry after the first and give wrong offsets.
    EXPECT_EQ(db.EntrySize(), 8u);
    std::size_t n = 0;
    ASSERT_EQ(db.GetResource(1, nullptr, &n, nullptr, nullptr), 0);  // the resource bit decides the call
    EXPECT_EQ(n, 6u);
}

TEST_F(PalmDbFileTest, RecordAndResourceCallsCheckTheKind) {
    palm::PalmDbFile prc;
    ASSERT_TRUE(prc.Create(Path("a.prc"), MakeInfo("App", 1, "appl"), 0));
    std::uint8_t byte = 1;
    // A call of the wrong kind returns -1 and adds nothing, so the two resources below get the
    // indexes 0 and 1.
    EXPECT_EQ(prc.AddRecord(&byte, 1, 0, 0, 0), -1);
    EXPECT_EQ(prc.AddResource(&byte, 1, palm::FourChar("code"), 0), 1);
    EXPECT_EQ(prc.AddResource(&byte, 1, palm::FourChar("code"), 1), 1);
    ASSERT_EQ(prc.Close(), 1);
    ASSERT_EQ(prc.Open(Path("a.prc")), 1);
    EXPECT_EQ(prc.GetRecord(0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    palm::FourCharCode type = 0;
    // Starts at a value other than the expected 1, so the check below proves that the id was
    // written.
    std::uint16_t id = 9;
    EXPECT_EQ(prc.GetResource(1, nullptr, nullptr, &type, &id), 0);
    EXPECT_EQ(type, palm::FourChar("code"));
    EXPECT_EQ(id, 1);
    // Valid indexes run from 0 to 1 here. One past the end and a negative index are both refused,
    // which matters because the index is a signed number.
    EXPECT_EQ(prc.GetResource(2, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(prc.GetResource(-1, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(prc.AddResource(&byte, 1, 0, 0), -1);  // opened, not created
    EXPECT_EQ(prc.ReplaceRecord(0, &byte, 1, 0, 0, 0), -1);
    EXPECT_EQ(prc.ReplaceResource(2, &byte, 1, 0, 0), -1);
    EXPECT_EQ(prc.Close(), 1);

    palm::PalmDbFile pdb;
    ASSERT_TRUE(pdb.Create(Path("a.pdb"), MakeInfo("Data", 0, "DATA"), 0));
    EXPECT_EQ(pdb.AddResource(&byte, 1, 0, 0), -1);
    EXPECT_EQ(pdb.AddRecord(&byte, 1, 0, 0, 0), 1);
    ASSERT_EQ(pdb.Close(), 1);
    ASSERT_EQ(pdb.Open(Path("a.pdb")), 1);
    EXPECT_EQ(pdb.GetResource(0, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pdb.GetRecord(0, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(pdb.GetRecord(1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(pdb.AddRecord(&byte, 1, 0, 0, 0), -1);
}

TEST_F(PalmDbFileTest, ResourceDatabaseWithBothBlocksRoundTrips) {
    palm::PalmDbFile db;
    palm::DbInfo info = MakeInfo("Round Trip App", 0x0809, "appl");
    ASSERT_TRUE(db.Create(Path("rt.prc"), info, 0xCAFE));
    // Odd sizes on purpose: a block's length is not stored but follows from the next offset, so
    // padding after a block would read back as extra bytes.
    Bytes app = dbtest::Pattern(33, 1), sort = dbtest::Pattern(17, 2);
    ASSERT_EQ(db.SetAppInfo(app.data(), app.size()), 1);
    ASSERT_EQ(db.SetSortInfo(sort.data(), sort.size()), 1);
    std::vector<Bytes> data;
    for (int i = 0; i < 5; ++i) {
        // Each resource has its own size (100, 113, 126, 139, 152) and its own pattern, so a
        // mixed-up order or offset cannot go unnoticed.
        data.push_back(dbtest::Pattern(100 + i * 13, static_cast<std::uint8_t>(i)));
        ASSERT_EQ(db.AddResource(data.back().data(), data.back().size(), palm::FourChar("tSTR"),
                                 static_cast<std::uint16_t>(1000 + i)),
                  1);
    }
    ASSERT_EQ(db.Close(), 1);
    EXPECT_EQ(db.Close(), 0);  // nothing held any more

    ASSERT_EQ(db.Open(Path("rt.prc")), 1);
    palm::DbInfo back;
    std::uint32_t seed = 0;
    ASSERT_EQ(db.GetDbInfo(&back, &seed), 1);
    EXPECT_EQ(back.Name(), "Round Trip App");
    EXPECT_EQ(back.attributes, 0x0809u);
    EXPECT_EQ(back.created, info.created);
    EXPECT_EQ(back.modified, info.modified);
    // The time before 1970 must come back too, which it would not if negative desktop times were
    // cut to 0.
    EXPECT_EQ(back.backedUp, info.backedUp);
    EXPECT_EQ(seed, 0xCAFEu);
    EXPECT_EQ(db.Kind(), palm::DbFileKind::Prc);
    // Reads the count stored in the header, which Close has filled in with the number of resources
    // added.
    EXPECT_EQ(db.HeaderEntryCount(), 5u);
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    ASSERT_EQ(db.GetAppInfo(&p, &n), 1);
    EXPECT_EQ(Bytes(p, p + n), app);
    ASSERT_EQ(db.GetSortInfo(&p, &n), 1);
    EXPECT_EQ(Bytes(p, p + n), sort);
    for (int i = 0; i < 5; ++i) {
        palm::FourCharCode type = 0;
        std::uint16_t id = 0;
        ASSERT_EQ(db.GetResource(i, &p, &n, &type, &id), 0);
        EXPECT_EQ(Bytes(p, p + n), data[i]);
        EXPECT_EQ(id, 1000 + i);
    }
    EXPECT_EQ(db.Close(), 1);
}

TEST_F(PalmDbFileTest, ReplaceOnAnOpenedDatabaseThenSaveAs) {
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("r.pdb"), MakeInfo("R", 0, "DATA"), 0));
    Bytes a = dbtest::Pattern(8, 1), b = dbtest::Pattern(9, 2), c = dbtest::Pattern(30, 3);
    db.AddRecord(a.data(), a.size(), 0, 1, 11);
    db.AddRecord(b.data(), b.size(), 0, 2, 12);
    ASSERT_EQ(db.Close(), 1);

    ASSERT_EQ(db.Open(Path("r.pdb")), 1);
    // Success is 0 here, where AddRecord returns 1. The new data are longer than the old 9 bytes,
    // and the id is cut to 24 bits, so 0x1000013 is stored as 0x13.
    EXPECT_EQ(db.ReplaceRecord(1, c.data(), c.size(), 0x90, 4, 0x1000013), 0);
    EXPECT_EQ(db.ReplaceRecord(2, c.data(), c.size(), 0, 0, 0), -1);
    EXPECT_EQ(db.ReplaceResource(0, c.data(), c.size(), 0, 0), -1);
    // Info blocks can be set on an opened database, although adding entries to one is refused.
    EXPECT_EQ(db.SetAppInfo(a.data(), a.size()), 1);
    // The new 8-byte block moves all record data back and the second record has grown, so the
    // offsets have to be worked out anew instead of being taken from the file read.
    ASSERT_EQ(db.SaveAs(Path("r2.pdb")), 1);

    ASSERT_EQ(db.Open(Path("r2.pdb")), 1);
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    std::uint8_t attr = 0, cat = 0;
    std::uint32_t uid = 0;
    ASSERT_EQ(db.GetRecord(1, &p, &n, &attr, &cat, &uid), 0);
    EXPECT_EQ(Bytes(p, p + n), c);
    EXPECT_EQ(attr, 0x90);
    EXPECT_EQ(cat, 4);
    EXPECT_EQ(uid, 0x13u);
    // The record that was not replaced must keep its data and id although its position in the file
    // has changed.
    ASSERT_EQ(db.GetRecord(0, &p, &n, &attr, &cat, &uid), 0);
    EXPECT_EQ(Bytes(p, p + n), a);
    EXPECT_EQ(uid, 11u);
    ASSERT_EQ(db.GetAppInfo(&p, &n), 1);
    EXPECT_EQ(Bytes(p, p + n), a);
}

// Every other record replaced: the data lie alternately in the file as read
// and in copies, more pieces than one system call takes, some of them
// empty. Written twice, so the second database gets blocks the first gave
// back; both must read back as replaced, in order.
TEST_F(PalmDbFileTest, ScatteredReplacementsAreWrittenInOrder) {
    constexpr int kCount = 3000;
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("s.pdb"), MakeInfo("S", 0, "DATA"), 0));
    for (int i = 0; i < kCount; ++i) {
        // Sizes go from 0 to 240 bytes, and every seventh record is empty.
        Bytes r = dbtest::Pattern(static_cast<std::size_t>(i % 7) * 40, static_cast<std::uint8_t>(i));
        ASSERT_EQ(db.AddRecord(r.data(), r.size(), 0, 0, static_cast<std::uint32_t>(i)), 1);
    }
    ASSERT_EQ(db.Close(), 1);
    // Gives the data a record must have at the end: odd indexes hold the replacement, even ones
    // the original. Record 3 goes from 120 to 99 bytes, and record 5 from 200 bytes to none.
    auto expected = [](int i) {
        return i % 2 ? dbtest::Pattern(static_cast<std::size_t>(i % 5) * 33, static_cast<std::uint8_t>(i + 7))
                     : dbtest::Pattern(static_cast<std::size_t>(i % 7) * 40, static_cast<std::uint8_t>(i));
    };
    for (const char* name : {"s2.pdb", "s3.pdb"}) {
        // SaveAs lets go of the database, so each pass opens the unchanged source again and
        // repeats all replacements.
        ASSERT_EQ(db.Open(Path("s.pdb")), 1);
        for (int i = 1; i < kCount; i += 2) {
            Bytes r = expected(i);
            ASSERT_EQ(db.ReplaceRecord(i, r.data(), r.size(), 0, 0, static_cast<std::uint32_t>(i)), 0);
        }
        ASSERT_EQ(db.SaveAs(Path(name)), 1);
    }
    for (const char* name : {"s2.pdb", "s3.pdb"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(db.Open(Path(name)), 1);
        ASSERT_EQ(db.EntryCount(), static_cast<std::size_t>(kCount));
        for (int i = 0; i < kCount; ++i) {
            const std::uint8_t* p = nullptr;
            std::size_t n = 0;
            std::uint32_t uid = 0;
            ASSERT_EQ(db.GetRecord(i, &p, &n, nullptr, nullptr, &uid), 0);
            ASSERT_EQ(Bytes(p, p + n), expected(i)) << "record " << i;
            ASSERT_EQ(uid, static_cast<std::uint32_t>(i));
        }
    }
}

TEST_F(PalmDbFileTest, InfoBlocks) {
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("b.pdb"), MakeInfo("B", 0, "DATA"), 0));
    Bytes big(65536, 1);
    // A block the format cannot describe is refused instead of writing a
    // file that does not read back.
    EXPECT_EQ(db.SetAppInfo(big.data(), big.size()), 0);
    EXPECT_EQ(db.SetAppInfo(big.data(), 65535), 1);
    EXPECT_EQ(db.SetAppInfo(big.data(), 0), 1);  // removes it
    EXPECT_EQ(db.SetSortInfo(big.data(), 4), 1);
    // Outputs start with a non-null pointer and a size, so the checks below show that a removed
    // block resets both.
    const std::uint8_t* p = reinterpret_cast<const std::uint8_t*>("x");
    std::size_t n = 5;
    EXPECT_EQ(db.GetAppInfo(&p, &n), 0);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
    std::uint8_t byte = 0;
    db.AddRecord(&byte, 1, 0, 0, 0);
    ASSERT_EQ(db.Close(), 1);
    Bytes f = dbtest::ReadFile(Path("b.pdb"));
    EXPECT_EQ(dbtest::U32At(f, 52), 0u);
    // The sort-info block takes the place right after the gap, at 78 + 8 + 2 = 88, since there is
    // no application-info block. Its 4 bytes put the record at 92.
    EXPECT_EQ(dbtest::U32At(f, 56), 88u);
    EXPECT_EQ(dbtest::U32At(f, 78), 92u);
}

TEST_F(PalmDbFileTest, CreateFailureAndWriteFailures) {
    palm::PalmDbFile db;
    EXPECT_FALSE(db.Create(Path("no-such-folder/x.pdb"), MakeInfo("X", 0, "DATA"), 0));
    EXPECT_EQ(db.LastError(), palm::kDbFileCannotOpen);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(db.Close(), 0);
    EXPECT_FALSE(db.Create(static_cast<const char*>(nullptr), MakeInfo("X", 0, "DATA"), 0));

    // Nothing held: SaveAs succeeds without doing anything.
    EXPECT_EQ(db.SaveAs(Path("nothing.pdb")), 1);
    EXPECT_FALSE(std::filesystem::exists(Path("nothing.pdb")));

    ASSERT_TRUE(db.Create(Path("s.pdb"), MakeInfo("S", 0, "DATA"), 0));
    EXPECT_EQ(db.SaveAs(Path("no-such-folder/y.pdb")), 0);
    EXPECT_EQ(db.LastError(), palm::kDbFileCannotOpen);
    EXPECT_TRUE(db.IsOpen());  // still held after a failed SaveAs
    // The failed SaveAs has not changed where the database belongs, so Close can still write it to
    // the path given to Create.
    EXPECT_EQ(db.Close(), 1);

    // On Linux this device can be opened, but every write to it fails as if the disk were full.
    // Where it is missing, the rest of the test is skipped, while the checks above have already
    // run.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    Bytes data(70000, 7);
    // Create succeeds because opening the device works; the error shows only when Close writes the
    // data.
    ASSERT_TRUE(db.Create("/dev/full", MakeInfo("F", 0, "DATA"), 0));
    db.AddRecord(data.data(), data.size(), 0, 0, 0);
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(db.LastError(), palm::kDbFileWriteFailed);
    EXPECT_FALSE(db.IsOpen());

    // SaveAs reports a failed write instead of claiming success.
    ASSERT_TRUE(db.Create(Path("t.pdb"), MakeInfo("T", 0, "DATA"), 0));
    db.AddRecord(data.data(), data.size(), 0, 0, 0);
    ASSERT_EQ(db.Close(), 1);
    ASSERT_EQ(db.Open(Path("t.pdb")), 1);
    EXPECT_EQ(db.SaveAs("/dev/full"), 0);
    // A write that fails midway empties the object, unlike a target that cannot be opened, which
    // leaves the database held.
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(PalmDbFileTest, MoreThan65535EntriesCannotBeWritten) {
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("many.pdb"), MakeInfo("Many", 0, "DATA"), 0));
    std::uint8_t byte = 1;
    // Each single call still succeeds, even the one that makes the count 65536; the limit is
    // enforced only when the file is written.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(db.AddRecord(&byte, 1, 0, 0, static_cast<std::uint32_t>(i)), 1);
    // A 16-bit count would wrap to 0 and the file would read back as an
    // empty database.
    EXPECT_EQ(db.Close(), 0);
    EXPECT_EQ(db.LastError(), palm::kDbFileWriteFailed);
}

TEST_F(PalmDbFileTest, DestroyingWritesADatabaseCreatedForWriting) {
    {
        // The inner block ends without a call to Close, so the destructor has to write the file
        // before it is opened again below.
        palm::PalmDbFile db;
        ASSERT_TRUE(db.Create(Path("d.pdb"), MakeInfo("D", 0, "DATA"), 0));
        std::uint8_t byte = 5;
        db.AddRecord(&byte, 1, 0, 0, 0);
    }
    palm::PalmDbFile db;
    ASSERT_EQ(db.Open(Path("d.pdb")), 1);
    EXPECT_EQ(db.EntryCount(), 1u);
}

TEST_F(PalmDbFileTest, DataHandedInIsCopied) {
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("c.pdb"), MakeInfo("C", 0, "DATA"), 0));
    Bytes data = dbtest::Pattern(16, 1);
    Bytes original = data;
    db.AddRecord(data.data(), data.size(), 0, 0, 0);
    db.SetAppInfo(data.data(), data.size());
    // Overwrites the caller's buffer after the Add call but before Close writes the file. If only
    // the pointer had been kept, the record would read back as zeros.
    std::fill(data.begin(), data.end(), 0);
    ASSERT_EQ(db.Close(), 1);
    ASSERT_EQ(db.Open(Path("c.pdb")), 1);
    const std::uint8_t* p = nullptr;
    std::size_t n = 0;
    ASSERT_EQ(db.GetRecord(0, &p, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Bytes(p, p + n), original);
}

// Palm Doc files written by txt2pdbdoc (see tests/data/palmdata/README.md).
TEST_F(PalmDbFileTest, ReadsDocFilesMadeByAnotherProgram) {
    palm::PalmDbFile db;
    ASSERT_EQ(db.Open(dbtest::DataFolder() / "doc_multi_uncompressed.pdb"), 1) << dbtest::DataFolder();
    palm::DbInfo info;
    ASSERT_EQ(db.GetDbInfo(&info, nullptr), 1);
    EXPECT_EQ(info.Name(), "Multi Record Text");
    EXPECT_EQ(info.type, palm::FourChar("TEXt"));
    EXPECT_EQ(info.creator, palm::FourChar("REAd"));
    EXPECT_EQ(db.Kind(), palm::DbFileKind::Pdb);
    ASSERT_EQ(db.EntryCount(), 4u);
    // The first record describes the document and the others hold its text: 4096 + 4096 + 1832 =
    // 10024 bytes, the length stated in the first record.
    const std::size_t sizes[] = {16, 4096, 4096, 1832};
    std::string text;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        std::uint8_t attr = 0, cat = 0;
        std::uint32_t uid = 0;
        ASSERT_EQ(db.GetRecord(i, &p, &n, &attr, &cat, &uid), 0);
        EXPECT_EQ(n, sizes[i]);
        EXPECT_EQ(attr, 0x40);
        EXPECT_EQ(cat, 0);
        EXPECT_EQ(uid, 0x6F8000u + static_cast<unsigned>(i));
        if (i == 0) {
            EXPECT_EQ(palm::GetU16BE(p), 1);           // uncompressed
            EXPECT_EQ(palm::GetU32BE(p + 4), 10024u);  // text length
        } else {
            text.append(reinterpret_cast<const char*>(p), n);
        }
    }
    EXPECT_EQ(text.substr(0, 20), "Line 0000: the quick");
    EXPECT_EQ(text.size(), 10024u);

    // Written back by us (with the 2-byte gap the other program leaves
    // out) it reads the same.
    ASSERT_EQ(db.SaveAs(Path("copy.pdb")), 1);
    ASSERT_EQ(db.Open(Path("copy.pdb")), 1);
    EXPECT_EQ(db.EntryCount(), 4u);
    // The source file has 78 + 4 * 8 + 10040 = 10150 bytes with its data right after the entry
    // list; saving it adds the gap and moves each record by 2.
    EXPECT_EQ(db.FileSize(), 10150u + 2);
    std::size_t n = 0;
    ASSERT_EQ(db.GetRecord(3, nullptr, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 1832u);

    // Opening another file while one is held replaces it, so no Close is needed in between.
    ASSERT_EQ(db.Open(dbtest::DataFolder() / "doc_short_compressed.pdb"), 1);
    ASSERT_EQ(db.GetDbInfo(&info, nullptr), 1);
    EXPECT_EQ(info.Name(), "Short Note");
    ASSERT_EQ(db.EntryCount(), 2u);
    const std::uint8_t* p = nullptr;
    ASSERT_EQ(db.GetRecord(0, &p, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(palm::GetU16BE(p), 2);  // compressed
    EXPECT_EQ(palm::GetU32BE(p + 4), 63u);
}

}  // namespace
