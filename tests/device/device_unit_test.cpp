// Parts of the device layer that need no line: work lists, file names,
// language and country texts, port and speed tables, the error text.

#include <gtest/gtest.h>

#include "device/desktop_names.h"
#include "device/device_connection.h"
#include "device/device_info.h"
#include "device/row_item.h"
#include "device/shared_state.h"
#include "device/work_list.h"
#include "device/workers.h"
#include "palmdata/strings.h"

namespace {

using device::RowItem;
using device::WorkList;

// The cursor is -1 in a new list, an index while it stands on a text, and Count() once it has run
// past the end; Current is empty at both extremes.
TEST(WorkList, CursorFollowsAddAdvanceRewindAndClear) {
    WorkList list;
    EXPECT_EQ(list.Cursor(), -1);
    EXPECT_FALSE(list.Current());
    list.Rewind();
    EXPECT_EQ(list.Cursor(), -1);  // rewinding an empty list leaves no current text

    list.Add("a");
    EXPECT_EQ(list.Cursor(), 0);  // the first text becomes current
    list.Add("b");
    EXPECT_EQ(*list.Current(), "a");
    // The cursor moves from 0 to 1 here while the call returns 2, so the return value is not the
    // new cursor.
    EXPECT_EQ(list.Advance(), 2);
    EXPECT_EQ(*list.Current(), "b");
    list.Advance();
    EXPECT_EQ(list.Cursor(), 2);  // one past the last text
    EXPECT_FALSE(list.Current());
    list.Advance();
    EXPECT_EQ(list.Cursor(), 2);   // never further
    EXPECT_FALSE(list.Current());  // ... and nothing until rewound
    list.Rewind();
    EXPECT_EQ(*list.Current(), "a");

    // The Rewind above has put the cursor on 0. With Count() at 0 that is already past the end, so
    // an emptied list has cursor 0 where a new one has -1, and Current is empty in both.
    list.Clear();
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(list.Cursor(), 0);  // Clear leaves the cursor
    EXPECT_FALSE(list.Current());
}

// Fills the four fields that file naming looks at and leaves the rest of DbInfo at its defaults.
// Type and creator are four-character codes, so a shorter one such as "pqa " is padded with a
// space.
palm::DbInfo Db(const char* name, std::uint32_t attributes, const char* type, const char* creator) {
    palm::DbInfo info;
    info.SetName(name);
    info.attributes = attributes;
    info.type = palm::TextToFourChar(type);
    info.creator = palm::TextToFourChar(creator);
    return info;
}

TEST(DesktopFileName, FollowsTheNameAndKindOfTheDatabase) {
    struct Case {
        palm::DbInfo info;
        const char* expected;
    } cases[] = {
        {Db("Memo Pad", 0x0000, "DATA", "memo"), "Memo_Pad.PDB"},
        {Db("Date Book 5", 0x0001, "appl", "PDat"), "Date_Book_5.PRC"},
        {Db("Weather", 0x0200, "pqa ", "clpr"), "Weather"},
        // Launchable data that is not a query application keeps .PDB.
        {Db("Weather", 0x0200, "pqa ", "xxxx"), "Weather.PDB"},
        {Db("Weather", 0x0000, "pqa ", "clpr"), "Weather.PDB"},
        // Path characters and bytes above 0x7F never reach the file name.
        {Db("../x/y\\z", 0, "DATA", "test"), "___x_y_z.PDB"},
        {Db("Caf\xe9 M\xfcnchen", 0, "DATA", "test"), "Caf__M_nchen.PDB"},
    };
    // In the cases above, attribute bit 0x0001 selects .PRC, and the extension is dropped only
    // when bit 0x0200, type "pqa " and creator "clpr" come together. Replacement is one underscore
    // per character: "../" becomes three, and the byte 0xE9 with the space after it becomes two.
    for (const auto& c : cases) EXPECT_EQ(device::DesktopFileName(RowItem(c.info)), c.expected) << c.expected;
    // A row built from a name and card attributes is a file already, so its space and its
    // extension stay as they are.
    EXPECT_EQ(device::DesktopFileName(RowItem("photo 1.jpg", 0)), "photo 1.jpg");
}

// Databases saved together into one folder: names that give one desktop
// file name, also in another case (a card or a memory stick ignores it),
// and names already in the folder.
TEST(DesktopNames, EveryDatabaseOfOneFolderGetsAFileOfItsOwn) {
    // One object serves all the cases, and a name it has given out counts as taken from then on.
    // The expected numbers therefore depend on the order of the cases.
    device::DesktopNames names;
    // Reserved in lower case, so that "Archive" below collides with it and becomes "Archive (2)".
    // Without an extension the number goes at the very end; otherwise it goes before the dot.
    names.Reserve("archive");
    // A RowItem made from a DbInfo starts with index -1. The helper sets a real index, so that a
    // case can stand for another database or, by repeating index 0, for the same row asked about
    // twice.
    auto row = [](palm::DbInfo info, int index) {
        RowItem r(info);
        r.index = index;
        return r;
    };
    struct Case {
        RowItem row;
        const char* preferred;
        const char* expected;
    } cases[] = {
        {row(Db("To Do", 0, "DATA", "test"), 0), "", "To_Do.PDB"},
        {row(Db("To_Do", 0, "DATA", "test"), 1), "", "To_Do (2).PDB"},
        {row(Db("TO DO", 0, "DATA", "test"), 2), "", "TO_DO (3).PDB"},
        {row(Db("To Do", 0, "DATA", "test"), 0), "", "To_Do.PDB"},           // the same row again
        {row(Db("To Do", 0x0002, "DATA", "test"), 3), "", "To_Do (4).PDB"},  // a ROM one of that name
        {row(Db("Archive", 0x0200, "pqa ", "clpr"), 4), "", "Archive (2)"},
        {row(Db("Weather", 0x0200, "pqa ", "clpr"), 5), "Weather (7)", "Weather (7)"},
        {row(Db("Memo", 0x0000, "DATA", "test"), 6), "To_Do.PDB", "Memo.PDB"},  // taken: not preferred
    };
    // A preferred name wins while it is free, as "Weather (7)" does although plain "Weather" is
    // free too. When it is taken, the name is built from the database itself.
    for (const auto& c : cases) EXPECT_EQ(names.Assign(c.row, c.preferred), c.expected) << c.expected;
    EXPECT_TRUE(names.IsTaken("WEATHER (7)"));
}

TEST(RowItem, ConstructorsAndWorkerAssignment) {
    // Index and total size start at -1, meaning not known yet, which keeps them apart from a real
    // index 0 or an empty database.
    RowItem db(Db("MemoDB", 0, "DATA", "memo"));
    EXPECT_EQ(db.kind, device::RowKind::kDatabase);
    EXPECT_EQ(db.index, -1);
    EXPECT_EQ(db.totalSize, -1);
    EXPECT_EQ(db.Name(), "MemoDB");

    RowItem card("DCIM", device::kCardAttrFolder);
    EXPECT_TRUE(card.IsFolder());
    EXPECT_EQ(card.info.created, -1);
    EXPECT_EQ(card.Name(), "DCIM");

    // The marker carries a name, with type 0 and a modification date of -1 in place of real
    // database details.
    RowItem marker = RowItem::RemovalMarker("Old");
    EXPECT_EQ(marker.Name(), "Old");
    EXPECT_EQ(marker.info.type, 0u);
    EXPECT_EQ(marker.info.modified, -1);

    // Both rows start as copies of one database and then get different data sizes, 77 and 90, so
    // the last check shows which side won.
    RowItem docRow = db;
    docRow.dataSize = 77;
    RowItem workerRow = db;
    workerRow.totalSize = 100;
    workerRow.dataSize = 90;
    workerRow.appName = "Memos";
    docRow.AssignFromWorker(workerRow);
    EXPECT_EQ(docRow.totalSize, 100);
    EXPECT_EQ(docRow.appName, "Memos");
    EXPECT_EQ(docRow.dataSize, 77);  // the document keeps its data size
}

// Codes without a table entry come out as two hex digits: language 26 is 0x1a and country 40 is
// 0x28. Languages use lower-case digits and countries upper-case ones, which is why country 58 is
// checked as "3A".
TEST(DeviceInfo, LanguageAndCountryTexts) {
    EXPECT_EQ(device::LanguageText(0), "en");
    EXPECT_EQ(device::LanguageText(2), "de");
    EXPECT_EQ(device::LanguageText(7), "ne");
    EXPECT_EQ(device::LanguageText(26), "1a");
    EXPECT_EQ(device::CountryText(0), "AU");
    EXPECT_EQ(device::CountryText(23), "US");
    EXPECT_EQ(device::CountryText(32), "TW");
    EXPECT_EQ(device::CountryText(40), "28");
    EXPECT_EQ(device::CountryText(58), "3A");
    EXPECT_EQ(device::LocaleSuffix(0, 23), "_enUS");
    EXPECT_EQ(device::LocaleSuffix(2, 8), "_deDE");
    // One unknown code, given as a negative number, empties the whole suffix; a half suffix such
    // as "_US" is not produced.
    EXPECT_EQ(device::LocaleSuffix(-1, 23), "");
    EXPECT_EQ(device::LocaleSuffix(0, -1), "");
}

TEST(DeviceInfo, MediaNamesAndRomVersion) {
    EXPECT_EQ(device::MediaName(palm::FourChar("sdig")), "Secure Digital");
    EXPECT_EQ(device::MediaName(palm::FourChar("mstk")), "Memory Stick");
    // An unknown medium shows its four-character code in parentheses.
    EXPECT_EQ(device::MediaName(palm::FourChar("xyzw")), "(xyzw)");
    // The text comes from the top four hex digits: 0, 4, 1, 0 give major 04, minor 1 and fix 0.
    // The 3 in the next digit is not shown.
    EXPECT_EQ(device::RomVersionText(0x04103000), "4.1.0");
    EXPECT_EQ(device::RomVersionText(0x05200000), "5.2.0");
    EXPECT_EQ(device::RomVersionText(0x10000000), "10.0.0");  // the high digit counts tens
}

TEST(DeviceInfo, DialogValues) {
    device::SharedState state;
    state.sysInfo.locale = 0x00020008;
    state.languageCode = 2;
    state.countryCode = 8;
    state.sysInfo.romVersion = 0x03503000;
    state.companyId = palm::FourChar("Palm");
    state.deviceId = palm::FourChar("m500");
    state.userInfo.SetUserName("Alice");
    palm::CardInfo storage;
    storage.ramSize = 8 * 1024 * 1024;
    // 3071 bytes is one short of 3 KB, so the expected "2 KB" proves that the size is rounded
    // down. An exact 2048 would pass with any rounding.
    storage.freeRam = 2048 + 1023;
    device::DeviceInfoValues v = device::GetDeviceInfoValues(state, storage);
    EXPECT_EQ(v.locale, "0x00020008 (de DE)");
    EXPECT_EQ(v.romVersion, "3.5.0");
    // The hex number is the same code byte by byte: P is 50, a is 61, l is 6c and m is 6d.
    EXPECT_EQ(v.company, "Palm (0x50616c6d)");
    EXPECT_EQ(v.device, "Palm - m500 (0x6d353030)");
    EXPECT_EQ(v.deviceType, "Palm (0x50616c6d) - m500 (0x6d353030)");
    EXPECT_EQ(v.memory, "2 KB of 8192 KB");
    EXPECT_EQ(v.userName, "Alice");
    EXPECT_FALSE(v.hasPassword);
    EXPECT_EQ(v.lastSync, "");  // no date: empty
}

TEST(ConnectionSettings, PortAndSpeedTables) {
    // Settings 0 to 11 map to COM ports numbered one higher, so 9 is COM10. Values outside 0 to
    // 14, on either side, fall back to COM1.
    EXPECT_EQ(device::PortNameFromSetting(0), "COM1");
    EXPECT_EQ(device::PortNameFromSetting(9), "COM10");
    EXPECT_EQ(device::PortNameFromSetting(11), "COM12");
    EXPECT_EQ(device::PortNameFromSetting(12), "USB");
    EXPECT_EQ(device::PortNameFromSetting(13), "IRDA");
    EXPECT_EQ(device::PortNameFromSetting(14), "NET");
    EXPECT_EQ(device::PortNameFromSetting(15), "COM1");
    EXPECT_EQ(device::PortNameFromSetting(-1), "COM1");
    // Unknown speed settings, here 7 and -1, give 57600, the same as setting 3 and not the 9600 of
    // setting 0.
    const std::pair<int, std::int32_t> speeds[] = {{0, 9600},   {1, 19200},  {2, 38400},
                                                   {3, 57600},  {4, 115200}, {5, 128000},
                                                   {6, 256000}, {7, 57600},  {-1, 57600}};
    for (auto [value, bps] : speeds) EXPECT_EQ(device::SpeedFromSetting(value), bps) << value;
    EXPECT_EQ(device::BindNameForPort("COM9"), "COM9");
    EXPECT_EQ(device::BindNameForPort("/dev/ttyUSB1"), "/dev/ttyUSB1");
}

TEST(Connection, WithoutSocketNothingTouchesTheLink) {
    // Open hands back an object even for this path, so a caller can go on to Close and the queries
    // below without a separate failure case.
    auto c = device::DeviceConnection::Open("/nonexistent/dir/tty", false, true, 0);
    // A device path that does not exist may be watched by the line; either
    // way a connection without an accepted handheld keeps these promises.
    c->Close();
    EXPECT_FALSE(c->IsOpen());
    EXPECT_EQ(c->KeepAlive(), -1);
    EXPECT_FALSE(c->IsHandheldCalling());
    EXPECT_FALSE(c->AcceptConnection());
    EXPECT_EQ(c->BytesSent(), 0u);
}

TEST(WorkerFramework, ErrorMessageText) {
    // The message text depends on a language setting shared by the whole process. It is pinned
    // here and reset at the end; the checks between are EXPECTs, which do not leave the test
    // early, so the reset is reached when one fails.
    palm::SetStringLanguage(palm::Language::English);
    // The sign is dropped and the code is shown in decimal and then in hex, so -0x2A08 reads as
    // 10760 and 2a08.
    EXPECT_EQ(device::DeviceErrorMessage(-7, "MemoDB"), "MemoDB\n\nError: Already Open (7 - 7)");
    EXPECT_EQ(device::DeviceErrorMessage(-0x2A08, "/x"), "/x\n\nError: File not found (10760 - 2a08)");
    // A code without a text still gives a message; the empty text leaves two spaces before the
    // number.
    EXPECT_EQ(device::DeviceErrorMessage(-128, "s"), "s\n\nError:  (128 - 80)");
    // Install results 3, 4 and 10 are no DLP errors; they get a text of their own.
    EXPECT_EQ(device::DeviceErrorMessage(3, "f.prc"),
              "f.prc\n\nError: The handheld reported an error (3 - 3)");
    EXPECT_EQ(device::DeviceErrorMessage(4, "f.prc"),
              "f.prc\n\nError: The connection to the handheld was lost (4 - 4)");
    EXPECT_NE(device::DeviceErrorMessage(10, "f.prc").find("could not be created"), std::string::npos);
    palm::ResetStringLanguage();
}

}  // namespace

