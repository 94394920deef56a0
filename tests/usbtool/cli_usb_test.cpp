// tallow-cli over the USB line against the virtual handheld on a virtual
// bus (--sim-usb), the udev rules, and the detection that teaches the line
// an unknown handheld.

#include <gtest/gtest.h>
#include <testsupport/cli_fixture.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using cli_test::Result;

// Adds file reading to the command line fixture, for checking what the tool left on disk and for
// showing its stderr when a check fails.
class CliUsb : public cli_test::CliTest {
  protected:
    // A file that cannot be opened reads as an empty string, so a missing file shows up as a
    // failed text search, not as an error here.
    std::string ReadFile(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

// One handheld state is carried through all the commands, so their order matters: the database is
// fetched, deleted and then installed again from the fetched copy.
TEST_F(CliUsb, TheWholeStackRunsOverTheUsbLine) {
    const std::string usb = "--sim-usb " + State();
    Result info = Run("info " + usb);
    ASSERT_EQ(info.code, 0) << ReadFile(home_ + "/stderr.txt");
    EXPECT_NE(info.out.find("rom version:"), std::string::npos) << info.out;

    fs::create_directory(home_ + "/out");
    EXPECT_EQ(Run("fetch MemoDB --to out --no-convert " + usb).code, 0);
    ASSERT_TRUE(fs::exists(home_ + "/out/MemoDB.PDB"));
    // Without this delete the install would not meet a handheld that lacks the database, which the
    // "(new)" below depends on.
    EXPECT_EQ(Run("delete MemoDB " + usb).code, 0);
    Result install = Run("install out/MemoDB.PDB --no-convert " + usb);
    EXPECT_EQ(install.code, 0);
    EXPECT_NE(install.out.find("installed MemoDB (new)"), std::string::npos) << install.out;
    Result backup = Run("backup " + home_ + "/bk " + usb);
    EXPECT_EQ(backup.code, 0) << backup.out << ReadFile(home_ + "/stderr.txt");
    EXPECT_TRUE(fs::exists(home_ + "/bk/BACKUP.INI")) << backup.out;
}

// The same info command runs before and after the detection; only the stored record should turn
// its failure into success.
TEST_F(CliUsb, DetectionTeachesTheLineAnUnknownHandheld) {
    // 0fce&1234 is no maker's the line knows: without a record it is not found.
    Result before = Run("info --sim-usb-id '0fce&1234' --wait 1");
    EXPECT_EQ(before.code, 1);

    Result detect = Run("usb detect --sim-usb-id '0fce&1234' --wait 10");
    ASSERT_EQ(detect.code, 0) << detect.out << ReadFile(home_ + "/stderr.txt");
    EXPECT_NE(detect.out.find("1. Please wait (HotSync start)\n2. Press HotSync Button on cradle\n"
                              "3. Device detected! (ready) (Palm Powered device 1234)"),
              std::string::npos)
        << detect.out;
    EXPECT_NE(detect.out.find("pipes IN_02,OUT_02"), std::string::npos) << detect.out;
    const std::string settings = ReadFile(home_ + "/home/config/orbelan/Tallowmere.ini");
    // The search text starts inside the section name and runs on into the next line, so it also
    // proves that NAME_0000 is the first entry of that section.
    EXPECT_NE(settings.find("0fce&1234]\nNAME_0000=\"IN_02,OUT_02\""), std::string::npos) << settings;
    const std::string log = ReadFile(home_ + "/home/data/tallowmere/USB.log");
    // The log has decimal ids: 0x0fce is 4046 and 0x1234 is 4660.
    EXPECT_NE(log.find("device <4046> <4660> <IN_02> <OUT_02>\n### Log date at "), std::string::npos) << log;
    // rfind from position 0 can only match at the start, so this checks the first line of the log.
    EXPECT_EQ(log.rfind("Linux-version <", 0), 0u) << log;

    Result after = Run("info --sim-usb-id '0fce&1234' --wait 10");
    EXPECT_EQ(after.code, 0) << ReadFile(home_ + "/stderr.txt");
    EXPECT_NE(after.out.find("rom version:"), std::string::npos);
}

// Compares the tool's output with the rules file kept in the source tree, byte for byte, so a
// change to the rules has to update both.
TEST_F(CliUsb, UdevRulesMatchTheKnownDevices) {
    const char* testData = std::getenv("TALLOW_TEST_DATA");  // <source>/tests/data
    ASSERT_TRUE(testData);
    Result rules = Run("usb rules");
    ASSERT_EQ(rules.code, 0);
    // From <source>/tests/data the two steps up lead to <source>, then down to data/udev.
    EXPECT_EQ(rules.out, ReadFile(fs::path(testData) / "../../data/udev/60-tallowmere.rules"))
        << "data/udev/60-tallowmere.rules is out of date: tallow-cli usb rules > "
           "data/udev/60-tallowmere.rules";
    EXPECT_NE(rules.out.find("ATTR{idVendor}==\"0830\", ATTR{idProduct}==\"0060\", TAG+=\"uaccess\""),
              std::string::npos);

    // The relative folder is expected below home_, and the installed file must equal the printed
    // rules.
    Result install = Run("usb rules --install --to rules.d");
    EXPECT_EQ(install.code, 0);
    EXPECT_EQ(ReadFile(home_ + "/rules.d/60-tallowmere.rules"), rules.out);
    EXPECT_EQ(Run("usb rules --bogus").code, 64);
}

// Covers the failure path, which only shows on a machine without a bus; the message on stderr
// decides whether the test applies.
TEST_F(CliUsb, NoUsbBusOnThisMachine) {
    Result r = Run("info --port USB --wait 0");
    const std::string err = ReadFile(home_ + "/stderr.txt");
    if (err.find("No USB bus") == std::string::npos) GTEST_SKIP() << "this machine has a USB bus";
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(Run("usb list").code, 1);
}

}  // namespace
