#ifndef HH_FIXED_H
#define HH_FIXED_H
/* Fixed-width integer types for the handheld programs and their logic.
 *
 * The handheld code is built with a 16-bit int, and the cross compiler's own
 * <stdint.h> then gets the 32-bit types wrong (it maps them to int), so on
 * the 68000 the types are spelled out here: long is 32 bits there in every
 * mode. Everywhere else the C library's types are the right ones. */

#if defined(__m68k__)
typedef signed char int8_t;
typedef unsigned char uint8_t;
typedef short int16_t;
typedef unsigned short uint16_t;
typedef long int32_t;
typedef unsigned long uint32_t;
#else
#include <stdint.h>
#endif

#ifndef NULL
#define NULL ((void*)0)
#endif

#endif
