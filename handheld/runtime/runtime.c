/* What the compiler calls on its own in 68000 code: block copies for
 * structure assignment and 32-bit multiplication and division, which the
 * 68000 has no instructions for. The compiler's own library has them only
 * for later processors. */

#include "hh/fixed.h"

typedef __SIZE_TYPE__ hh_size;

void* memcpy(void* dst, const void* src, hh_size n);
void* memmove(void* dst, const void* src, hh_size n);
void* memset(void* dst, int value, hh_size n);
int memcmp(const void* a, const void* b, hh_size n);
uint32_t __udivsi3(uint32_t n, uint32_t d);
uint32_t __umodsi3(uint32_t n, uint32_t d);
int32_t __divsi3(int32_t n, int32_t d);
int32_t __modsi3(int32_t n, int32_t d);

void* memcpy(void* dst, const void* src, hh_size n) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    while (n--) *d++ = *s++;
    return dst;
}

void* memmove(void* dst, const void* src, hh_size n) {
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

void* memset(void* dst, int value, hh_size n) {
    uint8_t* d = (uint8_t*)dst;
    while (n--) *d++ = (uint8_t)value;
    return dst;
}

int memcmp(const void* a, const void* b, hh_size n) {
    const uint8_t* p = (const uint8_t*)a;
    const uint8_t* q = (const uint8_t*)b;
    for (; n; --n, ++p, ++q)
        if (*p != *q) return *p < *q ? -1 : 1;
    return 0;
}

/* Shift-and-subtract division; a zero divisor gives all ones and leaves the
 * dividend as remainder instead of trapping. */
static uint32_t DivMod(uint32_t n, uint32_t d, uint32_t* remainder) {
    uint32_t q = 0;
    uint32_t r = 0;
    int16_t bit;
    if (d == 0) {
        *remainder = n;
        return 0xFFFFFFFFUL;
    }
    for (bit = 31; bit >= 0; --bit) {
        r = (r << 1) | ((n >> bit) & 1UL);
        if (r >= d) {
            r -= d;
            q |= 1UL << bit;
        }
    }
    *remainder = r;
    return q;
}

uint32_t __udivsi3(uint32_t n, uint32_t d) {
    uint32_t r;
    return DivMod(n, d, &r);
}

uint32_t __umodsi3(uint32_t n, uint32_t d) {
    uint32_t r;
    DivMod(n, d, &r);
    return r;
}

static uint32_t Magnitude(int32_t v) {
    return v < 0 ? 0UL - (uint32_t)v : (uint32_t)v;
}

int32_t __divsi3(int32_t n, int32_t d) {
    uint32_t r;
    uint32_t q = DivMod(Magnitude(n), Magnitude(d), &r);
    return (int32_t)(((n < 0) != (d < 0)) ? 0UL - q : q);
}

int32_t __modsi3(int32_t n, int32_t d) {
    uint32_t r;
    DivMod(Magnitude(n), Magnitude(d), &r);
    return (int32_t)(n < 0 ? 0UL - r : r);
}
