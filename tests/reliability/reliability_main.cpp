// Entry of the reliability test binaries: a child scenario when asked for one
// (child.h), else the test suite.
#include <gtest/gtest.h>

#include "child.h"

int main(int argc, char **argv) {
    int rc = lumen::test::run_child_if_asked(argc, argv);
    if (rc >= 0) {
        return rc;
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
