/*
 * Tests a stream wrapper that, in scrambled mode, writes a 4-byte seed in plain form and then
 * stores each later byte scrambled by its position in the inner stream and by that seed. The
 * single-byte Scramble/Unscramble pair is the reference: the block transforms, the Scrambled
 * helper and every stored byte are checked against it. Writers and readers are opened on a TBuffer
 * or TFile at its current position. The remaining tests cover read-back, per-write seeds, plain
 * pass-through, detached or unknown modes, the wrong-direction error and seeks in both directions.
 */
#include "content/TStreamObfuscated.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "content/DynamicBuffer.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the whole backing memory from its start to its size, whatever the stream's current
// position is.
Bytes Contents(TBuffer& buffer) {
  const DynamicBuffer& memory = buffer.GetBuffer();
  return Bytes(memory.Data(), memory.Data() + memory.Size());
}

// Each byte is the low 8 bits of one generator draw, so a fixed generator seed makes every run and
// every failure reproducible.
Bytes RandomBytes(std::mt19937& rng, size_t n) {
  Bytes bytes(n);
  for (auto& b : bytes) b = static_cast<uint8_t>(rng());
  return bytes;
}

// Inner bytes for `data` scrambled with `seed`, starting at inner position `at`.
Bytes Scrambled(const Bytes& data, uint32_t seed, uint32_t at) {
  // The seed goes first, little-endian, so 0x12345678 is stored as 78 56 34 12.
  Bytes out = {uint8_t(seed), uint8_t(seed >> 8), uint8_t(seed >> 16), uint8_t(seed >> 24)};
  // The data starts 4 positions after `at` because the seed occupies at..at+3. With at = 3,
  // data[0] is scrambled at inner position 7.
  for (size_t i = 0; i < data.size(); ++i)
    out.push_back(TStreamObfuscated::Scramble(at + 4 + uint32_t(i), data[i], seed));
  return out;
}

// Checks one fixed vector, then checks that Unscramble inverts Scramble for every byte value at
// each listed seed and position.
TEST(ObfuscatedStreamTest, ScrambleVectorAndInverse) {
  EXPECT_EQ(TStreamObfuscated::Scramble(4, 0x01, 0), 0x14);
  EXPECT_EQ(TStreamObfuscated::Unscramble(4, 0x14, 0), 0x01);
  // Seeds whose sum with the position wraps or reads negative included.
  const uint32_t seeds[] = {0, 1, 7, 0xFF, 0x12345678, 0x7FFFFFFF, 0x80000000, 0xFFFFFFF9, 0xFFFFFFFF};
  // Positions next to 2^31 and 2^32 put the uint32 arithmetic of position plus seed at its limits.
  const uint32_t positions[] = {0, 1, 2, 3, 4, 5, 23, 24, 255, 256, 0x7FFFFFFF, 0xFFFFFFFE, 0xFFFFFFFF};
  for (uint32_t seed : seeds)
    for (uint32_t p : positions)
      for (int b = 0; b < 256; ++b) {
        const uint8_t s = TStreamObfuscated::Scramble(p, uint8_t(b), seed);
        ASSERT_EQ(TStreamObfuscated::Unscramble(p, s, seed), b) << seed << " " << p;
      }
}