#include <chrono>
#include <thread>

#include "test_host.h"

namespace {

TEST(WaitForHandheld, StopEventEndsTheWaitWithoutPosting) {
    device::SharedState state;  // no connection at all
    devtest::TestHost host;
    // Set before the call, so the wait has to notice an event that is already there. The limit of
    // 300 ms leaves some slack over one interval of 200 ms.
    state.stopWaiting.Set();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device::WaitForHandheld(state, host, std::chrono::milliseconds(200)), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_EQ(host.connectedPosts, 0);
    // This matters for the second half too: an event still set would end the next wait at once,
    // and that wait would test nothing.
    EXPECT_FALSE(state.stopWaiting.TryWait());  // the event was consumed

    // Signalled while the thread is already waiting.
    std::thread waiter(
        [&] { EXPECT_EQ(device::WaitForHandheld(state, host, std::chrono::milliseconds(20)), 0); });
    // 50 ms covers two intervals of 20 ms, so the waiter has normally gone round its loop before
    // the event comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    state.stopWaiting.Set();
    waiter.join();
    EXPECT_EQ(host.connectedPosts, 0);
}

TEST(WorkerFramework, ReportDeviceErrorWaitsForTheButton) {
    devtest::TestHost host;
    // The box is left unanswered and its promise waits in host.held until the thread below fulfils
    // it.
    host.heldAnswer = true;
    // ReportDeviceError blocks its caller until there is an answer, so the button has to come from
    // a second thread. The sleep is outside the lock, which leaves the host free to store the
    // promise meanwhile.
    std::thread user([&] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            std::lock_guard<std::mutex> lock(host.mutex);
            if (!host.held.empty()) {
                host.held[0].set_value(device::kButtonCancel);
                return;
            }
        }
    });
    int button = device::ReportDeviceError(host, nullptr, -5, "x", device::BoxStyle::kOkCancel,
                                           std::chrono::milliseconds(1), 2);
    user.join();
    EXPECT_EQ(button, device::kButtonCancel);
    ASSERT_EQ(host.errors.size(), 1u);
}

}  // namespace

