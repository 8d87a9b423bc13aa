// The records of a long index body walked in parts.
//
// Threads: WalkRecordsInParts starts one platform::Thread for each part (at
// most kMaxWalkParts, no more than the processors; a part no thread could
// be made for is walked on the load's thread), and all of them have ended
// when it returns or throws. Each walks its own stretch through a reader of
// its own, then links its records to the part before, puts linked records
// in the load's lists and reads pieces of the rest.
// Shared, without a mutex: the PartsWalk (the run; the load's lists, which
// the parts write at places of their own once `prepared` says they are
// sized; the KUID slots, through atomic_ref), each WalkPart's fields, final
// once its `linked` is set and its records in the lists once `put` is, and
// the RestPieces (pieces claimed through `next_`, each published through
// its `read_` flag). Every hand-over is an atomic stored with release and
// loaded with acquire; a thread with nothing to do waits on that atomic.
#include "assetdb/PartsWalk.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <utility>
#include <vector>

#include "assetdb/IndexBytes.h"
#include "assetdb/KuidTable.h"
#include "assetdb/RecordWalk.h"
#include "assetdb/VADDatabaseFile.h"
#include "assetdb/VADDependencyTable.h"
#include "platform/os/CrashFile.h"
#include "platform/os/LargeRegion.h"
#include "platform/os/Thread.h"

using namespace vad_file;

namespace {

// Each part but the first guesses where a record starts in its stretch (the
// first place from which a few records in a row read whole) and walks on
// from there into the next stretch. A guess holds when the part before
// arrives on it exactly; from the first that does not, the records are
// walked again from where the part before arrived. The answer is always the
// one a single walk gives.

// Records that must read whole, one after another, for a guess.
constexpr uint32_t kGuessRecords = 4;
// The most bytes a guess reads, and the farthest it looks from the start of
// its stretch: a stretch of longer records, or of the blocks after the
// records, is left to the part before.
constexpr std::size_t kGuessBytes = 16 * 1024;
// The longest a part's window grows: a longer record is left to the walk
// that follows the parts. Past the last record, a length read from other
// bytes would have the window grow to the run's end.
constexpr std::size_t kPartWindow = 256 * 1024;
// The records of a part are put in the lists this many at a time.
constexpr std::size_t kPutChunk = 4096;

// The rest read in pieces by the part that found it, by the parts done
// walking and by the load's thread: no thread is started for it while the
// parts still walk.
class RestPieces {
public:
  explicit RestPieces(const RecordRun& run) : run_(run) {}

