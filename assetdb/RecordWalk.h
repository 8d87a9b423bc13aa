#pragma once
// One walk over the records of an index body, as a load checks them, a
// write writes them back and the records kept in the file are made: the
// record count, the walk record by record, the record made from its checked
// bytes, and the table of stored KUIDs a kept index finds its records by.
// The load's walk in parts (PartsWalk.h) walks its stretches with these.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "assetdb/IndexBytes.h"
#include "assetdb/VADRecordFields.h"
#include "content/KUID.h"

class VADAssetInfo;

namespace vad_file {

// The table of stored KUIDs: the positions of `kuids` in an open table, a
// power of two long. Makes `slots` a table for `count` KUIDs, every slot
// free.
void PrepareKuidSlots(std::size_t count, std::vector<uint32_t>& slots);
// Adds kuids[from, to) to the `n` slots; false when one of them is there
// already. `shared`: other threads add theirs at the same time.
bool AddKuidSlots(const uint64_t* kuids, std::size_t from, std::size_t to, uint32_t* slots, std::size_t n,
                  bool shared);
bool AddKuidSlots(const std::vector<uint64_t>& kuids, std::size_t from, std::vector<uint32_t>& slots);
// Fills `slots` for `kuids`; false when two of the KUIDs are equal.
bool FillKuidSlots(const std::vector<uint64_t>& kuids, std::vector<uint32_t>& slots);
// The position of `kuid` in `kuids`; kuids.size() when it is not there.
uint32_t KuidPosition(const std::vector<uint64_t>& kuids, const std::vector<uint32_t>& slots, StoredKuid kuid);
StoredKuid StoredKuidOf(const KUID& kuid);

// A record as a load makes it from its checked bytes: alone, in the whole
// make or for a write, the same record.
void MakeStored(RecordReader& in, uint32_t v, uint32_t generation, TextCache& texts, VADAssetInfo& r);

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
bool ReadRecordCount(WindowReader& w, uint64_t end, uint32_t& count);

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

} // namespace vad_file
