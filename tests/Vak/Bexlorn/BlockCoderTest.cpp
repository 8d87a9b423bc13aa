#include "Vak/Bexlorn/BlockCoder.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/Vak/Bexlorn/BlockCoderReference.h"
#include "tests/support/SampleBytes.h"

namespace {

using sample::Bytes;
using sample::Concat;
using sample::Random;
using sample::Text;
using Vak::BlockCoder;

Bytes Repeat(uint8_t value, size_t n) { return Bytes(n, value); }

Bytes Range(unsigned first, unsigned count) {
  Bytes b;
  for (unsigned i = 0; i < count; ++i) b.push_back(static_cast<uint8_t>(first + i));
  return b;
}

// Little floats, as a mesh's vertex data: few distinct high bytes.
Bytes Floats(size_t n) {
  Bytes b;
  for (size_t i = 0; b.size() < n; ++i) {
    const float f = static_cast<float>(i % 97) * 0.25f - 12.0f;
    uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    b.insert(b.end(), raw, raw + 4);
  }
  b.resize(n);
  return b;
}

// Codes into an output of exactly `input.size()` bytes, so the sanitizer sees
// any write past the room the caller gave.
Bytes Code(const Bytes& input) {
  Bytes out(input.size());
  const unsigned n = BlockCoder::Code(out.data(), input.data(), static_cast<unsigned>(input.size()));
  EXPECT_LE(n, input.size());
  out.resize(n);
  return out;
}

// Expands into an output of exactly `room` bytes (heap, so overruns show).
long Expand(const Bytes& payload, unsigned room, Bytes* result = nullptr) {
  Bytes out(room);
  const long n = BlockCoder::Expand(out.data(), room, payload.data(), static_cast<unsigned>(payload.size()));
  if (result && n >= 0) *result = Bytes(out.begin(), out.begin() + n);
  return n;
}

// ---------------------------------------------------------------------------
// Exact bytes, worked out by hand from the pair-replacement rules.

struct Vector {
  const char* name;
  Bytes input;
  Bytes coded;
};

std::vector<Vector> Vectors() {
  // 16 x 'a': (a,a) -> FE, (FE,FE) -> FD, (FD,FD) -> FC leaves FC FC. Table:
  // skip 127 (FE), skip 125 (FC), then codes FC..FE as 3 entries, skip 1.
  const Bytes sixteenA = {0xFE, 0xFC, 0x02, 0xFD, 0xFD, 0xFE, 0xFE, 0x61, 0x61, 0x80, 0x00, 0x02, 0xFC, 0xFC};
  // FD then 16 x 'a': FD occurs, so the codes are FE, FC, FB; FD sits alone
  // between pair codes and goes into the run of entries as itself.
  const Bytes loneSelf = {0xFE, 0xFB, 0x03, 0xFC, 0xFC, 0xFE, 0xFE, 0xFD, 0x61,
                          0x61, 0x80, 0x00, 0x03, 0xFD, 0xFB, 0xFB};
  // Values 0..209 end the first sub-block at the 210th distinct value (no pair
  // repeats: a table of skips only); 64 x 'a' then halve five times.
  const Bytes tailCoded = {0xFE, 0xFA, 0x04, 0xFB, 0xFB, 0xFC, 0xFC, 0xFD, 0xFD, 0xFE,
                           0xFE, 0x61, 0x61, 0x80, 0x00, 0x02, 0xFA, 0xFA};
  const Bytes distinctThenRun =
      Concat({{0xFE, 0xFE, 0x81, 0x00, 0xD2}, Range(0, 210), tailCoded});
  return {
      {"empty", {}, {}},
      {"sixteen a", Repeat('a', 16), sixteenA},
      {"lone self-standing code in a run of entries", Concat({{0xFD}, Repeat('a', 16)}), loneSelf},
      {"210 distinct values end a sub-block", Concat({Range(0, 210), Repeat('a', 64)}), distinctThenRun},
  };
}

TEST(BlockCoderTest, CodesHandWorkedInputsToTheByte) {
  for (const Vector& v : Vectors()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(Code(v.input), v.coded);
    Bytes back;
    ASSERT_EQ(Expand(v.coded, BlockCoder::kBlockBytes, &back), static_cast<long>(v.input.size()));
    EXPECT_EQ(back, v.input);
  }
}

TEST(BlockCoderTest, StoresInputThatCodingDoesNotShorten) {
  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"one byte", {0x42}},
      // Packs to FE FD 01 FE FE 61 62 80 00 02 FD FD: 12 bytes, not shorter.
      {"abababab", {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}},
      // No pair occurs 3 times: two sub-blocks of skips and the data.
      {"every byte value once", Range(0, 256)},
      {"random", Random(BlockCoder::kBlockBytes, 7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Code(c.input), c.input);
  }
}

