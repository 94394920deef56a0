// DLP requests against the virtual handheld, checked byte by byte against
// the answer layouts.

#include <filesystem>
#include <fstream>

#include "fixture.h"

using namespace simtest;

namespace {

// Builds the argument of the open request (0x17): card number 0, the mode byte, then the name.
// OpenModesAndHandheldErrors also puts it straight into its table, for opens that are meant to
// fail.
Bytes OpenArgs(const std::string& name, std::uint8_t mode) {
    return Concat({{0, mode}, Str(name)});
}

// Opens a database and returns its handle, the first byte of the answer. It reports a failure with
// EXPECT, since ASSERT needs a function returning void, and gives 0 when the answer is empty, so
// the calling test carries on with handle 0. Mode 0x80 reads; 0xC0 also asks for writing.
std::uint8_t Open(Rig& rig, const std::string& name, std::uint8_t mode = 0x80) {
    auto a = rig.desk->Request(0x17, {{0x20, OpenArgs(name, mode)}});
    EXPECT_EQ(a.error, 0u) << name;
    return a.Arg0().empty() ? 0 : a.Arg0()[0];
}

TEST(SimDlp, UserSystemAndStorageInfoLayouts) {
    Rig rig("os41");
    ASSERT_TRUE(rig.Connect());
    auto user = rig.desk->Request(0x10, {});
    ASSERT_TRUE(user.ok);
    EXPECT_EQ(user.command, 0x90);
    const Bytes& u = user.Arg0();
    ASSERT_GE(u.size(), 30u);
    EXPECT_EQ(Get32(u, 0), 0x4104u);
    // Byte 28 holds the length of the name, which starts at byte 30. The length counts the closing
    // zero: "Alan Turing" has 11 characters, so 12 bytes are compared.
    const std::size_t n = u[28];
    EXPECT_EQ(std::string(u.begin() + 30, u.begin() + 30 + std::ptrdiff_t(n)),
              std::string("Alan Turing", 12));

    auto sys = rig.desk->Request(0x12, {{0x20, {0, 1, 0, 3}}});
    const Bytes& s = sys.Arg0();
    ASSERT_GE(s.size(), 10u);
    EXPECT_EQ(Get32(s, 0), 0x04103000u);
    EXPECT_EQ(Get32(s, 4), (0u << 16) | 22u);
    // The product text runs from byte 10 to the end of the answer, so this also fails on trailing
    // bytes. Its length, 4, stands in byte 9.
    EXPECT_EQ(std::string(s.begin() + 10, s.end()), "PS41");
    EXPECT_EQ(s[9], 4);

    auto st = rig.desk->Request(0x15, {{0x20, {0, 0}}});
    const Bytes& c = st.Arg0();
    ASSERT_GE(c.size(), 30u);
    EXPECT_EQ(c[3], 1);                   // one card entry
    EXPECT_EQ(Get32(c, 16), 0x400000u);   // ROM size
    EXPECT_EQ(Get32(c, 20), 0x1000000u);  // RAM size
    // Kept for the comparison after the write below. The answer must agree with the handheld's own
    // figure at this moment, before anything is created.
    const std::uint32_t freeBefore = Get32(c, 24);
    EXPECT_EQ(freeBefore, rig.hh->FreeRam());
    // Only card 0 exists; asking for card 1 gives error 5, the same code as for a missing
    // database.
    EXPECT_EQ(rig.desk->Request(0x15, {{0x20, {1, 0}}}).error, 5u);

    // Free RAM shrinks as a database grows.
    auto created = rig.desk->Request(0x18, {{0x20, Concat({U32(palm::FourChar("test")),
                                                           U32(palm::FourChar("DATA")),
                                                           {0, 0},
                                                           U16(0),
                                                           U16(1),
                                                           Str("Grow")})}});
    ASSERT_EQ(created.error, 0u);
    const std::uint8_t h = created.Arg0().at(0);
    // Record id 0 asks for a new record. The two bytes after it are the attributes (0x40) and the
    // category (3), followed by 5000 bytes of data.
    auto w = rig.desk->Request(0x21, {{0x20, Concat({{h, 0}, U32(0), {0x40, 3}, Bytes(5000, 0x41)})}});
    ASSERT_EQ(w.error, 0u);
    auto st2 = rig.desk->Request(0x15, {{0x20, {0, 0}}});
    // Strictly less than the old value minus 5000: the database and record overhead has to count
    // too, not just the data.
    EXPECT_LT(Get32(st2.Arg0(), 24), freeBefore - 5000);

    // The user record can be written.
    auto wu = rig.desk->Request(
        0x11,
        {{0x20, Concat({U32(77), U32(78), U32(79), {0x07, 0xE3, 5, 6, 7, 8, 9, 0}, {0xFF, 4}, Str("Bob")})}});
    // The request held three numbers (77, 78, 79), an eight-byte date, a flag byte 0xFF and the
    // name length 4, which is "Bob" with its closing zero. The first and third numbers are read
    // back below as the user id and the last sync PC.
    EXPECT_EQ(wu.error, 0u);
    const auto info = rig.hh->User();
    EXPECT_EQ(info.UserName(), "Bob");
    EXPECT_EQ(info.userId, 77u);
    EXPECT_EQ(info.lastSyncPc, 79u);
}

// Walks the list the way the desktop does and compares with the state.
std::vector<std::string> WalkList(Rig& rig, std::uint8_t flags, int* answers) {
    // Collects the names over as many requests as it takes. The walk ends when an answer says
    // nothing follows, or with error 5 when no entry is left at the start index. The number of
    // good answers goes to the caller, which uses it to tell single-entry from multi-entry
    // answers.
    std::vector<std::string> names;
    unsigned start = 0;
    *answers = 0;
    for (;;) {
        auto a = rig.desk->Request(0x16, {{0x20, Concat({{flags, 0}, U16(start)})}});
        if (a.error == 5) break;
        EXPECT_EQ(a.error, 0u);
        if (a.error) break;
        ++*answers;
        const Bytes& d = a.Arg0();
        // Four header bytes plus the 44 fixed bytes of one entry; the name comes after them.
        EXPECT_GE(d.size(), 48u);
        const unsigned count = d[3];
        std::size_t at = 4;
        unsigned lastIndex = 0;
        for (unsigned i = 0; i < count; ++i) {
            // Each entry begins with its own total size, padded to an even number. The next entry
            // is found by adding it, so a wrong size would shift every later field.
            const std::size_t size = d.at(at);
            EXPECT_EQ(size % 2, 0u);
            lastIndex = Get16(d, at + 42);
            names.emplace_back(reinterpret_cast<const char*>(&d[at + 44]));
            at += size;
        }
        // The entry sizes must add up to exactly the length of the answer, with no bytes left
        // over.
        EXPECT_EQ(at, d.size());
        // The header repeats the index of the last entry in the answer, which is where the next
        // request continues: after an answer ending at index 4, the walk asks from 5.
        EXPECT_EQ(Get16(d, 0), lastIndex);
        if (!d[2]) break;
        start = lastIndex + 1;
    }
    return names;
}

TEST(SimDlp, DatabaseListSingleAndMultiEntry) {
    {
        Rig rig("os41");
        ASSERT_TRUE(rig.Connect());
        int answers = 0;
        auto ram = WalkList(rig, 0x80 | 0x20, &answers);  // flag 0x20 ignored below OS 5 here
        EXPECT_EQ(ram, rig.hh->DatabaseNames(true, false));
        // As many answers as names means one entry per answer, although the request allowed
        // several.
        EXPECT_EQ(answers, int(ram.size()));
        auto rom = WalkList(rig, 0x40, &answers);
        EXPECT_EQ(rom, rig.hh->DatabaseNames(false, true));
    }
    {
        Rig rig("os5");
        ASSERT_TRUE(rig.Connect());
        int answers = 0;
        auto all = WalkList(rig, 0x80 | 0x40 | 0x20, &answers);
        EXPECT_EQ(all, rig.hh->DatabaseNames());
        // Fewer answers than names shows that at least one answer carried more than one entry.
        EXPECT_LT(answers, int(all.size()));
        // Entry layout of the first RAM database: RAM-based misc flag, attributes, type.
        auto a = rig.desk->Request(0x16, {{0x20, Concat({{0x80, 0}, U16(0)})}});
        // The first entry starts at byte 4, after the header, so its offsets are moved by 4:
        // attributes at 4 + 2 = 6, type at 4 + 4 = 8, creator at 4 + 8 = 12 and the name at 4 + 44
        // = 48.
        const Bytes& d = a.Arg0();
        EXPECT_EQ(d[5] & 0x80, 0x80);
        const std::string name(reinterpret_cast<const char*>(&d[48]));
        auto db = rig.hh->FindDatabase(name);
        ASSERT_TRUE(db);
        EXPECT_EQ(Get16(d, 6), db->attributes);
        EXPECT_EQ(Get32(d, 8), db->type);
        EXPECT_EQ(Get32(d, 12), db->creator);
    }
}

TEST(SimDlp, OpenModesAndHandheldErrors) {
    Rig rig("os41");
    // Marks the database as in use by the handheld itself, so that a writer from the desktop is
    // refused though no desktop handle is open on it.
    rig.hh->Locked([](sim::State& s) {
        s.FindDatabase("ToDoDB")->openOnDevice = true;
        return 0;
    });
    ASSERT_TRUE(rig.Connect());
    struct Case {
        std::uint8_t command;
        Bytes args;
        unsigned error;
        const char* what;
    };
    // This read handle stays open through the whole table. The refused writer, the refused delete
    // of MemoDB and the write through a read handle depend on it, so closing it earlier would
    // change their results.
    const std::uint8_t h = Open(rig, "MemoDB", 0x80);
    const Case cases[] = {
        {0x17, OpenArgs("NoSuchDb", 0x80), 5, "open a missing database"},
        {0x17, OpenArgs("MemoDB", 0x80), 0, "a second reader"},
        {0x17, OpenArgs("MemoDB", 0xC0), 7, "a writer while a reader holds it"},
        {0x17, OpenArgs("Memo Pad", 0xC0), 15, "write a ROM database"},
        {0x17, OpenArgs("ToDoDB", 0xC0), 7, "held open on the handheld"},
        {0x1A, Concat({{0, 0}, Str("MemoDB")}), 7, "delete an open database"},
        {0x1A, Concat({{0, 0}, Str("Memo Pad")}), 15, "delete a ROM database"},
        {0x1A, Concat({{0, 0}, Str("NoSuchDb")}), 5, "delete a missing database"},
        {0x21, Concat({{h, 0}, U32(0), {0, 0}, Str("x")}), 15, "write through a read handle"},
        {0x19, {0xEE}, 4, "close an unknown handle"},
        {0x18, Concat({U32(1), U32(2), {0, 0}, U16(0), U16(0), Str("AddressDB")}), 9,
         "create an existing name"},
        {0x77, {}, 2, "an unknown command"},
    };
    for (const auto& c : cases) {
        auto a = rig.desk->Request(
            c.command, c.args.empty() ? std::vector<std::pair<std::uint8_t, Bytes>>{}
                                      : std::vector<std::pair<std::uint8_t, Bytes>>{{0x20, c.args}});
        // An answer can be ok and still carry an error: ok is required for the failing cases too,
        // and the error code is compared separately.
        ASSERT_TRUE(a.ok) << c.what;
        EXPECT_EQ(a.error, c.error) << c.what;
        // An answer repeats the command with the top bit set, even when it fails: 0x17 comes back
        // as 0x97.
        EXPECT_EQ(a.command, c.command | 0x80) << c.what;
        if (c.error) {
            EXPECT_EQ(a.args.size(), 0u) << c.what;
        }
    }
    EXPECT_TRUE(rig.LogHas("OpenDatabase card=0 mode=0x80 name=\"NoSuchDb\" -> 5 Not found"));
    EXPECT_TRUE(rig.LogHas("DeleteDatabase card=0 name=\"MemoDB\" -> 7 Already Open"));
}

TEST(SimDlp, RecordsRoundTripWithIdsAttributesAndCategories) {
    Rig rig("os41");
    ASSERT_TRUE(rig.Connect());
    auto created = rig.desk->Request(0x18, {{0x20, Concat({U32(palm::FourChar("tst1")),
                                                           U32(palm::FourChar("DATA")),
                                                           {0, 0},
                                                           U16(0x0008),
                                                           U16(2),
                                                           Str("Round Trip")})}});
    ASSERT_EQ(created.error, 0u);
    const std::uint8_t h = created.Arg0()[0];
    // The application-info block is sent as a handle, a filler byte, a 16-bit length of 3 and the
    // three bytes.
    auto app = rig.desk->Request(0x1C, {{0x20, Concat({{h, 0}, U16(3), {9, 8, 7}})}});
    EXPECT_EQ(app.error, 0u);
    std::vector<std::uint32_t> ids;
    // Three new records, each with its loop number as category. Only the middle one gets attribute
    // 0x10, so a mix-up of records or fields shows in the reads below. The answer to each write is
    // the 4-byte id given to the record.
    for (int i = 0; i < 3; ++i) {
        auto w = rig.desk->Request(0x21, {{0x20, Concat({{h, 0},
                                                         U32(0),
                                                         {std::uint8_t(i == 1 ? 0x10 : 0), std::uint8_t(i)},
                                                         Str("record " + std::to_string(i))})}});
        ASSERT_EQ(w.error, 0u);
        ASSERT_EQ(w.Arg0().size(), 4u);
        ids.push_back(Get32(w.Arg0(), 0));
    }
    EXPECT_NE(ids[0], ids[1]);
    // Replace by id.
    EXPECT_EQ(
        rig.desk->Request(0x21, {{0x20, Concat({{h, 0}, U32(ids[2]), {0x08, 5}, Str("changed")})}}).error,
        0u);
    auto count = rig.desk->Request(0x2B, {{0x20, {h}}});
    // Still three: writing with an existing id replaced the record and did not append one.
    EXPECT_EQ(Get16(count.Arg0(), 0), 3u);
    // Argument 0x21 selects the record by index, 0x20 by id. The answer holds the id at byte 0,
    // the index at 4, the size at 6, attributes at 8, category at 9 and the data from 10.
    auto r1 = rig.desk->Request(0x20, {{0x21, Concat({{h, 0}, U16(1), U16(0), U16(0xFFFF)})}});
    const Bytes& d = r1.Arg0();
    EXPECT_EQ(Get32(d, 0), ids[1]);
    EXPECT_EQ(Get16(d, 4), 1u);
    EXPECT_EQ(d[8], 0x10);
    EXPECT_EQ(d[9], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&d[10])), "record 1");
    auto byId = rig.desk->Request(0x20, {{0x20, Concat({{h, 0}, U32(ids[2]), U16(0), U16(0xFFFF)})}});
    EXPECT_EQ(byId.Arg0()[8], 0x08);
    EXPECT_EQ(byId.Arg0()[9], 5);
    // Asking for zero bytes returns only the 10-byte header, but the size field still gives the
    // full record: "record 0" is 8 characters plus the closing zero, so 9.
    auto sizeOnly = rig.desk->Request(0x20, {{0x21, Concat({{h, 0}, U16(0), U16(0), U16(0)})}});
    EXPECT_EQ(sizeOnly.Arg0().size(), 10u);
    EXPECT_EQ(Get16(sizeOnly.Arg0(), 6), 9u);
    // Indexes start at 0, so with three records index 3 is the first one past the end.
    EXPECT_EQ(rig.desk->Request(0x20, {{0x21, Concat({{h, 0}, U16(3), U16(0), U16(0xFFFF)})}}).error, 5u);
    auto appInfo = rig.desk->Request(0x1B, {{0x20, Concat({{h, 0}, U16(0), U16(0xFFFF)})}});
    // The block comes back behind its 16-bit length: 0, 3, then the data.
    EXPECT_EQ(appInfo.Arg0(), (Bytes{0, 3, 9, 8, 7}));
    EXPECT_EQ(rig.desk->Request(0x19, {{0x20, {h}}}).error, 0u);

    auto db = rig.hh->FindDatabase("Round Trip");
    ASSERT_TRUE(db);
    EXPECT_EQ(db->records.size(), 3u);
    // Five writes went through this handle (one application-info block, three new records, one
    // replacement), yet the number is 1, so it does not count single writes.
    EXPECT_EQ(db->modificationNumber, 1u);
    EXPECT_EQ(db->attributes, 0x0008);
    // The replaced record kept its place at index 2 and took the new attributes.
    EXPECT_EQ(db->records[2].attributes, 0x08);

    // Find by name gives the sizes; set info changes only what it may.
    auto find = rig.desk->Request(0x39, {{0x20, Concat({{0x40, 0}, Str("Round Trip")})}});
    ASSERT_GE(find.Arg0().size(), 20u);
    EXPECT_EQ(Get32(find.Arg0(), 0), 3u);
    EXPECT_EQ(Get32(find.Arg0(), 12), 3u);  // application-info size
    const std::uint8_t h2 = Open(rig, "Round Trip", 0xC0);
    // Looked up by handle, the answer carries a list entry starting at byte 10: type at 10 + 4,
    // creator at 10 + 8, and the fixed part ends at 10 + 44 = 54.
    auto byHandle = rig.desk->Request(0x39, {{0x21, {0x80, h2}}});
    ASSERT_GE(byHandle.Arg0().size(), 54u);
    EXPECT_EQ(Get32(byHandle.Arg0(), 14), palm::FourChar("DATA"));
    EXPECT_EQ(Get32(byHandle.Arg0(), 18), palm::FourChar("tst1"));
    // After the handle come the attributes to clear (0x0008), those to set (none) and the version,
    // then 24 bytes for three dates, the type and the creator.
    Bytes set = Concat({{h2, 0},
                        U16(0x0008),
                        U16(0),
                        U16(2),
                        Bytes(24, 0),
                        U32(palm::FourChar("DATA")),
                        U32(palm::FourChar("tst1")),
                        Bytes(1, 0)});
    EXPECT_EQ(rig.desk->Request(0x3A, {{0x20, set}}).error, 0u);
    // The database was created with 0x0008, so clearing that bit and setting none leaves 0.
    EXPECT_EQ(rig.hh->FindDatabase("Round Trip")->attributes, 0u);
}

