/* Cases of the handheld logic, run on the host and on a 68k (16-bit int). */

#include "hh/be.h"
#include "hh/helper_proto.h"
#include "hh/picture.h"
#include "hh/rle.h"
#include "hh/text.h"
#include "hh/view.h"
#include "hh_check.h"

/* Runs fixed inputs through the handheld routines for arithmetic, big-endian blocks, tiles,
   pictures, screen pixels, scrolling, texts and helper requests, and compares the results with
   values worked out by hand. hh_run_all calls one static function per group and hands each the
   same summary. Every CHECK ends up in hh_check_at, which counts it and passes a failed one to the
   runner at once, so a failure does not stop the cases after it. Within a group, order matters:
   readers, writers, views and header buffers carry their state from one check to the next. */
void hh_check_at(hh_summary* s, int ok, const char* file, uint32_t line, const char* text) {
    ++s->checks;
    if (!ok) {
        /* The record lives on this stack frame, so the pointer given to the runner is valid only
           during the call. */
        hh_failure f;
        f.file = file;
        f.text = text;
        f.line = line;
        ++s->failures;
        hh_report_failure(&f);
    }
}

/* Compares byte by byte and stops at the first difference; with n of 0 the two count as equal. */
static int Same(const void* a, const void* b, uint32_t n) {
    const uint8_t* p = (const uint8_t*)a;
    const uint8_t* q = (const uint8_t*)b;
    while (n--)
        if (*p++ != *q++) return 0;
    return 1;
}

/* The lengths are compared first, so Same never reads past the end of the shorter text. */
static int TextIs(const char* a, const char* b) {
    uint32_t n = hh_text_len(b);
    return hh_text_len(a) == n && Same(a, b, n);
}

/* ---- 32-bit arithmetic (the 68000 has none: our runtime helpers) ------- */
static void Arithmetic(hh_summary* s) {
    /* volatile keeps the compiler from folding the operations away */
    volatile uint32_t a = 4000000000UL, b = 65537UL, c = 3;
    volatile int32_t m = -100000L, n = 7;
    /* 61034 * 65537 is 3999985258, which leaves 14742; one more 65537 would not fit. */
    CHECK(s, a / b == 61034UL);
    CHECK(s, a % b == 4000000000UL - 61034UL * 65537UL);
    CHECK(s, a * c == 3410065408UL); /* wraps modulo 2^32 */
    CHECK(s, b * b == 131073UL);     /* 65537^2 mod 2^32 */
    /* Signed division must truncate toward zero and the remainder take the sign of the dividend:
       -14285 * 7 is -99995, leaving -5. */
    CHECK(s, m / n == -14285L && m % n == -5L);
    CHECK(s, -m / n == 14285L && m / -n == 14285L && m * n == -700000L);
    CHECK(s, a / 1 == a && c / b == 0);
    CHECK(s, (int32_t)sizeof(uint32_t) == 4 && (int32_t)sizeof(uint16_t) == 2);
}

/* ---- big-endian blocks ------------------------------------------------- */
static void Blocks(hh_summary* s) {
    /* The letters double as text and as number bytes: 'a' and 'b' are 0x61 and 0x62 in the 32-bit
       read further down. */
    static const uint8_t block[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 'a', 'b', 0, 'c'};
    hh_reader r;
    uint8_t out[8];
    hh_writer w;
    hh_reader_init(&r, block, sizeof block);
    /* && fixes the order of the reads. They use up 5 bytes, so the text read next starts at 'a'. */
    CHECK(s, hh_read16(&r) == 0x1234 && hh_read16(&r) == 0x5678 && hh_read8(&r) == 0x9A);
    CHECK(s, TextIs(hh_read_text(&r, 10), "ab"));
    /* "c" has no terminator inside the block */
    CHECK(s, hh_read_text(&r, 10) == NULL && r.failed && hh_read8(&r) == 0);
    /* Starting the reader again also clears the failure left by the unterminated text. */
    hh_reader_init(&r, block, sizeof block);
    CHECK(s, hh_read32(&r) == 0x12345678UL && hh_read32(&r) == 0x9A616200UL && !r.failed);
    CHECK(s, hh_read32(&r) == 0 && r.failed); /* one byte left */
    hh_reader_init(&r, block + 5, 4);
    CHECK(s, hh_read_text(&r, 1) == NULL); /* longer than allowed */
    /* A null block counts as having nothing to read, whatever size is given with it. */
    hh_reader_init(&r, NULL, 100);
    CHECK(s, hh_read8(&r) == 0 && r.failed);

    /* The writer is told of 6 of the 8 bytes, so the two writes below fill it exactly. */
    hh_writer_init(&w, out, 6);
    hh_write32(&w, 0xDEADBEEFUL);
    hh_write16(&w, 0x0102);
    CHECK(s, !w.failed && w.size == 6 && out[0] == 0xDE && out[3] == 0xEF && out[5] == 0x02);
    /* A seventh byte must set the failure flag and leave the size at 6, not be counted. */
    hh_write8(&w, 1);
    CHECK(s, w.failed && w.size == 6 && hh_writer_left(&w) == 0);
}

