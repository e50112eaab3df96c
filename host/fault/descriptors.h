// The descriptors the library holds, as the system-call door saw them opened, for the
// project's reliability tests: the path behind each one, and a device that goes away
// under its open descriptors. Built only into tests, like the rest of host/fault/.
//
// Fault plans (fault.h) match a descriptor call by the path it was opened on. A watched
// device stands for the kernel's removal or unbinding of one: its descriptors opened
// under an older generation answer ENODEV for ever, and while it is torn down every
// store to it answers ENODEV.
#pragma once

#include <string>

namespace lumen::fault {

// Puts the entries that remember descriptors (open, connect, close) in the system-call
// table, unless they are there already. A test's own entries installed afterwards stand
// before them; sys::reset_table() takes them out.
void track_descriptors();
// The path the descriptor was opened or connected on; "" when the door did not see it.
std::string descriptor_path(int fd);

// ---- A device that goes away ----

// Tracks descriptors and adds read, write and pwrite entries through which the device's
// descriptors (those on a path that contains `part`) answer ENODEV once they are gone.
// Before the library starts.
void watch_device(const char *part);
// The device removed, or its driver unbound: its descriptors open now are gone.
void remove_device();
// While on, every store to the device (write, pwrite) answers ENODEV.
void tear_down_device(bool on);
// True when `fd` is open on the device.
bool device_descriptor(int fd);
// Opens of the device since watch_device().
int device_opens();

}  // namespace lumen::fault
