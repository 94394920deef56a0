// The container conversions on their own: which files the import takes,
// what the container holds, and what the export writes where.

#include "palmcontainer/convert.h"

#include <gtest/gtest.h>
#include <palmdata/name_creator.h>
#include <palmdata/palm_db_file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "container_template.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary up to the end of the stream, which the default-made iterator `{}` stands for. A
// file that cannot be opened gives an empty string, so a missing file and an empty one look alike
// here.
std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Byte i is (i * 7 + i / 251) modulo 256. Without the second term the bytes would repeat every
// 256, and as 64000 is a multiple of 256 each body would begin alike. With it, byte 0 is 0, byte
// 64000 is 254 and byte 128000 is 253, so bodies that were swapped or written twice show up in a
// comparison.
std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return bytes;
}

std::span<const std::uint8_t> Template() {
    return {container::kTemplate, container::kTemplateSize};
}

// The data are raw bytes held in a std::string, so a comparison covers the full length, zero bytes
// included.
struct Resource {
    palm::FourCharCode type;
    std::uint16_t id;
    std::string data;
};

// Keeps the order of the database, which the tests depend on: they compare resources by position.
// The bytes are copied out of the database, so the list stays valid after `db` is closed or gone.
std::vector<Resource> Resources(const palm::PalmDbFile& db) {
    std::vector<Resource> list;
    for (std::size_t i = 0; i < db.EntryCount(); ++i) {
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        Resource r{};
        db.GetResource(static_cast<int>(i), &data, &size, &r.type, &r.id);
        r.data.assign(reinterpret_cast<const char*>(data), size);
        list.push_back(r);
    }
    return list;
}

// Gives each test a folder of its own under the temporary directory. Process id and test name
// together keep tests apart that run at the same time in several processes.
class Container : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("container_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an ended run with the same process id would otherwise bring old files
        // in, and both conversions refuse to write over a file that exists.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "in");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The unnamed stream is destroyed at the end of its statement, so the bytes are on file before
    // the path is returned. A file of the same name is overwritten.
    std::string Write(const std::string& name, const std::string& bytes) {
        std::ofstream(dir_ / "in" / name, std::ios::binary) << bytes;
        return (dir_ / "in" / name).string();
    }

    // A container database made by hand: the name and the resources given,
    // the creator made from the name unless `creator` is set.
    std::string MakeDb(const std::string& file, const std::string& name,
                       const std::vector<Resource>& resources, palm::FourCharCode creator = 0) {
        palm::DbInfo info;
        info.SetName(name);
        info.attributes = palm::kDbAttrResource;
        info.type = palm::kTypeApplication;
        // Zero means "derive it": the creator then matches the name, as the export demands. A test
        // passes another value to get a database that fails on the creator alone.
        info.creator = creator != 0 ? creator : palm::NameCreator('C', name);
        palm::PalmDbFile db;
        const fs::path path = dir_ / "in" / file;
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns a string.
        EXPECT_TRUE(db.Create(path, info, 0));
        // Resources go in exactly as listed, with gaps, repeated ids and odd orders kept, since
        // several tests are about just those.
        for (const Resource& r : resources) db.AddResource(r.data.data(), r.data.size(), r.type, r.id);
        EXPECT_EQ(db.Close(), 1);
        return path.string();
    }

    fs::path dir_;
};

TEST_F(Container, WhichFilesTheImportTakes) {
    struct Case {
        const char* path;
        const char* list;
        int accepted;
    };
    // The cases below keep bare pointers into this string, so it has to live as long as they do.
    const std::string defaults = container::kDefaultExtensions;
    const Case cases[] = {
        {"/home/u/report.PDF", defaults.c_str(), 1},
        {"song.mp3", defaults.c_str(), 1},
        {"clip.wav", defaults.c_str(), 1},
        {"notes.txt", defaults.c_str(), 0},
        {"backup.zipx", defaults.c_str(), 0},
        {"/home/u.zip/README", defaults.c_str(), 0},  // no dot in the name: the ending is the whole path
        {"README", "", 1},                            // an empty list takes every file
        {"notes.txt", "", 1},
        {"a.tar.gz", ".TAR.GZ", 0},  // the ending is ".GZ", shorter than the item
        {"a.tar.gz", ".gz", 1},      // the list is compared in upper case too
        {"photo.jpeg", ";;.JPEG;", 1},
        {"photo.jpeg", ";;", 0},
    };
    // A name such as song.mp3 is not created by the test, so the answer here comes from the path
    // and the list, not from a file's content.
    for (const Case& c : cases) EXPECT_EQ(container::TestImport(c.path, c.list), c.accepted) << c.path;
}

