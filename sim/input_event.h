// Records for the simulated input event devices (FIFOs), laid out as the build's own
// struct input_event: 16 bytes on 32-bit targets, 24 on 64-bit ones. Whatever feeds a
// simulated event device writes through here, so that it matches what the library reads.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace lumen::sim {

constexpr uint16_t kEvSyn = 0;
constexpr uint16_t kEvAbs = 3;
constexpr uint16_t kSynReport = 0;
constexpr uint16_t kAbsMisc = 40;

// Size of one record of this build.
size_t input_event_size();

// One record, with its time stamp taken from `time_us` (microseconds).
std::string input_event(uint16_t type, uint16_t code, int32_t value, uint64_t time_us = 0);
// A lux report as the sensor's kernel driver sends it: ABS_MISC with the value, then
// SYN_REPORT.
std::string lux_event(int32_t lux, uint64_t time_us = 0);

// Each writes its records with one write() and returns that write's result.
ssize_t write_input_event(int fd, uint16_t type, uint16_t code, int32_t value,
                          uint64_t time_us = 0);
ssize_t write_lux_event(int fd, int32_t lux, uint64_t time_us = 0);

}  // namespace lumen::sim
