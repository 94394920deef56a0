// The device layer against the virtual handheld, over a real pty and TCP.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "device/device_connection.h"
#include "device/device_info.h"
#include "device/workers.h"
#include "palmdata/db_file_stream.h"
#include "palmdata/icon_cache.h"
#include "palmdata/strings.h"
#include "plink/dlp_requests.h"
#include "plink/socket.h"
#include "sim_fixture.h"

namespace {

using devtest::Pattern;
using devtest::RecordDb;
using devtest::ResourceDb;
using devtest::SimLink;
using devtest::TempFolder;
using devtest::Transport;
namespace fs = std::filesystem;

// Copies the named profile into a new handheld and adds no database itself. FindProfile's result
// is dereferenced unchecked, so the name must be a known profile. The shared pointer lets a test
// put databases in before it connects, look at them afterwards, or serve several connections from
// one handheld.
std::shared_ptr<sim::Handheld> Empty(const char* profile) {
    return std::make_shared<sim::Handheld>(*sim::FindProfile(profile));
}

// Turns a simulated database into a desktop file through the same stream class and naming function
// the device layer uses, and returns the path. The file name follows from the header fields, so
// two databases with the same desktop name in one folder would share a path. The folder is passed
// without a trailing slash.
std::string WriteDbFile(const std::string& folder, const sim::Database& db) {
    palm::DbInfo info;
    info.SetName(db.name);
    info.attributes = db.attributes;
    info.type = db.type;
    info.creator = db.creator;
    info.version = db.version;
    // Fixed, nonzero dates, so that the file's content does not depend on when the test runs.
    info.created = info.modified = 1000000000;
    std::string path = folder + "/" + device::DesktopFileName(device::RowItem(info));
    auto s = palm::DbFileStream::CreateForWriting(path, info);
    if (!db.appInfo.empty()) s->SetAppInfo(db.appInfo.data(), db.appInfo.size());
    for (const auto& r : db.records)
        s->AddRecord(r.data.data(), r.data.size(), r.attributes, r.category, r.id);
    for (const auto& r : db.resources) s->AddResource(r.data.data(), r.data.size(), r.type, r.id);
    // Closing takes the stream over and returns 0 on success. A failed close marks the test as
    // failed, but the path is still returned because EXPECT does not leave the function.
    EXPECT_EQ(palm::DbFileStream::Close(std::move(s)), 0);
    return path;
}

// ---- identification ---------------------------------------------------------

struct IdentifyCase {
    // Must name a profile known to sim::FindProfile; it also becomes the test's name after
    // clean-up in the generator below.
    const char* profile;
    // Expected value of SharedState::cardsSupported once connected.
    bool cards;
    // Expected value of the connection's helperMode flag. In the table it is true for os35-helper
    // alone, while cards is true for os41 and os5 as well.
    bool helperMode;
    // Whether the device description must carry COUNTRY and LANGUAGE lines. False also means the
    // country code has to stay at -1.
    bool localeLines;
};

class Identify : public ::testing::TestWithParam<IdentifyCase> {};

// Connecting alone does the identification: no worker runs here, and what Start leaves in the
// connection and the shared state is compared with the profile the handheld was built from.
TEST_P(Identify, LearnsWhatTheProfileSays) {
    const IdentifyCase& c = GetParam();
    // Unreachable gives a reason when this profile cannot be used over the pty and an empty string
    // when it can, so the case is skipped instead of failed.
    if (std::string why = devtest::Unreachable(c.profile, Transport::kPty); !why.empty()) GTEST_SKIP() << why;
    SimLink link;
    ASSERT_TRUE(link.Start(c.profile, Transport::kPty)) << link.error;
    sim::Profile p = *sim::FindProfile(c.profile);
    const device::SharedState& s = link.state;
    EXPECT_EQ(link.connection->romVersion.load(), p.romVersion);
    EXPECT_EQ(s.cardsSupported, c.cards);
    EXPECT_EQ(link.connection->helperMode.load(), c.helperMode);
    EXPECT_EQ(s.userInfo.UserName(), p.userName);
    EXPECT_EQ(link.connection->storage.ramSize, p.ramSize);
    // Older handhelds have no company and device features: they count as 0.
    auto feature = [&](int n) {
        // Reads the handheld's own feature table as the expected value. Locked hands the lambda's
        // result back, so a plain number leaves the callback and no iterator into the table does.
        return link.handheld->Locked([n](sim::State& st) {
            auto it = st.features.find({palm::kCreatorSystem, std::uint16_t(n)});
            return it == st.features.end() ? 0u : it->second;
        });
    };
    EXPECT_EQ(s.companyId, feature(20));
    EXPECT_EQ(s.deviceId, feature(21));
    EXPECT_EQ(s.halId, feature(22));
    const std::string& d = s.deviceDescription;
    char os[32];
    // The major version is the top byte and the minor version the next four bits: 0x03503000 gives
    // 3 and 5, hence "OS=3.5" and a newline.
    std::snprintf(os, sizeof os, "OS=%u.%u\n", p.romVersion >> 24, (p.romVersion >> 20) & 0xF);
    // Searching backwards from position 0 can match at the very start alone, so this demands that
    // the OS line comes first. The other lines may stand anywhere in the description.
    EXPECT_EQ(d.rfind(os, 0), 0u) << d;
    EXPECT_NE(d.find("DISPLAYDEPTH=" + std::to_string(p.displayDepth) + "\n"), std::string::npos) << d;
    EXPECT_NE(d.find("HALID="), std::string::npos);
    // Compares two booleans, so a line that appears where none is expected fails just as a missing
    // one does.
    EXPECT_EQ(d.find("COUNTRY=") != std::string::npos, c.localeLines) << d;
    EXPECT_EQ(d.find("LANGUAGE=") != std::string::npos, c.localeLines) << d;
    if (c.localeLines) {
        // The state keeps the codes signed, which leaves -1 free to mean that no locale is known;
        // the profile's values are cast to match.
        EXPECT_EQ(s.countryCode, static_cast<std::int32_t>(p.country));
        EXPECT_EQ(s.languageCode, static_cast<std::int32_t>(p.language));
        EXPECT_FALSE(device::LocaleSuffix(s.languageCode, s.countryCode).empty());
    } else {
        // Without a locale the code keeps its -1 and the suffix comes out empty, so no overlay
        // name can be formed from it.
        EXPECT_EQ(s.countryCode, -1);
        EXPECT_EQ(device::LocaleSuffix(s.languageCode, s.countryCode), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, Identify,
                         ::testing::Values(IdentifyCase{"os2-dlp10", false, false, false},
                                           IdentifyCase{"os30", false, false, false},
                                           IdentifyCase{"os35-helper", true, true, true},
                                           IdentifyCase{"os41", true, false, true},
                                           IdentifyCase{"os5", true, false, true},
                                           IdentifyCase{"os5-net", true, false, true}),
                         [](const auto& info) {
                             // Test names in GoogleTest may hold only letters, digits and
                             // underscores, so other characters are replaced: "os2-dlp10" becomes
                             // "os2_dlp10". The names must also stay distinct within the suite.
                             // The cast is there because isalnum is undefined for negative char
                             // values.
                             std::string n = info.param.profile;
                             for (auto& ch : n)
                                 if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(ConnectionNotice, DrawnBelowOs5Only) {
    for (const char* profile : {"os41", "os5"}) {
        SimLink link;
        ASSERT_TRUE(link.Start(profile, Transport::kPty)) << link.error;
        // With an empty item list the delete worker has nothing to delete, so what appears on the
        // screen is the notice and nothing else.
        link.connection->items.Clear();
        EXPECT_EQ(link.Run(device::DeleteDatabasesWorker).first, device::WORKER_REMOVE);
        std::vector<std::string> text = link.handheld->ScreenText();
        if (std::string(profile) == "os5") {
            EXPECT_TRUE(text.empty());
            // No remote call at all may reach an os5 handheld, which is a stronger demand than an
            // empty screen.
            EXPECT_EQ(link.CountRequests("RemoteCall"), 0);
        } else {
            // Two lines of text are expected: the message, at least 50 characters long, and a line
            // of exactly 50 blanks. ASSERT guards the indexing that follows.
            ASSERT_EQ(text.size(), 2u);
            EXPECT_EQ(text[0].rfind("Connection active...", 0), 0u);
            EXPECT_GE(text[0].size(), 50u);
            EXPECT_EQ(text[1], std::string(50, ' '));
        }
        // "options"/"PrintMsg" 0 switches it off.
        link.host.WriteSettingInt("options", "PrintMsg", 0);
        // The second run must add nothing to the screen: the count stays at 2 for os41 and at 0
        // for os5.
        link.Run(device::DeleteDatabasesWorker);
        EXPECT_EQ(link.handheld->ScreenText().size(), text.size());
    }
}

// ---- database list ----------------------------------------------------------

class OverLine : public ::testing::TestWithParam<Transport> {};

// Runs over both transports. The handheld's own name list is the reference, first for RAM and ROM
// together and then for the two parts read one after the other.
TEST_P(OverLine, DatabaseListHasEveryDatabaseOnceInBothParts) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", GetParam())) << link.error;
    link.state.memorySelection = device::kMemoryRam | device::kMemoryRom;
    // Run returns the message the worker ends with and a result number; 0 here stands for a list
    // read without trouble.
    EXPECT_EQ(link.Run(device::ReadDatabaseListWorker), std::make_pair(int(device::WORKER_DBLIST), 0));
    std::vector<std::string> expected = link.handheld->DatabaseNames(true, true);
    ASSERT_EQ(link.state.resultList.size(), expected.size());
    // A multiset keeps repeated names, so a database reported twice shows up as a difference where
    // a set would hide it.
    std::multiset<std::string> got;
    for (std::size_t i = 0; i < link.state.resultList.size(); ++i) {
        // Rows are numbered from 0 in list order. The download tests rely on this index to tie a
        // queued item to its row in the snapshot.
        EXPECT_EQ(link.state.resultList[i].index, static_cast<int>(i));
        got.insert(link.state.resultList[i].info.Name());
    }
    EXPECT_EQ(got, std::multiset<std::string>(expected.begin(), expected.end()));
    // The worker leaves the number of its command among the host's settings, and the fake host
    // keeps integer settings under "section/key".
    EXPECT_EQ(link.host.ints["debug/CurrentCommand"], device::kCommandDatabaseList);

    // The missing part: RAM first, then ROM appended.
    link.state.resultList.clear();
    link.state.memorySelection = device::kMemoryRam;
    link.Run(device::ReadDatabaseListWorker);
    // The list was emptied before the run, so this size counts the RAM part alone.
    std::size_t ram = link.state.resultList.size();
    EXPECT_EQ(ram, link.handheld->DatabaseNames(true, false).size());
    link.state.resultList.clear();
    // The append worker takes the part to read from missingParts, not from memorySelection, which
    // still says RAM here. Its distinct end message tells the receiver to add the rows to those it
    // already shows.
    link.state.missingParts = device::kMemoryRom;
    EXPECT_EQ(link.Run(device::ReadMissingListPartWorker).first, device::WORKER_DBLIST_APPEND);
    EXPECT_EQ(link.state.resultList.size(), link.handheld->DatabaseNames(false, true).size());
    std::vector<std::string> romNames = link.handheld->DatabaseNames(false, true);
    // Together with the equal count above, this shows that the appended rows come from ROM and
    // that no RAM row slipped in.
    for (const auto& row : link.state.resultList)
        EXPECT_NE(std::find(romNames.begin(), romNames.end(), row.info.Name()), romNames.end())
            << row.info.Name();
}

// Both profiles must deliver the full list; what differs is the price. On os5 at most 4 requests
// may cover it, whereas the DLP 1.0 handheld needs at least one request per database.
TEST(DatabaseList, MultiEntryFormNeedsFewerRequests) {
    for (const char* profile : {"os5", "os2-dlp10"}) {
        SimLink link;
        ASSERT_TRUE(link.Start(profile, Transport::kPty)) << link.error;
        link.state.memorySelection = device::kMemoryRam | device::kMemoryRom;
        link.Run(device::ReadDatabaseListWorker);
        std::size_t n = link.handheld->DatabaseNames().size();
        EXPECT_EQ(link.state.resultList.size(), n) << profile;
        int requests = link.CountRequests("ReadDatabaseList");
        if (std::string(profile) == "os5") {
            EXPECT_LE(requests, 4) << requests;
        } else {
            EXPECT_GE(requests, static_cast<int>(n)) << requests;
        }
    }
}

// A one-bitmap icon family: 32 x 32 at 1 bit per pixel, uncompressed.
sim::Bytes IconFamily() {
    // Sixteen bytes come before the bitmap data. The data itself is 32 * 32 / 8 = 128 bytes, so
    // the whole resource has 144; the install test below adds this size into its expected total.
    sim::Bytes b = {0, 32, 0, 32, 0, 4, 0, 0, 1, 1, 0, 0, 0, 0xFF, 0, 0};
    // Alternating bytes give a visible pattern instead of a blank picture: even positions hold
    // 0x0F, odd ones 0xF0.
    for (int i = 0; i < 128; ++i) b.push_back(static_cast<std::uint8_t>(i & 1 ? 0xF0 : 0x0F));
    return b;
}

// ---- download ---------------------------------------------------------------

// Reads the RAM list and puts every database of it into the download's
// snapshot and items.
void ListRamForDownload(SimLink& link) {
    // Comes before the list is read, so that the helper does not count as one more database: the
    // callers compare exact sets of files and rows.
    link.ForgetHelper();
    link.state.memorySelection = device::kMemoryRam;
    link.Run(device::ReadDatabaseListWorker);
    // The download worker looks its items up in the snapshot by row index and puts the files it
    // wrote into resultList. The rows therefore move to the snapshot, and resultList is emptied
    // before the worker starts.
    link.state.downloadSnapshot = link.state.resultList;
    link.state.resultList.clear();
    for (const auto& row : link.state.downloadSnapshot)
        link.connection->items.AddRow(row.index, row.info.Name());
}

TEST_P(OverLine, DownloadWritesDesktopNamesAndSkipsDeletedRecords) {
    auto hh = Empty("os41");
    // Prepared before connecting. Of the four memo records, those with attributes 0x80 and 0x08
    // must be left out, while 0x40 does not keep a record back.
    hh->Locked([](sim::State& s) {
        s.AddDatabase(RecordDb(
            "Memo Pad",
            {{1, 0x00, 1, {'a'}}, {2, 0x80, 0, {'b'}}, {3, 0x08, 0, {'c'}}, {4, 0x40, 2, Pattern(3000, 1)}}));
        s.AddDatabase(ResourceDb("Date Book 5", {{palm::FourChar("code"), 1, Pattern(5000, 2)},
                                                 {palm::FourChar("tAIN"), 1000, {'D', 'B', 0}}}));
        sim::Database pqa = RecordDb("Weather", {{1, 0, 0, {'w'}}}, "pqa ", "clpr");
        // This attribute decides the desktop name: a launchable data database is saved under its
        // plain name with no extension, although it holds records.
        pqa.attributes = palm::kDbAttrLaunchableData;
        s.AddDatabase(pqa);
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", GetParam(), hh)) << link.error;
    ListRamForDownload(link);
    TempFolder dir;
    link.state.targetFolder = dir.path + "/";
    EXPECT_EQ(link.Run(device::DownloadDatabasesWorker).first, device::WORKER_DOWNLOAD);
    EXPECT_TRUE(link.host.errors.empty());
    std::set<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path)) files.insert(e.path().filename().string());
    // An exact set, so an additional or temporary file fails the test too. Blanks become
    // underscores, record databases get .PDB and resource databases .PRC.
    EXPECT_EQ(files, (std::set<std::string>{"Memo_Pad.PDB", "Date_Book_5.PRC", "Weather"}));
    ASSERT_EQ(link.state.resultList.size(), 3u);
    for (const auto& row : link.state.resultList) {
        // A result row describes the file on the desktop, not the database on the handheld, and
        // cardName holds its full path.
        EXPECT_EQ(row.kind, device::RowKind::kCardFile);
        EXPECT_EQ(fs::path(row.cardName).parent_path(), fs::path(dir.path));
    }
    // Deleted and archived records stay behind; the counter still counts them.
    auto memo = palm::DbFileStream::OpenForReading(dir.path + "/Memo_Pad.PDB");
    ASSERT_TRUE(memo);
    // Records 1 and 4 remain out of four, so index 1 in the file is the record with id 4. Its id
    // and category must survive although its position changed.
    ASSERT_EQ(memo->Count(), 2u);
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t uid = 0;
    std::uint8_t attr = 0, cat = 0;
    ASSERT_EQ(memo->ReadRecord(1, &data, &size, &attr, &cat, &uid), 0);
    EXPECT_EQ(uid, 4u);
    EXPECT_EQ(cat, 2);
    EXPECT_EQ(sim::Bytes(data, data + size), Pattern(3000, 1));
    auto book = palm::DbFileStream::OpenForReading(dir.path + "/Date_Book_5.PRC");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->Count(), 2u);
}

TEST(Download, FailureKeepsTheFileThatWasThere) {
    auto hh = Empty("os41");
    hh->Locked([](sim::State& s) {
        return s.AddDatabase(RecordDb("Memo Pad", {{1, 0, 0, Pattern(100, 3)}}));
    });
    sim::SessionOptions options;
    // The simulated handheld answers requests for this one database with an error; the connection
    // itself stays up.
    options.faults.errorDatabase = "Memo Pad";
    options.faults.databaseError = palm::kDlpErrCannotOpen;
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh, options)) << link.error;
    TempFolder dir;
    std::string old = dir.path + "/Memo_Pad.PDB";
    // Stands where the download would write, so that the test can tell whether a failed transfer
    // touches an existing file.
    std::ofstream(old) << "precious";
    palm::DbInfo info;
    info.SetName("Memo Pad");
    // The snapshot is built by hand, without reading a list. The index 7 is what links this row to
    // the item queued below.
    device::RowItem row(info);
    row.index = 7;
    link.state.downloadSnapshot = {row};
    link.connection->items.AddRow(7, "Memo Pad");
    // No snapshot row has index 8, so the worker has to pass over this item. The single error
    // expected below shows that it does so without a message.
    link.connection->items.AddRow(8, "not in the snapshot");
    link.state.targetFolder = dir.path + "/";
    link.Run(device::DownloadDatabasesWorker);
    ASSERT_EQ(link.host.errors.size(), 1u);
    palm::SetStringLanguage(palm::Language::English);
    EXPECT_EQ(link.host.errors[0], device::DeviceErrorMessage(-5, "Memo Pad"));
    palm::ResetStringLanguage();
    // A failed database yields no result row, so nothing is shown as saved.
    EXPECT_TRUE(link.state.resultList.empty());
    std::ifstream in(old);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, "precious");
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir.path)) (void)e, ++entries;
    EXPECT_EQ(entries, 1);  // no temporary file left behind
}

