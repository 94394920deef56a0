// The built on-device helper run on the 68000 interpreter, on a small fake of
// the handheld's system: the start-up code, the system call stubs, argument
// decoding, the card file system calls, the ROM and the reply to the desktop.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_system.h"
#include "palmdata/palm_types.h"

namespace {

using handheld_test::kLaunchBlock;
using handheld_test::kParams;

// The ROM begins where the heap ends and reaches to 0x380000, inside the emulated memory.
constexpr std::uint32_t kRomStart = 0x300000;
constexpr std::uint32_t kRomSize = 0x80000;
constexpr std::uint16_t kTrapVfs = 0xA348;
constexpr std::uint16_t kErrNotFound = 0x2A08;
constexpr std::uint16_t kErrExists = 0x2A06;
constexpr std::uint16_t kErrEof = 0x2A07;
constexpr std::uint16_t kErrBadRef = 0x2A03;
constexpr std::uint16_t kEnumerationEmpty = 0x290D;

// The helper's part of the system: the card file system (one volume), the
// reply to the desktop and the ROM.
class FakeHandheld : public handheld_test::FakeSystem {
  public:
    FakeHandheld() {
        // The added i >> 8 keeps the pattern from repeating every 256 bytes: offset 0 holds 0 and
        // offset 0x100 holds 1. A read from the wrong place therefore shows in the bytes.
        for (std::uint32_t i = 0; i < kRomSize; ++i) mem_[kRomStart + i] = std::uint8_t(i * 7 + (i >> 8));
        dirs_ = {"/", "/sub"};
        files_["/a.txt"] = "hello";
        files_["/sub/b"] = "";
    }

    bool hasVfs = true;
    std::map<std::string, std::string> files_;
    std::set<std::string> dirs_;
    // What the helper sent back.
    bool replied = false;
    std::uint32_t result = 0;
    std::vector<std::uint8_t> answer;

    // Launches the helper with the launch code and an argument block.
    bool Launch(std::uint16_t cmd, std::uint16_t action, const std::vector<std::uint8_t>& params) {
        // Static, so the built program is read from disk once for all launches.
        static const std::vector<std::uint8_t> code = handheld_test::ProgramCode("TallowVFSHelper.PRC");
        // Rebuilt on each launch, so a changed hasVfs takes effect and, when it is false, both
        // feature lookups fail.
        features.clear();
        if (hasVfs) features[{palm::FourChar("vfsm"), 0}] = features[{palm::FourChar("expn"), 0}] = 200;
        Put16(kLaunchBlock, 28);
        Put16(kLaunchBlock + 2, action);
        // Without arguments the program gets a null pointer and size 0.
        Put32(kLaunchBlock + 4, params.empty() ? 0 : kParams);
        Put32(kLaunchBlock + 8, std::uint32_t(params.size()));
        // A recognisable value that the program has to send back unchanged in its reply.
        Put32(kLaunchBlock + 12, 0x00ABCDEF);
        // Cleared before the run, so Handled is true only if this launch set the byte.
        mem_[kLaunchBlock + 16] = 0;
        std::copy(params.begin(), params.end(), mem_.begin() + kParams);
        return Run(code, cmd, kLaunchBlock);
    }
    bool Handled() const { return mem_[kLaunchBlock + 16] != 0; }
    std::uint32_t ReplyDlRef() const { return replyDlRef_; }

