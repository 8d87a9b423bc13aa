/*
 * Checks Vak::Rand through its public calls only: the lagged-XOR rule linking each result to
 * earlier ones, the position wrapping every kSize draws, and that equal seeds replay equal
 * sequences. It also checks that every seed, and an unseeded generator, leaves all 32 bits live,
 * and that the two-argument NextInt stays inside inclusive bounds given in either order. Last, it
 * checks that a small range comes out close to uniform.
 */
#include "Vak/Bexlorn/Rand.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace {

// What a caller sees of the lagged XOR: past the first round, each result
// is the XOR of the results 250 and 147 draws before it, across the table's
// wrap too, and a round of 250 draws brings the position back to 0.
TEST(RandTest, ResultsFollowTheLaggedXorAcrossRounds) {
  // Seed 0 is included so that a zero seed is shown to still give the recurrence.
  for (uint32_t seed : {0u, 7u, 12345u}) {
    Vak::Rand r;
    r.Randomise(seed);
    std::vector<uint32_t> out;
    // Four full rounds plus 3 draws into a fifth, so Position is checked at draws 0, 250, 500, 750
    // and 1000.
    for (int n = 0; n < 4 * Vak::Rand::kSize + 3; ++n) {
      if (n % Vak::Rand::kSize == 0) {
        ASSERT_EQ(r.Position(), 0) << "seed " << seed << " draw " << n;
      }
      // Cast to uint32_t so the XOR below compares bit patterns and the sign of int plays no part.
      out.push_back(static_cast<uint32_t>(r.NextInt()));
    }
    // Starts at kSize because earlier results have nothing kSize draws back; for n = 250 the check
    // is out[250] == out[0] ^ out[103].
    for (std::size_t n = Vak::Rand::kSize; n < out.size(); ++n)
      ASSERT_EQ(out[n], out[n - Vak::Rand::kSize] ^ out[n - Vak::Rand::kLag]) << "seed " << seed << " draw " << n;
  }
}

TEST(RandTest, SeedGivesTheSameSequenceAndRandomiseRestarts) {
  Vak::Rand a, b;
  a.Randomise(99);
  b.Randomise(99);
  std::vector<int> first;
  for (int i = 0; i < 1000; ++i) {
    first.push_back(a.NextInt());
    ASSERT_EQ(first.back(), b.NextInt());
  }
  // Reseeding with the same value must reset Position to 0 and replay exactly the sequence
  // recorded in first.
  a.Randomise(99);
  EXPECT_EQ(a.Position(), 0);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(a.NextInt(), first[i]);

  b.Randomise(100);
  int same = 0;
  for (int i = 0; i < 1000; ++i) same += b.NextInt() == first[i];
  // A different seed may match by chance now and then, so up to 9 equal draws out of 1000 are
  // tolerated.
  EXPECT_LT(same, 10);
}

// Every seed, zero included, leaves each of the 32 bit positions live.
TEST(RandTest, EverySeedProducesAllBits) {
  for (uint32_t seed : {0u, 1u, 0xFFFFFFFFu}) {
    Vak::Rand r;
    r.Randomise(seed);
    uint32_t seen = 0;
    // OR gathers every bit that any of the 1000 draws set.
    for (int i = 0; i < 1000; ++i) seen |= static_cast<uint32_t>(r.NextInt());
    EXPECT_EQ(seen, 0xFFFFFFFFu) << "seed " << seed;
  }
  // A generator that was never given Randomise must also work, with all bits live.
  Vak::Rand unseeded;
  uint32_t seen = 0;
  for (int i = 0; i < 1000; ++i) seen |= static_cast<uint32_t>(unseeded.NextInt());
  EXPECT_EQ(seen, 0xFFFFFFFFu);
}

TEST(RandTest, RangeStaysWithinBoundsIncludingExtremes) {
  struct Case {
    int lo, hi;
  };
  // Cases cover reversed ends, a single value, the full int range and ranges pinned to INT_MIN or
  // INT_MAX.
  const std::vector<Case> cases = {
      {0, 35},   {35, 0},         {5, 5},          {-3, 3},       {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN},
      {INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}, {INT_MIN, INT_MIN + 1}, {INT_MAX - 1, INT_MAX}, {-1, 0},
  };
  Vak::Rand r;
  r.Randomise(2024);
  for (const Case& c : cases) {
    // NextInt takes its ends in either order, so the test sorts them into lo..hi before checking.
    const int lo = c.lo < c.hi ? c.lo : c.hi;
    const int hi = c.lo < c.hi ? c.hi : c.lo;
    bool sawLo = false, sawHi = false;
    for (int i = 0; i < 2000; ++i) {
      const int v = r.NextInt(c.lo, c.hi);
      ASSERT_GE(v, lo) << c.lo << ".." << c.hi;
      ASSERT_LE(v, hi) << c.lo << ".." << c.hi;
      sawLo |= v == lo;
      sawHi |= v == hi;
    }
    // int64_t keeps hi - lo from overflowing for INT_MIN..INT_MAX. Only spans under 100 must hit
    // both ends in 2000 draws; for example {-3, 3} has span 6.
    if (static_cast<int64_t>(hi) - lo < 100) {
      EXPECT_TRUE(sawLo && sawHi) << c.lo << ".." << c.hi << " both ends are reachable";
    }
  }
}

TEST(RandTest, SmallRangeCoversEveryValueEvenly) {
  Vak::Rand r;
  r.Randomise(31337);
  std::array<int, 36> counts{};
  // Each of the 36 values expects about 2000 hits, and the checks below allow plus or minus 20%
  // (1600 to 2400).
  const int draws = 36 * 2000;
  for (int i = 0; i < draws; ++i) ++counts[r.NextInt(0, 35)];
  for (int v = 0; v < 36; ++v) {
    EXPECT_GT(counts[v], 1600) << v;
    EXPECT_LT(counts[v], 2400) << v;
  }
}

} // namespace
