// USB detection without a USB bus: the virtual handheld joins a virtual bus
// while the detector watches; what it stores is what the USB line then
// needs to reach a handheld it does not know.

#include "usbtool/detect.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <testsupport/temp_folder.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/settings_store.h"
#include "plink/dlp.h"
#include "plink/socket.h"
#include "plink/usb.h"
#include "plink/usb_backend.h"
#include "sim/simulator.h"

using namespace std::chrono_literals;

namespace {

// Gives each test its own TALLOW_HOME, so records are not written to the user's settings, and puts
// the process-wide state back afterwards.
class Detection : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* old = std::getenv("TALLOW_HOME");
        hadHome_ = old != nullptr;
        // Copied into a string because the pointer from getenv may no longer hold the old value
        // after the setenv below.
        if (old) savedHome_ = old;
        setenv("TALLOW_HOME", home_.str().c_str(), 1);
    }
    void TearDown() override {
        // The backend is global to the process; a test that set its own must not leave it to the
        // next one.
        plink::UsbSetBackend(nullptr);
        if (hadHome_)
            setenv("TALLOW_HOME", savedHome_.c_str(), 1);
        else
            unsetenv("TALLOW_HOME");
    }
    // As a member it exists before SetUp runs and is removed only after TearDown.
    testsupport::TempFolder home_{"usb-detect-test"};

  private:
    std::string savedHome_;
    // Tells an unset variable from one set to an empty value, so that TearDown restores the right
    // one of the two.
    bool hadHome_ = false;
};

// Runs in two halves over the same virtual device: the detector learns the pipes and writes the
// record, then the USB line has to reach the handheld with its help.
TEST_F(Detection, TheLearntRecordLetsTheLineReachAnUnknownHandheld) {
    sim::SessionOptions o;
    o.ackTimeout = 100ms;
    o.wakeupInterval = 150ms;
    auto handheld = sim::Handheld::WithDefaultContent(*sim::FindProfile("os41"));
    int fd = -1;
    auto run = sim::Simulator::ServeSocketPair(handheld, o, &fd);
    // The simulator serves the other end of the pair; this end becomes the USB stream below.
    ASSERT_GE(fd, 0);
    plink::StreamUsbOptions usb;
    usb.id = {0x0FCE, 0x1234};  // no maker the line knows
    // The delay has to be long enough for Start to list the bus before the device joins, or the
    // device would count as already known.
    usb.appearAfterMs = 300;    // the HotSync button is pressed after the start
    auto backend = plink::MakeStreamUsbBackend(fd, usb);

    // Created after SetUp has redirected TALLOW_HOME.
    platform::SettingsStore settings("orbelan", "Tallowmere");
    usbtool::Detector detector(backend, settings);
    EXPECT_EQ(detector.CurrentStep(), usbtool::Step::kStarting);
    std::string why;
    ASSERT_TRUE(detector.Start(&why)) << why;
    EXPECT_EQ(detector.CurrentStep(), usbtool::Step::kPressButton);
    std::atomic<bool> stop{false};
    // The 5000 ms limit leaves ample room for the 300 ms arrival, and the stop flag stays false
    // throughout.
    auto finding = detector.Watch(5000, stop);
    ASSERT_TRUE(finding);
    EXPECT_EQ(detector.CurrentStep(), usbtool::Step::kDetected);
    EXPECT_TRUE(finding->extendedAnswer);
    // The pair comes from the port marked as sync in the handheld's answer, which takes precedence
    // over the interface's first bulk pair.
    EXPECT_EQ(finding->pipes, (plink::UsbPipeNames{"IN_02", "OUT_02"})) << "the sync port, not the console";
    EXPECT_EQ(finding->slot, 0);
    // The section is the two ids in hex joined by '&'; slot 0 above corresponds to NAME_0000 here.
    EXPECT_EQ(settings.GetText("USB\\0fce&1234", "NAME_0000", ""), "IN_02,OUT_02");
    EXPECT_EQ(usbtool::StepText(usbtool::Step::kDetected) + usbtool::VendorSuffix(finding->device.id),
              "3. Device detected! (ready) (Palm Powered device 1234)");
    const std::string text = usbtool::FindingText(*finding);
    EXPECT_NE(text.find("port 2 sync: IN 2, OUT 2 (sync)"), std::string::npos) << text;
    EXPECT_NE(text.find("0x82 IN bulk 64"), std::string::npos) << text;

    // The line finds the device only through the record, and talks to it.
    plink::UsbSetBackend(backend);
    // From here the socket calls follow the order of a normal connection: bind, wait for the
    // device, listen, accept, exchange, close.
    int sd = plink::pi_socket(plink::kDomainPalm, plink::kTypeStream, 0);
    plink::LinkAddress a;
    int n = plink::MakeLinkAddress(a, "USB");
    ASSERT_EQ(plink::pi_bind(sd, &a, n), 0);
    ASSERT_EQ(plink::UsbWaitForDevice(sd, 1000), 0) << plink::LinkLastErrorText();
    plink::LinkAssumeDlpVersion(sd, 0x0103);
    plink::LinkSetAcceptTimeout(sd, 3000);
    ASSERT_GE(plink::pi_listen(sd, 1), 0);
    int c = plink::pi_accept(sd, nullptr, nullptr);
    ASSERT_GE(c, 0);
    std::uint8_t out[256];
    const std::uint8_t arg[4] = {0, 1, 0, 3};
    EXPECT_GT(plink::DlpExchange(c, 0x12, 0x20, arg, sizeof arg, out, sizeof out, plink::kDlpFormShort), 4);
    EXPECT_EQ(plink::link_close(c), 0);
    // Waits for the simulator to count the session, so the test also covers the handheld's side of
    // the close.
    EXPECT_TRUE(run->WaitForSessions(1, 5s));
}

