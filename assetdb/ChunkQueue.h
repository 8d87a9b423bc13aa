#pragma once
// The kept records of a write checked in chunks on threads of their own,
// ahead of the writing thread, which writes the chunks in order.
//
// Threads: a ChunkQueue starts up to four platform::Threads (no more than
// the processors less one, nor the chunks less one); each takes the next
// chunk no one has taken, no more than a few ahead of the last one written,
// and checks it. They end when the queue does, each after the chunk it is
// checking.
// Shared: the chunks, handed out under the queue's mutex (a chunk's fields
// are its taker's until its `done` is set, under that mutex, and the
// writing thread's after); the queue's counters and the room of written
// chunks, under its mutex; the ChunkRoom, under a mutex of its own.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "platform/os/Condition.h"
#include "platform/os/LargeRegion.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Thread.h"

namespace vad_file {

// Room for the chunks' bytes, on huge pages where the system offers them:
// a commit at 100,000 assets reads 21 MB through the chunks, which would
// otherwise fault in a 4 KB page at a time. Lives until the write ends.
class ChunkRoom {
public:
  uint8_t* Take(std::size_t bytes);

private:
  platform::PlainMutex mutex_;
  platform::RegionArena arena_ GUARDED_BY(mutex_);
};

// Whole kept records [from, to), read, unscrambled and checked on a thread
// of the queue's: the records in the writer's form are left as they will be
// written (their obsolete answer set), the others are left for the writing
// thread to encode.
struct WriteChunk {
  uint32_t from = 0;
  uint32_t to = 0;
  uint8_t* bytes = nullptr;  // in the write's ChunkRoom
  std::size_t capacity = 0;  // of `bytes`: a written chunk's room serves a later one
  std::size_t size = 0;
  std::vector<uint32_t> left;  // positions of the records to encode
  bool ok = false;
  std::exception_ptr thrown;  // by the check on a thread of the queue's
  bool done = false;  // under the queue's mutex
};

// The chunks of a write, handed out in order to the threads and the writing
// thread, which takes them back in order and lets each go once written.
class ChunkQueue {
public:
  using Check = std::function<void(WriteChunk&)>;
  ChunkQueue(std::vector<WriteChunk>& chunks, Check check);
  ~ChunkQueue() { Stop(); }
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  // Chunk k once checked: checked here when no thread has taken it yet.
  WriteChunk& Take(std::size_t k);
  // Chunk k is written: its room goes to a later chunk, and a thread may
  // take one more.
  void Release(std::size_t k);

private:
  // Under `mutex_`. Fresh memory costs a page fault per page, in the
  // threads' turns at the process's memory map.
  void GiveRoom(WriteChunk& chunk) REQUIRES(mutex_);
  void Stop();
  static unsigned Run(void* queue);
  void Work();

  std::vector<WriteChunk>& chunks_;
  Check check_;
  platform::PlainMutex mutex_;
  platform::Condition ahead_;                     // a chunk was written, or the end
  platform::Condition done_;                      // a chunk was checked
  std::size_t next_ GUARDED_BY(mutex_) = 0;       // the first chunk no one has taken
  std::size_t written_ GUARDED_BY(mutex_) = 0;
  bool stop_ GUARDED_BY(mutex_) = false;
  // The room of chunks written.
  std::vector<std::pair<uint8_t*, std::size_t>> spare_ GUARDED_BY(mutex_);
  std::vector<std::unique_ptr<platform::Thread>> threads_;  // last: they use the rest
};

} // namespace vad_file
