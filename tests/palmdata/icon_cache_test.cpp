// The application-icon cache: keys, file names, when it is current, writing
// families, query application blocks and the list view's icon pair.

#include "palmdata/icon_cache.h"

#include <gtest/gtest.h>
#include <testsupport/temp_folder.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "palmdata/bitmap.h"
#include "palmdata/crc16.h"
#include "test_util.h"

using namespace bmtest;
using palm::IconSize;
using palm::RgbImage;

namespace {

using testsupport::TempFolder;

constexpr std::uint32_t kVfs = palm::FourChar("sVFS");

// An 8-bit bitmap of w x h, every pixel `index`, with `next_words`.
std::vector<std::uint8_t> Plain8(int w, int h, std::uint8_t index, int next_words = 0,
                                 std::uint16_t flags = 0, int transparent = 0) {
    Header hd;
    hd.width = w;
    hd.height = h;
    hd.row_bytes = (w + 1) & ~1;
    hd.depth = 8;
    hd.version = flags ? 2 : 1;
    hd.flags = flags;
    hd.transparent_index = transparent;
    hd.next_words = next_words;
    return Bitmap(hd, std::vector<std::uint8_t>(static_cast<std::size_t>(hd.row_bytes) * h, index));
}

void Touch(const std::filesystem::path& path, palm::DesktopTime when) {
    std::ofstream(path) << "x";
    const auto sys = std::chrono::system_clock::time_point(std::chrono::seconds(when));
    std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(sys));
}

}  // namespace

TEST(IconKey, CreatorOrNameCrc) {
    EXPECT_EQ(palm::IconKey(palm::kTypeApplication, kVfs, "Helper"), kVfs);
    // Query applications: CRC-16/XMODEM of the name ("123456789" -> 0x31C3).
    EXPECT_EQ(palm::IconKey(palm::kTypeQueryApp, palm::kCreatorQueryApp, "123456789"), 0x31C3u);
    // Only with creator clpr.
    EXPECT_EQ(palm::IconKey(palm::kTypeQueryApp, kVfs, "123456789"), kVfs);
    // The name ends at its terminating zero.
    EXPECT_EQ(
        palm::IconKey(palm::kTypeQueryApp, palm::kCreatorQueryApp, std::string_view("123456789\0junk", 14)),
        0x31C3u);

    palm::DbInfo db;
    db.type = palm::kTypeQueryApp;
    db.creator = palm::kCreatorQueryApp;
    db.SetName("Weather");
    EXPECT_EQ(palm::IconKey(db), palm::Crc16(reinterpret_cast<const std::uint8_t*>("Weather"), 7));
    // A name that fills the whole field without a terminating zero.
    std::memset(db.name, 'A', sizeof db.name);
    const std::string all_a(sizeof db.name, 'A');
    EXPECT_EQ(palm::IconKey(db),
              palm::Crc16(reinterpret_cast<const std::uint8_t*>(all_a.data()), all_a.size()));
}

TEST(IconFileName, Patterns) {
    EXPECT_EQ(palm::IconFileName(kVfs, IconSize::kLarge, 1), "LARGE_73564653_01.PNG");
    EXPECT_EQ(palm::IconFileName(0xABC, IconSize::kSmall, 16), "SMALL_00000abc_16.PNG");
}

TEST(WriteIconFamily, OneFilePerDepthOfTheFamily) {
    TempFolder dir;
    const auto family = ReadBytes(DataPath("family.palm"));
    const auto folder = dir.path() / "ICONS";  // created when missing
    EXPECT_EQ(palm::WriteIconFamily(family.data(), family.size(), kVfs, IconSize::kLarge, folder), 1);
    // High density and 16-bit bitmaps are left out.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LARGE_73564653_01.PNG", "LARGE_73564653_02.PNG",
                                               "LARGE_73564653_04.PNG", "LARGE_73564653_08.PNG"}));
    RgbImage eight;
    ASSERT_EQ(eight.ReadPng(folder / "LARGE_73564653_08.PNG"), 0);
    EXPECT_EQ(FirstDifference(eight, ReadPlainPnm(DataPath("d8.pnm"))), -1);
    EXPECT_FALSE(eight.HasTransparentColor());
    RgbImage one;
    ASSERT_EQ(one.ReadPng(folder / "LARGE_73564653_01.PNG"), 0);
    EXPECT_EQ(one.TransparentColor(), 0xFFFFFFu);
}

