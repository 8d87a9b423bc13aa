#include "Vak/Bexlorn/CompressedFileFormat.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>

#include "Vak/Bexlorn/Archive.h"
#include "Vak/Bexlorn/BlockCoder.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/Thread.h"
#include "platform/os/CrashFile.h"
#include "platform/os/Condition.h"
#include "platform/os/PlainMutex.h"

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

// One call's parts, shared by its caller and the pool's threads.
struct Parts {
  Parts(std::size_t n, std::size_t wanted, const std::function<void(std::size_t, std::size_t)>& w)
      : count(n), helpersWanted(wanted), work(w), done(new std::atomic<bool>[n]) {
    for (std::size_t k = 0; k < n; ++k) done[k].store(false, std::memory_order_relaxed);
  }
  const std::size_t count;
  const std::size_t helpersWanted;
  const std::function<void(std::size_t, std::size_t)>& work;
  std::size_t rank = 0;     // set by the pool: the highest is taken first
  std::size_t helpers = 0;  // under the pool's lock
  bool dropped = false;     // a part threw on a thread that helped; under the pool's lock
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> finished{0};
  const std::unique_ptr<std::atomic<bool>[]> done;

  // The parts this thread works in, the innermost.
  static thread_local Parts* current;

  // Does part k, which this thread has taken.
  void Do(std::size_t k) {
    struct Inside {
      Parts* const outer;
      explicit Inside(Parts* parts) : outer(current) { current = parts; }
      ~Inside() { current = outer; }
    } inside(this);
    work(k, k + 1);
    done[k].store(true, std::memory_order_release);
    finished.fetch_add(1, std::memory_order_acq_rel);
  }

  // Takes and does the next parts until none is left; `after` runs after
  // each one.
  template <typename After>
  void Take(After after) {
    for (std::size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < count;) {
      Do(k);
      after();
    }
  }
};

thread_local Parts* Parts::current = nullptr;

// Threads kept for the program's life, one per processor beside the
// caller's own: starting one for each file would cost more than the work it
// takes. Calls from several threads share them; a thread that is free takes
// parts of the call first in line (FirstInLine's, then the newest, which is
// the one an earlier call waits on when it was made from inside that one).
// Never destroyed: the threads, idle between calls, end with the process
// instead of being woken and waited for at its exit.
class Pool {
public:
  static Pool& Get() {
    static Pool& pool = *new Pool;
    return pool;
  }

  std::size_t Count() const { return most_; }

  // Offers `parts` to the threads (made as they are first wanted); false
  // when there are none.
  bool Offer(Parts& parts) {
    platform::PlainMutexLock hold(lock_);
    while (helpers_.size() < std::min(most_, parts.helpersWanted)) {
      auto helper = std::make_unique<Helper>();
      helper->pool = this;
      helper->thread = std::make_unique<Thread>(&Pool::Loop, helper.get(), false);
      if (!helper->thread->Resume()) break;
      helpers_.push_back(std::move(helper));
    }
    if (helpers_.empty()) return false;
    // A call made inside a part of a call first in line is first in line
    // too, on whichever thread the part runs.
    const bool first = FirstInLine::here || (Parts::current && Parts::current->rank > kFirstInLine);
    parts.rank = ++offered_ + (first ? kFirstInLine : 0);
    if (parts.rank > highest_.load(std::memory_order_relaxed)) highest_.store(parts.rank, std::memory_order_release);
    open_.push_back(&parts);
    wake_.NotifyAll();
    return true;
  }

  // One part of the first call in line before the one this thread works in,
  // if one has a part left and room for a thread.
  bool HelpNewer() {
    // A call done here whole (too few pieces, or no thread to offer them
    // to) has no rank of its own: a first in line still helps no call below.
    const std::size_t above =
        std::max(Parts::current ? Parts::current->rank : 0, FirstInLine::here ? kFirstInLine : std::size_t{0});
    if (highest_.load(std::memory_order_acquire) <= above) return false;
    platform::PlainMutexLock hold(lock_);
    Parts* parts = FirstWanted(above);
    if (!parts) return false;
    ++parts->helpers;
    hold.Unlock();
    const std::size_t k = parts->next.fetch_add(1, std::memory_order_relaxed);
    bool threw = false;
    try {
      if (k < parts->count) parts->Do(k);
    } catch (...) {
      threw = true;  // its caller does it again, and meets what threw, once the others are done
    }
    hold.Lock();
    parts->dropped = parts->dropped || threw;
    Leave(*parts);
    return k < parts->count;
  }

