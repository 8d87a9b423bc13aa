// The records of the last load kept in the index file, made at the first
// question: alone, or all at once (VADAssetIndex's, beside the file's
// format in VADDatabaseFile.cpp).
#include <memory>
#include <optional>
#include <vector>

#include "assetdb/IndexBytes.h"
#include "assetdb/RecordWalk.h"
#include "assetdb/VADAssetIndex.h"
#include "content/VelmarEx.h"

using namespace vad_file;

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
  WindowReader& w = reader.emplace(*kept.bytes, kept.begin, kept.end, kept.seed, kept.scrambled, kept.readAheadFrom);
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
                       if (VADAssetInfo* alone = held.MadeAlone(i)) {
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
      if (VADAssetInfo* alone = kept.MadeAlone(i)) records.push_back(alone);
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
  VADAssetInfo* record = kept_.MadeAlone(at);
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