  private:
    bool Trap(m68k::Cpu& c, std::uint16_t trap, std::uint32_t selector) override {
        switch (trap) {
            case kTrapVfs:
                c.d[0] = Vfs(selector);
                return true;
            case 0xA2A7: {  // DlkControl
                std::uint32_t reply = Arg32(2);
                // The control code is the first argument and the reply block the second. A wrong
                // code or block size is noted, but the reply is still taken.
                if (Arg16(0) != 9 || Get16(reply) != 22) unexpected.push_back("DlkControl");
                replied = true;
                result = Get32(reply + 2);
                std::uint32_t data = Get32(reply + 6), size = Get32(reply + 10);
                // Copied out of the emulated memory, which the program may use again after the
                // call.
                answer.assign(mem_.begin() + data, mem_.begin() + data + size);
                replyDlRef_ = Get32(reply + 14);
                c.d[0] = 0;
                return true;
            }
            case 0xA008:  // MemNumRAMHeaps
                // One RAM heap means that heap 0 is RAM and index 1 is the first one in ROM.
                c.d[0] = 1;
                return true;
            case 0xA009:  // MemHeapID
                c.d[0] = Arg16(2);
                return true;
            case 0xA00A:  // MemHeapPtr
                // The heap starts 0x100 bytes into the ROM, yet the ROM test expects kRomStart as
                // the start, so the program cannot pass this pointer on as it is.
                c.a[0] = Arg16(0) == 1 ? kRomStart + 0x100 : 0;
                return true;
            case 0xA004:  // MemCardInfo
                // The caller may pass null for the ROM size, in which case nothing is written.
                if (Arg32(18)) Put32(Arg32(18), kRomSize);
                c.d[0] = 0;
                return true;
            default:
                return false;
        }
    }

    bool Exists(const std::string& p) const { return files_.count(p) || dirs_.count(p); }

    // Lists direct children only, with folders before files and each group sorted by its
    // container. For "/" the folder itself is too short to match and "/sub/b" has a further slash,
    // which leaves "sub" and "a.txt".
    std::vector<std::pair<std::string, bool>> Entries(const std::string& dir) const {
        // The root already ends in a slash; a second one would match nothing.
        std::string prefix = dir == "/" ? "/" : dir + "/";
        std::vector<std::pair<std::string, bool>> out;
        auto add = [&](const std::string& p, bool isDir) {
            if (p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
                p.find('/', prefix.size()) == std::string::npos)
                out.push_back({p.substr(prefix.size()), isDir});
        };
        for (const auto& d : dirs_) add(d, true);
        for (const auto& f : files_) add(f.first, false);
        return out;
    }