TEST(BlockCoderTest, SubBlocksEndAfter2048Bytes) {
  // Fewer than 210 distinct values, so only the length cuts: coding the whole
  // equals coding the two halves one after the other.
  const Bytes first = Text(BlockCoder::kSubBlockBytes);
  const Bytes second = Floats(1000);
  const Bytes firstCoded = Code(first), secondCoded = Code(second);
  ASSERT_LT(firstCoded.size(), first.size());
  ASSERT_LT(secondCoded.size(), second.size());
  EXPECT_EQ(Code(Concat({first, second})), Concat({firstCoded, secondCoded}));
}

TEST(BlockCoderTest, RoundTrips) {
  struct Case {
    const char* name;
    Bytes input;
  };
  Bytes allValuesRepeated;
  for (int i = 0; i < 64; ++i) {
    const Bytes r = Range(0, 256);
    allValuesRepeated.insert(allValuesRepeated.end(), r.begin(), r.end());
  }
  Bytes runs;
  for (int i = 0; runs.size() < 9000; ++i) runs.insert(runs.end(), 1 + i % 300, static_cast<uint8_t>(i * 37));
  // Every value sprinkled through text: sub-blocks end at 210 distinct values.
  Bytes sprinkled = Text(BlockCoder::kBlockBytes);
  for (size_t i = 0; i < sprinkled.size(); i += 29) sprinkled[i] = static_cast<uint8_t>(i / 29);
  Bytes mixed = Concat({Text(6000), Floats(6000), Random(2000, 3), Text(BlockCoder::kBlockBytes - 14000)});
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0x00}},
      {"two bytes", {0xFF, 0xFF}},
      {"text", Text(5000)},
      {"text, one block", Text(BlockCoder::kBlockBytes)},
      {"floats", Floats(BlockCoder::kBlockBytes)},
      {"runs", runs},
      {"one value, one block", Repeat(0x20, BlockCoder::kBlockBytes)},
      {"zeros, one block", Repeat(0x00, BlockCoder::kBlockBytes)},
      {"every value, many times", allValuesRepeated},
      {"text with every value", sprinkled},
      {"random", Random(3000, 11)},
      {"mixed, one block", mixed},
      {"over one block", Text(3 * BlockCoder::kBlockBytes + 5)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes coded = Code(c.input);
    if (coded.size() == c.input.size()) {
      EXPECT_EQ(coded, c.input);
      continue;
    }
    EXPECT_LT(coded.size(), c.input.size());
    Bytes back;
    ASSERT_EQ(Expand(coded, static_cast<unsigned>(c.input.size()), &back), static_cast<long>(c.input.size()));
    EXPECT_EQ(back, c.input);
    // One byte less room than the content is a damaged payload, not an overrun.
    EXPECT_EQ(Expand(coded, static_cast<unsigned>(c.input.size()) - 1), BlockCoder::kDamaged);
  }
}

TEST(BlockCoderTest, OneRepeatedByteCodesFarSmaller) {
  const Bytes block = Repeat('x', BlockCoder::kBlockBytes);
  const Bytes coded = Code(block);
  EXPECT_LT(coded.size(), block.size() / 20);
  Bytes back;
  ASSERT_EQ(Expand(coded, BlockCoder::kBlockBytes, &back), static_cast<long>(BlockCoder::kBlockBytes));
  EXPECT_EQ(back, block);
}

