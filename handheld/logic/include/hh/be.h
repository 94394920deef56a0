#ifndef HH_BE_H
#define HH_BE_H
/* Big-endian blocks with bounds: a reader over the bytes the desktop or a
 * resource handed in, and a writer into an answer buffer. Both fail (and
 * stay failed) instead of stepping past their block, so a decoder checks
 * the failed flag once at the end. */

#include "hh/fixed.h"

uint16_t hh_get16(const uint8_t* p);
uint32_t hh_get32(const uint8_t* p);
void hh_put16(uint8_t* p, uint16_t v);
void hh_put32(uint8_t* p, uint32_t v);

typedef struct {
    const uint8_t* data;
    uint32_t size;
    uint32_t pos;
    uint8_t failed;
} hh_reader;

void hh_reader_init(hh_reader* r, const void* data, uint32_t size);
uint8_t hh_read8(hh_reader* r);
uint16_t hh_read16(hh_reader* r);
uint32_t hh_read32(hh_reader* r);
/* A zero-terminated text of at most max_len characters whose terminator
 * lies inside the block; NULL (and failed) otherwise. */
const char* hh_read_text(hh_reader* r, uint32_t max_len);
/* The next n bytes; NULL (and failed) when fewer remain. */
const uint8_t* hh_read_bytes(hh_reader* r, uint32_t n);
uint32_t hh_reader_left(const hh_reader* r);

typedef struct {
    uint8_t* data;
    uint32_t room;
    uint32_t size;
    uint8_t failed;
} hh_writer;

void hh_writer_init(hh_writer* w, void* data, uint32_t room);
void hh_write8(hh_writer* w, uint8_t v);
void hh_write16(hh_writer* w, uint16_t v);
void hh_write32(hh_writer* w, uint32_t v);
void hh_write_bytes(hh_writer* w, const void* bytes, uint32_t n);
/* The text and its terminator. */
void hh_write_text(hh_writer* w, const char* text);
/* Room for n more bytes, or NULL (and failed); the caller fills them. */
uint8_t* hh_write_reserve(hh_writer* w, uint32_t n);
uint32_t hh_writer_left(const hh_writer* w);

#endif
