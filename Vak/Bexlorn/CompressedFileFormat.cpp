#include "Vak/Bexlorn/CompressedFileFormat.h"

#include <algorithm>
#include <cstring>
#include <atomic>
#include <memory>

#include "Vak/Bexlorn/Archive.h"
#include "Vak/Bexlorn/BlockCoder.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/Thread.h"
#include "platform/os/CrashFile.h"

namespace Vak::CompressedFile {

static_assert(kBlockBytes == BlockCoder::kBlockBytes, "a block is what the coder expands at most");

namespace {
constexpr uint16_t kStoredBit = 0x8000;
constexpr uint16_t kLengthMask = 0x7FFF;
} // namespace

void AppendHead(std::vector<uint8_t>& out, uint32_t length, uint32_t headBytes) {
  out.insert(out.end(), kMagic, kMagic + 4);
  if (headBytes == kShortHeadBytes) return;
  AppendLE32(out, kVersion);
  AppendLE32(out, length);
}

bool ParseHead(const uint8_t* bytes, uint32_t headBytes, uint32_t layerVersion, Head& out) {
  out = Head{};
  if (std::memcmp(bytes, kMagic, 4) != 0) return false;
  if (headBytes < kHeadBytes) {
    out.version = layerVersion;
    return true;
  }
  out.version = GetLE32(bytes + 4);
  out.lengthKnown = out.version > 256;
  if (out.lengthKnown) out.length = GetLE32(bytes + 8);
  return true;
}

bool ParseBlockWord(const uint8_t word[kBlockWordBytes], Block& out) {
  const uint16_t w = GetLE16(word);
  out.stored = (w & kStoredBit) != 0;
  out.payload = out.stored ? (w & kLengthMask) : w;
  out.span = out.stored ? out.payload : kBlockBytes;
  return out.payload > 0 && out.payload <= kBlockBytes;
}

uint32_t AppendBlock(std::vector<uint8_t>& out, const uint8_t* piece, uint32_t n, uint8_t* scratch) {
  const unsigned coded = BlockCoder::Code(scratch, piece, n);
  AppendLE16(out, static_cast<uint16_t>(coded == n ? (kStoredBit | coded) : coded));
  out.insert(out.end(), scratch, scratch + coded);
  return coded;
}

uint32_t ExpandBlock(const Block& block, const uint8_t* payload, uint8_t* out) {
  if (block.stored) {
    if (out != payload) std::memcpy(out, payload, block.payload);
    return block.payload;
  }
  const long expanded = BlockCoder::Expand(out, kBlockBytes, payload, block.payload);
  return expanded > 0 ? static_cast<uint32_t>(expanded) : 0;
}

namespace {

// Checks pieces[0, count); a coded piece k expands to content + k * kBlockBytes.
bool CheckPieces(const uint8_t* bytes, const Piece* pieces, std::size_t count, uint8_t* content, uint32_t* crcs) {
  for (std::size_t k = 0; k < count; ++k)
    if (!CheckPiece(bytes, pieces[k], content + k * kBlockBytes, crcs[k])) return false;
  return true;
}

// Pieces checked at once: the content they expand to is held meanwhile.
constexpr std::size_t kWindowPieces = 64;

// A thread kept for the life of the program: starting one for each file
// would cost more than the work it takes.
class Worker {
public:
  // Runs `job` on the thread, made at the first call; false (nothing started)
  // when there is no thread.
  bool Start(const std::function<void()>& job) {
    if (!thread_) {
      thread_ = std::make_unique<Thread>(&Worker::Loop, this, true);
      running_ = thread_->Resume();  // false: the thread could not be made
    }
    if (!running_ || thread_->IsDone()) return false;
    job_ = &job;
    ran_ = false;
    work_.Set();
    return true;
  }

  // Waits for the job Start began; runs it here if the thread ended first.
  void Finish() {
    while (!done_.Lock(kPollMilliseconds)) {
      if (thread_->IsDone()) {
        if (!ran_) (*job_)();
        break;
      }
    }
  }

  // Asks the thread to end once it is idle.
  void Quit() {
    if (!running_) return;
    quit_ = true;
    work_.Set();
  }

  ~Worker() {
    Quit();
    thread_.reset();
  }

private:
  // How often a wait looks whether the thread is still there.
  static constexpr unsigned long kPollMilliseconds = 50;

  static unsigned Loop(void* context) {
    auto* self = static_cast<Worker*>(context);
    for (;;) {
      self->work_.Lock(SyncObject::kInfinite);
      if (self->quit_) return 0;
      (*self->job_)();
      self->ran_ = true;
      self->done_.Set();
    }
  }

  WEvent work_, done_;
  std::atomic<bool> quit_{false}, ran_{false};
  bool running_ = false;
  const std::function<void()>* job_ = nullptr;
  std::unique_ptr<Thread> thread_;
};

// One worker per processor beside the caller's own. One caller at a time
// has them; another does all its work itself.
class Workers {
public:
  // Never destroyed: the threads, idle between calls, end with the process
  // instead of being woken and waited for at its exit.
  static Workers& Get() {
    static Workers& workers = *new Workers;
    return workers;
  }