TEST(SimDlp, ResourcesPreferencesAndFeatures) {
    Rig rig("os5");
    ASSERT_TRUE(rig.Connect());
    const std::uint8_t h = Open(rig, "Chess Clock");
    // For resources, argument 0x21 selects by type and id and 0x20 by index. The answer has the
    // type at byte 0, the id at 4 and the data from 10.
    auto byType = rig.desk->Request(
        0x23, {{0x21, Concat({{h, 0}, U32(palm::FourChar("tAIN")), U16(1000), U16(0), U16(0xFA00)})}});
    ASSERT_EQ(byType.error, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&byType.Arg0()[10])), "Chess Clock");
    auto byIndex = rig.desk->Request(0x23, {{0x20, Concat({{h, 0}, U16(2), U16(0), U16(0xFFFF)})}});
    EXPECT_EQ(Get32(byIndex.Arg0(), 0), palm::FourChar("tAIB"));
    EXPECT_EQ(Get16(byIndex.Arg0(), 4), 1000u);

    auto pref =
        rig.desk->Request(0x34, {{0x20, Concat({U32(palm::FourChar("memo")), U16(1), U16(100), {0x80, 0}})}});
    ASSERT_EQ(pref.error, 0u);
    // Version 2, then two 16-bit sizes, both 6 because the limit of 100 is larger than the
    // preference, then the six bytes.
    EXPECT_EQ(pref.Arg0(), (Bytes{0, 2, 0, 6, 0, 6, 'M', 'E', 'M', 'O', 0, 1}));
    EXPECT_EQ(
        rig.desk
            ->Request(
                0x35,
                {{0x20, Concat({U32(palm::FourChar("newp")), U16(3), U16(9), U16(2), {0x80, 0}, {5, 6}})}})
            .error,
        0u);
    auto back =
        rig.desk->Request(0x34, {{0x20, Concat({U32(palm::FourChar("newp")), U16(3), U16(100), {0x80, 0}})}});
    // The values written just before come back in the same layout: version 9, both sizes 2, data 5
    // and 6.
    EXPECT_EQ(back.Arg0(), (Bytes{0, 9, 0, 2, 0, 2, 5, 6}));

    struct Feature {
        const char* creator;
        unsigned number;
        std::uint32_t value;
    };
    const Feature features[] = {{"psys", 1, 0x05213000},
                                {"psys", 7, 16},
                                {"psys", 20, palm::FourChar("orbl")},
                                {"psys", 21, palm::FourChar("ps52")},
                                {"psys", 5, 23},
                                {"psys", 6, 0},
                                {"expn", 0, 0x00010000}};
    for (const auto& f : features) {
        auto a =
            rig.desk->Request(0x38, {{0x20, Concat({U32(palm::TextToFourChar(f.creator)), U16(f.number)})}});
        ASSERT_EQ(a.error, 0u) << f.creator << f.number;
        EXPECT_EQ(Get32(a.Arg0(), 0), f.value) << f.creator << f.number;
    }
    EXPECT_EQ(rig.desk->Request(0x38, {{0x20, Concat({U32(palm::FourChar("none")), U16(0)})}}).error, 5u);
    EXPECT_EQ(rig.desk->Request(0x29, {}).error, 0u);
    // The reset request is only noted in the state, where it can be read while the connection is
    // still up.
    EXPECT_TRUE(rig.hh->Locked([](sim::State& s) { return s.resetRequested; }));
}