// Runs transformed in place give the bytes of the one-byte transform at
// each position: short and long runs, runs that start anywhere in the
// pattern's period, and runs that wrap past the last position.
TEST(ObfuscatedStreamTest, BlockTransformsMatchTheByteTransform) {
  // Each case scrambles `n` bytes starting at inner position `p` with `seed`. The last three cases
  // end just before 2^32, end exactly at it, and run past it.
  struct Case {
    uint32_t p;
    uint32_t n;
    uint32_t seed;
  } const cases[] = {
      {0, 0, 5},           {0, 1, 0},          {3, 255, 0x12345678}, {0, 256, 0},
      {4, 768, 1},         {17, 769, 0xFF},    {767, 5000, 7},       {1000, 70000, 0xFFFFFFFF},
      {0x7FFFFF00, 3000, 0x80000000}, {0xFFFFFC00, 0x3FF, 3}, {0xFFFFFF00, 0x100, 9}, {0xFFFFFE00, 0x300, 0xABCDEF01},
  };
  std::mt19937 rng(11);
  for (const Case& c : cases) {
    const Bytes data = RandomBytes(rng, c.n);
    Bytes scrambled = data;
    TStreamObfuscated::ScrambleBlock(c.p, scrambled.data(), c.n, c.seed);
    // `c.p + i` is uint32 arithmetic, so for the wrapping case it continues at 0, and the block
    // must do the same.
    for (uint32_t i = 0; i < c.n; ++i)
      ASSERT_EQ(scrambled[i], TStreamObfuscated::Scramble(c.p + i, data[i], c.seed)) << c.p << "+" << i;
    Bytes back = scrambled;
    TStreamObfuscated::UnscrambleBlock(c.p, back.data(), c.n, c.seed);
    // A run that is scrambled and then unscrambled in place must return the original bytes.
    ASSERT_EQ(back, data) << c.p << " " << c.n;
  }
}

// Runs that start anywhere in memory and in the period, with every length of
// tail behind the whole vectors and bodies of one vector up to past a period,
// give the one-byte transform's bytes both ways.
TEST(ObfuscatedStreamTest, BlockTransformsMatchTheByteTransformAtEveryAlignment) {
  std::mt19937 rng(12);
  // Each length sits just below, at, or just above several boundaries, so every split between
  // whole chunks and a leftover tail is exercised.
  const uint32_t lengths[] = {255, 256, 257, 287, 288, 289, 319, 320, 767, 768, 769, 799, 800, 1535, 1536, 1567, 4099};
  const uint32_t positions[] = {0, 1, 31, 32, 100, 767, 768, 0xFFFFEFFF};
  const uint32_t seeds[] = {0, 3, 0xFFFFFFFF};
  // The 64 spare bytes keep the largest offset (31) plus the longest run (4099) inside the buffer.
  const Bytes data = RandomBytes(rng, 4099 + 64);
  for (uint32_t n : lengths)
    for (uint32_t p : positions)
      for (uint32_t seed : seeds)
        for (uint32_t offset : {0u, 1u, 7u, 16u, 31u}) {
          Bytes buffer = data;
          uint8_t* run = buffer.data() + offset;
          TStreamObfuscated::ScrambleBlock(p, run, n, seed);
          for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(run[i], TStreamObfuscated::Scramble(p + i, data[offset + i], seed))
                << n << " " << p << " " << seed << " " << offset << " +" << i;
          // Only the run holds scrambled bytes here. UnscrambleBlock works on this copy, and each
          // output byte is checked against Unscramble of the scrambled byte.
          Bytes scrambled = data;
          for (uint32_t i = 0; i < n; ++i) scrambled[offset + i] = run[i];
          TStreamObfuscated::UnscrambleBlock(p, scrambled.data() + offset, n, seed);
          for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(scrambled[offset + i], TStreamObfuscated::Unscramble(p + i, run[i], seed))
                << n << " " << p << " " << seed << " " << offset << " +" << i;
          // Nothing outside the run is touched.
          ASSERT_TRUE(std::equal(buffer.begin(), buffer.begin() + offset, data.begin()));
          ASSERT_TRUE(std::equal(buffer.begin() + offset + n, buffer.end(), data.begin() + offset + n));
        }
}

