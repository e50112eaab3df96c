// The log sink in the build with Android's liblog (LUMEN_PLATFORM_LIBS=android). liblog
// writes each message itself (on a Linux host: to standard error, in its own format),
// so nothing is seen in-process: a LogCapture stays empty there, and only tests that do
// not read the log are run in that build. No state; any thread.
#include "platform/log.h"

namespace lumen::log {

void set_sink(Sink, void *, bool) {}

}  // namespace lumen::log
