// The simulated device tree's own housekeeping: what its removal takes and what it leaves.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "sim/device_tree.h"

namespace {

bool present(const std::string &path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0;
}

TEST(DeviceTreeTest, RemovalTakesEverythingUnderTheRootAndNothingALinkPointsAt) {
    lumen::sim::DeviceTree outside;  // a second tree, holding what links point at
    outside.write("/kept/file", "x");
    std::string root;
    {
        lumen::sim::DeviceTree tree;
        root = tree.root();
        tree.write("/sys/class/leds/red/brightness", "0");
        tree.fifo("/dev/input/event3");
        tree.symlink(outside.host("/kept"), "/sys/class/leds/red/device");
        tree.symlink(outside.host("/kept/file"), "/sys/class/leds/red/trigger");
        tree.symlink("/nowhere/at/all", "/sys/class/leds/red/dangling");
        ASSERT_TRUE(present(root + "/dev/input/event3"));
        // Nothing is started to remove it: no shell, no rm from PATH.
        ASSERT_EQ(0, ::setenv("PATH", "/nonexistent", 1));
    }
    EXPECT_FALSE(present(root));
    EXPECT_TRUE(present(outside.host("/kept/file"))) << "a link was followed";
    EXPECT_EQ("x", outside.read("/kept/file"));
}

}  // namespace