// Data written through a scrambling stream reads back unchanged, with the seed
// stored plain in front and every stored byte scrambled by its position.
TEST(ObfuscatedStreamTest, WriteThenReadRoundTrip) {
  std::mt19937 rng(77);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // A header of 0 to 15 plain bytes comes before the wrapper opens, so the seed and the data
    // positions start at the header's size.
    const Bytes header = RandomBytes(rng, rng() % 16);
    const Bytes data = RandomBytes(rng, 1 + rng() % 20000);
    TBuffer inner;
    inner.WriteBytes(header.data(), uint32_t(header.size()));
    TStreamObfuscated writer;
    writer.Open(true, &inner, TStreamObfuscated::kScrambled);
    const Bytes original = data;
    // Uneven pieces, as typed writes come.
    for (size_t at = 0; at < data.size();) {
      // Piece lengths run from 1 to 5000 and are cut to whatever data remains.
      const size_t n = std::min<size_t>(data.size() - at, 1 + rng() % 5000);
      ASSERT_EQ(writer.WriteBytes(data.data() + at, uint32_t(n)), n);
      at += n;
    }
    // Scrambling must not alter the caller's source buffer.
    EXPECT_EQ(data, original);  // the caller's bytes are left alone
    // Tell counts inner positions, so it includes the header and the 4 seed bytes.
    EXPECT_EQ(writer.Tell(), header.size() + 4 + data.size());
    EXPECT_EQ(writer.GetError(), 0);

    Bytes expected = header;
    // The expected bytes are scrambled from `at` = header size, matching where the writer put the
    // seed.
    const Bytes body = Scrambled(data, writer.Seed(), uint32_t(header.size()));
    expected.insert(expected.end(), body.begin(), body.end());
    ASSERT_EQ(Contents(inner), expected);

    // Rewinds to the seed rather than to 0, because the reader takes the first 4 bytes at the
    // current position as the seed.
    inner.SeekBuffered(int64_t(header.size()), TStream::kBegin);
    TStreamObfuscated reader;
    reader.Open(false, &inner, TStreamObfuscated::kScrambled);
    EXPECT_EQ(reader.Seed(), writer.Seed());
    Bytes back(data.size());
    for (size_t at = 0; at < back.size();) {
      const size_t n = std::min<size_t>(back.size() - at, 1 + rng() % 5000);
      ASSERT_EQ(reader.ReadBytes(back.data() + at, uint32_t(n)), n);
      at += n;
    }
    EXPECT_EQ(back, data);
    // All data has been consumed, so the reader reports the end.
    EXPECT_TRUE(reader.AtEnd());
    EXPECT_EQ(reader.GetError(), 0);
    EXPECT_EQ(inner.GetError(), 0);
  }
}

// Chosen seeds, read through a file.
TEST(ObfuscatedStreamTest, ReadsDataScrambledWithAnySeed) {
  platform::test::TempFolder folder;
  std::mt19937 rng(5);
  const Bytes data = RandomBytes(rng, 9000);
  // These seeds include the extremes and values near the uint32 limit, and each is read back
  // through a real file.
  for (uint32_t seed : {0u, 0xFFFFFFFFu, 0xFFFFFFFCu, 0x80000000u, 0x7FFFFFFEu}) {
    SCOPED_TRACE(seed);
    const Bytes stored = Scrambled(data, seed, 0);
    folder.WriteFile("s.bin", std::string(stored.begin(), stored.end()));
    TFile file;
    ASSERT_TRUE(file.Open((folder / "s.bin").c_str(), Vak::File::kRead));
    TStreamObfuscated reader;
    reader.Open(false, &file, TStreamObfuscated::kScrambled);
    EXPECT_EQ(reader.Seed(), seed);
    // The reported size is the inner file's size, seed bytes included.
    EXPECT_EQ(reader.GetSize(), stored.size());
    Bytes back(data.size());
    // One read covers all 9000 data bytes.
    EXPECT_EQ(reader.ReadBytes(back.data(), uint32_t(back.size())), back.size());
    EXPECT_EQ(back, data);
  }
}

// Two writers encrypt the same text. Their outputs must differ, since each draws its own seed, and
// each output must still read back to the same text.
TEST(ObfuscatedStreamTest, EachWriteDrawsANewSeed) {
  const std::string text = "the same data twice";
  TBuffer a, b;
  for (TBuffer* inner : {&a, &b}) {
    TStreamObfuscated writer;
    writer.Open(true, inner, TStreamObfuscated::kScrambled);
    writer.WriteBytes(text.data(), uint32_t(text.size()));
  }
  // The seed bytes are part of the output, so two different seeds alone make the contents differ.
  EXPECT_NE(Contents(a), Contents(b));
  for (TBuffer* inner : {&a, &b}) {
    inner->SeekBuffered(0, TStream::kBegin);
    TStreamObfuscated reader;
    reader.Open(false, inner, TStreamObfuscated::kScrambled);
    std::string back(text.size(), 0);
    reader.ReadBytes(back.data(), uint32_t(back.size()));
    EXPECT_EQ(back, text);
  }
}

