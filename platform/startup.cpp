// Records which load-time constructors ran, in order. Written only while the loader
// runs constructors (single-threaded), read by tests afterwards.
#include "platform/startup.h"

namespace lumen::startup {
namespace {
const char *g_marks[16];
int g_count;
}  // namespace

void mark(const char *name) {
    if (g_count < 16) {
        g_marks[g_count++] = name;
    }
}

const char *const *marks(int *count) {
    *count = g_count;
    return g_marks;
}

}  // namespace lumen::startup
