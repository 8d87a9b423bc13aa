#include "Vak/Bexlorn/CompressedFileFormat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace CF = Vak::CompressedFile;

TEST(CompressedFileFormatTest, Heads) {
  std::vector<uint8_t> full, bare;
  CF::AppendHead(full, 0x01020304);
  CF::AppendHead(bare, 0x01020304, CF::HeadBytes(257));
  EXPECT_EQ(std::string(full.begin(), full.end()), std::string("CFIL\x01\x01\0\0\x04\x03\x02\x01", 12));
  EXPECT_EQ(std::string(bare.begin(), bare.end()), "CFIL");
  EXPECT_EQ(CF::HeadBytes(258), 12u);

  struct Case {
    std::string bytes;
    uint32_t layerVersion;
    bool parsed;
    uint32_t version;
    bool lengthKnown;
    uint32_t length;
  };
  const Case cases[] = {
      {std::string("CFIL\x01\x01\0\0\x05\0\0\0", 12), 258, true, 257, true, 5},
      {std::string("CFIL\0\x01\0\0\x05\0\0\0", 12), 258, true, 256, false, 0},  // no length before 257
      {"CFIL", 257, true, 257, false, 0},
      {std::string("CFIX\x01\x01\0\0\x05\0\0\0", 12), 258, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    CF::Head head;
    EXPECT_EQ(CF::ParseHead(reinterpret_cast<const uint8_t*>(c.bytes.data()), static_cast<uint32_t>(c.bytes.size()),
                            c.layerVersion, head),
              c.parsed);
    EXPECT_EQ(head.version, c.version);
    EXPECT_EQ(head.lengthKnown, c.lengthKnown);
    EXPECT_EQ(head.length, c.length);
  }
}

TEST(CompressedFileFormatTest, BlocksRoundTripAndDamageIsRefused) {
  std::vector<uint8_t> scratch(CF::kBlockBytes), out(CF::kBlockBytes);
  const std::string pieces[] = {"x", std::string(CF::kBlockBytes, 'q'), "abcdefgh"};
  for (const std::string& piece : pieces) {
    SCOPED_TRACE(piece.size());
    std::vector<uint8_t> block;
    const uint32_t payload = CF::AppendBlock(block, reinterpret_cast<const uint8_t*>(piece.data()),
                                             static_cast<uint32_t>(piece.size()), scratch.data());
    ASSERT_EQ(block.size(), CF::kBlockWordBytes + payload);
    CF::Block parsed;
    ASSERT_TRUE(CF::ParseBlockWord(block.data(), parsed));
    EXPECT_EQ(parsed.payload, payload);
    EXPECT_EQ(parsed.stored, payload == piece.size());
    EXPECT_EQ(parsed.span, parsed.stored ? payload : CF::kBlockBytes);
    const uint32_t length = CF::ExpandBlock(parsed, block.data() + CF::kBlockWordBytes, out.data());
    EXPECT_EQ(std::string(out.begin(), out.begin() + length), piece);
  }
  // Words no writer makes.
  for (const uint16_t word : {0x8000, 0x0000, 0xFFFF, 0x4001}) {
    SCOPED_TRACE(word);
    const uint8_t bytes[2] = {uint8_t(word), uint8_t(word >> 8)};
    CF::Block parsed;
    EXPECT_FALSE(CF::ParseBlockWord(bytes, parsed));
  }
  // A coded payload that does not expand.
  const uint8_t damaged[] = {0x00, 0x01};
  EXPECT_EQ(CF::ExpandBlock(CF::Block{false, sizeof damaged, CF::kBlockBytes}, damaged, out.data()), 0u);
}

} // namespace

// The worker threads are shared: calls made from inside a part, calls made
// on other threads at once, and parts that throw on a thread that helped all
// end with every part done; what throws on the caller leaves once no other
// thread is on its parts.
TEST(CompressedFileFormatTest, PartsAreSharedAndEndWhole) {
  constexpr std::size_t kParts = 64;
  const auto spin = [] {
    volatile unsigned x = 0;
    for (unsigned i = 0; i < 20000; ++i) x = x + i;
  };
  {
    std::vector<std::atomic<int>> outer(kParts), inner(kParts * kParts);
    CF::ForParts(kParts, 1, [&](std::size_t first, std::size_t last) {
      for (std::size_t k = first; k < last; ++k) {
        ++outer[k];
        CF::ForParts(kParts, 1, [&](std::size_t a, std::size_t b) {
          for (std::size_t j = a; j < b; ++j) {
            spin();
            ++inner[k * kParts + j];
            CF::HelpNewer();
          }
        });
      }
    });
    for (const auto& n : outer) EXPECT_EQ(1, n.load());
    for (const auto& n : inner) EXPECT_EQ(1, n.load());
  }
  {
    std::vector<std::atomic<int>> done(4 * kParts);
    std::vector<std::thread> callers;
    for (std::size_t c = 0; c < 4; ++c)
      callers.emplace_back([&, c] {
        // One caller's parts go first in line.
        std::unique_ptr<CF::FirstInLine> line(c == 0 ? new CF::FirstInLine : nullptr);
        CF::ForParts(kParts, 1, [&](std::size_t a, std::size_t b) {
          for (std::size_t k = a; k < b; ++k) {
            spin();
            ++done[c * kParts + k];
          }
        });
      });
    for (auto& caller : callers) caller.join();
    for (const auto& n : done) EXPECT_EQ(1, n.load());
  }
  {
    // The first piece a helping thread does throws, once (the caller holds
    // on to whichever piece it takes first until one has, or for 10 s at
    // most); its caller does it again.
    const auto caller = std::this_thread::get_id();
    const bool helped = std::thread::hardware_concurrency() > 1;
    std::atomic<bool> thrown{false};
    bool held = false;  // the caller's
    std::vector<std::atomic<int>> done(kParts);
    CF::ForParts(kParts, 1, [&](std::size_t a, std::size_t b) {
      for (std::size_t k = a; k < b; ++k) {
        if (helped && std::this_thread::get_id() == caller && !held) {
          held = true;
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
          while (!thrown.load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        spin();
        if (std::this_thread::get_id() != caller && !thrown.exchange(true)) throw std::runtime_error("part");
        ++done[k];
      }
    });
    for (const auto& n : done) EXPECT_EQ(1, n.load());
    if (helped) {
      EXPECT_TRUE(thrown.load());
    }
    // The caller's own part throws. The other threads hold on to their
    // first part until the caller has one (10 s at most): on a busy machine
    // they could otherwise take every part before it takes any.
    std::atomic<int> ran{0};
    std::atomic<bool> callerIn{false};
    EXPECT_THROW(CF::ForParts(kParts, 1,
                              [&](std::size_t a, std::size_t b) {
                                for (std::size_t k = a; k < b; ++k) {
                                  if (std::this_thread::get_id() == caller) {
                                    callerIn = true;
                                    ++ran;
                                    throw std::runtime_error("caller");
                                  }
                                  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                                  while (!callerIn.load() && std::chrono::steady_clock::now() < until)
                                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                                  spin();
                                  ++ran;
                                }
                              }),
                 std::runtime_error);
    EXPECT_GE(ran.load(), 1);
  }
}
