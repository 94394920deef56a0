// Card file operations against the virtual handheld: by DLP card requests
// (OS 4) and through the on-device helper (OS 3.5), with the helper's code
// and with the handheld's built-in helper answers.

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "card_sim_util.h"
#include "device/card_workers.h"
#include "helper_modes.h"
#include "platform/utf8_path.h"
#include "sim_fixture.h"

namespace {

namespace fs = std::filesystem;
using devtest::HelperMode;
using devtest::ModeLink;
using devtest::SimLink;
using devtest::TempFolder;
using devtest::Transport;
using namespace cardtest;

// Runs the device layer's card workers against a simulated handheld and then looks at both ends,
// the card tree inside the simulator and the files in a temporary desktop folder. Most tests are
// parameterised: a route picks the handheld profile and helper mode, and the fixture connects and
// reads the volume table before the body starts. A body fills the link's state and item list, runs
// one worker, and checks the result rows, the reported errors and the stored bytes. State and
// items persist between runs within a test, so a second worker needs them set or cleared again.
struct Route {
    const char* profile;
    bool helper;
    HelperMode mode = HelperMode::kCode;
};

// Pairs both profiles with each helper mode, so the DLP route is also run under each mode. The
// mode given by the struct's default is overwritten here.
std::vector<Route> Routes() {
    std::vector<Route> routes;
    for (HelperMode mode : devtest::kHelperModes)
        for (Route r : {Route{"os41", false}, Route{"os35-helper", true}}) {
            r.mode = mode;
            routes.push_back(r);
        }
    return routes;
}

// Each test gets a fresh link, so files one test puts on the card or deletes from it don't show in
// the next.
class CardOps : public ::testing::TestWithParam<Route> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(link.Start(GetParam().profile, Transport::kPty)) << link.error;
        // Makes sure the connection really took the route the parameter names. Without this a
        // helper test could pass by way of DLP requests and prove nothing about the helper.
        ASSERT_EQ(link.connection->helperMode.load(), GetParam().helper);
        // The table has to be read before the next check and before the test bodies, which take
        // their volume reference from the state. A reference of 0 means there is no card to work
        // on.
        device::ReadVolumeTable(link.state, *link.connection);
        ASSERT_NE(device::CurrentVolumeRef(link.state), 0);
    }
    sim::Handheld& hh() { return *link.handheld; }
    // Replaces the worker's item list and sets it back to its start. The clearing matters in tests
    // that run several workers, since names left from the previous run would be processed again.
    void Items(std::initializer_list<std::string> items) {
        link.connection->items.Clear();
        for (const auto& i : items) link.connection->items.Add(i);
        link.connection->items.Rewind();
    }

    // Databases "To Do" and "To_Do", made on the handheld and copied to the
    // card's root together.
    void CopyLookAlikesToTheRoot() {
        link.state.workerCardFolder = "/";
        link.state.downloadSnapshot.clear();
        link.connection->items.Clear();
        int index = 0;
        // The two names differ only in the blank, and both give the file name To_Do.PDB. The order
        // counts: "To Do" is item 0 and "To_Do" is item 1, which is how the tests read the
        // outcomes.
        for (const char* name : {"To Do", "To_Do"}) {
            hh().Locked([&](sim::State& s) {
                return s.AddDatabase(devtest::RecordDb(name, {{1, 0, 0, {'x'}}}));
            });
            device::RowItem row;
            row.info.SetName(name);
            // The row in the snapshot and the entry in the item list carry the same index, which
            // ties the name to be copied to its database information.
            row.index = index;
            link.state.downloadSnapshot.push_back(row);
            link.connection->items.AddRow(index++, name);
        }
        link.Run(device::CopyToCardWorker);
    }

    // The parameter is already set when the fixture is constructed, so a member initialiser may
    // use it. The link is only started later, in SetUp.
    ModeLink link{GetParam().mode};
};