/* ---- tile run-length expansion ------------------------------------------ */
static void RunLength(hh_summary* s) {
    /* A control byte below 0x80 repeats the next byte, one above copies bytes; the low 7 bits hold
       the count less one. So 0x03 0x07 gives four 7s and 0x80 0x09 gives a single 9. */
    static const uint8_t sample[] = {0x03, 0x07, 0x80, 0x09};
    static const uint8_t expect[] = {7, 7, 7, 7, 9};
    static const uint8_t longest[] = {0x7F, 0xAA, 0xFF};
    /* 0x82 announces 3 bytes to copy but 2 follow; the run in cut_run lacks its value byte. Both
       must be refused, not expanded in part. */
    static const uint8_t cut_literal[] = {0x82, 1, 2};
    static const uint8_t cut_run[] = {0x01};
    uint8_t out[200];
    hh_rle_stream st;
    uint8_t row[3];
    uint32_t i;
    int ok = 1;

    CHECK(s, hh_rle_expand(sample, sizeof sample, out, sizeof out) == 5 && Same(out, expect, 5));
    CHECK(s, hh_rle_expand(sample, sizeof sample, out, 4) == HH_RLE_BAD); /* no room */
    /* Only 2 of the 3 bytes are passed, so the 0xFF, which would start a cut-off group, stays out
       of the input. 0x7F is the longest run: 127 + 1 = 128. */
    CHECK(s, hh_rle_expand(longest, 2, out, sizeof out) == 128);
    /* The results are gathered in ok, so the whole loop counts as one check. */
    for (i = 0; i < 128; ++i) ok &= out[i] == 0xAA;
    CHECK(s, ok);
    CHECK(s, hh_rle_expand(cut_literal, sizeof cut_literal, out, sizeof out) == HH_RLE_BAD);
    CHECK(s, hh_rle_expand(cut_run, sizeof cut_run, out, sizeof out) == HH_RLE_BAD);
    /* Empty input is valid and expands to 0 bytes, which callers must keep apart from HH_RLE_BAD. */
    CHECK(s, hh_rle_expand(sample, 0, out, sizeof out) == 0);

    /* A run and a literal group across rows of 3 bytes, read row by row. */
    hh_rle_start(&st, sample, sizeof sample);
    /* The run of four 7s is split here: three fill this row, and the stream must keep the fourth
       for the next call. */
    CHECK(s, hh_rle_next(&st, row, 3) && Same(row, expect, 3) && !hh_rle_done(&st));
    CHECK(s, hh_rle_next(&st, row, 2) && Same(row, expect + 3, 2) && hh_rle_done(&st));
    /* Asking for a byte after the end is a failure, even though the stream itself ended properly. */
    CHECK(s, !hh_rle_next(&st, row, 1));
}

/* ---- picture header, tiles and tile rows -------------------------------- */
static void Head(uint8_t* h, uint16_t compression, uint32_t mode, uint32_t tile, uint32_t width,
                 uint32_t height) {
    /* Any mode not listed, 8 included, is given 16 bits per pixel, so a header with a bad mode is
       still consistent in its other fields. */
    uint32_t bpp = mode == 2 ? 1 : mode == 4 ? 2 : mode == 16 ? 4 : mode == 256 ? 8 : 16;
    uint32_t ppb = bpp >= 8 ? 1 : 8 / bpp;
    /* Rounds up so that a partial tile counts: (1000 + 239) / 240 is 5 columns and (600 + 239) /
       240 is 3 rows, 15 tiles in all. */
    uint32_t per_row = (width + tile - 1) / tile;
    uint32_t rows = (height + tile - 1) / tile;
    hh_fill(h, 0, HH_HEAD_SIZE);
    hh_put16(h, HH_HEAD_SIZE);
    hh_put16(h + 2, compression);
    hh_put32(h + 4, mode);
    hh_put32(h + 8, tile);
    hh_put32(h + 12, per_row);
    hh_put32(h + 16, per_row * rows);
    /* Bytes in a full tile row: 504 pixels of 2 bits make 126. */
    hh_put32(h + 20, bpp * tile / 8);
    hh_put32(h + 24, ppb);
    hh_put32(h + 28, width);
    hh_put32(h + 32, height);
}

static void Pictures(hh_summary* s) {
    /* Room for a header and a palette. The size passed to hh_picture_parse decides whether the
       palette counts as present. */
    uint8_t h[HH_HEAD_SIZE + HH_PALETTE_BYTES];
    hh_picture pic;
    hh_tile_box box;
    hh_tile_range range;

    /* 100 x 50 grey in 4 colours: padded to 104, one tile of 104 x 50. */
    Head(h, 1, 4, 504, 104, 50);
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_OK);
    CHECK(s, pic.bpp == 2 && pic.tile_count == 1 && pic.compression == 1);
    /* 104 pixels of 2 bits are 26 bytes a row, and 50 rows make 1300. The box is cut to the
       picture, not the full tile size of 504. */
    CHECK(s, hh_tile_box_of(&pic, 0, &box) && box.w == 104 && box.h == 50 && box.row_bytes == 26 &&
                 box.bytes == 1300);
    CHECK(s, !hh_tile_box_of(&pic, 1, &box));

    /* 1000 x 600 in 256 colours: 5 x 3 tiles of up to 240 x 240. */
    Head(h, 0, 256, 240, 1000, 600);
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_SHORT); /* no palette */
    CHECK(s, hh_picture_parse(h, sizeof h, &pic) == HH_PIC_OK && pic.palette == h + HH_HEAD_SIZE);
    CHECK(s, pic.tiles_per_row == 5 && pic.tile_rows == 3 && pic.tile_count == 15);
    /* Tile 14 is column 4 of row 2, so it starts at 4 * 240 and 2 * 240. What is left of the
       picture there is 40 x 120, at one byte a pixel. */
    CHECK(s, hh_tile_box_of(&pic, 14, &box) && box.x == 960 && box.y == 480 && box.w == 40 && box.h == 120 &&
                 box.bytes == 4800);
    CHECK(s, hh_tile_box_of(&pic, 6, &box) && box.x == 240 && box.y == 240 && box.w == 240);
    /* A view of 160 x 145 at 200, 230 meets columns 0-1 and rows 0-1. */
    CHECK(s, hh_tiles_meeting(&pic, 200, 230, 160, 145, &range) && range.first_col == 0 &&
                 range.last_col == 1 && range.first_row == 0 && range.last_row == 1);
    /* The view reaches past the right and bottom edges; the range must stop at the last column and
       row that exist. */
    CHECK(s,
          hh_tiles_meeting(&pic, 900, 500, 500, 500, &range) && range.last_col == 4 && range.last_row == 2);
    /* Columns run from 0 to 999, so a view starting at 1000 meets nothing. */
    CHECK(s, !hh_tiles_meeting(&pic, 1000, 0, 10, 10, &range));

    /* 16-bit colour, 102 pixels wide (101 padded). */
    Head(h, 0, 512, 160, 102, 10);
    /* A header alone is enough here, since 16-bit pixels hold their colour themselves and need no
       palette. */
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_OK && pic.bpp == 16);
    CHECK(s, hh_tile_box_of(&pic, 0, &box) && box.row_bytes == 204);

    /* Headers that do not hold together. */
    Head(h, 0, 8, 240, 100, 100);
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_MODE);
    /* The mode is fine here; the unknown compression value 2 is what gets refused, with the same
       result code. */
    Head(h, 2, 256, 240, 100, 100);
    CHECK(s, hh_picture_parse(h, sizeof h, &pic) == HH_PIC_MODE);
    Head(h, 0, 2, 704, 100, 100); /* width not a multiple of 8 */
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_GEOMETRY);
    Head(h, 0, 16, 352, 400, 400);
    /* At 352 pixels a tile, 400 x 400 needs 2 x 2 = 4 tiles, so a count of 3 contradicts the other
       fields. */
    hh_put32(h + 16, 3); /* tile count */
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_GEOMETRY);
    Head(h, 0, 512, 400, 400, 400); /* 400 x 400 x 2 bytes: more than a tile may hold */
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_GEOMETRY);
    Head(h, 0, 16, 352, 0, 400);
    CHECK(s, hh_picture_parse(h, HH_HEAD_SIZE, &pic) == HH_PIC_GEOMETRY);
    /* The header still has the zero width from above, so HH_PIC_SHORT shows that the length is
       judged before the geometry. */
    CHECK(s, hh_picture_parse(h, 47, &pic) == HH_PIC_SHORT);
}

