#ifndef HH_TEXT_H
#define HH_TEXT_H
/* Texts, byte copies and the card path rules (the handheld code has no C
 * library). */

#include "hh/fixed.h"

/* Longest card path and name the helper accepts, without terminator. */
#define HH_MAX_PATH 255
#define HH_MAX_NAME 255

uint32_t hh_text_len(const char* s);
/* The length of s, but at most max (then s has no terminator in max bytes). */
uint32_t hh_text_len_within(const char* s, uint32_t max);
void hh_copy(void* dst, const void* src, uint32_t n);
void hh_fill(void* dst, uint8_t value, uint32_t n);
/* Appends src to the text in dst (room bytes in all), cutting it to fit;
 * returns the new length. */
uint32_t hh_text_append(char* dst, uint32_t room, const char* src);
/* The decimal digits of v with terminator; returns their number. dst needs
 * 11 bytes. */
uint32_t hh_format_u32(char* dst, uint32_t v);
/* v with a unit that keeps at most four digits: "9999 bytes", "1023 KB",
 * "12 MB" (bytes below 10000, whole kilobytes below 10000 KB). dst needs
 * 16 bytes. */
uint32_t hh_format_size(char* dst, uint32_t v);

/* A card path: starts with "/", no ".." component, at most HH_MAX_PATH
 * characters. */
uint8_t hh_path_ok(const char* path);
/* A new name for a file or folder: not empty, no "/", not "." or "..", at
 * most HH_MAX_NAME characters. */
uint8_t hh_name_ok(const char* name);
/* The name after the last "/" of a path. */
const char* hh_path_name(const char* path);

#endif