// A folder that has vanished is no error: the worker falls back to the root, writes "/" back into
// the state and returns flag 0. Callers must therefore read workerCardFolder again after a
// listing.
TEST_P(CardOps, ListingAFolderThatIsGoneListsTheRoot) {
    link.state.workerCardFolder = "/No/Such/Folder";
    auto [code, flag] = link.Run(device::ListCardFolderWorker);
    EXPECT_EQ(code, device::WORKER_CARD_FOLDER);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(link.state.workerCardFolder, "/");
    ASSERT_FALSE(link.state.resultList.empty());
    EXPECT_NE(link.state.resultList.front().Name(), "..") << "the root has no parent entry";
    // One pass checks the order: once a file has been seen, a later folder breaks it. Folder,
    // file, folder fails at the third row, while folder, folder, file passes.
    bool foldersFirst = true, seenFile = false;
    for (const auto& row : link.state.resultList) {
        if (!row.IsFolder())
            seenFile = true;
        else if (seenFile)
            foldersFirst = false;
    }
    EXPECT_TRUE(foldersFirst);

    // Emptied so that the front row examined below can only come from the second listing, not from
    // the root's.
    link.state.resultList.clear();
    link.state.workerCardFolder = "/PALM";
    link.Run(device::ListCardFolderWorker);
    ASSERT_FALSE(link.state.resultList.empty());
    EXPECT_EQ(link.state.resultList.front().Name(), "..");
}

// Uploads to one card path three times, with 150000, 5 and 0 bytes, so that each later file is
// shorter than the one it replaces. The return value is the number of bytes written, or a negative
// code on failure.
TEST_P(CardOps, UploadCreatesMissingParentsAndOverwritesExactly) {
    TempFolder desk;
    const std::string file = desk.path + "/app.prc";
    WriteDesktopFile(file, std::string(150000, 'x'));  // three 64000-byte blocks
    // Starts at -1, which is neither answer, so the check for 0 proves that the upload set it.
    int existed = -1;
    int written = device::UploadFileToCard(*link.connection, device::CurrentVolumeRef(link.state),
                                           "/NewTop/Launcher/", "app.prc", file, &existed);
    // The blocks are 64000, 64000 and 22000 bytes. The last one is partly filled, so both the
    // repeated full block and the remainder are covered.
    EXPECT_EQ(written, 150000);
    EXPECT_EQ(existed, 0);
    EXPECT_TRUE(CardFolderExists(hh(), 0, "/NewTop"));
    EXPECT_TRUE(CardFolderExists(hh(), 0, "/NewTop/Launcher"));
    EXPECT_EQ(CardFile(hh(), 0, "/NewTop/Launcher/app.prc")->size(), 150000u);

    // A shorter file overwrites from the start and leaves nothing of the old one.
    WriteDesktopFile(file, "short");
    written = device::UploadFileToCard(*link.connection, device::CurrentVolumeRef(link.state),
                                       "/NewTop/Launcher/", "app.prc", file, &existed);
    EXPECT_EQ(written, 5);
    EXPECT_EQ(existed, 1);
    auto bytes = CardFile(hh(), 0, "/NewTop/Launcher/app.prc");
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "short");

    WriteDesktopFile(file, "");
    // Zero bytes written is a success here, not a failure. The old content must go even though
    // there is no block to send.
    EXPECT_EQ(device::UploadFileToCard(*link.connection, device::CurrentVolumeRef(link.state),
                                       "/NewTop/Launcher/", "app.prc", file, &existed),
              0);
    EXPECT_TRUE(CardFile(hh(), 0, "/NewTop/Launcher/app.prc")->empty())
        << "a 0-byte file empties the card file";

    // A desktop file that can't be read gives -10 instead of a byte count. The null last argument
    // shows that a caller may leave out the answer about an existing file.
    EXPECT_EQ(device::UploadFileToCard(*link.connection, device::CurrentVolumeRef(link.state), "/", "x",
                                       desk.path + "/missing", nullptr),
              -10);
}