static void TileRows(hh_summary* s) {
    /* A 16-colour tile of 4 x 3 pixels: rows of 2 bytes. */
    static const uint8_t plain[] = {1, 2, 3, 4, 5, 6};
    static const uint8_t packed[] = {0x03, 0x11, 0x81, 0x22, 0x33}; /* 11 11 11 11 22 33 */
    static const uint8_t cut[] = {0x03, 0x11, 0x81, 0x22};
    uint8_t h[HH_HEAD_SIZE];
    uint8_t buffer[HH_MAX_ROW_BYTES];
    hh_picture pic;
    hh_tile_box box;
    hh_tile_reader r;
    const uint8_t* row;

    Head(h, 1, 16, 352, 4, 3);
    /* These two results are not checked; the calls fill pic and box, which all the reader cases
       below depend on. */
    hh_picture_parse(h, sizeof h, &pic);
    hh_tile_box_of(&pic, 0, &box);
    /* The data is exactly as long as the tile, 3 rows of 2 bytes, so it is taken as plain although
       the header says compressed. The rows then point into the data itself, without a copy. */
    CHECK(s, hh_tile_reader_start(&r, &pic, &box, plain, sizeof plain));
    row = hh_tile_reader_row(&r, buffer);
    CHECK(s, row == plain);
    row = hh_tile_reader_row(&r, buffer);
    CHECK(s, row == plain + 2);
    hh_tile_reader_row(&r, buffer);
    CHECK(s, hh_tile_reader_row(&r, buffer) == NULL); /* only 3 rows */

    /* 5 bytes are fewer than the tile's 6, so this data is expanded. Each row goes into buffer and
       replaces the one before, so a row must be used before the next is asked for. */
    CHECK(s, hh_tile_reader_start(&r, &pic, &box, packed, sizeof packed));
    row = hh_tile_reader_row(&r, buffer);
    CHECK(s, row == buffer && row[0] == 0x11 && row[1] == 0x11);
    row = hh_tile_reader_row(&r, buffer);
    CHECK(s, row && row[0] == 0x11 && row[1] == 0x11);
    row = hh_tile_reader_row(&r, buffer);
    CHECK(s, row && row[0] == 0x22 && row[1] == 0x33);

    /* The start accepts the cut data, because the rows are expanded one by one; the missing byte
       shows only at the third row. */
    CHECK(s, hh_tile_reader_start(&r, &pic, &box, cut, sizeof cut));
    hh_tile_reader_row(&r, buffer);
    hh_tile_reader_row(&r, buffer);
    CHECK(s, hh_tile_reader_row(&r, buffer) == NULL); /* data end inside the last row */

    CHECK(s, !hh_tile_reader_start(&r, &pic, &box, plain, sizeof plain + 1)); /* larger than the tile */
    /* With the compression flag off, data shorter than the tile has no valid reading and the start
       must refuse it. */
    pic.compression = 0;
    CHECK(s, !hh_tile_reader_start(&r, &pic, &box, packed, sizeof packed)); /* not a compressed picture */
}