// Databases whose names differ only in what the desktop file name replaces
// once went to one file, the second replacing the first. Saved together,
// each gets a file of its own; the same database asked for twice goes to
// one file.
TEST(Download, LookAlikeNamesGetFilesOfTheirOwn) {
    // Each pair shares one desktop name: both "To Do" and "To_Do" give To_Do.PDB, and the two
    // accented letters both become an underscore, giving Caf_.PDB. The differing seeds make the
    // contents distinct, so a mixed-up file is noticed.
    const std::vector<std::pair<std::string, unsigned>> databases = {
        {"To Do", 21}, {"To_Do", 22}, {"Caf\xE9", 23}, {"Caf\xE8", 24}};
    auto hh = Empty("os41");
    hh->Locked([&](sim::State& s) {
        for (const auto& [name, seed] : databases)
            s.AddDatabase(RecordDb(name, {{1, 0, 0, Pattern(200, seed)}}));
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    ListRamForDownload(link);
    // Queues the first database a second time under the same index, making five items for four
    // databases. Repeats are recognised by what they refer to, not by the file name, which
    // look-alikes share as well.
    const device::RowItem& first = link.state.downloadSnapshot.front();
    link.connection->items.AddRow(first.index, first.info.Name());
    TempFolder dir;
    link.state.targetFolder = dir.path + "/";
    link.Run(device::DownloadDatabasesWorker);
    EXPECT_TRUE(link.host.errors.empty());
    // Keyed by the name stored inside the file, since the desktop file names have lost the very
    // characters that tell the databases apart.
    std::map<std::string, sim::Bytes> saved;
    for (const auto& e : fs::directory_iterator(dir.path)) {
        auto stream = palm::DbFileStream::OpenForReading(e.path());
        ASSERT_TRUE(stream) << e.path();
        const std::uint8_t* data = nullptr;
        std::size_t size = 0;
        std::uint8_t attributes = 0, category = 0;
        std::uint32_t id = 0;
        ASSERT_EQ(stream->ReadRecord(0, &data, &size, &attributes, &category, &id), 0);
        // The bytes are copied before the stream is closed, because data is a pointer handed out
        // by that stream.
        saved[stream->Info().Name()] = sim::Bytes(data, data + size);
        palm::DbFileStream::Close(std::move(stream));
    }
    EXPECT_EQ(saved.size(), databases.size()) << "one file per database";
    for (const auto& [name, seed] : databases) EXPECT_EQ(saved[name], Pattern(200, seed)) << name;
    // The first of two look-alikes gets the plain name and the next a number in front of the
    // extension.
    for (const char* file : {"To_Do.PDB", "To_Do (2).PDB", "Caf_.PDB", "Caf_ (2).PDB"})
        EXPECT_TRUE(fs::exists(fs::path(dir.path) / file)) << file;
}

// An error answer to the read of the application-info block once saved the
// database without it (its categories lost) and reported success.
TEST(Download, AnErrorReadingTheInfoBlockFailsTheDatabase) {
    // The handheld outlives the three connections made to it below, so what the first one installs
    // is still there for the others.
    auto hh = Empty("os41");
    hh->Locked([](sim::State& s) {
        sim::Database db = RecordDb("Memo Pad", {{1, 0, 0, Pattern(100, 3)}});
        db.appInfo = Pattern(64, 9);
        return s.AddDatabase(std::move(db));
    });
    TempFolder dir;
    const std::string old = dir.path + "/Memo_Pad.PDB";
    // Runs one complete connection and download and returns the number of errors with the request
    // log. The link is local, so it is gone before the next one starts. EXPECT is used because
    // ASSERT needs a function that returns void.
    auto download = [&](sim::SessionOptions options) {
        SimLink link;
        EXPECT_TRUE(link.Start("os41", Transport::kPty, hh, options)) << link.error;
        palm::DbInfo info;
        info.SetName("Memo Pad");
        device::RowItem row(info);
        row.index = 0;
        // A snapshot row made by hand avoids a list read, which keeps the sequence of requests
        // short and the same from run to run.
        link.state.downloadSnapshot = {row};
        link.connection->items.AddRow(0, "Memo Pad");
        link.state.targetFolder = dir.path + "/";
        link.Run(device::DownloadDatabasesWorker);
        return std::make_pair(link.host.errors.size(), link.Requests());
    };
    // Which request reads the block, counted as the handheld counts them
    // (after a first connection, which installs the helper: the next ones
    // keep it).
    download({});
    auto [probeErrors, log] = download({});
    ASSERT_EQ(probeErrors, 0u);
    int number = 0, appInfoRequest = 0;
    // The fault option numbers requests from 1 and leaves the Cmp and NetHandshake lines out, so
    // the log has to be counted likewise. For a log of Cmp, one other request and
    // ReadAppInfoBlock, the number is 2, not 3.
    for (const std::string& line : log) {
        if (line.rfind("Cmp", 0) == 0 || line.rfind("NetHandshake", 0) == 0) continue;
        ++number;
        if (line.rfind("ReadAppInfoBlock", 0) == 0) appInfoRequest = number;
    }
    ASSERT_GT(appInfoRequest, 0);

    // Replaces the file the two good downloads wrote, so that "precious" can survive only if the
    // failing one leaves the file alone.
    std::ofstream(old, std::ios::trunc) << "precious";
    sim::SessionOptions options;
    // The number found in the probe run is valid here because the same download on the same
    // handheld sends the same requests up to that point.
    options.faults.errorFlagOnAnswer = appInfoRequest;
    auto [errors, unused] = download(options);
    EXPECT_EQ(errors, 1u) << "the failure is reported";
    std::ifstream in(old);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "precious");
}

// ---- fetch by name ------------------------------------------------------------

int CountContaining(const std::vector<std::string>& log, const std::string& prefix, const std::string& part) {
    // Counts log lines that begin with prefix and hold part anywhere. An empty part is found in
    // any line, so passing "" counts by prefix alone.
    int n = 0;
    for (const std::string& line : log)
        if (line.rfind(prefix, 0) == 0 && line.find(part) != std::string::npos) ++n;
    return n;
}

struct FetchCase {
    const char* profile;
    int fillers;    // databases besides the two asked for
    bool listRead;  // DLP 1.0: no find request, the list is read once
};

class FetchByName : public ::testing::TestWithParam<FetchCase> {};

// A fetch by name once read the handheld's whole database list: 2517
// requests for one database on a handheld with 2500. Each name is now looked
// up on its own; what the handheld lacks is skipped with "Not found".
TEST_P(FetchByName, LooksEachNameUpInAFewRequests) {
    const FetchCase& c = GetParam();
    if (std::string why = devtest::Unreachable(c.profile, Transport::kPty); !why.empty()) GTEST_SKIP() << why;
    auto hh = Empty(c.profile);
    hh->Locked([&c](sim::State& s) {
        // The fillers go in ahead of the two databases asked for, so a walk through the list would
        // have to pass them before finding either.
        for (int d = 0; d < c.fillers; ++d)
            s.AddDatabase(RecordDb("Filler " + std::to_string(d), {{std::uint32_t(d + 1), 0, 0, {1}}}));
        // One live record, one deleted record and an info block of 40 bytes. "Date Book 5" gets no
        // info block, which gives the two names different request sequences.
        sim::Database memo = RecordDb("Memo Pad", {{1, 0, 1, Pattern(900, 1)}, {2, 0x80, 0, {'x'}}});
        memo.appInfo = Pattern(40, 2);
        s.AddDatabase(std::move(memo));
        s.AddDatabase(ResourceDb("Date Book 5", {{palm::FourChar("code"), 1, Pattern(700, 3)}}));
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start(c.profile, Transport::kPty, hh)) << link.error;
    // Drops what connecting logged, so the counts at the end cover the fetch alone.
    link.simulator->ClearRequests();
    // Items are added by name without a row index, as there is no list to refer to. The name the
    // handheld lacks stands in the middle, so the fetch has to go on after it.
    for (const char* name : {"Date Book 5", "No Such Db", "Memo Pad"}) link.connection->items.Add(name);
    TempFolder dir;
    link.state.targetFolder = dir.path + "/";
    EXPECT_EQ(link.Run(device::DownloadNamedDatabasesWorker).first, device::WORKER_DOWNLOAD);
    EXPECT_TRUE(link.host.errors.empty());

    // There is one outcome per requested name, in the order of the request, including the one that
    // failed. The result rows, by contrast, hold the two saved databases only.
    ASSERT_EQ(link.state.outcomes.size(), 3u);
    EXPECT_EQ(link.state.outcomes[0].status, device::ItemStatus::kDone);
    EXPECT_EQ(link.state.outcomes[1].status, device::ItemStatus::kSkipped);
    // DLP errors appear negated in the outcome. A name that is not found counts as skipped and is
    // not reported to the host as an error.
    EXPECT_EQ(link.state.outcomes[1].code, -palm::kDlpErrNotFound);
    EXPECT_EQ(link.state.outcomes[1].row, 1);
    EXPECT_EQ(link.state.outcomes[2].status, device::ItemStatus::kDone);
    ASSERT_EQ(link.state.resultList.size(), 2u);

    auto memo = palm::DbFileStream::OpenForReading(dir.path + "/Memo_Pad.PDB");
    ASSERT_TRUE(memo);
    ASSERT_EQ(memo->Count(), 1u);  // the deleted record stays behind
    const std::uint8_t* block = nullptr;
    std::size_t blockSize = 0;
    memo->GetAppInfo(&block, &blockSize);
    EXPECT_EQ(sim::Bytes(block, block + blockSize), Pattern(40, 2));
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::uint32_t uid = 0;
    std::uint8_t attr = 0, cat = 0;
    ASSERT_EQ(memo->ReadRecord(0, &data, &size, &attr, &cat, &uid), 0);
    EXPECT_EQ(sim::Bytes(data, data + size), Pattern(900, 1));
    EXPECT_EQ(cat, 1);
    auto book = palm::DbFileStream::OpenForReading(dir.path + "/Date_Book_5.PRC");
    ASSERT_TRUE(book);
    EXPECT_EQ(book->Count(), 1u);

    const auto log = link.Requests();
    const int list = link.CountRequests("ReadDatabaseList");
    if (c.listRead) {
        // Without a find request the names have to be resolved from the list, so some list reads
        // are expected; their number grows with the content and has no upper limit here.
        EXPECT_GE(list, 1);
    } else {
        EXPECT_EQ(list, 0);
        EXPECT_EQ(link.CountRequests("FindDatabase"), 3);
        // A database without an info block is not asked for one.
        EXPECT_EQ(CountContaining(log, "ReadAppInfoBlock", ""), 1);
        EXPECT_EQ(link.CountRequests("ReadOpenDatabaseInfo"), 0);
        // Per name found: find, open, one read per entry, close; the name not
        // found: its find. Besides them at most the connection notice.
        const int transfer = (1 + 1 + 2 + 1) + (1 + 1 + 1 + 1 + 1) + 1;
        // Memo Pad takes 5 (find, open, two records, close) and one more for its info block, Date
        // Book 5 takes 4 with its single entry, and the missing name takes 1: 11 in sum. With 2 to
        // spare the limit is 13, however many fillers there are.
        EXPECT_LE(static_cast<int>(log.size()), transfer + 2) << log.size();
    }
}

INSTANTIATE_TEST_SUITE_P(Profiles, FetchByName,
                         ::testing::Values(FetchCase{"os41", 2500, false}, FetchCase{"os5", 300, false},
                                           FetchCase{"os2-dlp10", 40, true}),
                         [](const auto& info) {
                             // Dashes are not allowed in GoogleTest names, so "os2-dlp10" becomes
                             // "os2dlp10".
                             std::string name = info.param.profile;
                             std::erase(name, '-');
                             return name;
                         });

// ---- the on-device helper -----------------------------------------------------

// The helper (some 11 KB) was installed on every connection. It is sent
// only when the handheld lacks it, holds an older version or a copy whose
// install broke off.
TEST(Helper, InstalledOnlyWhenMissingOlderOrIncomplete) {
    // One handheld serves all rounds, so the helper left by one connection is what the next one
    // finds.
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os5"));
    struct Round {
        const char* what;
        std::function<void(sim::Database&)> change;  // on the helper on the handheld; null: none
        bool installed;
    };
    // Returns a copy of the helper, or nothing if it is missing, so the states before and after a
    // connection can be compared at leisure.
    auto helperOnHandheld = [&]() -> std::optional<sim::Database> {
        return hh->FindDatabase("TallowVFSHelper");
    };
    // The order matters, as each round alters the copy the previous round left behind. The version
    // set to 7 must still be 7 afterwards: a newer helper is not replaced by an older one.
    const std::vector<Round> rounds = {
        {"first connection", nullptr, true},
        {"the same version", [](sim::Database&) {}, false},
        {"an older version", [](sim::Database& db) { db.version = 0; }, true},
        {"a newer version", [](sim::Database& db) { db.version = 7; }, false},
        {"an install that broke off",
         [](sim::Database& db) {
             // Drops one resource but sets the version to 1, the one an install leaves. The
             // version alone therefore cannot reveal the broken copy; its content has to be
             // checked as well.
             db.resources.pop_back();
             db.version = 1;
         },
         true},
    };
    bool first = true;
    for (const Round& round : rounds) {
        // The first round has no change function, and calling an empty std::function would throw.
        if (round.change)
            hh->Locked([&](sim::State& s) {
                for (sim::Database& db : s.databases)
                    if (db.name == "TallowVFSHelper") round.change(db);
                return 0;
            });
        // The default content may hold a helper already, so it is removed to make the first
        // connection meet a handheld without one.
        if (first) {
            hh->Locked([](sim::State& s) {
                std::erase_if(s.databases,
                              [](const sim::Database& db) { return db.name == "TallowVFSHelper"; });
                return 0;
            });
            first = false;
        }
        // Taken after the change and before connecting, so "unchanged" below means as this round
        // prepared it, not as the last round left it.
        const auto before = helperOnHandheld();
        SimLink link;
        ASSERT_TRUE(link.Start("os5", Transport::kPty, hh)) << link.error;
        ASSERT_TRUE(link.state.cardsSupported);
        const auto log = link.Requests();
        EXPECT_EQ(CountContaining(log, "CreateDatabase", "TallowVFSHelper"), round.installed ? 1 : 0)
            << round.what;
        // Whether or not an install follows, the check costs a single find request per connection.
        EXPECT_EQ(CountContaining(log, "FindDatabase", "TallowVFSHelper"), 1) << round.what;
        // The link is ended first, so the copy examined next is what the complete connection left
        // behind.
        link.End();
        const auto after = helperOnHandheld();
        ASSERT_TRUE(after) << round.what;
        if (!round.installed) {
            ASSERT_TRUE(before);
            EXPECT_EQ(after->version, before->version) << round.what;
            EXPECT_EQ(after->resources.size(), before->resources.size()) << round.what;
        } else {
            EXPECT_EQ(after->version, 1) << round.what;
        }
    }
}

TEST(Download, CancelKeepsTheOldFileAndShowsNothing) {
    auto hh = Empty("os41");
    std::vector<sim::Record> records;
    for (int i = 0; i < 10; ++i) records.push_back({std::uint32_t(i + 1), 0, 0, Pattern(500, i)});
    hh->Locked([&](sim::State& s) { return s.AddDatabase(RecordDb("Long", records)); });
    sim::SessionOptions options;
    device::DeviceConnection* connection = nullptr;
    int reads = 0;
    // The sink sees each request as it is logged and raises the cancel flag at the second record
    // read, while the worker is in the middle of the transfer. The connection pointer is null
    // until Start has returned, so nothing is cancelled during connecting.
    options.logSink = [&](const std::string& line) {
        if (line.rfind("ReadRecord", 0) == 0 && ++reads == 2 && connection)
            connection->cancelRequested = true;
    };
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh, options)) << link.error;
    connection = link.connection.get();
    TempFolder dir;
    // An earlier download of the same database, which must stay as it is because the new copy is
    // never completed.
    std::ofstream(dir.path + "/Long.PDB") << "old";
    link.state.memorySelection = device::kMemoryRam;
    link.Run(device::ReadDatabaseListWorker);
    link.state.downloadSnapshot = link.state.resultList;
    link.state.resultList.clear();
    link.connection->items.AddRow(0, "Long");
    link.state.targetFolder = dir.path + "/";
    EXPECT_EQ(link.Run(device::DownloadDatabasesWorker).first, device::WORKER_DOWNLOAD);
    // A cancel is neither an error nor a result: no message reaches the host and no row is added.
    EXPECT_TRUE(link.host.errors.empty());
    EXPECT_TRUE(link.state.resultList.empty());
    // The transfer has to stop between records. The exact number is left open, since the flag is
    // raised from outside the worker.
    EXPECT_LT(link.CountRequests("ReadRecord"), 10);
    std::ifstream in(dir.path + "/Long.PDB");
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "old");
    int entries = 0;
    // A single entry in the folder shows that the partly written copy was cleared away too.
    for (auto& e : fs::directory_iterator(dir.path)) (void)e, ++entries;
    EXPECT_EQ(entries, 1);
    EXPECT_FALSE(link.connection->cancelRequested);  // cleared after the worker, as the document does
    EXPECT_EQ(link.connection->items.Cursor(), 1);   // and the list moved past its end
}

