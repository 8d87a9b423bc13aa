#include "assetdb/RecordWalk.h"

#include <atomic>

#include "Vak/Bexlorn/ByteOrder.h"
#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADDatabaseFile.h"
#include "platform/os/LargeRegion.h"

namespace vad_file {

namespace {

// The table of stored KUIDs a kept index finds its records by: the
// positions of `kuids` in an open table, a power of two long.
constexpr uint32_t kFreeSlot = UINT32_MAX;

std::size_t SlotOf(StoredKuid kuid, std::size_t slots) {
  const uint64_t h = (kuid ^ (kuid >> 29)) * 0x9E3779B97F4A7C15ull;
  return (h >> 20) & (slots - 1);
}

} // namespace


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

// The record count at the start of a records block; false when the block
// cannot hold that many.
bool ReadRecordCount(WindowReader& w, uint64_t end, uint32_t& count) {
  if (!w.Hold(4)) return false;
  count = Vak::GetLE32(w.Data());
  w.Take(4);
  return count <= (end - w.Position()) / kMinRecordBytes;
}

} // namespace vad_file