  std::size_t Count() const { return workers_.size(); }
  bool Take() {
    bool idle = false;
    return taken_.compare_exchange_strong(idle, true);
  }
  void Give() { taken_ = false; }
  Worker& operator[](std::size_t i) { return workers_[i]; }

private:
  Workers() : workers_(static_cast<std::size_t>(std::max(1, platform::ProcessorCount())) - 1) {}

  std::vector<Worker> workers_;
  std::atomic<bool> taken_{false};
};

} // namespace

void ForParts(std::size_t count, std::size_t least,
              const std::function<void(std::size_t first, std::size_t last)>& work, std::size_t spare,
              const std::function<bool(bool tail)>& aside) {
  Workers& workers = Workers::Get();
  const std::size_t most =
      std::min(workers.Count() + 1 - std::min(spare, workers.Count()), count / std::max<std::size_t>(least, 1));
  if (most < 2 || !workers.Take()) {
    work(0, count);
    return;
  }
  // Every thread takes the next piece until none is left, so a thread that
  // starts late or meets slower pieces takes fewer, this one included.
  std::atomic<std::size_t> next{0};
  const std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]);
  for (std::size_t k = 0; k < count; ++k) done[k].store(false, std::memory_order_relaxed);
  // The calling thread, given `aside`, turns to it after each piece and at
  // the end.
  const auto take = [&](bool asides) {
    bool more = asides;
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      work(k, k + 1);
      done[k].store(true, std::memory_order_release);
      more = more && aside(false);
    }
    while (more && aside(true)) {
    }
  };
  const std::function<void()> job = [&] { take(false); };
  const std::size_t helpers = most - 1;
  std::vector<bool> started(helpers);
  for (std::size_t i = 0; i < helpers; ++i) started[i] = workers[i].Start(job);
  take(static_cast<bool>(aside));
  for (std::size_t i = 0; i < helpers; ++i)
    if (started[i]) workers[i].Finish();
  // A piece whose thread went away while on it is done again here.
  for (std::size_t k = 0; k < count; ++k)
    if (!done[k].load(std::memory_order_acquire)) work(k, k + 1);
  workers.Give();
}

bool CheckPiece(const uint8_t* bytes, const Piece& p, uint8_t* room, uint32_t& crc) {
  const uint8_t* payload = bytes + p.at + kBlockWordBytes;
  if (p.block.stored) {
    if (!BlockCoder::Stores(payload, p.n)) return false;
  } else if (BlockCoder::Expand(room, p.n, payload, p.block.payload) != long(p.n)) {
    return false;
  }
  crc = Archive::Crc::Update(0, p.block.stored ? payload : room, p.n);
  return true;
}

bool LayOut(const uint8_t* bytes, std::size_t n, uint32_t length, uint32_t headBytes, std::vector<Piece>& pieces) {
  pieces.clear();
  std::vector<uint8_t> head;
  AppendHead(head, length, headBytes);
  if (n < head.size() || std::memcmp(bytes, head.data(), head.size()) != 0) return false;
  pieces.reserve((length + kBlockBytes - 1) / kBlockBytes);
  std::size_t at = head.size();
  for (uint32_t done = 0; done < length;) {
    Piece p{at, {}, std::min(kBlockBytes, length - done)};
    if (n - at < kBlockWordBytes || !ParseBlockWord(bytes + at, p.block)) return false;
    at += kBlockWordBytes;
    // The writer stores a piece exactly when coding did not shorten it.
    if (n - at < p.block.payload || (p.block.stored ? p.block.payload != p.n : p.block.payload >= p.n)) return false;
    pieces.push_back(p);
    at += p.block.payload;
    done += p.n;
  }
  return at == n;
}

bool IsWrittenForm(const uint8_t* bytes, std::size_t n, uint32_t length, uint32_t headBytes, const PieceSink& piece) {
  std::vector<Piece> pieces;
  if (!LayOut(bytes, n, length, headBytes, pieces)) return false;

  // Kept for the next call: fresh memory costs a page fault per 4 KB.
  thread_local std::vector<uint8_t> window;
  window.resize(std::max(window.size(), std::min(pieces.size(), kWindowPieces) * kBlockBytes));
  uint8_t* const content = window.data();
  for (std::size_t first = 0; first < pieces.size(); first += kWindowPieces) {
    const std::size_t count = std::min(kWindowPieces, pieces.size() - first);
    const Piece* window = pieces.data() + first;
    uint32_t crcs[kWindowPieces];
    std::atomic<bool> ok{true};
    ForParts(count, kLeastChecks, [&](std::size_t from, std::size_t to) {
      if (!CheckPieces(bytes, window + from, to - from, content + from * kBlockBytes, crcs + from)) ok = false;
    });
    if (!ok) return false;
    for (std::size_t k = 0; k < count; ++k) {
      const Piece& p = window[k];
      const uint8_t* block = bytes + p.at;
      piece(p.block.stored ? block + kBlockWordBytes : content + k * kBlockBytes, p.n, block,
            kBlockWordBytes + p.block.payload, crcs[k]);
    }
  }
  return true;
}

} // namespace Vak::CompressedFile
