// The theme file's record format and its system calls (see theme_file.h). Runs on the
// thread of whoever writes or restores the themes; holds no lock of its own.
#include "core/theme_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "platform/sys.h"

namespace lumen::core::theme_file {

namespace {

// One whole buffer; -errno on failure, -EIO when the file takes no more bytes.
int write_all(int fd, const unsigned char *buf, size_t len) {
    while (len > 0) {
        ssize_t n = sys::write(fd, buf, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -errno;
        }
        if (n == 0) {
            return -EIO;
        }
        buf += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Removes what is at the temporary file's name, whatever its kind: a file, a FIFO, a
// link (not its target) or an empty directory. False, with errno, when it stays.
bool remove_leftover() {
    if (sys::unlink(kTempPath) == 0 || errno == ENOENT) {
        return true;
    }
    return (errno == EISDIR || errno == EPERM) && sys::rmdir(kTempPath) == 0;
}

}  // namespace

void encode(const char *name, uint32_t color, unsigned char rec[kRecordSize]) {
    memset(rec, 0, kRecordSize);
    memcpy(rec, name, strnlen(name, LIGHT_ID_MAX));  // at least one NUL follows the name
    rec[kColorOffset] = static_cast<unsigned char>(color);
    rec[kColorOffset + 1] = static_cast<unsigned char>(color >> 8);
    rec[kColorOffset + 2] = static_cast<unsigned char>(color >> 16);
    rec[kColorOffset + 3] = static_cast<unsigned char>(color >> 24);
}

uint32_t color_of(const unsigned char rec[kRecordSize]) {
    const unsigned char *p = rec + kColorOffset;
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

bool names(const unsigned char rec[kRecordSize], const char *theme) {
    size_t n = strlen(theme);
    return n <= kNameBytes && memcmp(rec, theme, n) == 0;
}

int32_t replace(const unsigned char *records, size_t len) {
    // O_EXCL makes the file afresh or fails, and never follows a link at the name; a
    // leftover (a file a killed writer left, or anything else put there) is removed and
    // the creation tried again, twice at most: someone keeps putting things there.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    int fd = sys::open(kTempPath, kFlags, 0700);
    for (int round = 0; fd < 0 && errno == EEXIST && round < 2; ++round) {
        if (!remove_leftover()) {
            return -errno;
        }
        fd = sys::open(kTempPath, kFlags, 0700);
    }
    if (fd < 0) {
        return -errno;
    }
    int err = 0;
    // One write per record, as the file has always been written.
    for (size_t at = 0; !err && at < len; at += kRecordSize) {
        err = write_all(fd, records + at, kRecordSize);
    }
    if (!err && sys::fsync(fd) != 0) {
        err = -errno;
    }
    if (sys::close(fd) != 0 && !err) {
        err = -errno;
    }
    // rename replaces whatever is at the file's name, a link included, never its target.
    if (!err && sys::rename(kTempPath, kPath) != 0) {
        err = -errno;
    }
    if (err) {
        sys::unlink(kTempPath);
    }
    return err;
}

ssize_t read_file(unsigned char *buf, size_t cap) {
    int fd = sys::open(kPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    int err = sys::fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : EINVAL;
    if (err) {
        sys::close(fd);
        errno = err;
        return -1;
    }
    size_t got = 0;
    while (got < cap) {
        ssize_t n = sys::read(fd, buf + got, cap - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    sys::close(fd);
    return static_cast<ssize_t>(got);
}

}  // namespace lumen::core::theme_file