// ---------------------------------------------------------------------------
// Damaged payloads.

TEST(BlockCoderTest, EveryTruncationOfASubBlockIsRefused) {
  for (const Bytes& input : {Repeat('a', 16), Text(BlockCoder::kSubBlockBytes)}) {
    const Bytes coded = Code(input);
    ASSERT_LT(coded.size(), input.size());
    for (size_t n = 1; n < coded.size(); ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(Expand(Bytes(coded.begin(), coded.begin() + n), BlockCoder::kBlockBytes), BlockCoder::kDamaged);
    }
  }
}

TEST(BlockCoderTest, RefusesDamagedPayloads) {
  struct Case {
    const char* name;
    Bytes payload;
    unsigned room;
  };
  // Codes 0..252 stand for themselves; then the entries of 253 and 254.
  const Bytes skipTo253 = {0xFE, 0xFD};
  const Case cases[] = {
      {"entries run past code 255", Concat({{0xFE, 0xFE}, {0x02, 'a', 'b', 'c'}, {0x00, 0x00}}), 100},
      {"skip runs past code 255", {0xFE, 0xFE, 0x82, 0x00, 0x00}, 100},
      {"pair codes nest each other on the left",
       Concat({skipTo253, {0x01, 0xFE, 0x00, 0xFD, 0x00, 0x80, 0x00, 0x01, 0xFD}}), 1000},
      {"pair codes nest each other on the right",
       Concat({skipTo253, {0x01, 0x00, 0xFE, 0x00, 0xFD, 0x80, 0x00, 0x01, 0xFD}}), 1000},
      {"packed length beyond the payload", {0xFE, 0xFE, 0x81, 0x00, 0x05, 'a', 'b'}, 100},
      {"packed length of 0xFFFF", {0xFE, 0xFE, 0x81, 0xFF, 0xFF, 'a'}, 100},
      {"length missing", {0xFE, 0xFE, 0x81, 0x00}, 100},
      {"second sub-block cut short", {0xFE, 0xFE, 0x81, 0x00, 0x01, 'a', 0xFE}, 100},
      {"expansion beyond the room", Vectors()[1].coded, 15},
      {"no room at all", {0xFE, 0xFE, 0x81, 0x00, 0x01, 'a'}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Expand(c.payload, c.room), BlockCoder::kDamaged);
  }
}

TEST(BlockCoderTest, PairCodesMeanOnlyWhatTheirSubBlockSays) {
  // Codes used more than once, nested, and given another pair (or none) by
  // the next sub-block: a repeated code must never expand as it did before.
  const Bytes first = {0xFE, 0xFD, 0x01, 'a', 'b', 0xFD, 0xFD, 0x80, 0x00, 0x05, 0xFD, 'x', 0xFE, 0xFE, 0xFD};
  const Bytes second = {0xFE, 0xFD, 0x00, 'c', 'd', 0x81, 0x00, 0x04, 0xFD, 0xFE, 0xFD, 0xFE};
  Bytes back;
  const std::string expected = "abxababababab" "cd\xFE" "cd\xFE";
  ASSERT_EQ(Expand(Concat({first, second}), 100, &back), static_cast<long>(expected.size()));
  EXPECT_EQ(std::string(back.begin(), back.end()), expected);
  // The repeated code's copy counts against the room like any expansion.
  EXPECT_EQ(Expand(first, 12), BlockCoder::kDamaged);
}

TEST(BlockCoderTest, ExpandsTheDeepestAcyclicNesting) {
  // Code k stands for (k - 1, 0) for k = 1..255: a chain 255 deep that the
  // stack must hold, expanding to 256 zeros.
  Bytes table = {0x7F, 0x00};  // 128 entries: code 0 itself, then pairs
  for (unsigned k = 1; k < 128; ++k) table.insert(table.end(), {static_cast<uint8_t>(k - 1), 0x00});
  table.push_back(0x7F);  // 128 more pairs, 128..255
  for (unsigned k = 128; k < 256; ++k) table.insert(table.end(), {static_cast<uint8_t>(k - 1), 0x00});
  const Bytes payload = Concat({table, {0x00, 0x01, 0xFF}});
  Bytes back;
  ASSERT_EQ(Expand(payload, 256, &back), 256);
  EXPECT_EQ(back, Bytes(256, 0x00));
  EXPECT_EQ(Expand(payload, 255), BlockCoder::kDamaged);
}

