#include "assetdb/IndexBytes.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/os/Thread.h"

using namespace vad_file;

namespace {
constexpr std::size_t kPiece = 512 * 1024;
constexpr std::size_t kRoom = 64 * 1024;
} // namespace

bool FileBytes::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) {
  std::size_t got = 0;
  return file_.ReadAt(static_cast<int64_t>(offset), out, n, got) == platform::Error::None && got == n;
}

bool MemoryBytes::ReadAt(uint64_t offset, uint8_t* out, std::size_t n) {
  if (offset < start_ || offset - start_ > bytes_.Size() || n > bytes_.Size() - (offset - start_)) return false;
  if (n) std::memcpy(out, bytes_.Data() + (offset - start_), n);
  return true;
}

bool vad_file::ReadUnscrambled(IndexBytes& bytes, uint64_t offset, uint8_t* out, std::size_t n, uint32_t seed,
                               bool scrambled) {
  if (!bytes.ReadAt(offset, out, n)) return false;
  if (scrambled) TStreamObfuscated::UnscrambleBlock(static_cast<uint32_t>(offset), out, static_cast<uint32_t>(n), seed);
  return true;
}

namespace {

struct RunPiece {
  IndexBytes* bytes;
  uint64_t offset;
  uint8_t* out;
  std::size_t n;
  uint32_t seed;
  bool scrambled;
  bool read = false;
};

unsigned ReadRunPiece(void* context) {
  auto& piece = *static_cast<RunPiece*>(context);
  platform::PopulateForWriting(piece.out, piece.n);
  piece.read = ReadUnscrambled(*piece.bytes, piece.offset, piece.out, piece.n, piece.seed, piece.scrambled);
  return 0;
}

} // namespace

bool vad_file::ReadRun(IndexBytes& bytes, uint64_t offset, uint8_t* out, std::size_t n, uint32_t seed, bool scrambled) {
  constexpr std::size_t kRunPiece = 512 * 1024;
  constexpr std::size_t kMaxRunPieces = 8;
  const std::size_t count = std::clamp<std::size_t>(n / kRunPiece, 1, kMaxRunPieces);
  std::vector<RunPiece> pieces;
  pieces.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    const std::size_t from = n * k / count, to = n * (k + 1) / count;
    pieces.push_back({&bytes, offset + from, out + from, to - from, seed, scrambled});
  }
  {
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (std::size_t k = 1; k < count; ++k) {
      auto thread = std::make_unique<platform::Thread>(&ReadRunPiece, &pieces[k], true);
      if (thread->Valid()) threads.push_back(std::move(thread));
      else ReadRunPiece(&pieces[k]);
    }
    ReadRunPiece(&pieces[0]);
  }  // the threads end here
  return std::all_of(pieces.begin(), pieces.end(), [](const RunPiece& piece) { return piece.read; });
}

// A piece of a run read ahead, with room before its bytes, where the walker
// puts what it had not finished of the piece before.
struct vad_file::FeedPiece {
  std::unique_ptr<uint8_t[]> bytes{new uint8_t[kRoom + kPiece]};
  std::size_t size = 0;
  bool read = false;
  // One more than the number of the piece it holds, once that is read.
  std::atomic<uint64_t> ready{0};
  uint8_t* Data() { return bytes.get() + kRoom; }
};

// A run of an index body read and unscrambled a piece at a time on two
// threads of its own, a few pieces ahead of the one who walks it: one
// thread reads and unscrambles slower than the walk goes, two keep up with
// it. Each piece has room before its bytes, where the walker puts what it
// had not finished of the piece before.
class vad_file::PieceFeed {
public:
  using Piece = FeedPiece;

  PieceFeed(IndexBytes& bytes, uint64_t begin, uint64_t end, uint32_t seed, bool scrambled)
      : bytes_(bytes), begin_(begin), end_(end), seed_(seed), scrambled_(scrambled),
        count_((end - begin + kPiece - 1) / kPiece), first_(&Run, this, true), second_(&Run, this, true) {}
  ~PieceFeed() {
    stop_.store(true);
    freed_.fetch_add(kPieces);
    freed_.notify_all();
  }
  // One thread that started reads the whole run.
  bool Started() const { return first_.Valid() || second_.Valid(); }

  // The next piece, in order, once it is read; null after the last one.
  // A piece not read ends the run.
  Piece* Next() {
    if (taken_ == count_) return nullptr;
    Piece& piece = pieces_[taken_ % kPieces];
    for (uint64_t ready; (ready = piece.ready.load(std::memory_order_acquire)) != taken_ + 1;) piece.ready.wait(ready);
    ++taken_;
    return &piece;
  }
  // Hands the oldest piece Next gave back to be filled again.
  void Done() {
    freed_.fetch_add(1, std::memory_order_release);
    freed_.notify_all();
  }
private:
  static constexpr std::size_t kPieces = 4;

