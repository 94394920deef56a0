// The per-user install of the desktop integration into a data home of its
// own: the desktop's tools then know handheld files, and the uninstall
// leaves the folder as it was.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "fixtures.h"
#include "shellext/desktop_integration.h"

namespace {

using namespace shellext_test;

// The shell's own lookup decides, so a result of 0 means the name would also run in the commands
// built below. The name goes in unquoted and has to be one plain word.
bool HaveProgram(const char* name) {
    return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// The files below a folder with their contents.
std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // Keys are relative to the root, so two trees can be compared by path. Folders go in with a
    // marker in place of contents, so an empty folder left behind still makes trees differ. A
    // missing root makes the iterator throw.
    for (const auto& e : fs::recursive_directory_iterator(root))
        tree[fs::relative(e.path(), root).string()] = e.is_regular_file() ? ReadAll(e.path()) : "<dir>";
    return tree;
}

class DesktopIntegration : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's folders.
        dir_ = fs::temp_directory_path() / ("integration_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "data");
        fs::create_directories(dir_ / "files");
        source_.templates = BuildDir() / "share" / "tallowmere" / "desktop";
        // The space in the path makes the launcher's Exec line need its quotes. The tests create
        // no file there; the path alone is what they look at.
        source_.program = dir_ / "bin with space" / "tallow";
        source_.thumbnailer = BuildDir() / "bin" / "tallow-thumbnailer";
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs a command of the desktop's with this test's data home; its output.
    std::string Query(const std::string& command) {
        // Without the two desktop variables xdg-mime falls back to its generic lookup instead of
        // asking the running session's desktop. The data home is the test's own, so the answers
        // come from what was installed there or from the system folders.
        const std::string line = "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION XDG_DATA_HOME='" +
                                 (dir_ / "data").string() + "' XDG_DATA_DIRS=/usr/local/share:/usr/share " +
                                 command + " 2>/dev/null";
        std::string out;
        if (FILE* p = popen(line.c_str(), "r")) {
            char buffer[512];
            while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
            pclose(p);
        }
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        return out;
    }

    fs::path dir_;
    shellext::IntegrationSource source_;
};

TEST_F(DesktopIntegration, InstallWritesTheFilesWithTheProgramsPaths) {
    ASSERT_EQ(shellext::InstallDesktopIntegration(source_, dir_ / "data"), "");
    for (const fs::path& f : shellext::IntegrationFiles()) EXPECT_TRUE(fs::exists(dir_ / "data" / f)) << f;
    const std::string launcher = ReadAll(dir_ / "data" / "applications" / "tallowmere.desktop");
    // The quotes belong to the expected text, as an unquoted space would split the program's path
    // into two arguments.
    EXPECT_NE(launcher.find("Exec=\"" + source_.program.string() + "\" %F"), std::string::npos) << launcher;
    EXPECT_NE(launcher.find("MimeType=application/x-palm-prc;application/x-palm-pdb;application/x-palm-pqa;"),
              std::string::npos);
    const std::string thumbnailer = ReadAll(dir_ / "data" / "thumbnailers" / "tallowmere.thumbnailer");
    // %s, %i and %o have to come through the template unfilled, since the file manager puts in
    // size, input and output at each call.
    EXPECT_NE(thumbnailer.find("Exec=" + source_.thumbnailer.string() + " -s %s %i %o"), std::string::npos)
        << thumbnailer;
    // Installing again changes nothing.
    const auto once = Tree(dir_ / "data");
    ASSERT_EQ(shellext::InstallDesktopIntegration(source_, dir_ / "data"), "");
    EXPECT_EQ(Tree(dir_ / "data"), once);
}

TEST_F(DesktopIntegration, TheDesktopKnowsHandheldFiles) {
    // One missing tool skips the whole test: the two update programs build the caches that the
    // lookups read.
    if (!HaveProgram("xdg-mime") || !HaveProgram("mimetype") || !HaveProgram("update-mime-database") ||
        !HaveProgram("update-desktop-database"))
        GTEST_SKIP() << "xdg-utils, libfile-mimeinfo-perl, shared-mime-info or desktop-file-utils missing "
                        "(scripts/install-deps)";
    const fs::path files = dir_ / "files";
    const fs::path app = WriteApplication(files, {"Sample.prc", "d8.palm", ""});
    const fs::path memo = WriteRecordDatabase(files, "MemoDB.pdb");
    const fs::path clip = WriteQueryApplication(files, "Clip.pqa", "d8.palm");
    // A record database that says it is an application, under a name that
    // tells nothing: only its header can tell.
    WriteRecordDatabase(files, "program.pdb", palm::kTypeApplication);
    fs::rename(files / "program.pdb", files / "program.bin");

    ASSERT_EQ(shellext::InstallDesktopIntegration(source_, dir_ / "data"), "");
    const std::pair<fs::path, const char*> expected[] = {
        {app, "application/x-palm-prc"},
        {memo, "application/x-palm-pdb"},
        {clip, "application/x-palm-pqa"},
        {files / "program.bin", "application/x-palm-prc"},
    };
    // For program.bin the name patterns can't help, so a right answer there shows that the rule on
    // the file's contents works.
    for (const auto& [file, type] : expected)
        EXPECT_EQ(Query("xdg-mime query filetype '" + file.string() + "'"), type) << file;
    for (const char* type : {"application/x-palm-prc", "application/x-palm-pdb", "application/x-palm-pqa"})
        EXPECT_EQ(Query(std::string("xdg-mime query default ") + type), "tallowmere.desktop") << type;
}

TEST_F(DesktopIntegration, UninstallLeavesTheFoldersAsTheyWere) {
    // An empty data home, and one where the user had types and programs of
    // their own already.
    for (const bool populated : {false, true}) {
        SCOPED_TRACE(populated ? "populated" : "empty");
        const fs::path home = dir_ / (populated ? "populated" : "empty");
        fs::create_directories(home);
        if (populated) {
            fs::create_directories(home / "mime" / "packages");
            std::ofstream(home / "mime" / "packages" / "mine.xml")
                << "<?xml version=\"1.0\"?>\n<mime-info "
                   "xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n  <mime-type "
                   "type=\"text/x-mine\">\n    <comment>Mine</comment>\n    <glob pattern=\"*.mine\"/>\n  "
                   "</mime-type>\n</mime-info>\n";
            fs::create_directories(home / "applications");
            std::ofstream(home / "applications" / "mine.desktop")
                << "[Desktop Entry]\nType=Application\nName=Mine\nExec=true %f\nMimeType=text/x-mine;\n";
            // The caches are built before the snapshot is taken, so they count as the user's and
            // have to be there after the uninstall. The exit status is ignored: without the tools
            // the snapshot simply holds no caches.
            std::system(("update-mime-database '" + (home / "mime").string() + "' >/dev/null 2>&1").c_str());
            std::system(("update-desktop-database '" + (home / "applications").string() + "' >/dev/null 2>&1")
                            .c_str());
            fs::create_directories(home / "icons" / "hicolor" / "48x48" / "apps");
            std::ofstream(home / "icons" / "hicolor" / "48x48" / "apps" / "mine.png") << "png";
        }
        const auto before = Tree(home);
        ASSERT_EQ(shellext::InstallDesktopIntegration(source_, home), "");
        // An install that did nothing would make the comparison after the uninstall pass, so a
        // change is demanded first.
        EXPECT_NE(Tree(home), before);
        ASSERT_EQ(shellext::UninstallDesktopIntegration(home), "");
        const auto after = Tree(home);
        // Only names are compared here, because a rebuilt cache may differ in its bytes while
        // describing the same types.
        std::set<std::string> names_before, names_after;
        for (const auto& [name, content] : before) names_before.insert(name);
        for (const auto& [name, content] : after) names_after.insert(name);
        EXPECT_EQ(names_after, names_before);
        // The user's own files keep their contents (the caches are made anew).
        for (const auto& [name, content] : before) {
            // The test goes by parts of the path: applications/mine.desktop is the user's own,
            // while applications/mimeinfo.cache and mime/mime.cache match none of the three and
            // are passed over. For the empty home there is nothing to loop over.
            const bool own = name.find("packages") != std::string::npos ||
                             name.find(".desktop") != std::string::npos ||
                             name.find("icons") != std::string::npos;
            if (!own) continue;
            // Looking with count first turns a lost file into a readable mismatch; at would throw.
            EXPECT_EQ(after.count(name) ? after.at(name) : "<gone>", content) << name;
        }
        // A second uninstall finds nothing to do.
        EXPECT_EQ(shellext::UninstallDesktopIntegration(home), "");
    }
}

}  // namespace
