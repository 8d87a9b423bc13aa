#include "platform/os/Program.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/os/LargeRegion.h"
#include "platform/os/MemoryPolicy.h"

namespace platform {

std::string ProgramPath() {
  // Read once: start-up asks several times, and the answer cannot change.
  // Never destroyed, for callers among the static destructors.
  static const std::string* const path = new std::string([] {
    std::vector<char> buffer(256);
    for (;;) {
      ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
      if (n < 0) return std::string();
      if (static_cast<std::size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<std::size_t>(n));
      buffer.resize(buffer.size() * 2);  // may have been cut; try again larger
    }
  }());
  return *path;
}

std::string ProgramFolder() {
  std::string path = ProgramPath();
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool GetEnvironment(const char* name, std::string& value) {
  const char* text = name != nullptr ? std::getenv(name) : nullptr;
  if (text == nullptr) return false;
  value = text;
  return true;
}

void KeepFreedBlocks() {
  // The largest values the C library's own adjustment reaches after freeing
  // big blocks (32 MB from the heap; trimmed beyond twice that), fixed from
  // the start instead of a block size at a time.
#ifdef M_MMAP_THRESHOLD
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

void GrowHeapsInSteps() {
#ifdef M_TOP_PAD
  constexpr std::size_t kStep = std::size_t{16} << 20;
  ::mallopt(M_TOP_PAD, static_cast<int>(kStep));
  if (kUnderSanitizer) return;
  // A first step taken at once, as one block from the heap's break (kept
  // there once freed), so that its whole huge pages can be marked: the
  // heap's blocks then fault a huge page at a time, and walks over them miss
  // the address cache far less. A block this large would otherwise be mapped
  // on its own, and given back at its free.
  KeepFreedBlocks();
  const std::uintptr_t unit = kHugePageBytes;
  void* const start = ::sbrk(0);
  if (start == reinterpret_cast<void*>(-1)) return;
  // The heap's first bytes are written before the step can be marked, and a
  // huge page once written in small ones stays so: the step starts a little
  // before a huge page's boundary, so that only those bytes lie on small
  // pages. The bytes passed over are never touched.
  constexpr std::uintptr_t kHead = 64 << 10;
  const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(start) + kHead + unit - 1) & ~(unit - 1);
  if (::sbrk(static_cast<intptr_t>(from - kHead - reinterpret_cast<std::uintptr_t>(start))) ==
      reinterpret_cast<void*>(-1))
    return;
  void* block = ::malloc(kStep);
  // Not a pair the compiler may drop: the step is what is wanted of it.
  asm volatile("" : : "r"(block) : "memory");
  ::free(block);
  void* const end = ::sbrk(0);
  if (end == reinterpret_cast<void*>(-1) || reinterpret_cast<std::uintptr_t>(end) <= from) return;
  AdviseWholeUnits(reinterpret_cast<void*>(from), reinterpret_cast<std::uintptr_t>(end) - from, unit, MADV_HUGEPAGE);
#endif
}

void ShareOneHeap() {
#ifdef M_ARENA_MAX
  ::mallopt(M_ARENA_MAX, 1);
#endif
}

} // namespace platform
