#include "platform/os/LargeBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

#include "platform/os/LargeRegion.h"
#include "platform/os/MemoryPolicy.h"
#include "platform/os/Program.h"

namespace platform {

namespace {

bool OnHugePages(std::size_t size) { return !kUnderSanitizer && size >= kHugePagesFrom; }

} // namespace

void* AllocateWrittenBlock(std::size_t size) {
  if (!OnHugePages(size)) return ::operator new(size);
  void* block = MapLargeRegion(size);
  if (block == nullptr) throw std::bad_alloc();
  return block;
}

void FreeWrittenBlock(void* block, std::size_t size) noexcept {
  if (block == nullptr) return;
  if (!OnHugePages(size)) ::operator delete(block);
  else UnmapLargeRegion(block, size);
}

void PopulateForWriting(void* block, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  // Where a first touch costs much, a huge page maps 512 pages at once.
  if (!kUnderSanitizer) AdviseWholeUnits(block, bytes, kHugePageBytes, MADV_HUGEPAGE);
  AdviseWholeUnits(block, bytes, page, MADV_POPULATE_WRITE);
#else
  (void)block;
  (void)bytes;
#endif
}

LargeBuffer::LargeBuffer(std::size_t size) {
  if (size == 0) size = 1;
  size_ = size;
  if (size < kPopulatedFrom) {
    data_ = new uint8_t[size];
    return;
  }
  // All pages in one call: faulting them in one at a time as a read fills
  // them costs more than the read.
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  mapped_ = true;
  data_ = static_cast<uint8_t*>(mapped);
}

LargeBuffer& LargeBuffer::operator=(LargeBuffer&& other) noexcept {
  if (this == &other) return *this;
  Release();
  data_ = other.data_;
  size_ = other.size_;
  mapped_ = other.mapped_;
  other.data_ = nullptr;
  other.size_ = 0;
  other.mapped_ = false;
  return *this;
}

void LargeBuffer::Release() {
  if (mapped_) ::munmap(data_, size_);
  else delete[] data_;
  data_ = nullptr;
  size_ = 0;
  mapped_ = false;
}

} // namespace platform
