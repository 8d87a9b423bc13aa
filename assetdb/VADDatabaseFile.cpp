#include "assetdb/VADDatabaseFile.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/Sync.h"
#include "platform/os/CrashFile.h"
#include "platform/os/File.h"
#include "platform/os/LargeBuffer.h"
#include "platform/os/LargeRegion.h"
#include "platform/os/Thread.h"
#include "assetdb/IndexBytes.h"
#include "assetdb/KuidBaseFile.h"
#include "assetdb/KuidTable.h"
#include "assetdb/PersistentRecordList.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDependencyTable.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADLog.h"
#include "assetdb/VADRecordFields.h"
#include "assetdb/VADServices.h"
#include "content/ACSFile.h"
#include "content/AppGlobals.h"
#include "content/TStream.h"
#include "content/TStreamObfuscated.h"
#include "content/VelmarEx.h"

using namespace vad_file;

namespace {

// ---- field helpers ----

void WriteBool(TStream& out, bool value) { out.WriteByte(value ? 1 : 0); }

void WriteFloat(TStream& out, float value) { out.WriteInt(std::bit_cast<uint32_t>(value)); }

// Reads of one stream that stop at its end: every length is checked against
// the bytes left before anything is taken from the stream, and a short read
// leaves the stream's error set.
class Reader {
public:
  Reader(TStream& stream, uint32_t end) : s(stream), end_(end) {}

  uint32_t Left() {
    const uint32_t at = s.Tell();
    return at < end_ ? end_ - at : 0;
  }
  bool Ok() const { return s.GetError() == 0 && !bad_; }
  void Fail() { bad_ = true; }

  bool Bool() { return s.ReadByte() != 0; }
  uint32_t U32() { return s.ReadInt(); }
  int64_t I64() { return static_cast<int64_t>(s.ReadInt64()); }
  float Float() { return std::bit_cast<float>(s.ReadInt()); }
  KUID Kuid() { return s.ReadKUID(); }
  // A length beyond the bytes left marks the read failed and takes nothing.
  template <typename Text, typename ReadFn> void TextOf(Text& out, ReadFn read) {
    const uint32_t n = s.ReadInt();
    if (s.GetError() != 0) return;
    if (n > Left()) {
      Fail();
      return;
    }
    s.SeekBuffered(-4, TStream::kCurrent);
    (s.*read)(out);
  }
  void String(Vak::String& out) { TextOf(out, &TStream::ReadString); }
  void PString(Vak::PString& out) { TextOf(out, &TStream::ReadPString); }
  void Skip(uint32_t n) {
    if (n > Left()) {
      Fail();
      return;
    }
    s.SeekBuffered(n, TStream::kCurrent);
  }
  // A chunk tree in the binary chunk form; null when it holds none.
  ACSChunkPtr Tree() {
    auto* file = new TDBBinaryFile;
    MPHandle keep(file);  // the root's nodes hold it from here on
    file->Read(s);
    ACSChunkPtr root = file->GetRoot();
    return root.IsNull() ? ACSChunkPtr() : ACSChunk::AsContainer(root.Get());
  }

  TStream& s;

private:
  uint32_t end_;
  bool bad_ = false;
};

// ---- the network blocks, when no network code is installed ----
// Their layouts belong to the download station; without it the file still
// carries empty blocks, and a stored block is read past.

void WriteEmptyUserNames(TStream& out) {
  out.WriteInt(0);  // version
  out.WriteInt(0);  // count
}

bool SkipUserNames(Reader& in) {
  if (in.U32() != 0) return false;
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 12) return false;
  Vak::PString name;
  for (uint32_t i = 0; i < count && in.Ok(); ++i) {
    in.PString(name);
    in.Skip(8);
  }
  return in.Ok();
}

void WriteEmptyStation(TStream& out) {
  out.WriteInt(1);  // version
  out.WriteString(Vak::String());
  out.WriteInt64(0);
  out.WriteInt(0);
}

void SkipStation(Reader& in) {
  if (in.U32() != 1) return;
  Vak::String last;
  in.String(last);
  in.Skip(8);
  const uint32_t count = in.U32();
  if (!in.Ok() || count > in.Left() / 4) return;
  Vak::PString url;
  for (uint32_t i = 0; i < count && in.Ok(); ++i) in.PString(url);
}

// The table of stored KUIDs a kept index finds its records by: the
// positions of `kuids` in an open table, a power of two long.
constexpr uint32_t kFreeSlot = UINT32_MAX;

std::size_t SlotOf(StoredKuid kuid, std::size_t slots) {
  const uint64_t h = (kuid ^ (kuid >> 29)) * 0x9E3779B97F4A7C15ull;
  return (h >> 20) & (slots - 1);
}

// Makes `slots` a table for `count` KUIDs, every slot free.
void PrepareKuidSlots(std::size_t count, std::vector<uint32_t>& slots) {
  std::size_t n = 16;
  while (n < count * 2) n <<= 1;
  platform::ReservePopulated(slots, n);
  slots.assign(n, kFreeSlot);
}

// Adds kuids[from, to) to the `n` slots; false when one of them is there
// already. `shared`: other threads add theirs at the same time, each
// KUID written before its slot is taken.
bool AddKuidSlots(const uint64_t* kuids, std::size_t from, std::size_t to, uint32_t* slots, std::size_t n,
                  bool shared) {
  // The slots of KUIDs a few on are asked for early: each is a miss in a
  // table of a megabyte.
  constexpr std::size_t kAhead = 8;
  for (auto i = static_cast<uint32_t>(from); i < to; ++i) {
    if (i + kAhead < to) __builtin_prefetch(slots + SlotOf(kuids[i + kAhead], n), 1);
    const StoredKuid kuid = kuids[i];
    for (std::size_t at = SlotOf(kuid, n);; at = (at + 1) & (n - 1)) {
      uint32_t taken;
      if (!shared) {
        taken = slots[at];
        if (taken == kFreeSlot) {
          slots[at] = i;
          break;
        }
      } else {
        std::atomic_ref<uint32_t> slot(slots[at]);
        taken = slot.load(std::memory_order_acquire);
        if (taken == kFreeSlot &&
            slot.compare_exchange_strong(taken, i, std::memory_order_release, std::memory_order_acquire))
          break;
      }
      if (kuids[taken] == kuid) return false;
    }
  }
  return true;
}

bool AddKuidSlots(const std::vector<uint64_t>& kuids, std::size_t from, std::vector<uint32_t>& slots) {
  return AddKuidSlots(kuids.data(), from, kuids.size(), slots.data(), slots.size(), false);
}

// Fills `slots` for `kuids`; false when two of the KUIDs are equal.
bool FillKuidSlots(const std::vector<uint64_t>& kuids, std::vector<uint32_t>& slots) {
  PrepareKuidSlots(kuids.size(), slots);
  return AddKuidSlots(kuids, 0, slots);
}