TEST_P(CardOps, DownloadCreatesEachFolderBeforeItsFiles) {
    TempFolder desk;
    link.state.workerCardFolder = "/";
    link.state.targetFolder = desk.path;
    // Each folder stands before what it contains, and the folders are items in their own right.
    // That is why four result rows are expected although only two files are saved.
    Items({"Documents", "Documents/Notes", "Documents/Notes/todo.txt", "Documents/readme.txt"});
    auto [code, flag] = link.Run(device::DownloadCardFilesWorker);
    EXPECT_EQ(code, device::WORKER_DOWNLOAD);
    EXPECT_TRUE(link.host.errors.empty()) << link.host.errors.front();
    EXPECT_TRUE(fs::is_directory(desk.path + "/Documents/Notes"));
    auto todo = CardFile(hh(), 0, "/Documents/Notes/todo.txt");
    EXPECT_EQ(ReadDesktopFile(desk.path + "/Documents/Notes/todo.txt"),
              std::string(todo->begin(), todo->end()));
    EXPECT_EQ(link.state.resultList.size(), 4u);

    EXPECT_TRUE(link.host.errors.empty());
}

// Desktop folders named beyond ASCII (UTF-8 here, wide names on Windows):
// a file goes up from one and comes down into another.
TEST_P(CardOps, DesktopFoldersBeyondAsciiBothWays) {
    TempFolder desk;
    // The two bytes are one letter in UTF-8. Paths built from these strings go through
    // PathFromUtf8, because on Windows a narrow string given to a filesystem path is read in the
    // system's code page, which would name another folder.
    const std::string from = desk.path + "/Ordner \xC5\x82", into = desk.path + "/Ziel \xC5\x82";
    ASSERT_TRUE(fs::create_directory(platform::PathFromUtf8(from)));
    ASSERT_TRUE(fs::create_directory(platform::PathFromUtf8(into)));
    WriteDesktopFile(platform::PathFromUtf8(from + "/note.txt"), "from the desktop");
    link.state.workerCardFolder = "/";
    link.state.targetFolder = "/";
    // An upload item is a full desktop path, while the download items further down are card paths
    // relative to workerCardFolder.
    Items({from + "/note.txt"});
    link.Run(device::UploadToCardWorker);
    EXPECT_TRUE(link.host.errors.empty()) << link.host.errors.front();
    auto note = CardFile(hh(), 0, "/note.txt");
    ASSERT_TRUE(note);
    EXPECT_EQ(std::string(note->begin(), note->end()), "from the desktop");

    link.state.targetFolder = into;
    // The Documents folder isn't listed as an item of its own, so the download has to create it on
    // the desktop before it can save readme.txt.
    Items({"note.txt", "Documents/readme.txt"});
    link.Run(device::DownloadCardFilesWorker);
    EXPECT_TRUE(link.host.errors.empty()) << link.host.errors.front();
    EXPECT_EQ(ReadDesktopFile(platform::PathFromUtf8(into + "/note.txt")), "from the desktop");
    auto readme = CardFile(hh(), 0, "/Documents/readme.txt");
    ASSERT_TRUE(readme);
    EXPECT_EQ(ReadDesktopFile(platform::PathFromUtf8(into + "/Documents/readme.txt")),
              std::string(readme->begin(), readme->end()));
}

// A large file cancelled while it moves (the cancel comes with the second
// block the handheld serves): no desktop file, no error box.
TEST_P(CardOps, CancelledDownloadLeavesNoFile) {
    // The fixture's link was started without a log sink. This test needs its own session options
    // and a card prepared beforehand, so it ends that link and starts another.
    link.End();
    sim::SessionOptions options;
    // The sink is built before the connection exists, so the pointer stays null until the link has
    // started. Both atomics are declared ahead of the new link and so outlive it, which the sink's
    // references to them require.
    std::atomic<device::DeviceConnection*> connection{nullptr};
    std::atomic<int> reads{0};
    options.logSink = [&](const std::string& line) {
        // A card read shows in the log under one of two texts, so a single sink serves both
        // routes.
        bool read =
            line.find("CardFileRead") != std::string::npos || line.find("action=71 ") != std::string::npos;
        // The count rises only on reads, and the cancel is requested at exactly the second one.
        // The first block has then been served, and the download is stopped part way instead of
        // before it began.
        if (read && ++reads == 2 && connection.load()) connection.load()->cancelRequested = true;
    };
    auto handheld = sim::Handheld::WithDefaultContent(*sim::FindProfile(GetParam().profile));
    AddCardFile(*handheld, 0, "/", "big.bin", sim::Bytes(1'000'000, 7));
    ModeLink cancelling(GetParam().mode);
    ASSERT_TRUE(cancelling.Start(GetParam().profile, Transport::kPty, handheld, options)) << cancelling.error;
    connection = cancelling.connection.get();
    device::ReadVolumeTable(cancelling.state, *cancelling.connection);
    TempFolder desk;
    cancelling.state.workerCardFolder = "/";
    cancelling.state.targetFolder = desk.path;
    cancelling.connection->items.Add("big.bin");
    cancelling.connection->items.Rewind();
    cancelling.Run(device::DownloadCardFilesWorker);
    // Proves that the cancel point was reached. Otherwise the missing file could just mean that
    // the download never got going.
    EXPECT_GE(reads.load(), 2);
    EXPECT_FALSE(fs::exists(desk.path + "/big.bin"));
    // Stricter than the line before: a partial file left under a temporary name would fail here
    // too.
    EXPECT_TRUE(fs::is_empty(desk.path));
    EXPECT_TRUE(cancelling.host.errors.empty());
}

