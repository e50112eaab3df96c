// The wake pipe of the light-sensor drivers' reader threads. Plain functions on the
// caller's descriptors: no lock, no thread of their own.
#include "als/reader_pipe.h"

#include <fcntl.h>

#include <initializer_list>

namespace lumen::als {

int open_wake_pipe(int32_t *rd, int32_t *wr) {
    int fds[2];
    if (lumen::sys::pipe(fds) != 0) {
        return -1;
    }
    for (int i = 0; i < 2; ++i) {
        int flags = lumen::sys::fcntl(fds[i], F_GETFL);
        if (flags < 0 || lumen::sys::fcntl(fds[i], F_SETFL, flags | O_NONBLOCK) != 0) {
            int err = errno;
            lumen::sys::close(fds[0]);
            lumen::sys::close(fds[1]);
            errno = err;
            return -1;
        }
    }
    *rd = fds[0];
    *wr = fds[1];
    return 0;
}

void close_wake_pipe(int32_t *rd, int32_t *wr) {
    for (int32_t *end : {rd, wr}) {
        if (*end >= 0) {
            lumen::sys::close(*end);
            *end = -1;
        }
    }
}

}  // namespace lumen::als
