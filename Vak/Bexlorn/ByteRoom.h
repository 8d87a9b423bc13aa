#pragma once
// Room for a run of bytes that a read or a copy then fills. Growing it does
// not clear what it adds, and it keeps its memory for the next use: fresh
// memory costs a page fault per 4 KB, and clearing it a pass of its own.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace Vak {

class ByteRoom {
public:
  // False, and empty, when the memory cannot be had.
  bool Resize(std::size_t size) {
    if (size > capacity_) {
      data_.reset(new (std::nothrow) uint8_t[size]);
      capacity_ = data_ ? size : 0;
      if (!data_) {
        size_ = 0;
        return false;
      }
    }
    size_ = size;
    return true;
  }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }

private:
  std::unique_ptr<uint8_t[]> data_;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

} // namespace Vak