TEST_P(CardOps, NamesThatWouldLeaveTheFolderAreRefused) {
    TempFolder desk;
    // The target is a folder inside the temporary one, so a name that climbs one level would land
    // in desk.path, where the checks can see it and where it is removed afterwards.
    fs::create_directory(desk.path + "/target");
    AddCardFile(hh(), 0, "/", "../escaped.txt", {'x'});
    AddCardFile(hh(), 0, "/", "..", {'y'});
    link.state.workerCardFolder = "/";
    link.state.targetFolder = desk.path + "/target";
    // The third name goes down before it climbs: target/Documents/../../escaped2.txt ends up
    // beside target. A check of the first component alone would let it through.
    Items({"../escaped.txt", "..", "Documents/../../escaped2.txt"});
    link.Run(device::DownloadCardFilesWorker);
    EXPECT_FALSE(fs::exists(desk.path + "/escaped.txt"));
    EXPECT_FALSE(fs::exists(desk.path + "/escaped2.txt"));
    EXPECT_TRUE(fs::is_empty(desk.path + "/target"));
    EXPECT_EQ(link.host.errors.size(), 3u) << "each refusal is reported";
    // Refused items add no result row, and three errors for three items show that one refusal
    // doesn't stop the rest.
    EXPECT_TRUE(link.state.resultList.empty());
}

TEST_P(CardOps, FolderCreateMoveRenameAttributesAndDelete) {
    auto ref = device::CurrentVolumeRef(link.state);
    // What workerCardFolder means depends on the worker: here it is the folder to create, for the
    // move it is the destination, and for the attribute change and the delete it is the folder
    // holding the named items.
    link.state.workerCardFolder = "/Made";
    link.Run(device::NewCardFolderWorker);
    EXPECT_TRUE(CardFolderExists(hh(), 0, "/Made"));

    link.state.workerCardFolder = "/Made/";
    Items({"/Documents/readme.txt"});
    link.Run(device::MoveIntoSubfolderWorker);
    EXPECT_TRUE(CardFile(hh(), 0, "/Made/readme.txt"));
    EXPECT_FALSE(CardFile(hh(), 0, "/Documents/readme.txt"));

    device::RowItem row("readme.txt", 0);
    row.cardAttributes = palm::kCardAttrHidden | palm::kCardAttrArchive;
    row.newName = "renamed.txt";
    link.state.workerCardFolder = "/Made";
    // For this worker resultList is input: the row carries the present name, the wanted attributes
    // and the new name. The finished row comes back in changedRows under the new name.
    link.state.resultList = {row};
    link.state.changedRows.clear();
    link.Run(device::ChangeCardAttributesWorker);
    ASSERT_FALSE(link.state.changedRows.empty());
    EXPECT_EQ(link.state.changedRows.back().Name(), "renamed.txt");
    auto attrs = hh().Locked([](sim::State& s) {
        auto* n = NodeAt(s.volumes[0].root, "/Made/renamed.txt");
        return n ? n->attributes : 0xFFFFFFFFu;
    });
    EXPECT_EQ(attrs & 0x22u, 0x22u);

    link.state.workerCardFolder = "/";
    // Still holds the input row of the attribute change, which would spoil the count of deleted
    // items below.
    link.state.resultList.clear();
    // The file comes before its folder, so the folder is empty when its turn comes.
    Items({"Made/renamed.txt", "Made"});
    link.Run(device::DeleteCardFilesWorker);
    EXPECT_FALSE(CardFolderExists(hh(), 0, "/Made"));
    EXPECT_EQ(link.state.resultList.size(), 2u);
    // Errors from all the workers run above gather in one list, so this single loop reports a
    // failure of any step.
    for (const auto& e : link.host.errors) ADD_FAILURE() << e;
    EXPECT_GT(link.state.volumes[0].totalBytes, 0u) << "sizes refreshed";
    (void)ref;
}

