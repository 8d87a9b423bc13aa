/*
 * Implements the intrusive table declared in HashTable.h: nodes come from the engine allocator,
 * and the bucket array is made at the first insert. Insert and Find walk a chain in ascending
 * Compare order and stop at the first node that orders after the key. An Iterator holds the
 * pointer slot that points at its node. It moves along the chain and then, through FirstFrom, to
 * the next non-empty bucket. After FreeBuckets the bucket count is 0, so Insert throws.
 */
#include "content/HashTable.h"

#include "Vak/Bexlorn/Alloc.h"
#include "Vak/Bexlorn/Exception.h"

#include <cstring>
#include <stdexcept>

namespace Utils {

IHashNode::~IHashNode() = default;

void* IHashNode::operator new(std::size_t size) {
  // Vak::Alloc::New takes an unsigned size, so a larger request fails here instead of being cut
  // short.
  if (size > UINT32_MAX) throw std::bad_alloc();
  return Vak::Alloc::New(static_cast<unsigned>(size));
}

void IHashNode::operator delete(void* block) { Vak::Alloc::Delete(block); }

HashTable::Iterator& HashTable::Iterator::Next() {
  if (IsEnd()) return *this;
  IHashNode* node = *link;
  // Steps through the node's own next field. At the chain's end the walk goes on at the next
  // non-empty bucket.
  if (node->next) {
    link = &node->next;
    return *this;
  }
  *this = table->FirstFrom(static_cast<unsigned>(bucket) + 1);
  return *this;
}

HashTable::HashTable(unsigned bucketCount) {
  // A table of zero buckets stays unusable: Insert throws, while Find and Begin return the end.
  if (bucketCount == 0) return;
  uint64_t bytes = uint64_t{bucketCount} * sizeof(IHashNode*);
  // The byte count must fit the unsigned size that MakeBuckets passes to the allocator. With
  // 8-byte pointers that is about 536 million buckets.
  if (bytes > UINT32_MAX) throw std::length_error("Utils::HashTable: too many buckets");
  bucketCount_ = bucketCount;
}

// The bucket array comes with the first node: a table made at start-up that
// stays empty (most of them, for most commands) costs neither the clearing
// of its pages nor a walk over them when emptied.
void HashTable::MakeBuckets() {
  const std::size_t bytes = std::size_t{bucketCount_} * sizeof(IHashNode*);
  buckets_ = static_cast<IHashNode**>(Vak::Alloc::New(static_cast<unsigned>(bytes)));
  std::memset(buckets_, 0, bytes);
}

HashTable::~HashTable() { FreeBuckets(); }

bool HashTable::Insert(IHashNode* node) {
  if (bucketCount_ == 0) throw Vak::Exception(__FILE__, __LINE__, "Utils::HashTable::Insert on a table without buckets");
  if (buckets_ == nullptr) MakeBuckets();
  // For example, hash 23 in a table of 10 buckets lands in bucket 3.
  IHashNode** link = &buckets_[BucketOf(node->Hash())];
  while (*link) {
    int order = node->Compare(**link);
    if (order == 0) return false;
    // The chain ascends, so the first node that orders after this one marks where it goes.
    if (order < 0) break;
    link = &(*link)->next;
  }
  node->next = *link;
  *link = node;
  ++count_;
  return true;
}

bool HashTable::InsertAfter(IHashNode* previous, IHashNode* node) {
  // With no array yet, Insert makes it, or throws when the bucket count is 0.
  if (buckets_ == nullptr) return Insert(node);
  const unsigned bucket = BucketOf(node->Hash());
  IHashNode** link = &buckets_[bucket];
  if (previous != nullptr) {
    if (BucketOf(previous->Hash()) != bucket) return Insert(node);
    const int order = node->Compare(*previous);
    if (order == 0) return false;
    if (order < 0) return Insert(node);
    link = &previous->next;
  }
  if (*link != nullptr) {
    const int order = node->Compare(**link);
    if (order == 0) return false;
    // A successor that orders before the node proves the given place wrong, so the walk decides.
    if (order > 0) return Insert(node);
  }
  node->next = *link;
  *link = node;
  ++count_;
  return true;
}

HashTable::Iterator HashTable::Find(const IHashNode& key) const {
  if (buckets_ == nullptr) return End();
  unsigned bucket = BucketOf(key.Hash());
  IHashNode** link = &buckets_[bucket];
  while (*link) {
    int order = key.Compare(**link);
    // Returning the slot, not just the node, lets a caller unlink the node through it.
    if (order == 0) return Iterator{link, this, static_cast<int>(bucket)};
    if (order < 0) break;
    link = &(*link)->next;
  }
  return End();
}

HashTable::Iterator HashTable::Begin() const { return FirstFrom(0); }

HashTable::Iterator HashTable::FirstFrom(unsigned from) const {
  // The count is 0 whenever the array is absent, so this check also keeps the loop off a null
  // array.
  if (count_ == 0) return End();
  for (unsigned b = from; b < bucketCount_; ++b)
    if (buckets_[b]) return Iterator{&buckets_[b], this, static_cast<int>(b)};
  return End();
}

void HashTable::DeleteAllNodes() {
  if (count_ == 0) return;
  for (unsigned b = bucketCount_; b-- > 0;) {
    IHashNode* node = buckets_[b];
    buckets_[b] = nullptr;
    while (node) {
      IHashNode* next = node->next;
      delete node;
      node = next;
    }
  }
  count_ = 0;
}

void HashTable::FreeBuckets() {
  if (buckets_ != nullptr) Vak::Alloc::Delete(buckets_);
  buckets_ = nullptr;
  // A zero bucket count makes later inserts throw instead of rebuilding an array of unknown size.
  bucketCount_ = 0;
  count_ = 0;
}

} // namespace Utils
