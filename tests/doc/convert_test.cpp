// Text files to Doc databases and back, through the functions behind the
// module's exports.

#include "palmdoc/convert.h"

#include <gtest/gtest.h>
#include <palmdata/palm_db_file.h>
#include <palmdata/palm_types.h>
#include <platform/utf8_path.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "palmdoc/codec.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Binary mode keeps CR and LF bytes as they are on every platform. A file that cannot be opened
// reads as an empty string, so a test that depends on the content has to check for emptiness
// itself.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces whatever the file held. The stream closes on return, so the bytes are in the file
// before an import opens it.
void WriteAll(const fs::path& p, const std::string& s) {
    std::ofstream out(p, std::ios::binary);
    out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Without the environment variable the path is relative, so the tests then have to run from the
// directory that holds tests/data.
fs::path TestData() {
    const char* d = std::getenv("TALLOW_TEST_DATA");
    return d ? fs::path(d) : fs::path("tests/data");
}

// Builds the text expected after an import and an export: the import drops each CR and the export
// puts one before each LF. So "a\r\nb" stays as it is, "a\nb" becomes "a\r\nb", and a lone CR
// vanishes, "a\rb" giving "ab".
std::string WithCrLf(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') continue;
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// Gives each test its own empty directory, where the source texts, the databases and the exported
// texts lie side by side, and removes it afterwards.
class DocConvert : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name keep test processes running in parallel out of each
        // other's directory.
        dir_ = fs::temp_directory_path() / ("doc_convert_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended early may have left a directory of the same name, and its files would
        // upset tests that list the directory or look for an output.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // UTF-8, as the module's paths.
    std::string Path(const std::string& name) const {
        return platform::Utf8FromPath(dir_ / platform::PathFromUtf8(name));
    }

    // Imports `text` saved as `name`; returns the database path.
    std::string ImportText(const std::string& name, const std::string& text, palmdoc::Options o = {}) {
        WriteAll(platform::PathFromUtf8(Path(name)), text);
        std::string out;
        // A non-fatal check, because the fatal ASSERT macros only work in functions returning
        // void. After a failure the test goes on with whatever path out holds.
        EXPECT_EQ(palmdoc::Import(Path(name), o, out), 1);
        return out;
    }

    std::string ExportDb(const std::string& db) {
        std::string out;
        EXPECT_EQ(palmdoc::Export(db, out), 1);
        // An export that names no output reads as empty text.
        return out.empty() ? std::string() : ReadAll(platform::PathFromUtf8(out));
    }

    fs::path dir_;
};

// A Doc database taken apart. Record 0 goes to header, so records[0] is the database's record 1,
// the first one with text.
struct DocRecords {
    palm::DbInfo info;
    Bytes header;
    std::vector<Bytes> records;
};

DocRecords ReadDoc(const std::string& path) {
    DocRecords d;
    palm::PalmDbFile db;
    EXPECT_EQ(db.Open(path), 1) << path;
    db.GetDbInfo(&d.info, nullptr);
    const std::uint8_t* data;
    std::size_t size;
    // The record count is not asked for: the loop ends at the first index for which GetRecord
    // returns something other than 0. The bytes are copied into d, so the result does not depend
    // on db, which is gone after the return.
    for (int i = 0; db.GetRecord(i, &data, &size, nullptr, nullptr, nullptr) == 0; ++i) {
        if (i == 0)
            d.header.assign(data, data + size);
        else
            d.records.emplace_back(data, data + size);
    }
    return d;
}

// Numbers in the database are big-endian, so the bytes 0x10 0x01 give 4097. The caller has to make
// sure that at + 1 lies inside b.
unsigned BE16(const Bytes& b, std::size_t at) {
    return (unsigned{b[at]} << 8) | b[at + 1];
}
unsigned BE32(const Bytes& b, std::size_t at) {
    return (BE16(b, at) << 16) | BE16(b, at + 2);
}

TEST_F(DocConvert, EmptyTextGivesRecordZeroOnly) {
    const auto db = ImportText("empty.txt", "");
    const auto d = ReadDoc(db);
    EXPECT_EQ(d.info.type, palm::FourChar("TEXt"));
    EXPECT_EQ(d.info.creator, palm::FourChar("REAd"));
    EXPECT_EQ(d.info.Name(), "empty");
    // The sixteen bytes are version 2 (compressed, the default here), a zero word, text length 0,
    // record count 0, the record size 0x1000 = 4096, and four zero bytes.
    EXPECT_EQ(d.header, (Bytes{0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(d.records.empty());
    EXPECT_EQ(ExportDb(db), "");
}

// 4097 is one byte more than a record holds, the smallest text that needs a second record.
TEST_F(DocConvert, TextOf4097BytesMakesTwoRecords) {
    std::string text;
    // The fixed seed gives the same letters on every run, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int i = 0; i < 4097; ++i) text += static_cast<char>('a' + rng() % 26);
    for (bool compress : {false, true}) {
        SCOPED_TRACE(compress ? "compressed" : "not compressed");
        // Both passes use the same file name, so the second import also has to replace the
        // database of the first.
        const auto db = ImportText("long.txt", text, palmdoc::Options{compress, true});
        const auto d = ReadDoc(db);
        ASSERT_EQ(d.records.size(), 2u);
        EXPECT_EQ(BE16(d.header, 0), compress ? 2u : 1u);
        EXPECT_EQ(BE32(d.header, 4), 4097u);
        EXPECT_EQ(BE16(d.header, 8), 2u);
        // Only stored text has record sizes known beforehand, 4096 and 1. Compressed sizes depend
        // on the letters.
        if (!compress) {
            EXPECT_EQ(d.records[0].size(), 4096u);
            EXPECT_EQ(d.records[1].size(), 1u);
        }
        EXPECT_EQ(ExportDb(db), text);
    }
}

TEST_F(DocConvert, CarriageReturnsAreDroppedAndWrittenBack) {
    const auto db = ImportText("crlf.txt", "a\r\nb", palmdoc::Options{false, true});
    const auto d = ReadDoc(db);
    ASSERT_EQ(d.records.size(), 1u);
    // The five bytes 61 0D 0A 62 of the source lose their CR; the export makes it again from the
    // LF alone.
    EXPECT_EQ(d.records[0], (Bytes{0x61, 0x0A, 0x62}));
    EXPECT_EQ(ExportDb(db), "a\r\nb");
}

// The file name and the database name are cut differently: "notes.old.txt" becomes the file
// "notes.old.PDB", but the name inside the database ends at the first dot, "notes".
TEST_F(DocConvert, DottedNamesKeepAllButTheLastExtension) {
    const auto db = ImportText("notes.old.txt", "x");
    EXPECT_EQ(db, Path("notes.old.PDB"));
    EXPECT_EQ(ReadDoc(db).info.Name(), "notes");

    EXPECT_EQ(palmdoc::ImportOutputPath("/a.b/readme"),
              "/a.b/readme.PDB");  // the folder's dot is not an extension
    EXPECT_EQ(palmdoc::ExportOutputPath("/x/Book.pdb"), "/x/Book.TXT");
    // The name field of a Palm database has 32 bytes including the closing zero, so 40 letters are
    // cut to 31.
    EXPECT_EQ(palmdoc::DatabaseNameFor("/x/" + std::string(40, 'n') + ".txt"), std::string(31, 'n'));
}

TEST_F(DocConvert, NamesBeyondAsciiKeepTheirCharacters) {
    const std::string name = "Caf\xC3\xA9 \xE2\x82\xAC";  // "Café €"
    const auto db = ImportText(name + ".txt", "one\ntwo\n");
    EXPECT_EQ(db, Path(name + ".PDB"));
    // The directory is listed, rather than the returned path compared alone, so that a name
    // garbled on its way to the file system shows up.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_))
        names.push_back(platform::Utf8FromPath(e.path().filename()));
    // The order of a directory listing is not defined. After sorting, ".PDB" comes before ".txt",
    // as capitals have the lower codes.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{name + ".PDB", name + ".txt"}));
    // With the source gone, the text read back can only come from the database, even where the
    // file system takes .TXT and .txt for the same name.
    fs::remove(platform::PathFromUtf8(Path(name + ".txt")));
    EXPECT_EQ(ExportDb(db), WithCrLf("one\ntwo\n"));
}

TEST_F(DocConvert, UncompressedDatabaseIsCopiedWithLineBreaksOnly) {
    const auto db = ImportText("plain.txt", "one\ntwo\n", palmdoc::Options{false, true});
    EXPECT_EQ(BE16(ReadDoc(db).header, 0), 1u);
    EXPECT_EQ(ExportDb(db), "one\r\ntwo\r\n");
}

TEST_F(DocConvert, AZeroByteEndsItsReadBlock) {
    // The text after a zero up to the end of the 4095-byte block is skipped.
    std::string text = "ab";
    text += '\0';
    // The two letters, the zero and 4092 z fill the first block exactly: 2 + 1 + 4092 = 4095. "cd"
    // therefore starts the next block and survives, while every z is lost.
    text += std::string(4095 - 3, 'z');
    text += "cd";
    const auto db = ImportText("zero.txt", text);
    EXPECT_EQ(ExportDb(db), "abcd");
}

TEST_F(DocConvert, RealTextsRoundTrip) {
    for (const char* f : {"english.txt", "deutsch.txt", "francais.txt", "longlines.txt"}) {
        SCOPED_TRACE(f);
        const std::string text = ReadAll(TestData() / "doc" / "texts" / f);
        // A missing test file reads as empty, and an empty text would round-trip without testing
        // anything.
        ASSERT_FALSE(text.empty());
        for (bool compress : {true, false}) {
            const auto db = ImportText(f, text, palmdoc::Options{compress, true});
            EXPECT_EQ(ExportDb(db), WithCrLf(text));
        }
    }
}

// Compression has to carry arbitrary bytes here. Values 0x01 to 0x08 and those from 0x80 up are
// codes in the compressed form, so as text they must be written as counted literal runs.
TEST_F(DocConvert, BinaryNoiseRoundTripsWhenTextOnlyIsOff) {
    std::mt19937 rng(11);
    std::string noise;
    while (noise.size() < 30000) {
        const auto b = static_cast<unsigned char>(rng());
        if (b == 0x00 || b == 0x0D) continue;  // the import's stop byte and the dropped byte
        // 600 leaves a margin over the 512 bytes that TestImport reads. Control bytes beyond that
        // point do not count against the file but still reach the compressor.
        if (b < 0x20 && b != 0x0A && b != 0x09 && noise.size() < 600)
            continue;  // keep the first bytes test-clean
        noise += static_cast<char>(b);
    }
    WriteAll(Path("noise.dat"), noise);
    palmdoc::Options o{true, false};
    // With the text-only option on, the name alone decides and .dat is refused; with it off, the
    // same file passes by its content.
    EXPECT_EQ(palmdoc::TestImport(Path("noise.dat"), palmdoc::Options{true, true}), 0);
    EXPECT_EQ(palmdoc::TestImport(Path("noise.dat"), o), 1);
    std::string out;
    ASSERT_EQ(palmdoc::Import(Path("noise.dat"), o, out), 1);
    EXPECT_EQ(out, Path("noise.PDB"));
    EXPECT_EQ(ExportDb(out), WithCrLf(noise));
}

TEST_F(DocConvert, DatabasesOfAnotherProgramExport) {
    struct Case {
        const char* db;
        const char* text;
    };
    for (const auto& c :
         {Case{"other_compressed.pdb", "english.txt"}, Case{"other_plain.pdb", "francais.txt"}}) {
        SCOPED_TRACE(c.db);
        // The export writes its text next to the database, so the database is copied to keep the
        // output out of the test data.
        fs::copy_file(TestData() / "doc" / c.db, Path(c.db));
        // Type 0 stands for no particular type asked for; the test of TestExport below also tries
        // given types.
        EXPECT_EQ(palmdoc::TestExport(Path(c.db), 0), 1);
        EXPECT_EQ(ExportDb(Path(c.db)), WithCrLf(ReadAll(TestData() / "doc" / "texts" / c.text)));
    }
}

TEST_F(DocConvert, TestImportLooksAtNameAndFirstBytes) {
    struct Case {
        const char* name;
        std::string content;
        bool txtonly;
        int expected;
    };
    // Joined from pieces because a literal with a zero inside would be cut there when turned into
    // a string. The zero is at index 5 here and at index 6 in the next one, the two sides of the
    // limit.
    const std::string zero5 = std::string("abcde") + '\0' + "xyz";
    const std::string zero6 = std::string("abcdef") + '\0' + "xyz";
    const Case cases[] = {
        {"a.txt", "\x01\x02", true, 1},  // the name decides
        {"b.TxT", "", true, 1},
        {"c.text", "plain", true, 0},  // txtonly: names only
        {"d.text", "plain\tline\r\n", false, 1},
        {"e.dat", "", false, 1},     // empty files are text
        {"f.dat", zero5, false, 0},  // a zero before position 6
        {"g.dat", zero6, false, 1},
        {"h.dat", "ab\x01", false, 1},  // a short file's last byte is not looked at
        {"i.dat", "ab\x01z", false, 0},
        {"j.dat", "\xe4\xf6\xfc", false, 1},
        {"k.dat", std::string(512, 'a') + "\x01", false, 1},  // only 512 bytes are read
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteAll(Path(c.name), c.content);
        EXPECT_EQ(palmdoc::TestImport(Path(c.name), palmdoc::Options{true, c.txtonly}), c.expected);
    }
    // A file that cannot be opened is refused, unlike an empty one, which is accepted as text.
    EXPECT_EQ(palmdoc::TestImport(Path("missing.dat"), palmdoc::Options{true, false}), 0);
}

TEST_F(DocConvert, TestExportTakesRecordDatabasesOfTypeText) {
    const auto db = ImportText("t.txt", "hello");
    EXPECT_EQ(palmdoc::TestExport(db, 0), 1);
    EXPECT_EQ(palmdoc::TestExport(db, palm::FourChar("TEXt")), 1);
    EXPECT_EQ(palmdoc::TestExport(db, palm::FourChar("DATA")), 0);
    EXPECT_EQ(palmdoc::TestExport(Path("t.txt"), 0), 0);  // not a database

    palm::DbInfo info;
    info.type = palm::FourChar("TEXt");
    info.attributes = 1;  // resource database
    info.SetName("res");
    {
        // The inner block closes the new database before TestExport opens it by its path.
        palm::PalmDbFile r;
        ASSERT_TRUE(r.Create(Path("res.prc"), info, 0));
        r.AddResource("x", 1, palm::FourChar("tSTR"), 1);
    }
    // The type is TEXt as well, so only the resource attribute tells this file from one that can
    // be exported.
    EXPECT_EQ(palmdoc::TestExport(Path("res.prc"), 0), 0);
}

TEST_F(DocConvert, ShortRecordZeroExportsNothing) {
    palm::DbInfo info;
    info.type = palm::FourChar("TEXt");
    info.SetName("short");
    {
        palm::PalmDbFile w;
        ASSERT_TRUE(w.Create(Path("short.pdb"), info, 0));
        // Four bytes reach only as far as the version, without text length or record count. The
        // size is passed separately because the data contains zeros.
        w.AddRecord("\0\2\0\0", 4, 0, 0, 0);
        w.AddRecord("abc", 3, 0, 0, 0);
    }
    std::string out;
    EXPECT_EQ(palmdoc::Export(Path("short.pdb"), out), 0);
    // The failed export still leaves its output file behind, with nothing in it.
    EXPECT_TRUE(fs::exists(Path("short.TXT")));
    EXPECT_EQ(ReadAll(Path("short.TXT")), "");
}

TEST_F(DocConvert, FaultyRecordsOfOtherProgramsExportUpToTheFault) {
    palm::DbInfo info;
    info.type = palm::FourChar("TEXt");
    info.SetName("bad");
    // Version 2, text length 0x1000 = 4096, record count 4 and record size 4096. The count is one
    // more than the text records added below.
    const std::uint8_t header[16] = {0, 2, 0, 0, 0, 0, 0x10, 0, 0, 4, 0x10, 0, 0, 0, 0, 0};
    {
        palm::PalmDbFile w;
        ASSERT_TRUE(w.Create(Path("bad.pdb"), info, 0));
        w.AddRecord(header, sizeof header, 0, 0, 0);
        // The pair 0x80 0x50 has the low bits 0x050: distance 0x50 >> 3 = 10 and length 0 + 3.
        // Only "a" is out by then, so decoding of this record stops and the "b" is not reached.
        const std::uint8_t before_start[] = {'a', 0x80, 0x50, 'b'};  // distance 10 with 1 byte out
        w.AddRecord(before_start, sizeof before_start, 0, 0, 0);
        // The incomplete run gives nothing, not even its "d", so this record adds only "c".
        const std::uint8_t cut[] = {'c', 0x07, 'd'};  // a run of 7 with 1 byte left
        w.AddRecord(cut, sizeof cut, 0, 0, 0);
        Bytes bomb = {'e'};
        // 0x80 0x0F means distance 1 and length 7 + 3 = 10, so each pair repeats the "e" ten
        // times. The record's 60001 bytes would unpack to 300001, which the limit for one decoded
        // record has to cut.
        for (int i = 0; i < 30000; ++i) bomb.insert(bomb.end(), {0x80, 0x0F});
        w.AddRecord(bomb.data(), bomb.size(), 0, 0, 0);
        // Count says 4, only 3 text records exist: the export stops there.
    }
    std::string out;
    ASSERT_EQ(palmdoc::Export(Path("bad.pdb"), out), 1);
    const std::string text = ReadAll(out);
    ASSERT_GT(text.size(), 2u);
    // One letter from each of the first two records shows that a fault ends its own record but not
    // the export.
    EXPECT_EQ(text.substr(0, 2), "ac");
    EXPECT_LE(text.size(), 2 + palmdoc::kMaxDecodedRecord);
    EXPECT_EQ(text.find_first_not_of('e', 2), std::string::npos);
}

TEST(DocLineBreaks, ConversionWithinOneRecord) {
    struct Case {
        std::string in, out;
    };
    // A lone CR, a lone LF and the pair each come out as one CR LF. In "\r\r\n" the first CR gets
    // an LF of its own and the pair stays, giving two breaks. An LF right before a CR is copied
    // bare, and the CR then becomes the pair.
    const Case cases[] = {
        {"a\r\nb", "a\r\nb"}, {"a\rb", "a\r\nb"}, {"a\nb", "a\r\nb"},     {"a\n\rb", "a\n\r\nb"},
        {"\r", "\r\n"},       {"\n", "\r\n"},     {"\r\r\n", "\r\n\r\n"}, {"x", "x"},
    };
    for (const auto& c : cases) {
        std::string out;
        palmdoc::AppendWithLineBreaks(reinterpret_cast<const std::uint8_t*>(c.in.data()), c.in.size(), out);
        EXPECT_EQ(out, c.out) << "input of " << c.in.size() << " bytes";
    }
}

TEST_F(DocConvert, ImportRefusesToOverwriteItsInput) {
    WriteAll(Path("book.PDB"), "just text");
    std::string out;
    // The output path of book.PDB is book.PDB itself. Text-only is off, so the refusal does not
    // hang on the name lacking .txt.
    EXPECT_EQ(palmdoc::Import(Path("book.PDB"), palmdoc::Options{true, false}, out), 0);
    EXPECT_EQ(ReadAll(Path("book.PDB")), "just text");
}

}  // namespace
