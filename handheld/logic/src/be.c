/*
 * Reads and writes big-endian 16- and 32-bit values byte by byte, and wraps a bounded buffer in a
 * cursor for reading or for writing. The fixed-size reads go through hh_read_bytes and the writes
 * through hh_write_reserve, where the bounds check sits. The first request that doesn't fit sets a
 * sticky failed flag, after which reads give 0 or NULL and writes do nothing. A caller can so run
 * a whole sequence and test the flag once at the end.
 */
#include "hh/be.h"

#include "hh/text.h"

uint16_t hh_get16(const uint8_t* p) {
    return (uint16_t)(((uint16_t)p[0] << 8) | p[1]);
}

uint32_t hh_get32(const uint8_t* p) {
    return ((uint32_t)hh_get16(p) << 16) | hh_get16(p + 2);
}

void hh_put16(uint8_t* p, uint16_t v) {
    p[0] = (uint8_t)(v >> 8);
    p[1] = (uint8_t)v;
}

void hh_put32(uint8_t* p, uint32_t v) {
    hh_put16(p, (uint16_t)(v >> 16));
    hh_put16(p + 2, (uint16_t)v);
}

void hh_reader_init(hh_reader* r, const void* data, uint32_t size) {
    r->data = (const uint8_t*)data;
    r->size = data ? size : 0;
    r->pos = 0;
    r->failed = 0;
}

uint32_t hh_reader_left(const hh_reader* r) {
    return r->failed ? 0 : r->size - r->pos;
}

const uint8_t* hh_read_bytes(hh_reader* r, uint32_t n) {
    const uint8_t* p;
    /* Comparing n with the bytes left avoids a sum that could wrap: at pos 8 of 10, n = 0xFFFFFFFF
       is refused, while pos + n would come out as 7. */
    if (r->failed || n > r->size - r->pos) {
        r->failed = 1;
        return NULL;
    }
    p = r->data + r->pos;
    r->pos += n;
    return p;
}

uint8_t hh_read8(hh_reader* r) {
    const uint8_t* p = hh_read_bytes(r, 1);
    return p ? p[0] : 0;
}

uint16_t hh_read16(hh_reader* r) {
    const uint8_t* p = hh_read_bytes(r, 2);
    return p ? hh_get16(p) : 0;
}

uint32_t hh_read32(hh_reader* r) {
    const uint8_t* p = hh_read_bytes(r, 4);
    return p ? hh_get32(p) : 0;
}

const char* hh_read_text(hh_reader* r, uint32_t max_len) {
    uint32_t left = hh_reader_left(r);
    uint32_t n;
    const char* text;
    if (r->failed) return NULL;
    text = (const char*)(r->data + r->pos);
    n = hh_text_len_within(text, left);
    /* n equal to left means that no terminator lies in the remaining bytes. */
    if (n >= left || n > max_len) {
        r->failed = 1;
        return NULL;
    }
    r->pos += n + 1;
    return text;
}

void hh_writer_init(hh_writer* w, void* data, uint32_t room) {
    w->data = (uint8_t*)data;
    w->room = data ? room : 0;
    w->size = 0;
    w->failed = 0;
}

uint32_t hh_writer_left(const hh_writer* w) {
    return w->failed ? 0 : w->room - w->size;
}

uint8_t* hh_write_reserve(hh_writer* w, uint32_t n) {
    uint8_t* p;
    if (w->failed || n > w->room - w->size) {
        w->failed = 1;
        return NULL;
    }
    p = w->data + w->size;
    w->size += n;
    return p;
}

void hh_write8(hh_writer* w, uint8_t v) {
    uint8_t* p = hh_write_reserve(w, 1);
    if (p) p[0] = v;
}

void hh_write16(hh_writer* w, uint16_t v) {
    uint8_t* p = hh_write_reserve(w, 2);
    if (p) hh_put16(p, v);
}

void hh_write32(hh_writer* w, uint32_t v) {
    uint8_t* p = hh_write_reserve(w, 4);
    if (p) hh_put32(p, v);
}

void hh_write_bytes(hh_writer* w, const void* bytes, uint32_t n) {
    uint8_t* p = hh_write_reserve(w, n);
    if (p) hh_copy(p, bytes, n);
}

void hh_write_text(hh_writer* w, const char* text) {
    /* The extra byte is the terminator, which hh_read_text needs to find the end. */
    hh_write_bytes(w, text, hh_text_len(text) + 1);
}
