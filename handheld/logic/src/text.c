/*
 * Supplies the string, memory and number formatting helpers, and the checks that paths and file
 * names must pass. Lengths are in bytes without the terminator, and the checks use the bounded
 * length so that they stop one byte past the limit.
 */
#include "hh/text.h"

uint32_t hh_text_len(const char* s) {
    uint32_t n = 0;
    while (s[n]) ++n;
    return n;
}

uint32_t hh_text_len_within(const char* s, uint32_t max) {
    uint32_t n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

void hh_copy(void* dst, const void* src, uint32_t n) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    while (n--) *d++ = *s++;
}

void hh_fill(void* dst, uint8_t value, uint32_t n) {
    uint8_t* d = (uint8_t*)dst;
    while (n--) *d++ = value;
}

uint32_t hh_text_append(char* dst, uint32_t room, const char* src) {
    uint32_t n = hh_text_len_within(dst, room);
    /* A full or unterminated dst is left as it is. */
    if (room == 0 || n >= room) return n;
    while (*src && n + 1 < room) dst[n++] = *src++;
    dst[n] = 0;
    return n;
}

uint32_t hh_format_u32(char* dst, uint32_t v) {
    /* Ten digits hold the largest value, 4294967295; dst needs room for 11 bytes. */
    char digits[10];
    uint32_t n = 0;
    uint32_t i;
    do {
        digits[n++] = (char)('0' + (char)(v % 10));
        v /= 10;
    } while (v);
    for (i = 0; i < n; ++i) dst[i] = digits[n - 1 - i];
    dst[n] = 0;
    return n;
}

uint32_t hh_format_size(char* dst, uint32_t v) {
    /* The units in one text (a table of pointers would need relocating on
     * the handheld): four per entry, padded. */
    static const char kUnits[] = " B\0\0 KB\0 MB\0 GB";
    static const uint32_t kLimit = 10000;
    uint32_t unit = 0;
    /* Values below 10000 keep their unit, and division rounds down: 9999 gives "9999 bytes", 20000
       gives "19 KB". */
    while (v >= kLimit && unit < 3) {
        v /= 1024;
        ++unit;
    }
    hh_format_u32(dst, v);
    return hh_text_append(dst, 16, unit ? kUnits + 4 * unit : " bytes");
}

static uint8_t IsDotDot(const char* component, uint32_t len) {
    return len == 2 && component[0] == '.' && component[1] == '.';
}

uint8_t hh_path_ok(const char* path) {
    uint32_t len = hh_text_len_within(path, HH_MAX_PATH + 1);
    uint32_t start = 1;
    uint32_t i;
    if (len == 0 || len > HH_MAX_PATH || path[0] != '/') return 0;
    /* Running to i == len also checks the last component: "/a/.." is refused, "/a..b" passes. */
    for (i = 1; i <= len; ++i) {
        if (i == len || path[i] == '/') {
            if (IsDotDot(path + start, i - start)) return 0;
            start = i + 1;
        }
    }
    return 1;
}

uint8_t hh_name_ok(const char* name) {
    uint32_t len = hh_text_len_within(name, HH_MAX_NAME + 1);
    uint32_t i;
    if (len == 0 || len > HH_MAX_NAME) return 0;
    if (IsDotDot(name, len) || (len == 1 && name[0] == '.')) return 0;
    for (i = 0; i < len; ++i)
        if (name[i] == '/') return 0;
    return 1;
}

/* A path ending in a slash gives an empty name. */
const char* hh_path_name(const char* path) {
    const char* name = path;
    for (; *path; ++path)
        if (*path == '/') name = path + 1;
    return name;
}