TEST_P(CardOps, DetailsReadTypeAndCreatorOfDatabaseFilesOnly) {
    AddCardFile(hh(), 0, "/", "X.TXT", sim::Bytes(100, 'a'));
    // A database header takes 78 bytes, with the type at offset 60. These 72 bytes are all 'a', so
    // a reader that didn't check the length would report the type "aaaa".
    AddCardFile(hh(), 0, "/", "tiny.pdb", sim::Bytes(72, 'a'));
    link.state.workerCardFolder = "/";
    link.state.detailsList = {device::RowItem("PALM", device::kCardAttrFolder), device::RowItem("X.TXT", 0),
                              device::RowItem("tiny.pdb", 0)};
    // The default card holds a real .prc in /PALM/Launcher.
    link.state.detailsList.push_back(device::RowItem("PALM/Launcher/CardSolitaire.prc", 0));
    link.state.backgroundWorkerRunning.Set();
    link.Run(device::ReadCardDetailsWorker);
    const auto& rows = link.state.detailsList;
    // Rows that yield no type count as loaded too, the folder included. The flag says that the row
    // has been dealt with, not that it is a database.
    for (const auto& r : rows) EXPECT_TRUE(r.detailsLoaded) << r.Name();
    EXPECT_EQ(rows[1].totalSize, 100);
    EXPECT_EQ(rows[1].info.type, 0u) << "not a database file name";
    EXPECT_EQ(rows[2].info.type, 0u) << "72 bytes are no database";
    EXPECT_EQ(rows[3].info.type, palm::FourChar("appl"));
    EXPECT_NE(rows[3].info.modified, 0);
}

TEST_P(CardOps, CopiesBetweenMainMemoryAndCard) {
    link.state.workerCardFolder = "/";
    // Export a RAM database to the card, delete it in RAM, import it again.
    auto names = hh().DatabaseNames(true, false);
    ASSERT_FALSE(names.empty());
    auto db = hh().FindDatabase("AddressDB");
    ASSERT_TRUE(db);
    device::RowItem row;
    row.info.SetName("AddressDB");
    row.info.attributes = db->attributes;
    row.index = 0;
    link.state.downloadSnapshot = {row};
    link.connection->items.Clear();
    link.connection->items.AddRow(0, "AddressDB");
    link.Run(device::CopyToCardWorker);
    ASSERT_TRUE(CardFile(hh(), 0, "/AddressDB.PDB")) << (link.host.errors.empty() ? "" : link.host.errors[0]);
    hh().Locked([](sim::State& s) {
        // With the database gone from main memory, finding it again below can only be the work of
        // the import.
        std::erase_if(s.databases, [](const sim::Database& d) { return d.name == "AddressDB"; });
        return 0;
    });
    Items({"AddressDB.PDB"});
    link.Run(device::CopyToMainMemoryWorker);
    auto back = hh().FindDatabase("AddressDB");
    // Lists the requests sent over the link when the import has failed. It must stand before the
    // assertion, which ends the test.
    if (!back)
        for (const auto& r : link.Requests()) ADD_FAILURE() << r;
    ASSERT_TRUE(back);
    EXPECT_EQ(back->records.size(), db->records.size());
}

// Two databases whose names give one file name, copied to one card folder
// together: each gets a file of its own.
TEST_P(CardOps, LookAlikeNamesCopiedToTheCardKeepAFileEach) {
    CopyLookAlikesToTheRoot();
    EXPECT_TRUE(link.host.errors.empty()) << link.host.errors[0];
    EXPECT_TRUE(CardFile(hh(), 0, "/To_Do.PDB"));
    EXPECT_TRUE(CardFile(hh(), 0, "/To_Do (2).PDB"));
}

