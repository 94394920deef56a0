#ifndef HH_PICTURE_H
#define HH_PICTURE_H
/* The picture a viewer database carries: the header (HEAD 0), the tiles
 * (BITM 0 to n - 1, rows of tiles top to bottom, tiles left to right) and
 * the 160 x 160 preview (Tbmp 5000); and the mapping of its pixels to the
 * pixels of the handheld's screen. */

#include "hh/fixed.h"
#include "hh/rle.h"

#define HH_HEAD_SIZE 48
#define HH_PALETTE_ENTRIES 256
#define HH_PALETTE_BYTES 1024 /* index, red, green, blue per entry */
#define HH_MAX_TILE_BYTES 64000UL
#define HH_MAX_PICTURE_SIDE 32767UL
#define HH_MAX_ROW_BYTES 2048 /* a tile row of any mode fits in this */
#define HH_PREVIEW_SIDE 160

typedef enum {
    HH_PIC_OK = 0,
    HH_PIC_SHORT,    /* header or palette cut off */
    HH_PIC_MODE,     /* unknown colour mode or compression */
    HH_PIC_GEOMETRY, /* sizes that do not fit together */
} hh_picture_status;

typedef struct {
    uint16_t compression;   /* 1: tiles may be run-length compressed */
    uint16_t mode;          /* number of colours: 2, 4, 16, 256 or 512 */
    uint8_t bpp;            /* bits per pixel of the mode */
    uint32_t tile;          /* tile side T */
    uint32_t tiles_per_row; /* columns of tiles */
    uint32_t tile_rows;     /* rows of tiles */
    uint32_t tile_count;
    uint32_t width;  /* padded width in pixels */
    uint32_t height; /* height in pixels */
    uint32_t total_size;
    const uint8_t* palette;   /* mode 256: entries of index, red, green, blue */
    uint16_t palette_entries; /* 256 for the picture; the preview's own count */
} hh_picture;

hh_picture_status hh_picture_parse(const uint8_t* head, uint32_t size, hh_picture* pic);

/* The preview bitmap as a picture of one tile in the picture's mode; its
 * palette is the bitmap's own colour table. */
hh_picture_status hh_preview_parse(const uint8_t* bitmap, uint32_t size, uint16_t mode, hh_picture* preview,
                                   const uint8_t** rows);

typedef struct {
    uint32_t x, y;      /* top-left pixel in the picture */
    uint32_t w, h;      /* size in pixels */
    uint32_t row_bytes; /* bytes per row of this tile */
    uint32_t bytes;     /* bytes of the whole tile, uncompressed */
} hh_tile_box;

/* 0 when k is not a tile of the picture. */
uint8_t hh_tile_box_of(const hh_picture* pic, uint32_t k, hh_tile_box* box);

/* The tiles that meet the rectangle x, y, w, h (w, h > 0) of the picture:
 * columns first_col..last_col, rows first_row..last_row; 0 when it lies
 * outside the picture. */
typedef struct {
    uint32_t first_col, last_col, first_row, last_row;
} hh_tile_range;
uint8_t hh_tiles_meeting(const hh_picture* pic, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                         hh_tile_range* range);

/* Reads the rows of one stored tile in order: the stored bytes are the
 * tile itself when they have its size, otherwise (compressed pictures only)
 * its run-length form. */
typedef struct {
    const uint8_t* stored;
    uint32_t stored_size;
    uint32_t row_bytes;
    uint32_t rows_left;
    uint8_t packed;
    hh_rle_stream rle;
} hh_tile_reader;

/* 0 when the stored size cannot be this tile's. */
uint8_t hh_tile_reader_start(hh_tile_reader* r, const hh_picture* pic, const hh_tile_box* box,
                             const uint8_t* stored, uint32_t stored_size);
/* The next row: a pointer to row_bytes bytes (into the stored data, or into
 * buffer, which needs row_bytes bytes), or NULL when the data end early. */
const uint8_t* hh_tile_reader_row(hh_tile_reader* r, uint8_t* buffer);

/* ---- screen pixels ----------------------------------------------------- */

/* The 256-entry palette of 8-bit screens. */
void hh_system_colour(uint16_t index, uint8_t rgb[3]);
/* The entry of the system palette nearest to a colour (sum of squared
 * differences; the first of equally near entries). */
uint8_t hh_system_index_nearest(uint8_t r, uint8_t g, uint8_t b);
/* A fast near entry from the 6 x 6 x 6 colour cube (and black). */
uint8_t hh_system_index_cube(uint8_t r, uint8_t g, uint8_t b);
/* Grey level 0 (black) to 255 (white) of a colour. */
uint8_t hh_grey_of(uint8_t r, uint8_t g, uint8_t b);

typedef struct {
    uint8_t depth;                    /* screen bits per pixel: 1, 2, 4, 8 or 16 */
    uint8_t colour;                   /* the screen shows colour (depth 8 or 16) */
    uint8_t bpp;                      /* the picture's bits per pixel */
    uint16_t lut[HH_PALETTE_ENTRIES]; /* picture value -> screen value (modes up to 256) */
} hh_screen_map;

/* Prepares the mapping of a picture's values to a screen of that depth; a
 * screen without colour shows colours as greys. */
void hh_screen_map_init(hh_screen_map* map, const hh_picture* pic, uint8_t depth, uint8_t colour);
/* The screen value of pixel x of a picture row. */
uint16_t hh_screen_value(const hh_screen_map* map, const uint8_t* row, uint32_t x);
/* Screen value of white (paper) at that depth. */
uint16_t hh_screen_white(uint8_t depth);
/* Stores value as pixel x of a screen row of that depth. */
void hh_screen_put(uint8_t* row, uint8_t depth, uint32_t x, uint16_t value);
/* Converts n pixels from picture row position src_x to screen row position
 * dst_x. */
void hh_convert_row(const hh_screen_map* map, const uint8_t* src, uint32_t src_x, uint32_t n, uint8_t* dst,
                    uint32_t dst_x);
/* Bytes per row of a screen bitmap of that width and depth (even). */
uint32_t hh_screen_row_bytes(uint32_t width, uint8_t depth);

#endif
