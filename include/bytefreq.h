/* libbytefreq: how often each of the 256 byte values occurs in memory, in
 * a file, or in each of many files, counted as the bytefreq tool counts
 * (with AVX-512 where the CPU has it). Every function may be called from
 * any number of threads at once. Manual pages: bytefreq_count(3) and those
 * it names. Link with -lbytefreq (pkg-config bytefreq). */

#ifndef BYTEFREQ_H
#define BYTEFREQ_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define BYTEFREQ_API __attribute__((visibility("default")))
#else
#define BYTEFREQ_API
#endif

/* Adds the counts of the `size` bytes at `data` to counts[0..255]; no
 * header is passed over. */
BYTEFREQ_API void bytefreq_count(const void *data, size_t size, uint64_t counts[256]);

/* Sets counts[0..255] to those of the file at `path` as the tool counts
 * it: its first 20 bytes passed over, the rest counted to its end. 0 on
 * success; -1 with errno set on any failure to open or read, and then
 * counts is left untouched. */
BYTEFREQ_API int bytefreq_count_file(const char *path, uint64_t counts[256]);

/* The same for what `fd` delivers from where it stands to its end (a
 * pipe, a socket, a device): its first 20 bytes passed over, the rest
 * counted. `fd` is read, never closed. */
BYTEFREQ_API int bytefreq_count_fd(int fd, uint64_t counts[256]);

/* Sets table[i] to the counts of the file paths[i], as bytefreq_count_file
 * does, for each of the n files, with up to `threads` threads (0: as many
 * as the CPUs this process may use). Returns the index of the first file,
 * in the order given, that could not be counted, with errno set as for
 * that file; n when every file was counted. Where `errors` is null, files
 * after a failure may be left uncounted; otherwise every file is tried, and
 * errors[i] is set to 0 or to the errno of the failure of file i. The row
 * of a file not counted is zero. */
BYTEFREQ_API size_t bytefreq_count_files(const char *const *paths, size_t n, uint64_t (*table)[256],
                                         int *errors, unsigned threads);

/* Writes counts[0..255] in decimal into `text`, `separator` between each
 * two, as a row of a table needs them, and returns the number of bytes
 * written (no NUL is added). `text` must have room for
 * BYTEFREQ_FORMAT_SIZE(strlen(separator)) bytes. Faster than printf, for
 * tables of many files. */
#define BYTEFREQ_FORMAT_SIZE(separator_length) ((size_t)256 * 20 + (size_t)255 * (separator_length))
BYTEFREQ_API size_t bytefreq_format(const uint64_t counts[256], const char *separator, char *text);

/* The library's version, "1.4.0". */
BYTEFREQ_API const char *bytefreq_version(void);

#ifdef __cplusplus
}
#endif

#endif
