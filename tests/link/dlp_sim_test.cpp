// Every request against the virtual handheld: DLP 1.0 and 1.2 handhelds,
// serial and network framing, card requests direct and through the helper.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <numeric>
#include <string>
#include <vector>

#include "plink/dlp.h"
#include "plink/dlp_card.h"
#include "plink/dlp_requests.h"
#include "plink/open_guards.h"
#include "plink/socket.h"
#include "sim/handheld.h"
#include "sim/profile.h"
#include "sim/simulator.h"

using namespace plink;
using namespace std::chrono_literals;

namespace {

// Creator and type of the databases these tests make; the creator also marks the test preference.
constexpr palm::FourCharCode kTest = palm::FourChar("DlpT");
constexpr palm::FourCharCode kData = palm::FourChar("DATA");

// One connected session with a virtual handheld of the given profile.
class Session {
  public:
    // Any step that fails returns early and leaves sd at -1. A constructor cannot report this
    // itself, so each test checks sd before it sends a request.
    explicit Session(const std::string& profileName, bool installHelper = false,
                     bool systemPreferences = false) {
        auto profile = sim::FindProfile(profileName);
        if (!profile) return;
        hh = sim::Handheld::WithDefaultContent(*profile);
        if (installHelper) hh->InstallHelper();
        // The database is added just when the default content lacks it, so a profile that brings
        // its own is not given a second one. The change runs inside Locked because it touches the
        // handheld's shared state.
        if (systemPreferences && !hh->FindDatabase(kSystemPreferencesDb)) {
            hh->Locked([](sim::State& s) {
                sim::Database db;
                db.name = kSystemPreferencesDb;
                db.attributes = palm::kDbAttrResource;
                db.type = palm::FourChar("sprf");
                db.creator = palm::FourChar("psys");
                return s.AddDatabase(db);
            });
        }
        sim::SessionOptions options;
        options.wakeupInterval = 100ms;
        options.idleTimeout = 10s;
        options.pauseBetweenSessions = 0ms;
        listener_ = pi_socket(kDomainPalm, kTypeStream, kProtoPadp);
        // As the device connection does: a current handheld until CMP says
        // otherwise (network-framed handhelds have no CMP).
        auto assumeCurrent = [this] { LinkAssumeDlpVersion(listener_, 0x0103); };
        if (profile->framing == sim::Framing::Network) {
            // The order matters on the network: bind to port 0 so the system picks a free port,
            // listen, then ask which port it became. The virtual handheld can connect only after
            // that.
            LinkAddress address;
            int length = MakeLinkAddress(address, NetLineName("127.0.0.1", 0));
            if (pi_bind(listener_, &address, length) != 0) return;
            assumeCurrent();
            pi_listen(listener_, 1);
            const int port = LinkNetPort(listener_);
            if (port <= 0) return;
            run = sim::Simulator::ConnectTcp(hh, options, "127.0.0.1", static_cast<std::uint16_t>(port));
        } else {
            // On a serial profile the simulator starts first and hands back one end of a socket
            // pair. That end becomes the listener's line, so no real device or port name is
            // involved.
            int fd = -1;
            run = sim::Simulator::ServeSocketPair(hh, options, &fd);
            if (!run || LinkBindFd(listener_, fd, "sim") != 0) return;
            assumeCurrent();
            pi_listen(listener_, 1);
        }
        // A negative result stays in sd, which the tests treat as no connection.
        sd = pi_accept(listener_, nullptr, nullptr);
    }
    // The link is closed before the simulator stops, so the handheld is still running while the
    // close takes place. The listener is closed separately only if it is a different socket and
    // still known. After an early return both numbers are -1 and neither close is tried.
    ~Session() {
        if (sd >= 0) link_close(sd);
        if (sd != listener_ && link_find(listener_)) link_close(listener_);
        if (run) run->Stop();
    }
    // The destructor closes sockets, so a copy would close the same ones twice.
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Matches the start of a logged request, while Count finds its text anywhere in the line.
    // Count gives the number of lines, not of occurrences, and covers the time since the last
    // ClearRequests.
    bool Requested(const std::string& prefix) const {
        for (const auto& line : run->Requests())
            if (line.rfind(prefix, 0) == 0) return true;
        return false;
    }
    std::size_t Count(const std::string& piece) const {
        std::size_t n = 0;
        for (const auto& line : run->Requests())
            if (line.find(piece) != std::string::npos) ++n;
        return n;
    }
    std::string Log() const {
        std::string all;
        for (const auto& line : run->Requests()) all += line + "\n";
        return all;
    }

    // Shared with the running simulator, so a test must go through Locked or the handheld's own
    // methods to look at its state. It stays null when the profile name is unknown.
    std::shared_ptr<sim::Handheld> hh;
    std::unique_ptr<sim::Simulator> run;
    int sd = -1;

