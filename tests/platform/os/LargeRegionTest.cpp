// Regions come whole huge pages long, at a huge-page boundary, zeroed and
// writable to their last byte.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "platform/os/LargeRegion.h"

namespace {

using platform::kHugePageBytes;

// Each case pairs a requested size with the whole huge pages it should round up to; for example,
// kHugePageBytes + 1 needs two.
TEST(LargeRegionTest, RegionsAreWholeAlignedHugePagesOfZeroes) {
  struct Case {
    std::size_t asked;
    std::size_t bytes;
  };
  for (const Case& c : {Case{1, kHugePageBytes}, Case{kHugePageBytes, kHugePageBytes},
                        Case{kHugePageBytes + 1, 2 * kHugePageBytes}, Case{5 * kHugePageBytes, 5 * kHugePageBytes}}) {
    EXPECT_EQ(platform::LargeRegionBytes(c.asked), c.bytes) << c.asked;
    auto* region = static_cast<uint8_t*>(platform::MapLargeRegion(c.asked));
    ASSERT_NE(region, nullptr) << c.asked;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(region) % kHugePageBytes, 0u) << c.asked;
    // Each 4096-byte stride is checked for zero before it is written, so a region handed out with
    // old contents fails here.
    for (std::size_t i = 0; i < c.bytes; i += 4096) {
      ASSERT_EQ(region[i], 0) << c.asked << " at " << i;
      region[i] = static_cast<uint8_t>(i / 4096 + 1);
    }
    region[c.bytes - 1] = 0xAB;
    for (std::size_t i = 0; i < c.bytes; i += 4096) ASSERT_EQ(region[i], static_cast<uint8_t>(i / 4096 + 1));
    EXPECT_EQ(region[c.bytes - 1], 0xAB);
    // UnmapLargeRegion is passed the size as asked, not the rounded byte count.
    platform::UnmapLargeRegion(region, c.asked);
  }
}

} // namespace