// The position of `kuid` in `kuids`; kuids.size() when it is not there.
uint32_t KuidPosition(const std::vector<uint64_t>& kuids, const std::vector<uint32_t>& slots, StoredKuid kuid) {
  const std::size_t n = slots.size();
  if (n == 0) return static_cast<uint32_t>(kuids.size());
  for (std::size_t at = SlotOf(kuid, n);; at = (at + 1) & (n - 1)) {
    const uint32_t i = slots[at];
    if (i == kFreeSlot) return static_cast<uint32_t>(kuids.size());
    if (kuids[i] == kuid) return i;
  }
}

StoredKuid StoredKuidOf(const KUID& kuid) {
  uint32_t packed, contentWord;
  kuid.Pack(packed, contentWord);
  return uint64_t{packed} << 32 | contentWord;
}

// A record as a load makes it from its checked bytes: alone, in the whole
// make or for a write, the same record.
void MakeStored(RecordReader& in, uint32_t v, uint32_t generation, TextCache& texts, VADAssetInfo& r) {
  ReadRecord(in, v, generation, texts, r);
  r.DeferKeywords();
  r.DropStrayArchiveBits();
}

// Hands each of `count` records, i = 0, 1, ..., to check(reader from the
// record's start, i), which reads the record and says whether it is sound.
// A record that runs past what the window holds leaves the reader failed
// and is given again with more. False at a damaged or cut record, or when
// `check` says no for another reason.
template <typename Check> bool WalkRecords(WindowReader& w, uint32_t count, Check&& check) {
  // A record's texts are found one length after another, each step waiting
  // on the one before: the bytes a few records on are asked for early, so
  // the walk does not wait on memory at each new line. By stream position,
  // which holds when the window moves.
  constexpr std::size_t kAhead = 2048, kLine = 64;
  uint64_t fetched = 0;
  for (uint32_t i = 0; i < count; ++i) {
    for (;;) {
      const uint64_t at = w.Position();
      const uint64_t ahead = at + std::min(w.Held(), kAhead);
      for (fetched = std::max(fetched, at); fetched < ahead; fetched += kLine)
        __builtin_prefetch(w.Data() + (fetched - at));
      RecordReader in(w.Data(), w.Held());
      if (check(in, i)) {
        w.Take(in.Offset(w.Data()));
        break;
      }
      if (in.Ok() || !w.More()) return false;
    }
  }
  return true;
}

// The record count at the start of a records block; false when the block
// cannot hold that many.
bool ReadRecordCount(WindowReader& w, uint64_t end, uint32_t& count) {
  if (!w.Hold(4)) return false;
  count = Vak::GetLE32(w.Data());
  w.Take(4);
  return count <= (end - w.Position()) / kMinRecordBytes;
}

// The next `count` records of `w`, up to the first that starts at or past
// `to`, into `kuids` and `starts` (where each starts, counted from `origin`,
// then where the walk stopped); false when a record is damaged or cut, or
// one starts at `to` before `count` are walked.
template <typename Kuids, typename Starts>
bool WalkNoting(WindowReader& w, uint32_t count, uint64_t to, uint32_t version, uint64_t origin, Kuids& kuids,
                Starts& starts) {
  const bool whole = WalkRecords(w, count, [&](RecordReader& in, uint32_t) {
    const uint64_t at = w.Position();
    StoredKuid kuid;
    if (at >= to || !SkipRecord(in, version, kuid)) return false;
    starts.push_back(static_cast<uint32_t>(at - origin));
    kuids.push_back(kuid);
    return true;
  });
  starts.push_back(static_cast<uint32_t>(w.Position() - origin));
  return whole;
}

// ---- the records walked in parts ----
// Each part but the first guesses where a record starts in its stretch (the
// first place from which a few records in a row read whole) and walks on
// from there into the next stretch. A guess holds when the part before
// arrives on it exactly; from the first that does not, the records are
// walked again from where the part before arrived. The answer is always the
// one a single walk gives.

std::atomic<uint64_t> gWalkPartBytes{kWalkPartBytes};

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
// The first version whose files hold replacement table B.
constexpr uint32_t kTableBSince = 26;

// The run of records after their count: [begin, end) of the body, `origin`
// the position the record starts are counted from.
struct RecordRun {
  IndexBytes& bytes;
  uint64_t origin;
  uint64_t begin;
  uint64_t end;
  uint32_t seed;
  bool scrambled;
  uint32_t version;
};

// What follows the records, read from where a part's walk ran into other
// bytes before its stretch ended: most likely the end of the records.
struct RestRead {
  uint64_t at = 0;
  std::shared_ptr<uint8_t> bytes;
  std::size_t size = 0;
  // The dependency block in it, found from the tables before it: its
  // offset and length (0 when not found).
  std::size_t dependenciesAt = 0;
  std::size_t dependenciesLength = 0;
};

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
  WindowReader w(run.bytes, part.from, run.end, run.seed, run.scrambled, false);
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

// How many parts a run of `bytes` is walked in; 1 for a single walk. No
// more than the processors: parts waiting for one walk slower than one walk.
uint32_t WalkParts(uint64_t bytes) {
  static const auto processors = static_cast<uint64_t>(std::max(1, platform::ProcessorCount()));
  const uint64_t part = std::max<uint64_t>(gWalkPartBytes.load(std::memory_order_relaxed), 1);
  return static_cast<uint32_t>(std::clamp<uint64_t>(bytes / part, 1, std::min<uint64_t>(kMaxWalkParts, processors)));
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
  WindowReader w(run.bytes, run.origin + last->starts.back(), run.end, run.seed, run.scrambled);
  return WalkNoting(w, walk.count - static_cast<uint32_t>(have), UINT64_MAX, run.version, run.origin, walk.kuids,
                    walk.starts) &&
         AddKuidSlots(walk.kuids, have, walk.slots);
}

