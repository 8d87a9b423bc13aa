#pragma once
// The bytes of the index file on their way in and out: where a body being
// read lies (the file, its handle kept open, or a copy in memory), a run of
// it unscrambled a window at a time (read ahead on threads of its own when
// it is long), and the scrambled stream the blocks are written to. What the
// bytes mean is VADDatabaseFile.cpp's.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "assetdb/VADRecordFields.h"
#include "content/DynamicBuffer.h"
#include "content/TStream.h"
#include "content/TStreamObfuscated.h"
#include "platform/os/File.h"
#include "platform/os/LargeBuffer.h"

namespace vad_file {

// Where the bytes of an index being read lie, for reading again after the
// load: the file itself (its handle kept open) or a copy in memory. Offsets
// are positions in the stream the index was read from.
class IndexBytes {
public:
  virtual ~IndexBytes() = default;
  // All `n` bytes at `offset`, or false.
  virtual bool ReadAt(uint64_t offset, uint8_t* out, std::size_t n) = 0;
  // Whether these are the bytes of the file `path` names.
  virtual bool IsFile(const char*) const { return false; }
};

class FileBytes final : public IndexBytes {
public:
  explicit FileBytes(platform::File file) : file_(std::move(file)) {}
  bool ReadAt(uint64_t offset, uint8_t* out, std::size_t n) override;
  bool IsFile(const char* path) const override { return file_.IsNamedBy(path); }

private:
  platform::File file_;
};

// The bytes of a stream from `start` on.
class MemoryBytes final : public IndexBytes {
public:
  MemoryBytes(uint64_t start, std::size_t size) : start_(start), bytes_(size) {}
  uint8_t* Data() { return bytes_.Data(); }
  bool ReadAt(uint64_t offset, uint8_t* out, std::size_t n) override;

private:
  uint64_t start_;
  platform::LargeBuffer bytes_;
};

// The `n` bytes at `offset` into `out`, unscrambled (`out` fresh memory,
// its pages mapped here): a long run in a few pieces on threads of their
// own. False when a read fails.
bool ReadRun(IndexBytes& bytes, uint64_t offset, uint8_t* out, std::size_t n, uint32_t seed, bool scrambled);

// Reads `n` bytes at `offset` and unscrambles them where the body is
// scrambled; false when the read fails.
bool ReadUnscrambled(IndexBytes& bytes, uint64_t offset, uint8_t* out, std::size_t n, uint32_t seed, bool scrambled);

class PieceFeed;
struct FeedPiece;

// A reader's `readAheadFrom` that never reads ahead.
constexpr uint64_t kNoReadAhead = UINT64_MAX;

// The run [begin, end) of an index body, unscrambled a window at a time: the
// records are checked, made or written back without the whole file in
// memory, each window unscrambled while it is in the cache. A run at least
// `readAheadFrom` long is read ahead on two threads of its own (PieceFeed).
class WindowReader {
public:
  WindowReader(IndexBytes& bytes, uint64_t begin, uint64_t end, uint32_t seed, bool scrambled,
               uint64_t readAheadFrom);
  ~WindowReader();
  WindowReader(const WindowReader&) = delete;
  WindowReader& operator=(const WindowReader&) = delete;

  // The bytes loaded and not yet taken.
  const uint8_t* Data() const { return base_ + taken_; }
  std::size_t Held() const { return held_ - taken_; }
  void Take(std::size_t n) { taken_ += n; }
  // The stream position of Data().
  uint64_t Position() const { return next_ - Held(); }
  bool Failed() const { return failed_; }

  // Bytes taken go to `sink` before the window lets them go, and at
  // PassTaken; the sink may change them. A sink that fails fails the read.
  void SetSink(std::function<bool(uint8_t*, std::size_t)> sink) { sink_ = std::move(sink); }
  bool PassTaken();

