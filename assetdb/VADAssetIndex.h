#pragma once
// The asset index: every asset the installation knows, one record per KUID,
// found by KUID through a hash table, in insertion order through the list
// of all records and in display-name order through the sorted array. It also
// owns the two KUID replacement tables, the settings and global-data trees,
// a few stored scalars and the dirty and change flags that drive saving and
// change notification.
//
// Callers hold the index lock: shared to read, exclusive to change. What
// queries under a shared hold write (the answers cached in records, the
// dirty and pending change flags, the walking cursor, the records made at
// the first question and their pending sort) is atomic or guarded here, and
// the first change's demotion of the index file runs once. The clang build
// checks these rules from the annotations below.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Vak/Bexlorn/PString.h"
#include "assetdb/IndexFileOptions.h"
#include "assetdb/KuidTable.h"
#include "assetdb/SharedLock.h"
#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADDependencyTable.h"
#include "assetdb/VADLock.h"
#include "content/ACSChunkPtr.h"
#include "content/ChunkedList.h"
#include "content/GrowArray.h"
#include "content/KUIDHashTable.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/ThreadSafety.h"

// The folders the index already knows, as location keys ("source:path"):
// separators and letter case do not matter, so back-slashed stored paths
// meet the folder names a scan lists.
namespace vad_file {
class IndexBytes;
}

class VADLocationSet {
public:
  static std::string Key(const char* source, const char* path);
  void Add(const char* source, const char* path) { keys_.insert(Key(source, path)); }
  bool Contains(const char* source, const char* path) const { return keys_.count(Key(source, path)) != 0; }
  std::size_t Count() const { return keys_.size(); }
  void Clear() { keys_.clear(); }

private:
  std::unordered_set<std::string> keys_;
};

class TStream;

class VADAssetIndex final : public VADDependencyRecords {
public:
  static constexpr unsigned kInitialBuckets = 4093;
  // Past this load the records' table moves to about twice the buckets.
  static constexpr unsigned kMaxRecordsPerBucket = 16;
  static constexpr uint32_t kInitialBuild = 38841;
  static constexpr int64_t kTimeMarkerUnset = -1;
  static constexpr unsigned kRecordBlockItems = 512;
  static constexpr unsigned kSortedStep = 8192;

  // Dirty and change bits.
  enum : uint32_t {
    kDirtyRecords = 0x01,
    kDirtyDependencyAnswers = 0x02,
    kDirtyTimeMarker = 0x08,
    kDirtyRebuilt = 0x10,
    kDirtyGlobalData = 0x20,
    kDirtySetting = 0x40,
    kDirtyLatestBuild = 0x80,
  };

  using RecordList = ChunkedList<VADAssetInfo*, kRecordBlockItems>;

  VADAssetIndex();
  ~VADAssetIndex() override;
  VADAssetIndex(const VADAssetIndex&) = delete;
  VADAssetIndex& operator=(const VADAssetIndex&) = delete;

  VADAssetInfo* Find(const KUID& kuid) const REQUIRES_SHARED(VADLock::IndexLock());
  // The n-th record of the list of all records; null past the end. Walking
  // n = 0, 1, 2, ... costs one step each.
  VADAssetInfo* RecordAt(uint64_t n) const REQUIRES_SHARED(VADLock::IndexLock());
  // The n-th record in display-name order (after the last sort).
  VADAssetInfo* SortedAt(uint32_t n) const REQUIRES_SHARED(VADLock::IndexLock());
  uint32_t RecordCount() const REQUIRES_SHARED(VADLock::IndexLock());

