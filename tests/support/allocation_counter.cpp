#include "allocation_counter.h"

#include <atomic>
#include <cstddef>

#ifdef PELLOR_COUNT_ALLOCATIONS

// glibc's own entry points: the program's malloc below stands in front of
// them for every library, and hands each call on.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
}

namespace {
std::atomic<uint64_t> Allocations{0};
}

extern "C" void* malloc(size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

extern "C" void* calloc(size_t count, size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, size_t size) {
    Allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(block, size);
}

namespace pellor::test {
std::optional<uint64_t> AllocationCount() { return Allocations.load(std::memory_order_relaxed); }
}  // namespace pellor::test

#else

namespace pellor::test {
std::optional<uint64_t> AllocationCount() { return std::nullopt; }
}  // namespace pellor::test

#endif