  static unsigned Run(void* self) {
    auto* feed = static_cast<PieceFeed*>(self);
    feed->Fill();
    return 0;
  }
  // Each thread takes the next piece no one has taken. Counters rather than
  // the platform's waitable objects: a hand-over costs a system call only
  // when the other side sleeps.
  void Fill() {
    for (;;) {
      const uint64_t k = claimed_.fetch_add(1);
      if (k >= count_) return;
      for (uint64_t freed; k >= (freed = freed_.load(std::memory_order_acquire)) + kPieces && !stop_.load();)
        freed_.wait(freed);
      if (stop_.load()) return;
      Piece& piece = pieces_[k % kPieces];
      const uint64_t at = begin_ + k * kPiece;
      piece.size = static_cast<std::size_t>(std::min<uint64_t>(kPiece, end_ - at));
      piece.read = ReadUnscrambled(bytes_, at, piece.Data(), piece.size, seed_, scrambled_);
      const bool read = piece.read;
      piece.ready.store(k + 1, std::memory_order_release);
      piece.ready.notify_one();
      if (!read) return;
    }
  }

  IndexBytes& bytes_;
  uint64_t begin_;
  uint64_t end_;
  uint32_t seed_;
  bool scrambled_;
  uint64_t count_;
  uint64_t taken_ = 0;
  Piece pieces_[kPieces];
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> claimed_{0};  // pieces a thread has taken to read
  std::atomic<uint64_t> freed_{0};    // pieces given back
  // Last: they start once the rest is made, and end first.
  platform::Thread first_;
  platform::Thread second_;
};

WindowReader::WindowReader(IndexBytes& bytes, uint64_t begin, uint64_t end, uint32_t seed, bool scrambled,
                           uint64_t readAheadFrom)
    : bytes_(bytes), next_(begin), end_(end), seed_(seed), scrambled_(scrambled) {
  if (end > begin && end - begin >= readAheadFrom) {
    feed_ = std::make_unique<PieceFeed>(bytes, begin, end, seed, scrambled);
    if (!feed_->Started()) feed_.reset();
  }
  // No bigger than the run: a small index would pay for zeroing pages it never uses.
  if (!feed_) windowBytes_ = static_cast<std::size_t>(std::min<uint64_t>(kWindow, end > begin ? end - begin : 0));
}

WindowReader::~WindowReader() {
  if (piece_) feed_->Done();
}

bool WindowReader::PassTaken() {
  if (!sink_ || passed_ == taken_) return true;
  if (!sink_(base_ + passed_, taken_ - passed_)) {
    failed_ = true;
    return false;
  }
  passed_ = taken_;
  return true;
}

bool WindowReader::More() {
  if (next_ >= end_ || failed_ || !PassTaken()) return false;
  if (feed_) return MoreFromFeed();
  if (window_ == nullptr) {
    owned_.resize(windowBytes_);
    window_ = owned_.data();
  }
  if (taken_ > 0) {
    std::memmove(window_, window_ + taken_, Held());
    held_ -= taken_;
    taken_ = 0;
    passed_ = 0;
  }
  if (held_ == windowBytes_) {
    if (windowBytes_ >= limit_) {
      capped_ = true;
      return false;
    }
    owned_.resize(windowBytes_ * 2);
    window_ = owned_.data();
    windowBytes_ = owned_.size();
  }
  base_ = window_;
  const auto n = static_cast<std::size_t>(std::min<uint64_t>(windowBytes_ - held_, end_ - next_));
  uint8_t* at = window_ + held_;
  if (!ReadUnscrambled(bytes_, next_, at, n, seed_, scrambled_)) {
    failed_ = true;
    return false;
  }
  next_ += n;
  held_ += n;
  return true;
}

bool WindowReader::CopyRest(uint8_t* out) {
  if (failed_ || !PassTaken()) return false;
  const std::size_t held = Held();
  if (held) std::memcpy(out, Data(), held);
  out += held;
  Take(held);
  if (feed_) {
    // The thread reads and unscrambles on to the end while the pieces it
    // read are copied.
    if (piece_) feed_->Done();
    piece_ = nullptr;
    while (FeedPiece* piece = feed_->Next()) {
      const bool read = piece->read;
      if (read) std::memcpy(out, piece->Data(), piece->size);
      out += piece->size;
      next_ += piece->size;
      feed_->Done();
      if (!read) {
        failed_ = true;
        return false;
      }
    }
  }
  const auto n = static_cast<std::size_t>(end_ - next_);
  if (n && !ReadUnscrambled(bytes_, next_, out, n, seed_, scrambled_)) {
    failed_ = true;
    return false;
  }
  next_ = end_;
  held_ = taken_ = passed_ = 0;
  return true;
}

// What is held and not taken goes in front of the next piece, in the room
// it has there, or, when longer, into the window with the piece after it.
bool WindowReader::MoreFromFeed() {
  FeedPiece* piece = feed_->Next();
  if (!piece || !piece->read) {
    if (piece) feed_->Done();
    failed_ = true;
    return false;
  }
  const std::size_t left = Held();
  if (left <= kRoom) {
    uint8_t* to = piece->Data() - left;
    if (left) std::memcpy(to, Data(), left);
    base_ = to;
  } else {
    if (base_ != owned_.data()) owned_.assign(Data(), Data() + left);
    else std::memmove(owned_.data(), Data(), left);
    owned_.resize(left + piece->size);
    std::memcpy(owned_.data() + left, piece->Data(), piece->size);
    base_ = owned_.data();
  }
  // The oldest piece goes back first: the feed fills them in turn.
  if (piece_) feed_->Done();
  piece_ = base_ == owned_.data() ? nullptr : piece;
  if (!piece_) feed_->Done();
  held_ = left + piece->size;
  taken_ = 0;
  passed_ = 0;
  next_ += piece->size;
  return true;
}
