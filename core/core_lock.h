// The core lock as the core's files and the board see it: core_mutex, the scope that
// holds it, and the check of the functions that need it. The board takes it only for
// settings its level functions read (its tunables); everything else it reaches through
// the core's calls, which take it themselves.
#pragma once

#include "platform/sync.h"

// An ordinary, non-recursive mutex, free from load time on. Not a pthread mutex: every
// light request takes it, and the inline lock's fast path is a fraction of the calls'.
extern lumen::Lock core_mutex;

namespace lumen::core {

// Holds core_mutex for a scope. The mutex records its holder itself, so that functions
// that need it can check it cheaply in every build.
class CoreLock {
  public:
    CoreLock() { core_mutex.lock(); }
    ~CoreLock() { core_mutex.unlock(); }
    CoreLock(const CoreLock &) = delete;
    CoreLock &operator=(const CoreLock &) = delete;
};

// The precondition of the functions marked "core_mutex held". Always compiled in: it
// costs one thread-pointer comparison. A miss is logged with the core's tag and the call
// goes on (a test build fails the test instead).
#define CORE_ASSERT_HELD() LUMEN_ASSERT_HELD(core_mutex, "lights-core", "core_mutex")

}  // namespace lumen::core