  // Loads more after what is held (the window grows when what is held fills
  // it); false at the run's end or when the read fails.
  bool More();
  // The window grows no longer than `bytes`; More then says false, and
  // Capped true, where it would have to.
  void LimitWindow(std::size_t bytes) { limit_ = bytes; }
  // Before the first More, for a reader without read-ahead: the window is
  // `room`, which the caller keeps, and grows no longer than it.
  void UseRoom(uint8_t* room, std::size_t bytes) {
    window_ = room;
    windowBytes_ = bytes;
    limit_ = bytes;
    base_ = room;
  }
  bool Capped() const { return capped_; }
  // At least `n` bytes held, unless the run ends sooner.
  bool Hold(std::size_t n) {
    while (Held() < n)
      if (!More()) return false;
    return true;
  }
  // Puts the rest of the run, from Position() to its end, in `out`: what
  // is held or read ahead is copied, the rest read there straight.
  bool CopyRest(uint8_t* out);

private:
  bool MoreFromFeed();

  static constexpr std::size_t kWindow = 256 * 1024;
  IndexBytes& bytes_;
  uint64_t next_;
  uint64_t end_;
  uint32_t seed_;
  bool scrambled_;
  bool failed_ = false;
  bool capped_ = false;
  std::size_t limit_ = SIZE_MAX;
  // The window: room of the caller's, or owned_ once made (at the first
  // More, so that room given before costs nothing).
  uint8_t* window_ = nullptr;
  std::size_t windowBytes_ = 0;
  std::vector<uint8_t> owned_;
  // Where the held bytes lie: the window or the piece being walked.
  uint8_t* base_ = nullptr;
  std::unique_ptr<PieceFeed> feed_;
  FeedPiece* piece_ = nullptr;  // the piece base_ lies in
  std::size_t held_ = 0;
  std::size_t taken_ = 0;
  std::size_t passed_ = 0;  // taken bytes handed to the sink
  std::function<bool(uint8_t*, std::size_t)> sink_;
};

// Where the blocks are written: small fields through a memory stream, long
// runs (the records) straight into the scrambled file after what the memory
// stream holds.
class BodyOut {
public:
  explicit BodyOut(TStreamObfuscated& file) : file_(file), bytes_(4096), stream_(&bytes_) {}

  TStream& Stream() { return stream_; }
  // The file itself, after what the memory stream holds: for a block of a
  // few long runs, which the memory stream would only copy. A failed write
  // leaves its error on the file, which the writer checks at the end.
  TStream& File() {
    Drain();
    return file_;
  }
  bool Put(const uint8_t* data, uint32_t n) { return Drain() && file_.WriteBytes(data, n) == n; }
  // Put, for bytes the caller is done with: they are scrambled where they lie.
  bool PutInPlace(uint8_t* data, uint32_t n) { return Drain() && file_.WriteInPlace(data, n) == n; }
  // Moves what the memory stream holds into the file once it holds enough.
  bool DrainIfFull() { return bytes_.Size() < kDrainBytes || Drain(); }
  bool Drain() {
    const uint32_t n = bytes_.Size();
    if (n == 0) return true;
    const bool ok = file_.WriteInPlace(bytes_.Data(), n) == n;
    bytes_.SetSize(0);
    bytes_.SetPosition(0);
    return ok;
  }

private:
  static constexpr uint32_t kDrainBytes = 256 * 1024;

  TStreamObfuscated& file_;
  DynamicBuffer bytes_;
  TBuffer stream_;
};

// Records encoded into plain memory, scrambled into the file a batch at a
// time.
class RecordBatches {
public:
  explicit RecordBatches(BodyOut& out) : out_(out), writer_(batch_) { batch_.reserve(kBatchBytes + 4096); }
  RecordWriter& Writer() { return writer_; }
  // What the writer wrote so far, to change in place.
  uint8_t* Bytes() { return batch_.data(); }
  void FlushIfFull() {
    if (writer_.Size() >= kBatchBytes) Flush();
  }
  bool Flush() {
    const auto n = static_cast<uint32_t>(writer_.Restart());
    ok_ = out_.PutInPlace(batch_.data(), n) && ok_;
    return ok_;
  }

private:
  static constexpr std::size_t kBatchBytes = 256 * 1024;
  BodyOut& out_;
  std::vector<uint8_t> batch_;
  RecordWriter writer_;
  bool ok_ = true;
};

} // namespace vad_file