// Start must note what is on the bus, so that Watch reports only later arrivals.
TEST_F(Detection, AHandheldAlreadyOnTheBusIsNotNew) {
    int fds[2] = {-1, -1};
    // Only one end is needed for the backend to have a device; nothing is meant to talk to it, so
    // the other end is closed at once.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ::close(fds[1]);
    plink::StreamUsbOptions usb;
    auto backend = plink::MakeStreamUsbBackend(fds[0], usb);
    platform::SettingsStore settings("orbelan", "Tallowmere");
    usbtool::Detector detector(backend, settings);
    std::string why;
    ASSERT_TRUE(detector.Start(&why));
    std::atomic<bool> stop{false};
    // The short limit bounds the test, as Watch is expected to run until its time is over.
    EXPECT_FALSE(detector.Watch(300, stop));
    // Ignoring the device also means that no record is written for it.
    EXPECT_FALSE(settings.Has("USB\\0830&0060", "NAME_0000"));
}

// Fixes the exact report text, with a finding and without one.
TEST(UsbLog, TheReportLines) {
    usbtool::Finding f;
    f.device.id = {0x0830, 0x0060};
    f.pipes = {"IN_02", "OUT_02"};
    std::tm t{};
    // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026.
    t.tm_year = 126;
    t.tm_mon = 11;
    t.tm_mday = 21;
    t.tm_hour = 18;
    t.tm_min = 5;
    t.tm_sec = 9;
    // -1 lets mktime work out daylight saving itself. The report formats local time too, so the
    // expected hour holds in any time zone.
    t.tm_isdst = -1;
    std::time_t when = std::mktime(&t);
    EXPECT_EQ(usbtool::UsbLogText(f, "6.1.0-18-amd64", when),
              "Linux-version <6.1.0-18-amd64>\n"
              "device <2096> <96> <IN_02> <OUT_02>\n"
              "### Log date at Mon Dec 21 18:05:09 2026\n");
    // The first line has 18 characters, the second 21 and "### " 4, together 43; the cut leaves
    // out the rest of the date line.
    EXPECT_EQ(usbtool::UsbLogText(std::nullopt, "x", when).substr(0, 43),
              "Linux-version <x>\ndevice <0> <0> <> <>\n### ");
}

}  // namespace
