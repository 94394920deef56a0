/*
 * Unpacks run-length data in groups, each opened by a control byte whose top bit chooses between
 * literal bytes and one repeated byte. The stream remembers an unfinished group between calls, so
 * hh_rle_next can deliver rows although groups cross row ends. hh_rle_expand unpacks a whole block
 * with the same stream.
 */
#include "hh/rle.h"

#define LITERAL_FLAG 0x80
#define COUNT_MASK 0x7F

void hh_rle_start(hh_rle_stream* s, const uint8_t* in, uint32_t size) {
    s->in = in;
    s->size = in ? size : 0;
    s->pos = 0;
    s->left = 0;
    s->literal = 0;
    s->value = 0;
    s->bad = 0;
}

/* Opens the next group: 1, or 0 at the end of the input or a cut group. */
static uint8_t NextGroup(hh_rle_stream* s) {
    uint8_t c;
    if (s->bad || s->pos >= s->size) return 0;
    c = s->in[s->pos++];
    /* The count is stored less one: 0x82 opens 3 literal bytes, and 0x02 repeats the next byte 3
       times. */
    s->left = (uint32_t)(c & COUNT_MASK) + 1;
    s->literal = (uint8_t)((c & LITERAL_FLAG) != 0);
    if (s->literal) {
        if (s->left > s->size - s->pos) s->bad = 1;
    } else if (s->pos >= s->size) {
        s->bad = 1;
    } else {
        s->value = s->in[s->pos++];
    }
    if (s->bad) s->left = 0;
    return (uint8_t)!s->bad;
}

uint8_t hh_rle_next(hh_rle_stream* s, uint8_t* out, uint32_t n) {
    while (n) {
        uint32_t k;
        /* On failure, out may already hold part of the bytes. */
        if (s->left == 0 && !NextGroup(s)) return 0;
        k = s->left < n ? s->left : n;
        n -= k;
        s->left -= k;
        if (s->literal) {
            while (k--) *out++ = s->in[s->pos++];
        } else {
            while (k--) *out++ = s->value;
        }
    }
    return 1;
}

uint8_t hh_rle_done(const hh_rle_stream* s) {
    return (uint8_t)(!s->bad && s->left == 0 && s->pos == s->size);
}

int32_t hh_rle_expand(const uint8_t* in, uint32_t in_size, uint8_t* out, uint32_t room) {
    hh_rle_stream s;
    uint32_t n = 0;
    hh_rle_start(&s, in, in_size);
    while (!hh_rle_done(&s)) {
        uint32_t group;
        if (s.left == 0 && !NextGroup(&s)) return HH_RLE_BAD;
        group = s.left;
        /* The whole group must fit before any of it is written. */
        if (group > room - n) return HH_RLE_BAD;
        hh_rle_next(&s, out + n, group);
        n += group;
    }
    return (int32_t)n;
}