// The first `count` records of `run` into `kuids`, `starts` (their starts,
// then where the last ends) and `slots`, walked in `parts` parts, each on a
// thread of its own; `meanwhile` runs here while they walk, and makes room
// for all three. False at a damaged or cut record, or a KUID stored twice,
// as the single walk.
template <typename Meanwhile>
bool WalkRecordsInParts(const RecordRun& run, uint32_t count, uint32_t parts, std::vector<uint64_t>& kuids,
                        std::vector<uint32_t>& starts, std::vector<uint32_t>& slots, RestRead& rest,
                        Meanwhile&& meanwhile) {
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

void StoreServerTime(int64_t time) {
  SetServerTime(time);
  if (ServerTimeHandler handler = GetServerTimeHandler()) handler(time);
}

// The body of an index file being read. The records, most of it, are walked
// a window at a time; what follows them is held in memory whole, taken from
// the records' reader (else read at the first block that asks for it).
class IndexBody {
public:
  IndexBody(std::shared_ptr<IndexBytes> from, uint64_t begin, uint64_t to, uint32_t seedOf, bool isScrambled)
      : bytes(std::move(from)), position(begin), end(to), seed(seedOf), scrambled(isScrambled) {}
  TView& Stream() {
    Load();
    return *stream_;
  }
  Reader& In() {
    Load();
    return *in_;
  }
  // The length of the dependency block, when the walk in parts found where
  // it lies and it lies at `at` of Stream(); else 0.
  std::size_t DependenciesLengthAt(std::size_t at) const {
    return dependenciesLength_ && at == dependenciesAt_ ? dependenciesLength_ : 0;
  }
  // Keeps the memory Stream() reads.
  std::shared_ptr<const void> RestOwner() {
    Load();
    return rest_;
  }
  // The rest as a walk in parts read it, from `position` on.
  void Adopt(RestRead rest) {
    if (stream_ || rest.at != position || rest.size != end - position) return;
    dependenciesAt_ = rest.dependenciesAt;
    dependenciesLength_ = rest.dependenciesLength;
    rest_ = std::move(rest.bytes);
    const auto n = static_cast<uint32_t>(rest.size);
    stream_.emplace(rest_.get(), n);
    in_.emplace(*stream_, n);
  }
  // The rest from the reader of the records, which reads on to the end:
  // the bytes it holds, or reads ahead, are not read again.
  void LoadFrom(WindowReader& w) {
    if (stream_) return;
    auto n = static_cast<uint32_t>(end - position);
    uint8_t* rest = Allocate(n);
    if (w.Position() != position || !w.CopyRest(rest)) n = 0;
    stream_.emplace(rest, n);
    in_.emplace(*stream_, n);
  }

  std::shared_ptr<IndexBytes> bytes;
  uint64_t position;  // the first byte no block has read
  uint64_t end;
  uint32_t seed;
  bool scrambled;

private:
  // A failed read leaves nothing to read, which the blocks refuse.
  void Load() {
    if (stream_) return;
    auto n = static_cast<uint32_t>(end - position);
    uint8_t* rest = Allocate(n, false);
    if (!ReadRun(*bytes, position, rest, n, seed, scrambled)) n = 0;
    stream_.emplace(rest, n);
    in_.emplace(*stream_, n);
  }
  // Megabytes at 100,000 assets, written whole at once: its pages are
  // mapped in one call, not faulted in one at a time.
  uint8_t* Allocate(std::size_t n, bool populate = true) {
    n = std::max<std::size_t>(n, 1);
    auto* block = new uint8_t[n];
    rest_ = std::shared_ptr<uint8_t>(block, [](uint8_t* p) { delete[] p; });
    if (populate) platform::PopulateForWriting(block, n);
    return block;
  }
  std::shared_ptr<uint8_t> rest_;
  std::size_t dependenciesAt_ = 0;
  std::size_t dependenciesLength_ = 0;
  std::optional<TView> stream_;
  std::optional<Reader> in_;
};

} // namespace

void vad_file::SetWalkPartBytes(uint64_t bytes) { gWalkPartBytes.store(bytes); }

namespace {

std::atomic<uint64_t> gWriteChunkBytes{kWriteChunkBytes};

// The most threads that check chunks, and the most chunks held at once.
constexpr uint32_t kMaxChunkThreads = 4;
constexpr std::size_t kChunksAhead = 8;

// Room for the chunks' bytes, on huge pages where the system offers them:
// a commit at 100,000 assets reads 21 MB through the chunks, which would
// otherwise fault in a 4 KB page at a time. Lives until the write ends.
class ChunkRoom {
public:
  uint8_t* Take(std::size_t bytes) {
    std::lock_guard<std::mutex> guard(mutex_);
    void* area = arena_.Take(bytes);
    if (area == nullptr) throw std::bad_alloc();
    return static_cast<uint8_t*>(area);
  }

private:
  std::mutex mutex_;
  platform::RegionArena arena_;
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

} // namespace

void vad_file::SetWriteChunkBytes(uint64_t bytes) { gWriteChunkBytes.store(bytes); }

// The body of the file is a fixed list of blocks, each read and written by
// its own pair of functions. A block absent from older versions is neither
// read nor written there; one that decides refuses the whole file when its
// read fails.
class VADIndexFileBlocks {
public:
  struct ReadContext {
    VADAssetIndex& index;
    uint32_t version;
    IndexBody& body;
    VADNetworkService* network;
    TView& Stream() { return body.Stream(); }
    Reader& In() { return body.In(); }
  };
  struct WriteContext {
    VADAssetIndex& index;
    BodyOut& out;
    VADNetworkService* network;
    // The file can be started again (it was empty): kept records may then
    // be written as they are checked, and `redo` asks for the file again
    // when one of them would not be written back as read.
    bool canRedo;
    bool redo = false;
  };
  struct Codec {
    const char* name;
    uint32_t since;  // the first version that holds the block
    bool decides;
    bool (*write)(WriteContext&);
    bool (*read)(ReadContext&);
    // What an older file without the block stands for; may be null.
    void (*absent)(ReadContext&);
  };

  static bool WriteRecords(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock());
  enum class Kept { kSame, kNotSame, kWriteFailed };
  static Kept SameWhenWritten(const VADAssetIndex::KeptRecords& kept, BodyOut* out);
  // The kept records record by record: those made are encoded, the others
  // written as stored wherever that gives what encoding them would.
  static bool WriteKeptRecords(WriteContext& c, VADAssetIndex::KeptRecords& kept);
  // WriteKeptRecords for a long run whose record starts are known: checked
  // in chunks on other threads, written here in order.
  static bool WriteKeptRecordsInChunks(WriteContext& c, VADAssetIndex::KeptRecords& kept, uint64_t chunkBytes);
  static void CheckChunk(const VADAssetIndex::KeptRecords& kept, uint32_t generation, ChunkRoom& room,
                         WriteChunk& chunk);
  static bool RecordsLost(VADAssetIndex& index);
  static bool ReadRecords(ReadContext& c) REQUIRES(VADLock::IndexLock());
  static bool KeepRecords(ReadContext& c, uint64_t begin, uint64_t end, uint32_t count, std::vector<uint64_t> kuids,
                          std::vector<uint32_t> starts, std::vector<uint32_t> slots) REQUIRES(VADLock::IndexLock());
  // The record a question made alone at position `i`, or null. The list is
  // empty until the first is made: most commands make none.
  static VADAssetInfo* MadeAlone(const VADAssetIndex::KeptRecords& kept, uint32_t i) {
    return kept.made.empty() ? nullptr : kept.made[i];
  }

  static bool WriteTableA(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    c.index.tableA_.Write(c.out.Stream());
    return true;
  }
  static bool ReadTableA(ReadContext& c) REQUIRES(VADLock::IndexLock()) { return c.index.tableA_.Read(c.Stream()); }
  static bool WriteTableB(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    c.index.tableB_.Write(c.out.Stream());
    return true;
  }
  static bool ReadTableB(ReadContext& c) REQUIRES(VADLock::IndexLock()) { return c.index.tableB_.Read(c.Stream()); }

  static bool WriteDependencies(WriteContext& c) {
    const VADDependencyTable& table = VADDependencyTable::Instance();
    return table.Write(table.HoldsStoredBlock() ? c.out.File() : c.out.Stream());
  }
  static bool ReadDependencies(ReadContext& c) {
    TView& stream = c.Stream();
    return VADDependencyTable::Instance().Read(stream, c.body.RestOwner(), c.body.DependenciesLengthAt(stream.Tell()));
  }

