/*
 * Keeps two limits: a capacity set in growth steps, and the storage actually held, which doubles
 * up to that capacity. Large storage comes from a platform written block, smaller storage from the
 * general allocator, and writtenBytes_ records which was used so Release frees it the same way.
 * Ensure joins the two limits and turns any failure into kAllocFailed, after which Advance returns
 * null and appends do nothing. Settle moves finished contents into an arena.
 */
#include "gscompiler/CodeBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Vak/Bexlorn/Alloc.h"
#include "platform/os/LargeBuffer.h"
#include "platform/os/MemoryPolicy.h"

namespace GSCompiler {

CodeBuffer::~CodeBuffer() { Release(); }

// A non-zero writtenBytes_ means raw_ came from the written-block allocator; otherwise it goes
// back to the general allocator.
void CodeBuffer::Release() {
  if (writtenBytes_ != 0) {
    platform::FreeWrittenBlock(raw_, writtenBytes_);
  } else {
    Vak::Alloc::Delete(raw_);
  }
  raw_ = nullptr;
  writtenBytes_ = 0;
}

// Storage for at least `size` bytes, never more than the capacity: doubling
// keeps the copies few.
bool CodeBuffer::Store(uint64_t size) {
  if (size <= stored_ && data_ != nullptr) return true;
  // For example, with 64 bytes held and 70 needed, max(70, 128, 64) gives 128, clipped to the
  // capacity. If the capacity is below the size asked for, Store fails.
  uint64_t bytes = std::max<uint64_t>({size, uint64_t{stored_} * 2, kFirstStore});
  if (bytes > capacity_) bytes = capacity_;
  if (bytes < size) return false;
  void* raw;
  // A large buffer (a library's) is written whole as it grows: huge pages
  // take it with a fault per 2 MB instead of one per 4 KB page.
  const std::size_t written = bytes + 3 >= platform::kHugePagesFrom ? static_cast<std::size_t>(bytes + 3) : 0;
  try {
    raw = written != 0 ? platform::AllocateWrittenBlock(written) : Vak::Alloc::New(static_cast<unsigned>(bytes + 3));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Rounds up to a multiple of 4 within the 3 spare bytes; a block at an address ending in 1 gives
  // data 3 bytes further on.
  auto* data = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(raw) + 3) & ~uintptr_t{3});
  // The copy must come before Release, because data_ still points into the old block.
  if (length_ != 0) std::memcpy(data, data_, length_);
  Release();
  raw_ = raw;
  writtenBytes_ = written;
  data_ = data;
  stored_ = static_cast<uint32_t>(bytes);
  return true;
}

bool CodeBuffer::Grow(uint64_t capacity) {
  // The 3 bytes of alignment slack must fit in 32 bits as well.
  if (capacity + 3 > UINT32_MAX) return false;
  capacity_ = static_cast<uint32_t>(capacity);
  return true;
}

void CodeBuffer::Reset() {
  Release();
  data_ = nullptr;
  capacity_ = 0;
  stored_ = 0;
  length_ = 0;
  position_ = 0;
  flags_ = 0;
  // Grow sets the capacity to one step, and Store(0) then takes kFirstStore bytes clipped to that
  // capacity.
  if (!Grow(step_) || !Store(0)) flags_ |= kAllocFailed;
}

bool CodeBuffer::Ensure(uint64_t size) {
  const uint32_t capacity = capacity_;
  // The capacity is raised to size plus a step once size reaches it: a capacity of 1024, a step of
  // 1024 and a size of 1030 give 2054. On failure the old capacity is put back.
  if ((size >= capacity_ && !Grow(GrownCapacity(size, step_))) || !Store(size)) {
    capacity_ = capacity;
    flags_ |= kAllocFailed;
    return false;
  }
  return true;
}

uint8_t* CodeBuffer::AdvanceGrowing(uint32_t count) {
  if (flags_ & kAllocFailed) return nullptr;
  if (!Ensure(uint64_t{position_} + count)) return nullptr;
  uint8_t* at = data_ + position_;
  position_ += count;
  if (position_ > length_) length_ = position_;
  return at;
}

void CodeBuffer::AppendFill(uint8_t value, uint32_t count) {
  uint8_t* at = Advance(count);
  if (at != nullptr && count != 0) std::memset(at, value, count);
}

void CodeBuffer::Erase(uint32_t at, uint32_t count) {
  if (uint64_t{at} + count > length_) {
    flags_ |= kPositionPastEnd;
    return;
  }
  if (count != 0) std::memmove(data_ + at, data_ + at + count, length_ - at - count);
  length_ -= count;
  position_ = length_;
}

// The copy comes first and Release after. With length 0, data_ becomes null, so the next write
// goes through Store anew.
bool CodeBuffer::Settle(platform::RegionArena& arena) {
  uint8_t* area = nullptr;
  if (length_ != 0) {
    area = static_cast<uint8_t*>(arena.Take(length_));
    if (area == nullptr) return false;
    std::memcpy(area, data_, length_);
  }
  Release();
  data_ = area;
  stored_ = length_;
  return true;
}

void CodeBuffer::SetPosition(uint32_t position) {
  if (position > length_) {
    flags_ |= kPositionPastEnd;
    return;
  }
  position_ = position;
}

} // namespace GSCompiler
