/*
 * Checks the header of a tiled picture, or a square preview bitmap, and describes both as an
 * hh_picture; finds tiles and converts their pixels to the screen's depth. Parsing must succeed
 * first, because the tile functions divide by fields that it has checked to be nonzero. For each
 * tile, hh_tile_box_of gives the sizes that hh_tile_reader_start needs, and hh_tile_reader_row
 * then yields one row at a time. hh_convert_row takes such a row and an hh_screen_map prepared for
 * the picture, looking pixels up in its table or, for 16-bit sources, computing them one by one.
 */
#include "hh/picture.h"

#include "hh/be.h"

/* Header field offsets. */
#define HEAD_SIZE_FIELD 0
#define HEAD_COMPRESSION 2
#define HEAD_MODE 4
#define HEAD_TILE 8
#define HEAD_TILES_PER_ROW 12
#define HEAD_TILE_COUNT 16
#define HEAD_ROW_BYTES 20
#define HEAD_PIXELS_PER_BYTE 24
#define HEAD_WIDTH 28
#define HEAD_HEIGHT 32
#define HEAD_TOTAL 36

/* Preview bitmap (version 2 header). */
#define BMP_HEADER 16
#define BMP_WIDTH 0
#define BMP_HEIGHT 2
#define BMP_ROW_BYTES 4
#define BMP_FLAGS 6
#define BMP_DEPTH 8
#define BMP_FLAG_COMPRESSED 0x8000
#define BMP_FLAG_COLOUR_TABLE 0x4000
#define BMP_FLAG_DIRECT 0x0400
#define BMP_DIRECT_INFO 8
#define COLOUR_ENTRY 4

#define MAX_TILE_SIDE 1024

/* Modes up to 256 equal the number of values a pixel can take, while 512 selects 16 bits per
   pixel. The result 0 marks a mode that isn't handled, and callers must refuse it before dividing
   by it. */
static uint8_t BitsOfMode(uint32_t mode) {
    switch (mode) {
        case 2:
            return 1;
        case 4:
            return 2;
        case 16:
            return 4;
        case 256:
            return 8;
        case 512:
            return 16;
        default:
            return 0;
    }
}

/* A 16-bit pixel also gives 1 here although it fills two bytes, so size calculations need a
   separate factor for it. */
static uint32_t PixelsPerByte(uint8_t bpp) {
    return bpp >= 8 ? 1 : 8 / bpp;
}

/* Adding the remainder test to the quotient avoids the a + b - 1 form, which could wrap for large
   header values. */
static uint32_t CeilDiv(uint32_t a, uint32_t b) {
    return a / b + (a % b ? 1 : 0);
}

hh_picture_status hh_picture_parse(const uint8_t* head, uint32_t size, hh_picture* pic) {
    uint32_t mode, ppb;
    if (!head || size < HH_HEAD_SIZE || hh_get16(head + HEAD_SIZE_FIELD) < HH_HEAD_SIZE) return HH_PIC_SHORT;
    pic->compression = hh_get16(head + HEAD_COMPRESSION);
    mode = hh_get32(head + HEAD_MODE);
    pic->bpp = BitsOfMode(mode);
    /* This has to come before PixelsPerByte, which divides by bpp. */
    if (pic->bpp == 0 || pic->compression > 1) return HH_PIC_MODE;
    pic->mode = (uint16_t)mode;
    ppb = PixelsPerByte(pic->bpp);
    pic->tile = hh_get32(head + HEAD_TILE);
    pic->tiles_per_row = hh_get32(head + HEAD_TILES_PER_ROW);
    pic->tile_count = hh_get32(head + HEAD_TILE_COUNT);
    pic->width = hh_get32(head + HEAD_WIDTH);
    pic->height = hh_get32(head + HEAD_HEIGHT);
    pic->total_size = hh_get32(head + HEAD_TOTAL);
    pic->palette = NULL;
    pic->palette_entries = 0;
    /* A tile side that fills whole bytes lets each tile row start on a byte boundary. The upper
       limit also keeps the product below within 32 bits: 1024 * 1024 * 2 is 2097152. */
    if (pic->tile == 0 || pic->tile > MAX_TILE_SIDE || pic->tile % ppb != 0) return HH_PIC_GEOMETRY;
    /* Unpacked size of a full tile: a side of 160 takes 160 * 160 / 2 = 12800 bytes at 4 bits, and
       160 * 160 * 2 = 51200 at 16 bits. */
    if (pic->tile * pic->tile / ppb * (pic->bpp >= 8 ? pic->bpp / 8 : 1) > HH_MAX_TILE_BYTES)
        return HH_PIC_GEOMETRY;
    if (pic->width == 0 || pic->height == 0 || pic->width > HH_MAX_PICTURE_SIDE ||
        pic->height > HH_MAX_PICTURE_SIDE || pic->width % ppb != 0)
        return HH_PIC_GEOMETRY;
    /* A partly filled last row counts as a row: height 350 with tile 160 gives 3. */
    pic->tile_rows = CeilDiv(pic->height, pic->tile);
    /* These fields follow from the others. Requiring them to agree keeps tile_count equal to the
       grid of columns and rows that hh_tile_box_of and hh_tiles_meeting work on. */
    if (hh_get32(head + HEAD_PIXELS_PER_BYTE) != ppb ||
        hh_get32(head + HEAD_ROW_BYTES) != pic->tile * pic->bpp / 8 ||
        pic->tiles_per_row != CeilDiv(pic->width, pic->tile) ||
        pic->tile_count != pic->tiles_per_row * pic->tile_rows)
        return HH_PIC_GEOMETRY;
    if (pic->mode == 256) {
        if (size < HH_HEAD_SIZE + HH_PALETTE_BYTES) return HH_PIC_SHORT;
        /* The palette isn't copied, so the header buffer must stay in place as long as pic is
           used. */
        pic->palette = head + HH_HEAD_SIZE;
        pic->palette_entries = HH_PALETTE_ENTRIES;
    }
    return HH_PIC_OK;
}