  // A null KUID is refused; a present KUID merges into the stored record.
  // `config`, when given, is the record's config just read from its folder.
  bool Add(const VADAssetInfo& record, const ACSChunkPtr* config = nullptr) REQUIRES(VADLock::IndexLock());
  // Takes a new record (from Add or the index reader) into the list, the
  // table and the sorted array, without refreshing it.
  VADAssetInfo* Insert(const VADAssetInfo& record) REQUIRES(VADLock::IndexLock());
  void Remove(const KUID& kuid) REQUIRES(VADLock::IndexLock());
  // Records that depend on `kuid` and hold cached dependency answers are
  // refreshed: the asset came, went or changed.
  void RefreshDependants(const KUID& kuid) REQUIRES(VADLock::IndexLock());
  // What a caller of Refresh knows: `config` is the config file it has just
  // written in the record's first folder, as that file loads; the record's
  // content hash was taken from its folders just now.
  static constexpr uint32_t kRefreshConfigWritten = 1;
  static constexpr uint32_t kRefreshHashCurrent = 2;
  void Refresh(VADAssetInfo& record, bool full, const ACSChunkPtr* config = nullptr, uint32_t known = 0)
      REQUIRES(VADLock::IndexLock());
  // Display-name order; costs about one pass when few records are out of
  // place.
  void SortByName() REQUIRES(VADLock::IndexLock());
  // While one is held, SortByName only notes that a sort is due, and the
  // last one released sorts once: a run of changes (an install of many
  // assets) ends in one sort. Held under the exclusive lock.
  class SortBatch {
  public:
    explicit SortBatch(VADAssetIndex& index) REQUIRES(VADLock::IndexLock());
    ~SortBatch() REQUIRES(VADLock::IndexLock());
    SortBatch(const SortBatch&) = delete;
    SortBatch& operator=(const SortBatch&) = delete;

  private:
    VADAssetIndex& index_;
  };
  void Clear() REQUIRES(VADLock::IndexLock());

  // The index file's head and its blocks in order (VADDatabaseFile.cpp).
  // Read clears the index first and leaves it cleared when it fails.
  bool WriteDatabase(TStream& stream, const vad_file::Options& options = {})
      REQUIRES_SHARED(VADLock::IndexLock());
  bool ReadDatabase(TStream& stream, const vad_file::Options& options = {}) REQUIRES(VADLock::IndexLock());
  // The index file's bytes from `at` to `fileSize`; the records are read
  // from `bytes` again when they are made.
  bool ReadDatabase(std::shared_ptr<vad_file::IndexBytes> bytes, uint32_t at, uint32_t fileSize,
                    const vad_file::Options& options = {}) REQUIRES(VADLock::IndexLock());
  // Makes the records kept in the file `path` names, which a writer is about
  // to empty.
  void MakeRecordsKeptIn(const char* path) REQUIRES_SHARED(VADLock::IndexLock());

  KUID ResolveThroughTableB(const KUID& kuid) const REQUIRES_SHARED(VADLock::IndexLock()) {
    ReadHold();
    return tableB_.Resolve(kuid);
  }
  void ResolveKuidList(KUIDList& list) const REQUIRES_SHARED(VADLock::IndexLock());
  // Adds each KUID once: what table B maps to the KUID's resolution, the
  // resolution and the KUID. Takes the index lock shared.
  void CollectKuidFamily(const KUID& kuid, KUIDList& out) const;

  void AddObsoleteLinks(VADAssetInfo& record) REQUIRES(VADLock::IndexLock());
  void RemoveObsoleteLinks(VADAssetInfo& record) REQUIRES(VADLock::IndexLock());
  void RaiseObsoleteGeneration() { obsoleteGeneration_.fetch_add(1); }
  uint32_t ObsoleteGeneration() const { return obsoleteGeneration_.load(); }

  void CollectLocations(VADLocationSet& out) const REQUIRES_SHARED(VADLock::IndexLock());

  void SetRebuiltFlag(uint8_t value) REQUIRES(VADLock::IndexLock());
  uint8_t RebuiltFlag() const REQUIRES_SHARED(VADLock::IndexLock()) {
    ReadHold();
    return rebuilt_;
  }
  void RaiseTimeMarker(int64_t time) REQUIRES(VADLock::IndexLock());
  int64_t TimeMarker() const REQUIRES_SHARED(VADLock::IndexLock()) {
    ReadHold();
    return timeMarker_;
  }
  void SetTimeMarker(int64_t time) REQUIRES(VADLock::IndexLock()) {
    WriteHold();
    timeMarker_ = time;
  }

