#include "assetdb/VADDependencyTable.h"

#include <algorithm>
#include <functional>

#include "Vak/Bexlorn/ByteOrder.h"
#include "assetdb/KuidTable.h"
#include "content/DynamicBuffer.h"
#include "content/TStream.h"
#include "platform/os/LargeBuffer.h"
#include "platform/os/PlainMutex.h"

namespace {

using DependencyInfo = VADDependencyTable::DependencyInfo;

bool ListHolds(const KUIDList& list, const KUID& kuid) { return !list.Find(kuid).IsEnd(); }

void AppendOnce(KUIDList& list, const KUID& kuid) {
  if (!ListHolds(list, kuid)) list.Append(kuid);
}

bool WriteSet(TStream& stream, const std::set<DependencyInfo*, VADDependencyTable::ByRank>& set) {
  bool ok = stream.WriteInt(static_cast<uint32_t>(set.size()));
  for (const DependencyInfo* entry : set) entry->kuid.Write(stream);
  return ok;
}

bool WriteEntry(TStream& stream, const DependencyInfo& entry) {
  entry.kuid.Write(stream);
  const bool ok = WriteSet(stream, entry.dependencies);
  return WriteSet(stream, entry.dependants) && ok;
}

// A stored KUID as one number (its two stored words): equal numbers, equal
// KUIDs.
uint64_t StoredKey(const uint8_t* p) { return uint64_t{Vak::GetLE32(p + 4)} << 32 | Vak::GetLE32(p); }
uint64_t StoredKey(const KUID& kuid) {
  uint32_t packed, contentWord;
  kuid.Pack(packed, contentWord);
  return uint64_t{packed} << 32 | contentWord;
}
KUID KuidOf(uint64_t key) { return KUID::Unpack(static_cast<uint32_t>(key >> 32), static_cast<uint32_t>(key)); }

std::size_t SlotOf(uint64_t key, std::size_t slots) {
  const uint64_t h = (key ^ (key >> 29)) * 0x9E3779B97F4A7C15ull;
  return (h >> 20) & (slots - 1);
}

constexpr uint32_t kFreeRank = UINT32_MAX;

} // namespace

uint32_t VADDependencyTable::DependencyInfoBase::Hash() const {
  return static_cast<uint32_t>(kuid.user) ^ (static_cast<uint32_t>(kuid.content) << 5) ^
         static_cast<uint32_t>(kuid.version);
}

