#pragma once
// The sizes from which memory is asked of the system in large pieces: huge
// pages, pages present at once, regions. One set of figures for every block,
// buffer and pool that does so, measured on the development machine.
#include <cstddef>

namespace platform {

// The system's huge page; regions are whole ones, aligned to one.
inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// A block written whole soon after it is made goes on huge pages from here
// (AllocateWrittenBlock). A huge page is cleared whole, yet clearing one
// costs less than first touches of 64 small pages (0.1-0.2 ms against 0.6).
inline constexpr std::size_t kHugePagesFrom = std::size_t{256} << 10;

// A buffer for a file read whole is mapped with every page present from here
// (LargeBuffer); below it a mapping saves nothing.
inline constexpr std::size_t kPopulatedFrom = std::size_t{4} << 20;

// A pool takes this many bytes of pages from the heap before it carves the
// rest from regions (the allocator's pools, the compiler's block pools).
inline constexpr std::size_t kRegionsFrom = kHugePageBytes;

// Regions grow with their use, each as large as all before it together,
// from one huge page up to this (RegionArena).
inline constexpr std::size_t kLargestRegion = std::size_t{64} << 20;

} // namespace platform
