// The theme file's record format and its system calls (see theme_file.h). Runs on the
// thread of whoever writes or restores the themes; holds no lock of its own.
#include "core/theme_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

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
    int fd = sys::open(kTempPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0700);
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
    if (!err && sys::rename(kTempPath, kPath) != 0) {
        err = -errno;
    }
    if (err) {
        sys::unlink(kTempPath);
    }
    return err;
}

int open_for_read() {
    return sys::open(kPath, O_RDONLY | O_CLOEXEC);
}

bool next(int fd, unsigned char rec[kRecordSize]) {
    return sys::read(fd, rec, kRecordSize) == static_cast<ssize_t>(kRecordSize);
}

void close_read(int fd) {
    sys::close(fd);
}

}  // namespace lumen::core::theme_file