int VADDependencyTable::DependencyInfoBase::Compare(const Utils::IHashNode& other) const {
  const KUID& o = static_cast<const DependencyInfoBase&>(other).kuid;
  const uint32_t a[3] = {static_cast<uint32_t>(kuid.user), static_cast<uint32_t>(kuid.content),
                         static_cast<uint32_t>(kuid.version)};
  const uint32_t b[3] = {static_cast<uint32_t>(o.user), static_cast<uint32_t>(o.content),
                         static_cast<uint32_t>(o.version)};
  for (int i = 0; i < 3; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

VADDependencyTable::~VADDependencyTable() { Destroy(); }

VADDependencyTable& VADDependencyTable::Instance() {
  static VADDependencyTable table;
  return table;
}

VADDependencyTable::DependencyInfo* VADDependencyTable::Find(const KUID& kuid) const {
  Unpack();
  return FindEntry(kuid);
}

VADDependencyTable::DependencyInfo* VADDependencyTable::FindOrAdd(const KUID& kuid) {
  Unpack();
  return AddEntry(kuid);
}

VADDependencyTable::DependencyInfo* VADDependencyTable::FindEntry(const KUID& kuid) const {
  const auto it = index_.find(kuid);
  return it == index_.end() ? nullptr : it->second;
}

VADDependencyTable::DependencyInfo* VADDependencyTable::AddEntry(const KUID& kuid) {
  if (DependencyInfo* entry = FindEntry(kuid)) return entry;
  auto* entry = new DependencyInfo(kuid, nextRank_++);
  if (!table_.Insert(entry)) {  // an equal node, which the index rules out
    delete entry;
    return nullptr;
  }
  index_.emplace(kuid, entry);
  return entry;
}

void VADDependencyTable::UpdateRecord(const DependencyInfo& entry) const {
  if (records_ != nullptr)
    records_->SetDependencyFlags(entry.kuid, !entry.dependencies.empty(), !entry.dependants.empty());
}

void VADDependencyTable::SetDependencies(const KUID& kuid, const KUIDList& list) {
  if (kuid.IsNull()) return;
  platform::PlainMutexLock guard(unpackMutex_);
  DependencyInfo* entry = Touch(kuid, true);
  for (DependencyInfo* old : entry->dependencies) {
    Load(*old);
    old->dependants.erase(entry);
  }
  entry->dependencies.clear();
  for (auto it = list.Begin(); !it.IsEnd(); ++it) {
    if (it->IsNull()) continue;
    DependencyInfo* dependency = Touch(*it, true);
    entry->dependencies.insert(dependency);
    dependency->dependants.insert(entry);
    UpdateRecord(*dependency);
  }
  // The asset's own record from its final sets: updated before the new
  // dependencies are linked, it would always claim none.
  UpdateRecord(*entry);
}

void VADDependencyTable::GetDependencies(const KUID& kuid, KUIDList& list) const {
  if (kuid.IsNull()) return;
  auto& self = const_cast<VADDependencyTable&>(*this);
  platform::PlainMutexLock guard(self.unpackMutex_);
  if (const DependencyInfo* entry = self.Touch(kuid, false)) {
    for (const DependencyInfo* dependency : entry->dependencies) AppendOnce(list, dependency->kuid);
  }
}

void VADDependencyTable::GetDependants(const KUID& kuid, const KuidTable& replacements, KUIDList& list) const {
  if (kuid.IsNull()) return;
  KUIDList names;
  KUIDList replaced;
  replacements.ReverseLookup(kuid, replaced);
  for (auto it = replaced.Begin(); !it.IsEnd(); ++it) AppendOnce(names, *it);
  AppendOnce(names, replacements.Resolve(kuid));
  AppendOnce(names, kuid);
  auto& self = const_cast<VADDependencyTable&>(*this);
  platform::PlainMutexLock guard(self.unpackMutex_);
  for (auto it = names.Begin(); !it.IsEnd(); ++it) {
    if (const DependencyInfo* entry = self.Touch(*it, false)) {
      for (const DependencyInfo* dependant : entry->dependants) AppendOnce(list, dependant->kuid);
    }
  }
}

unsigned VADDependencyTable::Count() const {
  Unpack();
  return table_.Count();
}

const Utils::HashTable& VADDependencyTable::Table() const {
  Unpack();
  return table_;
}

bool VADDependencyTable::Write(TStream& stream) const {
  platform::PlainMutexLock guard(unpackMutex_);
  uint8_t version[2];
  Vak::PutLE16(version, kBlockVersion);
  bool ok = stream.WriteBytes(version, 2) == 2;
  if (storedPending_.load(std::memory_order_acquire) && touched_) return WriteTouched(stream) && ok;
  if (storedPending_.load(std::memory_order_acquire)) {
    ok = stream.WriteInt(storedCount_) && ok;
    const auto n = static_cast<uint32_t>(storedSize_);
    ok = stream.WriteBytes(stored_, n) == n && ok;
    return ok && stream.GetError() == 0;
  }
  ok = stream.WriteInt(table_.Count()) && ok;
  for (auto it = table_.Begin(); !it.IsEnd(); ++it)
    ok = WriteEntry(stream, static_cast<const DependencyInfo&>(*it.Node())) && ok;
  return ok && stream.GetError() == 0;
}

bool VADDependencyTable::WriteTouched(TStream& stream) const {
  // The kept block is in the table's order: each entry made goes where that
  // order puts it among the stored ones, which are written as stored, in
  // long runs.
  bool ok = stream.WriteInt(static_cast<uint32_t>(nextRank_));
  const std::size_t n = storedOrder_.size();
  auto startOf = [&](std::size_t i) -> std::size_t { return i < n ? storedSlots_[storedOrder_[i]].at : storedSize_; };
  // The first stored entry for which `before` is false.
  auto firstNot = [&](auto before) {
    std::size_t lo = 0, hi = n;
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (before(mid)) lo = mid + 1;
      else hi = mid;
    }
    return lo;
  };
  auto storedRun = [&](std::size_t from, std::size_t to) {
    while (from < to) {
      std::size_t run = from;
      while (run < to && storedSorted_[run]) ++run;
      const auto bytes = static_cast<uint32_t>(startOf(run) - startOf(from));
      if (bytes) ok = stream.WriteBytes(stored_ + startOf(from), bytes) == bytes && ok;
      if (run < to) ok = WriteSorted(stream, run) && ok;
      from = run + 1;
    }
  };
  std::size_t next = 0;  // the first stored entry not written
  for (auto it = table_.Begin(); !it.IsEnd(); ++it) {
    const auto& entry = static_cast<const DependencyInfo&>(*it.Node());
    const bool stored = entry.rank < storedCount_;
    if (stored && !entry.loaded) continue;  // in a run as stored
    std::size_t at;
    if (stored) {
      const uint32_t offset = FindStored(entry.kuid)->at;
      at = firstNot([&](std::size_t i) { return startOf(i) < offset; });
    } else {
      const unsigned bucket = table_.BucketOf(entry.DependencyInfoBase::Hash());
      at = firstNot([&](std::size_t i) {
        const DependencyInfoBase key(KuidOf(storedSlots_[storedOrder_[i]].kuid));
        const unsigned keyBucket = table_.BucketOf(key.DependencyInfoBase::Hash());
        return keyBucket != bucket ? keyBucket < bucket : key.DependencyInfoBase::Compare(entry) < 0;
      });
    }
    storedRun(next, at);
    ok = WriteEntry(stream, entry) && ok;
    next = stored ? at + 1 : at;
  }
  storedRun(next, n);
  return ok && stream.GetError() == 0;
}

bool VADDependencyTable::ReadEntry(TStream& stream) {
  KUID kuid;
  if (!KUID::Read(stream, kuid)) return false;
  DependencyInfo* entry = AddEntry(kuid);
  for (auto* set : {&entry->dependencies, &entry->dependants}) {
    const uint32_t n = stream.ReadInt();
    if (stream.GetError() != 0) return false;
    for (uint32_t k = 0; k < n; ++k) {
      if (!KUID::Read(stream, kuid)) return false;
      set->insert(AddEntry(kuid));
    }
  }
  return true;
}

namespace {

// The length of `count` stored entries at `p`, each a KUID and two counted
// lists of KUIDs; false when they run past `left` bytes. hold(n) says how
// many of the bytes are there, at least `n` (no more than `left`).
template <typename Hold>
bool EntriesLength(const uint8_t* p, std::size_t left, uint32_t count, std::size_t& length, Hold&& hold) {
  constexpr std::size_t kKuidBytes = 8;
  // Each count is found from the one before: the bytes some entries on are
  // asked for early, so the walk does not wait on memory at each new line.
  constexpr std::size_t kAhead = 2048;
  std::size_t at = 0;
  std::size_t held = hold(0);
  for (uint32_t i = 0; i < count; ++i) {
    __builtin_prefetch(p + std::min(at + kAhead, left));
    if (left - at < kKuidBytes + 4) return false;
    at += kKuidBytes + 4;
    for (int set = 0; set < 2; ++set) {
      if (at > held) held = hold(at);
      const uint64_t bytes = uint64_t{Vak::GetLE32(p + at - 4)} * kKuidBytes + (set == 0 ? 4 : 0);
      if (bytes > left - at) return false;
      at += static_cast<std::size_t>(bytes);
    }
  }
  length = at;
  return true;
}

} // namespace

bool VADDependencyTable::BlockLength(const uint8_t* p, std::size_t left, std::size_t& length,
                                     const std::function<std::size_t(std::size_t)>& held) {
  constexpr std::size_t kHead = 6;
  const auto hold = [&](std::size_t n) { return held ? std::min(held(n), left) : left; };
  if (left < kHead || hold(kHead) < kHead || Vak::GetLE16(p) != kBlockVersion) return false;
  std::size_t entries = 0;
  if (!EntriesLength(p + kHead, left - kHead, Vak::GetLE32(p + 2), entries,
                     [&](std::size_t n) { return hold(kHead + n) - kHead; }))
    return false;
  length = kHead + entries;
  return true;
}

bool VADDependencyTable::Read(TStream& stream, std::shared_ptr<const void> owner, std::size_t known) {
  Clear();
  uint8_t version[2];
  if (stream.ReadBytes(version, 2) != 2 || Vak::GetLE16(version) != kBlockVersion) return false;
  const uint32_t count = stream.ReadInt();
  if (stream.GetError() != 0) return false;
  // The entries are checked where the stream holds them, else in a copy of
  // the rest of the stream.
  const uint32_t start = stream.Tell();
  uint32_t left = 0;
  const uint8_t* bytes = stream.InPlace(left);
  std::vector<uint8_t> rest;
  if (!bytes) {
    const uint32_t size = stream.GetSize();
    rest.resize(size > start ? size - start : 0);
    left = stream.ReadBuffered(static_cast<uint32_t>(rest.size()), rest.data());
    bytes = rest.data();
  }
  std::size_t length = known >= 6 && known - 6 <= left ? known - 6 : 0;
  if (length == 0 && !EntriesLength(bytes, left, count, length, [left](std::size_t) { return left; })) return false;
  if (owner && rest.empty()) {
    stored_ = bytes;
    storedOwner_ = std::move(owner);
  } else {
    storedCopy_.assign(bytes, bytes + length);
    stored_ = storedCopy_.data();
  }
  storedSize_ = length;
  stream.SeekBuffered(start + length, TStream::kBegin);
  storedCount_ = count;
  storedPending_.store(count > 0, std::memory_order_release);
  return true;
}

void VADDependencyTable::Unpack() const {
  if (!storedPending_.load(std::memory_order_acquire)) return;
  auto& self = const_cast<VADDependencyTable&>(*this);
  platform::PlainMutexLock guard(self.unpackMutex_);
  self.UnpackLocked();
}

void VADDependencyTable::UnpackLocked() {
  if (!storedPending_.load(std::memory_order_relaxed)) return;
  // Every entry goes into the index: grown once, not rehashed on the way.
  index_.reserve(index_.size() + storedCount_);
  if (indexed_ == Indexed::kYes) {
    // Some are made already: the others join them, each with its rank.
    for (const uint32_t slot : storedOrder_) Load(*Stub(storedSlots_[slot]));
  } else {
    TView stream(stored_, static_cast<uint32_t>(storedSize_));
    // The bytes were checked when read.
    for (uint32_t i = 0; i < storedCount_; ++i) ReadEntry(stream);
  }
  DropStored();
  storedPending_.store(false, std::memory_order_release);
}

void VADDependencyTable::DropStored() {
  stored_ = nullptr;
  storedSize_ = 0;
  storedOwner_.reset();
  std::vector<uint8_t>().swap(storedCopy_);
  storedCount_ = 0;
  std::vector<StoredEntry>().swap(storedSlots_);
  std::vector<uint32_t>().swap(storedOrder_);
  std::vector<bool>().swap(storedSorted_);
  indexed_ = Indexed::kNo;
  touched_ = false;
}

bool VADDependencyTable::WriteSorted(TStream& stream, std::size_t i) const {
  std::size_t at = storedSlots_[storedOrder_[i]].at;
  bool ok = stream.WriteBytes(stored_ + at, 8) == 8;
  at += 8;
  std::vector<std::pair<uint32_t, const uint8_t*>> members;
  for (int set = 0; set < 2; ++set) {
    const uint32_t count = Vak::GetLE32(stored_ + at);
    ok = stream.WriteBytes(stored_ + at, 4) == 4 && ok;
    at += 4;
    members.clear();
    for (uint32_t k = 0; k < count; ++k, at += 8)
      members.emplace_back(FindStored(KuidOf(StoredKey(stored_ + at)))->rank, stored_ + at);
    std::sort(members.begin(), members.end());
    for (const auto& member : members) ok = stream.WriteBytes(member.second, 8) == 8 && ok;
  }
  return ok;
}

bool VADDependencyTable::IndexStored() {
  if (indexed_ != Indexed::kNo) return indexed_ == Indexed::kYes;
  indexed_ = Indexed::kForeign;
  // In the table's form every KUID named has its own entry, once, and the
  // entries come in the table's order. A read of the whole block ranks the
  // KUIDs in the order of their first mention, which orders the sets it
  // writes: the sets stored otherwise are noted.
  std::size_t n = 16;
  while (n < std::size_t{storedCount_} * 2) n <<= 1;
  // Megabytes at 100,000 entries: their pages mapped in one call, not
  // faulted in one at a time as they are first written.
  platform::ReservePopulated(storedSlots_, n);
  storedSlots_.assign(n, StoredEntry{0, kNoEntry, kFreeRank});
  storedOrder_.clear();
  platform::ReservePopulated(storedOrder_, storedCount_);
  storedSorted_.assign(storedCount_, true);
  uint32_t distinct = 0;
  // The slot of a stored KUID, taken at its first mention; n when the block
  // names more KUIDs than it has entries.
  auto slot = [&](const uint8_t* p) -> std::size_t {
    const uint64_t key = StoredKey(p);
    for (std::size_t at = SlotOf(key, n);; at = (at + 1) & (n - 1)) {
      StoredEntry& e = storedSlots_[at];
      if (e.rank == kFreeRank) {
        if (distinct == storedCount_) return n;
        e = StoredEntry{key, kNoEntry, distinct++};
        return at;
      }
      if (e.kuid == key) return at;
    }
  };
  // Each KUID's slot is a miss in a table of megabytes: the slots of the
  // entries a few on are asked for early, so the misses overlap. The bytes
  // were checked when read.
  constexpr uint32_t kAhead = 8;
  std::size_t aheadAt = 0;
  uint32_t ahead = 0;
  auto askAhead = [&] {
    if (ahead == storedCount_) return;
    ++ahead;
    __builtin_prefetch(&storedSlots_[SlotOf(StoredKey(stored_ + aheadAt), n)]);
    aheadAt += 8;
    for (int set = 0; set < 2; ++set) {
      const uint32_t count = Vak::GetLE32(stored_ + aheadAt);
      aheadAt += 4;
      for (uint32_t k = 0; k < count; ++k, aheadAt += 8)
        __builtin_prefetch(&storedSlots_[SlotOf(StoredKey(stored_ + aheadAt), n)]);
    }
  };
  for (uint32_t k = 0; k < kAhead; ++k) askAhead();
  std::size_t at = 0;
  std::vector<uint32_t> ranks;
  DependencyInfoBase previous(KUID::Null());
  unsigned previousBucket = 0;
  for (uint32_t i = 0; i < storedCount_; ++i) {
    askAhead();
    const std::size_t own = slot(stored_ + at);
    if (own == n || storedSlots_[own].at != kNoEntry) return false;
    storedSlots_[own].at = static_cast<uint32_t>(at);
    storedOrder_.push_back(static_cast<uint32_t>(own));
    const DependencyInfoBase key(KuidOf(storedSlots_[own].kuid));
    const unsigned bucket = table_.BucketOf(key.DependencyInfoBase::Hash());
    if (i > 0 && (previousBucket > bucket ||
                  (previousBucket == bucket && previous.DependencyInfoBase::Compare(key) >= 0)))
      return false;
    previous.kuid = key.kuid;
    previousBucket = bucket;
    at += 8;
    for (int set = 0; set < 2; ++set) {
      const uint32_t count = Vak::GetLE32(stored_ + at);
      at += 4;
      ranks.clear();
      for (uint32_t k = 0; k < count; ++k, at += 8) {
        const std::size_t member = slot(stored_ + at);
        if (member == n) return false;
        ranks.push_back(storedSlots_[member].rank);
      }
      if (std::is_sorted(ranks.begin(), ranks.end(), std::less_equal<>())) continue;
      // A set naming a KUID twice reads as one naming it once.
      storedSorted_[i] = false;
      std::sort(ranks.begin(), ranks.end());
      if (std::adjacent_find(ranks.begin(), ranks.end()) != ranks.end()) return false;
    }
  }
  indexed_ = Indexed::kYes;
  nextRank_ = storedCount_;
  return true;
}

const VADDependencyTable::StoredEntry* VADDependencyTable::FindStored(const KUID& kuid) const {
  const std::size_t n = storedSlots_.size();
  const uint64_t key = StoredKey(kuid);
  for (std::size_t at = SlotOf(key, n);; at = (at + 1) & (n - 1)) {
    const StoredEntry& e = storedSlots_[at];
    if (e.rank == kFreeRank) return nullptr;
    // Fields out of range pack to another KUID's words.
    if (e.kuid == key) return KuidOf(key) == kuid ? &e : nullptr;
  }
}

VADDependencyTable::DependencyInfo* VADDependencyTable::Stub(const StoredEntry& stored) {
  const KUID kuid = KuidOf(stored.kuid);
  if (DependencyInfo* entry = FindEntry(kuid)) return entry;
  auto* entry = new DependencyInfo(kuid, stored.rank);
  entry->loaded = false;
  table_.Insert(entry);
  index_.emplace(kuid, entry);
  touched_ = true;
  return entry;
}

void VADDependencyTable::Load(DependencyInfo& entry) {
  if (entry.loaded) return;
  entry.loaded = true;
  const StoredEntry* stored = FindStored(entry.kuid);
  if (!stored) return;
  std::size_t at = stored->at + 8;
  for (auto* set : {&entry.dependencies, &entry.dependants}) {
    const uint32_t count = Vak::GetLE32(stored_ + at);
    at += 4;
    for (uint32_t k = 0; k < count; ++k, at += 8)
      set->insert(Stub(*FindStored(KuidOf(StoredKey(stored_ + at)))));
  }
}

VADDependencyTable::DependencyInfo* VADDependencyTable::Touch(const KUID& kuid, bool add) {
  if (storedPending_.load(std::memory_order_relaxed) && !IndexStored()) UnpackLocked();
  DependencyInfo* entry = FindEntry(kuid);
  if (!entry && storedPending_.load(std::memory_order_relaxed)) {
    if (const StoredEntry* stored = FindStored(kuid)) entry = Stub(*stored);
  }
  if (!entry && add) {
    entry = AddEntry(kuid);
    touched_ = storedPending_.load(std::memory_order_relaxed);
  }
  if (entry) Load(*entry);
  return entry;
}

void VADDependencyTable::IndexAhead() {
  if (indexer_ || !storedPending_.load(std::memory_order_acquire)) return;
  indexer_ = std::make_unique<platform::Thread>(&RunIndexAhead, this, true);
}

unsigned VADDependencyTable::RunIndexAhead(void* table) {
  auto& self = *static_cast<VADDependencyTable*>(table);
  platform::PlainMutexLock guard(self.unpackMutex_);
  // A question may have come first and done it, or made the whole block.
  // A failed allocation here must not end the process: the index is then
  // marked foreign, so the next caller makes the whole block in its own
  // turn, where what fails reaches it.
  try {
    if (self.storedPending_.load(std::memory_order_relaxed)) self.IndexStored();
  } catch (...) {
  }
  return 0;
}

void VADDependencyTable::Clear() {
  indexer_.reset();  // waits for it
  storedPending_.store(false);
  DropStored();
  index_.clear();
  table_.DeleteAllNodes();
  nextRank_ = 0;
}

void VADDependencyTable::Destroy() {
  Clear();
  table_.FreeBuckets();
}
