/*
 * Tests a database stream that collects entries for writing and fetches them one at a time for
 * reading, largely by comparing it with PalmDbFile. A writing stream is created, filled and then
 * moved into Close, which alone produces the destination file; a reading stream opens a file or a
 * block of memory. The fixture points TMP at a folder of its own, so leftover spool files can be
 * detected. Mind the return values: the stream gives 0 for success and -1 for failure, while
 * opening, adding and closing with PalmDbFile give 1 for success.
 */
#include "palmdata/db_file_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../palmdata/db_test_util.h"
#include "palmdata/palm_db_file.h"

namespace {

using dbtest::Bytes;
using dbtest::Header;
using dbtest::HeaderFields;
using palm::DbFileStream;

// The dates and counters are constants rather than the current time, so two writers given the same
// info can be compared byte for byte.
palm::DbInfo MakeInfo(const char* name, std::uint32_t attributes, const char* type) {
    palm::DbInfo info;
    info.SetName(name);
    info.attributes = attributes;
    info.type = palm::TextToFourChar(type);
    info.creator = palm::FourChar("tsT2");
    info.version = 2;
    info.created = 1100000000;
    info.modified = 1100000500;
    info.backedUp = 1100000900;
    info.modificationNumber = 9;
    return info;
}

// Every test gets its own folder, and TMP points into it so the spool
// files can be watched.
class DbFileStreamTest : public dbtest::TempFolderTest {
  protected:
    // The base class comes first because Path needs the test's folder. The old TMP is copied into
    // a string before setenv, since the pointer from getenv may not survive a change of the
    // environment.
    void SetUp() override {
        TempFolderTest::SetUp();
        const char* old = std::getenv("TMP");
        // Kept apart from the value, because a variable that was not set has to be removed again
        // rather than set to an empty text.
        hadTmp_ = old != nullptr;
        if (old) oldTmp_ = old;
        spool_ = Path("spool");
        std::filesystem::create_directories(spool_);
        setenv("TMP", spool_.string().c_str(), 1);
    }
    // The environment belongs to the whole process, so TMP is put back before the folder is given
    // up; later tests would inherit it otherwise.
    void TearDown() override {
        if (hadTmp_)
            setenv("TMP", oldTmp_.c_str(), 1);
        else
            unsetenv("TMP");
        TempFolderTest::TearDown();
    }
    bool SpoolFolderEmpty() const { return std::filesystem::is_empty(spool_); }

