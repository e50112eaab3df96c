// The Android log as the library uses it, and a sink that the project's own tests and
// tools can install to see every line in-process.
#pragma once

#include "platform/android_log.h"

#define LOG_PRIO_DEBUG ANDROID_LOG_WARN  // debug messages go out as warnings
#define LOG_PRIO_INFO ANDROID_LOG_INFO
#define LOG_PRIO_WARN ANDROID_LOG_WARN
#define LOG_PRIO_ERROR ANDROID_LOG_ERROR

// The tag of the helpers shared by every subsystem: the sysfs writer, the work queues,
// the device search and the illumination client's connection messages.
#define LIGHTS_UTILS_TAG "lights-utils"

namespace lumen::log {

// Receives each finished line ("<letter>/<tag>: <message>", no line feed). Called on
// the logging thread, with no library lock of the log held.
using Sink = void (*)(const char *line, int priority, const char *tag, const char *msg, void *user);

// Installs a sink (null removes it). `to_stderr` false keeps lines off standard error.
void set_sink(Sink sink, void *user, bool to_stderr);

}  // namespace lumen::log
