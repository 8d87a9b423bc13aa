#pragma once
// For every KUID the index has met, the KUIDs it depends on and the KUIDs
// that depend on it, kept in step in both directions, and its block of
// "assets.tdx". Callers hold the index lock, as each function below says;
// questions under a shared hold that make entries of a kept block take the
// table's own mutex.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <vector>

#include "content/ACSChunkPtr.h"
#include "content/HashTable.h"
#include "assetdb/VADLock.h"
#include "content/KUID.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Thread.h"

class KuidTable;
class TStream;

// What the table changes in the index's records: the narrow view the index
// gives it (tests fake it).
class VADDependencyRecords {
public:
  virtual ~VADDependencyRecords() = default;
  // When the index holds a record of exactly this KUID: sets its
  // has-dependencies and has-dependants flags, sets its dependency state to
  // none-needed when it has no dependencies, and marks the index changed.
  virtual void SetDependencyFlags(const KUID& kuid, bool hasDependencies, bool hasDependants) = 0;
};

class VADDependencyTable {
public:
  static constexpr unsigned kBuckets = 8191;
  static constexpr uint16_t kBlockVersion = 1;

  // The key of an entry: a KUID as its three in-memory words.
  class DependencyInfoBase : public Utils::IHashNode {
  public:
    explicit DependencyInfoBase(const KUID& id) : kuid(id) {}
    uint32_t Hash() const override;
    // By the three words in order, each as an unsigned number.
    int Compare(const Utils::IHashNode& other) const override;
    KUID kuid;
  };

  class DependencyInfo;
  // The order the table met the entries in: a block is read in it, and the
  // sets are written in it.
  struct ByRank {
    bool operator()(const DependencyInfo* a, const DependencyInfo* b) const;
  };

  class DependencyInfo : public DependencyInfoBase {
  public:
    DependencyInfo(const KUID& id, uint64_t order) : DependencyInfoBase(id), rank(order) {}
    // Each entry at most once.
    std::set<DependencyInfo*, ByRank> dependencies;
    std::set<DependencyInfo*, ByRank> dependants;
    uint64_t rank;
    // False while the sets are still only in the kept block.
    bool loaded = true;
  };

  VADDependencyTable() : table_(kBuckets) {}
  ~VADDependencyTable();
  VADDependencyTable(const VADDependencyTable&) = delete;
  VADDependencyTable& operator=(const VADDependencyTable&) = delete;

  // The process's table, made on first use.
  static VADDependencyTable& Instance();

  void SetRecords(VADDependencyRecords* records) { records_ = records; }

  // The entry of the KUID, made (both sets empty) when missing.
  DependencyInfo* FindOrAdd(const KUID& kuid) REQUIRES(VADLock::IndexLock());
  // Null when the KUID has no entry.
  DependencyInfo* Find(const KUID& kuid) const REQUIRES_SHARED(VADLock::IndexLock());
  // Replaces the asset's dependencies by the KUIDs of `list` (the null KUID
  // is ignored) and updates the flags of the records involved.
  void SetDependencies(const KUID& kuid, const KUIDList& list) REQUIRES(VADLock::IndexLock());
  // Appends each dependency's KUID that the list does not hold yet.
  void GetDependencies(const KUID& kuid, KUIDList& list) const REQUIRES_SHARED(VADLock::IndexLock());
  // Appends the dependants of the KUID, of what `replacements` (the
  // obsolete-KUID table) maps to it and of what it maps the KUID to, each KUID
  // once.
  void GetDependants(const KUID& kuid, const KuidTable& replacements, KUIDList& list) const
      REQUIRES_SHARED(VADLock::IndexLock());

  // The block; a failed read leaves the table empty. A read checks the
  // block and keeps its bytes: a question makes the entries it touches
  // (most commands ask nothing), and a table never asked is written back
  // as it was read. Given an `owner` of the stream's memory, the bytes are
  // kept where they lie rather than copied.
  // `known`, when not 0, is what BlockLength said of the same bytes at the
  // stream's position: they are not walked again.
  bool Read(TStream& stream, std::shared_ptr<const void> owner = nullptr, std::size_t known = 0)
      REQUIRES(VADLock::IndexLock());
  // The bytes the stored block at `p` takes, as Read finds its end; false
  // where Read fails on its length. Of the `left` bytes, `held`, when given,
  // says how many are there so far, at least as many as it is asked for:
  // the walk goes on as they come.
  static bool BlockLength(const uint8_t* p, std::size_t left, std::size_t& length,
                          const std::function<std::size_t(std::size_t)>& held = {});
  bool Write(TStream& stream) const REQUIRES_SHARED(VADLock::IndexLock());
  // A change is coming (a commit): while a block is kept, it is indexed on
  // another thread as the caller goes on; the change waits there for it.
  void IndexAhead() REQUIRES(VADLock::IndexLock());
  // Whether Write writes back the block as read: a few long runs.
  bool HoldsStoredBlock() const REQUIRES_SHARED(VADLock::IndexLock()) {
    return storedPending_.load(std::memory_order_acquire);
  }
  // Deletes every entry; the buckets stay.
  void Clear() REQUIRES(VADLock::IndexLock());
  // Clears and frees the buckets.
  void Destroy() REQUIRES(VADLock::IndexLock());