  static bool WriteUserNames(WriteContext& c) {
    if (c.network) c.network->WriteUserNames(c.out.Stream());
    else WriteEmptyUserNames(c.out.Stream());
    return true;
  }
  static bool ReadUserNames(ReadContext& c) {
    return c.network ? c.network->ReadUserNames(c.Stream()) : SkipUserNames(c.In());
  }

  static bool WriteLog(WriteContext& c) {
    VADLog::Instance().Write(c.out.Stream());
    return true;
  }
  static bool ReadLog(ReadContext& c) { return VADLog::Instance().Read(c.Stream()); }

  // Two texts and two bytes kept as read, the build numbers and the server
  // time.
  static bool WriteValues(WriteContext& c) {
    TStream& out = c.out.Stream();
    VADAssetIndex& x = c.index;
    out.WritePString(x.storedText[0]);
    out.WritePString(x.storedText[1]);
    WriteBool(out, x.storedByte[0]);
    WriteBool(out, x.storedByte[1]);  // the texture option
    out.WriteInt(x.latestBuild);
    out.WriteInt(x.indexBuild);
    out.WriteInt64(static_cast<uint64_t>(x.serverTime));
    return true;
  }
  static bool ReadValues(ReadContext& c);

  static bool WriteSettings(WriteContext& c) {
    c.index.settingsLock.Lock();
    WriteChunkFileBinary(c.index.settings, c.out.Stream());
    c.index.settingsLock.Unlock();
    return true;
  }
  static bool ReadSettings(ReadContext& c) {
    ACSChunkPtr tree = c.In().Tree();
    c.index.settingsLock.Lock();
    c.index.settings = tree;
    c.index.settingsLock.Unlock();
    c.index.settingsPresent = 1;
    VADLock::AddExtraChangeFlags(VADAssetIndex::kDirtySetting);
    return true;
  }
  static void NoSettings(ReadContext& c) { c.index.settingsPresent = 1; }

  static bool WriteGlobalData(WriteContext& c) {
    WriteChunkFileBinary(c.index.globalData, c.out.Stream());
    return true;
  }
  // A damaged tree reads as empty; only a short read fails.
  static bool ReadGlobalData(ReadContext& c) {
    c.index.globalData = c.In().Tree();
    return c.In().Ok();
  }

  static bool WritePersistent(WriteContext& c) {
    PersistentRecordList::Global().Write(c.out.Stream());
    return true;
  }
  static bool ReadPersistent(ReadContext& c) { return PersistentRecordList::Global().Read(c.Stream()); }

  // Older versions hold a word in its place.
  static bool WriteTimeMarker(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    c.out.Stream().WriteInt64(static_cast<uint64_t>(c.index.timeMarker_));
    return true;
  }
  static bool ReadTimeMarker(ReadContext& c) REQUIRES(VADLock::IndexLock()) {
    if (c.version <= 31) {
      c.In().Skip(4);
      return true;
    }
    const int64_t marker = c.In().I64();
    if (c.In().Ok()) c.index.timeMarker_ = marker;
    return true;
  }

  static bool WriteStation(WriteContext& c) {
    if (c.network) c.network->WriteStation(c.out.Stream());
    else WriteEmptyStation(c.out.Stream());
    return true;
  }
  static bool ReadStation(ReadContext& c) {
    if (c.network) c.network->ReadStation(c.Stream());
    else SkipStation(c.In());
    return true;
  }

  // A word read past, the membership, unused bytes and the rebuilt flag.
  static bool WriteClosing(WriteContext& c) REQUIRES_SHARED(VADLock::IndexLock()) {
    TStream& out = c.out.Stream();
    out.WriteInt(0);
    out.WriteInt(static_cast<uint32_t>(c.network ? c.network->GetMembershipStatus() : 0));
    WriteFloat(out, c.network ? c.network->GetMembershipValue() : 0.0f);
    const uint8_t trailer[kTrailerBytes] = {};
    out.WriteBytes(trailer, kTrailerBytes);
    WriteBool(out, c.index.rebuilt_ != 0);
    return true;
  }
  static bool ReadClosing(ReadContext& c) REQUIRES(VADLock::IndexLock()) {
    Reader& in = c.In();
    in.U32();
    const auto status = static_cast<int32_t>(in.U32());
    const float value = in.Float();
    if (in.Ok() && c.network) c.network->SetMembership(status, value);
    in.Skip(kTrailerBytes);
    const uint8_t rebuilt = in.Bool() ? 1 : 0;
    if (in.Ok() && rebuilt != c.index.rebuilt_) {
      c.index.rebuilt_ = rebuilt;
      VADLock::AddExtraChangeFlags(VADAssetIndex::kDirtyRebuilt);
    }
    return true;
  }

