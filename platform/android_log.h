// The platform's log entry point. On the device, and in a build with Android's own
// platform libraries (LUMEN_PLATFORM_ANDROID), it is liblog's <android/log.h>; on a host
// the library carries its own (platform/log.cpp), which writes to standard error.
#pragma once

#if defined(__ANDROID__) || defined(LUMEN_PLATFORM_ANDROID)

#include <android/log.h>

#else

#ifdef __cplusplus
extern "C" {
#endif

enum {
    ANDROID_LOG_VERBOSE = 2,
    ANDROID_LOG_DEBUG = 3,
    ANDROID_LOG_INFO = 4,
    ANDROID_LOG_WARN = 5,
    ANDROID_LOG_ERROR = 6,
    ANDROID_LOG_FATAL = 7,
};

int __android_log_print(int prio, const char *tag, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

#ifdef __cplusplus
}
#endif

#endif
