#include "assetdb/ChunkQueue.h"

#include <algorithm>
#include <new>

#include "platform/os/CrashFile.h"

using namespace vad_file;

namespace {

// The most threads that check chunks, and the most chunks held at once.
constexpr uint32_t kMaxChunkThreads = 4;
constexpr std::size_t kChunksAhead = 8;

} // namespace

uint8_t* ChunkRoom::Take(std::size_t bytes) {
  platform::PlainMutexLock guard(mutex_);
  void* area = arena_.Take(bytes);
  if (area == nullptr) throw std::bad_alloc();
  return static_cast<uint8_t*>(area);
}

ChunkQueue::ChunkQueue(std::vector<WriteChunk>& chunks, Check check) : chunks_(chunks), check_(std::move(check)) {
  static const auto processors = static_cast<uint32_t>(std::max(1, platform::ProcessorCount()));
  // The writing thread checks a chunk itself when none has taken it.
  const std::size_t others = chunks_.empty() ? 0 : chunks_.size() - 1;
  const auto threads = static_cast<uint32_t>(
      std::min<std::size_t>({kMaxChunkThreads, processors > 1 ? processors - 1 : 1, others}));
  try {
    for (uint32_t k = 0; k < threads; ++k) {
      auto thread = std::make_unique<platform::Thread>(&Run, this, true);
      if (thread->Valid()) threads_.push_back(std::move(thread));
    }
  } catch (...) {
    // No destructor runs: the threads started must not wait on.
    Stop();
    throw;
  }
}

WriteChunk& ChunkQueue::Take(std::size_t k) {
  platform::PlainMutexLock lock(mutex_);
  if (next_ == k) {
    ++next_;
    GiveRoom(chunks_[k]);
    lock.Unlock();
    check_(chunks_[k]);
    lock.Lock();
    chunks_[k].done = true;
  }
  while (!chunks_[k].done) done_.Wait(mutex_);
  if (chunks_[k].thrown) std::rethrow_exception(chunks_[k].thrown);
  return chunks_[k];
}

void ChunkQueue::Release(std::size_t k) {
  {
    platform::PlainMutexLock guard(mutex_);
    written_ = k + 1;
    if (chunks_[k].bytes) spare_.emplace_back(std::exchange(chunks_[k].bytes, nullptr), chunks_[k].capacity);
  }
  ahead_.NotifyAll();
}

void ChunkQueue::GiveRoom(WriteChunk& chunk) {
  if (spare_.empty()) return;
  chunk.bytes = spare_.back().first;
  chunk.capacity = spare_.back().second;
  spare_.pop_back();
}

void ChunkQueue::Stop() {
  {
    platform::PlainMutexLock guard(mutex_);
    stop_ = true;
  }
  ahead_.NotifyAll();
  threads_.clear();  // each ends after the chunk it is checking
}

unsigned ChunkQueue::Run(void* queue) {
  static_cast<ChunkQueue*>(queue)->Work();
  return 0;
}

void ChunkQueue::Work() {
  platform::PlainMutexLock lock(mutex_);
  for (;;) {
    while (!stop_ && next_ < chunks_.size() && next_ >= written_ + kChunksAhead) ahead_.Wait(mutex_);
    if (stop_ || next_ >= chunks_.size()) return;
    const std::size_t k = next_++;
    GiveRoom(chunks_[k]);
    lock.Unlock();
    // What the check throws goes up the writing thread, as it did when
    // the writing thread checked every record.
    try {
      check_(chunks_[k]);
    } catch (...) {
      chunks_[k].thrown = std::current_exception();
    }
    lock.Lock();
    chunks_[k].done = true;
    done_.NotifyAll();
  }
}
