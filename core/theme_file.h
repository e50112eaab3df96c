// The theme file, /data/light_themes: its path, its record format and the replacing
// write. The only code that knows the record's layout; the writer (registry.cpp), the
// restore at start-up (startup.cpp), the fuzz target and the tests use it.
//
// Takes no lock: the writer serialises its replaces under theme_file_mutex, the restore
// runs at start-up. Nothing here touches the theme table.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include "lumen/leds.h"

namespace lumen::core::theme_file {

constexpr char kPath[] = "/data/light_themes";
// In the same directory, so that the rename replaces the file in one step.
constexpr char kTempPath[] = "/data/light_themes.tmp";

// A record: the name NUL-padded in its first kNameBytes bytes (at most LIGHT_ID_MAX
// characters are written; a record read may fill all of them), then the colour, four
// bytes little-endian.
constexpr size_t kRecordSize = LIGHT_THEME_RECORD_SIZE;
constexpr size_t kNameBytes = 32;
constexpr size_t kColorOffset = kNameBytes;
static_assert(kColorOffset + 4 == kRecordSize, "a record is its name and its colour");

void encode(const char *name, uint32_t color, unsigned char rec[kRecordSize]);
uint32_t color_of(const unsigned char rec[kRecordSize]);
// Whether the record names `theme`: its name field begins with the theme's name.
bool names(const unsigned char rec[kRecordSize], const char *theme);

// Replaces the file with `len` bytes of whole records: one write per record to a
// temporary file made afresh (whatever was left at its name, of any kind, is removed
// first), flushed, then renamed over the file, so that a crash leaves the old or the new
// set, never a cut file. 0 or -errno (-EIO when the file takes no more bytes); on failure
// the temporary file is removed and the old file stays. Nothing outside the two names is
// ever written: no link is followed.
int32_t replace(const unsigned char *records, size_t len);

// The restore's read: at most `cap` bytes of the file into `buf`, from a regular file
// only, opened without following a link and without waiting for a writer. The number of
// bytes read, or -1 with errno (ELOOP for a link, EINVAL for a file of another kind).
ssize_t read_file(unsigned char *buf, size_t cap);

}  // namespace lumen::core::theme_file