// Builds a remote call: a 16-byte head with the trap number at byte 4 and the parameter count at
// 14, then the parameters. They go on the wire last first, so callers list them in reverse of the
// trap's own argument order.
Bytes RemoteCallRequest(std::uint16_t trap, const std::vector<std::tuple<bool, Bytes>>& paramsLastFirst) {
    Bytes r = Concat({{0x2D, 0x01, 0, 0}, U16(trap), U32(0), U32(0), U16(unsigned(paramsLastFirst.size()))});
    for (const auto& [byRef, value] : paramsLastFirst) {
        r.push_back(byRef ? 1 : 0);
        // The size byte holds the unpadded length, so a value may have at most 255 bytes. An odd
        // value gets a zero after it to keep the next parameter on an even offset: 13 bytes of
        // text take 14.
        r.push_back(std::uint8_t(value.size()));
        r.insert(r.end(), value.begin(), value.end());
        if (value.size() % 2) r.push_back(0);
    }
    return r;
}

TEST(SimDlp, RemoteCallsOnOlderHandhelds) {
    Rig rig("os2-dlp10");
    ASSERT_TRUE(rig.Connect());
    // DLP 1.0 has no ReadFeature: the desktop uses the FtrGet trap.
    EXPECT_EQ(rig.desk->Request(0x38, {{0x20, Concat({U32(palm::kCreatorSystem), U16(1)})}}).error, 2u);
    // FtrGet takes creator, number and a pointer to the result, so the result comes first here.
    // Its 0x12345678 is a marker that the handheld has to overwrite.
    const Bytes ftr = RemoteCallRequest(
        0xA27B, {{true, U32(0x12345678)}, {false, U16(1)}, {false, U32(palm::kCreatorSystem)}});
    auto a = rig.desk->Exchange(ftr);
    // The answer's head is 2 bytes longer than the request's. The first parameter thus starts at
    // 18, and its value follows the by-reference and size bytes, at 20.
    ASSERT_EQ(a.raw.size(), ftr.size() + 2);
    EXPECT_EQ(a.raw[0], 0xAD);
    EXPECT_EQ(Get16(a.raw, 2), 0u);
    EXPECT_EQ(Get32(a.raw, 8), 0u);                // D0: no error
    EXPECT_EQ(Get32(a.raw, 18 + 2), 0x02003000u);  // the by-reference value, first parameter on the wire
    const Bytes missing =
        RemoteCallRequest(0xA27B, {{true, U32(0)}, {false, U16(99)}, {false, U32(palm::kCreatorSystem)}});
    // A feature that does not exist is reported in D0, the trap's own result, not by a missing
    // answer.
    EXPECT_NE(Get32(rig.desk->Exchange(missing).raw, 8), 0u);

    const std::string text = "Synchronizing";
    // In reverse order again: y 20, x 10, the text length and the text.
    const Bytes draw = RemoteCallRequest(
        0xA220,
        {{false, U16(20)}, {false, U16(10)}, {false, U16(unsigned(text.size()))}, {true, Str(text, false)}});
    auto d = rig.desk->Exchange(draw);
    EXPECT_EQ(d.raw[0], 0xAD);
    EXPECT_EQ(rig.hh->ScreenText(), std::vector<std::string>{text});
    EXPECT_TRUE(rig.LogHas("WinDrawChars text=\"Synchronizing\""));
}