  // Hands out [at, run end) to be read, unless another part did so first.
  bool Publish(uint64_t at) {
    if (claimed_.exchange(true)) return false;
    rest_.at = at;
    rest_.size = static_cast<std::size_t>(run_.end - at);
    const std::size_t n = std::max<std::size_t>(rest_.size, 1);
    // On huge pages: the dependency table's index reads it all again.
    rest_.bytes = std::shared_ptr<uint8_t>(static_cast<uint8_t*>(platform::AllocateWrittenBlock(n)),
                                           [n](uint8_t* p) { platform::FreeWrittenBlock(p, n); });
    count_ = (rest_.size + kPiece - 1) / kPiece;
    read_.reset(new std::atomic<bool>[count_ + 1]);
    for (std::size_t k = 0; k <= count_; ++k) read_[k].store(false, std::memory_order_relaxed);
    published_.store(true, std::memory_order_release);
    return true;
  }
  // Reads a piece no one has taken yet; false when there is none.
  bool HelpOne() {
    if (!published_.load(std::memory_order_acquire)) return false;
    const std::size_t k = next_.fetch_add(1);
    if (k >= count_) return false;
    const std::size_t from = k * kPiece, n = std::min(kPiece, rest_.size - from);
    uint8_t* out = rest_.bytes.get() + from;
    platform::PopulateForWriting(out, n);
    if (!ReadUnscrambled(run_.bytes, rest_.at + from, out, n, run_.seed, run_.scrambled)) failed_.store(true);
    read_[k].store(true, std::memory_order_release);
    read_[k].notify_all();
    return true;
  }
  // Until `flag` is set, reads pieces, then sleeps.
  void HelpUntil(const std::atomic<bool>& flag) {
    while (!flag.load(std::memory_order_acquire))
      if (!HelpOne()) flag.wait(false, std::memory_order_acquire);
  }
  // The publisher's: finds the dependency block as the pieces are read,
  // reading them too, until all are read. A piece that could not be read
  // leaves no rest.
  void Finish() {
    const uint8_t* p = rest_.bytes.get();
    const std::size_t size = rest_.size;
    std::size_t a = 0, b = 0, d = 0;
    const bool found = TableLength(0, a) && (run_.version < kTableBSince || TableLength(a, b)) &&
                       VADDependencyTable::BlockLength(p + a + b, size - a - b, d,
                                                       [&](std::size_t n) { return Held(a + b + n) - (a + b); });
    Held(size);
    if (failed_.load()) {
      rest_.bytes.reset();
    } else if (found) {
      rest_.dependenciesAt = a + b;
      rest_.dependenciesLength = d;
    }
  }
  // Once the parts have ended: the rest, no bytes when none was read.
  RestRead& Done() { return rest_; }

private:
  // The bytes from the start of the rest that are read, at least `n` (no
  // more than the rest); reads pieces meanwhile.
  std::size_t Held(std::size_t n) {
    const std::size_t need = (std::min(n, rest_.size) + kPiece - 1) / kPiece;
    for (;;) {
      while (held_ < count_ && read_[held_].load(std::memory_order_acquire)) ++held_;
      if (held_ >= need) return std::min(rest_.size, held_ * kPiece);
      if (!HelpOne()) read_[held_].wait(false, std::memory_order_acquire);
    }
  }
  // The length of the replacement table at `from`, found as its bytes are
  // read.
  bool TableLength(std::size_t from, std::size_t& length) {
    return KuidTable::StoredLength(rest_.bytes.get() + from, rest_.size - from, length,
                                   [&](std::size_t n) { return Held(from + n) - from; });
  }