    // Serves the file system calls by selector and returns the error code that Trap puts into D0.
    // The open files stay in open_ between launches of the same object, so one launch can open a
    // file and the next can read it.
    std::uint32_t Vfs(std::uint32_t selector) {
        // The calls on an open file take its reference first.
        static const std::set<std::uint32_t> kOnFile = {6, 7, 14, 15, 18, 20};
        // Checked before the cases because they look the reference up with at(), which throws for
        // an unknown one.
        if (kOnFile.count(selector) && !open_.count(Arg32(0))) return kErrBadRef;
        switch (selector) {
            case 27:  // VolumeEnumerate
                // The program starts with an iterator of 0. After the only volume it is set to
                // 0xFFFFFFFF, so a further call finds nothing.
                if (Get32(Arg32(4)) != 0) return kEnumerationEmpty;
                Put16(Arg32(0), 1);
                Put32(Arg32(4), 0xFFFFFFFF);
                return 0;
            case 28:  // VolumeInfo
                for (std::uint32_t i = 0; i < 28; ++i) mem_[Arg32(2) + i] = std::uint8_t(i + 1);
                return Arg16(0) == 1 ? 0 : 0x2A09;
            case 29:  // VolumeGetLabel
                PutText(Arg32(2), "CARD");
                return 0;
            case 31:  // VolumeSize
                Put32(Arg32(2), 1000);
                Put32(Arg32(6), 8000);
                return 0;
            case 3: {  // FileOpen
                std::string path = Text(Arg32(2));
                if (!Exists(path)) return kErrNotFound;
                // Folders can be opened as well, which the listing needs. References count up from
                // 100, so the first open in a fresh object gives the 100 that the tests pass on.
                open_[nextRef_] = {path, 0};
                Put32(Arg32(8), nextRef_++);
                return 0;
            }
            case 4:  // FileClose
                return open_.erase(Arg32(0)) ? 0 : 0x2A03;
            case 6: {  // FileRead
                auto& o = open_.at(Arg32(0));
                const std::string& data = files_[o.path];
                // Asked for 4096 bytes of "hello", this gives 5, moves the position to the end and
                // returns the end-of-file code together with the data.
                std::uint32_t n = std::min<std::uint32_t>(Arg32(4), std::uint32_t(data.size() - o.pos));
                std::copy_n(data.begin() + o.pos, n, mem_.begin() + Arg32(8));
                o.pos += n;
                if (Arg32(12)) Put32(Arg32(12), n);
                return n < Arg32(4) ? kErrEof : 0;
            }
            case 7: {  // FileWrite
                auto& o = open_.at(Arg32(0));
                std::string& data = files_[o.path];
                // Overwrites from the position and lengthens the file where the data passes its
                // end: four bytes at position 3 of "hello" make it seven long.
                data.replace(o.pos, Arg32(4), reinterpret_cast<const char*>(&mem_[Arg32(8)]), Arg32(4));
                o.pos += Arg32(4);
                if (Arg32(12)) Put32(Arg32(12), Arg32(4));
                return 0;
            }
            case 2: {  // FileCreate
                std::string path = Text(Arg32(2));
                if (Exists(path)) return kErrExists;
                files_[path] = "";
                return 0;
            }
            case 8:  // FileDelete
                return files_.erase(Text(Arg32(2))) ? 0 : kErrNotFound;
            case 14:  // FileGetAttributes
                Put32(Arg32(4), dirs_.count(open_.at(Arg32(0)).path) ? 0x10 : 0x20);
                return 0;
            case 15:  // FileSetAttributes
                return 0;
            case 18:  // FileSize
                Put32(Arg32(4), std::uint32_t(files_[open_.at(Arg32(0)).path].size()));
                return 0;
            case 20: {  // DirEntryEnumerate
                auto entries = Entries(open_.at(Arg32(0)).path);
                // The iterator is the index of the next entry. With two entries it goes from 0 to
                // 1 and then to 0xFFFFFFFF, which is also past the end if the program asks again.
                std::uint32_t it = Get32(Arg32(4)), info = Arg32(8);
                if (it >= entries.size()) return kEnumerationEmpty;
                Put32(info, entries[it].second ? 0x10 : 0);
                // The info block holds the attributes first and then a pointer to the caller's
                // name buffer, so the name goes through that pointer.
                PutText(Get32(info + 4), entries[it].first);
                Put32(Arg32(4), it + 1 == entries.size() ? 0xFFFFFFFF : it + 1);
                return 0;
            }
            default:
                unexpected.push_back("VFS " + std::to_string(selector));
                return 0x2A10;
        }
    }

    struct OpenFile {
        std::string path;
        std::uint32_t pos;
    };
    std::map<std::uint32_t, OpenFile> open_;
    std::uint32_t nextRef_ = 100;
    std::uint32_t replyDlRef_ = 0;
};

// Takes ints so that byte values can be listed without casts; each should lie between 0 and 255.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> b) {
    return {b.begin(), b.end()};
}
// Adds the closing zero too, as paths in an argument block and names in an answer end with one.
void Append(std::vector<std::uint8_t>& v, const std::string& s) {
    v.insert(v.end(), s.begin(), s.end());
    v.push_back(0);
}
std::uint32_t U32(const std::vector<std::uint8_t>& v, std::size_t at) {
    return std::uint32_t(v[at]) << 24 | std::uint32_t(v[at + 1]) << 16 | std::uint32_t(v[at + 2]) << 8 |
           v[at + 3];
}

constexpr std::uint16_t kCallApp = 18;

