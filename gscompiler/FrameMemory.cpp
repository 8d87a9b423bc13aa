/*
 * Arena that serves requests from a chain of fixed frames, each a Frame header followed by
 * kFrameSize bytes. Alloc moves on to the next frame when the current one lacks room, so the rest
 * of the old frame stays unused until Rewind or Reset. Here and Rewind restore the current frame
 * and counters, and frames kept after a rewind are reused before any new one is made.
 */
#include "gscompiler/FrameMemory.h"

#include <cstring>

#include "Vak/Bexlorn/Alloc.h"

namespace Utils {

FrameMemory::~FrameMemory() { Reset(); }

FrameMemory::Frame* FrameMemory::NewFrame() {
  auto* frame = static_cast<Frame*>(Vak::Alloc::New(sizeof(Frame) + kFrameSize));
  frame->free = Data(frame);
  frame->used = 0;
  frame->next = nullptr;
  return frame;
}

// Requests with alignment 0, or ones that miss the inline path in Alloc, arrive here.
void* FrameMemory::AllocInNewFrame(uint64_t size, unsigned alignment) {
  if (alignment == 0) alignment = 1;
  if (!Fits(size, alignment)) return nullptr;
  const unsigned taken = static_cast<unsigned>(size + alignment - 1);
  if (current_ == nullptr) {
    first_ = current_ = NewFrame();
  } else if (kFrameSize - current_->used < taken) {
    if (current_->next == nullptr) current_->next = NewFrame();
    current_ = current_->next;
  }
  const uintptr_t at = reinterpret_cast<uintptr_t>(current_->free);
  // Example: free at 0x1003 with alignment 8 gives 0x1008; reserving size + 7 bytes keeps the
  // aligned block inside what was taken.
  const uintptr_t aligned = (at + alignment - 1) & ~uintptr_t{alignment - 1};
  current_->free += taken;
  current_->used += taken;
  ++allocations_;
  bytes_ += taken;
  return reinterpret_cast<void*>(aligned);
}

char* FrameMemory::StrDup(const char* text) { return text == nullptr ? nullptr : StrDup(text, std::strlen(text)); }

char* FrameMemory::StrDup(const char* text, uint64_t length) {
  if (text == nullptr) return nullptr;
  auto* copy = static_cast<char*>(Alloc(length + 1, 1));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

void FrameMemory::Reset() {
  while (first_ != nullptr) {
    Frame* next = first_->next;
    Vak::Alloc::Delete(first_);
    first_ = next;
  }
  current_ = nullptr;
  allocations_ = 0;
  bytes_ = 0;
}

FrameMemory::Mark FrameMemory::Here() const {
  return {current_, current_ != nullptr ? current_->used : 0, allocations_, bytes_};
}

void FrameMemory::Rewind(const Mark& mark) {
  auto* frame = static_cast<Frame*>(mark.frame);
  // Before the first request: every frame is free again, from the first on.
  Frame* from = frame != nullptr ? frame->next : first_;
  for (Frame* later = from; later != nullptr; later = later->next) {
    later->free = Data(later);
    later->used = 0;
  }
  if (frame != nullptr) {
    frame->free = Data(frame) + mark.used;
    frame->used = mark.used;
    current_ = frame;
  } else {
    current_ = first_;
  }
  allocations_ = mark.allocations;
  bytes_ = mark.bytes;
}

unsigned FrameMemory::FrameCount() const {
  unsigned count = 0;
  for (const Frame* frame = first_; frame != nullptr; frame = frame->next) ++count;
  return count;
}

} // namespace Utils
