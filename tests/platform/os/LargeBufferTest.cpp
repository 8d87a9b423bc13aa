// Blocks from the heap and mapped ones hold what is written to every byte,
// and a move hands the block over whole.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/os/LargeBuffer.h"
#include "platform/os/Program.h"

namespace {

TEST(LargeBufferTest, EveryByteHoldsWhatIsWrittenAndMovesHandItOver) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{5} << 20}) {
    platform::LargeBuffer buffer(size);
    const std::size_t n = size ? size : 1;
    ASSERT_EQ(buffer.Size(), n);
    for (std::size_t i = 0; i < n; i += 4093) buffer.Data()[i] = static_cast<uint8_t>(i);
    buffer.Data()[n - 1] = 0xAB;
    platform::LargeBuffer moved(static_cast<platform::LargeBuffer&&>(buffer));
    EXPECT_EQ(buffer.Data(), nullptr) << size;
    EXPECT_EQ(moved.Size(), n) << size;
    for (std::size_t i = 0; i + 1 < n; i += 4093) EXPECT_EQ(moved.Data()[i], static_cast<uint8_t>(i)) << size;
    EXPECT_EQ(moved.Data()[n - 1], 0xAB) << size;
  }
}

// Sizes below, at and past the 256 KB from which blocks are mapped, one of
// them not a whole number of huge pages.
TEST(LargeBufferTest, WrittenBlocksHoldEveryByteAtEachSize) {
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{4096}, std::size_t{256} << 10, (std::size_t{3} << 20) + 5}) {
    auto* block = static_cast<uint8_t*>(platform::AllocateWrittenBlock(size));
    ASSERT_NE(block, nullptr) << size;
    if (!platform::kUnderSanitizer && size >= (std::size_t{256} << 10)) {
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % (std::size_t{2} << 20), 0u) << size;
    }
    for (std::size_t i = 0; i < size; i += 4093) block[i] = static_cast<uint8_t>(i * 7);
    block[size - 1] = 0xCD;
    for (std::size_t i = 0; i + 1 < size; i += 4093) EXPECT_EQ(block[i], static_cast<uint8_t>(i * 7)) << size;
    EXPECT_EQ(block[size - 1], 0xCD) << size;
    platform::FreeWrittenBlock(block, size);
  }
  platform::FreeWrittenBlock(nullptr, 0);
}

// Only the pages wholly inside the range are made present, and what they
// hold stays as it was.
TEST(LargeBufferTest, PopulateForWritingMakesTheWholePagesInsideTheRangePresent) {
#ifndef MADV_POPULATE_WRITE
  GTEST_SKIP() << "the system does not populate pages on request";
#endif
  const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const std::size_t pages = 8;
  void* mapped = ::mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(mapped, MAP_FAILED);
  auto* base = static_cast<uint8_t*>(mapped);
  // From inside page 0 to inside page 6: pages 1 to 5 lie wholly inside.
  platform::PopulateForWriting(base + 100, 6 * page);
  std::vector<unsigned char> present(pages);
  ASSERT_EQ(::mincore(base, pages * page, present.data()), 0);
  for (std::size_t i = 0; i < pages; ++i) EXPECT_EQ(present[i] & 1, i >= 1 && i <= 5 ? 1 : 0) << "page " << i;
  for (std::size_t i = 0; i < pages * page; i += 512) EXPECT_EQ(base[i], 0) << i;
  ::munmap(mapped, pages * page);
}

} // namespace
