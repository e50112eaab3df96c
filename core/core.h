// Internal interface of the LED core, shared by its source files.
//
// core_mutex guards the LED list, every LED record and every hw_api. It is a plain,
// non-recursive mutex: functions named *_locked and the handlers below expect it held.
#pragma once

#include <pthread.h>

#include "lumen/leds.h"

#define CORE_TAG "lights-core"

extern pthread_mutex_t core_mutex;
