/*
 * Interns byte strings so equal texts share one reference-counted node. Each node sits in one of
 * kBuckets move-to-front chains picked by Bucket, and in an open-addressed index keyed by
 * TextHash, which look-ups probe. Create and the edits take the table lock and end in Intern;
 * AddReference and Destroy only change counts atomically. A node at count 0 stays until a look-up
 * revives it or CollectGarbage, which sweeps one bucket per call, frees it.
 */
#include "Vak/Bexlorn/PStringCache.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Vak/Bexlorn/Alloc.h"
#include "Vak/Bexlorn/CodePage.h"

namespace Vak {

namespace {

// Unlocks in its destructor, so a throw from NewNode inside a locked method still releases the
// table.
class Guard {
public:
  explicit Guard(platform::RecursiveMutex& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~Guard() { mutex_.Unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  platform::RecursiveMutex& mutex_;
};

// A node's count and the two counts of references: a holder adds or drops a
// reference without the table lock, so every access is atomic, under the
// lock or not. Only a look-up (locked) brings a count back from 0, and only a
// collection step (locked) frees a node at 0.
std::atomic_ref<int32_t> Counter(int32_t& count) { return std::atomic_ref<int32_t>(count); }

bool Matches(const PStringCache::Node* node, const unsigned char* text, unsigned length) {
  return node->length == length && std::memcmp(node->text, text, length) == 0;
}

const unsigned char* Bytes(const PStringCache::Node* node) {
  return reinterpret_cast<const unsigned char*>(node->text);
}

std::string_view View(const PStringCache::Node* node) { return {node->text, node->length}; }

} // namespace

// Only the last kHashedTail bytes count, so texts sharing a 16-byte suffix share a chain. Example:
// "ab" gives 97, then (97 << 3) ^ 98 = 874, and 874 % 997 = 874.
unsigned PStringCache::Bucket(const unsigned char* text, unsigned length) {
  uint32_t h = 0;
  unsigned from = length > kHashedTail ? length - kHashedTail : 0;
  for (unsigned i = from; i < length; ++i) h = (h << 3) ^ text[i];
  return h % kBuckets;
}

namespace {
constexpr unsigned kInitialSlots = 1024;
}

PStringCache::PStringCache()
    : chains_(new Chain[kBuckets]), slots_(new Slot[kInitialSlots]), slotMask_(kInitialSlots - 1) {}

// Reads eight bytes at a time through memcpy, so any alignment works. The last 0 to 7 bytes go
// into a zero-filled word, and the length mixed into the seed tells "a" from "a" plus a zero byte.
uint64_t PStringCache::TextHash(const unsigned char* text, unsigned length) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
  for (; length >= 8; text += 8, length -= 8) {
    uint64_t word;
    std::memcpy(&word, text, 8);
    h = (h ^ word) * 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, text, length);
  h = (h ^ tail) * 0x94D049BB133111EBull;
  return h ^ (h >> 29);
}

// Compares the stored hash before the bytes. The loop ends because IndexInsert keeps the table at
// most half full, so an empty slot always exists.
PStringCache::Slot& PStringCache::FindSlot(const unsigned char* text, unsigned length, uint64_t hash) {
  for (unsigned i = static_cast<unsigned>(hash) & slotMask_;; i = (i + 1) & slotMask_) {
    Slot& slot = slots_[i];
    if (!slot.node || (slot.hash == hash && Matches(slot.node, text, length))) return slot;
    ++stats_.probes;
  }
}

// `empty` must come from FindSlot with nothing inserted since. Once more than half is used the
// table doubles: with 1024 slots the 513th entry gives 1026 > 1024, and all entries move to 2048
// slots by their stored hashes.
void PStringCache::IndexInsert(Slot& empty, Node* node, uint64_t hash) {
  empty.node = node;
  empty.hash = hash;
  if (++slotsUsed_ * 2 <= slotMask_ + 1) return;
  const unsigned oldSize = slotMask_ + 1;
  std::unique_ptr<Slot[]> old(slots_.release());
  slots_.reset(new Slot[oldSize * 2]);
  slotMask_ = oldSize * 2 - 1;
  for (unsigned i = 0; i < oldSize; ++i) {
    if (!old[i].node) continue;
    unsigned j = static_cast<unsigned>(old[i].hash) & slotMask_;
    while (slots_[j].node) j = (j + 1) & slotMask_;
    slots_[j] = old[i];
  }
}

// Backward-shift deletion keeps every entry reachable from its home slot
// without tombstones.
void PStringCache::IndexErase(Node* node) {
  // Hashes the node's current text, so it must run before that text is edited, as PrivateCopy
  // does; the node must be in the index for the search to stop.
  unsigned i = static_cast<unsigned>(TextHash(Bytes(node), node->length)) & slotMask_;
  while (slots_[i].node != node) i = (i + 1) & slotMask_;
  // Entries after the hole are scanned up to the next empty slot. One whose home lies cyclically
  // in (i, j] stays; any other moves into i and leaves its slot as the new hole. With 8 slots and
  // hole 2, an entry at 4 with home 3 stays, and one at 5 with home 1 moves to 2.
  for (unsigned j = i;;) {
    slots_[i] = Slot();
    for (;;) {
      j = (j + 1) & slotMask_;
      if (!slots_[j].node) {
        --slotsUsed_;
        return;
      }
      unsigned home = static_cast<unsigned>(slots_[j].hash) & slotMask_;
      bool staysPut = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!staysPut) break;
    }
    slots_[i] = slots_[j];
    i = j;
  }
}

PStringCache::~PStringCache() {
  for (unsigned b = 0; b < kBuckets; ++b) {
    Node* node = chains_[b].head;
    while (node) {
      Node* next = node->next;
      Alloc::Delete(node);
      node = next;
    }
  }
}

// Checked before the size arithmetic. Example: length 5 gives NodeBytes 32 and capacity 8 (five
// bytes, terminator, two spare). The count of 1 is the caller's, and the caller fills the text.
PStringCache::Node* PStringCache::NewNode(unsigned length) {
  if (length > kMaxLength) throw std::length_error("interned string too long");
  Node* node = static_cast<Node*>(Alloc::New(PhysicalBytes(length)));
  node->next = nullptr;
  node->previous = nullptr;
  node->length = length;
  node->capacity = NodeCapacity(length);
  node->count = 1;
  node->spare = 0;
  return node;
}

void PStringCache::LinkAtHead(Chain& chain, Node* node) {
  node->previous = nullptr;
  node->next = chain.head;
  if (chain.head) chain.head->previous = node;
  else chain.tail = node;
  chain.head = node;
  ++chain.count;
}

void PStringCache::Unlink(Chain& chain, Node* node) {
  if (node->previous) node->previous->next = node->next;
  else chain.head = node->next;
  if (node->next) node->next->previous = node->previous;
  else chain.tail = node->previous;
  node->next = node->previous = nullptr;
  --chain.count;
}

// Runs under the lock. A hit moves the node to its chain's head and may take its count from 0 to
// 1, reviving a node that awaited collection; a supplied `prepared` block is then freed. On a
// miss, that block or a new node is linked and indexed, and its count of 1 is the returned
// reference.
PStringCache::Node* PStringCache::Intern(const unsigned char* text, unsigned length, Node* prepared) {
  Counter(stats_.references).fetch_add(1, std::memory_order_relaxed);
  Chain& chain = chains_[Bucket(text, length)];
  const uint64_t hash = TextHash(text, length);
  Slot& slot = FindSlot(text, length, hash);
  if (Node* node = slot.node) {
    ++stats_.hits;
    if (node != chain.head) {
      Unlink(chain, node);
      LinkAtHead(chain, node);
    }
    if (Counter(node->count).fetch_add(1, std::memory_order_relaxed) == 0)
      Counter(stats_.liveNodes).fetch_add(1, std::memory_order_relaxed);
    if (prepared) Alloc::Delete(prepared);
    return node;
  }
  Node* node = prepared;
  if (!node) {
    node = NewNode(length);
    std::memcpy(node->text, text, length);
    node->text[length] = '\0';
  }
  ++stats_.created;
  Counter(stats_.liveNodes).fetch_add(1, std::memory_order_relaxed);
  LinkAtHead(chain, node);
  IndexInsert(slot, node, hash);
  return node;
}

PStringCache::Node* PStringCache::Create(const unsigned char* text, unsigned length) {
  if (!text) return nullptr;
  Guard lock(mutex_);
  return Intern(text, length, nullptr);
}

PStringCache::Node* PStringCache::Create(const unsigned char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(reinterpret_cast<const char*>(text));
  if (length > kMaxLength) throw std::length_error("interned string too long");
  return Create(text, static_cast<unsigned>(length));
}

PStringCache::Node* PStringCache::CreateLimited(const char* text, int n) {
  if (!text) return nullptr;
  size_t length;
  if (n < 0) {
    length = std::strlen(text);
  } else {
    // The length stops at the first zero byte within n: ("abc", 10) gives 3, ("abcdef", 2) gives
    // 2, and n = 0 gives an empty node.
    const void* end = std::memchr(text, 0, static_cast<size_t>(n));
    length = end ? static_cast<size_t>(static_cast<const char*>(end) - text) : static_cast<size_t>(n);
  }
  if (length > kMaxLength) throw std::length_error("interned string too long");
  return Create(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(length));
}

// The caller holds a reference, so the node is not at 0 and stays.
void PStringCache::AddReference(Node* node) {
  if (!node) return;
  Counter(node->count).fetch_add(1, std::memory_order_relaxed);
  Counter(stats_.references).fetch_add(1, std::memory_order_relaxed);
}

// Released: what the holder did with the text comes before a collection
// step (which acquires the count) frees or an edit reuses the node.
void PStringCache::DestroyLocked(Node* node) {
  if (Counter(node->count).fetch_sub(1, std::memory_order_release) == 1)
    Counter(stats_.liveNodes).fetch_sub(1, std::memory_order_relaxed);
  Counter(stats_.references).fetch_sub(1, std::memory_order_relaxed);
}

void PStringCache::Destroy(Node* node) {
  if (!node) return;
  DestroyLocked(node);
}

// The cursor advances first, so the first call sweeps bucket 1 and a full round takes 997 calls.
// Holding the lock keeps look-ups from reviving a node between the acquire load and the free.
void PStringCache::CollectGarbage() {
  Guard lock(mutex_);
  cursor_ = cursor_ + 1 < kBuckets ? cursor_ + 1 : 0;
  Chain& chain = chains_[cursor_];
  for (Node* node = chain.tail; node;) {
    Node* previous = node->previous;
    if (Counter(node->count).load(std::memory_order_acquire) == 0) {
      Unlink(chain, node);
      IndexErase(node);
      Alloc::Delete(node);
    }
    node = previous;
  }
}

// The caller holds the lock and one reference. A count below 2 means that reference is the only
// one, so a large enough node is reused. It leaves chain and index while its text is still the
// indexed one, and its counts are taken back because Intern counts it again. Capacity 8 fits
// results up to length 6; length 7 needs 24, so a copy is made.
PStringCache::Node* PStringCache::PrivateCopy(Node* node, unsigned n) {
  if (n > kMaxLength) throw std::length_error("interned string too long");
  if (Counter(node->count).load(std::memory_order_acquire) < 2 && node->capacity >= NodeCapacity(n)) {
    Unlink(chains_[Bucket(Bytes(node), node->length)], node);
    IndexErase(node);
    Counter(stats_.references).fetch_sub(1, std::memory_order_relaxed);
    Counter(stats_.liveNodes).fetch_sub(1, std::memory_order_relaxed);
    return node;
  }
  // The copy takes text, terminator and length, with NewNode's count of 1; the caller's reference
  // on the old node is dropped.
  Node* copy = NewNode(n);
  std::memcpy(copy->text, node->text, node->length + 1);
  copy->length = node->length;
  DestroyLocked(node);
  return copy;
}

// A null node acts as Create(text). Null or empty text, or a position past the end, returns the
// node with its reference as it was.
PStringCache::Node* PStringCache::Ins(Node* node, const unsigned char* text, unsigned position) {
  if (!node) return Create(text);
  if (!text || !*text || position > node->length) return node;
  size_t n = std::strlen(reinterpret_cast<const char*>(text));
  if (n > kMaxLength - node->length) throw std::length_error("interned string too long");
  // The inserted text may lie inside the node that is about to be edited in place.
  std::string own;
  std::less<const unsigned char*> below;
  if (!below(text, Bytes(node)) && below(text, Bytes(node) + node->capacity)) {
    own.assign(reinterpret_cast<const char*>(text), n);
    text = reinterpret_cast<const unsigned char*>(own.data());
  }
  Guard lock(mutex_);
  unsigned oldLength = node->length;
  unsigned newLength = oldLength + static_cast<unsigned>(n);
  Node* edit = PrivateCopy(node, newLength);
  // "abcd" with "XY" at 1 moves "bcd" and its terminator to offset 3, then writes "XY", giving
  // "aXYbcd".
  std::memmove(edit->text + position + n, edit->text + position, oldLength - position + 1);
  std::memcpy(edit->text + position, text, n);
  edit->length = newLength;
  return Intern(Bytes(edit), newLength, edit);
}

PStringCache::Node* PStringCache::Del(Node* node, unsigned position, unsigned count) {
  if (!node || count == 0 || position >= node->length) return node;
  Guard lock(mutex_);
  unsigned oldLength = node->length;
  // A count reaching past the end cuts at position: "abcdef" with (2, 10) gives "ab". With (1, 2),
  // "def" and its terminator move down to give "adef". The test never forms position + count.
  unsigned newLength = count > oldLength - position ? position : oldLength - count;
  Node* edit = PrivateCopy(node, newLength);
  if (newLength == position) {
    edit->text[position] = '\0';
  } else {
    std::memmove(edit->text + position, edit->text + position + count, oldLength - position - count + 1);
  }
  edit->length = newLength;
  return Intern(Bytes(edit), newLength, edit);
}

// The length stays the same, so PrivateCopy reuses the node whenever the caller holds its only
// reference; re-interning may return an existing node.
PStringCache::Node* PStringCache::ChangeCase(Node* node, bool upper) {
  if (!node || node->length == 0) return node;
  Guard lock(mutex_);
  Node* edit = PrivateCopy(node, node->length);
  unsigned char* p = reinterpret_cast<unsigned char*>(edit->text);
  for (unsigned i = 0; i < edit->length; ++i) p[i] = upper ? CodePage::ToUpper(p[i]) : CodePage::ToLower(p[i]);
  return Intern(p, edit->length, edit);
}

PStringCache::Node* PStringCache::ToLower(Node* node) { return ChangeCase(node, false); }
PStringCache::Node* PStringCache::ToUpper(Node* node) { return ChangeCase(node, true); }

int PStringCache::Find(const Node* node, const unsigned char* text, unsigned start) {
  if (!node || !text) return -1;
  size_t at = View(node).find(reinterpret_cast<const char*>(text), start);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

int PStringCache::Find(const Node* node, unsigned character, unsigned start) {
  if (!node || character > 0xFF) return -1;
  size_t at = View(node).find(static_cast<char>(character), start);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

unsigned PStringCache::GetText(const Node* node, char* buffer, unsigned size) {
  if (!buffer || size == 0) return 0;
  unsigned n = node ? (node->length < size - 1 ? node->length : size - 1) : 0;
  if (n) std::memcpy(buffer, node->text, n);
  buffer[n] = '\0';
  return n;
}

PStringCache::Statistics PStringCache::GetStatistics() {
  Guard lock(mutex_);
  Statistics stats;
  stats.liveNodes = Counter(stats_.liveNodes).load(std::memory_order_relaxed);
  stats.references = Counter(stats_.references).load(std::memory_order_relaxed);
  stats.hits = stats_.hits;
  stats.created = stats_.created;
  stats.probes = stats_.probes;
  return stats;
}

unsigned PStringCache::ChainLength(unsigned bucket) {
  Guard lock(mutex_);
  return bucket < kBuckets ? chains_[bucket].count : 0;
}

PStringCache::Node* PStringCache::ChainHead(unsigned bucket) {
  Guard lock(mutex_);
  return bucket < kBuckets ? chains_[bucket].head : nullptr;
}

unsigned PStringCache::CollectionCursor() {
  Guard lock(mutex_);
  return cursor_;
}

} // namespace Vak