  // In file order.
  static constexpr Codec kBlocks[] = {
      {"records", kOldestVersion, true, WriteRecords, ReadRecords, nullptr},
      {"replacement table A", kOldestVersion, true, WriteTableA, ReadTableA, nullptr},
      {"replacement table B", kTableBSince, true, WriteTableB, ReadTableB, nullptr},
      {"dependency table", kOldestVersion, true, WriteDependencies, ReadDependencies, nullptr},
      {"user names", kOldestVersion, true, WriteUserNames, ReadUserNames, nullptr},
      {"log", 35, true, WriteLog, ReadLog, nullptr},
      {"stored values", kOldestVersion, true, WriteValues, ReadValues, nullptr},
      {"settings", 27, true, WriteSettings, ReadSettings, NoSettings},
      {"global data", kOldestVersion, true, WriteGlobalData, ReadGlobalData, nullptr},
      {"persistent records", kOldestVersion, true, WritePersistent, ReadPersistent, nullptr},
      {"time marker", kOldestVersion, false, WriteTimeMarker, ReadTimeMarker, nullptr},
      {"station", kOldestVersion, false, WriteStation, ReadStation, nullptr},
      {"closing values", kOldestVersion, false, WriteClosing, ReadClosing, nullptr},
  };
};

// Whether writing the kept records, once made, gives their bytes back. With
// `out`, they are written there as read while they are checked.
VADIndexFileBlocks::Kept VADIndexFileBlocks::SameWhenWritten(const VADAssetIndex::KeptRecords& kept, BodyOut* out) {
  if (kept.version != kVersion) return Kept::kNotSame;
  WindowReader w(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled);
  bool writeFailed = false;
  if (out)
    w.SetSink([&](uint8_t* bytes, std::size_t n) {
      writeFailed = !out->PutInPlace(bytes, static_cast<uint32_t>(n));
      return !writeFailed;
    });
  uint32_t count = 0;
  if (!ReadRecordCount(w, kept.end, count)) return writeFailed ? Kept::kWriteFailed : Kept::kNotSame;
  bool same = true;
  uint32_t notObsolete = 0;
  const bool whole = WalkRecords(w, count, [&](RecordReader& in, uint32_t) {
    // A record given again starts from the answers before it.
    bool sameHere = same;
    uint32_t notObsoleteHere = notObsolete;
    StoredKuid kuid;
    if (!CheckRecord(in, kept.version, kuid, sameHere, notObsoleteHere)) return false;
    same = sameHere;
    notObsolete = notObsoleteHere;
    return same;
  });
  if (whole && out) w.PassTaken();
  if (writeFailed) return Kept::kWriteFailed;
  // A record read with the answer unset gets the stamp 0, which the writer
  // takes for set while the generation is 0.
  return whole && same && (kept.generation != 0 || notObsolete == 0) ? Kept::kSame : Kept::kNotSame;
}

bool VADIndexFileBlocks::WriteRecords(WriteContext& c) {
  VADAssetIndex& index = c.index;
  if (index.recordsLost_.load()) return false;
  {
    platform::PlainMutexLock guard(index.keptMutex_);
    VADAssetIndex::KeptRecords& kept = index.kept_;
    if (index.recordsKept_.load()) {
      using Same = VADAssetIndex::KeptRecords::Same;
      if (kept.version != kVersion) kept.same = Same::kNo;
      if (kept.madeCount != 0 || kept.generation != index.ObsoleteGeneration()) return WriteKeptRecords(c, kept);
      if (kept.same == Same::kUnknown && c.canRedo) {
        // One pass: written as read while checked.
        const Kept answer = SameWhenWritten(kept, &c.out);
        if (answer == Kept::kWriteFailed) return false;
        kept.same = answer == Kept::kSame ? Same::kYes : Same::kNo;
        if (kept.same == Same::kYes) return true;
        c.redo = true;
        return false;
      }
      if (kept.same == Same::kUnknown) kept.same = SameWhenWritten(kept, nullptr) == Kept::kSame ? Same::kYes : Same::kNo;
      if (kept.same == Same::kNo) return WriteKeptRecords(c, kept);
      // As read, a window at a time.
      WindowReader w(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled);
      while (w.More()) {
        if (!c.out.PutInPlace(const_cast<uint8_t*>(w.Data()), static_cast<uint32_t>(w.Held()))) return false;
        w.Take(w.Held());
      }
      return !w.Failed();
    }
  }
  const VADAssetIndex::RecordSet& set = index.Made();
  if (index.recordsLost_.load()) return false;
  RecordBatches batches(c.out);
  RecordWriter& records = batches.Writer();
  records.Room(4);
  records.U32(set.sorted.Count());
  const uint32_t generation = index.ObsoleteGeneration();
  for (const VADAssetInfo* record : set.list) {
    WriteRecord(records, *record, kVersion, generation);
    batches.FlushIfFull();
  }
  return batches.Flush();
}

bool VADIndexFileBlocks::RecordsLost(VADAssetIndex& index) {
  index.recordsLost_.store(true);
  VelmarLogError("VADAssetIndex> the index file changed under the program: its records could not be read again; "
                 "the index will not be written");
  return false;
}

bool VADIndexFileBlocks::WriteKeptRecords(WriteContext& c, VADAssetIndex::KeptRecords& kept) {
  const uint64_t chunkBytes = std::max<uint64_t>(gWriteChunkBytes.load(std::memory_order_relaxed), 1);
  if (kept.starts.size() == std::size_t{kept.count} + 1 && kept.starts[0] == 4 &&
      kept.end - kept.begin >= 2 * chunkBytes)
    return WriteKeptRecordsInChunks(c, kept, chunkBytes);
  VADAssetIndex& index = c.index;
  WindowReader w(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled);
  RecordBatches batches(c.out);
  RecordWriter& records = batches.Writer();
  const uint32_t generation = index.ObsoleteGeneration();
  const uint32_t version = kept.version;
  // For the records that must be made to be written.
  Vak::StringArena texts;
  TextCache shared(texts);
  uint32_t count = 0;
  bool whole = ReadRecordCount(w, kept.end, count) && count == kept.count;
  if (whole) {
    records.Room(4);
    records.U32(count);
  }
  whole = whole && WalkRecords(w, count, [&](RecordReader& in, uint32_t i) {
            const uint8_t* start = w.Data();
            StoredKuid kuid;
            if (const VADAssetInfo* made = MadeAlone(kept, i)) {
              if (!SkipRecord(in, version, kuid)) return false;
              WriteRecord(records, *made, kVersion, generation);
              batches.FlushIfFull();
              return true;
            }
            const RecordReader from = in;
            bool same = version == kVersion;
            uint32_t unset = 0;
            std::size_t obsolete = 0;
            if (!CheckRecord(in, version, kuid, same, unset, &obsolete)) return false;
            if (same) {
              // As stored, with the obsolete answer the record would have
              // when made: its stamp is current or not.
              const bool current = (unset == 0 ? kept.generation : 0) == generation;
              const std::size_t size = in.Offset(start);
              records.Room(size);
              const std::size_t at = records.Size();
              records.Bytes(start, size);
              batches.Bytes()[at + obsolete] = current ? 1 : 0;
            } else {
              RecordReader again = from;
              VADAssetInfo record;
              MakeStored(again, version, kept.generation, shared, record);
              WriteRecord(records, record, kVersion, generation);
            }
            batches.FlushIfFull();
            return true;
          });
  if (!whole) return RecordsLost(index);
  return batches.Flush();
}

namespace {

// The chunks of a write, handed out in order to the threads and the writing
// thread, which takes them back in order and lets each go once written.
class ChunkQueue {
public:
  using Check = std::function<void(WriteChunk&)>;
  ChunkQueue(std::vector<WriteChunk>& chunks, Check check) : chunks_(chunks), check_(std::move(check)) {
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
  ~ChunkQueue() { Stop(); }
  ChunkQueue(const ChunkQueue&) = delete;
  ChunkQueue& operator=(const ChunkQueue&) = delete;

  // Chunk k once checked: checked here when no thread has taken it yet.
  WriteChunk& Take(std::size_t k) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (next_ == k) {
      ++next_;
      GiveRoom(chunks_[k]);
      lock.unlock();
      check_(chunks_[k]);
      lock.lock();
      chunks_[k].done = true;
    }
    done_.wait(lock, [&] { return chunks_[k].done; });
    if (chunks_[k].thrown) std::rethrow_exception(chunks_[k].thrown);
    return chunks_[k];
  }
  // Chunk k is written: its room goes to a later chunk, and a thread may
  // take one more.
  void Release(std::size_t k) {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      written_ = k + 1;
      if (chunks_[k].bytes) spare_.emplace_back(std::exchange(chunks_[k].bytes, nullptr), chunks_[k].capacity);
    }
    ahead_.notify_all();
  }

private:
  // Under `mutex_`. Fresh memory costs a page fault per page, in the
  // threads' turns at the process's memory map.
  void GiveRoom(WriteChunk& chunk) {
    if (spare_.empty()) return;
    chunk.bytes = spare_.back().first;
    chunk.capacity = spare_.back().second;
    spare_.pop_back();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> guard(mutex_);
      stop_ = true;
    }
    ahead_.notify_all();
    threads_.clear();  // each ends after the chunk it is checking
  }
  static unsigned Run(void* queue) {
    static_cast<ChunkQueue*>(queue)->Work();
    return 0;
  }
  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ahead_.wait(lock, [&] { return stop_ || next_ >= chunks_.size() || next_ < written_ + kChunksAhead; });
      if (stop_ || next_ >= chunks_.size()) return;
      const std::size_t k = next_++;
      GiveRoom(chunks_[k]);
      lock.unlock();
      // What the check throws goes up the writing thread, as it did when
      // the writing thread checked every record.
      try {
        check_(chunks_[k]);
      } catch (...) {
        chunks_[k].thrown = std::current_exception();
      }
      lock.lock();
      chunks_[k].done = true;
      done_.notify_all();
    }
  }

  std::vector<WriteChunk>& chunks_;
  Check check_;
  std::mutex mutex_;
  std::condition_variable ahead_;  // a chunk was written, or the end
  std::condition_variable done_;   // a chunk was checked
  std::size_t next_ = 0;           // the first chunk no one has taken
  std::size_t written_ = 0;
  bool stop_ = false;
  std::vector<std::pair<uint8_t*, std::size_t>> spare_;  // the room of chunks written
  std::vector<std::unique_ptr<platform::Thread>> threads_;  // last: they use the rest
};

} // namespace