  private:
    int listener_ = -1;
};

// --- system and database requests on every kind of handheld ------------------

class SystemRequests : public testing::TestWithParam<const char*> {};

// Runs one session through identity, settings and preferences to the end of the connection. The
// reset and the end request come last, because no further request can follow them.
TEST_P(SystemRequests, IdentityAndSettings) {
    Session s(GetParam(), false, true);
    ASSERT_GE(s.sd, 0) << "no connection to " << GetParam();
    // Takes a copy of the profile under the lock, so the comparisons below need no access to state
    // the simulator is using.
    const sim::Profile p = s.hh->Locked([](sim::State& st) { return st.profile; });

    palm::SysInfo sys;
    // A successful read returns the number of answer bytes, so the checks ask for a minimum length
    // and not for 0. Failures are negative.
    ASSERT_GE(DlpReadSystemInfo(s.sd, sys), 10);
    EXPECT_EQ(sys.romVersion, p.romVersion);
    // The product ID is compared by its stated length and not as a terminated string.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sys.productId), sys.productIdLength), p.productId);

    palm::UserInfo user;
    ASSERT_GE(DlpReadUserInfo(s.sd, user), 30);
    EXPECT_EQ(user.UserName(), p.userName);
    EXPECT_EQ(user.userId, p.userId);
    user.SetUserName("Dlp Tester");
    user.lastSync = std::time(nullptr);
    ASSERT_EQ(DlpWriteUserInfo(s.sd, user), 0);
    // A fresh structure is used for the second read; reusing user would let the check pass on the
    // name that was just set locally.
    palm::UserInfo again;
    ASSERT_GE(DlpReadUserInfo(s.sd, again), 30);
    EXPECT_EQ(again.UserName(), "Dlp Tester");

    palm::CardInfo card;
    ASSERT_GE(DlpReadStorageInfo(s.sd, 0, card), 30);
    EXPECT_EQ(card.Name(), p.cardName);
    EXPECT_EQ(card.Manufacturer(), p.manufacturer);
    EXPECT_EQ(card.more, 0u);

    // DLP 1.0: through the feature trap; later: the feature request.
    std::uint32_t value = 0;
    ASSERT_EQ(DlpReadFeature(s.sd, palm::kCreatorSystem, 1, value), 0) << s.Log();
    EXPECT_EQ(value, p.romVersion);
    // The log decides which path was taken: a RemoteCall must be there on a DLP 1.0 handheld and
    // must be missing on a later one, though the value is the same.
    EXPECT_EQ(s.Requested("RemoteCall"), p.IsDlp10());
    EXPECT_LT(DlpReadFeature(s.sd, palm::FourChar("none"), 9, value), 0);

    EXPECT_EQ(DlpBeginOperation(s.sd), 0);

    // Preferences: DLP 1.0 keeps them in "System Preferences".
    const std::uint8_t pref[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(DlpWriteAppPreference(s.sd, kTest, 3, true, 7, pref, sizeof pref), 0) << s.Log();
    std::vector<std::uint8_t> back;
    int size = 0, version = 0;
    // Up to 100 bytes are asked for and 5 exist, so both the return value and size are 5.
    EXPECT_EQ(DlpReadAppPreference(s.sd, kTest, 3, true, 100, &back, &size, &version), 5) << s.Log();
    EXPECT_EQ(version, 7);
    EXPECT_EQ(size, 5);
    EXPECT_EQ(back, std::vector<std::uint8_t>(pref, pref + 5));
    // Size is cleared first so that the 5 must come from this call. With no buffer and a limit of
    // 0 the call still reports how large the preference is.
    size = 0;
    EXPECT_GE(DlpReadAppPreference(s.sd, kTest, 3, true, 0, nullptr, &size, nullptr), 0);
    EXPECT_EQ(size, 5);
    if (p.IsDlp10()) {
        EXPECT_FALSE(s.Requested("ReadAppPreference"));
    }

    // An application that is not there.
    std::uint32_t result = 0;
    // Errors from the handheld come back as the negated DLP error number.
    EXPECT_EQ(DlpCallApplication(s.sd, palm::FourChar("nope"), palm::kTypeApplication, 1, nullptr, 0, &result,
                                 nullptr),
              -palm::kDlpErrNotFound);

    // On the virtual handheld a reset just sets a flag, so the connection is still there for the
    // requests below.
    ASSERT_EQ(DlpResetSystem(s.sd), 0);
    EXPECT_TRUE(s.hh->Locked([](sim::State& st) { return st.resetRequested; }));

    // The end of the connection goes out once.
    EXPECT_EQ(DlpEndConnection(s.sd, 0), 0);
    // The second call returns 1 and sends nothing. The log is read after the session has ended, so
    // the one request is sure to be recorded by then.
    EXPECT_EQ(DlpEndConnection(s.sd, 0), 1);
    EXPECT_TRUE(s.run->WaitForSessions(1, 5s));
    EXPECT_EQ(s.Count("EndConnection"), 1u);
}

// Walks the list in as many requests as it takes, first for RAM and then for ROM, and compares the
// names with the handheld's own list.
TEST_P(SystemRequests, DatabaseListMatchesTheHandheld) {
    Session s(GetParam());
    ASSERT_GE(s.sd, 0);
    const bool multi = s.hh->Locked([](sim::State& st) { return st.profile.multiEntryList; });
    for (bool ram : {true, false}) {
        std::vector<std::string> names;
        int start = 0;
        for (;;) {
            palm::DbInfo first;
            std::vector<palm::DbInfo> array;
            const int flags = (ram ? kDbListRam : kDbListRom) | kDbListMultiple;
            int r = DlpReadDatabaseList(s.sd, 0, flags, start, first, &array);
            // Not found is the normal end of the list here, for example when there is nothing at
            // the start index; other errors fail the test.
            if (r == -palm::kDlpErrNotFound) break;
            ASSERT_GE(r, 48) << s.Log();
            ASSERT_FALSE(array.empty());
            for (const auto& d : array) names.push_back(d.Name());
            // Despite its name, first describes the last database of the answer. Its index and its
            // more flag are what the loop continues with.
            EXPECT_EQ(array.back().Name(), first.Name());
            // The more flag is zero in the array's last entry even when further databases follow,
            // so the loop must not test it there.
            EXPECT_EQ(array.back().more, 0u);
            if (!multi) {
                EXPECT_EQ(array.size(), 1u);
            }
            if (!first.more) break;
            // If an answer ends with index 4, the next request starts at 5; without the +1 the
            // last database would be listed twice.
            start = static_cast<int>(first.index) + 1;
        }
        std::vector<std::string> expected = s.hh->DatabaseNames(ram, !ram);
        // Both lists are sorted, because the test is about which databases are listed and not
        // about their order.
        std::sort(names.begin(), names.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected) << (ram ? "RAM" : "ROM");
    }
}

// Follows one database from creation through records, info, close and rename to deletion. Later
// checks depend on the two records written here and on the name in use at that point.
TEST_P(SystemRequests, RecordDatabaseLifecycle) {
    Session s(GetParam());
    ASSERT_GE(s.sd, 0);
    const bool dlp10 = s.hh->Locked([](sim::State& st) { return st.profile.IsDlp10(); });

    int h = -1;
    ASSERT_GE(DlpCreateDatabase(s.sd, kTest, kData, 0, 0, 1, "DlpTestDB", h), 1) << s.Log();
    const std::uint8_t block[] = {9, 8, 7};
    EXPECT_EQ(DlpWriteAppInfoBlock(s.sd, h, block, sizeof block), 0);
    std::uint32_t id1 = 0, id2 = 0;
    // Length -1 takes the text with its terminator, so the record is 4 bytes. The returned 4 is
    // not that size but the length of the record ID in the answer; the 4000-byte record below also
    // returns 4.
    EXPECT_EQ(DlpWriteRecord(s.sd, h, 0x40, 0, 2, "abc", -1, &id1), 4);
    EXPECT_NE(id1, 0u);
    std::vector<std::uint8_t> big(4000);
    // The byte values repeat after 256, so the record holds every byte value, zero included.
    std::iota(big.begin(), big.end(), 0);
    EXPECT_EQ(DlpWriteRecord(s.sd, h, 0, 0, 5, big.data(), static_cast<long>(big.size()), &id2), 4);
    EXPECT_NE(id2, id1);
    int count = -1;
    ASSERT_GE(DlpReadOpenDatabaseInfo(s.sd, h, count), 2);
    EXPECT_EQ(count, 2);

    std::vector<std::uint8_t> data;
    std::uint32_t recordId = 0;
    int size = 0, attributes = 0, category = 0;
    ASSERT_EQ(DlpReadRecordByIndex(s.sd, h, 0, &data, &recordId, &size, &attributes, &category), 4);
    EXPECT_EQ(data, std::vector<std::uint8_t>({'a', 'b', 'c', 0}));
    EXPECT_EQ(recordId, id1);
    EXPECT_EQ(size, 4);
    EXPECT_EQ(category, 2);
    // Sizes only: no data asked for.
    EXPECT_EQ(DlpReadRecordByIndex(s.sd, h, 1, nullptr, nullptr, &size, nullptr, nullptr), 0);
    EXPECT_EQ(size, 4000);
    ASSERT_EQ(DlpReadRecordByIndex(s.sd, h, 1, &data, nullptr, nullptr, nullptr, nullptr), 4000);
    EXPECT_EQ(data, big);
    // Only indexes 0 and 1 exist, so 9 must give an error.
    EXPECT_LT(DlpReadRecordByIndex(s.sd, h, 9, &data, nullptr, nullptr, nullptr, nullptr), 0);

    // Offset 0 and length -1 ask for the whole block, and the return value is its 3 bytes.
    ASSERT_EQ(DlpReadAppInfoBlock(s.sd, h, 0, -1, &data), 3);
    EXPECT_EQ(data, std::vector<std::uint8_t>(block, block + 3));

    palm::DbInfo info;
    info.attributes = palm::kDbAttrBackup;
    // The database was created with version 1 and no attributes, so version 4 and the backup
    // attribute seen later can only come from this request.
    info.version = 4;
    info.type = kData;
    info.creator = kTest;
    info.SetName("DlpTestDB");
    EXPECT_EQ(DlpSetDatabaseInfo(s.sd, h, "", info), 0) << s.Log();
    EXPECT_EQ(DlpTidyDatabase(s.sd, h), 0);

    std::uint32_t localId = 0;
    palm::DbInfo found;
    if (dlp10) {
        // DLP 1.0 has no find request, so the call fails with -1 and the test turns to the
        // handheld's own state further down.
        EXPECT_EQ(DlpFindDatabaseByHandle(s.sd, h, found, &localId), -1);
    } else {
        ASSERT_GE(DlpFindDatabaseByHandle(s.sd, h, found, &localId), 54) << s.Log();
        EXPECT_EQ(found.creator, kTest);
        EXPECT_EQ(found.type, kData);
        EXPECT_EQ(found.version, 4u);
        EXPECT_EQ(localId, s.hh->FindDatabase("DlpTestDB")->localId);
    }
    EXPECT_EQ(DlpCloseDatabase(s.sd, h), 0);

    auto db = s.hh->FindDatabase("DlpTestDB");
    ASSERT_TRUE(db);
    EXPECT_TRUE(db->attributes & palm::kDbAttrBackup);
    // Neither record was deleted, so both must still be there after the tidy request.
    EXPECT_EQ(db->records.size(), 2u);

    std::uint32_t records = 0, total = 0, dataBytes = 0;
    const int r = DlpFindDatabaseByName(s.sd, 0, "DlpTestDB", &records, &total, &dataBytes, nullptr, nullptr);
    if (dlp10) {
        EXPECT_EQ(r, -1);
        // The call fails without sending anything: the log must hold no find request at all.
        EXPECT_FALSE(s.Requested("FindDatabase"));
    } else {
        ASSERT_GE(r, 12) << s.Log();
        EXPECT_EQ(records, 2u);
        // The two records make 4 + 4000 = 4004 bytes; the handheld may count more than the record
        // data, so this is a lower bound.
        EXPECT_GE(dataBytes, 4004u);
    }

    // Rename through the info request.
    ASSERT_GE(DlpOpenDatabase(s.sd, 0, kDbModeReadWrite, "DlpTestDB", h), 1);
    EXPECT_EQ(DlpSetDatabaseInfo(s.sd, h, "DlpRenamed", info), 0);
    // Closes the handle from the open above without naming it. The deletion below needs the
    // database closed.
    EXPECT_EQ(DlpCloseAllDatabases(s.sd), 0);
    EXPECT_TRUE(s.hh->FindDatabase("DlpRenamed"));

    EXPECT_EQ(DlpDeleteDatabase(s.sd, 0, "DlpRenamed"), 0);
    EXPECT_EQ(DlpOpenDatabase(s.sd, 0, kDbModeRead, "DlpRenamed", h), -palm::kDlpErrNotFound);
}

// Resources are written and then read both by index and by type and ID. The two sizes, 2 and 1500
// bytes, differ enough to show a mix-up.
TEST_P(SystemRequests, ResourceDatabase) {
    Session s(GetParam());
    ASSERT_GE(s.sd, 0);
    int h = -1;
    ASSERT_GE(
        DlpCreateDatabase(s.sd, kTest, palm::kTypeApplication, 0, palm::kDbAttrResource, 1, "DlpTestApp", h),
        1);
    const std::uint8_t code[] = {0x4E, 0x75};
    std::vector<std::uint8_t> icon(1500, 0x5A);
    EXPECT_EQ(DlpWriteResource(s.sd, h, palm::FourChar("code"), 1, code, sizeof code), 0);
    EXPECT_EQ(DlpWriteResource(s.sd, h, palm::kResourceAppIcon, 1000, icon.data(), icon.size()), 0);
    int count = 0;
    ASSERT_GE(DlpReadOpenDatabaseInfo(s.sd, h, count), 2);
    EXPECT_EQ(count, 2);

    std::vector<std::uint8_t> data;
    palm::FourCharCode type = 0;
    int id = 0, size = 0, index = -1;
    // Indexes follow the order of writing, so 1 is the icon. The return value of a read with a
    // buffer is the number of data bytes.
    ASSERT_EQ(DlpReadResourceByIndex(s.sd, h, 1, &data, &type, &id, &size), 1500);
    EXPECT_EQ(type, palm::kResourceAppIcon);
    EXPECT_EQ(id, 1000);
    EXPECT_EQ(size, 1500);
    EXPECT_EQ(data, icon);
    ASSERT_EQ(DlpReadResourceByType(s.sd, h, palm::FourChar("code"), 1, &data, &index, &size), 2);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(data, std::vector<std::uint8_t>(code, code + 2));
    // As with records, no buffer means a return value of 0 and the size in its own output.
    EXPECT_EQ(DlpReadResourceByType(s.sd, h, palm::FourChar("code"), 1, nullptr, nullptr, &size), 0);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(DlpCloseDatabase(s.sd, h), 0);
    EXPECT_EQ(DlpDeleteDatabase(s.sd, 0, "DlpTestApp"), 0);
}

// Test names may not contain hyphens, so "os2-dlp10" becomes "os2_dlp10".
INSTANTIATE_TEST_SUITE_P(Handhelds, SystemRequests,
                         testing::Values("os2-dlp10", "os30", "os41", "os5", "os5-net"),
                         [](const auto& info) {
                             std::string n = info.param;
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(DeleteDatabase, OpenOnTheHandheldGivesAlreadyOpen) {
    Session s("os41");
    ASSERT_GE(s.sd, 0);
    int h = -1;
    ASSERT_GE(DlpCreateDatabase(s.sd, kTest, kData, 0, 0, 1, "Busy", h), 1);
    EXPECT_EQ(DlpCloseDatabase(s.sd, h), 0);
    // The session has closed its own handle by now, so the error can only come from the database
    // being open on the handheld itself.
    s.hh->Locked([](sim::State& st) {
        st.FindDatabase("Busy")->openOnDevice = true;
        return 0;
    });
    EXPECT_EQ(DlpDeleteDatabase(s.sd, 0, "Busy"), -palm::kDlpErrAlreadyOpen);
}

// The request log shows what the guards send. The counts build up over the whole test, because the
// log is not cleared in between.
TEST(OpenGuards, CloseOnEveryWayOutAndOnlyOnce) {
    Session s("os41");
    ASSERT_GE(s.sd, 0);
    {
        OpenDatabase db;
        ASSERT_GE(db.Create(s.sd, kTest, kData, 0, 0, 1, "Guarded"), 1);
        ASSERT_TRUE(db.IsOpen());
        // Still open: the handheld refuses to delete it.
        EXPECT_EQ(DlpDeleteDatabase(s.sd, 0, "Guarded"), -palm::kDlpErrAlreadyOpen);
        // The move hands over the duty to close. Both guards leave the scope here, and just one
        // close request may result.
        OpenDatabase moved = std::move(db);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(moved.IsOpen());
    }
    EXPECT_EQ(s.Count("CloseDatabase"), 1u) << s.Log();
    EXPECT_EQ(DlpDeleteDatabase(s.sd, 0, "Guarded"), 0);
    {
        OpenDatabase missing;
        // A failed open leaves the guard closed, so its destructor has nothing to send and the
        // count below stays at 1.
        EXPECT_LT(missing.Open(s.sd, 0, kDbModeRead, "Guarded"), 0);
        EXPECT_FALSE(missing.IsOpen());
    }
    EXPECT_EQ(s.Count("CloseDatabase"), 1u) << "nothing was open, nothing to close";

    std::uint16_t volumes[1];
    int count = 1;
    ASSERT_GE(DlpCardVolumeEnumerate(s.sd, count, volumes, false), 4) << s.Log();
    ASSERT_EQ(DlpCardFileCreate(s.sd, volumes[0], "/guard.bin", false), 0);
    {
        OpenCardFile file;
        ASSERT_GE(file.Open(s.sd, volumes[0], "/guard.bin", kCardOpenRead, false), 4);
        EXPECT_EQ(file.Close(), 0);
        EXPECT_EQ(file.Close(), 0) << "a second close sends nothing";
        // The same guard can be opened again after a close. This time the destructor closes it,
        // which together with the explicit Close makes the two requests counted below.
        ASSERT_GE(file.Open(s.sd, volumes[0], "/guard.bin", kCardOpenRead, false), 4);
    }
    EXPECT_EQ(s.Count("CardFileClose"), 2u) << s.Log();
}

TEST(CallApplication, Dlp10FormReachesTheHelper) {
    // ROM information from the helper, on a DLP 1.0 handheld.
    Session s("os2-dlp10", true);
    ASSERT_GE(s.sd, 0);
    const sim::Profile p = s.hh->Locked([](sim::State& st) { return st.profile; });
    // Starts at 99 so that the 0 expected below must have been written by the call.
    std::uint32_t result = 99;
    std::vector<std::uint8_t> answer;
    ASSERT_EQ(DlpCallApplication(s.sd, kHelperCreator, kHelperType, kHelperActionRomInfo, nullptr, 0, &result,
                                 &answer),
              8)
        << s.Log();
    EXPECT_EQ(result, 0u);
    ASSERT_EQ(answer.size(), 8u);
    // The first 4 of the 8 answer bytes are the start address, high byte first, and are put
    // together by hand for the comparison.
    const std::uint32_t start =
        (std::uint32_t(answer[0]) << 24) | (answer[1] << 16) | (answer[2] << 8) | answer[3];
    EXPECT_EQ(start, p.romStart);
    // Room for fewer bytes than the answer holds: the length still says 8.
    ASSERT_EQ(DlpCallApplication(s.sd, kHelperCreator, kHelperType, kHelperActionRomInfo, nullptr, 0, &result,
                                 &answer, 4),
              8);
    EXPECT_EQ(answer.size(), 4u);
}

// --- card requests, direct and through the helper -----------------------------

struct CardRoute {
    const char* profile;
    // Chooses the path of each card request; the tests also use it to decide whether the helper is
    // installed at the start of the session.
    bool viaHelper;
};

class CardRequests : public testing::TestWithParam<CardRoute> {};

// Opens the folder like a file and asks for its entries in groups of 8. A folder that cannot be
// opened also gives an empty list, so callers that need to tell the two apart must check in
// another way.
std::vector<palm::CardFolderEntry> List(Session& s, int volume, const std::string& folder, bool viaHelper) {
    std::vector<palm::CardFolderEntry> all;
    std::uint32_t ref = 0;
    if (DlpCardFileOpen(s.sd, volume, folder, kCardOpenRead, ref, viaHelper) < 0) return all;
    std::uint32_t iterator = 0;
    // The limit of 100 rounds, at most 800 entries, ends the loop even if the iterator does not
    // reach its end value.
    for (int round = 0; round < 100; ++round) {
        palm::CardFolderEntry entries[8];
        // Set again in each round, because the call replaces the room with the number of entries
        // it returned.
        int count = 8;
        if (DlpCardFolderEnumerate(s.sd, ref, iterator, count, entries, viaHelper) < 0) break;
        all.insert(all.end(), entries, entries + count);
        // The iterator value 0xFFFFFFFF marks the end. An answer without entries ends the loop
        // too, since a further request would bring nothing new. Both ways lead to the close below.
        if (iterator == 0xFFFFFFFF || count == 0) break;
    }
    DlpCardFileClose(s.sd, ref, viaHelper);
    return all;
}

bool Listed(const std::vector<palm::CardFolderEntry>& entries, const std::string& name) {
    return std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.Name() == name; });
}

// One file goes through its whole life on the card, by both routes. The steps build on each other:
// later ones need the folder, the file name and the size left by earlier ones.
TEST_P(CardRequests, VolumesFilesAndFolders) {
    const CardRoute route = GetParam();
    const bool helper = route.viaHelper;
    Session s(route.profile, helper);
    ASSERT_GE(s.sd, 0);

    std::uint16_t volumes[4] = {};
    int count = 4;
    ASSERT_GE(DlpCardVolumeEnumerate(s.sd, count, volumes, helper), 4) << s.Log();
    const auto expected = s.hh->Locked([](sim::State& st) { return st.volumes.size(); });
    ASSERT_EQ(static_cast<std::size_t>(count), expected);
    const int vol = volumes[0];
    // Holds copies of the volume's data, so no pointer into the handheld's state is used after the
    // lock is released.
    struct VolumeFacts {
        palm::VolumeInfo info;
        std::string label;
        std::uint64_t totalBytes;
    };
    const VolumeFacts v = s.hh->Locked([&](sim::State& st) {
        const sim::Volume* found = st.FindVolume(volumes[0]);
        return VolumeFacts{found->info, found->label, found->totalBytes};
    });

    palm::VolumeInfo info;
    ASSERT_GE(DlpCardVolumeInfo(s.sd, vol, info, helper), 28);
    EXPECT_EQ(info.fsType, v.info.fsType);
    EXPECT_EQ(info.mountClass, v.info.mountClass);
    EXPECT_EQ(info.slotRef, v.info.slotRef);

    std::string label;
    ASSERT_GE(DlpCardVolumeGetLabel(s.sd, vol, label, helper), 1);
    EXPECT_EQ(label, v.label);
    EXPECT_EQ(DlpCardVolumeSetLabel(s.sd, vol, "DLPTEST", helper), 0);
    ASSERT_GE(DlpCardVolumeGetLabel(s.sd, vol, label, helper), 1);
    EXPECT_EQ(label, "DLPTEST");

    std::uint32_t used = 0, total = 0;
    ASSERT_GE(DlpCardVolumeSize(s.sd, vol, used, total, helper), 8);
    EXPECT_EQ(total, v.totalBytes);
    EXPECT_LE(used, total);

    // A file of 130000 bytes, in blocks of 64000 as the card transfers write
    // it: through the helper each block goes out in one piece.
    ASSERT_EQ(DlpCardFolderCreate(s.sd, vol, "/DLP", helper), 0) << s.Log();
    ASSERT_EQ(DlpCardFileCreate(s.sd, vol, "/DLP/a.bin", helper), 0) << s.Log();
    std::vector<std::uint8_t> content(130000);
    // The i >> 8 term keeps the pattern from repeating every 256 bytes: index 0 gives 0 and index
    // 256 gives 1. The second block, at 64000, starts with 250, so exchanged blocks would be
    // noticed.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7 + (i >> 8));
    std::uint32_t ref = 0;
    ASSERT_GE(DlpCardFileOpen(s.sd, vol, "/DLP/a.bin", kCardOpenWrite, ref, helper), 4);
    // Clears the log so that the counts below cover the writes alone.
    s.run->ClearRequests();
    // The blocks are 64000, 64000 and 2000 bytes, which is where the 3 expected requests come
    // from.
    for (std::size_t off = 0; off < content.size(); off += 64000) {
        const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(64000, content.size() - off));
        ASSERT_GE(DlpCardFileWrite(s.sd, ref, content.data() + off, n, helper), 0) << s.Log();
    }
    if (helper) {
        // The helper route must not use the direct write request at all, hence the second count of
        // 0.
        EXPECT_EQ(s.Count("action=70"), 3u) << s.Log();
        EXPECT_EQ(s.Count("CardFileWrite"), 0u);
    } else {
        EXPECT_EQ(s.Count("CardFileWrite"), 3u) << s.Log();
        // One message cannot hold more: refused before anything goes out.
        s.run->ClearRequests();
        // The log was emptied just before, so an empty log proves that the size was refused on the
        // desktop side. The file on the card keeps its 130000 bytes.
        EXPECT_EQ(DlpCardFileWrite(s.sd, ref, content.data(), 65536, false), -131);
        EXPECT_TRUE(s.run->Requests().empty());
    }
    std::uint32_t size = 0;
    ASSERT_GE(DlpCardFileSize(s.sd, ref, size, helper), 4);
    EXPECT_EQ(size, 130000u);
    EXPECT_EQ(DlpCardFileClose(s.sd, ref, helper), 0);

    ASSERT_GE(DlpCardFileOpen(s.sd, vol, "/DLP/a.bin", kCardOpenRead, ref, helper), 4);
    std::vector<std::uint8_t> back(content.size());
    // Goes in as the room in the buffer and comes back as the number of bytes read.
    std::uint32_t length = static_cast<std::uint32_t>(back.size());
    EXPECT_GE(DlpCardFileRead(s.sd, ref, back.data(), length, helper), 0) << s.Log();
    EXPECT_EQ(length, content.size());
    EXPECT_TRUE(back == content);
    // Asking for more than the file holds gives what it holds.
    EXPECT_EQ(DlpCardFileClose(s.sd, ref, helper), 0);
    // The file is opened again so that reading starts at its beginning and not where the first
    // read ended.
    ASSERT_GE(DlpCardFileOpen(s.sd, vol, "/DLP/a.bin", kCardOpenRead, ref, helper), 4);
    // 135000 bytes are asked for and 130000 exist; the shorter result is a success, not an error.
    std::vector<std::uint8_t> more(content.size() + 5000);
    length = static_cast<std::uint32_t>(more.size());
    EXPECT_GE(DlpCardFileRead(s.sd, ref, more.data(), length, helper), 0) << s.Log();
    EXPECT_EQ(length, content.size());

    palm::DesktopTime modified = 0;
    ASSERT_GE(DlpCardFileGetDate(s.sd, ref, kCardDateModified, modified, helper), 4);
    // Two days of tolerance, so that the check is about a plausible date and not about the exact
    // second.
    EXPECT_LT(std::llabs(modified - std::time(nullptr)), 2 * 86400);
    EXPECT_EQ(DlpCardFileClose(s.sd, ref, helper), 0);

    // The file is open for writing here because the resize and the attribute change both alter it.
    ASSERT_GE(DlpCardFileOpen(s.sd, vol, "/DLP/a.bin", kCardOpenWrite, ref, helper), 4);
    EXPECT_EQ(DlpCardFileResize(s.sd, ref, 1000, helper), 0);
    ASSERT_GE(DlpCardFileSize(s.sd, ref, size, helper), 4);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(DlpCardFileSetAttributes(s.sd, ref, palm::kCardAttrArchive, helper), 0);
    EXPECT_EQ(DlpCardFileClose(s.sd, ref, helper), 0);

    auto entries = List(s, vol, "/DLP", helper);
    ASSERT_EQ(entries.size(), 1u) << s.Log();
    EXPECT_EQ(entries[0].Name(), "a.bin");
    EXPECT_TRUE(entries[0].attributes & palm::kCardAttrArchive);
    EXPECT_TRUE(List(s, vol, "/", helper).size() >= 1);
    EXPECT_TRUE(Listed(List(s, vol, "/", helper), "DLP"));

    // The new name is given without its folder, while the old one is a full path.
    EXPECT_EQ(DlpCardFileRename(s.sd, vol, "/DLP/a.bin", "b.bin", helper), 0) << s.Log();
    entries = List(s, vol, "/DLP", helper);
    EXPECT_TRUE(Listed(entries, "b.bin"));
    EXPECT_FALSE(Listed(entries, "a.bin"));
    if (helper) {
        // The move copies; the source stays until the caller deletes it.
        EXPECT_EQ(DlpCardFileMove(s.sd, vol, "/DLP/b.bin", "/c.bin"), 0) << s.Log();
        EXPECT_TRUE(Listed(List(s, vol, "/", helper), "c.bin"));
        EXPECT_TRUE(Listed(List(s, vol, "/DLP", helper), "b.bin"));
        EXPECT_EQ(DlpCardFileDelete(s.sd, vol, "/c.bin", helper), 0);
    }
    // A folder that is not empty stays.
    EXPECT_LT(DlpCardFileDelete(s.sd, vol, "/DLP", helper), 0);
    EXPECT_EQ(DlpCardFileDelete(s.sd, vol, "/DLP/b.bin", helper), 0);
    EXPECT_EQ(DlpCardFileDelete(s.sd, vol, "/DLP", helper), 0);
    EXPECT_FALSE(Listed(List(s, vol, "/", helper), "DLP"));
    // Card errors arrive by their low number.
    EXPECT_EQ(palm::CardFileError(DlpCardFileOpen(s.sd, vol, "/none", kCardOpenRead, ref, helper)), -0x2A08);
}

TEST_P(CardRequests, DatabasesBetweenCardAndMemory) {
    const CardRoute route = GetParam();
    Session s(route.profile, route.viaHelper);
    ASSERT_GE(s.sd, 0);
    std::uint16_t volumes[2] = {};
    int count = 2;
    ASSERT_GE(DlpCardVolumeEnumerate(s.sd, count, volumes, route.viaHelper), 4);
    ASSERT_GE(count, 1);

    int h = -1;
    ASSERT_GE(DlpCreateDatabase(s.sd, kTest, kData, 0, 0, 1, "DlpCardDB", h), 1);
    EXPECT_EQ(DlpWriteRecord(s.sd, h, 0, 0, 0, "rec", -1, nullptr), 4);
    EXPECT_EQ(DlpCloseDatabase(s.sd, h), 0);
    // The export names the database by its local ID, which must be read before the database is
    // deleted below.
    const std::uint32_t localId = s.hh->FindDatabase("DlpCardDB")->localId;

    ASSERT_EQ(DlpCardExportDatabase(s.sd, volumes[0], "/DlpCardDB.pdb", 0, localId, route.viaHelper), 0)
        << s.Log();
    // With the original gone from memory, a database found after the import must have come from
    // the card.
    EXPECT_EQ(DlpDeleteDatabase(s.sd, 0, "DlpCardDB"), 0);
    int card = -1;
    std::uint32_t newId = 0;
    ASSERT_GE(DlpCardImportDatabase(s.sd, volumes[0], "/DlpCardDB.pdb", card, newId, route.viaHelper), 4)
        << s.Log();
    EXPECT_EQ(card, 0);
    auto db = s.hh->FindDatabase("DlpCardDB");
    ASSERT_TRUE(db);
    // The ID is compared with the one of the newly created database, since the old one no longer
    // applies.
    EXPECT_EQ(newId, db->localId);
    ASSERT_EQ(db->records.size(), 1u);

    // Format: the card is empty afterwards.
    palm::VolumeInfo info;
    ASSERT_GE(DlpCardVolumeInfo(s.sd, volumes[0], info, route.viaHelper), 28);
    // The mount parameters are copied from the volume's own information, so the format request
    // addresses the slot the card is really in.
    CardMountParams mount;
    mount.volume = volumes[0];
    mount.mountClass = info.mountClass;
    mount.slotLibRef = info.slotLibRef;
    mount.slotRef = info.slotRef;
    ASSERT_EQ(DlpCardVolumeFormat(s.sd, 0, 0, mount, route.viaHelper), 0) << s.Log();
    EXPECT_TRUE(List(s, volumes[0], "/", route.viaHelper).empty());
}

// The route suffix is needed because "os41" and "os5-net" occur with both routes and test names
// must be unique; they become "os41_dlp" and "os41_helper", for example.
INSTANTIATE_TEST_SUITE_P(Routes, CardRequests,
                         testing::Values(CardRoute{"os41", false}, CardRoute{"os41", true},
                                         CardRoute{"os35-helper", true}, CardRoute{"os5", false},
                                         CardRoute{"os5-net", false}, CardRoute{"os5-net", true}),
                         [](const auto& info) {
                             std::string n = std::string(info.param.profile) +
                                             (info.param.viaHelper ? "_helper" : "_dlp");
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

TEST(CardRequestsDirect, HandheldWithoutDlpCardRequestsRefuses) {
    // InstallHelper is not asked for here, so the helper used by the last call belongs to the
    // profile's own content.
    Session s("os35-helper");
    ASSERT_GE(s.sd, 0);
    std::uint16_t volumes[2];
    int count = 2;
    EXPECT_LT(DlpCardVolumeEnumerate(s.sd, count, volumes, false), 0);
    // The helper route works on the same handheld.
    count = 2;
    EXPECT_GE(DlpCardVolumeEnumerate(s.sd, count, volumes, true), 4) << s.Log();
}

// The caller passes 130000 bytes in one call and the library does the splitting, unlike the route
// test, where the caller's loop makes the blocks.
TEST(CardRequestsHelper, WriteOf130000BytesGoesOutInThreePieces) {
    Session s("os41", true);
    ASSERT_GE(s.sd, 0);
    std::uint16_t volumes[1];
    int count = 1;
    ASSERT_GE(DlpCardVolumeEnumerate(s.sd, count, volumes, true), 4);
    ASSERT_EQ(DlpCardFileCreate(s.sd, volumes[0], "/big.bin", true), 0);
    std::uint32_t ref = 0;
    ASSERT_GE(DlpCardFileOpen(s.sd, volumes[0], "/big.bin", kCardOpenWrite, ref, true), 4);
    std::vector<std::uint8_t> data(130000, 0xA5);
    s.run->ClearRequests();
    EXPECT_GE(DlpCardFileWrite(s.sd, ref, data.data(), 130000, true), 0) << s.Log();
    const auto log = s.run->Requests();
    // Exactly three requests: the pieces of 64000, 64000 and 2000 bytes, with nothing else sent
    // between them.
    ASSERT_EQ(log.size(), 3u) << s.Log();
    EXPECT_NE(log[0].find("action=70 ref=" + std::to_string(ref) + " length=64000"), std::string::npos);
    EXPECT_NE(log[1].find("length=64000"), std::string::npos);
    EXPECT_NE(log[2].find("length=2000"), std::string::npos);
    std::uint32_t size = 0;
    ASSERT_GE(DlpCardFileSize(s.sd, ref, size, true), 4);
    EXPECT_EQ(size, 130000u);
    // Read back in one call: pieces of 64000 until the rest has come.
    EXPECT_EQ(DlpCardFileClose(s.sd, ref, true), 0);
    ASSERT_GE(DlpCardFileOpen(s.sd, volumes[0], "/big.bin", kCardOpenRead, ref, true), 4);
    std::vector<std::uint8_t> back(130000);
    std::uint32_t length = 130000;
    // Cleared again so that just the reads are counted; 130000 bytes need three pieces here too.
    s.run->ClearRequests();
    EXPECT_GE(DlpCardFileRead(s.sd, ref, back.data(), length, true), 0);
    EXPECT_EQ(length, 130000u);
    EXPECT_TRUE(back == data);
    EXPECT_EQ(s.Count("action=71"), 3u) << s.Log();
}

TEST(CardRequestsHelper, MissingHelperGivesTheDlpError) {
    Session s("os41");
    ASSERT_GE(s.sd, 0);
    s.hh->Locked([](sim::State& st) {
        // Takes the helper out in case the handheld's default content already has it; the check
        // that follows makes sure it is gone before the request is sent.
        std::erase_if(st.databases, [](const sim::Database& db) {
            return db.creator == palm::kCreatorHelper && db.type == palm::kTypeApplication;
        });
        return 0;
    });
    ASSERT_FALSE(s.hh->HelperInstalled());
    std::uint16_t volumes[2];
    int count = 2;
    // The error is the same one that calling any absent application gives, so a missing helper
    // reaches the caller as not found.
    EXPECT_EQ(DlpCardVolumeEnumerate(s.sd, count, volumes, true), -palm::kDlpErrNotFound);
}

}  // namespace
