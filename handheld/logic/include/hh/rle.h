#ifndef HH_RLE_H
#define HH_RLE_H
/* The run-length scheme of picture tiles: a control byte c with the high bit
 * set is followed by (c & 0x7F) + 1 literal bytes; one without it by a byte
 * that stands for c + 1 copies. Groups may run across tile rows, so the
 * viewer expands a tile row by row with a stream and never needs room for a
 * whole tile. */

#include "hh/fixed.h"

typedef struct {
    const uint8_t* in;
    uint32_t size;
    uint32_t pos;
    uint32_t left;   /* bytes still due from the current group */
    uint8_t literal; /* the current group copies bytes from the input */
    uint8_t value;   /* the repeated byte of a run */
    uint8_t bad;     /* the input ended inside a group */
} hh_rle_stream;

void hh_rle_start(hh_rle_stream* s, const uint8_t* in, uint32_t size);
/* The next n bytes into out: 1, or 0 when the input runs out first. */
uint8_t hh_rle_next(hh_rle_stream* s, uint8_t* out, uint32_t n);
/* All input used and no group left open. */
uint8_t hh_rle_done(const hh_rle_stream* s);

#define HH_RLE_BAD (-1L)

/* Expands in[0..in_size) into out (room bytes). Returns the number of bytes
 * produced, or HH_RLE_BAD when a group runs past the input or the output. */
int32_t hh_rle_expand(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t room);

#endif