void VADIndexFileBlocks::CheckChunk(const VADAssetIndex::KeptRecords& kept, uint32_t generation, ChunkRoom& room,
                                    WriteChunk& chunk) {
  const std::vector<uint32_t>& starts = kept.starts;
  const uint32_t first = starts[chunk.from];
  chunk.size = starts[chunk.to] - first;
  // Not zeroed: every byte is read into it. Made with some room over, so
  // that it serves the chunks after, which end at other records.
  if (chunk.capacity < chunk.size || !chunk.bytes) {
    chunk.capacity = std::max<std::size_t>(chunk.size + chunk.size / 8, 1);
    chunk.bytes = room.Take(chunk.capacity);
  }
  if (!ReadUnscrambled(*kept.bytes, kept.begin + first, chunk.bytes, chunk.size, kept.seed, kept.scrambled))
    return;
  for (uint32_t i = chunk.from; i < chunk.to; ++i) {
    uint8_t* start = chunk.bytes + (starts[i] - first);
    const std::size_t length = starts[i + 1] - starts[i];
    RecordReader in(start, length);
    StoredKuid kuid;
    // The load found each record where the starts say: one read otherwise
    // now is a file changed under the program.
    if (MadeAlone(kept, i)) {
      if (!SkipRecord(in, kept.version, kuid) || in.Offset(start) != length) return;
      chunk.left.push_back(i);
      continue;
    }
    bool same = kept.version == kVersion;
    uint32_t unset = 0;
    std::size_t obsolete = 0;
    if (!CheckRecord(in, kept.version, kuid, same, unset, &obsolete) || in.Offset(start) != length) return;
    if (!same) {
      chunk.left.push_back(i);
      continue;
    }
    // As WriteKeptRecords sets it.
    start[obsolete] = (unset == 0 ? kept.generation : 0) == generation ? 1 : 0;
  }
  chunk.ok = true;
}

bool VADIndexFileBlocks::WriteKeptRecordsInChunks(WriteContext& c, VADAssetIndex::KeptRecords& kept,
                                                  uint64_t chunkBytes) {
  VADAssetIndex& index = c.index;
  const uint32_t generation = index.ObsoleteGeneration();
  const std::vector<uint32_t>& starts = kept.starts;
  uint8_t countBytes[4];
  if (!ReadUnscrambled(*kept.bytes, kept.begin, countBytes, 4, kept.seed, kept.scrambled) ||
      Vak::GetLE32(countBytes) != kept.count)
    return RecordsLost(index);
  std::vector<WriteChunk> chunks;
  for (uint32_t i = 0; i < kept.count;) {
    WriteChunk& chunk = chunks.emplace_back();
    chunk.from = i;
    while (++i < kept.count && starts[i] - starts[chunk.from] < chunkBytes) {
    }
    chunk.to = i;
  }
  RecordBatches batches(c.out);
  RecordWriter& records = batches.Writer();
  records.Room(4);
  records.U32(kept.count);
  // For the records that must be made to be written.
  Vak::StringArena texts;
  TextCache shared(texts);
  bool ok = true;
  ChunkRoom room;
  ChunkQueue queue(chunks, [&](WriteChunk& chunk) { CheckChunk(kept, generation, room, chunk); });
  for (std::size_t k = 0; k < chunks.size(); ++k) {
    WriteChunk& chunk = queue.Take(k);
    if (!chunk.ok) return RecordsLost(index);
    uint8_t* bytes = chunk.bytes;
    const uint32_t first = starts[chunk.from];
    // The checked stretches go to the file as they lie, after what the
    // batch holds; the records left are encoded into the batch between.
    std::size_t at = 0;
    auto put = [&](std::size_t to) {
      if (to <= at) return;
      ok = batches.Flush() && ok;
      ok = c.out.PutInPlace(bytes + at, static_cast<uint32_t>(to - at)) && ok;
    };
    for (const uint32_t i : chunk.left) {
      const std::size_t from = starts[i] - first;
      put(from);
      if (const VADAssetInfo* made = MadeAlone(kept, i)) {
        WriteRecord(records, *made, kVersion, generation);
      } else {
        RecordReader in(bytes + from, starts[i + 1] - starts[i]);
        VADAssetInfo record;
        MakeStored(in, kept.version, kept.generation, shared, record);
        WriteRecord(records, record, kVersion, generation);
      }
      batches.FlushIfFull();
      at = starts[i + 1] - first;
    }
    put(chunk.size);
    queue.Release(k);
    if (!ok) return false;
  }
  return batches.Flush() && ok;
}

bool VADIndexFileBlocks::ReadRecords(ReadContext& c) {
  // Every record is checked here, as a read that makes it would; it is made
  // at the first question, from the file again.
  IndexBody& body = c.body;
  const uint64_t begin = body.position;
  const uint32_t parts = WalkParts(body.end - begin);
  // A long run is walked in parts, each reading its own stretch: the one
  // reader then reads no more than the count.
  WindowReader w(*body.bytes, begin, parts > 1 ? std::min<uint64_t>(begin + 4, body.end) : body.end, body.seed,
                 body.scrambled, parts == 1);
  uint32_t count = 0;
  if (!ReadRecordCount(w, body.end, count)) return false;
  // Their pages mapped in one call, not faulted in as the walk fills them;
  // filled as one walk passes, never zeroed first.
  std::vector<uint64_t> kuids;
  std::vector<uint32_t> starts;
  auto prepare = [&] {
    platform::ReservePopulated(kuids, count);
    platform::ReservePopulated(starts, std::size_t{count} + 1);
  };
  std::vector<uint32_t> slots;
  if (parts > 1) {
    const RecordRun run{*body.bytes, begin, begin + 4, body.end, body.seed, body.scrambled, c.version};
    RestRead rest;
    // Sized: the parts put their records in at their places at once.
    if (!WalkRecordsInParts(run, count, parts, kuids, starts, slots, rest, [&] {
          prepare();
          kuids.resize(count);
          starts.resize(std::size_t{count} + 1);
          PrepareKuidSlots(count, slots);
        }))
      return false;
    body.position = begin + starts.back();
    body.Adopt(std::move(rest));
    return KeepRecords(c, begin, body.position, count, std::move(kuids), std::move(starts), std::move(slots));
  }
  prepare();
  if (!WalkNoting(w, count, UINT64_MAX, c.version, begin, kuids, starts)) return false;
  // Find, Remove and Merge rely on one record per KUID.
  if (!FillKuidSlots(kuids, slots)) return false;
  body.position = w.Position();
  body.LoadFrom(w);
  return KeepRecords(c, begin, body.position, count, std::move(kuids), std::move(starts), std::move(slots));
}