TEST(HandheldHelperRun, AnswersVolumesAndLabelsThroughTheReply) {
    FakeHandheld h;
    ASSERT_TRUE(h.Launch(kCallApp, 85, {})) << h.fault;
    EXPECT_TRUE(h.replied && h.Handled());
    EXPECT_EQ(h.ReplyDlRef(), 0x00ABCDEFu) << "the desktop link's reference goes back";
    EXPECT_EQ(h.result, 0u);
    // The fake has a single volume with the reference 1, so both words are 1.
    EXPECT_EQ(h.answer, Bytes({0, 1, 0, 1}));

    FakeHandheld g;
    ASSERT_TRUE(g.Launch(kCallApp, 87, Bytes({0, 1}))) << g.fault;
    // The length 5 takes in the closing zero, which is part of the answer.
    EXPECT_EQ(std::string(g.answer.begin(), g.answer.end()), std::string("CARD", 5));
    EXPECT_TRUE(g.unexpected.empty());
}

TEST(HandheldHelperRun, OpensReadsAndListsFiles) {
    FakeHandheld h;
    auto open = Bytes({0, 1, 0, 2});
    Append(open, "/a.txt");
    ASSERT_TRUE(h.Launch(kCallApp, 68, open)) << h.fault;
    ASSERT_EQ(h.answer.size(), 4u);
    EXPECT_EQ(U32(h.answer, 0), 100u);

    // A read of more than the file holds delivers the file: count, then data.
    FakeHandheld r;
    // The same object is launched twice, so the file opened here is still open under 100 when the
    // next launch reads it.
    r.Launch(kCallApp, 68, open);
    // Reference 100 and a length of 0x1000 = 4096.
    ASSERT_TRUE(r.Launch(kCallApp, 71, Bytes({0, 0, 0, 100, 0, 0, 0x10, 0}))) << r.fault;
    // The fake answered this read with its end-of-file code; with data delivered the program
    // reports success all the same.
    EXPECT_EQ(r.result, 0u);
    ASSERT_EQ(r.answer.size(), 9u);
    EXPECT_EQ(U32(r.answer, 0), 5u);
    EXPECT_EQ(std::string(r.answer.begin() + 4, r.answer.end()), "hello");

    // The size the system gives for the open file.
    FakeHandheld z;
    z.Launch(kCallApp, 68, open);
    ASSERT_TRUE(z.Launch(kCallApp, 92, Bytes({0, 0, 0, 100}))) << z.fault;
    EXPECT_EQ(z.answer, Bytes({0, 0, 0, 5}));

    // The root: a folder "sub" and the file "a.txt", padded to even lengths.
    FakeHandheld l;
    auto root = Bytes({0, 1, 0, 2});
    Append(root, "/");
    l.Launch(kCallApp, 68, root);
    ASSERT_TRUE(l.Launch(kCallApp, 81, Bytes({0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0xFF, 0x9C}))) << l.fault;
    // The iterator 0xFFFFFFFF says the listing is complete, and 2 entries follow. Each has four
    // bytes of attributes and a name with its zero. "sub" takes 4 bytes and "a.txt" takes 6, both
    // even already, so no padding shows here.
    auto expect = Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 0, 0, 0, 0x10, 's', 'u', 'b', 0, 0, 0, 0, 0});
    Append(expect, "a.txt");
    EXPECT_EQ(l.answer, expect);
}

TEST(HandheldHelperRun, MoveCopiesAndKeepsTheSourceButNeverOverwrites) {
    FakeHandheld h;
    auto move = Bytes({0, 1, 0, 1});
    Append(move, "/a.txt");
    Append(move, "/sub/a.txt");
    ASSERT_TRUE(h.Launch(kCallApp, 32, move)) << h.fault;
    EXPECT_EQ(h.result, 0u);
    EXPECT_EQ(h.files_["/sub/a.txt"], "hello");
    EXPECT_EQ(h.files_["/a.txt"], "hello") << "the desktop deletes the source itself";

    // Different content makes an overwrite visible. The second launch works on the files the first
    // one left.
    h.files_["/sub/a.txt"] = "keep";
    ASSERT_TRUE(h.Launch(kCallApp, 32, move)) << h.fault;
    EXPECT_EQ(h.result, kErrExists);
    EXPECT_EQ(h.files_["/sub/a.txt"], "keep");
}

