/*
 * The mainline board's own interface: none beyond the shared headers. A board made only
 * of mainline kernel drivers: its outputs are LED class (and backlight class) devices,
 * driven by the LED class driver (lumen/ledclass.h), and found at start from the
 * kernel's LED names, unless boards/mainline/names.h names them outright.
 *
 * What it looks for, in /sys/class/leds (names "devicename:colour:function"), each
 * device used once, the first in name order where several match:
 *  - the notification light ("notifications", with "attention" above it): a multicolor
 *    LED (it has multi_index) whose function is "indicator" or "status"; else a
 *    red/green/blue trio of one device, "D:red", "D:green", "D:blue" with the same
 *    function after them (or none); else any multicolor LED;
 *  - the keys ("buttons"): an LED whose function is "kbd_backlight" or "button";
 *  - the battery light ("battery"): an LED whose function is "charging", else a white
 *    one ("D:white" or "D:white:F"); without one, "battery" takes the notification
 *    light below the other two;
 *  - the display backlight ("backlight"): the first backlight class device in
 *    /sys/class/backlight, else an LED named "lcd-backlight" (or of that function).
 * Every output is linked whether its device was found or not: one that is missing (or
 * whose folder could not be listed at start) is looked for again at each push until it
 * is there, and meanwhile its stores fail. Its light sensor is an IIO device
 * (boards/mainline/sensor.cpp).
 */
#ifndef LUMEN_BOARD_MAINLINE_H
#define LUMEN_BOARD_MAINLINE_H

#include "lumen/board_descriptor.h"
#include "lumen/ledclass.h"

#endif