TEST(SimDlp, NoRemoteCallsOnOs5) {
    Rig rig("os5");
    ASSERT_TRUE(rig.Connect());
    auto a = rig.desk->Exchange(RemoteCallRequest(0xA220, {{true, Str("x", false)}}));
    ASSERT_GE(a.raw.size(), 6u);
    EXPECT_EQ(a.raw[0], 0xAD);
    // The call is answered with an error instead of being dropped, and the empty screen text below
    // shows that it was not carried out.
    EXPECT_EQ(Get16(a.raw, 2), 13u);
    EXPECT_TRUE(rig.hh->ScreenText().empty());
}

// The helper application on the handheld: ROM reads and card actions.
Bytes CallApp(std::uint16_t action, const Bytes& data) {
    // The form with a creator, a type, a 16-bit action, a 32-bit data length and 8 zero bytes
    // before the data; 22 bytes in all without data.
    return Concat({U32(palm::kCreatorHelper), U32(palm::kTypeApplication), U16(action),
                   U32(std::uint32_t(data.size())), Bytes(8, 0), data});
}

TEST(SimDlp, HelperReadsTheRom) {
    Rig rig("os30");
    ASSERT_TRUE(rig.Connect());
    EXPECT_EQ(rig.desk->Request(0x28, {{0x21, CallApp(240, {})}}).error, 5u);  // not installed yet
    // Installed while connected: the same request that just failed with 5 must now work without a
    // new connection.
    rig.hh->InstallHelper();
    auto info = rig.desk->Request(0x28, {{0x21, CallApp(240, {})}});
    ASSERT_EQ(info.error, 0u);
    ASSERT_EQ(info.Arg0().size(), 24u);
    EXPECT_EQ(Get32(info.Arg0(), 0), 0u);  // result code
    // The answer has 16 bytes of head before the data, so the ROM's start address is at 16 and its
    // size at 20.
    const std::uint32_t start = Get32(info.Arg0(), 16);
    EXPECT_EQ(Get32(info.Arg0(), 20), 0x100000u);  // OS 3.0: the helper says 1 MB
    // Copied out under the lock, so the comparisons below need no further locking.
    const sim::Bytes rom = rig.hh->Locked([](sim::State& s) { return s.rom; });
    EXPECT_EQ(rom.size(), 0x200000u);  // the ROM is really 2 MB
    // Read the last 32 KB of the real ROM.
    auto chunk =
        rig.desk->Request(0x28, {{0x21, CallApp(241, Concat({U32(start + 0x200000 - 32768), U32(32768)}))}});
    ASSERT_EQ(chunk.error, 0u);
    ASSERT_EQ(chunk.Arg0().size(), 16u + 32768u);
    EXPECT_TRUE(std::equal(chunk.Arg0().begin() + 16, chunk.Arg0().end(), rom.end() - 32768));
    const std::string banner(rom.begin(), rom.begin() + 16);
    EXPECT_EQ(banner, "palmsim ROM os30");
}

