// Sysfs attribute writer and device helpers (descriptor cache).
#include "lumen/sysfs.h"

#include "platform/startup.h"

extern "C" void utils_init(void) {
    lumen::startup::mark("utils_init");
}

LUMEN_RUN_AT_LOAD(LUMEN_CTOR_UTILS, utils_init)