TEST(WriteIconFamily, WhatIsNotWritten) {
    TempFolder dir;
    // Only version 3 bitmaps.
    const auto v3 = ReadBytes(DataPath("d8-v3.palm"));
    EXPECT_EQ(palm::WriteIconFamily(v3.data(), v3.size(), kVfs, IconSize::kLarge, dir.path()), 0);
    // 36 x 32 is too large; 35 x 35 is not.
    const auto wide = Plain8(36, 32, 5);
    EXPECT_EQ(palm::WriteIconFamily(wide.data(), wide.size(), kVfs, IconSize::kLarge, dir.path()), 0);
    // Key 0 (card files).
    const auto ok = Plain8(35, 35, 5);
    EXPECT_EQ(palm::WriteIconFamily(ok.data(), ok.size(), 0, IconSize::kLarge, dir.path()), 0);
    EXPECT_TRUE(dir.Names().empty());
    EXPECT_EQ(palm::WriteIconFamily(ok.data(), ok.size(), kVfs, IconSize::kSmall, dir.path()), 1);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"SMALL_73564653_08.PNG"});
}

TEST(WriteIconFamily, LaterBitmapOfTheSameDepthWins) {
    TempFolder dir;
    auto family = Plain8(2, 2, 0x10, 7);  // 16 + 4 bytes, next at 28
    family.resize(28, 0);
    const auto second = Plain8(3, 3, 0x20);
    family.insert(family.end(), second.begin(), second.end());
    EXPECT_EQ(palm::WriteIconFamily(family.data(), family.size(), kVfs, IconSize::kLarge, dir.path()), 1);
    RgbImage image;
    ASSERT_EQ(image.ReadPng(dir.path() / "LARGE_73564653_08.PNG"), 0);
    EXPECT_EQ(image.Width(), 3);
}

TEST(WriteIconFamily, UnwritableFolderFails) {
    TempFolder dir;
    std::ofstream(dir.path() / "file") << "x";
    const auto ok = Plain8(4, 4, 5);
    EXPECT_EQ(
        palm::WriteIconFamily(ok.data(), ok.size(), kVfs, IconSize::kLarge, dir.path() / "file" / "ICONS"),
        -1);
}

TEST(IconCacheIsCurrent, FirstExistingDepthDecides) {
    TempFolder dir;
    const palm::DesktopTime created = 1'000'000'000;
    auto large = [&](int depth) { return dir.path() / palm::IconFileName(kVfs, IconSize::kLarge, depth); };
    EXPECT_FALSE(palm::IconCacheIsCurrent(kVfs, created, dir.path()));

    Touch(large(16), created + 100);  // 16 bits is never looked at
    EXPECT_FALSE(palm::IconCacheIsCurrent(kVfs, created, dir.path()));

    Touch(large(1), created + 100);
    EXPECT_TRUE(palm::IconCacheIsCurrent(kVfs, created, dir.path()));
    Touch(large(1), created);  // not later
    EXPECT_FALSE(palm::IconCacheIsCurrent(kVfs, created, dir.path()));

    // 8 bits comes first: an old 8-bit file makes the cache stale even with a
    // new 1-bit file.
    Touch(large(1), created + 100);
    Touch(large(8), created - 100);
    EXPECT_FALSE(palm::IconCacheIsCurrent(kVfs, created, dir.path()));
    // Small files do not count.
    std::filesystem::remove(large(8));
    std::filesystem::remove(large(1));
    Touch(dir.path() / palm::IconFileName(kVfs, IconSize::kSmall, 8), created + 100);
    EXPECT_FALSE(palm::IconCacheIsCurrent(kVfs, created, dir.path()));
}

TEST(ExtractPqaIcons, FindsTitleAndFamilies) {
    std::vector<std::uint8_t> block(8, 0xEE);
    Put16(block, 2);  // version: 2 words
    block.insert(block.end(), {'1', '.', '0', 0});
    Put16(block, 3);  // title: 3 words
    block.insert(block.end(), {'N', 'e', 'w', 's', 0, 0});
    Put16(block, 2);  // large: 2 words
    block.insert(block.end(), {1, 2, 3, 4});
    Put16(block, 1);  // small: 1 word
    block.insert(block.end(), {5, 6});

    auto icons = palm::ExtractPqaIcons(block.data(), block.size());
    EXPECT_EQ(icons.title, "News");
    ASSERT_EQ(icons.large.size(), 4u);
    EXPECT_EQ(icons.large[0], 1);
    EXPECT_EQ(icons.large.data(), block.data() + 24);
    ASSERT_EQ(icons.small.size(), 2u);
    EXPECT_EQ(icons.small[1], 6);

    // Cut inside the small family: the small icon is cut, the large intact.
    icons = palm::ExtractPqaIcons(block.data(), block.size() - 1);
    EXPECT_EQ(icons.large.size(), 4u);
    EXPECT_EQ(icons.small.size(), 1u);
    // Cut inside the large family: it is cut and there is no small one.
    icons = palm::ExtractPqaIcons(block.data(), 26);
    EXPECT_EQ(icons.large.size(), 2u);
    EXPECT_TRUE(icons.small.empty());
    // Cut inside the title: title up to the end, no icons.
    icons = palm::ExtractPqaIcons(block.data(), 18);
    EXPECT_EQ(icons.title, "Ne");
    EXPECT_TRUE(icons.large.empty());
    // Too short for anything.
    icons = palm::ExtractPqaIcons(block.data(), 9);
    EXPECT_TRUE(icons.title.empty());
    EXPECT_TRUE(icons.large.empty());
    // A family of length 0 is absent.
    std::vector<std::uint8_t> none(8, 0);
    Put16(none, 0);
    Put16(none, 0);
    Put16(none, 0);
    Put16(none, 1);
    none.insert(none.end(), {7, 8});
    icons = palm::ExtractPqaIcons(none.data(), none.size());
    EXPECT_TRUE(icons.large.empty());
    EXPECT_EQ(icons.small.size(), 2u);
}