TEST(SimDlp, Dlp10CallApplicationForm) {
    Rig rig("os2-dlp10");
    rig.hh->InstallHelper();
    ASSERT_TRUE(rig.Connect());
    // creator, action, data length (16 bits), data
    auto a = rig.desk->Request(0x28, {{0x20, Concat({U32(palm::kCreatorHelper), U16(240), U16(0)})}});
    ASSERT_EQ(a.error, 0u);
    // The older answer has a 6-byte head instead of 16, so the start address is at 6 and the size
    // at 10. The request differs as well: argument 0x20, no type and a 16-bit data length.
    ASSERT_EQ(a.Arg0().size(), 6u + 8u);
    EXPECT_EQ(Get16(a.Arg0(), 0), 240u);  // action
    EXPECT_EQ(Get16(a.Arg0(), 2), 0u);    // result code
    EXPECT_EQ(Get32(a.Arg0(), 10), 0x100000u);
}

TEST(SimDlp, ContentFolderLoadsDatabaseFiles) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "palmsim-content-test";
    // Cleared first because a run that stops at a failed ASSERT never reaches the cleanup at the
    // end.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    {
        // Files made by the handheld itself: export two databases to a card
        // and copy them out.
        Rig rig("os41");
        ASSERT_TRUE(rig.Connect());
        for (const char* name : {"MemoDB", "City Guide"}) {
            // The export request names the database by its local id, which is read from the state
            // under the lock.
            const std::uint32_t id =
                rig.hh->Locked([&](sim::State& s) { return s.FindDatabase(name)->localId; });
            const std::string path = std::string("/") + (name[0] == 'M' ? "memo.pdb" : "guide.pqa");
            // Has to succeed before going on, since the next step follows the pointer to the
            // exported file on the card. Volume 1 in the request is volumes[0] in the state.
            ASSERT_EQ(rig.desk->Request(0x42, {{0x20, Concat({U16(1), U16(0), U32(id), Str(path)})}}).error,
                      0u);
            const sim::Bytes bytes =
                rig.hh->Locked([&](sim::State& s) { return s.volumes[0].root.Child(path.substr(1))->data; });
            // The leading slash must go: joining a folder with an absolute path drops the folder.
            // The temporary stream closes at the end of the statement, so the file is complete
            // before it is loaded.
            std::ofstream(dir / path.substr(1), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
    }
    std::ofstream(dir / "broken.pdb") << "not a database";
    // A handheld to which no default content is added, so that the databases found below can only
    // come from the folder.
    sim::Handheld hh(*sim::FindProfile("os5"));
    std::vector<std::string> errors;
    // Two files load and the broken one adds one message; it does not stop the others.
    EXPECT_EQ(hh.LoadContentFolder(dir, &errors), 2);
    EXPECT_EQ(errors.size(), 1u);
    auto memo = hh.FindDatabase("MemoDB");
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->records.size(), 6u);
    // Attributes and category are stored per record in the file, and must survive the export and
    // the load.
    EXPECT_EQ(memo->records[1].attributes, 0x40);
    EXPECT_EQ(memo->records[1].category, 1);
    auto guide = hh.FindDatabase("City Guide");
    ASSERT_TRUE(guide);
    EXPECT_EQ(guide->type, palm::FourChar("pqa "));
    EXPECT_EQ(std::string(guide->appInfo.begin(), guide->appInfo.begin() + 4), "lnch");
    std::filesystem::remove_all(dir);
}

