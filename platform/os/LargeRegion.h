#pragma once
// Address space for a structure that grows to many megabytes: mapped at a
// huge-page boundary and marked for huge pages, so that filling it takes one
// page fault per huge page rather than one per 4 KB page. The pages are
// zero when first touched.
#include <cstddef>

namespace platform {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Whole huge pages that hold `bytes`.
constexpr std::size_t LargeRegionBytes(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// A region of LargeRegionBytes(bytes), aligned to kHugePageBytes; null when
// no address space is left.
void* MapLargeRegion(std::size_t bytes);
// Gives back a region MapLargeRegion made for the same `bytes`.
void UnmapLargeRegion(void* region, std::size_t bytes);

} // namespace platform
