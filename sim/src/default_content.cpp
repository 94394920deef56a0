// The built-in content of a fresh virtual handheld: enough databases,
// icons and card files that every column, filter and icon path of the
// desktop program has something to show.

#include <palmdata/bitmap.h>
#include <palmdata/palette.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

#include "internal.h"
#include "wire.h"

namespace sim {

namespace {

using palm::FourChar;

// A picture as a function from (x, y) to an RGB colour, or -1 for transparent.
using Picture = std::function<int(int x, int y)>;

// Returns the palette entry with the smallest squared RGB distance to rgb. Entries are tried in
// order and only a strictly smaller distance replaces the best one, so equal distances go to the
// lowest index.
std::uint8_t NearestPaletteIndex(int rgb) {
    // Icons use few colours: remember the answers.
    static thread_local std::map<int, std::uint8_t> cache;
    // The key is the whole rgb value, so the 256-entry search runs once per distinct colour and
    // thread.
    if (auto it = cache.find(rgb); it != cache.end()) return it->second;
    const auto& pal = palm::SystemPalette();
    int best = 0;
    long bestD = -1;
    for (int i = 0; i < 256; ++i) {
        const int c = int(pal[std::size_t(i)]);
        const long dr = ((c >> 16) & 0xFF) - ((rgb >> 16) & 0xFF),
                   dg = ((c >> 8) & 0xFF) - ((rgb >> 8) & 0xFF), db = (c & 0xFF) - (rgb & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        // A negative bestD means that no entry has been measured yet, so entry 0 is accepted
        // whatever its distance.
        if (bestD < 0 || d < bestD) {
            bestD = d;
            best = i;
        }
    }
    cache[rgb] = std::uint8_t(best);
    return std::uint8_t(best);
}

// Weighted brightness from 0 to 255, in integers, with red, green and blue counted 3:6:1. Pure red
// 0xFF0000 gives 255 * 3 / 10 = 76.
int Luma(int rgb) {
    return (((rgb >> 16) & 0xFF) * 3 + ((rgb >> 8) & 0xFF) * 6 + (rgb & 0xFF)) / 10;
}

// One bitmap of a family: version 1 for 1 and 2 bits per pixel, version 2
// for 8 bits (palette indices) and 16 bits (direct 5-6-5 colour).
Bytes EncodeBitmap(const Picture& pic, int w, int h, int depth, bool last) {
    // Rows are padded to whole 16-bit words. A 15-pixel row takes 2 bytes at 1 bit per pixel and
    // 16 bytes at 8 bits, since (120 + 15) / 16 = 7.5 + 0.9 rounds down to 8 words.
    const int rowBytes = ((w * depth + 15) / 16) * 2;
    Bytes pixels(std::size_t(rowBytes * h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int c = pic(x, y);
            // The header written below marks no transparent colour, so transparent pixels are
            // stored as white.
            if (c < 0) c = 0xFFFFFF;
            std::uint8_t* row = pixels.data() + y * rowBytes;
            switch (depth) {
                case 1:
                    // The leftmost pixel sits in the highest bit: x = 10 sets 0x20 in byte 1. Set
                    // bits are dark, and pixels left alone stay 0, which is white.
                    if (Luma(c) < 128) row[x / 8] |= std::uint8_t(0x80 >> (x % 8));
                    break;
                case 2: {
                    // Brightness is cut into four equal bands and inverted. Red with luma 76 gives
                    // 76 * 4 / 256 = 1, so level 2.
                    const int level = 3 - Luma(c) * 4 / 256;  // 0 white .. 3 black
                    row[x / 4] |= std::uint8_t(level << (6 - 2 * (x % 4)));
                    break;
                }
                case 8:
                    row[x] = NearestPaletteIndex(c);
                    break;
                case 16: {
                    // Keeps the top 5, 6 and 5 bits of the channels, high byte first. 0xE0C000
                    // becomes 0xE600, stored as E6 00.
                    const int v = (((c >> 16) & 0xF8) << 8) | (((c >> 8) & 0xFC) << 3) | ((c & 0xFF) >> 3);
                    row[2 * x] = std::uint8_t(v >> 8);
                    row[2 * x + 1] = std::uint8_t(v);
                    break;
                }
            }
        }
    Bytes out;
    Writer wr(out);
    const bool v2 = depth >= 8;
    const std::uint16_t flags = depth == 16 ? palm::kBitmapDirectColor : 0;
    // Must match the bytes written below: a 16-byte header, 8 more for direct colour, then the
    // pixels. The link to the next bitmap is computed from it.
    const std::size_t size = 16 + (depth == 16 ? 8 : 0) + pixels.size();
    wr.U16(std::uint32_t(w)).U16(std::uint32_t(h)).U16(std::uint32_t(rowBytes)).U16(flags);
    wr.U8(std::uint32_t(depth)).U8(v2 ? 2 : 1);
    // Distance to the next bitmap in 4-byte units, rounded up, with 0 ending the chain. A 15 by 9
    // bitmap at 1 bit has 16 + 18 = 34 bytes, so the link is 9 and the loop at the end pads the
    // data to 36 bytes.
    wr.U16(last ? 0 : std::uint32_t((size + 3) / 4));
    wr.U8(0).U8(0).U16(0);
    // The 8 extra bytes counted in size for 16-bit bitmaps: the bit widths of red, green and blue,
    // then zeros.
    if (depth == 16) wr.U8(5).U8(6).U8(5).U8(0).U32(0);
    wr.Bytes(pixels);
    while (!last && out.size() % 4) out.push_back(0);
    return out;
}

// Joins one bitmap per depth, in the order given. Only the final one is encoded as last, so each
// earlier link leads to the start of the bitmap after it.
Bytes EncodeFamily(const Picture& pic, int w, int h, const std::vector<int>& depths) {
    Bytes out;
    for (std::size_t i = 0; i < depths.size(); ++i) {
        Bytes b = EncodeBitmap(pic, w, h, depths[i], i + 1 == depths.size());
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A round badge in `color` with a lighter square in the middle.
Picture Badge(int color, int w, int h) {
    // Captures by value, because the returned picture is called after the parameters of Badge are
    // gone.
    return [=](int x, int y) {
        const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
        // Scales both axes to about -1 to 1, so a 15 by 9 icon gets an ellipse that fills it
        // instead of a clipped circle.
        const double dx = (x - cx) / (w / 2.0), dy = (y - cy) / (h / 2.0);
        if (dx * dx + dy * dy > 1.0) return -1;
        // At 32 pixels wide the centre is 15.5 and the square covers x = 10 to 21, as 5.5 / 16 =
        // 0.34 is still inside.
        if (std::abs(dx) < 0.35 && std::abs(dy) < 0.35) return 0xFFFFFF;
        return color;
    };
}

Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
}

// The block always has 2 + 256 + 16 + 2 = 276 bytes, however few names are passed.
Bytes Categories(const std::vector<std::string>& names) {
    // The standard category block: renamed flags, 16 names of 16 bytes,
    // 16 ids, last id, padding.
    Bytes out;
    Writer w(out);
    w.U16(0);
    for (int i = 0; i < 16; ++i) {
        std::string n = i < int(names.size()) ? names[std::size_t(i)] : "";
        // Pads with zeros or cuts to exactly 16 bytes. Keep names to 15 characters so that a
        // terminating zero remains.
        n.resize(16, '\0');
        w.Bytes(n.data(), 16);
    }
    // A used slot has its own index as id and an unused slot has 0.
    for (int i = 0; i < 16; ++i) w.U8(std::uint32_t(i < int(names.size()) ? i : 0));
    // The last id is the index of the last name, 2 for three names. The test for an empty list
    // keeps the unsigned size from wrapping below zero.
    w.U8(std::uint32_t(names.size() ? names.size() - 1 : 0)).U8(0);
    return out;
}

Database RecordDb(const std::string& name, const char* type, const char* creator, palm::PalmTime t) {
    Database db;
    db.name = name;
    db.type = palm::TextToFourChar(type);
    db.creator = palm::TextToFourChar(creator);
    db.attributes = palm::kDbAttrBackup;
    db.version = 0;
    // All dates count back in seconds from t. The last change, 3 days back, is later than the last
    // backup, 10 days back, so the database counts as changed since then.
    db.created = t - 86400 * 400;
    db.modified = t - 86400 * 3;
    db.backedUp = t - 86400 * 10;
    db.modificationNumber = 7;
    return db;
}

void AddRecord(Database& db, const Bytes& data, std::uint8_t attributes = 0, std::uint8_t category = 0) {
    // Ids follow the record count, so the first record gets 0x00500001. They stay unique as long
    // as records are only appended through this function.
    const std::uint32_t id = 0x00500000 + std::uint32_t(db.records.size()) + 1;
    db.records.push_back({id, attributes, category, data});
    // Keeps the seed at the highest id handed out.
    db.uniqueIdSeed = std::max(db.uniqueIdSeed, id);
}

Database AppDb(const std::string& name, const char* creator, int color, const std::vector<int>& depths,
               const std::string& shownName, palm::PalmTime t, bool rom) {
    Database db;
    db.name = name;
    db.type = palm::kTypeApplication;
    db.creator = palm::TextToFourChar(creator);
    // ROM applications are read-only and carry no backup flag, while RAM applications carry the
    // backup flag instead.
    db.attributes = palm::kDbAttrResource | (rom ? palm::kDbAttrReadOnly : palm::kDbAttrBackup);
    db.version = 3;
    db.created = t - 86400 * (rom ? 900 : 200);
    db.modified = db.created;
    db.inRom = rom;
    db.resources.push_back({FourChar("code"), 0, Bytes(24, 0)});
    // The filler code grows with the name, so applications differ in size: an 8-letter name gives
    // 700 + 104 = 804 bytes.
    db.resources.push_back({FourChar("code"), 1, Bytes(700 + name.size() * 13, 0x4E)});
    db.resources.push_back(
        {palm::kResourceAppIcon, 1000, EncodeFamily(Badge(color, 32, 32), 32, 32, depths)});
    // The small list icon uses the same badge and depths as the large one, under id 1001.
    db.resources.push_back({palm::kResourceAppIcon, 1001, EncodeFamily(Badge(color, 15, 9), 15, 9, depths)});
    // With an empty shownName the resource is left out entirely, not stored as an empty text.
    if (!shownName.empty()) db.resources.push_back({FourChar("tAIN"), 1000, Text(shownName)});
    db.resources.push_back({FourChar("tver"), 1, Text("1.2")});
    return db;
}

// A query application: a record database whose application-info block
// carries a version text, a title and two icons, each preceded by its
// length in 16-bit words.
Database QueryApp(palm::PalmTime t) {
    Database db = RecordDb("City Guide", "pqa ", "clpr", t);
    // Replaces the attributes set by RecordDb, so the backup flag has to be named again.
    db.attributes = palm::kDbAttrBackup | palm::kDbAttrLaunchableData;
    Writer w(db.appInfo);
    auto put = [&](const Bytes& b) {
        Bytes padded = b;
        // The length counts 16-bit words, so odd data gets a zero byte first. "City Guide" with
        // its terminator has 11 bytes, is padded to 12 and is written with length 6.
        if (padded.size() % 2) padded.push_back(0);
        w.U16(std::uint32_t(padded.size() / 2)).Bytes(padded);
    };
    w.U32(FourChar("lnch")).U16(3).U16(0);
    put(Text("1.0"));
    put(Text("City Guide"));
    // The depths are fixed here and do not follow the display of the profile. This icon has 144 +
    // 1040 = 1184 bytes, so its length is 592 words.
    put(EncodeFamily(Badge(0x008040, 32, 32), 32, 32, {1, 8}));
    put(EncodeFamily(Badge(0x008040, 15, 9), 15, 9, {1, 8}));
    AddRecord(db, Text("<html><body><h1>City Guide</h1><a href=\"museums.html\">Museums</a></body></html>"));
    AddRecord(db, Text("<html><body><h1>Museums</h1>Open daily.</body></html>"));
    return db;
}

Database DocText(palm::PalmTime t) {
    Database db = RecordDb("Sample Doc", "TEXt", "REAd", t);
    std::string text;
    for (int i = 1; i <= 120; ++i)
        text += "Line " + std::to_string(i) + " of the sample document on the virtual handheld.\n";
    const std::size_t chunk = 4096;
    // Rounds up to whole records. The 120 lines make 6732 bytes, which gives two text records of
    // 4096 and 2636 bytes.
    const std::size_t records = (text.size() + chunk - 1) / chunk;
    Bytes header;
    // The 16-byte Doc header. The leading 1 marks uncompressed text, which is how the chunks below
    // are stored; the total length and record count must agree with them.
    Writer(header)
        .U16(1)
        .U16(0)
        .U32(std::uint32_t(text.size()))
        .U16(std::uint32_t(records))
        .U16(chunk)
        .U32(0);
    // The header has to be record 0, with the text records following in order.
    AddRecord(db, header);
    for (std::size_t i = 0; i < records; ++i) {
        const std::string part = text.substr(i * chunk, chunk);
        AddRecord(db, Bytes(part.begin(), part.end()));
    }
    return db;
}

std::unique_ptr<CardNode> Folder(const std::string& name, palm::PalmTime t) {
    auto n = std::make_unique<CardNode>();
    n->name = name;
    n->attributes = palm::kCardAttrDirectory;
    n->created = n->modified = t;
    return n;
}

// The folder owns the new file and the returned pointer is only borrowed. Nodes are allocated
// separately, so the pointer stays valid when more children are added.
CardNode* AddFile(CardNode& folder, const std::string& name, const Bytes& data, palm::PalmTime t,
                  palm::CardFileAttributes attributes = palm::kCardAttrArchive) {
    auto n = std::make_unique<CardNode>();
    n->name = name;
    n->attributes = attributes;
    n->created = t - 86400 * 30;
    n->modified = t - 3600;
    n->data = data;
    folder.children.push_back(std::move(n));
    return folder.children.back().get();
}

CardNode* AddFolder(CardNode& parent, const std::string& name, palm::PalmTime t) {
    parent.children.push_back(Folder(name, t));
    return parent.children.back().get();
}

// Builds a mounted volume with an empty root folder. The reference also serves as the slot number,
// so give each volume its own.
Volume MakeVolume(std::uint16_t ref, const std::string& label, const char* media, std::uint64_t total,
                  palm::PalmTime t) {
    Volume v;
    v.reference = ref;
    v.label = label;
    v.info.attributes = 0x00000001;  // slot based
    v.info.fsType = FourChar("vfat");
    v.info.fsCreator = FourChar("vfsm");
    v.info.mountClass = FourChar("libs");
    v.info.slotLibRef = 7;
    v.info.slotRef = ref;
    v.info.mediaType = palm::TextToFourChar(media);
    v.totalBytes = total;
    v.root.attributes = palm::kCardAttrDirectory;
    v.root.created = v.root.modified = t;
    return v;
}

}  // namespace

// The default content is the same handheld on every start: its dates are
// fixed (16 Nov 2025 10:00 on the handheld's clock), so two runs of it show
// the same databases with the same dates and a second backup of it has
// nothing new to copy.
const palm::PalmTime kDefaultContentTime = 3846132000u;

// Fills the state in one locked step, then installs the helper if the profile asks for it. Every
// date set here derives from t, not from the current time.
void Handheld::AddDefaultContent() {
    const palm::PalmTime t = kDefaultContentTime;
    Locked([&](State& s) {
        const Profile& p = s.profile;
        // Icons are stored only up to the depth the display can show: a depth of 8 gives 1, 2 and
        // 8 bits, and a depth below 8 gives 1 and 2.
        const std::vector<int> depths = p.displayDepth >= 16  ? std::vector<int>{1, 2, 8, 16}
                                        : p.displayDepth >= 8 ? std::vector<int>{1, 2, 8}
                                                              : std::vector<int>{1, 2};
        // ROM
        Database system;
        system.name = "System";
        system.type = FourChar("rsrc");
        system.creator = palm::kCreatorSystem;
        system.attributes = palm::kDbAttrResource | palm::kDbAttrReadOnly;
        system.version = 1;
        system.created = system.modified = t - 86400 * 900;
        system.inRom = true;
        system.resources.push_back({FourChar("boot"), 10000, Bytes(2048, 0x42)});
        system.resources.push_back({FourChar("tver"), 1, Text(p.description)});
        s.AddDatabase(std::move(system));
        s.AddDatabase(AppDb("Memo Pad", "memo", 0xE0C000, depths, "Memo Pad", t, true));
        s.AddDatabase(AppDb("Address", "addr", 0x0060C0, depths, "Address", t, true));
        s.AddDatabase(AppDb("Date Book", "date", 0xC00000, depths, "Date Book", t, true));
        s.AddDatabase(AppDb("Launcher", "lnch", 0x606060, {1}, "", t, true));
        Database hidden = RecordDb("Launcher Cache", "data", "lnch", t);
        hidden.attributes = palm::kDbAttrHidden | palm::kDbAttrReadOnly;  // like every ROM database
        hidden.inRom = true;
        AddRecord(hidden, Bytes(64, 1));
        s.AddDatabase(std::move(hidden));

        // RAM
        Database memo = RecordDb("MemoDB", "DATA", "memo", t);
        memo.appInfo = Categories({"Unfiled", "Business", "Personal"});
        // The last two arguments are attributes and category. The category is an index into the
        // names above, so 2 is Personal and 1 is Business.
        AddRecord(memo, Text("Shopping\nbread\nmilk\ntea"), 0, 2);
        AddRecord(memo, Text("Meeting notes\nBudget approved."), 0x40, 1);
        // 0x10 is the secret bit of a record; 0x40 above marks a changed record and 0x08 below an
        // archived one.
        AddRecord(memo, Text("Secret: the door code is 4711"), 0x10, 2);
        AddRecord(memo, Text("Archived memo"), 0x08, 0);
        AddRecord(memo, Text("Deleted memo"), 0x80, 0);  // deleted, data kept for the archive
        // The space after \xE9 also ends the escape. A hexadecimal digit directly behind it would
        // be read as part of the character code.
        AddRecord(memo, Text("Palm Latin: caf\xE9 \xDC"), 0, 0);
        s.AddDatabase(std::move(memo));

        Database addr = RecordDb("AddressDB", "DATA", "addr", t);
        addr.appInfo = Categories({"Unfiled", "Friends", "Work"});
        AddRecord(addr, Text("Lovelace\0Ada\0Analytical Engines Ltd"), 0, 2);
        AddRecord(addr, Text("Babbage\0Charles\0Difference Works"), 0, 2);
        AddRecord(addr, Text("Hopper\0Grace"), 0, 1);
        s.AddDatabase(std::move(addr));

        Database todo = RecordDb("ToDoDB", "DATA", "todo", t);
        todo.appInfo = Categories({"Unfiled", "Home"});
        todo.sortInfo = {0, 1, 0, 2};
        AddRecord(todo, Bytes{0xC9, 0x5C, 0x01, 'F', 'i', 'x', ' ', 'b', 'i', 'k', 'e', 0, 0}, 0, 1);
        s.AddDatabase(std::move(todo));

        s.AddDatabase(DocText(t));
        s.AddDatabase(AppDb("Chess Clock", "ChCk", 0x8000C0, depths, "Chess Clock", t, false));
        s.AddDatabase(AppDb("Tide Table", "TdTb", 0x00A0A0, depths, "Tides", t, false));
        {
            // A language overlay of Chess Clock for the handheld's locale.
            static const char* lang[] = {"en", "fr", "de", "it", "es"};
            static const std::map<std::uint32_t, const char*> country = {
                {7, "FR"}, {8, "DE"}, {22, "GB"}, {23, "US"}};
            // Unknown languages fall back to en and unknown countries to US. Language 2 with
            // country 8 gives "_deDE".
            const std::string suffix = std::string("_") + (p.language < 5 ? lang[p.language] : "en") +
                                       (country.count(p.country) ? country.at(p.country) : "US");
            Database overlay;
            overlay.name = "Chess Clock" + suffix;
            overlay.type = palm::kTypeOverlay;
            // Creator, version and dates match those of the Chess Clock application that this
            // overlay belongs to.
            overlay.creator = FourChar("ChCk");
            overlay.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
            overlay.version = 3;
            overlay.created = overlay.modified = t - 86400 * 200;
            overlay.resources.push_back(
                {FourChar("tAIN"), 1000, Text(p.language == 2 ? "Schachuhr" : "Chess Clock")});
            overlay.resources.push_back({FourChar("ovly"), 1000, Bytes(40, 0)});
            s.AddDatabase(std::move(overlay));
        }
        Database bundle = AppDb("Bundle Game", "BnGm", 0x40A000, {1}, "", t, false);
        // Adds to the flags from AppDb, so the resource and backup flags stay set.
        bundle.attributes |= palm::kDbAttrBundle | palm::kDbAttrCopyPrevent;
        s.AddDatabase(std::move(bundle));
        s.AddDatabase(QueryApp(t));

        Database prefs;
        prefs.name = p.IsDlp10() ? "System Preferences" : "Saved Preferences";
        prefs.type = FourChar("sprf");
        prefs.creator = palm::kCreatorSystem;
        prefs.attributes = palm::kDbAttrResource | palm::kDbAttrBackup;
        prefs.created = prefs.modified = t - 86400 * 100;
        // Each preference is filed under the creator code of its application as resource type;
        // memo and ChCk are both added above.
        prefs.resources.push_back({FourChar("memo"), 1, {0x00, 0x02, 'M', 'E', 'M', 'O', 0, 1}});
        prefs.resources.push_back({FourChar("ChCk"), 0, {0x00, 0x01, 0x00, 0x05, 0x00, 0x00}});
        s.AddDatabase(std::move(prefs));
        if (!p.IsDlp10()) {
            Database unsaved;
            unsaved.name = "Unsaved Preferences";
            unsaved.type = FourChar("sprf");
            unsaved.creator = palm::kCreatorSystem;
            // Unlike the saved preferences, this database has no backup flag.
            unsaved.attributes = palm::kDbAttrResource;
            unsaved.created = unsaved.modified = t - 86400 * 100;
            unsaved.resources.push_back({FourChar("lnch"), 0, {0x00, 0x01, 0x00, 0x03}});
            s.AddDatabase(std::move(unsaved));
        }

        // Cards
        if (p.cardSupport && p.volumes > 0 && s.volumes.empty()) {
            // Reached only while the state has no volumes, so cards that are already there are
            // kept. The size is 16 * 1048576 bytes.
            Volume v = MakeVolume(1, "SD Card", "sdig", 16ull << 20, t);
            // This variable does not get in the way of palm:: further down, because a name before
            // :: is looked up only among namespaces, types and templates.
            CardNode* palm = AddFolder(v.root, "PALM", t);
            CardNode* launcher = AddFolder(*palm, "Launcher", t);
            Bytes app;
            // The application is not installed in memory. It is turned into file bytes and exists
            // only as a .prc file on the card.
            DatabaseToFileBytes(AppDb("Card Solitaire", "CSol", 0xC06000, depths, "Solitaire", t, false),
                                app);
            AddFile(*launcher, "CardSolitaire.prc", app, t);
            AddFolder(*palm, "Programs", t);
            CardNode* dcim = AddFolder(v.root, "DCIM", t);
            Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0};
            // Filler follows the JPEG start and JFIF header, then the end marker FF D9, for 3002
            // bytes in all. It is recognisable by its markers but holds no picture.
            jpeg.resize(3000, 0x55);
            jpeg.push_back(0xFF);
            jpeg.push_back(0xD9);
            AddFile(*dcim, "photo1.jpg", jpeg, t);
            CardNode* docs = AddFolder(v.root, "Documents", t);
            const std::string readme = "Files on the virtual handheld's card.\r\n";
            AddFile(*docs, "readme.txt", Bytes(readme.begin(), readme.end()), t);
            AddFile(*docs, "locked.txt", Bytes{'r', 'o'}, t,
                    palm::kCardAttrReadOnly | palm::kCardAttrArchive);
            // The attributes passed replace the default, so this file has no archive flag, whereas
            // locked.txt names it explicitly.
            AddFile(*docs, "hidden.dat", Bytes(100, 7), t, palm::kCardAttrHidden);
            CardNode* notes = AddFolder(*docs, "Notes", t);
            AddFile(*notes, "todo.txt", Bytes{'m', 'i', 'l', 'k', '\n'}, t);
            AddFolder(v.root, "Empty Folder", t);
            // Moved in only once the tree is complete, as v must not be used for adding files
            // afterwards.
            s.volumes.push_back(std::move(v));
            if (p.volumes > 1) {
                Volume m = MakeVolume(2, "", "mstk", 32ull << 20, t);
                CardNode* music = AddFolder(m.root, "Music", t);
                AddFile(*music, "song.mp3", Bytes(5000, 0x33), t);
                s.volumes.push_back(std::move(m));
            }
        }
        return 0;
    });
    // The check and the installation are separate steps, and InstallHelper is called outside both
    // locked blocks.
    const bool preinstall =
        Locked([](State& s) { return s.profile.helperPreinstalled && !s.HelperInstalled(); });
    if (!preinstall) return;
    InstallHelper();
    Locked([&](State& s) {
        // Gives the freshly installed helper application a date based on t like the other content.
        // The filter leaves ROM databases and the helper's databases of other types alone.
        for (auto& db : s.databases)
            if (!db.inRom && db.creator == palm::kCreatorHelper && db.type == palm::kTypeApplication)
                db.created = db.modified = t - 86400 * 100;
        return 0;
    });
}

}  // namespace sim