static void Previews(hh_summary* s) {
    /* 16 header bytes, a 2-byte count, two entries of 4 bytes and 160 rows of 160 bytes. The rows
       therefore start at 16 + 2 + 8 = 26. */
    uint8_t bmp[16 + 2 + 2 * 4 + 160 * 160];
    hh_picture pre;
    const uint8_t* rows = NULL;
    hh_fill(bmp, 0, sizeof bmp);
    hh_put16(bmp, 160);
    hh_put16(bmp + 2, 160);
    hh_put16(bmp + 4, 160);
    hh_put16(bmp + 6, 0x4000);
    bmp[8] = 8;
    bmp[9] = 2;
    hh_put16(bmp + 16, 2);  /* two colour entries */
    /* The palette starts at 18; + 4 skips entry 0 and + 1 skips the entry's leading index byte. */
    bmp[18 + 4 + 1] = 0xFF; /* entry 1: red */
    CHECK(s, hh_preview_parse(bmp, sizeof bmp, 256, &pre, &rows) == HH_PIC_OK);
    CHECK(s, rows == bmp + 26 && pre.palette == bmp + 18 && pre.palette_entries == 2 && pre.tile_count == 1);
    /* One byte less cuts into the last row, so the preview must be refused as a whole. */
    CHECK(s, hh_preview_parse(bmp, sizeof bmp - 1, 256, &pre, &rows) == HH_PIC_SHORT);
    CHECK(s, hh_preview_parse(bmp, sizeof bmp, 16, &pre, &rows) == HH_PIC_MODE); /* depth of another mode */
    /* 160 pixels of 8 bits do not fit into 150 bytes a row. */
    hh_put16(bmp + 4, 150);
    CHECK(s, hh_preview_parse(bmp, sizeof bmp, 256, &pre, &rows) == HH_PIC_GEOMETRY);
}

/* ---- screen pixels ---------------------------------------------------------- */
static int ColourIs(uint16_t index, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t c[3];
    hh_system_colour(index, c);
    return c[0] == r && c[1] == g && c[2] == b;
}

static void ScreenPixels(hh_summary* s) {
    uint8_t h[HH_HEAD_SIZE + HH_PALETTE_BYTES];
    hh_picture pic;
    hh_screen_map map;
    /* 0x1B is 00 01 10 11 in binary: the leftmost pixel sits in the highest bits. */
    static const uint8_t grey4_row[] = {0x1B}; /* values 0, 1, 2, 3 */
    /* Three big-endian pixels with 5 bits of red, 6 of green and 5 of blue: 0xF800, 0x001F and
       0xFFFF. */
    static const uint8_t colour_row[] = {0xF8, 0x00, 0x00, 0x1F, 0xFF, 0xFF};
    uint8_t screen[8];
    uint32_t x;
    int ok = 1;

    CHECK(s,
          ColourIs(0, 0xFF, 0xFF, 0xFF) && ColourIs(1, 0xFF, 0xCC, 0xFF) && ColourIs(108, 0xFF, 0xFF, 0x66));
    CHECK(s, ColourIs(214, 0, 0x33, 0) && ColourIs(215, 0x11, 0x11, 0x11) && ColourIs(225, 0xC0, 0xC0, 0xC0));
    CHECK(s, ColourIs(229, 0, 0x80, 0x80) && ColourIs(230, 0, 0, 0) && ColourIs(255, 0, 0, 0));
    /* Black stands at 230 and at 255. The nearest search must answer 230, while the cube lookup
       below answers 255. */
    CHECK(s, hh_system_index_nearest(0xFF, 0xFF, 0xFF) == 0 && hh_system_index_nearest(0, 0, 0) == 230);
    CHECK(s, hh_system_index_nearest(0x12, 0x11, 0x10) == 215);
    CHECK(s, hh_system_index_cube(0xFF, 0xCC, 0xFF) == 1 && hh_system_index_cube(0, 0x33, 0) == 214);
    CHECK(s, hh_system_index_cube(0, 0, 0) == 255 && hh_system_index_cube(0xFE, 0xFE, 0xFE) == 0);
    /* Each colour from 0 to 214 must come back to its own index. The loop stops before 215, which
       holds the grey 0x11. */
    for (x = 0; x < 215; ++x) {
        uint8_t c[3];
        hh_system_colour((uint16_t)x, c);
        ok &= hh_system_index_cube(c[0], c[1], c[2]) == x;
    }
    CHECK(s, ok);
    /* Green carries most of the weight: full green alone gives 182 of 255. */
    CHECK(s, hh_grey_of(255, 255, 255) == 255 && hh_grey_of(0, 0, 0) == 0 && hh_grey_of(0, 255, 0) == 182);

    /* 4 greys onto 1, 2, 4 and 8 bits. */
    Head(h, 0, 4, 504, 4, 1);
    hh_picture_parse(h, HH_HEAD_SIZE, &pic);
    hh_screen_map_init(&map, &pic, 2, 0);
    CHECK(s, hh_screen_value(&map, grey4_row, 0) == 0 && hh_screen_value(&map, grey4_row, 3) == 3 &&
                 hh_screen_value(&map, grey4_row, 2) == 2);
    hh_screen_map_init(&map, &pic, 1, 0);
    /* One bit splits the four greys in the middle: 0 and 1 go to white, 2 and 3 to black. */
    CHECK(s, hh_screen_value(&map, grey4_row, 1) == 0 && hh_screen_value(&map, grey4_row, 2) == 1);
    hh_screen_map_init(&map, &pic, 4, 0);
    /* In these modes a higher value is darker. Two bits are stretched to four by 15 / 3 = 5, so 1
       becomes 5 and 3 becomes 15. */
    CHECK(s, hh_screen_value(&map, grey4_row, 1) == 5 && hh_screen_value(&map, grey4_row, 3) == 15);
    hh_screen_map_init(&map, &pic, 8, 1);
    /* On an 8-bit screen the map must give palette indices: white is 0 and black is 230. */
    CHECK(s, hh_screen_value(&map, grey4_row, 0) == 0 && hh_screen_value(&map, grey4_row, 3) == 230);

    /* A palette picture: entry 1 pure red. */
    Head(h, 0, 256, 240, 4, 1);
    hh_fill(h + HH_HEAD_SIZE, 0, HH_PALETTE_BYTES);
    /* Entries take 4 bytes, an index and then red, green and blue, so entry 1 starts 4 bytes into
       the palette and its red is at + 5. */
    h[HH_HEAD_SIZE + 4] = 1;
    h[HH_HEAD_SIZE + 5] = 0xFF;
    hh_picture_parse(h, sizeof h, &pic);
    hh_screen_map_init(&map, &pic, 16, 1);
    CHECK(s, map.lut[1] == 0xF800 && map.lut[0] == 0);
    hh_screen_map_init(&map, &pic, 8, 1);
    CHECK(s, map.lut[1] == hh_system_index_nearest(0xFF, 0, 0));
    hh_screen_map_init(&map, &pic, 8, 0); /* no colour: red shows as its grey */
    CHECK(s, map.lut[1] == hh_system_index_nearest(53, 53, 53));
    hh_screen_map_init(&map, &pic, 2, 0);
    /* Grey 53 is about 2.4 of 3 steps away from white, which gives 2 and not the full black of 3. */
    CHECK(s, map.lut[1] == 2);

    /* 16-bit colour: red, blue, white. */
    Head(h, 0, 512, 160, 4, 1);
    hh_picture_parse(h, HH_HEAD_SIZE, &pic);
    hh_screen_map_init(&map, &pic, 16, 1);
    CHECK(s,
          hh_screen_value(&map, colour_row, 0) == 0xF800 && hh_screen_value(&map, colour_row, 1) == 0x001F);
    hh_screen_map_init(&map, &pic, 8, 1);
    /* Blue at full strength is 31 in 5 bits, and 31 shifted left by 3 gives the 0xF8 expected
       here. */
    CHECK(s, hh_screen_value(&map, colour_row, 2) == 0 &&
                 hh_screen_value(&map, colour_row, 1) == hh_system_index_cube(0, 0, 0xF8));
    hh_screen_map_init(&map, &pic, 1, 0);
    CHECK(s, hh_screen_value(&map, colour_row, 1) == 1 && hh_screen_value(&map, colour_row, 2) == 0);

    /* Packing into screen rows, and a whole row converted. */
    hh_fill(screen, 0xFF, sizeof screen);
    /* Pixel 1 of 4 bits is the low half of byte 0: 0xF3. Pixel 4 of 2 bits is the top of byte 1:
       0x7F. Pixel 17 of 1 bit is the second bit of byte 2: 0xBF. */
    hh_screen_put(screen, 4, 1, 0x3);
    hh_screen_put(screen, 2, 4, 0x1);
    hh_screen_put(screen, 1, 17, 0);
    CHECK(s, screen[0] == 0xF3 && screen[1] == 0x7F && screen[2] == 0xBF);
    hh_screen_put(screen, 16, 2, 0x1234);
    CHECK(s, screen[4] == 0x12 && screen[5] == 0x34);
    Head(h, 0, 4, 504, 4, 1);
    hh_picture_parse(h, HH_HEAD_SIZE, &pic);
    hh_screen_map_init(&map, &pic, 4, 0);
    hh_fill(screen, 0, sizeof screen);
    /* Pixels 1 to 3 have the values 1, 2 and 3, which map to 5, 10 and 15. They land in screen
       pixels 1 to 3, and pixel 0 keeps its 0. */
    hh_convert_row(&map, grey4_row, 1, 3, screen, 1);
    CHECK(s, screen[0] == 0x05 && screen[1] == 0xAF);
    /* Rows are rounded up to whole bytes: 3 pixels of 4 bits are 12 bits and take 2 bytes. */
    CHECK(s, hh_screen_row_bytes(160, 1) == 20 && hh_screen_row_bytes(3, 4) == 2 &&
                 hh_screen_row_bytes(320, 16) == 640);
    /* White is all ones for 16-bit colour but index 0 in the 8-bit palette, so clearing a screen
       must ask for it by depth. */
    CHECK(s, hh_screen_white(16) == 0xFFFF && hh_screen_white(8) == 0);
}

