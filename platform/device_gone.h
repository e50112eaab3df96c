// "A device went away", as the layers above the sysfs writer may know it: how many stores
// so far found their cached descriptor's device gone (ENODEV), whether the second try
// reached a device created again or not. The kernel removes and makes again the LEDs of
// one chip or one HID device together, so a count that moved means that no output can be
// trusted to show what it was last given.
//
// The writer (platform/sysfs.cpp) bumps the count under its cache lock; any thread may
// read it.
#pragma once

#include <stdint.h>

#include <atomic>

namespace lumen::platform {

namespace detail {
extern std::atomic<uint32_t> devices_gone;
}  // namespace detail

// Inline: the core reads it once per push, on the request path.
inline uint32_t devices_gone() {
    return detail::devices_gone.load(std::memory_order_relaxed);
}

}  // namespace lumen::platform
