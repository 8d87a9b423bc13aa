#pragma once
// Address space for a structure that grows to many megabytes: mapped at a
// huge-page boundary and marked for huge pages, so that filling it takes one
// page fault per huge page rather than one per 4 KB page. The pages are
// zero when first touched.
#include <cstddef>

#include "platform/os/MemoryPolicy.h"

namespace platform {

// Whole huge pages that hold `bytes`.
constexpr std::size_t LargeRegionBytes(std::size_t bytes) {
  return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

// Gives `advice` (as madvise takes it) for the whole units of `unit` bytes,
// a power of two, that lie inside [block, block + bytes); nothing when none
// does. Only a hint: what the system refuses is left as it was.
void AdviseWholeUnits(void* block, std::size_t bytes, std::size_t unit, int advice) noexcept;

// A region of LargeRegionBytes(bytes), aligned to kHugePageBytes; null when
// no address space is left.
void* MapLargeRegion(std::size_t bytes);
// Gives back a region MapLargeRegion made for the same `bytes`.
void UnmapLargeRegion(void* region, std::size_t bytes);

// Areas carved one after another from regions that grow with their use: a
// new region is as large as all before it together, from one huge page up
// to kLargestRegion (or the area, when that is larger). The areas are
// 16-byte aligned and live until Release, which the destructor calls. Not
// locked: its owner serialises.
class RegionArena {
public:
  // Bytes of the next region once `mapped` bytes of regions are there.
  static constexpr std::size_t NextRegionBytes(std::size_t mapped) {
    return mapped < kHugePageBytes ? kHugePageBytes : mapped > kLargestRegion ? kLargestRegion : mapped;
  }

  RegionArena() = default;
  ~RegionArena() { Release(); }
  RegionArena(const RegionArena&) = delete;
  RegionArena& operator=(const RegionArena&) = delete;

  // `bytes` rounded up to 16; null when no address space is left.
  void* Take(std::size_t bytes);
  // Whether `p` lies in one of the regions.
  bool Holds(const void* p) const;
  // The regions' bytes.
  std::size_t MappedBytes() const { return mapped_; }
  void Release();

private:
  // At the start of each region.
  struct Region {
    Region* next;
    std::size_t bytes;
  };
  Region* regions_ = nullptr;
  std::size_t mapped_ = 0;
  char* free_ = nullptr;  // the rest of the newest region
  char* end_ = nullptr;
};

} // namespace platform