// Refusing is not failing: in each case the program still returns normally, marks the launch as
// handled and sends a reply with an error code and no data.
TEST(HandheldHelperRun, RefusesWhatItCannotDoWithAnErrorAnswer) {
    struct Case {
        const char* what;
        std::uint16_t action;
        std::vector<std::uint8_t> block;
        bool vfs;
        std::uint32_t result;
    };
    // Passed on to the fake, this path would come back as kErrNotFound. The expected 0x2A0E shows
    // that the program refuses it itself. In the same way the oversized write names a reference
    // that is not open, yet gives the argument error and not kErrBadRef.
    auto relative = Bytes({0, 1, 0, 2});
    Append(relative, "a.txt");
    const Case cases[] = {
        {"unknown action", 99, {}, true, 0x0502},
        {"block too short", 86, Bytes({0}), true, 0x0502},
        {"path not from the root", 68, relative, true, 0x2A0E},
        {"write longer than its block", 70, Bytes({0, 0, 0, 100, 0, 0, 0, 9, 1}), true, 0x0502},
        {"no card file system", 85, {}, false, 0x2A10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeHandheld h;
        h.hasVfs = c.vfs;
        ASSERT_TRUE(h.Launch(kCallApp, c.action, c.block)) << h.fault;
        EXPECT_TRUE(h.replied && h.Handled());
        EXPECT_EQ(h.result, c.result);
        EXPECT_TRUE(h.answer.empty());
    }
    // A failed listing still answers an empty listing that stops.
    FakeHandheld l;
    // Reference 55 was never opened. The answer still has its eight-byte head, the stop iterator
    // and an entry count of 0.
    ASSERT_TRUE(l.Launch(kCallApp, 81, Bytes({0, 0, 0, 55, 0, 0, 0, 0, 0, 0, 0xFF, 0x9C}))) << l.fault;
    EXPECT_EQ(l.result, kErrBadRef);
    EXPECT_EQ(l.answer, Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
}

TEST(HandheldHelperRun, ReadsTheRomOnlyFromInsideIt) {
    FakeHandheld h;
    ASSERT_TRUE(h.Launch(kCallApp, 240, {})) << h.fault;
    ASSERT_EQ(h.answer.size(), 8u);
    EXPECT_EQ(U32(h.answer, 0), kRomStart);
    EXPECT_EQ(U32(h.answer, 4), kRomSize);

    FakeHandheld r;
    // 40000 bytes asked from 16 bytes before the end: 16 delivered.
    ASSERT_TRUE(r.Launch(kCallApp, 241, Bytes({0x00, 0x37, 0xFF, 0xF0, 0, 0, 0x9C, 0x40}))) << r.fault;
    // The address 0x0037FFF0 is 0x300000 + 0x80000 - 16 and 0x9C40 is 40000, so the length is cut
    // to what is left of the ROM.
    ASSERT_EQ(r.answer.size(), 16u);
    for (std::uint32_t i = 0; i < 16; ++i) {
        // The offset from the start of the ROM, put through the same formula that filled it in the
        // constructor.
        std::uint32_t at = kRomSize - 16 + i;
        EXPECT_EQ(r.answer[i], std::uint8_t(at * 7 + (at >> 8)));
    }
    FakeHandheld o;
    // 0x00100000 is the start of the heap, which is readable memory in the fake. The refusal
    // therefore comes from the program's own range check and not from a bus error.
    ASSERT_TRUE(o.Launch(kCallApp, 241, Bytes({0x00, 0x10, 0, 0, 0, 0, 0, 16}))) << o.fault;
    EXPECT_EQ(o.result, 0x0502u) << "outside the ROM";
}

}  // namespace
