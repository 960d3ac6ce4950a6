/* libkavrin: the entry the host tool calls to run the scanner, and the
 * bounded append the library builds its paths with. C linkage, C library only. */
#ifndef KAVRIN_LAUNCHER_H
#define KAVRIN_LAUNCHER_H

#include <stddef.h>

#if defined(__GNUC__)
#define KAVRIN_LAUNCHER_EXPORT __attribute__((visibility("default")))
#else
#define KAVRIN_LAUNCHER_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Runs <folder of the host executable>/kavrin/kavrin with argv as its
 * argument vector (slot 0 included) and waits for it. Returns the scanner's
 * exit code, 0 when a signal ended it, or errno when the launch failed.
 * argc is not used: argv is NULL-terminated. */
KAVRIN_LAUNCHER_EXPORT int kavrin_task_enter(int argc, char **argv);

/* Appends src to the text in dest (destsz bytes). Returns 0, or:
 * 22 dest NULL; 34 destsz 0 or above 2^31-1 (dest untouched);
 * 150 src NULL or no terminator within destsz; 162 no room or src == dest;
 * 182 src and dest overlap. With 150, 162 and 182 dest becomes "".
 * A C library with the optional bounds-checking interface declares its own
 * strcat_s when __STDC_WANT_LIB_EXT1__ is 1; do not ask for it together
 * with this header. */
KAVRIN_LAUNCHER_EXPORT int strcat_s(char *dest, size_t destsz, const char *src);

#ifdef __cplusplus
}
#endif

#endif