  static constexpr std::size_t kPiece = 256 * 1024;
  const RecordRun& run_;
  std::atomic<bool> claimed_{false};
  std::atomic<bool> published_{false};
  RestRead rest_;
  std::size_t count_ = 0;
  std::atomic<std::size_t> next_{0};
  // Whether each piece is read (failed or not).
  std::unique_ptr<std::atomic<bool>[]> read_;
  std::size_t held_ = 0;  // the publisher's: pieces read from the first on
  std::atomic<bool> failed_{false};
};

struct WalkPart;

// A part's list, in room the walk mapped for all parts before their threads
// started: a thread that maps its own waits on the others' page faults, and
// pages of 4 KB cost a fault each. The room holds as many records as the
// stretch can start; past it, or where no room could be mapped, the heap.
template <typename T>
class PartList {
public:
  void Place(T* room, std::size_t capacity) {
    data_ = room;
    capacity_ = capacity;
  }
  void push_back(T value) {
    if (size_ == capacity_) Grow();
    data_[size_++] = value;
  }
  std::size_t size() const { return size_; }
  const T* begin() const { return data_; }
  T back() const { return data_[size_ - 1]; }

private:
  void Grow() {
    std::vector<T> more(std::max<std::size_t>(capacity_ * 2, 64));
    std::copy(data_, data_ + size_, more.begin());
    heap_ = std::move(more);
    data_ = heap_.data();
    capacity_ = heap_.size();
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  std::vector<T> heap_;
};

// What the parts share: the run, the lists the records go to, the rest.
struct PartsWalk {
  const RecordRun& run;
  uint32_t count;
  std::vector<uint64_t>& kuids;
  std::vector<uint32_t>& starts;
  std::vector<uint32_t>& slots;
  RestPieces rest{run};
  std::vector<WalkPart>* parts = nullptr;
  // The lists are sized: the parts may write to them. Or not, `unsized`:
  // the load's thread failed to, and the parts put nothing.
  std::atomic<bool> prepared{false};
  std::atomic<bool> unsized{false};
  // A KUID was added to the slots twice.
  std::atomic<bool> twice{false};
};

struct WalkPart {
  PartsWalk* walk = nullptr;
  std::size_t number = 0;
  uint64_t from = 0;  // its stretch: [from, to)
  uint64_t to = 0;
  bool started = false;  // a first record was found in the stretch
  uint64_t first = 0;    // and where
  bool whole = false;    // the walk reached `to` with every record whole
  bool capped = false;   // it stopped at a record longer than its window takes
  PartList<uint64_t> kuids;
  // The start of each record walked, then where the walk stopped.
  PartList<uint32_t> starts;
  uint8_t* window = nullptr;  // kPartWindow bytes, or null: the reader's own
  // Its records follow those of the parts before, whose records all follow
  // one another: the first `take` went into the lists at `base`, and with
  // them the records `ended`.
  bool merged = false;
  std::size_t base = 0;
  std::size_t take = 0;
  bool ended = false;
  // Set once the fields above are final, and once the records are put.
  std::atomic<bool> linked{false};
  std::atomic<bool> put{false};
  // The records are put a chunk at a time, by whichever threads are free.
  std::size_t chunks = 0;
  std::atomic<std::size_t> nextChunk{0};
  std::atomic<std::size_t> chunksPut{0};
};

// The first place in [Position(), to) from which kGuessRecords records read
// whole, each as the writer writes one (bytes read from a place a few
// bytes off a record's start often make lengths that fit, seldom flags
// of 0 and 1), taken up to; false when there is none.
bool GuessRecordStart(WindowReader& w, uint32_t version, uint64_t to) {
  while (w.Position() < to) {
    if (w.Held() == 0 && !w.More()) return false;
    RecordReader in(w.Data(), w.Held());
    StoredKuid kuid;
    bool same = true;
    uint32_t unset = 0;
    uint32_t n = 0;
    while (n < kGuessRecords && CheckRecord(in, version, kuid, same, unset) && same) ++n;
    if (n == kGuessRecords) return true;
    // Cut short by what the window holds: tried again with more.
    if (!in.Ok() && w.Held() < kGuessBytes && w.More()) continue;
    w.Take(1);
  }
  return false;
}

// Walks the part's stretch. Where the walk ran into other bytes, in the
// second half of the body, says where: the records may end there. Else
// UINT64_MAX.
uint64_t WalkStretch(WalkPart& part) {
  const RecordRun& run = part.walk->run;
  WindowReader w(run.bytes, part.from, run.end, run.seed, run.scrambled, kNoReadAhead);
  if (part.window) w.UseRoom(part.window, kPartWindow);
  else w.LimitWindow(kPartWindow);
  if (part.number > 0 && !GuessRecordStart(w, run.version, std::min<uint64_t>(part.to, part.from + kGuessBytes)))
    return UINT64_MAX;
  part.started = true;
  part.first = w.Position();
  WalkNoting(w, UINT32_MAX, part.to, run.version, run.origin, part.kuids, part.starts);
  part.whole = w.Position() >= part.to;
  part.capped = !part.whole && w.Capped();
  const uint64_t at = w.Position();
  if (part.whole || w.Failed() || run.end - at > (run.end - run.begin) / 2) return UINT64_MAX;
  return at;
}

// Puts a chunk of a linked part's records in the lists, if one is left to
// take; false when none is.
bool PutSome(PartsWalk& walk) {
  for (WalkPart& part : *walk.parts) {
    if (!part.linked.load(std::memory_order_acquire) || part.nextChunk.load(std::memory_order_relaxed) >= part.chunks)
      continue;
    const std::size_t c = part.nextChunk.fetch_add(1);
    if (c >= part.chunks) continue;
    walk.rest.HelpUntil(walk.prepared);
    if (!walk.unsized.load()) {
      const std::size_t from = c * kPutChunk, to = std::min(part.take, from + kPutChunk);
      const auto at = static_cast<std::ptrdiff_t>(part.base + from);
      std::copy(part.kuids.begin() + from, part.kuids.begin() + to, walk.kuids.begin() + at);
      // The part the records end in gives where the last ends too.
      const std::size_t starts = to + (part.ended && to == part.take ? 1 : 0);
      std::copy(part.starts.begin() + from, part.starts.begin() + starts, walk.starts.begin() + at);
      if (!AddKuidSlots(walk.kuids.data(), part.base + from, part.base + to, walk.slots.data(), walk.slots.size(),
                        true))
        walk.twice.store(true);
    }
    if (part.chunksPut.fetch_add(1) + 1 == part.chunks) {
      part.put.store(true, std::memory_order_release);
      part.put.notify_all();
    }
    return true;
  }
  return false;
}

// Until `flag` is set, puts records and reads pieces of the rest, then
// sleeps.
void WorkUntil(PartsWalk& walk, const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire))
    if (!PutSome(walk) && !walk.rest.HelpOne()) flag.wait(false, std::memory_order_acquire);
}

