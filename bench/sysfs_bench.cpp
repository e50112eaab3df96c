// Cost of an attribute store through the descriptor cache, against opening the file for
// every store and against the system calls alone, on a tmpfs attribute file.
//
// A regular file stands for the attribute here, so the cached store is pwrite+ftruncate
// (the host's replace-the-content store); BM_PwriteFtruncate is its floor, BM_BareWrite
// the floor of the single write() a store is on the phone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "lumen/sysfs.h"
#include "platform/store.h"
#include "platform/sys.h"
#include "platform/trace.h"
#include "sim/device_tree.h"

namespace {

// One tree on tmpfs for the whole run; tracing off, as on a device.
struct BenchTree {
    BenchTree() {
        char templ[] = "/dev/shm/lumen-bench.XXXXXX";
        const char *dir = mkdtemp(templ);
        root = dir ? dir : "/tmp";
        tree = new lumen::sim::DeviceTree(root);
        tree->write("/sys/class/leds/red/brightness", "0");
        host = tree->host("/sys/class/leds/red/brightness");
        lumen::sys::set_root(root.c_str());
        lumen::trace::set_file(nullptr);
    }
    ~BenchTree() {
        delete tree;
        lumen::sim::remove_tree(root);
    }
    std::string root;
    std::string host;
    lumen::sim::DeviceTree *tree;
};

BenchTree &bench_tree() {
    static BenchTree t;
    return t;
}

void BM_WriteStrCached(benchmark::State &state) {
    bench_tree();
    if (write_str("/sys/class/leds", "red", "brightness", "255") != 0) {
        state.SkipWithError("attribute not writable");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(write_str("/sys/class/leds", "red", "brightness", "255"));
    }
}
BENCHMARK(BM_WriteStrCached);

void BM_OpenWriteClose(benchmark::State &state) {
    const std::string &path = bench_tree().host;
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(::write(fd, "255", 3));
        ::close(fd);
    }
}
BENCHMARK(BM_OpenWriteClose);

// The same with the host's store, so that only the open and close differ from the cache.
void BM_OpenStoreClose(benchmark::State &state) {
    const std::string &path = bench_tree().host;
    for (auto _ : state) {
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
        benchmark::DoNotOptimize(lumen::store::put(fd, lumen::store::kind_of(fd), "255", 3));
        ::close(fd);
    }
}
BENCHMARK(BM_OpenStoreClose);

void BM_BareWrite(benchmark::State &state) {
    int fd = ::open(bench_tree().host.c_str(), O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::write(fd, "255", 3));
    }
    int rc = ::ftruncate(fd, 3);  // the writes appended
    (void)rc;
    ::close(fd);
}
BENCHMARK(BM_BareWrite);

void BM_PwriteFtruncate(benchmark::State &state) {
    int fd = ::open(bench_tree().host.c_str(), O_WRONLY | O_CLOEXEC);
    for (auto _ : state) {
        benchmark::DoNotOptimize(::pwrite(fd, "255", 3, 0));
        benchmark::DoNotOptimize(::ftruncate(fd, 3));
    }
    ::close(fd);
}
BENCHMARK(BM_PwriteFtruncate);

}  // namespace
