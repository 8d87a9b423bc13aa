// The patch program's own bzip2 decoder: it takes what libbz2 writes and
// gives its bytes back; anything damaged, cut or of a form it leaves to
// libbz2 it refuses whole.
#include <bzlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/VelmarPatch/Bunzip.h"

namespace {

using velmarpatch::Bunzip;
using velmarpatch::BunzipBuffer;

std::string Packed(const std::string& bytes, int blockSize) {
  std::string out(bytes.size() + bytes.size() / 100 + 600, '\0');
  unsigned size = static_cast<unsigned>(out.size());
  EXPECT_EQ(BZ_OK, BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(bytes.data()),
                                            static_cast<unsigned>(bytes.size()), blockSize, 0, 0));
  out.resize(size);
  return out;
}

// Ours on `stream`, into pieces that start at `firstPiece` bytes; nullopt
// when refused.
std::optional<std::string> Decoded(const std::string& stream, std::size_t largest = 64 << 20,
                                   std::size_t firstPiece = 64 << 10) {
  std::vector<uint8_t> out;
  BunzipBuffer room(out, largest, firstPiece);
  const auto* begin = reinterpret_cast<const uint8_t*>(stream.data());
  if (!Bunzip(begin, begin + stream.size(), room)) return std::nullopt;
  return std::string(out.begin(), out.end());
}

// Bytes of every kind: text, noise, and runs of one byte around the
// first stage's limits of 4 and 255.
std::string Mixed(std::size_t n) {
  std::string out;
  uint32_t state = 12345;
  const std::size_t runs[] = {1, 3, 4, 5, 8, 254, 255, 256, 259, 260, 1000, 70000};
  for (std::size_t k = 0; out.size() < n; ++k) {
    out += "a line of text, ";
    for (int i = 0; i < 40; ++i) {
      state = state * 1103515245 + 12345;
      out += static_cast<char>(state >> 24);
    }
    out.append(runs[k % std::size(runs)], static_cast<char>(k % 7 == 0 ? 0 : 'x' + k % 5));
  }
  out.resize(n);
  return out;
}

// Bytes of very unequal frequencies: some of their codes are long.
std::string Skewed(std::size_t n) {
  std::string out;
  uint32_t state = 12345;
  for (std::size_t i = 0; i < n; ++i) {
    state = state * 1103515245 + 12345;
    out += static_cast<char>((state >> 24) % ((i / 1000) % 256 + 1));
  }
  return out;
}

TEST(Bunzip, TakesWhatLibbz2Writes) {
  struct Case {
    const char* name;
    std::string bytes;
    int blockSize;
  };
  const std::vector<Case> cases = {
      {"empty stream", "", 9},
      {"one byte", "x", 1},
      {"runs across the first stage's limit", std::string(1000, 'a') + "b" + std::string(255, 0) + "cccc", 9},
      {"run of four at the block's end", "xyz" + std::string(4, 'q'), 9},
      {"every byte value", Mixed(3000) + [] {
         std::string all;
         for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
         return all;
       }(), 9},
      {"many blocks", Mixed(450000), 1},
      {"codes longer than a look-up takes", Skewed(400000), 9},
      {"a long stretch of zero bytes", std::string(2500000, '\0'), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string stream = Packed(c.bytes, c.blockSize);
    // Compared whole, not printed: the bytes run to megabytes.
    EXPECT_TRUE(Decoded(stream) == c.bytes);
    // Pieces of room of a few bytes, each CRC taken over several.
    EXPECT_TRUE(Decoded(stream, 64 << 20, 3) == c.bytes);
    // What follows the stream is not looked at.
    EXPECT_TRUE(Decoded(stream + "BZh9trailing") == c.bytes);
  }
}

TEST(Bunzip, RefusesWhatItDoesNotTakeWhole) {
  const std::string bytes = Mixed(20000);
  const std::string stream = Packed(bytes, 9);
  auto flipped = [&](std::size_t at, uint8_t bits) {
    std::string s = stream;
    s[at] = static_cast<char>(s[at] ^ bits);
    return s;
  };
  struct Case {
    const char* name;
    std::string stream;
    std::size_t largest;
  };
  const std::vector<Case> cases = {
      {"no stream", "", 1 << 20},
      {"block size 0", "BZh0" + stream.substr(4), 1 << 20},
      {"damaged block CRC", flipped(10, 0x01), 1 << 20},
      {"randomised block", flipped(14, 0x80), 1 << 20},
      {"damaged inside the block", flipped(stream.size() / 2, 0x10), 1 << 20},
      {"damaged stream CRC", flipped(stream.size() - 2, 0x04), 1 << 20},
      {"cut inside the block", stream.substr(0, stream.size() / 2), 1 << 20},
      {"cut in the end marker", stream.substr(0, stream.size() - 6), 1 << 20},
      {"more bytes than the room holds", stream, bytes.size() - 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Decoded(c.stream, c.largest).has_value());
  }
  EXPECT_TRUE(Decoded(stream, bytes.size()) == bytes);
}

} // namespace
