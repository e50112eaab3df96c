// Load-time constructor order of the library.
//
// The loader runs prioritised constructors in ascending order, before any constructor
// without a priority (so code run from these must not rely on dynamically initialised
// C++ globals). Each constructor records its name so the order can be checked.
#pragma once

#define LUMEN_CTOR_CLOCK 101
#define LUMEN_CTOR_CORE 110
#define LUMEN_CTOR_UTILS 120
// A board's constructors take priorities after LUMEN_CTOR_UTILS (up to 65535), which it
// defines itself: the core and the utilities are set up by then.

#define LUMEN_CONSTRUCTOR(prio) __attribute__((constructor(prio)))

// Runs the exported function `fn` as a load-time constructor of priority `prio`. The
// compiler drops the priority of a constructor attribute placed on a function that was
// declared before (as every exported function is, in its header), so the constructor
// is a separate, undeclared function that calls it.
#define LUMEN_RUN_AT_LOAD(prio, fn)                  \
    namespace {                                      \
    LUMEN_CONSTRUCTOR(prio) void lumen_load_##fn() { \
        (void)fn();                                  \
    }                                                \
    }

namespace lumen::startup {

// Called first thing by each load-time constructor; keeps at most 16 names.
void mark(const char *name);
// Names in the order their constructors ran; `count` receives how many.
const char *const *marks(int *count);

}  // namespace lumen::startup