namespace {

// The settings pile up in one host, so each step starts from what the steps before it stored.
TEST(ConnectionSettings, ConfiguredPortFromTheSettings) {
    devtest::TestHost host;
    EXPECT_EQ(device::ConfiguredPortName(host), "COM1");  // nothing stored: port 0
    EXPECT_EQ(device::ConfiguredSpeed(host), 9600);       // and speed 0
    host.WriteSettingInt("connection", "port", 14);
    EXPECT_EQ(device::ConfiguredPortName(host), "NET");
    // With a port but no address the middle field stays empty, hence the two colons.
    host.WriteSettingInt("connection", "netport", 15000);
    EXPECT_EQ(device::ConfiguredPortName(host), "NET::15000");
    host.WriteSettingText("connection", "netaddr", "127.0.0.1");
    EXPECT_EQ(device::ConfiguredPortName(host), "NET:127.0.0.1:15000");
    // 70000 is above 65535, the highest TCP port. Only the number is replaced; the stored address
    // stays in the name.
    host.WriteSettingInt("connection", "netport", 70000);  // out of range: the default port
    EXPECT_EQ(device::ConfiguredPortName(host), "NET:127.0.0.1:14238");
    // Port setting 14 and the network values are still stored here, so this shows precedence and
    // not just a plain lookup.
    host.WriteSettingText("connection", "device", "/dev/ttyUSB1");  // a device path wins
    EXPECT_EQ(device::ConfiguredPortName(host), "/dev/ttyUSB1");
    host.WriteSettingInt("connection", "speed", 4);
    EXPECT_EQ(device::ConfiguredSpeed(host), 115200);
}

}  // namespace
