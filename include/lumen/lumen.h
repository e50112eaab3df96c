/* liblumen: every public header. */
#ifndef LUMEN_LUMEN_H
#define LUMEN_LUMEN_H

#include "lumen/board.h"
#include "lumen/color_map.h"
#include "lumen/curve.h"
#include "lumen/illumination.h"
#include "lumen/leds.h"
#include "lumen/light_sensor.h"
#include "lumen/lm3533.h"
#include "lumen/notifier.h"
#include "lumen/qm47.h"
#include "lumen/sysfs.h"
#include "lumen/work_queue.h"

#endif
