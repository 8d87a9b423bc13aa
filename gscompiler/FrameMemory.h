#pragma once
// An arena for the small, variable-sized data of one compilation (message
// texts, names): memory comes from fixed 2048-byte frames and is given back
// all at once, by Reset or the destructor, or back to a mark by Rewind, which
// keeps the frames for the requests that follow.
#include <cstdint>

namespace Utils {

class FrameMemory {
public:
  static constexpr unsigned kFrameSize = 2048;

  // A request reserves size + alignment - 1 bytes of one frame, so it fits
  // only when that is no more than a frame; larger requests always fail.
  static constexpr bool Fits(uint64_t size, unsigned alignment) {
    return size + (alignment == 0 ? 0 : alignment - 1) <= kFrameSize;
  }

  FrameMemory() = default;
  FrameMemory(const FrameMemory&) = delete;
  FrameMemory& operator=(const FrameMemory&) = delete;
  virtual ~FrameMemory();

  // Memory of `size` bytes at `alignment` (a power of two; 0 counts as 1), or
  // null when the request cannot fit a frame.
  void* Alloc(uint64_t size, unsigned alignment) {
    // Most requests fit the current frame: taken here, without a call.
    if (current_ != nullptr && alignment != 0 && size <= kFrameSize &&
        size + alignment - 1 <= kFrameSize - current_->used) {
      const auto taken = static_cast<unsigned>(size + alignment - 1);
      const uintptr_t at = reinterpret_cast<uintptr_t>(current_->free);
      current_->free += taken;
      current_->used += taken;
      ++allocations_;
      bytes_ += taken;
      return reinterpret_cast<void*>((at + alignment - 1) & ~uintptr_t{alignment - 1});
    }
    return AllocInNewFrame(size, alignment);
  }
  // A copy of a zero-terminated text; null for no text or one that cannot fit.
  char* StrDup(const char* text);
  // The same for the `length` bytes at `text`, which end in no zero.
  char* StrDup(const char* text, uint64_t length);
  // Frees every frame; the next request starts a fresh one.
  void Reset();

  // Where the next request would start.
  struct Mark {
    void* frame;
    unsigned used;
    unsigned allocations;
    uint64_t bytes;
  };
  Mark Here() const;
  // Gives back every request made since `mark` was taken, which must be
  // from this arena with no Reset or earlier Rewind past it in between.
  void Rewind(const Mark& mark);

  unsigned Allocations() const { return allocations_; }
  uint64_t BytesGiven() const { return bytes_; }
  unsigned FrameCount() const;

private:
  struct Frame {
    char* free;
    unsigned used;
    Frame* next;
  };
  static char* Data(Frame* frame) { return reinterpret_cast<char*>(frame + 1); }
  Frame* NewFrame();
  void* AllocInNewFrame(uint64_t size, unsigned alignment);

  Frame* first_ = nullptr;
  Frame* current_ = nullptr;
  unsigned allocations_ = 0;
  uint64_t bytes_ = 0;
};

} // namespace Utils
