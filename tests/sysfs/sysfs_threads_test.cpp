// The descriptor cache under concurrent writers: with more paths than the cache holds,
// evictions race with stores, and no value may land in another path's file.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fd_probe.h"
#include "lumen/sysfs.h"
#include "lumen_test.h"

namespace {

using lumen::test::LumenTest;
using lumen::test::open_count;

// Runs eight threads that store to twenty paths through write_to_path, then compares the files and
// the trace with what was sent. Each value names the path it was meant for, so a store that
// reached the wrong file shows up whichever thread made it. The files, the trace and the
// descriptor count are examined only after the threads are joined.
class SysfsThreadsTest : public LumenTest {};

TEST_F(SysfsThreadsTest, ConcurrentWritersThroughEvictionsKeepValuesInTheirOwnFiles) {
    constexpr int kPaths = 20;
    constexpr int kThreads = 8;
    constexpr int kRounds = 3000;
    std::vector<std::string> paths;
    for (int i = 0; i < kPaths; ++i) {
        paths.push_back("/sys/race/a" + std::to_string(i));
        tree().write(paths.back(), "");
    }
    // Taken before the first store, so that the later difference counts only descriptors the
    // stores left open.
    const int base = open_count();

    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; ++r) {
                // Each thread walks the paths with its own stride, so they collide.
                int i = (r * (2 * t + 1) + t) % kPaths;
                // Path 7 written by thread 2 gets "p7:2". The colon ends the index, so "p1:" can't
                // match a value meant for path 12.
                std::string value = "p" + std::to_string(i) + ":" + std::to_string(t);
                if (write_to_path(paths[i].c_str(), value.c_str()) != 0) {
                    // Each thread touches only its own element, so the counters need no lock; they
                    // are read after the joins.
                    ++failures[t];
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }

    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(0, failures[t]) << "thread " << t;
    }
    // The last writer of a path depends on scheduling, so only the index part is compared.
    for (int i = 0; i < kPaths; ++i) {
        std::string content = read(paths[i]);
        std::string tag = "p" + std::to_string(i) + ":";
        EXPECT_EQ(0u, content.rfind(tag, 0)) << paths[i] << " holds '" << content << "'";
    }
    auto lines = trace();
    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), lines.size());
    int misplaced = 0;
    std::string example;
    for (const auto &l : lines) {
        // The last 'a' is the one before the index, as "race" holds one too: "/sys/race/a12" gives
        // "12".
        std::string index = l.path.substr(l.path.rfind('a') + 1);
        if (l.value.rfind("p" + index + ":", 0) != 0 || l.result != 0) {
            if (misplaced++ == 0) {
                example = l.path + " " + l.value + " " + std::to_string(l.result);
            }
        }
    }
    EXPECT_EQ(0, misplaced) << "first: " << example;
    EXPECT_EQ(base + 15, open_count()) << "15 entries stay open, the rest were closed";
    EXPECT_TRUE(log().lines().empty()) << log().dump();
}

}  // namespace