  // ORs the bits into the dirty flags and into the pending change flags
  // (which the index lock keeps and delivers). The first change since the
  // index was loaded or written demotes the index file to the backup first,
  // once, whichever thread gets there first.
  void MarkDirty(uint32_t bits) { Mark(bits, true); }
  // Demotes the index file as the first change would, before a change that
  // may not happen; nothing becomes dirty.
  void DemoteBeforeChange() { Mark(0, true); }
  uint32_t DirtyFlags() const { return dirty_.load(); }
  // After a write: nothing is dirty, and the next change demotes again.
  void ClearDirtyFlags();

  // The replacement tables: A decides what is obsolete, B what is up to date.
  KuidTable& TableA() REQUIRES(VADLock::IndexLock()) {
    WriteHold();
    return tableA_;
  }
  KuidTable& TableB() REQUIRES(VADLock::IndexLock()) {
    WriteHold();
    return tableB_;
  }
  const KuidTable& TableA() const REQUIRES_SHARED(VADLock::IndexLock()) {
    ReadHold();
    return tableA_;
  }
  const KuidTable& TableB() const REQUIRES_SHARED(VADLock::IndexLock()) {
    ReadHold();
    return tableB_;
  }

  const RecordList& Records() const REQUIRES_SHARED(VADLock::IndexLock()) { return Made().list; }
  unsigned BucketCount() const REQUIRES_SHARED(VADLock::IndexLock()) { return Made().byKuid->BucketCount(); }

  // Stored scalars and trees, carried through the index file: read under
  // the index lock, changed under its exclusive hold.
  Vak::PString storedText[2] GUARDED_BY(VADLock::IndexLock());
  uint8_t storedByte[2] GUARDED_BY(VADLock::IndexLock()) = {0, 0};
  uint32_t latestBuild GUARDED_BY(VADLock::IndexLock()) = kInitialBuild;
  uint32_t indexBuild GUARDED_BY(VADLock::IndexLock()) = kInitialBuild;
  int64_t serverTime GUARDED_BY(VADLock::IndexLock()) = 0;
  CountedLock settingsLock;
  ACSChunkPtr settings GUARDED_BY(settingsLock);
  uint8_t settingsPresent GUARDED_BY(VADLock::IndexLock()) = 0;
  ACSChunkPtr globalData GUARDED_BY(VADLock::IndexLock());

  // What the index keeps for the network code and lets go in Clear: two
  // pending download tasks (opaque), the KUID being looked up and the queue
  // of those waiting.
  void SetPendingDownloadTask(unsigned slot, void* task) { pendingTasks_[slot & 1] = task; }
  void* PendingDownloadTask(unsigned slot) const { return pendingTasks_[slot & 1]; }
  KUID lookupKuid GUARDED_BY(VADLock::IndexLock());
  KUIDList lookupQueue GUARDED_BY(VADLock::IndexLock());

  // VADDependencyRecords.
  void SetDependencyFlags(const KUID& kuid, bool hasDependencies, bool hasDependants) override
      REQUIRES(VADLock::IndexLock());

private:
  // The index file's blocks (VADDatabaseFile.cpp) read and write the
  // index's own tables and values.
  friend class VADIndexFileBlocks;

  // Records by position, null where none is: in blocks made as a record
  // falls in them, so that a command that makes a few records alone pays
  // for a few blocks, not a list of every record, and a question for the
  // others reads a short table.
  class MadeRecords {
  public:
    bool empty() const { return blocks_.empty(); }
    VADAssetInfo* operator[](uint32_t at) const {
      const std::unique_ptr<VADAssetInfo*[]>& block = blocks_[at / kBlock];
      return block ? block[at % kBlock] : nullptr;
    }
    // `at` is below `count`, the same at every call until Clear.
    void Set(uint32_t count, uint32_t at, VADAssetInfo* record) {
      if (blocks_.empty()) blocks_.resize((std::size_t{count} + kBlock - 1) / kBlock);
      std::unique_ptr<VADAssetInfo*[]>& block = blocks_[at / kBlock];
      if (!block) block.reset(new VADAssetInfo*[kBlock]());
      block[at % kBlock] = record;
    }
    template <typename F>
    void ForEach(F&& f) const {
      for (const std::unique_ptr<VADAssetInfo*[]>& block : blocks_)
        if (block)
          for (uint32_t i = 0; i < kBlock; ++i)
            if (block[i]) f(block[i]);
    }
    void Clear() { blocks_.clear(); }