/* ---- scrolling --------------------------------------------------------- */
static void Scrolling(hh_summary* s) {
    hh_view v;
    hh_drag d;
    hh_view_init(&v, 400, 300, 160, 145);
    CHECK(s, hh_view_max_x(&v) == 240 && hh_view_max_y(&v) == 155);
    /* A page is the area less 16 pixels, so a strip stays visible: 160 - 16 = 144 across and 145 -
       16 = 129 down. */
    CHECK(s, hh_view_page(&v, 1, 0) && v.x == 144 && v.y == 0);
    CHECK(s, hh_view_page(&v, 1, 0) && v.x == 240); /* stops at the right edge */
    /* A page that moves nothing returns 0, which tells the caller that nothing has changed. */
    CHECK(s, !hh_view_page(&v, 1, 0));
    CHECK(s, hh_view_page(&v, -1, 1) && v.x == 96 && v.y == 129);
    CHECK(s, hh_view_shown_w(&v) == 160 && hh_view_left(&v) == 0);
    /* The drag starts with the view at 96, 129. The pen going 10 left and 20 down moves the view
       to 96 + 10 = 106 and 129 - 20 = 109. */
    hh_drag_start(&d, &v, 50, 50);
    CHECK(s, hh_drag_move(&d, &v, 40, 70) && v.x == 106 && v.y == 109); /* the picture follows the pen */
    /* Far moves are held at the edges: 96 - 450 becomes 0 and 129 + 550 becomes 155. */
    CHECK(s, hh_drag_move(&d, &v, 500, -500) && v.x == 0 && v.y == 155);
    CHECK(s, !hh_view_scroll_by(&v, -1, 1));

    /* Smaller than the area: centred, no scrolling. */
    hh_view_init(&v, 100, 50, 160, 145);
    /* Half the spare space goes before the picture, rounded down: 60 / 2 = 30 and 95 / 2 = 47. */
    CHECK(s, hh_view_left(&v) == 30 && hh_view_top(&v) == 47 && hh_view_shown_w(&v) == 100 &&
                 hh_view_shown_h(&v) == 50);
    CHECK(s, !hh_view_page(&v, 1, 1) && v.x == 0 && v.y == 0);
    /* High density: twice the pixels, the same rules. */
    hh_view_init(&v, 1000, 600, 320, 290);
    CHECK(s, hh_view_page(&v, 1, 1) && v.x == 304 && v.y == 274);
}