bool VADIndexFileBlocks::KeepRecords(ReadContext& c, uint64_t begin, uint64_t end, uint32_t count,
                                     std::vector<uint64_t> kuids, std::vector<uint32_t> starts,
                                     std::vector<uint32_t> slots) {
  if (count == 0) return true;
  IndexBody& body = c.body;
  VADAssetIndex& index = c.index;
  platform::PlainMutexLock guard(index.keptMutex_);
  VADAssetIndex::KeptRecords& kept = index.kept_;
  kept.bytes = body.bytes;
  kept.begin = begin;
  kept.end = end;
  kept.seed = body.seed;
  kept.scrambled = body.scrambled;
  kept.count = count;
  kept.version = c.version;
  kept.generation = index.ObsoleteGeneration();
  kept.same = VADAssetIndex::KeptRecords::Same::kUnknown;
  kept.kuids = std::move(kuids);
  kept.starts = std::move(starts);
  kept.slots = std::move(slots);
  kept.made.Clear();
  kept.madeCount = 0;
  index.keptCount_.store(count, std::memory_order_relaxed);
  index.recordsKept_.store(true, std::memory_order_release);
  return true;
}

void VADAssetIndex::MakeKeptRecords() const {
  platform::PlainMutexLock guard(keptMutex_);
  if (!recordsKept_.load(std::memory_order_relaxed)) return;
  KeptRecords& kept = kept_;
  // The records in one block and their texts in a few: a load makes a
  // handful of allocations, not one per field. The bytes were checked.
  // Records made alone before are taken as they are (callers may hold them).
  // Ended before the bytes it reads are let go: its threads may still be
  // reading ahead of a walk that stopped.
  std::optional<WindowReader> reader;
  WindowReader& w = reader.emplace(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled);
  uint32_t count = 0;
  VADAssetInfo* block = VADAssetInfo::MakeBlock(kept.count);
  std::vector<VADAssetInfo*> records;
  records.reserve(kept.count);
  Vak::StringArena texts;
  TextCache shared(texts);
  const uint32_t version = kept.version;
  const uint32_t generation = kept.generation;
  // The walk runs under the guard above, which the analysis cannot see
  // inside the lambda.
  const VADAssetIndex::KeptRecords& held = kept;
  const bool whole = ReadRecordCount(w, kept.end, count) && count == kept.count &&
                     WalkRecords(w, count, [&](RecordReader& in, uint32_t i) {
                       // Whole before anything is made of it.
                       RecordReader bound = in;
                       StoredKuid kuid;
                       if (!SkipRecord(bound, version, kuid)) {
                         in = bound;
                         return false;
                       }
                       if (VADAssetInfo* alone = VADIndexFileBlocks::MadeAlone(held, i)) {
                         in = bound;
                         records.push_back(alone);
                         VADAssetInfo::Free(&block[i]);
                         return true;
                       }
                       MakeStored(in, version, generation, shared, block[i]);
                       records.push_back(&block[i]);
                       return true;
                     });
  reader.reset();
  const auto read = static_cast<uint32_t>(records.size());
  if (!whole) {
    // Answers from what could be read; the file is left as it is.
    recordsLost_.store(true);
    VelmarLogError("VADAssetIndex> the index file changed under the program: %u of %u records read again; the index "
                   "will not be written",
                   read, kept.count);
    for (uint32_t i = read; i < kept.count; ++i) {
      VADAssetInfo::Free(&block[i]);
      if (VADAssetInfo* alone = VADIndexFileBlocks::MadeAlone(kept, i)) records.push_back(alone);
    }
  }
  // The maker alone reaches the records: every other question waits above.
  access_.Grant();
  AdoptLoaded(records.data(), static_cast<uint32_t>(records.size()));
  recordsKept_.store(false, std::memory_order_release);
  kept = KeptRecords();
}

VADAssetInfo* VADAssetIndex::FindKept(const KUID& kuid, bool& kept) const {
  platform::PlainMutexLock guard(keptMutex_);
  kept = recordsKept_.load(std::memory_order_relaxed);
  if (!kept) return nullptr;
  const uint32_t at = KuidPosition(kept_.kuids, kept_.slots, StoredKuidOf(kuid));
  if (at >= kept_.count) return nullptr;
  VADAssetInfo* record = VADIndexFileBlocks::MadeAlone(kept_, at);
  if (!record) record = MakeKeptRecord(at);
  // Fields out of range pack to another KUID's bytes.
  return record && record->kuid == kuid ? record : nullptr;
}

VADAssetInfo* VADAssetIndex::MakeKeptRecord(uint32_t at) const {
  KeptRecords& kept = kept_;
  const uint32_t from = kept.starts[at];
  const uint32_t size = kept.starts[at + 1] - from;
  std::vector<uint8_t> bytes(size);
  const uint64_t position = kept.begin + from;
  StoredKuid kuid = 0;
  bool read = ReadUnscrambled(*kept.bytes, position, bytes.data(), size, kept.seed, kept.scrambled);
  RecordReader in(bytes.data(), size);
  RecordReader bound = in;
  read = read && SkipRecord(bound, kept.version, kuid) && kuid == kept.kuids[at] && bound.Left() == 0;
  if (!read) {
    // As the whole make would: the answer is from what could be read, and
    // the file is left as it is.
    recordsLost_.store(true);
    VelmarLogError("VADAssetIndex> the index file changed under the program: record %u could not be read again; "
                   "the index will not be written",
                   at);
    return nullptr;
  }
  VADAssetInfo* record = VADAssetInfo::Make(VADAssetInfo());
  if (!kept.texts) kept.texts = std::make_unique<Vak::StringArena>();
  TextCache texts(*kept.texts);
  MakeStored(in, kept.version, kept.generation, texts, *record);
  kept.made.Set(kept.count, at, record);
  ++kept.madeCount;
  return record;
}

void VADAssetIndex::MakeRecordsKeptIn(const char* path) {
  bool inFile;
  {
    platform::PlainMutexLock guard(keptMutex_);
    inFile = recordsKept_.load() && kept_.bytes->IsFile(path);
  }
  if (inFile) MakeKeptRecords();
}

void VADAssetIndex::DropKeptRecords() {
  platform::PlainMutexLock guard(keptMutex_);
  kept_.made.ForEach([](VADAssetInfo* record) { VADAssetInfo::Free(record); });
  recordsKept_.store(false);
  recordsLost_.store(false);
  kept_ = KeptRecords();
}