/* On success *rows points at the pixel rows inside bitmap, which must therefore outlive it. On
   failure *rows is left alone, but preview may be partly filled. */
hh_picture_status hh_preview_parse(const uint8_t* bitmap, uint32_t size, uint16_t mode, hh_picture* preview,
                                   const uint8_t** rows) {
    uint32_t at = BMP_HEADER;
    uint16_t flags;
    uint32_t row_bytes;
    uint8_t bpp = BitsOfMode(mode);
    if (!bitmap || size < BMP_HEADER) return HH_PIC_SHORT;
    flags = hh_get16(bitmap + BMP_FLAGS);
    row_bytes = hh_get16(bitmap + BMP_ROW_BYTES);
    if (bpp == 0 || bitmap[BMP_DEPTH] != bpp || (flags & BMP_FLAG_COMPRESSED)) return HH_PIC_MODE;
    if (hh_get16(bitmap + BMP_WIDTH) != HH_PREVIEW_SIDE || hh_get16(bitmap + BMP_HEIGHT) != HH_PREVIEW_SIDE ||
        row_bytes != (uint32_t)HH_PREVIEW_SIDE * bpp / 8)
        return HH_PIC_GEOMETRY;
    preview->palette = NULL;
    preview->palette_entries = 0;
    if (flags & BMP_FLAG_COLOUR_TABLE) {
        uint16_t entries;
        if (size < at + 2) return HH_PIC_SHORT;
        entries = hh_get16(bitmap + at);
        at += 2;
        /* The table is a 16-bit count followed by 4-byte entries. The test above ensures that size
           - at can't wrap here. */
        if (entries > HH_PALETTE_ENTRIES || size - at < (uint32_t)entries * COLOUR_ENTRY) return HH_PIC_SHORT;
        preview->palette = bitmap + at;
        preview->palette_entries = entries;
        at += (uint32_t)entries * COLOUR_ENTRY;
    }
    if (flags & BMP_FLAG_DIRECT) at += BMP_DIRECT_INFO;
    /* The skip above may have moved at past the end, so size < at must be tested before the
       subtraction. */
    if (size < at || size - at < row_bytes * HH_PREVIEW_SIDE) return HH_PIC_SHORT;
    preview->compression = 0;
    preview->mode = mode;
    preview->bpp = bpp;
    preview->tile = HH_PREVIEW_SIDE;
    /* The preview is described as a picture of a single tile, so the tile and screen functions
       work on it unchanged. */
    preview->tiles_per_row = preview->tile_rows = preview->tile_count = 1;
    preview->width = preview->height = HH_PREVIEW_SIDE;
    preview->total_size = row_bytes * HH_PREVIEW_SIDE;
    *rows = bitmap + at;
    return HH_PIC_OK;
}