/* ---- texts and paths -------------------------------------------------- */
static void Texts(hh_summary* s) {
    char buf[20];
    CHECK(s, hh_format_u32(buf, 0) == 1 && TextIs(buf, "0"));
    CHECK(s, hh_format_u32(buf, 4294967295UL) == 10 && TextIs(buf, "4294967295"));
    hh_format_size(buf, 9999);
    CHECK(s, TextIs(buf, "9999 bytes"));
    /* Sizes are rounded down: 128001 / 1024 is just over 125, and the largest 32-bit size gives
       4095 MB, not 4096. */
    hh_format_size(buf, 128001);
    CHECK(s, TextIs(buf, "125 KB"));
    hh_format_size(buf, 4294967295UL);
    CHECK(s, TextIs(buf, "4095 MB"));
    /* Appending goes on from the end of the text already there, so the buffer must first hold an
       empty one. */
    buf[0] = 0;
    hh_text_append(buf, 6, "abc");
    /* The 6 includes the terminator: 5 characters fit, the rest is cut, and the new length is
       returned. */
    CHECK(s, hh_text_append(buf, 6, "defg") == 5 && TextIs(buf, "abcde"));

    /* Dots are refused only when ".." is a whole part of the path; "a..b" and ".x" are ordinary
       names. */
    CHECK(s, hh_path_ok("/") && hh_path_ok("/PALM/Launcher/a.prc") && hh_path_ok("/a..b/.x"));
    CHECK(s, !hh_path_ok("") && !hh_path_ok("PALM") && !hh_path_ok("/a/../b") && !hh_path_ok("/.."));
    CHECK(s, hh_name_ok("a.txt") && hh_name_ok("..."));
    CHECK(s, !hh_name_ok("") && !hh_name_ok("a/b") && !hh_name_ok("..") && !hh_name_ok("."));
    /* Without a slash the whole text is the name. */
    CHECK(s, TextIs(hh_path_name("/PALM/a.prc"), "a.prc") && TextIs(hh_path_name("x"), "x"));
}