bool VADIndexFileBlocks::ReadValues(ReadContext& c) {
  Reader& in = c.In();
  VADAssetIndex& x = c.index;
  const uint32_t v = c.version;
  if (v > 23) in.PString(x.storedText[0]);
  if (v > 35) {
    in.PString(x.storedText[1]);
    x.storedByte[0] = in.Bool() ? 1 : 0;
  }
  if (v > 24) x.storedByte[1] = in.Bool() ? 1 : 0;
  if (v > 29) {
    uint32_t latest = in.U32();
    const uint32_t index = in.U32();
    if (!in.Ok()) return false;
    {
      Vak::SingleLock guard(&AppGlobalsLock(), true);
      if (GetBuildNumber() > latest) latest = GetBuildNumber();
      SetBuildNumber(latest);
    }
    x.latestBuild = latest;
    x.indexBuild = index;
    if (x.indexBuild < VADAssetIndex::kInitialBuild) {
      x.indexBuild = VADAssetIndex::kInitialBuild;
      x.MarkDirty(VADAssetIndex::kDirtyRecords);
    }
    if (x.indexBuild < x.latestBuild) VADLock::AddExtraChangeFlags(VADAssetIndex::kDirtyLatestBuild);
  }
  if (v > 30) {
    x.serverTime = in.I64();
    if (!in.Ok()) return false;
    StoreServerTime(x.serverTime);
  }
  return true;
}

bool VADAssetIndex::WriteDatabase(TStream& file) {
  ReadHold();
  KuidBaseFile::GetUserId();
  // Kept records are written as they are checked when the file can be
  // started again; one that would not be written back as read starts it
  // again, the records then made.
  const bool canRedo = file.Tell() == 0;
  bool redo = false;
  bool ok = WriteDatabaseOnce(file, canRedo, redo);
  if (redo) {
    file.Truncate();
    ok = WriteDatabaseOnce(file, false, redo);
  }
  return ok;
}

bool VADAssetIndex::WriteDatabaseOnce(TStream& file, bool canRedo, bool& redo) {
  file.WriteInt(kMagic);
  file.WriteInt(kVersion);
  const uint32_t sizeAt = file.WriteSizeMarker();
  TStreamObfuscated scrambled;
  scrambled.Open(true, &file, TStreamObfuscated::kScrambled);
  BodyOut out(scrambled);
  VADIndexFileBlocks::WriteContext context{*this, out, GetVADServices().network, canRedo};
  bool ok = true;
  for (const auto& block : VADIndexFileBlocks::kBlocks) {
    ok = block.write(context) && ok;
    if (context.redo) break;
    ok = out.DrainIfFull() && ok;
  }
  redo = context.redo;
  ok = ok && out.Stream().GetError() == 0;
  ok = out.Drain() && ok;
  ok = ok && scrambled.GetError() == 0;
  scrambled.Open(false, nullptr, TStreamObfuscated::kPlain);
  if (redo) return false;
  file.DropReadAhead();
  file.WriteIntAt(file.Tell(), sizeAt);
  return ok && file.GetError() == 0;
}

bool VADAssetIndex::ReadDatabase(TStream& file) {
  // The stream's bytes from here on, copied to memory.
  const uint32_t fileSize = file.GetSize();
  const uint32_t at = file.Tell();
  const uint32_t length = at < fileSize ? fileSize - at : 0;
  auto bytes = std::make_shared<MemoryBytes>(at, length);
  if (file.ReadBuffered(length, bytes->Data()) != length) {
    Clear();
    return false;
  }
  return ReadDatabase(std::move(bytes), at, fileSize);
}

bool VADAssetIndex::ReadDatabase(std::shared_ptr<vad_file::IndexBytes> bytes, uint32_t at, uint32_t fileSize) {
  WriteHold();
  Clear();
  storedText[0] = storedText[1] = Vak::PString();
  storedByte[0] = storedByte[1] = 0;
  latestBuild = indexBuild = kInitialBuild;
  serverTime = 0;
  timeMarker_ = kTimeMarkerUnset;
  settingsPresent = 0;

  const uint32_t length = at < fileSize ? fileSize - at : 0;
  uint8_t headBytes[16];
  const uint32_t headRead = std::min<uint32_t>(length, sizeof headBytes);
  if (!bytes->ReadAt(at, headBytes, headRead)) return false;
  RecordReader head(headBytes, headRead);
  const uint32_t magic = head.U32();
  const uint32_t v = head.U32();
  const uint32_t size = head.U32();
  if (!head.Ok() || magic != kMagic || size != fileSize || v < kOldestVersion || v > kVersion) return false;
  const bool scrambled = v >= kFirstScrambled;
  const uint32_t seed = scrambled ? head.U32() : 0;
  if (!head.Ok()) return false;
  // A scrambled body starts right after the seed.
  IndexBody body(std::move(bytes), at + head.Offset(headBytes), uint64_t{at} + length, seed, scrambled);
  VADIndexFileBlocks::ReadContext context{*this, v, body, GetVADServices().network};
  for (const auto& block : VADIndexFileBlocks::kBlocks) {
    if (v < block.since) {
      if (block.absent) block.absent(context);
      continue;
    }
    if (!block.decides) {
      block.read(context);
      continue;
    }
    if ((&block != &VADIndexFileBlocks::kBlocks[0] && !context.In().Ok()) || !block.read(context)) {
      Clear();
      return false;
    }
  }

  // The name order is made when first asked for.
  if (sortHolds_ > 0) SortByName();
  else sortPending_.store(true, std::memory_order_release);
  SignalStartupEvent();
  return true;
}

bool WriteDatabaseFile(const char* path) {
  // No entry may point at asset files still waiting for their sync.
  if (platform::FlushDeferredSyncs() != platform::Error::None) return false;
  // Records kept in the file about to be emptied are made first.
  gVadAssetIndex.MakeRecordsKeptIn(path);
  Vak::File file;
  if (!file.Open(path, Vak::File::kWrite | Vak::File::kCreate).Ok()) return false;
  // Megabytes synced at the end: the disk writes them while the rest is made.
  file.StartWriteBackAsWritten();
  bool ok;
  {
    TFile stream(&file);
    ok = gVadAssetIndex.WriteDatabase(stream);
  }
  ok = file.Flush() && ok;
  ok = ok && file.OwnHandle().Sync() == platform::Error::None;
  return file.Close() == 0 && ok;
}

bool ReadDatabaseFile(const char* path) {
  platform::File file;
  const int64_t size = file.Open(path, platform::File::Access::Read, platform::File::Disposition::OpenExisting) ==
                               platform::Error::None
                           ? file.OpenedSize()
                           : -1;
  if (size < 0 || size > int64_t{UINT32_MAX}) {
    gVadAssetIndex.Clear();
    return false;
  }
  // The handle stays open while the records are kept in the file.
  return gVadAssetIndex.ReadDatabase(std::make_shared<FileBytes>(std::move(file)), 0, static_cast<uint32_t>(size));
}

uint32_t DatabaseFileVersion(const char* path) {
  Vak::File file;
  if (!file.Open(path, Vak::File::kReadStored).Ok()) return 0;
  TFile stream(&file);
  const uint32_t magic = stream.ReadInt();
  const uint32_t version = stream.ReadInt();
  return stream.GetError() == 0 && magic == kMagic ? version : 0;
}