uint8_t hh_tile_box_of(const hh_picture* pic, uint32_t k, hh_tile_box* box) {
    uint32_t col, row;
    if (k >= pic->tile_count) return 0;
    /* Tiles are numbered row by row. For width 350 and tile 160 there are 3 per row, so tile 5 is
       column 2, row 1, and starts at x 320, y 160. */
    col = k % pic->tiles_per_row;
    row = k / pic->tiles_per_row;
    box->x = col * pic->tile;
    box->y = row * pic->tile;
    /* Tiles at the right and bottom edges are cut to what is left: the tile at x 320 of a 350 wide
       picture is 30 wide, and at 4 bits its rows take 15 bytes instead of 80. */
    box->w = pic->width - box->x < pic->tile ? pic->width - box->x : pic->tile;
    box->h = pic->height - box->y < pic->tile ? pic->height - box->y : pic->tile;
    box->row_bytes = box->w * pic->bpp / 8;
    box->bytes = box->row_bytes * box->h;
    return 1;
}

uint8_t hh_tiles_meeting(const hh_picture* pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         hh_tile_range* range) {
    uint32_t right, bottom;
    if (w == 0 || h == 0 || x >= pic->width || y >= pic->height) return 0;
    /* Comparing with the distance to the edge avoids computing x + w when that sum could wrap. */
    right = pic->width - x < w ? pic->width : x + w;
    bottom = pic->height - y < h ? pic->height : y + h;
    range->first_col = x / pic->tile;
    /* The last column is inclusive, hence the - 1: with tile 160, a rectangle ending at 160 stays
       in column 0, and one from 150 to 170 meets columns 0 and 1. */
    range->last_col = (right - 1) / pic->tile;
    range->first_row = y / pic->tile;
    range->last_row = (bottom - 1) / pic->tile;
    return 1;
}

uint8_t hh_tile_reader_start(hh_tile_reader* r, const hh_picture* pic, const hh_tile_box* box,
                             const uint8_t* stored, uint32_t stored_size) {
    r->stored = stored;
    r->stored_size = stored_size;
    r->row_bytes = box->row_bytes;
    r->rows_left = box->h;
    /* Nothing marks a tile as packed; its stored size tells. A tile of exactly the unpacked size
       is read as plain rows even in a compressed picture. */
    r->packed = (uint8_t)(stored_size != box->bytes);
    /* A size that differs is accepted only if the picture is compressed and the tile is shorter
       than its unpacked form. */
    if (!stored || (r->packed && (!pic->compression || stored_size > box->bytes))) return 0;
    hh_rle_start(&r->rle, stored, stored_size);
    return 1;
}

/* The row is in buffer for a packed tile, where the next call may overwrite it, and in the stored
   data for a plain one, which leaves buffer unused. NULL means either no rows left or packed data
   that ended early or is damaged. */
const uint8_t* hh_tile_reader_row(hh_tile_reader* r, uint8_t* buffer) {
    const uint8_t* row;
    if (r->rows_left == 0) return NULL;
    if (r->packed) {
        if (!hh_rle_next(&r->rle, buffer, r->row_bytes)) return NULL;
        row = buffer;
    } else {
        row = r->stored;
        r->stored += r->row_bytes;
    }
    --r->rows_left;
    return row;
}

/* ---- screen pixels ----------------------------------------------------- */

#define CUBE_STEP 0x33
#define CUBE_LEVELS 6
#define CUBE_ENTRIES 215
#define CUBE_HALF 108 /* entries per half of the blue range */
#define GREY_FIRST 215
#define SYSTEM_BLACK 255

static const uint8_t kGreys[] = {0x11, 0x22, 0x44, 0x55, 0x77, 0x88, 0xAA, 0xBB, 0xDD, 0xEE};
static const uint8_t kExtras[][3] = {
    {0xC0, 0xC0, 0xC0}, {0x80, 0, 0}, {0x80, 0, 0x80}, {0, 0x80, 0}, {0, 0x80, 0x80}};

/* The cube's entries come in two halves, blue levels 0xFF to 0x99 first and 0x66 to 0 second.
   Within a half, red changes every 18 entries, blue every 6 and green every entry. Index 125 has h
   1 and j 17, which gives red 0xFF, green 0 and blue 0. Greys follow from 215, extra colours from
   225, and the rest is black. */