  unsigned Count() const REQUIRES_SHARED(VADLock::IndexLock());
  const Utils::HashTable& Table() const REQUIRES_SHARED(VADLock::IndexLock());

private:
  // A stored entry: its KUID as stored, where it lies in the kept block
  // (kNoEntry for a KUID only named in sets) and the rank a read of the
  // whole block gives it.
  struct StoredEntry {
    uint64_t kuid = 0;
    uint32_t at = 0;
    uint32_t rank = 0;
  };
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  static unsigned RunIndexAhead(void* table);
  void UpdateRecord(const DependencyInfo& entry) const;
  // One stored entry with its two sets; false on a short read.
  bool ReadEntry(TStream& stream);
  // Makes the entries of the kept block, once; readers under a shared
  // index lock may get here together.
  void Unpack() const;
  void UnpackLocked() REQUIRES(unpackMutex_);
  DependencyInfo* FindEntry(const KUID& kuid) const;
  DependencyInfo* AddEntry(const KUID& kuid);
  void DropStored();

  // While a block is kept, a question makes only the entries it touches.
  // Indexes the kept block once; false when it is not in the table's form
  // (entries in the table's order, every KUID named with an entry of its
  // own, once): the whole block is made then, as it reads.
  bool IndexStored() REQUIRES(unpackMutex_);
  const StoredEntry* FindStored(const KUID& kuid) const;
  // The entry of the KUID with its sets made, or null without one; made
  // when `add`.
  DependencyInfo* Touch(const KUID& kuid, bool add) REQUIRES(unpackMutex_);
  // The entry of a stored KUID, its sets left in the block.
  DependencyInfo* Stub(const StoredEntry& stored) REQUIRES(unpackMutex_);
  void Load(DependencyInfo& entry) REQUIRES(unpackMutex_);
  bool WriteTouched(TStream& stream) const REQUIRES(unpackMutex_);
  // The kept entry at block position `i` with its sets in rank order.
  bool WriteSorted(TStream& stream, std::size_t i) const;

  // The hash table fixes the stored order; look-ups go through the index,
  // because walking chains of nodes scattered over the heap cost more than
  // everything else together with 100,000 entries.
  Utils::HashTable table_;
  std::unordered_map<KUID, DependencyInfo*, KUIDHash> index_;
  VADDependencyRecords* records_ = nullptr;
  // The entries of the block last read, not yet made, each as stored: in
  // the reader's memory, which `storedOwner_` keeps, or in `storedCopy_`.
  const uint8_t* stored_ = nullptr;
  std::size_t storedSize_ = 0;
  std::shared_ptr<const void> storedOwner_;
  std::vector<uint8_t> storedCopy_;
  uint32_t storedCount_ = 0;
  std::atomic<bool> storedPending_{false};
  // Held by whoever makes entries of the kept block: a question under a
  // shared index lock, or the indexer. A reader or a clear, under the
  // exclusive lock, goes without.
  mutable platform::PlainMutex unpackMutex_;
  uint64_t nextRank_ = 0;
  // The index of the kept block (IndexStored): an open table of its KUIDs,
  // a power of two long; its entries in block order; whether it is in the
  // table's form.
  std::vector<StoredEntry> storedSlots_;
  std::vector<uint32_t> storedOrder_;
  // By block position: whether the entry's sets are stored in rank order.
  std::vector<bool> storedSorted_;
  enum class Indexed : uint8_t { kNo, kYes, kForeign } indexed_ = Indexed::kNo;
  // Whether a question made entries while the block is kept.
  bool touched_ = false;
  // The thread of IndexAhead; ended before the block is let go.
  std::unique_ptr<platform::Thread> indexer_;
};

inline bool VADDependencyTable::ByRank::operator()(const DependencyInfo* a, const DependencyInfo* b) const {
  return a->rank < b->rank;
}