/* ---- helper: argument blocks ----------------------------------------------- */
static void Arguments(hh_summary* s) {
    static const uint8_t open_block[] = {0, 1, 0xFF, 0x42, '/', 'P', 'A', 'L', 'M', 0};
    static const uint8_t open_cut[] = {0, 1, 0, 2, '/', 'P'};
    static const uint8_t open_relative[] = {0, 1, 0, 2, 'P', 0};
    static const uint8_t up_block[] = {0, 1, '/', 'a', '/', '.', '.', 0, 0, 0};
    static const uint8_t rename_block[] = {0, 2, 0, 1, '/', 'a', 0, 'b', '.', 't', 'x', 't', 0};
    static const uint8_t rename_slash[] = {0, 2, 0, 1, '/', 'a', 0, 'b', '/', 'c', 0};
    static const uint8_t move_block[] = {0, 2, 0, 1, '/', 'a', 0, '/', 'd', '/', 'a', 0};
    static const uint8_t move_relative[] = {0, 2, 0, 1, '/', 'a', 0, 'd', '/', 'a', 0};
    static const uint8_t write_block[] = {0, 0, 0, 7, 0, 0, 0, 3, 'x', 'y', 'z'};
    static const uint8_t write_short[] = {0, 0, 0, 7, 0, 0, 0, 4, 'x', 'y', 'z'};
    static const uint8_t read_block[] = {0, 0, 0, 7, 0, 1, 0x86, 0xA0};
    static const uint8_t list_block[] = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0xFF, 0x9C};
    static const uint8_t list_tiny[] = {0, 0, 0, 9, 0, 0, 0, 0, 0, 0, 0, 4};
    static const uint8_t format_block[] = {0, 0, 0, 12, 0, 0, 0, 3, 0, 0, 'l', 'i', 'b', 's', 0, 5, 0, 1};
    static const uint8_t format_bad[] = {0, 0, 0, 10, 0, 0, 0, 3, 0, 0, 'l', 'i', 'b', 's', 0, 5, 0, 1};
    static const uint8_t rom_block[] = {0x10, 0xC0, 0, 0, 0, 0, 0x9C, 0x40};
    static const uint8_t date_block[] = {0, 0, 0, 7, 0, 2};
    static const uint8_t date_bad[] = {0, 0, 0, 7, 0, 9};
    static const uint8_t export_block[] = {0, 1, 0, 0, 0, 0, 0x12, 0x34, '/', 'x', '.', 'p', 'd', 'b', 0};
    static const uint8_t label_block[] = {0, 3, 'C', 'A', 'R', 'D', 0};
    /* One request is reused for all calls, so its fields are read only after a decode that
       returned HH_REQ_OK. */
    hh_request q;

    CHECK(s, hh_request_decode(HH_ACT_FILE_OPEN, open_block, sizeof open_block, &q) == HH_REQ_OK);
    CHECK(s, q.volume == 1 && q.mode == 0x02 &&
                 TextIs(q.path, "/PALM")); /* mode bits beyond the known ones dropped */
    /* The path has no terminator before the block ends. That is a broken block, not a bad path. */
    CHECK(s, hh_request_decode(HH_ACT_FILE_OPEN, open_cut, sizeof open_cut, &q) == HH_REQ_BAD_BLOCK);
    CHECK(s, hh_request_decode(HH_ACT_FILE_OPEN, open_relative, sizeof open_relative, &q) == HH_REQ_BAD_PATH);
    CHECK(s, hh_request_decode(HH_ACT_FILE_OPEN, NULL, 100, &q) == HH_REQ_BAD_BLOCK);

    CHECK(s, hh_request_decode(HH_ACT_FILE_RENAME, rename_block, sizeof rename_block, &q) == HH_REQ_OK &&
                 q.volume == 2 && TextIs(q.path, "/a") && TextIs(q.text, "b.txt"));
    /* Renaming takes a bare name as its second text, so a slash is refused; moving takes a full
       path and requires one at the start. */
    CHECK(s, hh_request_decode(HH_ACT_FILE_RENAME, rename_slash, sizeof rename_slash, &q) == HH_REQ_BAD_NAME);
    CHECK(s, hh_request_decode(HH_ACT_MOVE, move_block, sizeof move_block, &q) == HH_REQ_OK &&
                 TextIs(q.text, "/d/a"));
    CHECK(s, hh_request_decode(HH_ACT_MOVE, move_relative, sizeof move_relative, &q) == HH_REQ_BAD_PATH);
    CHECK(s, hh_request_decode(HH_ACT_FILE_DELETE, up_block, sizeof up_block, &q) == HH_REQ_BAD_PATH);

    /* The data is not copied: q.data points 8 bytes into the block, so the block must stay in
       place while the request is used. */
    CHECK(s, hh_request_decode(HH_ACT_FILE_WRITE, write_block, sizeof write_block, &q) == HH_REQ_OK &&
                 q.ref == 7 && q.length == 3 && q.data == write_block + 8);
    CHECK(s, hh_request_decode(HH_ACT_FILE_WRITE, write_short, sizeof write_short, &q) == HH_REQ_BAD_BLOCK);
    /* 0x000186A0 asks for 100000 bytes; the request is accepted with its length lowered to 64000. */
    CHECK(s, hh_request_decode(HH_ACT_FILE_READ, read_block, sizeof read_block, &q) == HH_REQ_OK &&
                 q.length == 64000UL);
    CHECK(s, hh_request_decode(HH_ACT_FOLDER_ENUMERATE, list_block, sizeof list_block, &q) == HH_REQ_OK &&
                 q.ref == 9 && q.value == 0 && q.length == 65436UL);
    /* 4 bytes cannot even hold the 8 bytes that begin a listing. */
    CHECK(s, hh_request_decode(HH_ACT_FOLDER_ENUMERATE, list_tiny, sizeof list_tiny, &q) == HH_REQ_BAD_BLOCK);
    /* Byte 3 gives the length of the mount data, 12, which is bytes 6 to 17. format_bad says 10
       for the same data and must be refused. */
    CHECK(s, hh_request_decode(HH_ACT_VOLUME_FORMAT, format_block, sizeof format_block, &q) == HH_REQ_OK &&
                 hh_get16(q.mount) == 3 && hh_get32(q.mount + 4) == 0x6C696273UL &&
                 hh_get16(q.mount + 10) == 1);
    CHECK(s, hh_request_decode(HH_ACT_VOLUME_FORMAT, format_bad, sizeof format_bad, &q) == HH_REQ_BAD_BLOCK);
    /* 0x9C40 is 40000 bytes, lowered to the 32768 that hh_rom_clip also uses as its limit. */
    CHECK(s, hh_request_decode(HH_ACT_ROM_READ, rom_block, sizeof rom_block, &q) == HH_REQ_OK &&
                 q.value == 0x10C00000UL && q.length == 32768UL);
    CHECK(s, hh_request_decode(HH_ACT_FILE_GET_DATE, date_block, sizeof date_block, &q) == HH_REQ_OK &&
                 q.which == 2);
    CHECK(s, hh_request_decode(HH_ACT_FILE_GET_DATE, date_bad, sizeof date_bad, &q) == HH_REQ_BAD_BLOCK);
    CHECK(s, hh_request_decode(HH_ACT_EXPORT_DB, export_block, sizeof export_block, &q) == HH_REQ_OK &&
                 q.card == 0 && q.value == 0x1234 && TextIs(q.path, "/x.pdb"));
    CHECK(s, hh_request_decode(HH_ACT_VOLUME_SET_LABEL, label_block, sizeof label_block, &q) == HH_REQ_OK &&
                 q.volume == 3 && TextIs(q.text, "CARD"));
    /* 6 bytes end right after "CARD", so the terminator is outside the block. */
    CHECK(s, hh_request_decode(HH_ACT_VOLUME_SET_LABEL, label_block, 6, &q) == HH_REQ_BAD_BLOCK);
    CHECK(s, hh_request_decode(HH_ACT_VOLUME_INFO, label_block, 1, &q) == HH_REQ_BAD_BLOCK);
    /* Listing the volumes takes no arguments, so here a null block of size 0 is right. */
    CHECK(s, hh_request_decode(HH_ACT_VOLUME_ENUMERATE, NULL, 0, &q) == HH_REQ_OK);
    CHECK(s, hh_request_decode(99, NULL, 0, &q) == HH_REQ_UNKNOWN &&
                 hh_request_decode(74, NULL, 0, &q) == HH_REQ_UNKNOWN);
    CHECK(s, hh_action_is_card(HH_ACT_MOVE) && hh_action_is_card(HH_ACT_FILE_SIZE) &&
                 !hh_action_is_card(HH_ACT_ROM_READ));
}