// In plain mode there is no seed and bytes pass through untouched.
TEST(ObfuscatedStreamTest, PlainModePassesBytesThrough) {
  TBuffer inner;
  TStreamObfuscated writer;
  writer.Open(true, &inner, TStreamObfuscated::kPlain);
  writer.WriteInt(0x04030201);
  writer.WriteString(Vak::String("xy"));
  // The int is written little-endian, and the string as a 4-byte length of 2 followed by its
  // characters with no terminator.
  const Bytes expected = {1, 2, 3, 4, 2, 0, 0, 0, 'x', 'y'};
  EXPECT_EQ(Contents(inner), expected);

  inner.SeekBuffered(0, TStream::kBegin);
  TStreamObfuscated reader;
  reader.Open(false, &inner, TStreamObfuscated::kPlain);
  EXPECT_EQ(reader.ReadInt(), 0x04030201u);
  // The rest sits in the reader's read-ahead while the inner stream is done.
  EXPECT_TRUE(inner.AtEnd());
  EXPECT_FALSE(reader.AtEnd());
  Vak::String s;
  reader.ReadString(s);
  // The string is read from the reader's read-ahead, since the inner stream is already at its end.
  EXPECT_STREQ(static_cast<const char*>(s), "xy");
  EXPECT_TRUE(reader.AtEnd());
}

// With no inner stream, every transfer returns 0, and the wrapper reports itself closed, at its
// end, with position and size 0.
TEST(ObfuscatedStreamTest, DetachedAndUnknownModesTransferNothing) {
  TStreamObfuscated detached;
  detached.Open(true, nullptr, TStreamObfuscated::kScrambled);
  uint8_t byte = 9;
  EXPECT_EQ(detached.Write(&byte, 1), 0u);
  EXPECT_EQ(detached.Read(&byte, 1), 0u);
  EXPECT_TRUE(detached.AtEnd());
  EXPECT_FALSE(detached.IsOpen());
  EXPECT_EQ(detached.Tell(), 0u);
  EXPECT_EQ(detached.GetSize(), 0u);

  TBuffer inner;
  TStreamObfuscated odd;
  // Mode 7 is neither plain nor scrambled. The write transfers nothing and the inner buffer stays
  // empty, so Open wrote no seed either.
  odd.Open(true, &inner, 7);
  EXPECT_EQ(odd.Write(&byte, 1), 0u);
  EXPECT_EQ(inner.GetBuffer().Size(), 0u);
}

// A transfer against the opening direction returns 0 and sets kWrongDirection, and the inner
// stream is left as it was.
TEST(ObfuscatedStreamTest, WrongDirectionSetsErrorTwo) {
  TBuffer inner;
  inner.Printf("0123456789");
  inner.SeekBuffered(0, TStream::kBegin);
  TStreamObfuscated reader;
  reader.Open(false, &inner, TStreamObfuscated::kPlain);
  uint8_t byte = 1;
  EXPECT_EQ(reader.Write(&byte, 1), 0u);
  EXPECT_EQ(reader.GetError(), TStreamObfuscated::kWrongDirection);
  EXPECT_EQ(inner.GetBuffer().Size(), 10u);

  TStreamObfuscated writer;
  writer.Open(true, &inner, TStreamObfuscated::kScrambled);
  EXPECT_EQ(writer.ReadBytes(&byte, 1), 0u);
  EXPECT_EQ(writer.GetError(), TStreamObfuscated::kWrongDirection);
  // The direction error is recorded on the wrapper only; the inner stream's error stays 0.
  EXPECT_EQ(inner.GetError(), 0);
}