TEST(SimDlp, StateSurvivesARestart) {
    const auto dir = std::filesystem::path(::testing::TempDir()) / "palmsim-state-test";
    std::filesystem::remove_all(dir);
    {
        Rig rig("os41");
        // Both folders are set before connecting, so the whole session runs with them in place.
        rig.hh->SetStateFolder(dir);
        rig.hh->BindVolumes(dir);
        ASSERT_TRUE(rig.Connect());
        auto wu = rig.desk->Request(
            0x11, {{0x20, Concat({U32(1), U32(2), U32(3), Bytes(8, 0), {0xFF, 6}, Str("Saved")})}});
        ASSERT_EQ(wu.error, 0u);
        EXPECT_EQ(rig.desk->Request(0x1A, {{0x20, Concat({{0, 0}, Str("ToDoDB")})}}).error, 0u);
        // Ends the session. Nothing here saves explicitly: the state must be written by the
        // simulator itself, and the wait below gives the session up to two seconds to finish.
        EXPECT_TRUE(rig.desk->Request(0x2F, {{0x20, U16(0)}}).ok);
        EXPECT_TRUE(rig.run->WaitForSessions(1, milliseconds(2000)));
    }
    auto hh = std::make_shared<sim::Handheld>(*sim::FindProfile("os41"));
    hh->AddDefaultContent();
    hh->BindVolumes(dir);
    std::string error;
    ASSERT_TRUE(hh->LoadState(dir, &error)) << error;
    EXPECT_EQ(hh->User().UserName(), "Saved");
    EXPECT_FALSE(hh->FindDatabase("ToDoDB"));
    auto memo = hh->FindDatabase("MemoDB");
    ASSERT_TRUE(memo);
    EXPECT_EQ(memo->records.size(), 6u);
    // ROM databases must still be there after loading, and still be marked as ROM.
    EXPECT_TRUE(hh->FindDatabase("Memo Pad")->inRom);
    EXPECT_TRUE(std::filesystem::exists(dir / "card1" / "Documents" / "readme.txt"));
    std::filesystem::remove_all(dir);
}

}  // namespace
