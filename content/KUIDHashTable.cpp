/*
 * Maps KUID keys to caller-owned records, which it stores as pointers. Each bucket is a list of
 * blocks of entries, and each entry keeps a copy of its record's key, so a look-up compares keys
 * without touching the records. The buckets are built in raw allocator memory at the first insert.
 * An Iterator pairs a bucket index with a position in that bucket. The end is bucket index
 * bucketCount_.
 */
#include "content/KUIDHashTable.h"

#include <new>
#include <stdexcept>

#include "Vak/Bexlorn/Alloc.h"
#include "Vak/Bexlorn/Exception.h"

KUIDHashTable::Iterator& KUIDHashTable::Iterator::Next() {
  if (at.IsEnd()) return *this;
  at.Next();
  // When the bucket runs out, the iterator moves to the next non-empty bucket.
  if (at.IsEnd()) *this = table->FirstFrom(bucket + 1);
  return *this;
}

KUIDHashTable::KUIDHashTable(unsigned bucketCount, std::size_t keyOffset) : keyOffset_(keyOffset) {
  // Zero buckets would make BucketIndex divide by zero, so such a table is refused at
  // construction.
  if (bucketCount == 0) throw Vak::Exception(__FILE__, __LINE__, "KUIDHashTable needs at least one bucket");
  uint64_t bytes = uint64_t{bucketCount} * sizeof(Bucket);
  if (bytes > UINT32_MAX) throw std::length_error("KUIDHashTable: too many buckets");
  bucketCount_ = bucketCount;
}

// The buckets come with the first record: the tables made at start-up for
// an index that stays empty cost no pages.
void KUIDHashTable::MakeBuckets() {
  void* memory = Vak::Alloc::New(static_cast<unsigned>(std::size_t{bucketCount_} * sizeof(Bucket)));
  buckets_ = static_cast<Bucket*>(memory);
  // The allocator returns raw memory, so each Bucket is constructed in place here and destroyed by
  // hand in the destructor.
  for (unsigned i = 0; i < bucketCount_; ++i) new (&buckets_[i]) Bucket();
}

KUIDHashTable::~KUIDHashTable() {
  if (buckets_ == nullptr) return;
  for (unsigned i = 0; i < bucketCount_; ++i) buckets_[i].~Bucket();
  Vak::Alloc::Delete(buckets_);
}

const KUIDHashTable::Bucket& KUIDHashTable::BucketAt(unsigned index) const {
  // Before the first insert, a shared empty bucket stands in, so readers need no null check.
  static const Bucket kEmpty;
  return buckets_ != nullptr ? buckets_[index] : kEmpty;
}

unsigned KUIDHashTable::BucketIndex(const KUID& kuid, unsigned bucketCount) {
  // For example, KUID (1, 2, 0) hashes to 1 ^ 64 ^ 0 = 65, which is bucket 1 of 64.
  uint32_t hash = static_cast<uint32_t>(kuid.user) ^ (static_cast<uint32_t>(kuid.content) << 5) ^
                  static_cast<uint32_t>(kuid.version);
  return hash % bucketCount;
}

KUIDHashTable::Iterator KUIDHashTable::Insert(void* record) {
  if (buckets_ == nullptr) MakeBuckets();
  const KUID& key = KeyOf(record);
  unsigned bucket = BucketIndex(key, bucketCount_);
  // Append makes no check for a key already present, so Insert can hold duplicates.
  Iterator it = Make(bucket, buckets_[bucket].Append(Entry{key, record}));
  ++count_;
  return it;
}

KUIDHashTable::Iterator KUIDHashTable::InsertEqual(void* record) {
  if (buckets_ == nullptr) MakeBuckets();
  const KUID& key = KeyOf(record);
  unsigned bucket = BucketIndex(key, bucketCount_);
  Bucket& list = buckets_[bucket];
  Bucket::Iterator at = list.Begin();
  while (!at.IsEnd() && !(at->key == key)) at.Next();
  Iterator it = Make(bucket, list.Insert(at, Entry{key, record}));
  ++count_;
  return it;
}

KUIDHashTable::Iterator KUIDHashTable::Find(const KUID& kuid) const {
  if (buckets_ == nullptr) return End();
  unsigned bucket = BucketIndex(kuid, bucketCount_);
  Bucket::Block* first = buckets_[bucket].FirstBlock();
  if (!first) return End();
  // Block by block: the hot loop of every look-up.
  Bucket::Block* block = first;
  // The blocks form a ring, so the walk stops when it comes back round to the first block.
  do {
    for (uint32_t i = 0; i < block->count; ++i)
      if (block->items[i].key == kuid) return Make(bucket, Bucket::Iterator(&block->items[i], first, block));
    block = block->next;
  } while (block != first);
  return End();
}

KUIDHashTable::Iterator KUIDHashTable::Erase(const Iterator& where) {
  // `where` must point at an entry: the bucket array is indexed directly, with no check for the
  // end.
  Bucket::Iterator at = buckets_[where.bucket].Erase(where.at);
  --count_;
  // When the erased entry was its bucket's last, the result is the next entry in the table, so a
  // walk that erases as it goes can carry on.
  if (at.IsEnd()) return FirstFrom(where.bucket + 1);
  return Make(where.bucket, at);
}

void KUIDHashTable::Clear() {
  if (buckets_ == nullptr) return;
  for (unsigned i = 0; i < bucketCount_; ++i) buckets_[i].Clear();
  count_ = 0;
}

KUIDHashTable::Iterator KUIDHashTable::End() const { return Make(bucketCount_, Bucket::Iterator()); }

KUIDHashTable::Iterator KUIDHashTable::FirstFrom(unsigned bucket) const {
  if (buckets_ == nullptr) return End();
  for (unsigned b = bucket; b < bucketCount_; ++b)
    if (!buckets_[b].IsEmpty()) return Make(b, buckets_[b].Begin());
  return End();
}