  // Waits until every part of `parts` is done and no thread is on them; no
  // part is left to take. With `redo`, parts a thread that went away had
  // taken, or that threw on a thread that helped, are done here from their
  // start.
  void Close(Parts& parts, bool redo = true) {
    platform::PlainMutexLock hold(lock_);
    open_.erase(std::remove(open_.begin(), open_.end(), &parts), open_.end());
    std::size_t highest = 0;
    for (const Parts* open : open_) highest = std::max(highest, open->rank);
    highest_.store(highest, std::memory_order_release);
    bool lost = !redo;
    const auto settled = [&] {
      return parts.helpers == 0 &&
             (lost || parts.dropped || parts.finished.load(std::memory_order_acquire) == parts.count);
    };
    for (;;) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPollMilliseconds);
      while (!settled() && finished_.WaitUntil(lock_, deadline)) {
      }
      if (settled()) break;
      for (const auto& helper : helpers_)
        if (helper->on.load() == &parts && helper->thread->IsDone()) {
          helper->on = nullptr;
          --parts.helpers;
          lost = true;
        }
    }
    hold.Unlock();
    if (!redo) return;
    for (std::size_t k = 0; k < parts.count; ++k)
      if (!parts.done[k].load(std::memory_order_acquire)) parts.work(k, k + 1);
  }

private:
  struct Helper {
    Pool* pool = nullptr;
    std::atomic<Parts*> on{nullptr};  // under the pool's lock
    std::unique_ptr<Thread> thread;
  };
  // How often a wait looks whether a thread is still there.
  static constexpr unsigned long kPollMilliseconds = 50;

  Pool() : most_(static_cast<std::size_t>(std::max(1, platform::ProcessorCount())) - 1) {}

  static unsigned Loop(void* context) {
    auto& helper = *static_cast<Helper*>(context);
    Pool& pool = *helper.pool;
    platform::PlainMutexLock hold(pool.lock_);
    for (;;) {
      Parts* parts = nullptr;
      while ((parts = pool.FirstWanted(0)) == nullptr) pool.wake_.Wait(pool.lock_);
      ++parts->helpers;
      helper.on = parts;
      hold.Unlock();
      bool threw = false;
      try {
        parts->Take([] {});
      } catch (...) {
        threw = true;  // as in HelpNewer
      }
      hold.Lock();
      parts->dropped = parts->dropped || threw;
      helper.on = nullptr;
      pool.Leave(*parts);
    }
  }

  // A thread leaves `parts`; under lock_. A call that has room again wakes
  // an idle thread.
  void Leave(Parts& parts) REQUIRES(lock_) {
    if (--parts.helpers == 0) finished_.NotifyAll();
    if (parts.next.load(std::memory_order_relaxed) < parts.count) wake_.NotifyOne();
  }

  // The open call of the highest rank above `above` that has a part left
  // and room for a thread; under lock_.
  Parts* FirstWanted(std::size_t above) const REQUIRES(lock_) {
    Parts* first = nullptr;
    for (Parts* parts : open_)
      if (parts->rank > above && (!first || parts->rank > first->rank) && parts->helpers < parts->helpersWanted &&
          parts->next.load(std::memory_order_relaxed) < parts->count)
        first = parts;
    return first;
  }

  static constexpr std::size_t kFirstInLine = std::size_t{1} << 48;

  const std::size_t most_;
  platform::PlainMutex lock_;
  platform::Condition wake_;                     // parts offered
  platform::Condition finished_;                 // a call's last part done
  std::vector<Parts*> open_ GUARDED_BY(lock_);  // oldest first
  std::size_t offered_ GUARDED_BY(lock_) = 0;   // calls offered so far
  std::atomic<std::size_t> highest_{0};          // no call was offered with a higher rank
  std::vector<std::unique_ptr<Helper>> helpers_ GUARDED_BY(lock_);
};

} // namespace

bool HelpNewer() { return Pool::Get().HelpNewer(); }

thread_local bool FirstInLine::here = false;

void ForParts(std::size_t count, std::size_t least,
              const std::function<void(std::size_t first, std::size_t last)>& work, std::size_t spare,
              const std::function<bool(bool tail)>& aside) {
  Pool& pool = Pool::Get();
  const std::size_t most =
      std::min(pool.Count() + 1 - std::min(spare, pool.Count()), count / std::max<std::size_t>(least, 1));
  if (most < 2) {
    work(0, count);
    return;
  }
  // Every thread takes the next piece until none is left, so a thread that
  // starts late or meets slower pieces takes fewer, this one included.
  Parts parts(count, most - 1, work);
  if (!pool.Offer(parts)) {
    work(0, count);
    return;
  }
  // The calling thread, given `aside`, turns to it after each piece and at
  // the end. What throws here leaves once no other thread is on the parts.
  try {
    bool more = static_cast<bool>(aside);
    parts.Take([&] { more = more && aside(false); });
    while (more && aside(true)) {
    }
  } catch (...) {
    // The other threads take no more parts: none will be used.
    parts.next.store(parts.count, std::memory_order_relaxed);
    pool.Close(parts, false);
    throw;
  }
  pool.Close(parts);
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
