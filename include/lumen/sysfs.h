/*
 * Sysfs attribute writer and device helpers.
 *
 * Conventions of this header:
 *  - Paths are device paths ("/sys/class/leds/red/brightness"); on a host they are taken
 *    under $LUMEN_ROOT, but messages and results show the device path. A relative path
 *    is used as it stands.
 *  - Values are written through a process-wide cache of open descriptors: at most 15
 *    files are kept open, evicted first in, first out by the order in which they were
 *    opened (a hit does not make an entry newer), so a repeated store costs one write.
 *    Cached descriptors are closed only by eviction; there is no teardown.
 *  - Results are 0 or negative: -1 (open failed), -12 (no memory for the path),
 *    -22 (path too long, or no path at all), minus errno (write failed; -5 for a short
 *    write). A failure is not remembered: the next write to the path tries again.
 *  - Threads and locks: any thread may call every function here, with any other lock of
 *    the library held. The write functions take the cache lock, the innermost lock of
 *    the library, and hold it across the open, the store and the trace line, so that a
 *    descriptor can never be evicted and reused under a store; nothing but system calls
 *    and the log runs under it. power_wake_lock and dev_phys_path_by_attr take no lock.
 *  - String arguments are read during the call only and must not be null unless stated.
 *  - Every failure is logged at priority 6 (E) with the tag "lights-utils".
 *  - On a host, each store that write_to_path makes (not an empty value, not a failed
 *    open) appends a line to $LUMEN_TRACE: "<us> <path> <value> <result>".
 */
#ifndef LUMEN_SYSFS_H
#define LUMEN_SYSFS_H

#ifdef __cplusplus
extern "C" {
#endif

#pragma GCC visibility push(default)

/* Stores `value` (strlen bytes, no terminator, no newline) in the file at `path`, in one
 * write call through the descriptor cache; the file is opened write-only on a miss. An
 * empty value writes nothing and returns 0 (once the file is open).
 * Result: 0; -1 when the file cannot be opened; -12 when no path buffer could be
 * allocated (the new descriptor is closed again); minus errno when the write failed,
 * -5 (EIO) when it was short. The descriptor stays cached after a failed write.
 * Logs: "Unable to open '%s': %s" (path, errno text) then "Unable to open '%s' (%d)"
 * (path, result) for a failed open; "%s: realloc failed (%d bytes)" ("pull_open", path
 * length) then the second open message for -12; "Unable to write '%s': %s" (the value,
 * not the path, and errno text) for a failed write. errno is left as the failure set it. */
int write_to_path(const char *path, const char *value);
/* Builds the path "/dir/name/attr" from the non-null components, each getting a leading
 * slash (a `dir` that begins with one gives "//...", which resolves like "/"), then
 * write_to_path(path, value). At most 127 characters: a longer path is refused with -22
 * and "path truncated: '%s'" (the path as far as it fitted), nothing opened. All three
 * components null: -22 without a message. Otherwise the result of write_to_path(). */
int write_str(const char *dir, const char *name, const char *attr, const char *value);
/* Formats `value` with the caller's printf `format` ("%d", "%u"; one int conversion)
 * into at most 11 characters, cut without a message, then write_str(dir, name, attr,
 * text). Results and messages as write_str(). */
int write_int(const char *dir, const char *name, const char *attr, int value, const char *format);
/* Takes (acquire non-zero) or releases (zero) the kernel wake lock `lock_name` by writing
 * the name to "/sys/power/wake_lock" or "/sys/power/wake_unlock", opened and closed
 * around the write, outside the cache; the write's result is not looked at. No result.
 * Logs "Unable to open: '%s'" (the file's path) when the file cannot be opened. */
void power_wake_lock(const char *lock_name, int acquire);
/* Finds the first entry of directory `dir` (in listing order; directories and symbolic
 * links only, names beginning with "." skipped) whose file `attr` begins with `text`
 * (at most 31 bytes of it are read, so a trailing newline does not matter).
 * path_buf, path_size: the caller's buffer; on success it holds "dir/entry/" (ending
 * with a slash, ready for an attribute name to be appended). It is also used as scratch
 * space, so on failure it holds whatever was tried last. Entries whose "dir/entry/attr"
 * does not fit in path_size are skipped silently.
 * Result: 0 when found; -1 when `dir` cannot be opened; otherwise non-zero (1 when no
 * attribute file could be compared). Callers test only for zero.
 * Logs "Unable to open '%s'" (dir, or an attribute path that cannot be opened) and
 * "Unable to read '%s'" (an attribute path); the search goes on after the last two. */
int dev_phys_path_by_attr(const char *attr, const char *text, const char *dir, char *path_buf,
                          int path_size);
/* Load-time constructor preparing the descriptor cache; it runs after lights_core_init
 * and before the board's LED constructors. Calling it again does nothing: the cache is
 * prepared once per process (and is usable even before the constructor runs). */
void utils_init(void);

#pragma GCC visibility pop

#ifdef __cplusplus
}
#endif

#endif