// ---- install ----------------------------------------------------------------

TEST_P(OverLine, InstallAddsOneRowAndReplacesWithoutANewRow) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", GetParam(), Empty("os41"))) << link.error;
    // Keeps the helper out of the handheld's RAM list, where the last check expects exactly one
    // database.
    link.ForgetHelper();
    TempFolder dir, icons;
    sim::Database app = ResourceDb("Tool", {{palm::FourChar("code"), 1, Pattern(20000, 4)},
                                            {palm::FourChar("tAIN"), 1000, {'T', 0}},
                                            {palm::FourChar("tAIB"), 1000, IconFamily()}});
    std::string path = WriteDbFile(dir.path, app);
    // For an install, targetFolder is where the icons taken from the application go, not where the
    // databases come from. A folder of its own keeps them apart from the source file.
    link.state.targetFolder = icons.path + "/";
    link.connection->items.Add(path);
    EXPECT_EQ(link.Run(device::InstallFilesWorker).first, device::WORKER_INSTALL);
    EXPECT_TRUE(link.host.errors.empty());
    ASSERT_EQ(link.state.resultList.size(), 1u);
    EXPECT_TRUE(link.state.resultList[0].isNew);
    EXPECT_EQ(link.state.resultList[0].info.Name(), "Tool");
    EXPECT_EQ(link.state.resultList[0].entryCount, 3);
    // The sum of the resource contents without any overhead: 20000 + 2 + 144 = 20146.
    EXPECT_EQ(link.state.resultList[0].totalSize, static_cast<int>(20000 + 2 + IconFamily().size()));
    EXPECT_TRUE(
        fs::exists(icons.path + "/" + palm::IconFileName(palm::FourChar("test"), palm::IconSize::kLarge, 1)));
    auto db = link.handheld->FindDatabase("Tool");
    ASSERT_TRUE(db);
    ASSERT_EQ(db->resources.size(), 3u);
    EXPECT_EQ(db->resources[0].data, Pattern(20000, 4));
    EXPECT_GE(link.connection->bytesTransferred.load(), 20000);
    // The install refreshes the connection's memory figures, so they agree with the handheld
    // without a new connection.
    EXPECT_EQ(link.connection->storage.freeRam, link.handheld->FreeRam());

    link.state.resultList.clear();
    // Installs the same item again without adding it anew; this time the handheld already has a
    // database of that name.
    link.Run(device::InstallFilesWorker);
    EXPECT_TRUE(link.state.resultList.empty());  // replaced: the document keeps its row
    EXPECT_EQ(link.handheld->DatabaseNames(true, false).size(), 1u);
}

