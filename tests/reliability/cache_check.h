// Consistency of the sysfs writer's descriptor cache, for the reliability and stress
// tests: every live slot holds an open write-only descriptor of its own path, the
// descriptors are distinct, and every other slot is empty.
#pragma once

#include <string>

namespace lumen::test {

// False, with the reason in `why`, when the cache breaks one of the rules above.
bool cache_consistent(std::string *why);

}  // namespace lumen::test