    std::filesystem::path spool_;
    bool hadTmp_ = false;
    std::string oldTmp_;
};

TEST_F(DbFileStreamTest, RecordsIncludingAnEmptyOneRoundTrip) {
    auto w = DbFileStream::CreateForWriting(Path("r.pdb"), MakeInfo("Three", 0x0008, "DATA"), 77);
    ASSERT_TRUE(w);
    // rfind with position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(w->SpoolName().rfind(spool_.string(), 0), 0u) << "spool file in TMP: " << w->SpoolName();
    Bytes a = dbtest::Pattern(10, 1), c = dbtest::Pattern(5, 3);
    EXPECT_EQ(w->AddRecord(a.data(), a.size(), 0x40, 1, 0x111111), 0);
    // A null pointer with size 0 is a valid, empty record and takes an index like any other.
    EXPECT_EQ(w->AddRecord(nullptr, 0, 0x00, 2, 0x222222), 0);
    // These values are too wide on purpose. Only the high four bits of the attributes, the low
    // four of the category and the low 24 of the id are kept, so 0x9F, 0x33 and 0x12333333 come
    // back as 0x90, 3 and 0x333333.
    EXPECT_EQ(w->AddRecord(c.data(), c.size(), 0x9F, 0x33, 0x12333333), 0);
    EXPECT_FALSE(std::filesystem::exists(Path("r.pdb")) && std::filesystem::file_size(Path("r.pdb")) > 0)
        << "nothing reaches the destination before Close";
    // The name is copied first because Close takes the stream over.
    std::string spoolName = w->SpoolName();
    EXPECT_EQ(DbFileStream::Close(std::move(w)), 0);
    EXPECT_FALSE(std::filesystem::exists(spoolName));
    EXPECT_TRUE(SpoolFolderEmpty());

    auto r = DbFileStream::OpenForReading(Path("r.pdb"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Count(), 3u);
    EXPECT_EQ(r->UniqueIdSeed(), 77u);
    EXPECT_EQ(r->Info().Name(), "Three");
    EXPECT_EQ(r->Info().created, 1100000000);
    EXPECT_EQ(r->Info().backedUp, 1100000900);
    struct Expect {
        Bytes data;
        std::uint8_t attributes, category;
        std::uint32_t uniqueId;
    } expect[] = {{a, 0x40, 1, 0x111111}, {{}, 0x00, 2, 0x222222}, {c, 0x90, 3, 0x333333}};
    for (int i = 0; i < 3; ++i) {
        const std::uint8_t* p = nullptr;
        // Starts at 99 so that the empty record passes only if the call really writes 0.
        std::size_t n = 99;
        std::uint8_t attr = 0, cat = 0;
        std::uint32_t uid = 0;
        ASSERT_EQ(r->ReadRecord(i, &p, &n, &attr, &cat, &uid), 0) << i;
        EXPECT_EQ(Bytes(p, p + n), expect[i].data) << i;
        EXPECT_EQ(attr, expect[i].attributes) << i;
        EXPECT_EQ(cat, expect[i].category) << i;
        EXPECT_EQ(uid, expect[i].uniqueId) << i;
    }
    // The valid indexes are 0 to 2; both neighbours of that range must fail. Outputs the caller
    // does not want may be null.
    EXPECT_EQ(r->ReadRecord(3, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(r->ReadRecord(-1, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(DbFileStream::Close(std::move(r)), 0);

    // The whole-file reader takes the empty record too.
    palm::PalmDbFile db;
    EXPECT_EQ(db.Open(Path("r.pdb")), 1) << palm::PalmDbErrorText(db.LastError());
    EXPECT_EQ(db.EntryCount(), 3u);
}

// The stream and PalmDbFile write the same bytes for the same database.
TEST_F(DbFileStreamTest, WritesTheSameBytesAsPalmDbFile) {
    for (std::uint32_t attributes : {0x0001u, 0x0000u}) {
        // The lowest attribute bit selects a resource database, and with it which of the add and
        // read calls apply.
        bool resource = attributes & 1;
        palm::DbInfo info = MakeInfo("Same Bytes", attributes | 0x0040, resource ? "appl" : "DATA");
        Bytes app = dbtest::Pattern(21, 4);
        auto w = DbFileStream::CreateForWriting(Path("s.db"), info, 5);
        ASSERT_TRUE(w);
        palm::PalmDbFile db;
        // Name, dates and the seed 5 all end up in the file, so both writers must be given the
        // same ones.
        ASSERT_TRUE(db.Create(Path("p.db"), info, 5));
        ASSERT_EQ(w->SetAppInfo(app.data(), app.size()), 0);
        ASSERT_EQ(db.SetAppInfo(app.data(), app.size()), 1);
        for (int i = 0; i < 7; ++i) {
            // Each entry differs in length, from 50 to 236 bytes, and in content, so swapped
            // entries or wrong offsets show up in the comparison.
            Bytes d = dbtest::Pattern(50 + 31 * i, static_cast<std::uint8_t>(i));
            if (resource) {
                ASSERT_EQ(
                    w->AddResource(d.data(), d.size(), palm::FourChar("code"), static_cast<std::uint16_t>(i)),
                    0);
                ASSERT_EQ(
                    db.AddResource(d.data(), d.size(), palm::FourChar("code"), static_cast<std::uint16_t>(i)),
                    1);
            } else {
                ASSERT_EQ(w->AddRecord(d.data(), d.size(), 0x40, i & 15, 1000 + i), 0);
                ASSERT_EQ(db.AddRecord(d.data(), d.size(), 0x40, i & 15, 1000 + i), 1);
            }
        }
        ASSERT_EQ(DbFileStream::Close(std::move(w)), 0);
        ASSERT_EQ(db.Close(), 1);
        EXPECT_EQ(dbtest::ReadFile(Path("s.db")), dbtest::ReadFile(Path("p.db"))) << "resource " << resource;

        // Here the stream reads the file PalmDbFile wrote, so the check covers its reader as well
        // as its writer.
        auto r = DbFileStream::OpenForReading(Path("p.db"));
        ASSERT_TRUE(r);
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        ASSERT_EQ(r->GetAppInfo(&p, &n), 0);
        EXPECT_EQ(Bytes(p, p + n), app);
        if (resource) {
            palm::FourCharCode type = 0;
            std::uint16_t id = 0;
            ASSERT_EQ(r->ReadResource(6, &p, &n, &type, &id), 0);
            EXPECT_EQ(Bytes(p, p + n), dbtest::Pattern(50 + 31 * 6, 6));
            EXPECT_EQ(type, palm::FourChar("code"));
            EXPECT_EQ(id, 6);
            // Asking a resource database for a record fails even though the index exists.
            EXPECT_EQ(r->ReadRecord(0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
        } else {
            EXPECT_EQ(r->ReadResource(0, nullptr, nullptr, nullptr, nullptr), -1);
        }
    }
}

// Data beyond what a writing stream holds in memory go through the spool
// file: the file is the same as PalmDbFile writes, the held entries first
// and the spooled ones after them, empty ones on both sides of the turn.
TEST_F(DbFileStreamTest, DataBeyondTheHeldPartComeFromTheSpoolInOrder) {
    constexpr std::size_t kRecordSize = 40000;
    // 20 entries more than the held part has room for at this size, so the last ones have to take
    // the way through the spool file.
    const int count = static_cast<int>(DbFileStream::kHeldDataBytes / kRecordSize) + 20;
    palm::DbInfo info = MakeInfo("Spooled", 0, "DATA");
    auto w = DbFileStream::CreateForWriting(Path("s.pdb"), info, 0);
    ASSERT_TRUE(w);
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("p.pdb"), info, 0));
    for (int i = 0; i < count; ++i) {
        // Every 50th record is empty, and the others vary by up to 2 bytes, so a misplaced offset
        // cannot go unnoticed between equal sizes.
        Bytes d = dbtest::Pattern(i % 50 == 49 ? 0 : kRecordSize + i % 3, static_cast<std::uint8_t>(i));
        ASSERT_EQ(w->AddRecord(d.data(), d.size(), 0, 0, static_cast<std::uint32_t>(i)), 0);
        ASSERT_EQ(db.AddRecord(d.data(), d.size(), 0, 0, static_cast<std::uint32_t>(i)), 1);
    }
    ASSERT_EQ(DbFileStream::Close(std::move(w)), 0);
    ASSERT_EQ(db.Close(), 1);
    const Bytes written = dbtest::ReadFile(Path("s.pdb"));
    // Confirms the premise of the test: a file no larger than the held part would never have
    // needed the spool.
    EXPECT_GT(written.size(), DbFileStream::kHeldDataBytes);
    EXPECT_TRUE(written == dbtest::ReadFile(Path("p.pdb")));
    EXPECT_TRUE(SpoolFolderEmpty());
}

TEST_F(DbFileStreamTest, DataAreReadOnlyWhenAskedFor) {
    Bytes file = dbtest::ReadFile(dbtest::DataFolder() / "doc_multi_uncompressed.pdb");
    ASSERT_FALSE(file.empty());
    auto r = DbFileStream::OpenForReading(dbtest::DataFolder() / "doc_multi_uncompressed.pdb");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Count(), 4u);
    EXPECT_EQ(r->Info().Name(), "Multi Record Text");
    std::size_t n = 0;
    // With a null data pointer the call reports only the size.
    ASSERT_EQ(r->ReadRecord(2, nullptr, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(n, 4096u);
    const std::uint8_t* p = nullptr;
    ASSERT_EQ(r->ReadRecord(1, &p, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 20), "Line 0000: the quick");
    ASSERT_EQ(r->ReadRecord(3, &p, &n, nullptr, nullptr, nullptr), 0);
    // The last record has no following offset to end it; it runs to the end of the file, here the
    // last 1832 bytes.
    EXPECT_EQ(Bytes(p, p + n), Bytes(file.end() - 1832, file.end()));

    // The same from memory.
    auto m = DbFileStream::OpenForReadingFromMemory(file.data(), file.size());
    ASSERT_TRUE(m);
    ASSERT_EQ(m->ReadRecord(3, &p, &n, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Bytes(p, p + n), Bytes(file.end() - 1832, file.end()));
}

// Entries come from a window of the file read ahead: entries bigger than
// the window, empty ones and runs of small ones, read in order, backwards
// and by jumps, must all be the bytes written.
TEST_F(DbFileStreamTest, EntriesReadInAnyOrderAreTheirBytes) {
    std::vector<Bytes> records;
    for (std::size_t size : {std::size_t(0), std::size_t(10), std::size_t(300000), std::size_t(5),
                             std::size_t(70000), std::size_t(600000), std::size_t(1)})
        records.push_back(dbtest::Pattern(size, static_cast<std::uint8_t>(records.size())));
    for (int i = 0; i < 3000; ++i)
        records.push_back(dbtest::Pattern(100 + i % 7, static_cast<std::uint8_t>(i)));
    palm::PalmDbFile db;
    ASSERT_TRUE(db.Create(Path("w.pdb"), MakeInfo("Window", 0, "DATA"), 0));
    for (std::size_t i = 0; i < records.size(); ++i)
        ASSERT_EQ(db.AddRecord(records[i].data(), records[i].size(), 0, 0, static_cast<std::uint32_t>(i)), 1);
    ASSERT_EQ(db.Close(), 1);

    const int n = static_cast<int>(records.size());
    // Three passes: forwards, backwards and by jumps. There are 7 + 3000 = 3007 records, and 7919
    // shares no factor with 3007, so the third pass visits each record once: 0, 1905, 803 and so
    // on.
    std::vector<int> order;
    for (int i = 0; i < n; ++i) order.push_back(i);
    for (int i = n; i-- > 0;) order.push_back(i);
    for (int i = 0; i < n; ++i) order.push_back(static_cast<int>((i * 7919L) % n));
    auto r = DbFileStream::OpenForReading(Path("w.pdb"));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Count(), records.size());
    for (int i : order) {
        const std::uint8_t* p = nullptr;
        std::size_t size = 0;
        ASSERT_EQ(r->ReadRecord(i, &p, &size, nullptr, nullptr, nullptr), 0) << i;
        ASSERT_EQ(size, records[i].size()) << i;
        // The size test comes first because memcmp must not be given a null pointer, not even for
        // zero bytes, and an empty vector may have one.
        ASSERT_TRUE(size == 0 || std::memcmp(p, records[i].data(), size) == 0) << "record " << i;
    }
}

// Offsets are 32 bits wide: a bigger file is no database, and neither
// reader allocates or reads it.
TEST_F(DbFileStreamTest, FilesBeyondWhatOffsetsReachAreRefused) {
    HeaderFields f;
    dbtest::WriteFile(Path("huge.pdb"), Header(f));
    std::error_code ec;
    // One byte over the limit is the smallest size to be refused. Growing the file this way leaves
    // a hole, so it takes hardly any disk space where the file system allows that.
    std::filesystem::resize_file(Path("huge.pdb"), palm::kMaxDbFileSize + 1, ec);  // sparse
    if (ec) GTEST_SKIP() << "no room for a sparse file: " << ec.message();
    palm::PalmDbFile db;
    EXPECT_EQ(db.Open(Path("huge.pdb")), 0);
    // The header itself is well formed, so the error has to come from the size.
    EXPECT_EQ(db.LastError(), palm::kDbFileTooLarge);
    EXPECT_STREQ(palm::PalmDbErrorText(db.LastError()), "the file is too large to be a database file");
    EXPECT_FALSE(DbFileStream::OpenForReading(Path("huge.pdb")));
    std::filesystem::remove(Path("huge.pdb"), ec);
}

TEST_F(DbFileStreamTest, ApplicationInfoLimitAndSortInfo) {
    // The largest block accepted and the first one refused.
    for (std::size_t size : {std::size_t(65535), std::size_t(65536)}) {
        HeaderFields f;
        f.appInfoOffset = 88;
        f.count = 1;
        Bytes b = Header(f);
        // The file stores no length for the block: it ends where the first record starts, so the
        // record's offset sets the size. The block starts at 88, after 78 bytes of header, one
        // 8-byte entry and a 2-byte gap.
        dbtest::RecordEntry(b, static_cast<std::uint32_t>(88 + size));
        dbtest::Append(b, 2, 0);
        dbtest::Append(b, size, 0x5A);
        dbtest::Append(b, 3, 1);
        auto r = DbFileStream::OpenForReadingFromMemory(b.data(), b.size());
        if (size == 65535) {
            ASSERT_TRUE(r);
            std::size_t n = 0;
            r->GetAppInfo(nullptr, &n);
            EXPECT_EQ(n, 65535u);
        } else {
            EXPECT_FALSE(r);
        }
    }
    {
        HeaderFields f;
        f.appInfoOffset = 88;
        // With both blocks present the first ends where the second begins: 92 - 88 = 4 bytes of
        // application info, then 98 - 92 = 6 bytes of sort info up to the record.
        f.sortInfoOffset = 92;
        f.count = 1;
        Bytes b = Header(f);
        dbtest::RecordEntry(b, 98);
        dbtest::Append(b, 2, 0);
        dbtest::Append(b, 4, 0xA1);
        dbtest::Append(b, 6, 0xB2);
        dbtest::Append(b, 1, 0xC3);
        auto r = DbFileStream::OpenForReadingFromMemory(b.data(), b.size());
        ASSERT_TRUE(r);
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        r->GetAppInfo(&p, &n);
        EXPECT_EQ(Bytes(p, p + n), Bytes(4, 0xA1));
        r->GetSortInfo(&p, &n);
        EXPECT_EQ(Bytes(p, p + n), Bytes(6, 0xB2));
    }
    auto w = DbFileStream::CreateForWriting(Path("x.pdb"), MakeInfo("X", 0, "DATA"));
    ASSERT_TRUE(w);
    Bytes big(65536, 1);
    EXPECT_EQ(w->SetAppInfo(big.data(), big.size()), -1);
    // The refused block leaves the stream usable, and a smaller one is taken afterwards.
    EXPECT_EQ(w->SetAppInfo(big.data(), 100), 0);
    EXPECT_EQ(w->SetAppInfo(nullptr, 0), 0);  // removes the block
    std::size_t n = 1;
    w->GetAppInfo(nullptr, &n);
    EXPECT_EQ(n, 0u);
}

TEST_F(DbFileStreamTest, MalformedFilesGiveNoStream) {
    struct Case {
        const char* why;
        Bytes bytes;
    };
    std::vector<Case> cases;
    HeaderFields f;
    cases.push_back({"empty", {}});
    {
        Bytes b = Header(f);
        b.resize(60);
        cases.push_back({"short header", b});
    }
    {
        HeaderFields g = f;
        g.nextRecordList = 0x100;
        cases.push_back({"next record list id", Header(g)});
    }
    {
        HeaderFields g = f;
        // The entry table alone would need 65535 * 8 = 524280 bytes, so the count must be checked
        // against the file size before it is trusted.
        g.count = 65535;
        Bytes b = Header(g);
        dbtest::Append(b, 22, 0);
        cases.push_back({"65535 entries in a 100-byte file", b});
    }
    {
        HeaderFields g = f;
        g.count = 2;
        Bytes b = Header(g);
        // The size of an entry is the next offset minus its own, here 100 - 110 = -10. In unsigned
        // arithmetic that would become a huge length.
        dbtest::RecordEntry(b, 110);
        dbtest::RecordEntry(b, 100);
        dbtest::Append(b, 30, 0);
        cases.push_back({"negative entry size", b});
    }
    {
        HeaderFields g = f;
        g.count = 1;
        Bytes b = Header(g);
        dbtest::RecordEntry(b, 1000);
        dbtest::Append(b, 2, 0);
        cases.push_back({"entry beyond the end", b});
    }
    {
        HeaderFields g = f;
        g.count = 1;
        // The block would have to end at the first record, 5 bytes before it starts.
        g.appInfoOffset = 95;
        Bytes b = Header(g);
        dbtest::RecordEntry(b, 90);
        dbtest::Append(b, 10, 0);
        cases.push_back({"application-info after the first entry", b});
    }
    {
        HeaderFields g = f;
        g.sortInfoOffset = 0xFFFFFFF0;
        Bytes b = Header(g);
        dbtest::Append(b, 2, 0);
        cases.push_back({"sort-info beyond the end", b});
    }
    for (const auto& c : cases) {
        // Each case goes through both ways of opening, because memory and file must reject the
        // same input.
        EXPECT_FALSE(DbFileStream::OpenForReadingFromMemory(c.bytes.data(), c.bytes.size())) << c.why;
        dbtest::WriteFile(Path("bad.pdb"), c.bytes);
        EXPECT_FALSE(DbFileStream::OpenForReading(Path("bad.pdb"))) << c.why;
    }
    EXPECT_FALSE(DbFileStream::OpenForReading(Path("missing.pdb")));
    EXPECT_FALSE(DbFileStream::OpenForReading(std::filesystem::path()));
}

TEST_F(DbFileStreamTest, QueryAppWithTheResourceBitIsReadAsPalmDbFileReadsIt) {
    // The kind decides the entry size when reading: a query application has
    // 8-byte record entries, whatever its resource bit says.
    const Bytes b = dbtest::QueryAppWithResourceBit();
    auto s = DbFileStream::OpenForReadingFromMemory(b.data(), b.size());
    ASSERT_TRUE(s);
    palm::PalmDbFile db;
    ASSERT_EQ(db.OpenFromMemory(b.data(), b.size()), 1);
    // A resource database has 10-byte entries, so 8 shows that the kind won over the bit.
    EXPECT_EQ(s->EntrySize(), 8u);
    EXPECT_EQ(s->EntrySize(), db.EntrySize());
    ASSERT_EQ(s->Count(), 2u);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const std::uint8_t* streamData = nullptr;
        const std::uint8_t* fileData = nullptr;
        std::size_t streamSize = 0, fileSize = 0;
        // The resource bit decides which call serves the entries.
        ASSERT_EQ(s->ReadResource(i, &streamData, &streamSize, nullptr, nullptr), 0);
        ASSERT_EQ(db.GetResource(i, &fileData, &fileSize, nullptr, nullptr), 0);
        EXPECT_EQ(streamSize, 4u + 2u * static_cast<unsigned>(i));
        EXPECT_EQ(Bytes(streamData, streamData + streamSize), Bytes(fileData, fileData + fileSize));
    }
}

// Written back, such a file once got 10-byte entries while every reader
// takes 8: the copy read as garbage. Both writers follow the kind as well.
TEST_F(DbFileStreamTest, QueryAppWithTheResourceBitSurvivesARoundTrip) {
    const Bytes b = dbtest::QueryAppWithResourceBit();
    auto in = DbFileStream::OpenForReadingFromMemory(b.data(), b.size());
    ASSERT_TRUE(in);
    std::vector<Bytes> entries;
    for (int i = 0; i < static_cast<int>(in->Count()); ++i) {
        const std::uint8_t* p = nullptr;
        std::size_t n = 0;
        ASSERT_EQ(in->ReadResource(i, &p, &n, nullptr, nullptr), 0);
        entries.emplace_back(p, p + n);
    }
    // The info is passed on with the resource bit still set, so each writer has to work out the
    // entry size again.
    auto out = DbFileStream::CreateForWriting(Path("copy.pqa"), in->Info(), in->UniqueIdSeed());
    ASSERT_TRUE(out);
    palm::PalmDbFile file;
    ASSERT_TRUE(file.Create(Path("copy2.pqa"), in->Info(), in->UniqueIdSeed()));
    for (const Bytes& e : entries) {
        ASSERT_EQ(out->AddResource(e.data(), e.size(), 0, 0), 0);
        ASSERT_EQ(file.AddResource(e.data(), e.size(), 0, 0), 1);
    }
    ASSERT_EQ(DbFileStream::Close(std::move(out)), 0);
    ASSERT_EQ(file.Close(), 1);
    for (const char* name : {"copy.pqa", "copy2.pqa"}) {
        SCOPED_TRACE(name);
        auto back = DbFileStream::OpenForReading(Path(name));
        ASSERT_TRUE(back);
        // Compared before the loop, since a wrong entry size already distorts the table and the
        // indexes below would mean nothing.
        ASSERT_EQ(back->Count(), entries.size());
        for (int i = 0; i < static_cast<int>(entries.size()); ++i) {
            const std::uint8_t* p = nullptr;
            std::size_t n = 0;
            ASSERT_EQ(back->ReadResource(i, &p, &n, nullptr, nullptr), 0);
            EXPECT_EQ(Bytes(p, p + n), entries[std::size_t(i)]);
        }
    }
}

TEST_F(DbFileStreamTest, CallsCheckTheDirectionAndTheKind) {
    auto w = DbFileStream::CreateForWriting(Path("k.prc"), MakeInfo("K", 1, "appl"));
    ASSERT_TRUE(w);
    std::uint8_t byte = 1;
    // The refused call does no harm to the stream: the next one succeeds, and so does Close.
    EXPECT_EQ(w->AddRecord(&byte, 1, 0, 0, 0), -1);
    EXPECT_EQ(w->AddResource(&byte, 1, palm::FourChar("code"), 1), 0);
    EXPECT_EQ(w->ReadResource(0, nullptr, nullptr, nullptr, nullptr), -1);  // a writing stream
    EXPECT_EQ(DbFileStream::Close(std::move(w)), 0);

    auto r = DbFileStream::OpenForReading(Path("k.prc"));
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->IsResource());
    EXPECT_EQ(r->AddResource(&byte, 1, 0, 0), -1);  // a reading stream
    EXPECT_EQ(r->ReadRecord(0, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    // With every output null the call still tells whether the entry exists.
    EXPECT_EQ(r->ReadResource(0, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST_F(DbFileStreamTest, MoreThan65535RecordsFailAtClose) {
    auto w = DbFileStream::CreateForWriting(Path("many.pdb"), MakeInfo("Many", 0, "DATA"));
    ASSERT_TRUE(w);
    std::uint8_t byte = 1;
    // Every call succeeds, even the one past the limit. The entry count is a 16-bit field, so
    // 65536 does not fit, and only Close reports it.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(w->AddRecord(&byte, 1, 0, 0, static_cast<std::uint32_t>(i)), 0);
    EXPECT_EQ(DbFileStream::Close(std::move(w)), -1);
    EXPECT_TRUE(SpoolFolderEmpty());
}

TEST_F(DbFileStreamTest, SpoolFileIsRemovedOnEveryPath) {
    std::uint8_t byte = 1;
    {
        // Dropped without Close: nothing is written and no spool file stays.
        auto w = DbFileStream::CreateForWriting(Path("dropped.pdb"), MakeInfo("D", 0, "DATA"));
        ASSERT_TRUE(w);
        w->AddRecord(&byte, 1, 0, 0, 0);
    }
    // Checked after the inner block, because leaving it destroys the stream and with it the spool
    // file.
    EXPECT_TRUE(SpoolFolderEmpty());
    EXPECT_FALSE(std::filesystem::exists(Path("dropped.pdb")));
    {
        // The destination cannot be created.
        auto w = DbFileStream::CreateForWriting(Path("no-folder/x.pdb"), MakeInfo("D", 0, "DATA"));
        // Creating the stream works although the folder is missing: the destination is first
        // opened in Close, which then fails.
        ASSERT_TRUE(w);
        w->AddRecord(&byte, 1, 0, 0, 0);
        EXPECT_EQ(DbFileStream::Close(std::move(w)), -1);
    }
    EXPECT_TRUE(SpoolFolderEmpty());
    // On Linux every write to this device fails as if the disk were full. Systems without it skip
    // the check.
    if (std::filesystem::exists("/dev/full")) {
        // Writing the destination fails.
        auto w = DbFileStream::CreateForWriting("/dev/full", MakeInfo("D", 0, "DATA"));
        ASSERT_TRUE(w);
        Bytes data(100000, 3);
        w->AddRecord(data.data(), data.size(), 0, 0, 0);
        EXPECT_EQ(DbFileStream::Close(std::move(w)), -1);
        EXPECT_TRUE(SpoolFolderEmpty());
    }
    // No usable temporary folder: no stream.
    setenv("TMP", Path("no-such-tmp").string().c_str(), 1);
    // The spool file is made when the stream is created, so a bad TMP fails here and not in Close.
    // TearDown puts the variable back.
    EXPECT_FALSE(DbFileStream::CreateForWriting(Path("t.pdb"), MakeInfo("T", 0, "DATA")));
}

}  // namespace