TEST(Install, OversizedEntriesAreRefusedBeforeAnythingIsSent) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, Empty("os41"))) << link.error;
    TempFolder dir;
    // The two negative codes tell a record that is too large (-20) from a resource that is too
    // large (-21). The oversized record in "Big" comes second, so looking at the first entry is
    // not enough to refuse the database. "Fits" has a record of 60000 bytes, which must still go
    // through.
    struct Case {
        sim::Database db;
        int expected;
    } cases[] = {
        {RecordDb("Big", {{1, 0, 0, Pattern(10, 1)}, {2, 0, 0, Pattern(70000, 5)}}), -20},
        {ResourceDb("BigApp", {{palm::FourChar("code"), 1, Pattern(65537, 6)}}), -21},
        {RecordDb("Fits", {{1, 0, 0, Pattern(60000, 7)}}), 0},
    };
    for (auto& c : cases) {
        auto stream = palm::DbFileStream::OpenForReading(WriteDbFile(dir.path, c.db));
        ASSERT_TRUE(stream);
        // The log has to be empty after a refusal, so it is cleared just before the call.
        link.simulator->ClearRequests();
        int replaced = -1;
        int result = link.connection->InstallDatabase(*stream, &replaced);
        if (c.expected < 0) {
            EXPECT_EQ(result, c.expected) << c.db.name;
            EXPECT_FALSE(link.handheld->FindDatabase(c.db.name)) << c.db.name;
            // The message may index the log because GoogleTest evaluates what follows the macro
            // only on failure, and then there is at least one request.
            EXPECT_TRUE(link.Requests().empty()) << link.Requests()[0];
        } else {
            EXPECT_GE(result, 0);
            EXPECT_TRUE(link.handheld->FindDatabase(c.db.name));
        }
    }
}