void hh_system_colour(uint16_t index, uint8_t rgb[3]) {
    if (index < CUBE_ENTRIES) {
        uint16_t h = index / CUBE_HALF;
        uint16_t j = index % CUBE_HALF;
        rgb[0] = (uint8_t)(0xFF - CUBE_STEP * (j / 18));
        rgb[1] = (uint8_t)(0xFF - CUBE_STEP * (j % 6));
        rgb[2] = (uint8_t)(0xFF - CUBE_STEP * ((j % 18) / 6 + 3 * h));
    } else if (index < GREY_FIRST + sizeof kGreys) {
        rgb[0] = rgb[1] = rgb[2] = kGreys[index - GREY_FIRST];
    } else if (index < GREY_FIRST + sizeof kGreys + sizeof kExtras / sizeof kExtras[0]) {
        const uint8_t* e = kExtras[index - GREY_FIRST - sizeof kGreys];
        rgb[0] = e[0];
        rgb[1] = e[1];
        rgb[2] = e[2];
    } else {
        rgb[0] = rgb[1] = rgb[2] = 0;
    }
}

static uint32_t Square(int16_t d) {
    uint16_t m = (uint16_t)(d < 0 ? -d : d);
    /* Widening before the multiplication matters: 255 * 255 is 65025, and three such squares add
       up to more than 16 bits hold. */
    return (uint32_t)m * m;
}

/* Compares with the palette entries in turn until one matches exactly, and keeps the lowest index
   on a tie. This is much slower than hh_system_index_cube, so it serves for filling the table
   rather than for single pixels. */
uint8_t hh_system_index_nearest(uint8_t r, uint8_t g, uint8_t b) {
    uint32_t best = 0xFFFFFFFFUL;
    uint8_t best_index = 0;
    uint16_t i;
    for (i = 0; i < HH_PALETTE_ENTRIES; ++i) {
        uint8_t c[3];
        uint32_t d;
        hh_system_colour(i, c);
        d = Square((int16_t)(c[0] - r)) + Square((int16_t)(c[1] - g)) + Square((int16_t)(c[2] - b));
        if (d < best) {
            best = d;
            best_index = (uint8_t)i;
            if (d == 0) break;
        }
    }
    return best_index;
}

/* Steps from full intensity to the nearest cube level: 0 (0xFF) to 5 (0). */
static uint16_t CubeStep(uint8_t v) {
    /* Half a step is added to round to the nearest level: 0xC0 gives (63 + 25) / 51 = 1, the level
       0xCC. */
    return (uint16_t)((0xFF - v + CUBE_STEP / 2) / CUBE_STEP);
}

uint8_t hh_system_index_cube(uint8_t r, uint8_t g, uint8_t b) {
    uint16_t kr = CubeStep(r), kg = CubeStep(g), kb = CubeStep(b);
    /* The formula below would give 108 + 90 + 12 + 5 = 215 for black, which is the first grey. */
    if (kr == CUBE_LEVELS - 1 && kg == CUBE_LEVELS - 1 && kb == CUBE_LEVELS - 1) return SYSTEM_BLACK;
    /* Inverse of the cube part of hh_system_colour: pure red has steps 0, 5, 5 and gives 108 + 0 +
       12 + 5 = 125. */
    return (uint8_t)((kb / 3) * CUBE_HALF + kr * 18 + (kb % 3) * 6 + kg);
}

uint8_t hh_grey_of(uint8_t r, uint8_t g, uint8_t b) {
    /* Weights 54, 183, 19 of 256: the sum stays within 16 bits. */
    return (uint8_t)((uint16_t)(r * 54u + g * 183u + b * 19u) >> 8);
}

static uint16_t ScreenFromRgb(uint8_t depth, uint8_t colour, uint8_t r, uint8_t g, uint8_t b, uint8_t exact) {
    uint8_t grey;
    uint16_t levels;
    /* Packs 5 bits of red, 6 of green and 5 of blue, dropping the low bits. */
    if (depth == 16) return (uint16_t)(((uint16_t)(r >> 3) << 11) | ((uint16_t)(g >> 2) << 5) | (b >> 3));
    grey = hh_grey_of(r, g, b);
    if (depth == 8) {
        if (!colour) r = g = b = grey;
        return exact ? hh_system_index_nearest(r, g, b) : hh_system_index_cube(r, g, b);
    }
    levels = (uint16_t)((1u << depth) - 1);
    /* Low depths count darkness, rounded to the nearest level: at depth 2, grey 255 gives 0, grey
       128 gives 508 / 255 = 1 and grey 0 gives 3. */
    return (uint16_t)(((uint32_t)(255 - grey) * levels + 127) / 255);
}

