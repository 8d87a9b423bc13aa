/*
 * Maps regions aligned to a huge page and marks them for huge pages, and lets RegionArena carve
 * 16-byte-aligned areas from a chain of such regions. Each region starts with a Region header
 * linking to the region made before it. Take bumps free_ until the newest region is too small,
 * then maps another. Holds and Release walk that chain.
 */
#include "platform/os/LargeRegion.h"

#include <sys/mman.h>

#include <cstdint>
#include <functional>

namespace platform {

void AdviseWholeUnits(void* block, std::size_t bytes, std::size_t unit, int advice) noexcept {
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block);
  // start rounds up to a unit and end rounds down: with unit 4096, at 5000 and bytes 10000, start
  // is 8192 and end is 12288, so one unit is advised.
  const std::uintptr_t start = (at + unit - 1) & ~(unit - 1), end = (at + bytes) & ~(unit - 1);
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, advice);
}

void* MapLargeRegion(std::size_t bytes) {
  const std::size_t size = LargeRegionBytes(bytes == 0 ? 1 : bytes);
  // One huge page more than asked, so that an aligned region lies inside;
  // the ends outside it go back at once.
  const std::size_t mapped = size + kHugePageBytes;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  // aligned lies less than one huge page past start, so aligned + size still fits inside the
  // mapped span.
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  // Only a hint: without huge pages the region still works, page by page.
  AdviseWholeUnits(reinterpret_cast<void*>(aligned), size, kHugePageBytes, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void UnmapLargeRegion(void* region, std::size_t bytes) {
  if (region != nullptr) ::munmap(region, LargeRegionBytes(bytes == 0 ? 1 : bytes));
}

namespace {
constexpr std::size_t kAreaAlign = 16;
constexpr std::size_t RoundUp(std::size_t bytes) { return (bytes + kAreaAlign - 1) & ~(kAreaAlign - 1); }
} // namespace

void* RegionArena::Take(std::size_t bytes) {
  bytes = RoundUp(bytes);
  // Also true before the first region, when free_ and end_ are both null and the difference is 0;
  // the old region's leftover bytes are never used.
  if (static_cast<std::size_t>(end_ - free_) < bytes) {
    const std::size_t head = RoundUp(sizeof(Region));
    std::size_t size = NextRegionBytes(mapped_);
    // An area larger than the planned region gets a region sized for it and the header.
    if (size < head + bytes) size = head + bytes;
    size = LargeRegionBytes(size);
    auto* region = static_cast<Region*>(MapLargeRegion(size));
    if (region == nullptr) return nullptr;
    region->next = regions_;
    region->bytes = size;
    regions_ = region;
    mapped_ += size;
    free_ = reinterpret_cast<char*>(region) + head;
    end_ = reinterpret_cast<char*>(region) + size;
  }
  char* area = free_;
  free_ += bytes;
  return area;
}

bool RegionArena::Holds(const void* p) const {
  // std::less orders pointers from unrelated mappings, which plain < does not guarantee.
  const std::less<const void*> before;
  for (const Region* region = regions_; region != nullptr; region = region->next)
    if (!before(p, region) && before(p, reinterpret_cast<const char*>(region) + region->bytes)) return true;
  return false;
}

void RegionArena::Release() {
  while (regions_ != nullptr) {
    // The header lives inside the region, so next is read before the unmap.
    Region* next = regions_->next;
    UnmapLargeRegion(regions_, regions_->bytes);
    regions_ = next;
  }
  mapped_ = 0;
  free_ = end_ = nullptr;
}

} // namespace platform
