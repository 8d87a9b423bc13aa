/*
 * Keeps the replacement links in one heap Entry per key, linked into two KUIDHashTables: one
 * hashes the entry's key field, the other its resolved field. Insert follows the target one step,
 * moves entries that ended at the key on to the new target, drops the key's older entry, then adds
 * the new one to both indexes. Removal takes entries out of one index and erases the same record
 * from the other before deleting it. The indexes are made on the first insert, so each reader
 * first checks byKey_.
 */
#include "assetdb/KuidTable.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "Vak/Bexlorn/ByteOrder.h"
#include "content/TStream.h"

KuidTable::~KuidTable() { Clear(); }

void KuidTable::MakeIndexes() {
  if (byKey_) return;
  // The offsets tell each index which Entry field it hashes.
  byKey_ = std::make_unique<KUIDHashTable>(kBuckets, offsetof(Entry, key));
  byTarget_ = std::make_unique<KUIDHashTable>(kBuckets, offsetof(Entry, resolved));
}

KUID KuidTable::Lookup(const KUID& kuid) const {
  if (!byKey_) return KUID::Null();
  KUIDHashTable::Iterator it = byKey_->Find(kuid);
  return it.IsEnd() ? KUID::Null() : it.Get<Entry>()->resolved;
}

KUID KuidTable::Resolve(const KUID& kuid) const {
  if (kuid.IsNull()) return kuid;
  KUID to = Lookup(kuid);
  return to.IsNull() ? kuid : to;
}

bool KuidTable::Insert(const KUID& key, const KUID& target) { return InsertTriple(key, target, target); }

bool KuidTable::InsertTriple(const KUID& key, const KUID& first, const KUID& named) {
  if (key.IsNull() || first.IsNull()) return false;
  KUID resolved = Lookup(first);
  if (resolved.IsNull()) resolved = first;
  // A refused insert returns before Repoint or RemoveByKey run, so the table is left as it was.
  // For example, with B→A stored, inserting A→B resolves B to A, which equals the key, so it is
  // refused.
  if (resolved == key) return false;
  // Keeps chains one step long: with C→A stored, inserting A→B turns C→A into C→B.
  Repoint(key, resolved);
  RemoveByKey(key);
  MakeIndexes();
  Entry* entry = new Entry{key, named, resolved};
  byKey_->Insert(entry);
  byTarget_->Insert(entry);
  return true;
}

// Other KUIDs can share the bucket Find lands in, so the walk continues through that bucket and
// keeps only exact matches. Erase returns the iterator to go on from.
std::vector<KuidTable::Entry*> KuidTable::Take(KUIDHashTable& index, const KUID& kuid) {
  std::vector<Entry*> taken;
  KUIDHashTable::Iterator it = index.Find(kuid);
  const unsigned bucket = it.bucket;
  while (!it.IsEnd() && it.bucket == bucket) {
    if (it.at->key == kuid) {
      taken.push_back(it.Get<Entry>());
      it = index.Erase(it);
    } else {
      it.Next();
    }
  }
  return taken;
}

// One KUID may head several records in the target index, so the entry's address picks the record
// to erase.
void KuidTable::EraseRecord(KUIDHashTable& index, const KUID& kuid, const Entry* entry) {
  KUIDHashTable::Iterator it = index.Find(kuid);
  const unsigned bucket = it.bucket;
  for (; !it.IsEnd() && it.bucket == bucket; it.Next()) {
    if (it.Record() == entry) {
      index.Erase(it);
      return;
    }
  }
}

void KuidTable::RemoveByKey(const KUID& kuid) {
  if (!byKey_) return;
  for (Entry* entry : Take(*byKey_, kuid)) {
    // The entry leaves the other index before it is deleted, so neither index holds a dangling
    // pointer.
    EraseRecord(*byTarget_, entry->resolved, entry);
    delete entry;
  }
}

void KuidTable::RemoveByTarget(const KUID& kuid) {
  if (!byKey_) return;
  for (Entry* entry : Take(*byTarget_, kuid)) {
    EraseRecord(*byKey_, entry->key, entry);
    delete entry;
  }
}