/* ---- helper: answer blocks --------------------------------------------- */
static void Answers(hh_summary* s) {
    /* The first 8 bytes are the position to go on from and the count of entries. Each entry has 4
       bytes of attributes and a name padded to an even length: "a" takes 4 + 2, "ab" takes 4 + 3 +
       1. */
    static const uint8_t listing[] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0,    2,   0,   0, 0,
                                      0x10, 'a',  0,    0,    0, 0, 0x20, 'a', 'b', 0, 0};
    static const uint8_t info_expect[] = {0,   0,   0, 1, 'v', 'f', 'a', 't', 0,   0,   0, 0, 'l', 'i',
                                          'b', 's', 0, 2, 0,   3,   's', 'd', 'i', 'g', 0, 0, 0,   0};
    uint8_t out[64];
    uint16_t refs[2] = {1, 0x0102};
    hh_volume_info info;
    hh_writer w;
    uint8_t* data;

    hh_writer_init(&w, out, sizeof out);
    hh_answer_listing_begin(&w);
    CHECK(s, hh_answer_listing_add(&w, 0x10, "a") && w.size == 8 + 6);
    CHECK(s, hh_answer_listing_add(&w, 0x20, "ab") && w.size == 8 + 6 + 8);
    /* The first 8 bytes are reserved at the start and filled in here, once the number of entries
       is known. */
    hh_answer_listing_end(&w, 0xFFFFFFFFUL, 2);
    CHECK(s, w.size == sizeof listing && Same(out, listing, sizeof listing));
    /* 42 of the 64 bytes are still free, yet that does not count as room for a further entry. */
    CHECK(s, !hh_answer_listing_has_room(&w));
    hh_writer_init(&w, out, 20);
    hh_answer_listing_begin(&w);
    /* 8 + 4 + 8 fills the 20 bytes exactly. The entry that no longer fits is refused without
       marking the writer as failed, so the listing so far can still be sent. */
    CHECK(s, hh_answer_listing_add(&w, 0, "abcdefg") && !hh_answer_listing_add(&w, 0, "x") && !w.failed);

    hh_writer_init(&w, out, sizeof out);
    hh_answer_volumes(&w, refs, 2);
    CHECK(s, w.size == 6 && out[1] == 2 && out[3] == 1 && out[4] == 1 && out[5] == 2);
    hh_writer_init(&w, out, sizeof out);
    hh_answer_volumes(&w, refs, 0);
    /* With no volumes the answer is still 4 bytes long, not just the 2 of the count. */
    CHECK(s, w.size == 4 && out[0] == 0 && out[1] == 0);

    /* info starts out uninitialised, so every field must be set before the whole block is
       compared. */
    info.attributes = 1;
    info.fs_type = 0x76666174UL;
    info.fs_creator = 0;
    info.mount_class = 0x6C696273UL;
    info.slot_lib_ref = 2;
    info.slot_ref = 3;
    info.media_type = 0x73646967UL;
    info.reserved = 0;
    hh_writer_init(&w, out, sizeof out);
    hh_answer_volume_info(&w, &info);
    CHECK(s, w.size == HH_VOLUME_INFO_SIZE && Same(out, info_expect, sizeof info_expect));

    hh_writer_init(&w, out, sizeof out);
    data = hh_answer_read_begin(&w, 10);
    /* The data goes straight into the answer, behind 4 bytes kept free for its length. */
    CHECK(s, data == out + 4);
    data[0] = 'q';
    /* 10 bytes were reserved but 1 was read, so the answer shrinks to 4 + 1 bytes. */
    hh_answer_read_end(&w, 1);
    CHECK(s, w.size == 5 && hh_get32(out) == 1 && out[4] == 'q');
    hh_writer_init(&w, out, sizeof out);
    /* 4 + 61 is one byte more than the 64 available. */
    CHECK(s, hh_answer_read_begin(&w, 61) == NULL);

    CHECK(s, hh_rom_clip(0x10C00000UL, 0x200000UL, 0x10C00000UL, 32768UL) == 32768UL);
    /* The ROM ends before 0x10E00000, so one byte is left at this address; at the end itself and
       below the start the result is 0. */
    CHECK(s, hh_rom_clip(0x10C00000UL, 0x200000UL, 0x10DFFFFFUL, 32768UL) == 1);
    CHECK(s, hh_rom_clip(0x10C00000UL, 0x200000UL, 0x10E00000UL, 16) == 0);
    CHECK(s, hh_rom_clip(0x10C00000UL, 0x200000UL, 0x10BFFFFFUL, 16) == 0);
    CHECK(s, hh_rom_clip(0x10C00000UL, 0x200000UL, 0x10C00000UL, 100000UL) == 32768UL);

    /* OS 3.0 says 1 MB of its 2 MB ROM; other versions and sizes stand. */
    CHECK(s, hh_rom_real_size(0x03003000UL, 0x100000UL) == 0x200000UL);
    CHECK(s, hh_rom_real_size(0x03013000UL, 0x100000UL) == 0x200000UL);
    CHECK(s, hh_rom_real_size(0x03003000UL, 0x180000UL) == 0x180000UL);
    CHECK(s, hh_rom_real_size(0x03503000UL, 0x100000UL) == 0x100000UL);
    CHECK(s, hh_rom_real_size(0x13003000UL, 0x100000UL) == 0x100000UL);
    CHECK(s, hh_rom_real_size(0, 0x100000UL) == 0x100000UL);
}

/* The counts in s are only added to, so the caller must set them to zero beforehand. */
void hh_run_all(hh_summary* s) {
    Arithmetic(s);
    Blocks(s);
    RunLength(s);
    Pictures(s);
    TileRows(s);
    Previews(s);
    ScreenPixels(s);
    Scrolling(s);
    Texts(s);
    Arguments(s);
    Answers(s);
}
