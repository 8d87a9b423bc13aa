/*
 * Exercises four storage helpers of the compiler. FrameMemory hands out memory from fixed frames,
 * with marks and rewinds. BlockMemory is a pool of equal-size blocks kept in chunks tracked by
 * bitmap words, with a chunk table and, past a size, memory regions. Utils::Array is a growable
 * array, and CodeBuffer is a byte buffer with a cursor, error flags and step-based growth. Each
 * test builds its own instance, drives it through a sequence of requests, and checks the
 * addresses, counts and capacities that sequence should produce. Several tests also read back
 * every byte written, so a move on growth or settling that lost data would show.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gscompiler/Array.h"
#include "gscompiler/BlockMemory.h"
#include "gscompiler/CodeBuffer.h"
#include "gscompiler/FrameMemory.h"
#include "platform/os/LargeRegion.h"

namespace {

using Utils::BlockMemory;
using Utils::FrameMemory;

// Turns a pointer into an integer so tests can check alignment with % and compare addresses by
// range.
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(FrameMemoryTest, RequestFitsOnlyWhenSizePlusAlignmentSlackFitsAFrame) {
  struct Case {
    uint64_t size;
    unsigned alignment;
    bool fits;
  };
  // A request fits when size + alignment - 1 is at most 2048. So 2047 at alignment 2 needs 2048
  // and fits, 2048 at alignment 2 needs 2049 and does not, and 1 at alignment 2048 needs exactly
  // 2048.
  const Case cases[] = {
      {0, 1, true},        {2048, 1, true},     {2049, 1, false}, {2047, 2, true},
      {2048, 2, false},    {4096, 2, false},    {2045, 4, true},  {2046, 4, false},
      {1, 2048, true},     {2, 2048, false},    {UINT32_MAX, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " at " + std::to_string(c.alignment));
    EXPECT_EQ(FrameMemory::Fits(c.size, c.alignment), c.fits);
    // A fresh pool per case keeps the counts at zero or one, so BytesGiven can be checked against
    // the slack formula alone.
    FrameMemory pool;
    void* p = pool.Alloc(c.size, c.alignment);
    EXPECT_EQ(p != nullptr, c.fits);
    if (p != nullptr) {
      EXPECT_EQ(Address(p) % c.alignment, 0u);
      std::memset(p, 0xAB, c.size);  // the whole block is usable (ASan checks)
      EXPECT_EQ(pool.Allocations(), 1u);
      // The worst-case padding is counted, not the padding actually used, so 2045 bytes at
      // alignment 4 report 2045 + 3 = 2048.
      EXPECT_EQ(pool.BytesGiven(), c.size + c.alignment - 1);
    } else {
      // A refused request leaves no trace in the counts.
      EXPECT_EQ(pool.Allocations(), 0u);
    }
  }
}

TEST(FrameMemoryTest, RequestsThatDoNotFitTheRestOfAFrameGoToTheNextFrame) {
  FrameMemory pool;
  // 1500 + 548 = 2048, so the two requests sit back to back in one frame.
  char* a = static_cast<char*>(pool.Alloc(1500, 1));
  char* b = static_cast<char*>(pool.Alloc(548, 1));  // fills the first frame exactly
  EXPECT_EQ(b, a + 1500);
  EXPECT_EQ(pool.FrameCount(), 1u);
  // No room is left, so even a single byte opens a second frame rather than extending the first.
  char* c = static_cast<char*>(pool.Alloc(1, 1));
  EXPECT_EQ(pool.FrameCount(), 2u);
  EXPECT_NE(c, b + 548);
  void* d = pool.Alloc(8, 8);
  EXPECT_EQ(Address(d) % 8, 0u);
  EXPECT_EQ(pool.Allocations(), 4u);
  // Reset drops the frames and the counters; the pool then accepts a full 2048-byte request again.
  pool.Reset();
  EXPECT_EQ(pool.FrameCount(), 0u);
  EXPECT_EQ(pool.Allocations(), 0u);
  EXPECT_NE(pool.Alloc(2048, 1), nullptr);
}

// What comes after a mark is given back, the frames stay and are filled
// again in the same order, and a mark taken before any request frees all.
TEST(FrameMemoryTest, RewindGivesBackWhatCameAfterTheMarkAndKeepsTheFrames) {
  FrameMemory pool;
  const FrameMemory::Mark empty = pool.Here();
  char* kept = static_cast<char*>(pool.Alloc(1000, 1));
  const FrameMemory::Mark mark = pool.Here();
  char* first = static_cast<char*>(pool.Alloc(1000, 1));
  // The first frame holds kept and first (1000 + 1000 bytes). Each 2000-byte request no longer
  // fits the 48 bytes left and takes a frame of its own, giving 1 + 5 = 6 frames.
  for (int i = 0; i < 5; ++i) pool.Alloc(2000, 1);
  EXPECT_EQ(pool.FrameCount(), 6u);
  // Rewinding to mark keeps only kept, so the counts fall back to one request of 1000 bytes.
  pool.Rewind(mark);
  EXPECT_EQ(pool.Allocations(), 1u);
  EXPECT_EQ(pool.BytesGiven(), 1000u);
  // The first frame is filled again from the same offset, so the repeated request gets first's old
  // address.
  EXPECT_EQ(pool.Alloc(1000, 1), first);
  // This lands in the second frame, which is already held, so no new frame is made.
  pool.Alloc(2000, 1);
  EXPECT_EQ(pool.FrameCount(), 6u);
  // The next frame was emptied: a request that fills it whole fits.
  EXPECT_NE(pool.Alloc(2048, 1), nullptr);
  EXPECT_EQ(pool.FrameCount(), 6u);
  // A mark taken on the empty pool gives everything back while keeping all six frames, and the
  // first frame's start, where kept was, is handed out again.
  pool.Rewind(empty);
  EXPECT_EQ(pool.Allocations(), 0u);
  EXPECT_EQ(pool.Alloc(2048, 1), kept);
  EXPECT_EQ(pool.FrameCount(), 6u);
}

TEST(FrameMemoryTest, StrDupCopiesTextsThatFitAFrame) {
  FrameMemory pool;
  // A null text yields null rather than an empty copy.
  EXPECT_EQ(pool.StrDup(nullptr), nullptr);
  // 2047 characters plus the terminating zero take 2048 bytes, a whole frame; one more character
  // no longer fits and yields null.
  const std::string longest(2047, 'a');
  char* copy = pool.StrDup(longest.c_str());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy, longest);
  EXPECT_EQ(pool.StrDup(std::string(2048, 'b').c_str()), nullptr);
  char* empty = pool.StrDup("");
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  // A piece of a text: its bytes alone, then a zero.
  const std::string text = "name(rest";
  // The length form copies only the first 4 bytes, stopping before '(', and adds the zero itself.
  char* piece = pool.StrDup(text.data(), 4);
  ASSERT_NE(piece, nullptr);
  EXPECT_STREQ(piece, "name");
  // The frame limit holds for the length form too: 2047 bytes plus the zero fit, 2048 do not.
  EXPECT_EQ(pool.StrDup(longest.data(), 2047), std::string(longest));
  EXPECT_EQ(pool.StrDup(longest.data(), 2048), nullptr);
}

TEST(BlockMemoryTest, SizeArithmetic) {
  struct Case {
    unsigned given;
    unsigned blocks;      // blocks per chunk
    unsigned blockSize;   // logical block size
    unsigned stride;      // bytes between blocks here
  };
  // RoundBlocks rounds up to a multiple of 32, RoundBlockSize to a multiple of 4, and Stride to a
  // multiple of 16. So 257 gives 288 blocks, a block of 260 bytes and a stride of 272, while
  // values already on a boundary, such as 256, stay as they are.
  const Case cases[] = {
      {1, 32, 4, 16}, {32, 32, 32, 32}, {33, 64, 36, 48}, {255, 256, 256, 256}, {256, 256, 256, 256},
      {257, 288, 260, 272},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(BlockMemory::RoundBlocks(c.given), c.blocks);
    EXPECT_EQ(BlockMemory::RoundBlockSize(c.given), c.blockSize);
    EXPECT_EQ(BlockMemory::Stride(c.given), c.stride);
  }
  BlockMemory pool;
  // Here 40 blocks round up to 64, which fills two 32-bit bitmap words, and a 13-byte block
  // becomes 16.
  pool.Setup(10, 13, 40);
  EXPECT_EQ(pool.BlocksPerChunk(), 64u);
  EXPECT_EQ(pool.BitmapWords(), 2u);
  EXPECT_EQ(pool.BlockSize(), 16u);
}

TEST(BlockMemoryTest, TakesTheHighestFreeBitOfTheLastWordFirst) {
  BlockMemory pool;
  // With 64 blocks per chunk the bitmap has two words: block 40 lives in the second word, and
  // blocks 0 and 3 in the first.
  pool.Setup(4096, 24, 64);
  const unsigned stride = BlockMemory::Stride(24);
  std::vector<char*> blocks;
  for (int i = 0; i < 63; ++i) blocks.push_back(static_cast<char*>(pool.Allocate()));
  // A fresh chunk gives its blocks from the last down; block 0 is still free.
  for (int i = 1; i < 63; ++i) EXPECT_EQ(blocks[i - 1] - blocks[i], static_cast<std::ptrdiff_t>(stride)) << i;
  // block0 is one stride below the last block handed out; the other blocks are reached from it by
  // multiples of the stride.
  char* block0 = blocks[62] - stride;
  EXPECT_EQ(Address(block0) % 16, 0u);
  char* block3 = block0 + 3 * stride;
  char* block40 = block0 + 40 * stride;
  // After these two releases the free bits are 0 and 3 in the first word and 40 in the second.
  EXPECT_TRUE(pool.Release(block3));
  EXPECT_TRUE(pool.Release(block40));
  EXPECT_EQ(pool.Allocate(), block40);  // the second word first
  EXPECT_EQ(pool.Allocate(), block3);   // then bit 3 before bit 0
  EXPECT_EQ(pool.Allocate(), block0);
  EXPECT_EQ(pool.ChunkCount(), 1u);
}

TEST(BlockMemoryTest, ReleaseAcceptsOnlyBlocksInUseOfThisPool) {
  BlockMemory pool;
  pool.Setup(4096, 40, 32);
  BlockMemory other;
  other.Setup(4096, 40, 32);
  char* block = static_cast<char*>(pool.Allocate());
  void* foreign = other.Allocate();
  int local = 0;
  // Each of these is refused and leaves the in-use count untouched: a block of another pool, a
  // stack address, null, and an address inside a block.
  EXPECT_FALSE(pool.Release(foreign));
  EXPECT_FALSE(pool.Release(&local));
  EXPECT_FALSE(pool.Release(nullptr));
  EXPECT_FALSE(pool.Release(block + 8));  // inside a block, not its start
  // The first Allocate returned the highest block of a fresh chunk, so the block one stride below
  // it has never been handed out.
  char* freeBlock = block - BlockMemory::Stride(40);
  EXPECT_FALSE(pool.Release(freeBlock));  // never handed out
  EXPECT_EQ(pool.BlocksInUse(), 1u);
  EXPECT_TRUE(pool.Release(block));
  EXPECT_FALSE(pool.Release(block));  // twice
  EXPECT_EQ(pool.BlocksInUse(), 0u);
  // The foreign block still belongs to its own pool, which takes it back.
  EXPECT_TRUE(other.Release(foreign));
}

TEST(BlockMemoryTest, AFullChunkBringsASecondOneAndEmptyChunksStayWhileSparesAreFew) {
  BlockMemory pool;
  // With the unit settings the first 256 requests fill exactly one chunk, so the 257th must add a
  // second.
  pool.Setup(BlockMemory::kUnitThreshold, 200, BlockMemory::kUnitBlocksPerChunk);
  std::vector<void*> first;
  for (int i = 0; i < 256; ++i) first.push_back(pool.Allocate());
  EXPECT_EQ(pool.ChunkCount(), 1u);
  EXPECT_EQ(pool.CurrentChunk(), -1);  // the only chunk is full
  void* second = pool.Allocate();
  EXPECT_EQ(pool.ChunkCount(), 2u);
  // Once a second chunk exists, the chunk table has room for 4.
  EXPECT_EQ(pool.ChunkCapacity(), 4u);
  // Every release succeeds, even though the first chunk ends up wholly empty.
  for (void* block : first) EXPECT_TRUE(pool.Release(block));
  EXPECT_EQ(pool.ChunkCount(), 2u);  // 255 spare blocks are not more than 4096
  EXPECT_EQ(pool.BlocksInUse(), 1u);
  EXPECT_TRUE(pool.Release(second));
  EXPECT_EQ(pool.BlocksInUse(), 0u);
}

TEST(BlockMemoryTest, AnEmptiedChunkIsFreedWhenTheOthersHoldMoreSparesThanTheThreshold) {
  BlockMemory pool;
  // Threshold 30, 16-byte blocks, 32 blocks per chunk: the 33rd request opens chunk B, with one
  // block in use and 31 spare.
  pool.Setup(30, 16, 32);
  std::vector<void*> first;
  for (int i = 0; i < 32; ++i) first.push_back(pool.Allocate());
  void* second = pool.Allocate();
  ASSERT_EQ(pool.ChunkCount(), 2u);
  for (void* block : first) EXPECT_TRUE(pool.Release(block));
  EXPECT_EQ(pool.ChunkCount(), 1u);  // the other chunk keeps 31 spares, more than 30
  // The blocks of the freed chunk are no longer recognised, so releasing them again fails.
  for (void* block : first) EXPECT_FALSE(pool.Release(block));
  EXPECT_TRUE(pool.Release(second));
  EXPECT_EQ(pool.ChunkCount(), 1u);  // no other chunk: nothing spare elsewhere
}

TEST(BlockMemoryTest, ChunksKeepAddressOrderForReleaseAcrossManyChunks) {
  BlockMemory pool;
  // A threshold of 1 << 30 is never exceeded, so no chunk is freed, and every release below must
  // find its block's chunk among nine.
  pool.Setup(1u << 30, 8, 32);
  std::vector<void*> blocks;
  // 32 blocks × 9 = 288 requests fill exactly nine chunks.
  for (int i = 0; i < 32 * 9; ++i) blocks.push_back(pool.Allocate());
  EXPECT_EQ(pool.ChunkCount(), 9u);
  EXPECT_EQ(pool.ChunkCapacity(), 12u);  // grows by 4
  // Releasing every other block first and the rest second reaches each of the nine chunks in both
  // passes.
  for (std::size_t i = 0; i < blocks.size(); i += 2) EXPECT_TRUE(pool.Release(blocks[i]));
  for (std::size_t i = 1; i < blocks.size(); i += 2) EXPECT_TRUE(pool.Release(blocks[i]));
  EXPECT_EQ(pool.BlocksInUse(), 0u);
}

// The chunk table doubles (plus the first step) whenever it fills, so a
// pool of n chunks moves its table O(log n) times.
TEST(BlockMemoryTest, TheChunkTableGrowsGeometrically) {
  BlockMemory pool;
  pool.Setup(1u << 30, 8, 32);
  std::vector<unsigned> capacities;
  // Each capacity is twice the one before plus 4: 4, 12, 28, 60, 124, 252. 200 chunks need the
  // step to 252.
  for (int i = 0; i < 32 * 200; ++i) {
    ASSERT_NE(pool.Allocate(), nullptr);
    // A capacity is recorded only when it changes, so the vector lists each growth step once.
    if (capacities.empty() || capacities.back() != pool.ChunkCapacity()) capacities.push_back(pool.ChunkCapacity());
  }
  EXPECT_EQ(pool.ChunkCount(), 200u);
  EXPECT_EQ(capacities, (std::vector<unsigned>{4, 12, 28, 60, 124, 252}));
}

TEST(BlockMemoryTest, EverySixteenthReleaseMovesAllocationToTheFullestChunk) {
  BlockMemory pool;
  // Chunk A takes the first 32 requests and is full; the next 16 go to chunk B, which becomes
  // current.
  pool.Setup(4096, 8, 32);
  std::vector<char*> a;
  for (int i = 0; i < 32; ++i) a.push_back(static_cast<char*>(pool.Allocate()));
  for (int i = 0; i < 16; ++i) pool.Allocate();  // chunk B, now current
  // A hands out blocks from its highest address down, so a.front() is its top and a.back() its
  // bottom; inA tests an address against that range.
  auto inA = [&](void* p) {
    return Address(p) >= Address(a.back()) && Address(p) <= Address(a.front());
  };
  // 48 in use: this release chooses again while A is still full, so B stays.
  EXPECT_TRUE(pool.Release(a[0]));
  // The freed a[0] is not reused, because allocation still goes to B.
  void* next = pool.Allocate();
  EXPECT_FALSE(inA(next));
  // 48 in use again: now A (31 used) is fuller than B (17 used).
  EXPECT_TRUE(pool.Release(a[1]));
  next = pool.Allocate();
  EXPECT_TRUE(inA(next));
  EXPECT_EQ(next, a[0]);  // the highest free block of A
}

TEST(BlockMemoryTest, RegionsGrowAsLargeAsThoseBeforeThemUpToTheLargest) {
  struct Case {
    std::size_t mapped;
    std::size_t next;
  };
  constexpr std::size_t kMB = std::size_t{1} << 20;
  // The next region is as large as everything mapped so far, at least 2 MB and at most 64 MB. So 6
  // MB mapped gives a 6 MB region, and 200 MB gives 64 MB.
  for (const Case& c : {Case{0, 2 * kMB}, Case{kMB, 2 * kMB}, Case{2 * kMB, 2 * kMB}, Case{6 * kMB, 6 * kMB},
                        Case{64 * kMB, 64 * kMB}, Case{200 * kMB, 64 * kMB}})
    EXPECT_EQ(BlockMemory::NextRegionBytes(c.mapped), c.next) << c.mapped;
}

// Past the first megabytes chunks come from regions: every block stays
// distinct, aligned and releasable, an emptied region chunk is used again for
// the next chunk, and Reset gives the regions back.
TEST(BlockMemoryTest, ChunksPastTheFirstMegabytesComeFromRegionsAndAreUsedAgain) {
  BlockMemory pool;
  // With a threshold of 0, one spare block in another chunk is enough for an emptied chunk to be
  // freed. Blocks are 112 bytes, and kUnitBlocksPerChunk blocks make a chunk.
  pool.Setup(0, 112, BlockMemory::kUnitBlocksPerChunk);
  const std::size_t chunkBytes = std::size_t{BlockMemory::kUnitBlocksPerChunk} * 112;
  // heapChunks is how many chunks it takes to cover kRegionFrom bytes, rounded up. The chunks
  // after those are expected to come from regions, so 200 extra chunks give 200 region chunks.
  const unsigned heapChunks = static_cast<unsigned>((BlockMemory::kRegionFrom + chunkBytes - 1) / chunkBytes);
  const unsigned blocks = (heapChunks + 200) * BlockMemory::kUnitBlocksPerChunk;
  std::vector<char*> taken;
  for (unsigned i = 0; i < blocks; ++i) {
    auto* block = static_cast<char*>(pool.Allocate());
    ASSERT_NE(block, nullptr);
    ASSERT_EQ(Address(block) % BlockMemory::kStrideAlignment, 0u);
    // Each block is filled with the low byte of its index, so an overlap between two blocks would
    // change a byte checked below.
    std::memset(block, static_cast<int>(i), 112);
    taken.push_back(block);
  }
  EXPECT_EQ(pool.ChunkCount(), heapChunks + 200);
  EXPECT_EQ(pool.RegionChunkCount(), 200u);
  EXPECT_GE(pool.RegionBytes(), 200 * chunkBytes);
  // Sampling every 997th block checks the last byte of blocks spread over both heap and region
  // chunks.
  for (unsigned i = 0; i < blocks; i += 997) EXPECT_EQ(static_cast<unsigned char>(taken[i][111]), i % 256) << i;

  // The last chunk lies in a region; emptied while the first chunk has a
  // spare block, it goes.
  const unsigned last = blocks - BlockMemory::kUnitBlocksPerChunk;
  ASSERT_TRUE(pool.Release(taken[0]));
  for (unsigned i = last; i < blocks; ++i) ASSERT_TRUE(pool.Release(taken[i]));
  // The chunk is gone, so its blocks are no longer recognised.
  EXPECT_FALSE(pool.Release(taken[last]));
  EXPECT_EQ(pool.RegionChunkCount(), 199u);
  const std::size_t mapped = pool.RegionBytes();
  // The next request reuses the spare left in the first chunk.
  EXPECT_EQ(pool.Allocate(), taken[0]);
  std::vector<char*> again;
  // Refilling one chunk's worth brings back a region chunk without mapping more bytes. Once
  // sorted, its blocks are the very addresses handed out before.
  for (unsigned i = last; i < blocks; ++i) again.push_back(static_cast<char*>(pool.Allocate()));
  EXPECT_EQ(pool.RegionChunkCount(), 200u);
  EXPECT_EQ(pool.RegionBytes(), mapped);
  std::sort(again.begin(), again.end());
  std::vector<char*> before(taken.begin() + last, taken.end());
  std::sort(before.begin(), before.end());
  EXPECT_EQ(again, before);

  // With every block back, Reset unmaps the regions and drops all chunks.
  for (char* block : taken) ASSERT_TRUE(pool.Release(block));
  EXPECT_EQ(pool.BlocksInUse(), 0u);
  pool.Reset();
  EXPECT_EQ(pool.RegionBytes(), 0u);
  EXPECT_EQ(pool.ChunkCount(), 0u);
}

TEST(ArrayTest, GrowsByItsStepAndKeepsWhatItHolds) {
  struct Pair {
    uint32_t offset;
    int32_t line;
  };
  // With step 128 nothing is allocated until the first Add, which takes 128 slots; the 129th item
  // grows the storage to 256.
  Utils::Array<Pair, 128> array;
  EXPECT_EQ(array.Capacity(), 0u);
  ASSERT_TRUE(array.Add({0, 1}));
  EXPECT_EQ(array.Capacity(), 128u);
  for (uint32_t i = 1; i < 129; ++i) ASSERT_TRUE(array.Add({i * 3, static_cast<int32_t>(i) + 1}));
  EXPECT_EQ(array.Capacity(), 256u);
  ASSERT_EQ(array.Count(), 129u);
  uint32_t i = 0;
  // Iterating checks that all 129 items survived the move into the larger storage.
  for (const Pair& pair : array) {
    EXPECT_EQ(pair.offset, i * 3);
    EXPECT_EQ(pair.line, static_cast<int32_t>(i) + 1);
    ++i;
  }
  EXPECT_EQ(array.Last().line, 129);
  // Free releases the storage, leaving an empty array with no capacity.
  array.Free();
  EXPECT_TRUE(array.Empty());
  EXPECT_EQ(array.Capacity(), 0u);
}

// A complete buffer and line table move into an arena just their size; the
// bytes stay, a back-patch lands in the arena, and writing on takes storage
// anew.
TEST(CodeBufferTest, SettledContentsStayAndLaterWritesGrowAgain) {
  platform::RegionArena arena;
  GSCompiler::CodeBuffer buffer(GSCompiler::CodeBuffer::kFunctionCodeStep);
  buffer.Reset();
  // 300 words make a complete 1200-byte buffer for Settle to move.
  for (uint32_t i = 0; i < 300; ++i) buffer.AppendU32(i);
  ASSERT_TRUE(buffer.Settle(arena));
  EXPECT_TRUE(arena.Holds(buffer.Data()));
  buffer.SetPosition(4);
  buffer.AppendU32(0xABCD);
  // Appending at the end needs more room, so the buffer leaves the arena for new storage. Every
  // word is kept, including the patched one at index 1.
  buffer.SetPosition(buffer.Length());
  buffer.AppendU32(300);
  EXPECT_FALSE(arena.Holds(buffer.Data()));
  EXPECT_EQ(buffer.Flags(), 0u);
  ASSERT_EQ(buffer.Length(), 301u * 4);
  for (uint32_t i = 0; i <= 300; ++i) {
    uint32_t word;
    std::memcpy(&word, buffer.Data() + 4 * i, 4);
    EXPECT_EQ(word, i == 1 ? 0xABCDu : i) << i;
  }

  Utils::Array<uint32_t, 128> lines;
  for (uint32_t i = 0; i < 130; ++i) ASSERT_TRUE(lines.Add(i));
  // 130 items settle into exactly 130 slots; one more Add then grows to 130 + 128 = 258.
  ASSERT_TRUE(lines.Settle(arena));
  EXPECT_TRUE(arena.Holds(lines.begin()));
  EXPECT_EQ(lines.Capacity(), 130u);
  ASSERT_TRUE(lines.Add(130));
  EXPECT_FALSE(arena.Holds(lines.begin()));
  EXPECT_EQ(lines.Capacity(), 258u);
  for (uint32_t i = 0; i <= 130; ++i) EXPECT_EQ(lines[i], i);
}

TEST(CodeBufferTest, GrowsToTheRequestPlusOneStepWhenTheRequestReachesTheCapacity) {
  struct Case {
    unsigned step;
    uint64_t ensure;
    uint32_t capacity;
  };
  // The capacity starts at the step: 1024, 512 or 64 here. A request below it changes nothing,
  // while one equal to it or above gives request + step. For example, 700 with step 512 gives
  // 1212, and 1024 with step 1024 gives 2048.
  const Case cases[] = {
      {GSCompiler::CodeBuffer::kLibraryStep, 1023, 1024},
      {GSCompiler::CodeBuffer::kLibraryStep, 1024, 2048},
      {GSCompiler::CodeBuffer::kSideStep, 512, 1024},
      {GSCompiler::CodeBuffer::kSideStep, 700, 1212},
      {GSCompiler::CodeBuffer::kSlotListStep, 64, 128},
      {GSCompiler::CodeBuffer::kSlotListStep, 10, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.step) + " ensure " + std::to_string(c.ensure));
    GSCompiler::CodeBuffer buffer(c.step);
    buffer.Reset();
    EXPECT_EQ(buffer.Capacity(), c.step);
    EXPECT_TRUE(buffer.Ensure(c.ensure));
    EXPECT_EQ(buffer.Capacity(), c.capacity);
    EXPECT_EQ(buffer.Flags(), 0u);
  }
}

TEST(CodeBufferTest, WritesLittleEndianWordsKeepThemWhenGrowingAndBackPatch) {
  GSCompiler::CodeBuffer buffer(GSCompiler::CodeBuffer::kSlotListStep);
  buffer.Reset();
  buffer.AppendU32(0);  // a length word to patch
  // 1 + 40 words = 164 bytes, past the first capacity of 64, so the buffer grows while writing.
  for (uint32_t i = 0; i < 40; ++i) buffer.AppendU32(0x01020304u * i);
  EXPECT_EQ(buffer.Length(), 164u);
  EXPECT_GE(buffer.Capacity(), 164u);
  EXPECT_EQ(Address(buffer.Data()) % 4, 0u);
  // Going back to 0 and writing the length word overwrites in place: the position moves to 4, but
  // the length stays 164.
  buffer.SetPosition(0);
  buffer.AppendU32(160);
  EXPECT_EQ(buffer.Position(), 4u);
  EXPECT_EQ(buffer.Length(), 164u);
  const uint8_t* d = buffer.Data();
  EXPECT_EQ(d[0], 160);
  EXPECT_EQ(d[1], 0);
  // Bytes 8 to 11 hold word i = 1, 0x01020304, lowest byte first.
  EXPECT_EQ(d[8], 0x04);
  EXPECT_EQ(d[9], 0x03);
  EXPECT_EQ(d[10], 0x02);
  EXPECT_EQ(d[11], 0x01);
  // 165 lies past the length of 164, so the move is refused with kPositionPastEnd and the position
  // stays 4; 164 itself, the end, is allowed.
  buffer.SetPosition(165);
  EXPECT_EQ(buffer.Flags(), GSCompiler::CodeBuffer::kPositionPastEnd);
  EXPECT_EQ(buffer.Position(), 4u);
  buffer.SetPosition(164);
  EXPECT_EQ(buffer.Position(), 164u);
}

// Storage is taken as the contents need it; the capacity still moves by the
// steps alone, and every byte written stays.
TEST(CodeBufferTest, CapacityFollowsTheStepsWhileTheContentsGrowInSmallPieces) {
  for (unsigned step : {GSCompiler::CodeBuffer::kFunctionCodeStep, GSCompiler::CodeBuffer::kSlotListStep}) {
    SCOPED_TRACE(step);
    GSCompiler::CodeBuffer buffer(step);
    buffer.Reset();
    // capacity tracks the expected value. A 3-byte write whose end reaches or passes it grows to
    // GrownCapacity of that end, the same rule Ensure follows.
    uint64_t capacity = step;
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint8_t piece[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x5A};
      if (uint64_t{buffer.Position()} + sizeof piece >= capacity)
        capacity = GSCompiler::CodeBuffer::GrownCapacity(buffer.Position() + sizeof piece, step);
      buffer.AppendBytes(piece, sizeof piece);
      ASSERT_EQ(buffer.Capacity(), capacity) << i;
    }
    ASSERT_EQ(buffer.Flags(), 0u);
    ASSERT_EQ(buffer.Length(), 9000u);
    for (uint32_t i = 0; i < 3000; ++i) {
      const uint8_t* at = buffer.Data() + 3 * i;
      // Each 3-byte piece holds the index's two low bytes and a marker, so any byte lost or
      // shifted on growth shows here.
      ASSERT_EQ(at[0] | at[1] << 8, static_cast<int>(i & 0xFFFF)) << i;
      ASSERT_EQ(at[2], 0x5A) << i;
    }
  }
  GSCompiler::CodeBuffer large(GSCompiler::CodeBuffer::kLibraryStep);
  large.Reset();
  // 100000 is past 1024, giving 100000 + 1024 = 101024. Appending 101500 bytes passes that and
  // grows to 101500 + 1024 = 102524.
  ASSERT_TRUE(large.Ensure(100000));
  EXPECT_EQ(large.Capacity(), 101024u);
  const std::vector<uint8_t> bytes(101500, 0xC3);
  large.AppendBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(large.Capacity(), 102524u);
  EXPECT_EQ(std::vector<uint8_t>(large.Data(), large.Data() + large.Length()), bytes);
}

TEST(CodeBufferTest, FillAndEraseCloseUpTheRest) {
  GSCompiler::CodeBuffer buffer(GSCompiler::CodeBuffer::kSlotListStep);
  buffer.Reset();
  // 100 fill bytes, then "abcd", make 104 bytes. After "xy" overwrites the first two, erasing the
  // 98 remaining fill bytes from offset 2 joins "xy" to "abcd".
  buffer.AppendFill(0xEE, 100);
  buffer.AppendBytes("abcd", 4);
  EXPECT_EQ(buffer.Length(), 104u);
  buffer.SetPosition(0);
  buffer.AppendBytes("xy", 2);
  buffer.Erase(2, 98);
  EXPECT_EQ(buffer.Flags(), 0u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.Data()), buffer.Length()), "xyabcd");
  // The position ends at 6, the new length.
  EXPECT_EQ(buffer.Position(), 6u);
  buffer.Erase(5, 2);  // past the end
  // An erase reaching past the end sets the flag and removes nothing.
  EXPECT_EQ(buffer.Flags(), GSCompiler::CodeBuffer::kPositionPastEnd);
  EXPECT_EQ(buffer.Length(), 6u);
}

TEST(CodeBufferTest, AFailedGrowthKeepsTheBufferAndSkipsLaterWrites) {
  GSCompiler::CodeBuffer buffer(GSCompiler::CodeBuffer::kLibraryStep);
  buffer.Reset();
  buffer.AppendU32(7);
  // A request of UINT32_MAX cannot be met: the flag is set, and the buffer keeps its 1024 bytes
  // and its contents.
  EXPECT_FALSE(buffer.Ensure(uint64_t{UINT32_MAX}));
  EXPECT_EQ(buffer.Flags(), GSCompiler::CodeBuffer::kAllocFailed);
  EXPECT_EQ(buffer.Capacity(), 1024u);
  // While kAllocFailed is set, writes are skipped, so position and length stay at 4 and the first
  // word still reads 7.
  buffer.AppendU32(8);
  EXPECT_EQ(buffer.Position(), 4u);
  EXPECT_EQ(buffer.Length(), 4u);
  EXPECT_EQ(buffer.Data()[0], 7);
  // Reset clears the flag and empties the buffer, so one word gives length 4 again.
  buffer.Reset();
  EXPECT_EQ(buffer.Flags(), 0u);
  buffer.AppendU32(9);
  EXPECT_EQ(buffer.Length(), 4u);
}

} // namespace
