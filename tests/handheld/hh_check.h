#ifndef HH_CHECK_H
#define HH_CHECK_H
/* A small check framework for the handheld logic: the same cases run on the
 * host and, built like the handheld code (16-bit int), on a 68k under qemu.
 * Only pointers and 32-bit values cross to the runner, so the two sides may
 * be built with different int sizes. No globals: a summary travels along. */

#include "hh/fixed.h"

typedef struct {
    const char* file;
    const char* text;
    uint32_t line;
} hh_failure;

typedef struct {
    uint32_t checks;
    uint32_t failures;
} hh_summary;

/* The runner prints a failure. */
void hh_report_failure(const hh_failure* f);
/* The cases: every group, one after the other. */
void hh_run_all(hh_summary* s);

void hh_check_at(hh_summary* s, int ok, const char* file, uint32_t line, const char* text);
#define CHECK(s, cond) hh_check_at((s), (cond) ? 1 : 0, __FILE__, (uint32_t)__LINE__, #cond)

#endif