// A relative seek after reads that filled the read-ahead lands where the
// absolute seek to the same place does.
TEST(ObfuscatedStreamTest, RelativeSeekMatchesAbsolute) {
  std::mt19937 rng(11);
  const Bytes data = RandomBytes(rng, 20000);
  TBuffer inner;
  const Bytes stored = Scrambled(data, 0x9E3779B9, 0);
  inner.WriteBytes(stored.data(), uint32_t(stored.size()));
  for (int round = 0; round < 200; ++round) {
    // Both positions are inner positions, where data begins at 4: `first` lies in 4..12003 and
    // `target` in 4..19003.
    const uint32_t first = 4 + rng() % 12000;
    const uint32_t target = 4 + rng() % 19000;
    SCOPED_TRACE(std::to_string(first) + " -> " + std::to_string(target));
    Bytes viaRelative(64), viaAbsolute(64);
    for (bool relative : {true, false}) {
      inner.SeekBuffered(0, TStream::kBegin);
      TStreamObfuscated reader;
      reader.Open(false, &inner, TStreamObfuscated::kScrambled);
      // Reading `first - 4` data bytes leaves Tell at `first`.
      Bytes skip(first - 4);
      reader.ReadBytes(skip.data(), uint32_t(skip.size()));
      ASSERT_EQ(reader.Tell(), first);
      // Targets outside the read-ahead reach the device seek.
      if (relative) reader.SeekBuffered(int64_t(target) - first, TStream::kCurrent);
      else reader.SeekBuffered(target, TStream::kBegin);
      ASSERT_EQ(reader.Tell(), target);
      Bytes& out = relative ? viaRelative : viaAbsolute;
      ASSERT_EQ(reader.ReadBytes(out.data(), 64), 64u);
    }
    EXPECT_EQ(viaRelative, viaAbsolute);
    // Inner position `target` holds data byte `target - 4`.
    EXPECT_TRUE(std::equal(viaRelative.begin(), viaRelative.end(), data.begin() + (target - 4)));
  }
}

// Random access through a scrambling writer and reader against a model.
TEST(ObfuscatedStreamTest, SeeksChangeThePositionOfLaterBytes) {
  std::mt19937 rng(3);
  TBuffer inner;
  TStreamObfuscated writer;
  writer.Open(true, &inner, TStreamObfuscated::kScrambled);
  // The model holds the expected data bytes; model[i] belongs at inner position i + 4.
  Bytes model;  // inner positions from 4
  uint32_t pos = 4;
  for (int step = 0; step < 500; ++step) {
    // One step in about three seeks once there is data. The target can equal the end, so the next
    // write appends.
    if (rng() % 3 == 0 && !model.empty()) {
      const uint32_t target = 4 + rng() % (model.size() + 1);
      if (rng() % 2) writer.SeekBuffered(int64_t(target) - pos, TStream::kCurrent);
      else writer.SeekBuffered(target, TStream::kBegin);
      pos = target;
    }
    const Bytes piece = RandomBytes(rng, 1 + rng() % 300);
    writer.WriteBytes(piece.data(), uint32_t(piece.size()));
    // A write past the current end grows the model; otherwise it overwrites the model in place.
    if (pos - 4 + piece.size() > model.size()) model.resize(pos - 4 + piece.size());
    std::copy(piece.begin(), piece.end(), model.begin() + (pos - 4));
    pos += uint32_t(piece.size());
    ASSERT_EQ(writer.Tell(), pos);
  }
  // Rewinds to the seed at position 0 for the reader.
  inner.SeekBuffered(0, TStream::kBegin);
  TStreamObfuscated reader;
  reader.Open(false, &inner, TStreamObfuscated::kScrambled);
  // Read backwards in pieces, seeking before each.
  Bytes back(model.size());
  // Reads in 700-byte pieces from the end backwards. For 1000 bytes, that is 300..1000 and then
  // 0..300.
  for (uint32_t end = uint32_t(model.size()); end > 0;) {
    const uint32_t start = end > 700 ? end - 700 : 0;
    // Adds 4 to step over the seed.
    reader.SeekBuffered(4 + start, TStream::kBegin);
    ASSERT_EQ(reader.ReadBytes(back.data() + start, end - start), end - start);
    end = start;
  }
  EXPECT_EQ(back, model);
}

} // namespace