void MarkLinked(WalkPart& part) {
  part.linked.store(true, std::memory_order_release);
  part.linked.notify_all();
}

// Once the part before is linked: whether this part's records follow the
// records before, and where they go in the lists. The threads free put
// them there.
void Link(WalkPart& part) {
  PartsWalk& walk = *part.walk;
  const WalkPart* before = part.number > 0 ? &(*walk.parts)[part.number - 1] : nullptr;
  if (before) WorkUntil(walk, before->linked);
  if (!before || (before->merged && !before->ended && before->whole && part.started &&
                  part.first == walk.run.origin + before->starts.back())) {
    part.base = before ? before->base + before->take : 0;
    part.take = std::min<std::size_t>(walk.count - part.base, part.kuids.size());
    part.ended = part.base + part.take == walk.count;
    part.merged = true;
    part.chunks = std::max<std::size_t>((part.take + kPutChunk - 1) / kPutChunk, 1);
  } else {
    part.put.store(true, std::memory_order_relaxed);
  }
  MarkLinked(part);
}

void WalkPartOf(WalkPart& part) {
  const uint64_t restAt = WalkStretch(part);
  // The rest is read while the other parts walk, in case the records end
  // here: the blocks after them are a small share of the body.
  RestPieces& rest = part.walk->rest;
  // The part that reads it links once it is read: the dependency block's
  // length is then found while the other parts link.
  if (restAt != UINT64_MAX && rest.Publish(restAt)) rest.Finish();
  Link(part);
  // Then puts what records are linked.
  while (PutSome(*part.walk) || rest.HelpOne()) {
  }
}

unsigned WalkPartThread(void* part) {
  WalkPartOf(*static_cast<WalkPart*>(part));
  return 0;
}


// The parts' windows and lists in one region on huge pages, mapped here
// before their threads start; without it each part's lists and window come
// from the heap.
class PartsRoom {
public:
  explicit PartsRoom(std::vector<WalkPart>& parts) {
    const auto round = [](std::size_t n) { return (n + 63) & ~std::size_t{63}; };
    // As many records as a stretch can start, and where the last ends.
    const auto records = [](const WalkPart& part) {
      return static_cast<std::size_t>((part.to - part.from) / kMinRecordBytes) + 1;
    };
    for (const WalkPart& part : parts)
      bytes_ += round(kPartWindow) + round(records(part) * sizeof(uint64_t)) +
                round((records(part) + 1) * sizeof(uint32_t));
    auto* at = static_cast<uint8_t*>(platform::MapLargeRegion(bytes_));
    if (at == nullptr) return;
    region_ = at;
    for (WalkPart& part : parts) {
      const std::size_t n = records(part);
      part.window = at;
      at += round(kPartWindow);
      part.kuids.Place(reinterpret_cast<uint64_t*>(at), n);
      at += round(n * sizeof(uint64_t));
      part.starts.Place(reinterpret_cast<uint32_t*>(at), n + 1);
      at += round((n + 1) * sizeof(uint32_t));
    }
  }
  ~PartsRoom() { platform::UnmapLargeRegion(region_, bytes_); }
  PartsRoom(const PartsRoom&) = delete;
  PartsRoom& operator=(const PartsRoom&) = delete;

private:
  void* region_ = nullptr;
  std::size_t bytes_ = 0;
};

