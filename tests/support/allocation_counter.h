// Counts the heap allocations of the program that links it (malloc, calloc,
// realloc and what goes through them, operator new included): the benchmark
// tells how many a download makes per frame, a test that a path makes none.
// Counted only in builds without a sanitizer, which brings an allocator of
// its own.
#pragma once

#include <cstdint>
#include <optional>

namespace pellor::test {

// Allocations so far; nothing where they are not counted.
std::optional<uint64_t> AllocationCount();

}  // namespace pellor::test