void KuidTable::Repoint(const KUID& from, const KUID& to) {
  if (!byKey_ || from == to) return;
  // The reverse index keys on `resolved`, so an entry leaves it before the
  // field changes.
  for (Entry* entry : Take(*byTarget_, from)) {
    entry->resolved = to;
    byTarget_->Insert(entry);
  }
}

void KuidTable::ReverseLookup(const KUID& kuid, KUIDList& list) const {
  if (!byTarget_) return;
  KUIDHashTable::Iterator it = byTarget_->Find(kuid);
  const unsigned bucket = it.bucket;
  for (; !it.IsEnd() && it.bucket == bucket; it.Next())
    if (it.at->key == kuid) list.Append(it.Get<Entry>()->key);
}

void KuidTable::Clear() {
  if (!byKey_) return;
  // Each entry sits once in the key index, so deleting through it frees each entry exactly once.
  // The bucket arrays are kept.
  for (KUIDHashTable::Iterator it = byKey_->Begin(); !it.IsEnd(); it.Next()) delete it.Get<Entry>();
  byKey_->Clear();
  byTarget_->Clear();
}

void KuidTable::Destroy() {
  Clear();
  byKey_.reset();
  byTarget_.reset();
}

std::vector<KuidTable::Entry> KuidTable::Entries(const KUIDHashTable* index) {
  std::vector<Entry> out;
  if (!index) return out;
  for (KUIDHashTable::Iterator it = index->Begin(); !it.IsEnd(); it.Next()) out.push_back(*it.Get<Entry>());
  return out;
}

bool KuidTable::Read(TStream& stream) {
  Clear();
  uint8_t word[4];
  if (stream.ReadBytes(word, sizeof word) != sizeof word) return false;
  const bool triples = Vak::GetLE32(word) != 0;
  for (;;) {
    KUID first, key, named;
    if (!KUID::Read(stream, first)) break;
    // A null first KUID ends the block, and it is the only way to return true. Each break clears
    // what was inserted and gives false.
    if (first.IsNull()) return true;
    if (!KUID::Read(stream, key)) break;
    if (triples) {
      if (!KUID::Read(stream, named)) break;
      if (!InsertTriple(key, first, named)) break;
    } else if (!Insert(key, first)) {
      break;
    }
  }
  Clear();
  return false;
}

bool KuidTable::StoredLength(const uint8_t* p, std::size_t left, std::size_t& length,
                             const std::function<std::size_t(std::size_t)>& held) {
  constexpr std::size_t kKuidBytes = 8;
  // Without `held`, all `left` bytes count as present. With it, the answer is capped at `left`.
  const auto hold = [&](std::size_t n) { return held ? std::min(held(n), left) : left; };
  std::size_t there = left < 4 ? 0 : hold(4);
  if (there < 4) return false;
  const std::size_t entry = (Vak::GetLE32(p) != 0 ? 3 : 2) * kKuidBytes;
  // Each step checks the first KUID of an entry, and a null one ends the table. In the pair form,
  // one entry and then the terminator put it at 4+16=20, so length is 28.
  for (std::size_t at = 4; left - at >= kKuidBytes; at += entry) {
    if (at + kKuidBytes > there && (there = hold(at + kKuidBytes)) < at + kKuidBytes) return false;
    if (KUID::Unpack(Vak::GetLE32(p + at + 4), Vak::GetLE32(p + at)).IsNull()) {
      length = at + kKuidBytes;
      return true;
    }
    if (left - at < entry) return false;
  }
  return false;
}

void KuidTable::Write(TStream& stream) const {
  // Form word 0 means pairs, so named targets are not written. Resolved comes before key, matching
  // the first-then-key order Read expects.
  stream.WriteInt(0);
  if (byKey_) {
    for (KUIDHashTable::Iterator it = byKey_->Begin(); !it.IsEnd(); it.Next()) {
      const Entry* entry = it.Get<Entry>();
      entry->resolved.Write(stream);
      entry->key.Write(stream);
    }
  }
  KUID::Null().Write(stream);
}
