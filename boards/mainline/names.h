// The devices the mainline board drives, named outright. Each name left null is found
// at start from the kernel's LED names (board.cpp says how); a name given here is used
// as it stands, and nothing is looked for in its place.
//
// Plain constants, read once by the bring-up.
#pragma once

namespace mainline_names {

// The notification light: a multicolor LED class device ("rgb:indicator"), or the
// device part of a red/green/blue trio ("thingm0" for thingm0:red, :green, :blue).
constexpr const char *kNotification = nullptr;
// The keys' backlight: an LED class device.
constexpr const char *kKeys = nullptr;
// The battery light: an LED class device.
constexpr const char *kBattery = nullptr;
// The display backlight: a backlight class device under /sys/class/backlight, or, when
// kBacklightIsLed is set, an LED class device.
constexpr const char *kBacklight = nullptr;
constexpr bool kBacklightIsLed = false;
// The ambient light sensor: the IIO device's "name" ("als" for hid-sensor-als,
// "tsl2772"), and, when several share it, its parent device's name
// ("HID-SENSOR-200041.1.auto", "0-0039"). Null: the first IIO device with an
// illuminance channel, whatever its parent.
constexpr const char *kLightSensor = nullptr;
constexpr const char *kLightSensorParent = nullptr;

}  // namespace mainline_names