TEST_F(Container, NameAndCreator) {
    EXPECT_EQ(container::DatabaseNameFor("/a/b/report.pdf"), "report.pdf");
    EXPECT_EQ(container::DatabaseNameFor("report"), "report");
    // The limit is 31 bytes, not characters. In the case of 30 letters and a two-byte character, a
    // cut at 31 would keep half of that character, so the whole of it goes and 30 bytes remain.
    const std::string forty(40, 'n');
    EXPECT_EQ(container::DatabaseNameFor("/x/" + forty), forty.substr(0, 31));
    // A character of more than one byte is not cut in half.
    EXPECT_EQ(container::DatabaseNameFor(std::string(30, 'a') + "\xc3\xa9.doc"), std::string(30, 'a'));
    // The last dot of the file name decides, and dots in folder names do not count: "b.c" stays
    // whole, and README, which has no ending, gets .PRC added.
    EXPECT_EQ(container::ImportOutputPath("/a/b.c/report.pdf"), "/a/b.c/report.PRC");
    EXPECT_EQ(container::ImportOutputPath("/a/b.c/README"), "/a/b.c/README.PRC");
}

// Sizes around the resource size, and the database the import writes.
TEST_F(Container, ImportSplitsTheFileIntoBodies) {
    // The template is itself a resource database. The expected type, attributes, version and
    // resources are read from it, so the test needs no change when the template does.
    palm::PalmDbFile program;
    ASSERT_EQ(program.OpenFromMemory(container::kTemplate, container::kTemplateSize), 1);
    const std::vector<Resource> programResources = Resources(program);
    palm::DbInfo programInfo;
    program.GetDbInfo(&programInfo, nullptr);

    // `bodies` lists the expected body sizes in order. A body holds at most 64000 bytes, so 64001
    // bytes make one full body and one of a single byte, and an empty file makes none.
    struct Case {
        std::size_t size;
        std::vector<std::size_t> bodies;
    };
    const Case cases[] = {
        {0, {}}, {1, {1}}, {64000, {64000}}, {64001, {64000, 1}}, {128001, {64000, 64000, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string bytes = Pattern(c.size);
        const std::string name = "file-" + std::to_string(c.size) + ".zip";
        const std::string input = Write(name, bytes);
        std::string output;
        ASSERT_EQ(container::Import(input, Template(), output), 1);
        EXPECT_EQ(output, (dir_ / "in" / ("file-" + std::to_string(c.size) + ".PRC")).string());

        palm::PalmDbFile db;
        ASSERT_EQ(db.Open(output), 1);
        palm::DbInfo info;
        db.GetDbInfo(&info, nullptr);
        EXPECT_EQ(info.Name(), name);
        EXPECT_EQ(info.creator, palm::NameCreator('C', name));
        EXPECT_EQ(info.type, programInfo.type);
        EXPECT_EQ(info.attributes, programInfo.attributes);
        EXPECT_EQ(info.version, programInfo.version);

        const std::vector<Resource> got = Resources(db);
        // The template's resources come first, then the bodies. This has to stop the test on
        // failure, because the loops below index `got` by these counts.
        ASSERT_EQ(got.size(), programResources.size() + c.bodies.size());
        for (std::size_t i = 0; i < programResources.size(); ++i) {
            const Resource& want = programResources[i];
            EXPECT_EQ(got[i].type, want.type);
            EXPECT_EQ(got[i].id, want.id);
            std::string data = want.data;
            // Three resources differ from the template: the application name and string 1000 carry
            // the file name, string 1100 the size in decimal digits. Adding '\0' puts a real zero
            // byte at the end, so size 64001 gives six bytes.
            if (want.type == container::kTypeAppName && want.id == 1000) data = name + '\0';
            if (want.type == container::kTypeString && want.id == 1000) data = name + '\0';
            if (want.type == container::kTypeString && want.id == 1100) data = std::to_string(c.size) + '\0';
            EXPECT_EQ(got[i].data, data) << palm::FourCharToText(want.type) << " " << want.id;
        }
        // Offset of the next body in the input; it moves on by each body's expected size. Body ids
        // count up from 0.
        std::size_t at = 0;
        for (std::size_t b = 0; b < c.bodies.size(); ++b) {
            const Resource& body = got[programResources.size() + b];
            EXPECT_EQ(body.type, container::kTypeBody);
            EXPECT_EQ(body.id, b);
            EXPECT_EQ(body.data, bytes.substr(at, c.bodies[b]));
            at += c.bodies[b];
        }

        // And back, beside the database.
        fs::create_directories(dir_ / "out" / name);
        // The export writes beside the database, and the "in" folder still holds the input under
        // the very name it would use. A new folder keeps the two from colliding, and the neutral
        // name download.prc shows that the result's name comes from inside the database.
        const fs::path downloaded = dir_ / "out" / name / "download.prc";
        fs::copy_file(output, downloaded);
        EXPECT_EQ(container::TestExport(downloaded.string(), 0), 1);
        std::string back;
        // Starts as true so that the check below passes only if the export itself sets it to
        // false.
        bool renamed = true;
        ASSERT_EQ(container::Export(downloaded.string(), back, renamed), 1);
        EXPECT_FALSE(renamed);
        EXPECT_EQ(back, (dir_ / "out" / name / name).string());
        EXPECT_EQ(ReadAll(back), bytes);
    }
}

TEST_F(Container, LongNameExportsUnderItsFirst31Characters) {
    const std::string forty = "a-forty-character-file-name-for-tests.7z";
    ASSERT_EQ(forty.size(), 40u);
    std::string output;
    ASSERT_EQ(container::Import(Write(forty, "seven"), Template(), output), 1);
    std::string back;
    bool renamed = false;
    ASSERT_EQ(container::Export(output, back, renamed), 1);
    // The name stored in the database was cut to "a-forty-character-file-name-for", so the ending
    // .7z is lost on the way back while the content is whole.
    EXPECT_EQ(fs::path(back).filename(), forty.substr(0, 31));
    EXPECT_EQ(ReadAll(back), "seven");
}

TEST_F(Container, ExportWritesBodiesInDatabaseOrder) {
    // Body 1 stands before body 0, with another resource between them. The export joins bodies as
    // they stand, without sorting by id, and leaves the other resource out.
    const std::string db = MakeDb("order.prc", "order.bin",
                                  {{container::kTypeBody, 1, "second"},
                                   {palm::FourChar("tSTR"), 1000, "order.bin"},
                                   {container::kTypeBody, 0, "first"}});
    std::string back;
    bool renamed = false;
    ASSERT_EQ(container::Export(db, back, renamed), 1);
    EXPECT_EQ(ReadAll(back), "secondfirst");
}

// TestExport takes only whole containers; Export refuses the same ones.
TEST_F(Container, WhatTheExportRefuses) {
    const Resource body0{container::kTypeBody, 0, "x"};
    // Together with body 0 this leaves id 1 missing, which makes the "gap" case.
    const Resource body2{container::kTypeBody, 2, "z"};
    struct Case {
        const char* what;
        std::string file;
        std::uint32_t type;
        int accepted;
    };
    const Case cases[] = {
        {"whole", MakeDb("a.prc", "a.bin", {body0}), 0, 1},
        {"no bodies", MakeDb("e.prc", "e.bin", {}), 0, 1},
        {"type TEXt asked", MakeDb("t.prc", "t.bin", {body0}), palm::FourChar("TEXt"), 1},
        {"type appl asked", MakeDb("p.prc", "p.bin", {body0}), palm::FourChar("appl"), 0},
        {"gap", MakeDb("g.prc", "g.bin", {body0, body2}), 0, 0},
        {"id twice", MakeDb("d.prc", "d.bin", {body0, body0}), 0, 0},
        {"wrong creator", MakeDb("c.prc", "c.bin", {body0}, palm::FourChar("Cxyz")), 0, 0},
        {"not a database", Write("junk.prc", "not a database at all, only text"), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(container::TestExport(c.file, c.type), c.accepted) << c.what;
        // Export has no type argument, so a case that asks for a type has nothing to compare: the
        // "appl" database is a whole container and is refused only for the type asked.
        if (c.type != 0) continue;
        std::string back;
        bool renamed = false;
        EXPECT_EQ(container::Export(c.file, back, renamed), c.accepted) << c.what;
        if (c.accepted == 0) {
            EXPECT_EQ(back, "") << c.what;
        }
    }
    // A record database is no container whatever its creator.
    palm::DbInfo info;
    info.SetName("r.bin");
    // The creator fits the name, so a refusal cannot be put down to the creator.
    info.creator = palm::NameCreator('C', "r.bin");
    palm::PalmDbFile records;
    ASSERT_TRUE(records.Create(dir_ / "in" / "r.pdb", info, 0));
    records.AddRecord("x", 1, 0, 0, 0);
    ASSERT_EQ(records.Close(), 1);
    EXPECT_EQ(container::TestExport((dir_ / "in" / "r.pdb").string(), 0), 0);
}

// A stored name never leads the file out of the download folder.
TEST_F(Container, UnsafeNamesStayInTheFolder) {
    struct Case {
        const char* name;
        const char* file;
    };
    const Case cases[] = {
        {"../escape.txt", ".._escape.txt"},
        {"a/b", "a_b"},
        {"/etc/passwd", "_etc_passwd"},
        {"..", "__"},
        {".", "_"},
        {"", "container"},
        {"tab\there", "tab_here"},
        {"a\\b", "a_b"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets its own numbered folder, so results with equal names, such as the two
        // "a_b", do not block each other.
        const fs::path folder = dir_ / "down" / std::to_string(n++);
        fs::create_directories(folder);
        const std::string db = MakeDb("x.prc", c.name, {{container::kTypeBody, 0, "payload"}});
        // MakeDb puts every database at in/x.prc; moving it makes room for the next case and makes
        // the numbered folder the place the export writes to.
        fs::rename(db, folder / "x.prc");
        std::string back;
        bool renamed = false;
        ASSERT_EQ(container::Export((folder / "x.prc").string(), back, renamed), 1);
        EXPECT_TRUE(renamed);
        EXPECT_EQ(back, (folder / c.file).string());
        EXPECT_EQ(ReadAll(back), "payload");
    }
    // From down/0, "../escape.txt" would land in "down"; the second check looks one folder higher
    // still.
    EXPECT_FALSE(fs::exists(dir_ / "down" / "escape.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "escape.txt"));
}

// Neither direction replaces a file that is there already.
TEST_F(Container, ExistingFilesAreNeverReplaced) {
    const std::string input = Write("paper.pdf", "new bytes");
    // This is exactly the path the import derives from paper.pdf, so its output is already taken.
    Write("paper.PRC", "the user's own database");
    std::string output;
    EXPECT_EQ(container::Import(input, Template(), output), 0);
    EXPECT_EQ(output, "");
    EXPECT_EQ(ReadAll(dir_ / "in" / "paper.PRC"), "the user's own database");

    // A .PRC taken with an empty list would be its own output.
    const std::string prc = MakeDb("game.PRC", "game", {});
    EXPECT_EQ(container::Import(prc, Template(), output), 0);

    // The stored name kept.txt leads the export to a file in the same folder that exists already.
    const std::string db = MakeDb("down.prc", "kept.txt", {{container::kTypeBody, 0, "payload"}});
    Write("kept.txt", "the user's own text");
    bool renamed = false;
    EXPECT_EQ(container::Export(db, output, renamed), 0);
    EXPECT_EQ(ReadAll(dir_ / "in" / "kept.txt"), "the user's own text");
}

TEST_F(Container, TooLargeIsRefusedBeforeWriting) {
    const fs::path big = dir_ / "in" / "huge.zip";
    // resize_file needs an existing file, so one byte is written first.
    std::ofstream(big, std::ios::binary).put('x');
    fs::resize_file(big, container::kMaxFileSize + 1);  // sparse: nothing is really written
    EXPECT_EQ(container::TestImport(big.string(), container::kDefaultExtensions), 0);
    std::string output;
    // Too large has a result of its own, apart from the 0 of the other refusals.
    EXPECT_EQ(container::Import(big.string(), Template(), output), container::kTooLarge);
    EXPECT_FALSE(fs::exists(dir_ / "in" / "huge.PRC"));
    // The limit itself is still accepted: one byte more is refused, exactly kMaxFileSize is taken.
    fs::resize_file(big, container::kMaxFileSize);
    EXPECT_EQ(container::TestImport(big.string(), container::kDefaultExtensions), 1);
}

TEST_F(Container, UnreadableInputWritesNothing) {
    std::string output;
    EXPECT_EQ(container::Import((dir_ / "in" / "missing.zip").string(), Template(), output), 0);
    const std::string input = Write("ok.zip", "data");
    // Three bytes that form no database stand in for the template. The input is readable this
    // time, so the refusal comes from the template, and no .PRC may be left behind.
    const std::uint8_t broken[] = {1, 2, 3};
    EXPECT_EQ(container::Import(input, broken, output), 0);
    EXPECT_FALSE(fs::exists(dir_ / "in" / "ok.PRC"));
}

}  // namespace
