// The virtual handheld on a pty: raw mode, the symlink, and pacing at the
// negotiated rate. POSIX only: Windows has no ptys.

#include <fcntl.h>
#include <termios.h>

#include "fixture.h"

using namespace simtest;

namespace {

TEST(SimPty, SlaveCarriesTheWakeupInRawMode) {
    std::string error;
    auto hh = sim::Handheld::WithDefaultContent(*sim::FindProfile("os30"));
    const std::string link = std::string(::testing::TempDir()) + "/palmsim-pty-link";
    auto run = sim::Simulator::ServePty(hh, FastOptions(), link, &error);
    ASSERT_TRUE(run) << error;
    ASSERT_FALSE(run->SlavePath().empty());
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), run->SlavePath());
    const int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    ASSERT_EQ(::tcgetattr(fd, &t), 0);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    TestDesktop desk(fd);
    ASSERT_TRUE(desk.Accept(19200));
    auto a = desk.Request(0x12, {{0x20, {0, 1, 0, 3}}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(Get32(a.Arg0(), 0), 0x03003000u);
    run->Stop();
    run.reset();
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

TEST(SimPty, BaudPacesTheLineAtTheNegotiatedRate) {
    std::string error;
    auto hh = std::make_shared<sim::Handheld>(*sim::FindProfile("os41"));
    hh->Locked([](sim::State& s) {
        sim::Database db;
        db.name = "Paced";
        db.type = palm::FourChar("DATA");
        db.creator = palm::FourChar("test");
        db.records.push_back({1, 0, 0, sim::Bytes(3000, 0x5A)});
        return s.AddDatabase(db);
    });
    auto o = FastOptions();
    o.baud = 9600;
    auto run = sim::Simulator::ServePty(hh, o, "", &error);
    ASSERT_TRUE(run) << error;
    const int fd = ::open(run->SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    TestDesktop desk(fd);
    ASSERT_TRUE(desk.Accept(57600));
    auto open = desk.Request(0x17, {{0x20, Concat({{0, 0x80}, Str("Paced")})}});
    ASSERT_EQ(open.error, 0u);
    const auto start = Clock::now();
    auto rec = desk.Request(0x20, {{0x21, Concat({{open.Arg0()[0], 0}, U16(0), U16(0), U16(0xFFFF)})}},
                            milliseconds(10000));
    const auto elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    ASSERT_TRUE(rec.ok);
    // 3000 bytes and their framing at 5760 bytes per second take at least
    // half a second; at the old 9600 bit/s they would take over three.
    EXPECT_GE(elapsed.count(), 500);
    EXPECT_LT(elapsed.count(), 3000);
    EXPECT_EQ(run->NegotiatedBaud(), 57600u);
}

}  // namespace