// Once the parts are linked: true when their records are all in the lists,
// else the rest walked in one walk from where the last part that follows
// the ones before arrived. False at a damaged or cut record, or a KUID
// stored twice, as the single walk.
bool JoinParts(PartsWalk& walk) {
  std::vector<WalkPart>& part = *walk.parts;
  const WalkPart* last = nullptr;  // the last part merged
  for (std::size_t k = 0; k < part.size(); ++k) {
    WorkUntil(walk, part[k].linked);
    if (!part[k].merged) break;
    WorkUntil(walk, part[k].put);
    last = &part[k];
    if (last->ended) return !walk.twice.load();
    if (!last->whole && !last->capped) return false;
    if (!last->whole) break;
  }
  // A guess that did not hold, or none: the rest in one walk from where the
  // last part merged arrived.
  if (walk.twice.load()) return false;
  const RecordRun& run = walk.run;
  const std::size_t have = last->base + last->take;
  walk.kuids.resize(have);
  walk.starts.resize(have);
  WindowReader w(run.bytes, run.origin + last->starts.back(), run.end, run.seed, run.scrambled, run.readAheadFrom);
  return WalkNoting(w, walk.count - static_cast<uint32_t>(have), UINT64_MAX, run.version, run.origin, walk.kuids,
                    walk.starts) &&
         AddKuidSlots(walk.kuids, have, walk.slots);
}
} // namespace

// How many parts a run of `bytes` is walked in; 1 for a single walk. No
// more than the processors: parts waiting for one walk slower than one walk.
uint32_t vad_file::WalkParts(uint64_t bytes, uint64_t partBytes) {
  static const auto processors = static_cast<uint64_t>(std::max(1, platform::ProcessorCount()));
  const uint64_t part = std::max<uint64_t>(partBytes, 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(bytes / part, 1, std::min<uint64_t>(kMaxWalkParts, processors)));
}


// The first `count` records of `run` into `kuids`, `starts` (their starts,
// then where the last ends) and `slots`, walked in `parts` parts, each on a
// thread of its own; `meanwhile` runs here while they walk, and makes room
// for all three. False at a damaged or cut record, or a KUID stored twice,
// as the single walk.
bool vad_file::WalkRecordsInParts(const RecordRun& run, uint32_t count, uint32_t parts, std::vector<uint64_t>& kuids,
                                  std::vector<uint32_t>& starts, std::vector<uint32_t>& slots,
                                  RestRead& rest,
                                  const std::function<void()>& meanwhile) {
  PartsWalk walk{run, count, kuids, starts, slots};
  std::vector<WalkPart> part(parts);
  walk.parts = &part;
  const uint64_t length = run.end - run.begin;
  for (uint32_t k = 0; k < parts; ++k) {
    part[k].walk = &walk;
    part[k].number = k;
    part[k].from = run.begin + length * k / parts;
    part[k].to = k + 1 == parts ? run.end : run.begin + length * (k + 1) / parts;
  }
  PartsRoom room(part);
  bool whole;
  {
    // Room for all before any thread runs: a part left out of both would
    // never link, and the others would wait for it.
    std::vector<std::unique_ptr<platform::Thread>> threads;
    std::vector<uint32_t> here;  // parts no thread could be made for
    threads.reserve(parts);
    here.reserve(parts);
    uint32_t made = 0;  // the parts before it have a thread or are in `here`
    try {
      for (; made < parts; ++made) {
        auto thread = std::make_unique<platform::Thread>(&WalkPartThread, &part[made], true);
        if (thread->Valid()) threads.push_back(std::move(thread));
        else here.push_back(made);
      }
      meanwhile();
      walk.prepared.store(true, std::memory_order_release);
      walk.prepared.notify_all();
      for (const uint32_t k : here) WalkPartOf(part[k]);
      whole = JoinParts(walk);
    } catch (...) {
      // Out of memory here: the threads must still end before the parts go.
      // The lists are left alone, and the parts left to walk here, or that
      // no thread was made for, follow nothing.
      for (uint32_t k = made; k < parts; ++k) here.push_back(k);
      if (!walk.prepared.load()) {
        walk.unsized.store(true);
        walk.prepared.store(true, std::memory_order_release);
        walk.prepared.notify_all();
      }
      for (const uint32_t k : here) {
        if (part[k].linked.load()) continue;
        part[k].put.store(true);
        MarkLinked(part[k]);
      }
      throw;
    }
  }  // the threads end here
  RestRead& read = walk.rest.Done();
  if (whole && read.bytes && read.at == run.origin + starts.back()) rest = std::move(read);
  return whole;
}