  private:
    static constexpr uint32_t kBlock = 512;
    std::vector<std::unique_ptr<VADAssetInfo*[]>> blocks_;
  };
  // The records of the file last read, checked but not made: most
  // commands ask the index nothing, and those that do pay for the records
  // at their first question. They stay in the file (its handle kept open:
  // a save writes a new file and renames it over the old), read again a
  // window at a time to make them or, for an index never asked, to write
  // them back as they were.
  struct KeptRecords {
    std::shared_ptr<vad_file::IndexBytes> bytes;
    uint64_t begin = 0;  // the count, then the records, up to `end`
    uint64_t end = 0;
    uint32_t seed = 0;
    bool scrambled = false;
    // The load's, for reading them again.
    uint64_t readAheadFrom = 0;
    uint32_t count = 0;
    uint32_t version = 0;
    // The obsolete generation when read; the records' stamps refer to it.
    uint32_t generation = 0;
    // Whether writing the made records gives these bytes back (while the
    // generation stays): found out at the first write.
    enum class Same : uint8_t { kUnknown, kYes, kNo } same = Same::kUnknown;
    // Each record's stored KUID and where it starts (from `begin`; one more
    // for the end), taken by the load's check; `slots` finds a record's
    // position by its stored KUID (an open table, a power of two long).
    std::vector<uint64_t> kuids;
    std::vector<uint32_t> starts;
    std::vector<uint32_t> slots;
    // The records a question made on their own, by position: the whole
    // make takes them as they are, and a write encodes only these.
    MadeRecords made;
    uint32_t madeCount = 0;
    std::unique_ptr<Vak::StringArena> texts;
    // The record a question made alone at position `i`, or null. The list is
    // empty until the first is made: most commands make none.
    VADAssetInfo* MadeAlone(uint32_t i) const { return made.empty() ? nullptr : made[i]; }
  };
  // The records in their three orders.
  struct RecordSet {
    std::unique_ptr<KUIDHashTable> byKuid;
    RecordList list;
    GrowArray<VADAssetInfo*, kSortedStep> sorted;
  };
  // The right to reach the record set, as the analysis sees it: Made()
  // grants it once the kept records are made, and their maker while it
  // makes them.
  struct CAPABILITY("record access") RecordAccess {
    void Grant() const ASSERT_CAPABILITY(this) {}
  };

  // Callers hold the index lock through VADLock (AcquireShared or
  // AcquireExclusive); each entry point above states the hold it needs, so
  // a caller without it fails the clang build, and the analysis checks that
  // what an entry point does needs no more (a shared holder writes only what
  // is atomic or guarded by a lock of the index's own). These two say it
  // again inside a body.
  static void ReadHold() REQUIRES_SHARED(VADLock::IndexLock()) {}
  static void WriteHold() REQUIRES(VADLock::IndexLock()) {}

  // Every question about the records passes through here: the records kept
  // in the file are made first (the first question pays for them; shared
  // holders may ask together).
  RecordSet& Made() const ASSERT_CAPABILITY(access_);
  // The record of the KUID, null without one. While the records are kept,
  // only this record is made (once: it is the one the whole make takes
  // later); else it is looked up in Made().
  VADAssetInfo* MadeRecord(const KUID& kuid) const;
  // Made, in display-name order: a sort pending since the load is done
  // first.
  RecordSet& Sorted() const ASSERT_CAPABILITY(access_);

