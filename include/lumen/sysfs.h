/*
 * Sysfs attribute writer and device helpers.
 *
 * Values are written through a process-wide cache of open descriptors (15 files kept
 * open, evicted first in, first out), so a repeated store costs one write. Any thread
 * may call these; the cache lock is the innermost lock of the library. Results are 0
 * or negative: -1 (open failed), -12 (no memory), -22 (path too long), minus errno
 * (write failed or short). Failures are logged with the tag "lights-utils".
 */
#ifndef LUMEN_SYSFS_H
#define LUMEN_SYSFS_H

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

int write_to_path(const char *path, const char *value);
/* Path "/dir/name/attr" from the non-null components, at most 127 characters. */
int write_str(const char *dir, const char *name, const char *attr, const char *value);
int write_int(const char *dir, const char *name, const char *attr, int value, const char *format);
void power_wake_lock(const char *lock_name, int acquire);
/* Finds the first directory entry of `dir` whose `attr` file begins with `text`;
 * `path_buf` then holds "dir/entry/" (ending with a slash). 0 when found, -1 when
 * `dir` cannot be opened, other non-zero values when nothing matched. */
int dev_phys_path_by_attr(const char *attr, const char *text, const char *dir, char *path_buf,
                          int path_size);
/* Load-time constructor preparing the descriptor cache. */
void utils_init(void);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