uint16_t hh_screen_white(uint8_t depth) {
    return depth == 16 ? 0xFFFF : 0;
}

uint32_t hh_screen_row_bytes(uint32_t width, uint8_t depth) {
    /* Rows are padded to whole 16-bit words: 35 pixels at depth 1 take 50 / 16 = 3 words, or 6
       bytes. */
    return (width * depth + 15) / 16 * 2;
}

void hh_screen_map_init(hh_screen_map* map, const hh_picture* pic, uint8_t depth, uint8_t colour) {
    uint16_t v;
    uint16_t values;
    map->depth = depth;
    map->colour = (uint8_t)(colour && depth >= 8);
    map->bpp = pic->bpp;
    /* A 16-bit source has no table; lut stays unset, and hh_screen_value must not use it for such
       a map. */
    if (pic->bpp > 8) return;
    values = (uint16_t)(1u << pic->bpp);
    for (v = 0; v < HH_PALETTE_ENTRIES; ++v) {
        uint8_t r = 0, g = 0, b = 0;
        if (v >= values) {
            map->lut[v] = hh_screen_white(depth);
            continue;
        }
        if (pic->mode == 256) {
            /* A pixel value beyond the palette's entries keeps the black set above. */
            if (v < pic->palette_entries) {
                const uint8_t* e = pic->palette + (uint32_t)v * 4;
                r = e[1];
                g = e[2];
                b = e[3];
            }
        } else {
            /* Grey modes count darkness: 0 is white, the top value black. */
            r = g = b = (uint8_t)(255 - (uint32_t)v * 255 / (values - 1));
        }
        /* The exact search is affordable here, as it runs at most 256 times per map. */
        map->lut[v] = ScreenFromRgb(depth, map->colour, r, g, b, 1);
    }
}

/* Packed pixels run from the high bits down: at 2 bits, x 5 is in byte 1, shifted right by 6 - 2 *
   1 = 4. */
uint16_t hh_screen_value(const hh_screen_map* map, const uint8_t* row, uint32_t x) {
    uint16_t v;
    switch (map->bpp) {
        case 1:
            return map->lut[(row[x >> 3] >> (7 - (x & 7))) & 1];
        case 2:
            return map->lut[(row[x >> 2] >> (6 - 2 * (x & 3))) & 3];
        case 4:
            return map->lut[(row[x >> 1] >> (x & 1 ? 0 : 4)) & 15];
        case 8:
            return map->lut[row[x]];
        default:
            v = hh_get16(row + 2 * x);
            if (map->depth == 16) return v;
            /* The 5-6-5 parts are moved back to the top of a byte, and the quick cube index is
               used because this runs for each pixel. */
            return ScreenFromRgb(map->depth, map->colour, (uint8_t)((v >> 11) << 3),
                                 (uint8_t)(((v >> 5) & 63) << 2), (uint8_t)((v & 31) << 3), 0);
    }
}

void hh_screen_put(uint8_t* row, uint8_t depth, uint32_t x, uint16_t value) {
    uint8_t shift, mask;
    switch (depth) {
        case 16:
            hh_put16(row + 2 * x, value);
            return;
        case 8:
            row[x] = (uint8_t)value;
            return;
        case 4:
            shift = (uint8_t)(x & 1 ? 0 : 4);
            mask = 0x0F;
            x >>= 1;
            break;
        case 2:
            shift = (uint8_t)(6 - 2 * (x & 3));
            mask = 0x03;
            x >>= 2;
            break;
        default:
            shift = (uint8_t)(7 - (x & 7));
            mask = 0x01;
            x >>= 3;
            break;
    }
    /* Only the bits of this pixel change, so its neighbours in the byte survive: at depth 4, x 3
       replaces the low half of byte 1. */
    row[x] = (uint8_t)((row[x] & ~(mask << shift)) | ((value & mask) << shift));
}

/* Going pixel by pixel lets src_x and dst_x sit at different places within their bytes. */
void hh_convert_row(const hh_screen_map* map, const uint8_t* src, uint32_t src_x, uint32_t n, uint8_t* dst,
                    uint32_t dst_x) {
    while (n--) hh_screen_put(dst, map->depth, dst_x++, hh_screen_value(map, src, src_x++));
}