TEST(Install, CancelAfterFirstResourceLeavesNoDatabase) {
    sim::SessionOptions options;
    device::DeviceConnection* connection = nullptr;
    options.logSink = [&](const std::string& line) {
        // Cancels as soon as the first resource write is logged. As in the download test, the
        // pointer is still null while the link is being set up.
        if (line.rfind("WriteResource", 0) == 0 && connection) connection->cancelRequested = true;
    };
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, Empty("os41"), options)) << link.error;
    link.ForgetHelper();
    connection = link.connection.get();
    TempFolder dir;
    std::vector<sim::Resource> resources;
    for (int i = 0; i < 5; ++i)
        resources.push_back({palm::FourChar("code"), std::uint16_t(i), Pattern(2000, i)});
    auto stream = palm::DbFileStream::OpenForReading(WriteDbFile(dir.path, ResourceDb("Half", resources)));
    ASSERT_TRUE(stream);
    // A cancelled install returns 0, not a negative error code. That nothing was installed shows
    // from the handheld: the database created for the transfer has been removed again.
    EXPECT_EQ(link.connection->InstallDatabase(*stream, nullptr), 0);
    EXPECT_EQ(link.CountRequests("WriteResource"), 1);
    EXPECT_FALSE(link.handheld->FindDatabase("Half"));
    // The flag was raised during a direct call, not under a worker, so it is lowered by hand
    // before the link is taken down.
    link.connection->cancelRequested = false;
}

