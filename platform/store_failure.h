// Which failures of a store go away by themselves. A store that the attribute refuses
// for good (it is missing, cannot be written, or will not take the value) fails the same
// way at every try until something outside the library changes: trying it again at
// every request only rewrites the output and fills the log. A transient failure (the
// device busy, gone for a moment, an I/O error) is worth the next try.
//
// Used by the sysfs writer, to log a refusal that comes again only once, and by the LED
// drivers (through core/driver_api.h), to take a refused value as written. Any thread.
#pragma once

#include <errno.h>

namespace lumen::platform {

// Whether a store that failed with `err` will fail the same way until the device or its
// permissions change: the attribute is missing (ENOENT; the writer reports a path whose
// device directory is gone, or that answered ENODEV and has taken no store since, as
// ENODEV, since the device may come back), not writable
// (EACCES, EROFS), or refuses the value (EINVAL, ERANGE). Any other error counts as
// transient.
inline bool failure_lasts(int err) {
    switch (err) {
        case ENOENT:
        case EACCES:
        case EROFS:
        case EINVAL:
        case ERANGE:
            return true;
        default:
            return false;
    }
}

}  // namespace lumen::platform
