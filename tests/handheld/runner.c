/* Runs the handheld logic cases and prints the failures. Built normally
 * (for the host, or for 68k Linux around cases built like handheld code). */

#include <stdio.h>

#include "hh_check.h"

void hh_report_failure(const hh_failure* f) {
    printf("%s:%lu: check failed: %s\n", f->file, (unsigned long)f->line, f->text);
}

int main(void) {
    hh_summary s = {0, 0};
    hh_run_all(&s);
    printf("%lu checks, %lu failed (%s)\n", (unsigned long)s.checks, (unsigned long)s.failures,
#if defined(__m68k__)
           "68k"
#else
           "host"
#endif
    );
    return s.failures == 0 && s.checks > 0 ? 0 : 1;
}
