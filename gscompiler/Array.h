#pragma once
// A growable row of plain values that grows by a fixed number of entries
// whenever an append finds it full.
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "Vak/Bexlorn/Alloc.h"
#include "platform/os/LargeRegion.h"

namespace Utils {

template <typename T, unsigned Step>
class Array {
  static_assert(std::is_trivially_copyable_v<T>, "entries are copied as bytes");
  static_assert(Step > 0, "an array must be able to grow");

public:
  Array() = default;
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;
  ~Array() { Free(); }

  // False when the array was full and could not grow; the entry is dropped.
  bool Add(const T& item) {
    if (count_ == capacity_ && !Grow()) return false;
    items_[count_++] = item;
    return true;
  }

  void Free() {
    if (owned_) Vak::Alloc::Delete(items_);
    items_ = nullptr;
    owned_ = true;
    capacity_ = count_ = 0;
  }

  // Moves the entries into an area of `arena` just their size and gives
  // back the storage held: for an array that is complete and kept. A later
  // append takes storage anew. False (nothing changed) when the arena has
  // no room.
  bool Settle(platform::RegionArena& arena) {
    T* items = nullptr;
    if (count_ != 0) {
      items = static_cast<T*>(arena.Take(count_ * sizeof(T)));
      if (items == nullptr) return false;
      std::memcpy(items, items_, count_ * sizeof(T));
    }
    if (owned_) Vak::Alloc::Delete(items_);
    items_ = items;
    owned_ = false;
    capacity_ = count_;
    return true;
  }

  uint32_t Count() const { return count_; }
  uint32_t Capacity() const { return capacity_; }
  bool Empty() const { return count_ == 0; }
  const T& operator[](uint32_t i) const { return items_[i]; }
  const T& Last() const { return items_[count_ - 1]; }
  const T* begin() const { return items_; }
  const T* end() const { return items_ + count_; }

private:
  bool Grow() {
    const uint64_t capacity = uint64_t{capacity_} + Step;
    if (capacity * sizeof(T) > UINT32_MAX) return false;
    T* items;
    try {
      items = static_cast<T*>(Vak::Alloc::New(static_cast<unsigned>(capacity * sizeof(T))));
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (count_ != 0) std::memcpy(items, items_, count_ * sizeof(T));
    if (owned_) Vak::Alloc::Delete(items_);
    items_ = items;
    owned_ = true;
    capacity_ = static_cast<uint32_t>(capacity);
    return true;
  }

  uint32_t capacity_ = 0;
  uint32_t count_ = 0;
  T* items_ = nullptr;
  bool owned_ = true;  // items_ is ours to free, not an arena's
};

} // namespace Utils
