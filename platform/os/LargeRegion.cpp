#include "platform/os/LargeRegion.h"

#include <sys/mman.h>

#include <cstdint>

namespace platform {

void* MapLargeRegion(std::size_t bytes) {
  const std::size_t size = LargeRegionBytes(bytes == 0 ? 1 : bytes);
  // One huge page more than asked, so that an aligned region lies inside;
  // the ends outside it go back at once.
  const std::size_t mapped = size + kHugePageBytes;
  void* raw = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
  const uintptr_t aligned = (start + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1};
  if (aligned > start) ::munmap(raw, aligned - start);
  const uintptr_t end = start + mapped;
  if (end > aligned + size) ::munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
  // Only a hint: without huge pages the region still works, page by page.
  ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void UnmapLargeRegion(void* region, std::size_t bytes) {
  if (region != nullptr) ::munmap(region, LargeRegionBytes(bytes == 0 ? 1 : bytes));
}

} // namespace platform