  // One try at WriteDatabase; `redo` asks for another from the start.
  bool WriteDatabaseOnce(TStream& stream, const vad_file::Options& options, bool canRedo, bool& redo)
      REQUIRES_SHARED(VADLock::IndexLock());
  // Makes the kept records (VADDatabaseFile.cpp).
  void MakeKeptRecords() const EXCLUDES(keptMutex_);
  // The kept record of the KUID, made alone if it is not yet; `kept` is
  // false when the records are not kept any longer (VADDatabaseFile.cpp).
  VADAssetInfo* FindKept(const KUID& kuid, bool& kept) const EXCLUDES(keptMutex_);
  VADAssetInfo* MakeKeptRecord(uint32_t position) const REQUIRES(keptMutex_);
  void DropKeptRecords() EXCLUDES(keptMutex_);

  void Mark(uint32_t bits, bool demote) EXCLUDES(demoteMutex_);
  void GrowTableIfNeeded() REQUIRES(access_);
  // The bucket count the table grows to for `count` records.
  static unsigned BucketsFor(unsigned count);
  // Takes the n records read from the index file (made by MakeBlock, each
  // of its own KUID: the reader checked) into the empty index, in their
  // order.
  void AdoptLoaded(VADAssetInfo* const* loaded, uint32_t n) const REQUIRES(access_);
  void ForgetCursor() const EXCLUDES(cursorMutex_);
  void SortNow() const REQUIRES(sortMutex_);

  // The records of the last load, until they are made.
  mutable platform::PlainMutex keptMutex_;
  mutable KeptRecords kept_ GUARDED_BY(keptMutex_);
  // Set by a load that keeps the records and cleared once they are made,
  // both under keptMutex_; read without it first.
  mutable std::atomic<bool> recordsKept_{false};
  // The count of the kept records, for RecordCount before they are made.
  std::atomic<uint32_t> keptCount_{0};
  // The kept records could not be read again (the file was cut or changed
  // under the program): the index holds fewer records than the file, so it
  // is not written.
  mutable std::atomic<bool> recordsLost_{false};

  RecordAccess access_;
  mutable RecordSet made_ GUARDED_BY(access_);

  KuidTable tableB_ GUARDED_BY(VADLock::IndexLock());
  KuidTable tableA_ GUARDED_BY(VADLock::IndexLock());
  unsigned sortHolds_ GUARDED_BY(VADLock::IndexLock()) = 0;
  bool sortDue_ GUARDED_BY(VADLock::IndexLock()) = false;
  // The sort of the records just read, which waits for the first question
  // about the order: set by the load, cleared under sortMutex_, which every
  // reordering of the sorted array holds.
  mutable std::atomic<bool> sortPending_{false};
  mutable platform::PlainMutex sortMutex_;
  int64_t timeMarker_ GUARDED_BY(VADLock::IndexLock()) = kTimeMarkerUnset;
  uint8_t rebuilt_ GUARDED_BY(VADLock::IndexLock()) = 0;
  std::atomic<uint32_t> dirty_{0};
  std::atomic<uint32_t> obsoleteGeneration_{0};
  // Set once the current change cycle has demoted the index file; set and
  // cleared under demoteMutex_, read without it first.
  std::atomic<bool> demoted_{false};
  platform::PlainMutex demoteMutex_;
  void* pendingTasks_[2] = {nullptr, nullptr};

  // Where the last RecordAt stopped; shared holders walk through it.
  mutable platform::PlainMutex cursorMutex_;
  mutable uint64_t cursorIndex_ GUARDED_BY(cursorMutex_) = 0;
  mutable RecordList::Iterator cursor_ GUARDED_BY(cursorMutex_);
};

extern VADAssetIndex gVadAssetIndex;

// Table A's replacement, else the KUID itself (the null KUID too).
KUID VADResolveKuid(const KUID& kuid) REQUIRES_SHARED(VADLock::IndexLock());
// Moves "assets.tdx" of the database root to "cache/assets.bku", removing
// the older cache files first; true when there was no root file.
bool VADDemoteDatabaseFile();
// The index's status tests of one dependency, after resolving it through
// table A: missing without a record or without any location; faulty when
// its record has errors.
bool VADIsDependencyMissing(const KUID& kuid) REQUIRES_SHARED(VADLock::IndexLock());
bool VADIsDependencyFaulty(const KUID& kuid) REQUIRES_SHARED(VADLock::IndexLock());
