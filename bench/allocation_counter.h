// Counts the benchmark's heap allocations (malloc, calloc, realloc and what
// goes through them, operator new included), so that it can tell how many a
// download makes per frame. Counted only in builds without a sanitizer,
// which brings an allocator of its own.
#pragma once

#include <cstdint>
#include <optional>

namespace pellor::bench {

// Allocations so far; nothing where they are not counted.
std::optional<uint64_t> AllocationCount();

}  // namespace pellor::bench