TEST(Install, DatabaseLeftOpenIsClosedAndReplaced) {
    auto hh = Empty("os41");
    hh->Locked([](sim::State& s) { return s.AddDatabase(RecordDb("Busy", {{1, 0, 0, {'o', 'l', 'd'}}})); });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    int forgotten = -1;  // a handle an earlier operation never closed
    // Opens the database through the connection's own socket and leaves it open, so the install
    // meets a database it cannot simply delete and replace.
    ASSERT_GE(plink::DlpOpenDatabase(link.connection->Socket(), 0, plink::kDbModeRead, "Busy", forgotten), 0);
    TempFolder dir;
    auto stream =
        palm::DbFileStream::OpenForReading(WriteDbFile(dir.path, RecordDb("Busy", {{1, 0, 0, {'n'}}})));
    int replaced = 0;
    EXPECT_GE(link.connection->InstallDatabase(*stream, &replaced), 0);
    EXPECT_EQ(replaced, 1);
    // One request closes all open databases at once, as the connection does not know the forgotten
    // handle.
    EXPECT_EQ(link.CountRequests("CloseDatabase all"), 1);
    auto db = link.handheld->FindDatabase("Busy");
    ASSERT_TRUE(db);
    // The record's content tells the copies apart: the old database held "old", the new one a
    // single 'n'.
    EXPECT_EQ(db->records.at(0).data, sim::Bytes{'n'});
}

TEST(Install, BrokenLinkEndsWith4AndSendsNothingMore) {
    // How many requests connecting takes, to cut the line at the second record.
    std::size_t connectRequests;
    {
        // A first connection to an equal handheld measures the set-up. Placing the cut relative to
        // that number makes it fall into the install and not into connecting, whatever the set-up
        // takes.
        SimLink probe;
        ASSERT_TRUE(probe.Start("os41", Transport::kPty, Empty("os41"))) << probe.error;
        connectRequests = probe.Requests().size();
    }
    // The defaults are shared by the whole process, so they are saved here and put back after the
    // install. The short values keep the wait for a dead line to fractions of a second.
    plink::LinkTimeouts saved = plink::LinkDefaultTimeouts();
    plink::LinkDefaultTimeouts().padpAck = 150;
    plink::LinkDefaultTimeouts().padpAttempts = 2;
    plink::LinkDefaultTimeouts().padpReceive = 400;
    plink::LinkDefaultTimeouts().padpRead = 400;
    sim::SessionOptions options;
    // delete, create, the first records, then the line goes dead.
    options.faults.hangUpAtRequest = static_cast<int>(connectRequests) + 4;
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, Empty("os41"), options)) << link.error;
    link.ForgetHelper();
    TempFolder dir;
    std::vector<sim::Record> records;
    for (int i = 0; i < 4; ++i) records.push_back({std::uint32_t(i + 1), 0, 0, Pattern(1000, i)});
    auto stream = palm::DbFileStream::OpenForReading(WriteDbFile(dir.path, RecordDb("Cut", records)));
    int result = link.connection->InstallDatabase(*stream, nullptr);
    // Put back ahead of the checks, since a failing ASSERT among them would leave the function.
    plink::LinkDefaultTimeouts() = saved;
    EXPECT_EQ(result, 4);
    // Guards the next check: back() must not be called on an empty log.
    ASSERT_FALSE(link.Requests().empty());
    EXPECT_EQ(link.Requests().back(), "WriteRecord -> hung up");
    EXPECT_EQ(link.CountRequests("DeleteDatabase"), 1);  // no clean-up sent over a dead line
}

TEST(Install, MemoPadInfoBlockIsPaddedAboveDlp10Only) {
    for (const char* profile : {"os41", "os2-dlp10"}) {
        // Goes on to the next profile instead of skipping the test, so the other one is still
        // checked.
        if (!devtest::Unreachable(profile, Transport::kPty).empty()) continue;
        SimLink link;
        ASSERT_TRUE(link.Start(profile, Transport::kPty, Empty(profile))) << link.error;
        TempFolder dir;
        sim::Database memo = RecordDb("MemoDB", {{1, 0, 0, {'x', 0}}}, "DATA", "memo");
        memo.appInfo = Pattern(276, 8);
        auto stream = palm::DbFileStream::OpenForReading(WriteDbFile(dir.path, memo));
        ASSERT_GE(link.connection->InstallDatabase(*stream, nullptr), 0);
        auto db = link.handheld->FindDatabase("MemoDB");
        ASSERT_TRUE(db);
        sim::Bytes expected = Pattern(276, 8);
        // Above DLP 1.0 the block of 276 bytes arrives as 282, the six additional bytes being
        // zero. The DLP 1.0 handheld gets the 276 bytes unchanged. The round trip below has to
        // allow for this.
        if (std::string(profile) == "os41") expected.resize(282, 0);
        EXPECT_EQ(db->appInfo, expected) << profile;
    }
}

TEST(Install, ResetRulesAndShortcutsAttribute) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, Empty("os41"))) << link.error;
    TempFolder dir;
    // Clears the handheld's reset request, installs one database and returns whether a reset was
    // then asked for. Clearing first lets each database be judged on its own, although all share
    // one connection.
    auto install = [&](const sim::Database& db) {
        link.handheld->Locked([](sim::State& s) { return s.resetRequested = false; });
        auto stream = palm::DbFileStream::OpenForReading(WriteDbFile(dir.path, db));
        EXPECT_GE(link.connection->InstallDatabase(*stream, nullptr), 0);
        return link.handheld->Locked([](sim::State& s) { return s.resetRequested; });
    };
    // The counterexample: an ordinary record database must not ask for a reset, while each of the
    // databases that follow must.
    EXPECT_FALSE(install(RecordDb("Plain", {{1, 0, 0, {'p'}}})));
    // The blank at the end belongs to the database name, and the search in the request log below
    // includes it.
    EXPECT_TRUE(install(RecordDb("Graffiti ShortCuts ", {{1, 0, 0, {'g'}}}, "macr", "graf")));
    bool openFlagSent = false;
    for (const auto& line : link.Requests())
        if (line.rfind("CreateDatabase", 0) == 0 && line.find("Graffiti ShortCuts ") != std::string::npos)
            openFlagSent = line.find("attributes=0x8") != std::string::npos;
    EXPECT_TRUE(openFlagSent);
    EXPECT_TRUE(install(ResourceDb("Patch", {{palm::FourChar("code"), 1, {'c'}}}, "code", "ptch")));
    EXPECT_TRUE(install(ResourceDb(
        "Booter", {{palm::FourChar("code"), 1, {'c'}}, {palm::FourChar("boot"), 1, {'b'}}}, "libr", "boot")));
    sim::Database resetter = RecordDb("Resetter", {{1, 0, 0, {'r'}}});
    // Combines two bits: the reset bit asks for the reset, and the read-only bit must not arrive
    // on the handheld.
    resetter.attributes = palm::kDbAttrReset | palm::kDbAttrReadOnly;
    EXPECT_TRUE(install(resetter));
    EXPECT_FALSE(link.handheld->FindDatabase("Resetter")->attributes & palm::kDbAttrReadOnly);
}