TEST(BlockCoderTest, ExpandWritesNothingPastTheRoom) {
  const Bytes coded = Code(Repeat('a', 16));
  Bytes out(32, 0xEE);
  EXPECT_EQ(BlockCoder::Expand(out.data(), 10, coded.data(), static_cast<unsigned>(coded.size())),
            BlockCoder::kDamaged);
  for (size_t i = 10; i < out.size(); ++i) EXPECT_EQ(out[i], 0xEE) << i;
}

TEST(BlockCoderTest, CorruptedPayloadsNeverOverrun) {
  // Every outcome is allowed except touching memory outside the buffers (the
  // sanitizer build checks) or claiming more than the room.
  const Bytes sources[] = {Text(BlockCoder::kBlockBytes), Floats(8000), Repeat('q', 4000)};
  std::mt19937 rng(2024);
  for (const Bytes& source : sources) {
    const Bytes coded = Code(source);
    ASSERT_LT(coded.size(), source.size());
    for (int trial = 0; trial < 300; ++trial) {
      Bytes damaged = coded;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      if (rng() % 3 == 0) damaged.resize(rng() % damaged.size());
      const long n = Expand(damaged, BlockCoder::kBlockBytes);
      EXPECT_TRUE(n == BlockCoder::kDamaged || (n >= 0 && n <= static_cast<long>(BlockCoder::kBlockBytes)));
    }
  }
}

} // namespace

namespace {

// `n` bytes of 100 values in which no pair occurs more than twice.
Bytes PairsAtMostTwice(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::map<std::pair<uint8_t, uint8_t>, int> seen;
  Bytes b{0};
  while (b.size() < n) {
    uint8_t next;
    do next = static_cast<uint8_t>(rng() % 100);
    while (seen[{b.back(), next}] == 2);
    ++seen[{b.back(), next}];
    b.push_back(next);
  }
  return b;
}

} // namespace

