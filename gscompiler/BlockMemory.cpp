/*
 * Carves equal blocks out of chunks whose table stays sorted by block-area address, so Release
 * finds a block's chunk by binary search. Allocate takes a free block from the current chunk,
 * which ChooseCurrent sets to the fullest chunk that is not full; it is chosen again when a chunk
 * fills or is freed, and on some releases. A chunk that empties is given back only while the other
 * chunks keep more than the threshold free, and a region's area goes onto a spare list for the
 * next chunk. Until Setup runs, blocksPerChunk_ is 0 and Allocate gives null.
 */
#include "gscompiler/BlockMemory.h"

#include <cstring>
#include <functional>

#include "Vak/Bexlorn/Alloc.h"

namespace Utils {

BlockMemory::~BlockMemory() { Reset(); }

void BlockMemory::Setup(unsigned threshold, unsigned blockSize, unsigned blocksPerChunk) {
  Reset();
  threshold_ = threshold;
  // Example: Setup(t, 20, 100) gives 128 blocks per chunk, blockSize_ 20 and stride_ 32, so one
  // chunk area is 4096 bytes.
  blocksPerChunk_ = RoundBlocks(blocksPerChunk);
  blockSize_ = RoundBlockSize(blockSize);
  stride_ = Stride(blockSize);
}

char* BlockMemory::RegionArea() {
  const std::size_t areaBytes = std::size_t{blocksPerChunk_} * stride_;
  // Regions are used only once the chunks already present reach kRegionFrom bytes between them.
  if (std::size_t{chunks_.Count()} * areaBytes < kRegionFrom) return nullptr;
  if (spareAreas_ != nullptr) {
    char* area = static_cast<char*>(spareAreas_);
    // A spare area's first word links to the next spare.
    spareAreas_ = *static_cast<void**>(spareAreas_);
    return area;
  }
  return static_cast<char*>(regions_.Take(areaBytes));
}

unsigned BlockMemory::RegionChunkCount() const {
  unsigned count = 0;
  for (const Chunk* chunk : chunks_) count += chunk->raw == nullptr;
  return count;
}

BlockMemory::Chunk* BlockMemory::AddChunk() {
  const unsigned words = BitmapWords();
  auto* chunk = static_cast<Chunk*>(Vak::Alloc::New(sizeof(Chunk) + words * sizeof(uint32_t)));
  if (char* area = RegionArea()) {
    chunk->raw = nullptr;
    chunk->start = area;
  } else {
    // The extra 15 bytes let start be rounded up to a 16-byte boundary, e.g. raw ending in 0x08
    // gives start ending in 0x10.
    chunk->raw = Vak::Alloc::New(blocksPerChunk_ * stride_ + kStrideAlignment - 1);
    const uintptr_t raw = reinterpret_cast<uintptr_t>(chunk->raw);
    chunk->start = reinterpret_cast<char*>((raw + kStrideAlignment - 1) & ~uintptr_t{kStrideAlignment - 1});
  }
  chunk->end = chunk->start + std::size_t{blocksPerChunk_} * stride_;
  // The bitmap lives in the same allocation, right after the Chunk header.
  chunk->bitmap = reinterpret_cast<uint32_t*>(chunk + 1);
  // A set bit is a free block, so a new chunk starts all free.
  std::memset(chunk->bitmap, 0xFF, words * sizeof(uint32_t));
  chunk->used = 0;
  chunk->freeWordsEnd = words;

  uint32_t at = 0;
  uint32_t end = chunks_.Count();
  while (at < end) {
    const uint32_t mid = at + (end - at) / 2;
    // std::less gives a total order even for pointers from separate allocations.
    if (std::less<const char*>()(chunks_[mid]->start, chunk->start)) {
      at = mid + 1;
    } else {
      end = mid;
    }
  }
  // Doubling keeps the table's copies linear in the chunk count.
  if (chunks_.Count() == chunks_.Capacity()) chunks_.Reserve(ChunkTableGrowth(chunks_.Count()));
  // Append adds a slot at the end; the memmove then shifts the entries from `at` up by one so the
  // new chunk lands at its sorted place.
  chunks_.Append(chunk);
  Chunk** items = chunks_.Data();
  std::memmove(items + at + 1, items + at, (chunks_.Count() - 1 - at) * sizeof(Chunk*));
  items[at] = chunk;
  return chunk;
}

void BlockMemory::FreeChunk(Chunk* chunk) {
  if (chunk->raw == nullptr) {
    *reinterpret_cast<void**>(chunk->start) = spareAreas_;
    spareAreas_ = chunk->start;
  } else {
    Vak::Alloc::Delete(chunk->raw);
  }
  Vak::Alloc::Delete(chunk);
}

void BlockMemory::ChooseCurrent() {
  current_ = nullptr;
  if (fullChunks_ == chunks_.Count()) return;  // spares no walk while a pool only grows
  for (Chunk* chunk : chunks_) {
    if (chunk->used == blocksPerChunk_) continue;
    if (current_ == nullptr || chunk->used > current_->used) current_ = chunk;
  }
}

int BlockMemory::CurrentChunk() const {
  for (uint32_t i = 0; i < chunks_.Count(); ++i)
    if (chunks_[i] == current_) return static_cast<int>(i);
  return -1;
}

void* BlockMemory::Allocate() {
  if (blocksPerChunk_ == 0) return nullptr;
  if (current_ == nullptr) current_ = AddChunk();
  Chunk* chunk = current_;
  // A chunk fills from its last word down: the words already used up are
  // not looked at again.
  for (unsigned word = chunk->freeWordsEnd; word-- > 0;) {
    const uint32_t bits = chunk->bitmap[word];
    if (bits == 0) {
      chunk->freeWordsEnd = word;
      continue;
    }
    // Highest set bit: bits 0x6 gives clz 29, so bit 2.
    const unsigned bit = 31u - static_cast<unsigned>(__builtin_clz(bits));
    chunk->bitmap[word] = bits & ~(uint32_t{1} << bit);
    ++chunk->used;
    ++inUse_;
    if (chunk->used == blocksPerChunk_) {
      ++fullChunks_;
      ChooseCurrent();
    }
    // Example: word 3, bit 5 is block 101, at 101 * stride_ bytes from start.
    return chunk->start + std::size_t{word * 32 + bit} * stride_;
  }
  return nullptr;  // not reached: the current chunk always has a free block
}

int BlockMemory::FindChunk(const char* address) const {
  int low = 0;
  int high = static_cast<int>(chunks_.Count()) - 1;
  const std::less<const char*> before;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const Chunk* chunk = chunks_[static_cast<uint32_t>(mid)];
    if (before(address, chunk->start)) {
      high = mid - 1;
    } else if (!before(address, chunk->end)) {
      low = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

bool BlockMemory::Release(void* block) {
  // Every 16 blocks in use, the current chunk is chosen again so allocation moves back to the
  // fullest chunk.
  if (inUse_ % 16 == 0) ChooseCurrent();
  const int found = FindChunk(static_cast<const char*>(block));
  if (found < 0) return false;
  Chunk* chunk = chunks_[static_cast<uint32_t>(found)];
  const std::size_t offset = static_cast<std::size_t>(static_cast<const char*>(block) - chunk->start);
  if (offset % stride_ != 0) return false;
  const std::size_t index = offset / stride_;
  uint32_t& word = chunk->bitmap[index / 32];
  const uint32_t mask = uint32_t{1} << (index % 32);
  // The bit already set means the block is free, so a second release is refused.
  if (word & mask) return false;
  word |= mask;
  // Lets Allocate scan this word again.
  if (index / 32 >= chunk->freeWordsEnd) chunk->freeWordsEnd = static_cast<unsigned>(index / 32) + 1;
  if (chunk->used == blocksPerChunk_) --fullChunks_;
  --chunk->used;
  --inUse_;
  if (chunk->used == 0) {
    // Example: 3 chunks of 256 with 300 in use leaves 212 free elsewhere, under a threshold of
    // 4096, so the chunk stays.
    const uint64_t othersFree = uint64_t{chunks_.Count() - 1} * blocksPerChunk_ - inUse_;
    if (othersFree > threshold_) {
      FreeChunk(chunk);
      chunks_.EraseAt(static_cast<uint32_t>(found));
      ChooseCurrent();
    }
  }
  return true;
}

void BlockMemory::FreeBlocks() {
  for (Chunk* chunk : chunks_) FreeChunk(chunk);
  chunks_.Free();
  // Region areas pushed onto the spare list by FreeChunk go with the regions, hence the list is
  // cleared after.
  regions_.Release();
  spareAreas_ = nullptr;
  fullChunks_ = 0;
  current_ = nullptr;
  inUse_ = 0;
}

void BlockMemory::Reset() {
  FreeBlocks();
  frames_.Reset();
}

} // namespace Utils