TEST(Install, WorkerReportsAnUnreadableFileAndGoesOn) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, Empty("os41"))) << link.error;
    TempFolder dir, icons;
    std::string bad = dir.path + "/broken.pdb";
    // These 14 bytes are fewer than a header needs, so opening the file fails before anything
    // could be sent to the handheld.
    std::ofstream(bad) << "not a database";
    std::string good = WriteDbFile(dir.path, RecordDb("Good", {{1, 0, 0, {'g'}}}));
    // The unreadable file comes first, so the row for the good one proves that the worker went on
    // after the error.
    link.connection->items.Add(bad);
    link.connection->items.Add(good);
    link.state.targetFolder = icons.path + "/";
    link.Run(device::InstallFilesWorker);
    ASSERT_EQ(link.host.errors.size(), 1u);
    palm::SetStringLanguage(palm::Language::English);
    // The box says what is wrong with the file, not a DLP error text.
    EXPECT_EQ(link.host.errors[0], bad + "\n\nError: " + bad +
                                       " cannot be installed: not a valid database file: the file is shorter "
                                       "than the 78-byte header");
    palm::ResetStringLanguage();
    EXPECT_EQ(link.state.resultList.size(), 1u);
}

// ---- delete, attributes, user ----------------------------------------------

TEST(Delete, RemovesAndReportsWhatIsNotThere) {
    auto hh = Empty("os41");
    hh->Locked([](sim::State& s) { return s.AddDatabase(RecordDb("Old", {{1, 0, 0, {'o'}}})); });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    link.connection->items.Add("Old");
    // Comes second, so one database is really deleted before the error. The failure is reported by
    // name and adds no row.
    link.connection->items.Add("Missing");
    EXPECT_EQ(link.Run(device::DeleteDatabasesWorker).first, device::WORKER_REMOVE);
    ASSERT_EQ(link.state.resultList.size(), 1u);
    EXPECT_EQ(link.state.resultList[0].Name(), "Old");
    // The result row names a database that no longer exists, so it carries -1 in place of a
    // creation date.
    EXPECT_EQ(link.state.resultList[0].info.created, -1);
    EXPECT_FALSE(link.handheld->FindDatabase("Old"));
    ASSERT_EQ(link.host.errors.size(), 1u);
    EXPECT_NE(link.host.errors[0].find("Missing"), std::string::npos);
}

TEST(Attributes, OnlyTheBackupBitChanges) {
    auto hh = Empty("os41");
    hh->Locked([](sim::State& s) { return s.AddDatabase(RecordDb("Notes", {{1, 0, 0, {'n'}}})); });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    link.ForgetHelper();
    link.state.memorySelection = device::kMemoryRam;
    link.Run(device::ReadDatabaseListWorker);
    ASSERT_EQ(link.state.resultList.size(), 1u);
    device::RowItem row = link.state.resultList[0];
    // Sets two bits the database does not have yet. The backup bit must arrive and the hidden bit
    // must not, which shows that the worker does not copy the attributes as a whole.
    row.info.attributes |= palm::kDbAttrBackup | palm::kDbAttrHidden;
    palm::DbInfo ghost;
    ghost.SetName("Ghost");
    // For this worker resultList is the input, holding the rows with the wanted attributes; the
    // rows it really changed come back in changedRows.
    link.state.resultList = {row, device::RowItem(ghost)};
    // Set here on behalf of the code that normally starts the worker. Afterwards the event must be
    // cleared and workerFinished set, so that anyone waiting for the end can go on.
    link.state.backgroundWorkerRunning.Set();
    EXPECT_EQ(link.Run(device::ChangeAttributesWorker).first, device::WORKER_ATTRIBUTES);
    EXPECT_FALSE(link.state.backgroundWorkerRunning.TryWait());
    EXPECT_TRUE(link.state.workerFinished.TryWait());
    ASSERT_EQ(link.state.changedRows.size(), 1u);  // a database that cannot be opened is skipped silently
    EXPECT_TRUE(link.state.changedRows[0].detailsLoaded);
    EXPECT_TRUE(link.host.errors.empty());
    auto db = link.handheld->FindDatabase("Notes");
    EXPECT_TRUE(db->attributes & palm::kDbAttrBackup);
    EXPECT_FALSE(db->attributes & palm::kDbAttrHidden);
    EXPECT_EQ(db->type, palm::FourChar("DATA"));
}

TEST(UserInfo, WriteUserInfoSendsTheName) {
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty)) << link.error;
    // The worker takes the name from the shared state, so it has to be there before the worker
    // runs.
    link.state.userInfo.SetUserName("New Owner");
    EXPECT_EQ(link.Run(device::WriteUserInfoWorker), std::make_pair(int(device::WORKER_GENERAL), 0));
    EXPECT_EQ(link.handheld->User().UserName(), "New Owner");
}

// ---- details ----------------------------------------------------------------

TEST(Details, SizesNamesOverlaysAndIcons) {
    auto hh = Empty("os41");
    hh->Locked([](sim::State& s) {
        s.AddDatabase(ResourceDb("Clock",
                                 {{palm::FourChar("tAIN"), 1000, {'C', 'l', 'o', 'c', 'k', 0}},
                                  {palm::FourChar("code"), 1, Pattern(300, 1)}},
                                 "appl", "cloc"));
        // The two overlays carry the application's name plus a language and country suffix. Only
        // the one that fits the handheld's locale may supply a title.
        s.AddDatabase(
            ResourceDb("Clock_deDE", {{palm::FourChar("tAIN"), 1000, {'U', 'h', 'r', 0}}}, "ovly", "cloc"));
        s.AddDatabase(ResourceDb("Clock_frFR", {{palm::FourChar("tAIN"), 1000, {'H', 0}}}, "ovly", "cloc"));
        s.AddDatabase(RecordDb("Data", {{1, 0, 0, Pattern(1000, 2)}}));
        s.AddDatabase(ResourceDb("Painter", {{palm::FourChar("tAIB"), 1000, IconFamily()}}, "appl", "pntr"));
        // A query application: its title lies in the info block.
        sim::Database pqa = RecordDb("Weather", {{1, 0, 0, {'w'}}}, "pqa ", "clpr");
        pqa.attributes = palm::kDbAttrLaunchableData;
        pqa.appInfo = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'v', '1', 0, 3, 'W', 't', 'h', 'r', 0, 0, 0, 0, 0, 0};
        s.AddDatabase(pqa);
        return 0;
    });
    SimLink link;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh)) << link.error;
    // Overrides what connecting has read. The codes 2 and 8 select the suffix deDE, so the title
    // is taken from Clock_deDE and Clock_frFR stays without one.
    link.state.languageCode = 2;  // as a German handheld reports
    link.state.countryCode = 8;
    link.state.memorySelection = device::kMemoryRam;
    link.Run(device::ReadDatabaseListWorker);
    // The details worker fills in the rows of detailsList where they stand, so the same list is
    // read back after the run.
    link.state.detailsList = link.state.resultList;
    TempFolder icons;
    link.state.targetFolder = icons.path + "/";
    EXPECT_EQ(link.Run(device::ReadDetailsWorker), std::make_pair(int(device::WORKER_DETAILS), 0));
    std::map<std::string, device::RowItem> rows;
    for (const auto& r : link.state.detailsList) {
        EXPECT_TRUE(r.detailsLoaded);
        rows.emplace(r.info.Name(), r);
    }
    EXPECT_EQ(rows.at("Clock").appName, "Clock");
    EXPECT_EQ(rows.at("Clock_deDE").appName, "Uhr");
    EXPECT_EQ(rows.at("Clock_frFR").appName, "");  // not the handheld's language
    EXPECT_EQ(rows.at("Data").entryCount, 1);
    // A lower bound, because the size the handheld reports may include overhead beyond the 1000
    // bytes of the record.
    EXPECT_GE(rows.at("Data").totalSize, 1000);
    EXPECT_EQ(rows.at("Data").appName, "");
    EXPECT_EQ(rows.at("Weather").appName, "Wthr");
    // Icon files are keyed by the creator code, which is why Painter was given one of its own.
    std::uint32_t key = palm::FourChar("pntr");
    EXPECT_TRUE(fs::exists(icons.path + "/" + palm::IconFileName(key, palm::IconSize::kLarge, 1)));
}