// A card file already at the destination, of another case and other
// content: the handheld refuses that copy, the error names the card path,
// the file stays as it was, and the look-alike beside it is copied still.
TEST_P(CardOps, CopyToCardKeepsAFileAlreadyThere) {
    // The number in "(2)" only keeps the names of one batch apart; it isn't used to dodge a file
    // already on the card. So "To Do" still asks for To_Do.PDB and fails, and "To_Do" keeps its
    // numbered name although the plain one was never written.
    const sim::Bytes kept = {'n', 'o', 't', 'e', 's'};
    AddCardFile(hh(), 0, "/", "to_do.pdb", kept);
    CopyLookAlikesToTheRoot();
    ASSERT_EQ(link.host.errors.size(), 1u);
    EXPECT_NE(link.host.errors[0].find("/To_Do.PDB"), std::string::npos) << link.host.errors[0];
    EXPECT_NE(link.host.errors[0].find("already exists"), std::string::npos) << link.host.errors[0];
    ASSERT_EQ(link.state.outcomes.size(), 2u);
    EXPECT_EQ(link.state.outcomes[0].status, device::ItemStatus::kFailed);
    EXPECT_EQ(link.state.outcomes[1].status, device::ItemStatus::kDone);
    EXPECT_EQ(CardFile(hh(), 0, "/to_do.pdb"), kept);
    EXPECT_TRUE(CardFile(hh(), 0, "/To_Do (2).PDB"));
}

TEST_P(CardOps, FormatAndLabel) {
    // The worker takes the new label from the state's volume entry, so the check has to ask the
    // handheld itself. Formatting comes last because it empties the card.
    link.state.volumes[0].label = "Renamed";
    link.Run(device::SetVolumeLabelWorker);
    EXPECT_EQ(hh().Locked([](sim::State& s) { return s.volumes[0].label; }), "Renamed");
    auto [code, flag] = link.Run(device::FormatCardWorker);
    EXPECT_EQ(code, device::WORKER_FORMAT);
    EXPECT_EQ(flag, 1);
    EXPECT_TRUE(hh().Locked([](sim::State& s) { return s.volumes[0].root.children.empty(); }));
}

// Test names must be unique and made of letters, digits and underscores, so the route and the mode
// are joined without a separator.
INSTANTIATE_TEST_SUITE_P(Routes, CardOps, ::testing::ValuesIn(Routes()), [](const auto& info) {
    return std::string(info.param.helper ? "Helper" : "Dlp") + devtest::HelperModeName(info.param.mode);
});

TEST(CardOpsNoCard, EveryCommandReportsCardNotPresent) {
    SimLink link;
    ASSERT_TRUE(link.Start("os2-dlp10", Transport::kPty)) << link.error;
    link.state.currentVolume = -1;  // the worker reads the table and finds no volume
    auto [code, flag] = link.Run(device::ListCardFolderWorker);
    EXPECT_EQ(code, device::WORKER_CARD_FOLDER);
    // Flag 1 marks the failed listing; a listing that succeeds, even by falling back to the root,
    // returns 0.
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(link.host.errors.size(), 1u);
    EXPECT_NE(link.host.errors[0].find("Card not present"), std::string::npos) << link.host.errors[0];
}

}  // namespace

namespace {

// Connecting to a handheld with cards installs the helper application from
// the data folder; one without cards is left alone.
TEST(Helper, InstalledOnConnectingToHandheldsWithCards) {
    for (const char* profile : {"os41", "os2-dlp10"}) {
        // The test makes the handheld itself and shares it with the link, so it can ask it
        // afterwards. No worker is run, so the installation must have happened within Start.
        auto hh = std::make_shared<sim::Handheld>(*sim::FindProfile(profile));
        SimLink link;
        ASSERT_TRUE(link.Start(profile, Transport::kPty, hh)) << link.error;
        EXPECT_EQ(hh->HelperInstalled(), std::string(profile) == "os41") << profile;
    }
}

}  // namespace