TEST(LoadCachedIcons, NothingWithoutALargeIcon) {
    TempFolder dir;
    const auto small = Plain8(16, 16, 5);
    ASSERT_EQ(palm::WriteIconFamily(small.data(), small.size(), kVfs, IconSize::kSmall, dir.path()), 1);
    EXPECT_FALSE(palm::LoadCachedIcons(kVfs, dir.path()));
    // An unreadable large file counts as absent.
    std::ofstream(dir.path() / palm::IconFileName(kVfs, IconSize::kLarge, 8)) << "broken";
    EXPECT_FALSE(palm::LoadCachedIcons(kVfs, dir.path()));
}

TEST(LoadCachedIcons, LargeAndSmallWithMaskColours) {
    TempFolder dir;
    // 22 x 22, 8 bits, transparent index 0xD7 (0x111111); pixel index 0x06.
    auto large = Plain8(22, 22, 0x06, 0, palm::kBitmapHasTransparency, 0xD7);
    const auto small = Plain8(12, 12, 0xD7);
    ASSERT_EQ(palm::WriteIconFamily(large.data(), large.size(), kVfs, IconSize::kLarge, dir.path()), 1);
    ASSERT_EQ(palm::WriteIconFamily(small.data(), small.size(), kVfs, IconSize::kSmall, dir.path()), 1);
    const auto icons = palm::LoadCachedIcons(kVfs, dir.path());
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->large.width, 32);
    EXPECT_EQ(icons->small.width, 16);
    EXPECT_EQ(icons->large_mask, 0x111111u);
    EXPECT_EQ(icons->small_mask, palm::kNoMaskColor);
    // Pixel 0x06 is (0xFF, 0xFF, 0xCC): stored blue first at (5, 5).
    const std::uint8_t* p = icons->large.PixelAt(5, 5);
    EXPECT_EQ(p[0], 0xCC);
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(icons->large.PixelAt(4, 4)[0], 0x11);  // canvas in the mask colour
    EXPECT_EQ(icons->small.PixelAt(2, 2)[0], 0x11);  // the 12 x 12 picture from offset 2
    EXPECT_EQ(icons->small.PixelAt(1, 1)[0], 0xFF);  // white canvas
}

TEST(LoadCachedIcons, SmallIsScaledFromLargeWithTransparentPixelsWhite) {
    TempFolder dir;
    // 32 x 24: transparent index 0xD7 everywhere except a block of 0xE6 (black).
    Header hd;
    hd.width = 32;
    hd.height = 24;
    hd.row_bytes = 32;
    hd.depth = 8;
    hd.version = 2;
    hd.flags = palm::kBitmapHasTransparency;
    hd.transparent_index = 0xD7;
    std::vector<std::uint8_t> rows(32 * 24, 0xD7);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) rows[static_cast<std::size_t>(y) * 32 + x] = 0xE6;
    const auto large = Bitmap(hd, rows);
    ASSERT_EQ(palm::WriteIconFamily(large.data(), large.size(), kVfs, IconSize::kLarge, dir.path()), 1);
    const auto icons = palm::LoadCachedIcons(kVfs, dir.path());
    ASSERT_TRUE(icons);
    EXPECT_EQ(icons->large_mask, 0x111111u);
    EXPECT_EQ(icons->small_mask, palm::kNoMaskColor);
    // Scaled to 16 x 12, centred at vertical offset 2 on a white canvas.
    EXPECT_EQ(icons->small.PixelAt(0, 0)[0], 0xFF);    // canvas
    EXPECT_EQ(icons->small.PixelAt(2, 3)[0], 0x00);    // inside the black block
    EXPECT_EQ(icons->small.PixelAt(14, 12)[0], 0xFF);  // former transparent pixels: white
}