TEST(Details, LostLinkEndsTheWorkerWithFlag1) {
    auto hh = Empty("os41");
    hh->Locked([](sim::State& s) {
        for (int i = 0; i < 6; ++i) s.AddDatabase(RecordDb("Db" + std::to_string(i), {{1, 0, 0, {'x'}}}));
        return 0;
    });
    sim::SessionOptions options;
    SimLink link;
    // Shortened before the link starts and restored once the worker is back. With the handheld
    // gone, each wait would otherwise run to its full default length.
    plink::LinkTimeouts saved = plink::LinkDefaultTimeouts();
    plink::LinkDefaultTimeouts().padpAck = 200;
    plink::LinkDefaultTimeouts().padpAttempts = 2;
    plink::LinkDefaultTimeouts().padpReceive = 500;
    plink::LinkDefaultTimeouts().padpRead = 500;
    plink::LinkDefaultTimeouts().defaultRead = 500;
    ASSERT_TRUE(link.Start("os41", Transport::kPty, hh, options)) << link.error;
    link.state.memorySelection = device::kMemoryRam;
    link.Run(device::ReadDatabaseListWorker);
    link.state.detailsList = link.state.resultList;
    // The handheld goes away before the details are read.
    link.simulator->Stop();
    auto result = link.Run(device::ReadDetailsWorker);
    plink::LinkDefaultTimeouts() = saved;
    EXPECT_EQ(result, std::make_pair(int(device::WORKER_DETAILS), 1));
    // The first row is marked as loaded although the link was already dead, while the last one is
    // untouched: the worker gives up instead of waiting for a timeout on each of the six rows.
    EXPECT_TRUE(link.state.detailsList[0].detailsLoaded);
    EXPECT_FALSE(link.state.detailsList.back().detailsLoaded);  // the loop stopped
}

// ---- round trip -------------------------------------------------------------

TEST(RoundTrip, DefaultContentComesBackIdentical) {
    TempFolder first, second;
    std::vector<std::string> names;
    // Reads the list for the given memory part, queues every row and downloads it, then returns
    // how many files were written. Both lists are cleared first because the second link comes here
    // with the items of its install still queued.
    auto downloadAll = [&](SimLink& link, const std::string& folder, int memory) {
        link.state.resultList.clear();
        link.state.memorySelection = memory;
        link.Run(device::ReadDatabaseListWorker);
        link.state.downloadSnapshot = link.state.resultList;
        link.state.resultList.clear();
        link.connection->items.Clear();
        for (const auto& row : link.state.downloadSnapshot)
            link.connection->items.AddRow(row.index, row.info.Name());
        link.state.targetFolder = folder + "/";
        link.Run(device::DownloadDatabasesWorker);
        return link.state.resultList.size();
    };
    std::size_t count;
    {
        // The block ends the first link before the second one starts, so the files on the desktop
        // are all that passes from one handheld to the other.
        SimLink a;
        ASSERT_TRUE(a.Start("os41", Transport::kPty)) << a.error;
        count = downloadAll(a, first.path, device::kMemoryRam | device::kMemoryRom);
        EXPECT_EQ(count, a.handheld->DatabaseNames().size());
        EXPECT_TRUE(a.host.errors.empty()) << a.host.errors[0];
    }
    ASSERT_GT(count, 0u);
    {
        SimLink b;
        ASSERT_TRUE(b.Start("os41", Transport::kTcp, Empty("os41"))) << b.error;
        // Keeps the icons written by the install out of the folder being read and later compared.
        TempFolder icons;
        b.state.targetFolder = icons.path + "/";
        for (const auto& e : fs::directory_iterator(first.path)) b.connection->items.Add(e.path().string());
        b.Run(device::InstallFilesWorker);
        EXPECT_TRUE(b.host.errors.empty()) << b.host.errors[0];
        // Databases that came from ROM are installed into RAM like the others, so reading RAM
        // alone must give the full count again.
        EXPECT_EQ(downloadAll(b, second.path, device::kMemoryRam), count);
    }
    // Files are paired by name, so the second download also has to arrive at the same desktop
    // names.
    for (const auto& e : fs::directory_iterator(first.path)) {
        std::string name = e.path().filename().string();
        auto x = palm::DbFileStream::OpenForReading(e.path());
        auto y = palm::DbFileStream::OpenForReading(second.path + "/" + name);
        ASSERT_TRUE(x && y) << name;
        EXPECT_EQ(x->Info().Name(), y->Info().Name());
        EXPECT_EQ(x->Info().type, y->Info().type) << name;
        EXPECT_EQ(x->Info().creator, y->Info().creator) << name;
        EXPECT_EQ(x->Info().version, y->Info().version) << name;
        const std::uint8_t *ax = nullptr, *ay = nullptr;
        std::size_t sx = 0, sy = 0;
        x->GetAppInfo(&ax, &sx);
        y->GetAppInfo(&ay, &sy);
        // A MemoDB info block shorter than 282 bytes is lengthened during the install, so the two
        // copies rightly differ. A block that already has this size is compared like any other.
        bool memoPadded = x->Info().Name() == "MemoDB" && sx < 282;
        if (!memoPadded) {
            EXPECT_EQ(sim::Bytes(ax, ax + sx), sim::Bytes(ay, ay + sy)) << name;
        }
        // ASSERT, because the loop reads both files with the same index.
        ASSERT_EQ(x->Count(), y->Count()) << name;
        for (std::size_t i = 0; i < x->Count(); ++i) {
            const std::uint8_t *dx = nullptr, *dy = nullptr;
            std::size_t nx = 0, ny = 0;
            if (x->IsResource()) {
                palm::FourCharCode tx = 0, ty = 0;
                std::uint16_t ix = 0, iy = 0;
                ASSERT_EQ(x->ReadResource(int(i), &dx, &nx, &tx, &ix), 0);
                sim::Bytes bx(dx, dx + nx);
                ASSERT_EQ(y->ReadResource(int(i), &dy, &ny, &ty, &iy), 0);
                EXPECT_EQ(tx, ty);
                EXPECT_EQ(ix, iy);
                EXPECT_EQ(bx, sim::Bytes(dy, dy + ny)) << name << " " << i;
            } else {
                std::uint8_t ax2 = 0, ay2 = 0, cx = 0, cy = 0;
                std::uint32_t ux = 0, uy = 0;
                ASSERT_EQ(x->ReadRecord(int(i), &dx, &nx, &ax2, &cx, &ux), 0);
                sim::Bytes bx(dx, dx + nx);
                ASSERT_EQ(y->ReadRecord(int(i), &dy, &ny, &ay2, &cy, &uy), 0);
                EXPECT_EQ(cx, cy);
                EXPECT_EQ(ux, uy) << name << " " << i;
                EXPECT_EQ(bx, sim::Bytes(dy, dy + ny)) << name << " " << i;
            }
        }
    }
}

// Runs each OverLine test twice, once per transport, with the transport's name as the suffix of
// the test name.
INSTANTIATE_TEST_SUITE_P(Lines, OverLine, ::testing::Values(Transport::kPty, Transport::kTcp),
                         [](const auto& info) { return std::string(devtest::TransportName(info.param)); });

}  // namespace