TEST(BlockCoderTest, KeepsAsIsOnlyWhereCodingStores) {
  const Bytes twice = PairsAtMostTwice(BlockCoder::kSubBlockBytes, 3);
  struct Case {
    const char* name;
    Bytes input;
    bool keeps;
  };
  const Case cases[] = {
      {"random block", Random(BlockCoder::kBlockBytes, 7), true},
      {"random tail", Random(777, 8), true},
      // Counted per sub-block: four times across two, twice in each.
      {"a pair twice per sub-block", Concat({twice, twice}), true},
      {"a pair three times in one", Concat({Random(500, 9), {1, 2, 1, 2, 1, 2}, Random(500, 10)}), false},
      {"abababab (stored all the same)", {'a', 'b', 'a', 'b', 'a', 'b', 'a', 'b'}, false},
      {"text", Text(BlockCoder::kBlockBytes), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool keeps = BlockCoder::KeepsAsIs(c.input.data(), static_cast<unsigned>(c.input.size()));
    EXPECT_EQ(c.keeps, keeps);
    if (keeps) {
      EXPECT_EQ(Code(c.input), c.input);
    }
    // The one-pass answer is exact also where the count cannot tell.
    if (!c.input.empty()) {
      EXPECT_EQ(Code(c.input) == c.input, BlockCoder::Stores(c.input.data(), static_cast<unsigned>(c.input.size())));
    }
  }
}

namespace {

// Bytes drawn from the first `values` byte values, from `base` on.
Bytes Alphabet(size_t n, unsigned values, unsigned base, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (uint8_t& v : b) v = static_cast<uint8_t>(base + rng() % values);
  return b;
}

// Words joined by spaces, as the text files of a route.
Bytes Words(size_t n, uint32_t seed) {
  static const char* const kWords[] = {"track", "signal", "station", "platform", "freight", "engine",
                                       "coach", "bogey", "gradient", "ballast", "depot", "siding"};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = kWords[rng() % std::size(kWords)];
    b.insert(b.end(), w, w + std::strlen(w));
    b.push_back(' ');
  }
  b.resize(n);
  return b;
}

// Every value of the byte pair coder's own choices (which pair goes first,
// which slot a pair lands in, how counts saturate) shows in the bytes, so the
// coder must give exactly what the plain first version gave.
TEST(BlockCoderTest, CodesEveryInputAsThePlainCoderDid) {
  std::vector<Bytes> inputs;
  const size_t sub = BlockCoder::kSubBlockBytes;
  // Lengths around the scan's steps of 8 and 64 bytes too.
  for (const size_t n : {size_t{1}, size_t{2}, size_t{3}, size_t{7}, size_t{8}, size_t{9}, size_t{17}, size_t{64},
                         size_t{65}, size_t{66}, sub - 1, sub, sub + 1, 2 * sub + 3, size_t{BlockCoder::kBlockBytes}}) {
    for (uint32_t seed = 1; seed <= 3; ++seed) {
      inputs.push_back(Random(n, seed));
      inputs.push_back(Words(n, seed));
      for (const unsigned values : {1u, 2u, 3u, 12u, 40u, 120u}) inputs.push_back(Alphabet(n, values, seed * 7, seed));
    }
    inputs.push_back(Text(n));
    inputs.push_back(Floats(n));
  }
  // Runs long enough to saturate a count, periods that overlap themselves,
  // every value sprinkled so that sub-blocks end at 210 distinct values, and
  // a sub-block of distinct pairs ahead of much replacing.
  Bytes runs, periods, sprinkled = Words(BlockCoder::kBlockBytes, 9), crowded;
  for (unsigned i = 0; runs.size() < BlockCoder::kBlockBytes; ++i)
    runs.insert(runs.end(), 1 + (i * 97) % 700, static_cast<uint8_t>(i % 5));
  for (unsigned period = 1; period <= 9; ++period)
    for (unsigned i = 0; i < 1500; ++i) periods.push_back(static_cast<uint8_t>('a' + i % period));
  for (size_t i = 0; i < sprinkled.size(); i += 13) sprinkled[i] = static_cast<uint8_t>(i / 13);
  for (unsigned a = 0; a < 32; ++a)
    for (unsigned b = 0; b < 32; ++b) crowded.insert(crowded.end(), {static_cast<uint8_t>(64 + a), static_cast<uint8_t>(64 + b)});
  crowded = Concat({crowded, Alphabet(6000, 14, 0, 4)});
  // More sub-blocks than the pair counts tell apart before they are cleared,
  // each the same 210 distinct values, so each pair stands once in each.
  Bytes many;
  const Bytes distinct = Range(0, BlockCoder::kMaxDistinct);
  for (unsigned i = 0; i < 20000; ++i) many.insert(many.end(), distinct.begin(), distinct.end());
  inputs.insert(inputs.end(), {Repeat(0, 40000), runs, periods, sprinkled, crowded, many});
  // A pair's third time just before, at and just after the byte that brings
  // the 210th distinct value, at every place a sub-block's scan may be in.
  for (unsigned shift = 0; shift < 72; ++shift)
    for (unsigned fresh = 6; fresh <= 9; ++fresh)
      inputs.push_back(Concat({Range(10, 200), Range(10, shift), {0, 1, 0, 1}, Range(210, fresh), {0, 1}, Random(300, shift)}));
  // The same around the ends of the stretches whose values are only marked
  // (the first one ends 209 bytes in), and with its values counted late.
  for (unsigned lead = 188; lead <= 212; ++lead) {
    inputs.push_back(Concat({Range(20, lead), {0, 1, 0, 1, 0, 1}, Random(600, lead)}));
    inputs.push_back(Concat({Range(30, 150), Range(30, lead - 150), {2, 3, 2, 3, 2, 3}, Random(600, lead)}));
  }
  for (uint32_t seed = 0; seed < 40; ++seed) {
    // Random mixtures of the kinds above, at random lengths and cuts.
    std::mt19937 rng(seed);
    Bytes mixed;
    const size_t n = rng() % (3 * BlockCoder::kBlockBytes);
    while (mixed.size() < n) {
      const size_t part = 1 + rng() % 3000;
      switch (rng() % 4) {
        case 0: mixed = Concat({mixed, Random(part, rng())}); break;
        case 1: mixed = Concat({mixed, Words(part, rng())}); break;
        case 2: mixed = Concat({mixed, Alphabet(part, 1 + rng() % 60, rng() % 200, rng())}); break;
        default: mixed = Concat({mixed, Repeat(static_cast<uint8_t>(rng()), part)}); break;
      }
    }
    inputs.push_back(mixed);
  }
  for (size_t k = 0; k < inputs.size(); ++k) {
    SCOPED_TRACE(k);
    const Bytes& input = inputs[k];
    Bytes expected(input.size());
    expected.resize(blockcoder_reference::Code(expected.data(), input.data(), static_cast<unsigned>(input.size())));
    ASSERT_EQ(Code(input), expected);
    const unsigned n = static_cast<unsigned>(input.size());
    ASSERT_EQ(BlockCoder::KeepsAsIs(input.data(), n), blockcoder_reference::KeepsAsIs(input.data(), n));
    if (n > 0) {
      ASSERT_EQ(BlockCoder::Stores(input.data(), n), expected.size() == n);
    }
  }
}

TEST(BlockCoderTest, ExpandsEveryPayloadAsBefore) {
  // Pair codes 0 and 1 standing for each other, through their left halves
  // (the walk only deepens) or their right ones (it only writes).
  const Bytes leftLoop = {1, 1, 'a', 0, 'b', 254, 254, 0, 2, 0, 1};
  const Bytes rightLoop = {1, 'x', 1, 'y', 0, 254, 254, 0, 2, 1, 0};
  std::vector<Bytes> payloads = {leftLoop, rightLoop};
  std::mt19937 rng(77);
  for (const Bytes& source : {Text(BlockCoder::kBlockBytes), Floats(8000), Repeat('q', 4000),
                              Words(BlockCoder::kBlockBytes, 5), Alphabet(9000, 3, 60, 6), Alphabet(12000, 40, 0, 7)}) {
    const Bytes coded = Code(source);
    payloads.push_back(coded);
    for (int trial = 0; trial < 200; ++trial) {
      Bytes damaged = coded;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
      if (rng() % 3 == 0) damaged.resize(rng() % damaged.size());
      payloads.push_back(damaged);
    }
  }
  for (uint32_t seed = 0; seed < 50; ++seed) payloads.push_back(Random(1 + seed * 97, seed));
  for (size_t k = 0; k < payloads.size(); ++k) {
    SCOPED_TRACE(k);
    const Bytes& p = payloads[k];
    // Rooms at and around the expansion's own size, where copies stop
    // taking 16 bytes at once.
    Bytes whole(BlockCoder::kBlockBytes);
    const long size = blockcoder_reference::Expand(whole.data(), BlockCoder::kBlockBytes, p.data(), static_cast<unsigned>(p.size()));
    std::vector<unsigned> rooms = {BlockCoder::kBlockBytes, 1000u, 17u};
    for (const long edge : {size - 1, size, size + 1, size + 15, size + 16, size + 17})
      if (edge >= 0 && edge <= BlockCoder::kBlockBytes) rooms.push_back(static_cast<unsigned>(edge));
    for (const unsigned room : rooms) {
      Bytes now(room), before(room);
      const long n = BlockCoder::Expand(now.data(), room, p.data(), static_cast<unsigned>(p.size()));
      ASSERT_EQ(n, blockcoder_reference::Expand(before.data(), room, p.data(), static_cast<unsigned>(p.size())));
      if (n > 0) {
        ASSERT_TRUE(std::equal(now.begin(), now.begin() + n, before.begin()));
      }
    }
  }
}

} // namespace
