#pragma once
// Memory for a large file read whole. Blocks of several megabytes are mapped
// with every page present, so filling one takes no page fault per 4 KB
// page. Smaller blocks come from the heap.
#include <cstddef>
#include <cstdint>

namespace platform {

// A block that is written whole soon after it is made (an image, say).
// From 256 KB up it is mapped on huge pages where the system offers them,
// so that the first writes fault once per 2 MB rather than once per 4 KB
// page; smaller blocks, and all blocks under a sanitizer, come from the
// heap. The contents start undefined. Throws std::bad_alloc when there
// is no memory; FreeWrittenBlock takes the size the block was made with.
void* AllocateWrittenBlock(std::size_t size);
void FreeWrittenBlock(void* block, std::size_t size) noexcept;

// Has the system map now, for writing, the whole pages that lie inside
// [block, block + bytes): one call instead of a fault per page as they are
// first written, and the whole huge pages inside on huge pages where the
// system offers them. Only a hint, where the system offers it; the contents
// stay as they are.
void PopulateForWriting(void* block, std::size_t bytes) noexcept;

// Room for `n` elements in `v` (a vector that is filled next), its pages
// mapped in one call.
template <typename Vector>
void ReservePopulated(Vector& v, std::size_t n) {
  v.reserve(n);
  PopulateForWriting(v.data(), n * sizeof(typename Vector::value_type));
}

// Containers of such blocks: a large array filled once (pixels, a table of
// every record) takes its pages a huge page at a time.
template <typename T>
struct WrittenBlockAllocator {
  using value_type = T;
  WrittenBlockAllocator() = default;
  template <typename U>
  WrittenBlockAllocator(const WrittenBlockAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateWrittenBlock(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) noexcept { FreeWrittenBlock(p, n * sizeof(T)); }
  template <typename U>
  bool operator==(const WrittenBlockAllocator<U>&) const noexcept {
    return true;
  }
};

class LargeBuffer {
public:
  LargeBuffer() = default;
  // At least one byte; throws std::bad_alloc when there is no memory.
  explicit LargeBuffer(std::size_t size);
  ~LargeBuffer() { Release(); }
  LargeBuffer(LargeBuffer&& other) noexcept { *this = static_cast<LargeBuffer&&>(other); }
  LargeBuffer& operator=(LargeBuffer&& other) noexcept;
  LargeBuffer(const LargeBuffer&) = delete;
  LargeBuffer& operator=(const LargeBuffer&) = delete;

  uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }
  void Release();

private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool mapped_ = false;  // the block is a mapping of size_ bytes
};

} // namespace platform
