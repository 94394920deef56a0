// The Doc record codec: the compressor's output byte for byte, the fast
// compressor against the plain scan, and the decoder on hostile records.

#include "palmdoc/codec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes B(std::initializer_list<int> v) {
    Bytes b;
    for (int x : v) b.push_back(static_cast<std::uint8_t>(x));
    return b;
}

Bytes FromText(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A file that cannot be opened gives no bytes and no error; the record count checked in
// FastCompressorEqualsThePlainScan depends on that.
Bytes ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Without the variable the path is relative, so the tests must then be started in the folder that
// holds tests/data.
std::filesystem::path TestData() {
    const char* d = std::getenv("TALLOW_TEST_DATA");
    return d ? std::filesystem::path(d) : std::filesystem::path("tests/data");
}

Bytes Decode(const Bytes& rec, palmdoc::DecodeResult* result = nullptr,
             std::size_t limit = palmdoc::kMaxDecodedRecord) {
    Bytes out;
    auto r = palmdoc::DecompressRecord(rec.data(), rec.size(), out, limit);
    if (result) *result = r;
    return out;
}

struct Example {
    const char* what;
    Bytes input;
    Bytes compressed;
};

TEST(DocCompress, KnownRecordsByteForByte) {
    // A back-reference is two bytes: under the top two bits come eleven bits of distance and three
    // of length minus 3. 0x80 0x29 holds 41, so distance 5 and length 4, the "abcd" before the
    // space. In the run of twenty, 0x80 0x0F is distance 1, length 10, and 0x80 0x5D is distance
    // 11, length 8; with a literal at each end that makes 1 + 10 + 8 + 1. A space and a letter
    // share one byte, the letter with its top bit set: 0x6F becomes 0xEF.
    const Example examples[] = {
        {"pending space written before the back-reference",
         B({0x61, 0x62, 0x63, 0x64, 0x20, 0x61, 0x62, 0x63, 0x64, 0x21}),
         B({0x61, 0x62, 0x63, 0x64, 0x20, 0x80, 0x29, 0x21})},
        {"run: distance 1 length 10, then the oldest occurrence, last byte literal", Bytes(20, 0x61),
         B({0x61, 0x80, 0x0F, 0x80, 0x5D, 0x61})},
        {"escaped literals merged, then space + letter", B({0xE4, 0xF6, 0xFC, 0x20, 0x6F, 0x6B}),
         B({0x03, 0xE4, 0xF6, 0xFC, 0xEF, 0x6B})},
        {"space joins the letter", B({0x61, 0x20, 0x62}), B({0x61, 0xE2})},
        {"empty record", Bytes{}, Bytes{}},
        {"trailing space", B({0x61, 0x20}), B({0x61, 0x20})},
        {"two spaces: the second is plain", B({0x61, 0x20, 0x20, 0x62}), B({0x61, 0x20, 0x20, 0x62})},
        {"space before a non-letter", B({0x20, 0x31}), B({0x20, 0x31})},
        {"space before a high byte", B({0x20, 0xE9}), B({0x20, 0x01, 0xE9})},
        {"control bytes 1-8 are escaped, 0 and tab are not", B({0x00, 0x01, 0x08, 0x09}),
         B({0x00, 0x02, 0x01, 0x08, 0x09})},
        {"repeated control byte: escaped, reference, escaped", Bytes(9, 0x05),
         B({0x01, 0x05, 0x80, 0x0C, 0x01, 0x05})},
    };
    for (const auto& ex : examples) {
        SCOPED_TRACE(ex.what);
        // Both compressors must give the listed bytes, and decoding must lead back to the input,
        // so a wrong entry in the table shows up as well.
        EXPECT_EQ(palmdoc::CompressRecordPlainScan(ex.input.data(), ex.input.size()), ex.compressed);
        EXPECT_EQ(palmdoc::CompressRecord(ex.input.data(), ex.input.size()), ex.compressed);
        EXPECT_EQ(Decode(ex.compressed), ex.input);
    }
}

TEST(DocCompress, NineHighBytesMakeAGroupOfEightAndOne) {
    Bytes in;
    for (int i = 0; i < 9; ++i) in.push_back(static_cast<std::uint8_t>(0xA0 + i));
    // The count byte of an escaped group goes from 1 to 8, so the ninth byte needs a group of its
    // own. The nine values all differ, which rules out back-references; the result is 1 + 8 + 1 +
    // 1 = 11 bytes.
    Bytes expected = {0x08};
    expected.insert(expected.end(), in.begin(), in.begin() + 8);
    expected.push_back(0x01);
    expected.push_back(in[8]);
    EXPECT_EQ(palmdoc::CompressRecord(in.data(), in.size()), expected);
}

// Texts of several kinds, cut into records as the module does.
std::vector<Bytes> SampleRecords() {
    std::vector<Bytes> records;
    // A fixed seed, and plain remainders instead of library distributions, give the same random
    // records on every run.
    std::mt19937 rng(20261221);
    auto add_records = [&](const Bytes& text, std::size_t max_records) {
        for (std::size_t at = 0; at < text.size() && max_records > 0;
             at += palmdoc::kTextRecordSize, --max_records) {
            // The last piece may be shorter than a full record.
            std::size_t n = std::min(palmdoc::kTextRecordSize, text.size() - at);
            records.emplace_back(text.begin() + static_cast<long>(at),
                                 text.begin() + static_cast<long>(at + n));
        }
    };
    // Random bytes over small and full alphabets (many short matches, ties).
    for (int alphabet : {2, 3, 4, 16, 256}) {
        Bytes r(palmdoc::kTextRecordSize);
        // For the alphabet of 256 the sum passes 255 and the cast wraps it, so all byte values
        // occur; for 2 there are only 0x20 and 0x21.
        for (auto& b : r) b = static_cast<std::uint8_t>(0x20 + rng() % alphabet);
        records.push_back(r);
    }
    // Word salad with long repeats.
    const char* words[] = {"the", "handheld", "  ", "Dokument", "été", "\n", "ab", "aaaa", "memo", "record"};
    std::string salad;
    while (salad.size() < 3 * palmdoc::kTextRecordSize) {
        salad += words[rng() % std::size(words)];
        salad += (rng() % 7 == 0) ? "\n" : " ";
    }
    add_records(FromText(salad), 3);
    // Short records of every small length, including the edges of the
    // length cap near the record's end.
    for (std::size_t n = 1; n < 40; ++n) {
        Bytes r(n);
        for (auto& b : r) b = static_cast<std::uint8_t>("ab "[rng() % 3]);
        records.push_back(r);
    }
    // Real texts: our fixtures and our own sources.
    const auto data = TestData();
    for (const char* f : {"doc/texts/english.txt", "doc/texts/deutsch.txt", "doc/texts/francais.txt",
                          "doc/texts/longlines.txt"})
        add_records(ReadFile(data / f), 2);
    add_records(ReadFile(data / ".." / ".." / "modules" / "doc" / "src" / "codec.cpp"), 2);
    return records;
}

TEST(DocCompress, FastCompressorEqualsThePlainScan) {
    const auto records = SampleRecords();
    // Also proves that the text files were found. Without them there are 5 random records, 3 of
    // word salad and 39 short ones, 47 in all, because an unreadable file adds none.
    ASSERT_GT(records.size(), 50u);
    for (std::size_t i = 0; i < records.size(); ++i) {
        SCOPED_TRACE("record " + std::to_string(i) + " of " + std::to_string(records[i].size()) + " bytes");
        const auto& r = records[i];
        const Bytes slow = palmdoc::CompressRecordPlainScan(r.data(), r.size());
        const Bytes fast = palmdoc::CompressRecord(r.data(), r.size());
        // The plain scan is the reference. Stopping at the first difference keeps one fault from
        // being reported for many records.
        ASSERT_EQ(fast, slow);
        palmdoc::DecodeResult result;
        ASSERT_EQ(Decode(fast, &result), r);
        EXPECT_EQ(result, palmdoc::DecodeResult::kOk);
    }
}

TEST(DocCompress, RecordsLongerThanOneWindowRoundTrip) {
    // Inputs bigger than a record: the window of 2047 bytes must slide.
    std::mt19937 rng(7);
    Bytes text;
    while (text.size() < 20000) {
        // Distances go up to 3000, so some copies come from beyond the window and cannot be
        // referenced there. The first bytes are always random, as back stays at 20 or less until
        // the text has grown.
        const std::size_t back = std::min<std::size_t>(text.size(), 1 + rng() % 3000);
        if (back > 20 && rng() % 2) {
            const std::size_t from = text.size() - back;
            // Since back is over 20, the 15 source bytes lie wholly in the text already written.
            // They are more than one reference can hold, which is 10.
            for (std::size_t k = 0; k < 15; ++k) text.push_back(text[from + k]);
        } else {
            text.push_back(static_cast<std::uint8_t>(rng()));
        }
    }
    const Bytes fast = palmdoc::CompressRecord(text.data(), text.size());
    EXPECT_EQ(Decode(fast), text);
    EXPECT_EQ(fast, palmdoc::CompressRecordPlainScan(text.data(), text.size()));
}

TEST(DocDecompress, HostileRecordsStopCleanly) {
    struct Case {
        const char* what;
        Bytes record;
        palmdoc::DecodeResult result;
        Bytes decoded;
    };
    // Bytes decoded before the bad spot are kept. 0x80 0x10 means distance 2 when only one byte is
    // out, and 0x80 0x08 means distance 1 when none is. The literal run announces five bytes but
    // has one, and nothing of it is written. The last case is valid: a copy may read what it has
    // just written, so one 'a' becomes eleven.
    const Case cases[] = {
        {"back-reference before the first byte", B({0x61, 0x80, 0x10}), palmdoc::DecodeResult::kBadDistance,
         B({0x61})},
        {"distance 0", B({0x61, 0x80, 0x00}), palmdoc::DecodeResult::kBadDistance, B({0x61})},
        {"reference at the very start", B({0x80, 0x08}), palmdoc::DecodeResult::kBadDistance, Bytes{}},
        {"reference cut after its first byte", B({0x61, 0x80}), palmdoc::DecodeResult::kTruncated, B({0x61})},
        {"literal run longer than the record", B({0x61, 0x05, 0x62}), palmdoc::DecodeResult::kTruncated,
         B({0x61})},
        {"overlapping copy repeats", B({0x61, 0x80, 0x0F}), palmdoc::DecodeResult::kOk, Bytes(11, 0x61)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        palmdoc::DecodeResult result;
        EXPECT_EQ(Decode(c.record, &result), c.decoded);
        EXPECT_EQ(result, c.result);
    }
}

TEST(DocDecompress, OutputIsBoundedByTheLimit) {
    // 'a' then 1000 references of length 10: 10001 bytes wanted.
    Bytes rec = {0x61};
    for (int i = 0; i < 1000; ++i) {
        rec.push_back(0x80);
        rec.push_back(0x0F);
    }
    palmdoc::DecodeResult result;
    Bytes out = Decode(rec, &result, 6000);
    EXPECT_EQ(result, palmdoc::DecodeResult::kOutputFull);
    EXPECT_LE(out.size(), 6000u);
    // After 'a' and 599 references 5991 bytes are out, and the next reference would make 6001. The
    // bounds accept a decoder that stops there as well as one that fills up to 6000.
    EXPECT_GE(out.size(), 6000u - 10);

    // The limit counts this call's bytes only; earlier bytes are not a window.
    Bytes before = {1, 2, 3};
    // Distance 1 would reach the 3 already in the buffer, but the call has written nothing itself
    // yet, so the reference is refused and the buffer stays as it was.
    auto r = palmdoc::DecompressRecord(B({0x80, 0x08}).data(), 2, before, 100);
    EXPECT_EQ(r, palmdoc::DecodeResult::kBadDistance);
    EXPECT_EQ(before, B({1, 2, 3}));

    // Each 0xC1 stands for a space and 'A'. The second pair would need four bytes where three are
    // allowed, and it is left out whole, without a lone space.
    Bytes spaces = {0xC1, 0xC1};
    Bytes o;
    EXPECT_EQ(palmdoc::DecompressRecord(spaces.data(), spaces.size(), o, 3),
              palmdoc::DecodeResult::kOutputFull);
    EXPECT_EQ(o, B({0x20, 0x41}));
}

}  // namespace
