// Input event records for the simulated event devices, in the build's struct
// input_event layout. Plain functions; no state, any thread.
#include "sim/input_event.h"

#include <linux/input.h>
#include <string.h>
#include <unistd.h>

namespace lumen::sim {

size_t input_event_size() {
    return sizeof(struct input_event);
}

std::string input_event(uint16_t type, uint16_t code, int32_t value, uint64_t time_us) {
    struct input_event ev;
    memset(&ev, 0, sizeof ev);
    // The field names vary with the C library's time64 choice; these macros do not.
    ev.input_event_sec = static_cast<decltype(ev.input_event_sec)>(time_us / 1000000);
    ev.input_event_usec = static_cast<decltype(ev.input_event_usec)>(time_us % 1000000);
    ev.type = type;
    ev.code = code;
    ev.value = value;
    return std::string(reinterpret_cast<const char *>(&ev), sizeof ev);
}

std::string lux_event(int32_t lux, uint64_t time_us) {
    return input_event(kEvAbs, kAbsMisc, lux, time_us) +
           input_event(kEvSyn, kSynReport, 0, time_us);
}

ssize_t write_input_event(int fd, uint16_t type, uint16_t code, int32_t value, uint64_t time_us) {
    std::string rec = input_event(type, code, value, time_us);
    return ::write(fd, rec.data(), rec.size());
}

ssize_t write_lux_event(int fd, int32_t lux, uint64_t time_us) {
    std::string recs = lux_event(lux, time_us);
    return ::write(fd, recs.data(), recs.size());
}

}  // namespace lumen::sim
