// Heap call counter of the performance programs: replaces the C allocator's entry
// points for the whole process (the executable's definitions take precedence over the C
// library's for liblumen.so too) and forwards to the C library's own allocator.
//
// Counts every allocating call from every thread with relaxed atomics, so a request's
// count includes work it causes on the library's queues. Frees are not counted.
// Not built with the sanitizers, whose run-times own these symbols.
#include <errno.h>
#include <stddef.h>
#include <stdint.h>

#include <atomic>

#include "bench/perf/rig.h"

extern "C" {
void *__libc_malloc(size_t n);
void *__libc_calloc(size_t n, size_t size);
void *__libc_realloc(void *p, size_t n);
void *__libc_memalign(size_t align, size_t n);
void __libc_free(void *p);
}

namespace {
std::atomic<uint64_t> g_calls{0};
std::atomic<uint64_t> g_bytes{0};

void count(size_t n) {
    g_calls.fetch_add(1, std::memory_order_relaxed);
    g_bytes.fetch_add(n, std::memory_order_relaxed);
}
}  // namespace

extern "C" {

void *malloc(size_t n) {
    count(n);
    return __libc_malloc(n);
}

void *calloc(size_t n, size_t size) {
    count(n * size);
    return __libc_calloc(n, size);
}

void *realloc(void *p, size_t n) {
    count(n);
    return __libc_realloc(p, n);
}

void free(void *p) {
    __libc_free(p);
}

void *memalign(size_t align, size_t n) {
    count(n);
    return __libc_memalign(align, n);
}

void *aligned_alloc(size_t align, size_t n) {
    count(n);
    return __libc_memalign(align, n);
}

int posix_memalign(void **out, size_t align, size_t n) {
    if (align < sizeof(void *) || (align & (align - 1)) != 0) {
        return EINVAL;
    }
    count(n);
    void *p = __libc_memalign(align, n);
    if (!p) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

}  // extern "C"

namespace lumen::perf {
uint64_t heap_calls() {
    return g_calls.load(std::memory_order_relaxed);
}
uint64_t heap_bytes() {
    return g_bytes.load(std::memory_order_relaxed);
}
}  // namespace lumen::perf
