// Byte-pair block coder against zlib on the same 16 MB of mixed content:
// config-like text lines and mesh-like float data. The coder runs block by
// block as a compressed file is written and read; zlib takes the whole buffer.
// The "ratio" counter is packed size / content size. The check a copy makes
// of each stored piece runs on random bytes of the same size.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Vak/Bexlorn/BlockCoder.h"

namespace {

using Vak::BlockCoder;
// 16 MiB of content, shared by every benchmark in this file.
constexpr size_t kContentBytes = 16u << 20;

const std::vector<uint8_t>& Content() {
  static const std::vector<uint8_t> content = [] {
    // The fixed seed makes the content, and so the ratio, identical on every run.
    std::mt19937 rng(12345);
    std::vector<uint8_t> b;
    b.reserve(kContentBytes + 4096);
    static const char* const kKeys[] = {"kind", "username", "category-class", "trackside", "mesh",
                                        "texture", "author", "license", "light", "description"};
    static const char* const kWords[] = {"scenery", "platform", "station", "\"Wooden fence\"", "0.25",
                                         "\"body.im\"", "mojo", "\"track/ballast.texture\"", "1", "DE;FR"};
    while (b.size() < kContentBytes) {
      // Each chunk is, at random, either 40 config lines or a mesh of 256 vertices of eight floats
      // (32 bytes each, 8192 in all).
      if (rng() % 2) {  // a config chunk
        for (int line = 0; line < 40; ++line) {
          // The lines are indented by 0, 2 or 4 spaces.
          std::string s = std::string(static_cast<size_t>(rng() % 3) * 2, ' ') + kKeys[rng() % 10] + ' ' +
                          kWords[rng() % 10];
          // One line in four also gets a bracketed tag built from two random numbers.
          if (rng() % 4 == 0) s += " <kuid2:" + std::to_string(rng() % 500000) + ":" + std::to_string(rng() % 9000) + ":1>";
          s += "\r\n";
          b.insert(b.end(), s.begin(), s.end());
        }
      } else {  // a vertex buffer: position, normal, uv as floats
        // Each vertex lies within 9.99 of its chunk's base; the normal is always (0, 1, 0) and the
        // uv values are multiples of 1/64.
        float base[3] = {static_cast<float>(rng() % 200), static_cast<float>(rng() % 50), static_cast<float>(rng() % 200)};
        for (int v = 0; v < 256; ++v) {
          float vertex[8];
          for (int k = 0; k < 3; ++k) vertex[k] = base[k] + static_cast<float>(rng() % 1000) * 0.01f;
          vertex[3] = 0.0f, vertex[4] = 1.0f, vertex[5] = 0.0f;
          vertex[6] = static_cast<float>(rng() % 64) / 64.0f;
          vertex[7] = static_cast<float>(rng() % 64) / 64.0f;
          uint8_t raw[sizeof vertex];
          std::memcpy(raw, vertex, sizeof vertex);
          b.insert(b.end(), raw, raw + sizeof raw);
        }
      }
    }
    // Cuts off the part of the last chunk that runs past 16 MiB.
    b.resize(kContentBytes);
    return b;
  }();
  return content;
}

struct Packed {
  std::vector<uint8_t> bytes;      // blocks back to back
  std::vector<unsigned> lengths;   // payload length per block; == content length when stored
};

// Codes the content in kBlockBytes blocks, the last one shorter, writing them back to back; Code
// returns the length it wrote, which both moves the write position and, stored in lengths, lets
// BM_BlockCoderExpand find the block boundaries.
Packed PackAll(const std::vector<uint8_t>& content) {
  Packed p;
  p.bytes.resize(content.size());
  size_t at = 0;
  for (size_t pos = 0; pos < content.size(); pos += BlockCoder::kBlockBytes) {
    const unsigned n = static_cast<unsigned>(std::min<size_t>(BlockCoder::kBlockBytes, content.size() - pos));
    const unsigned coded = BlockCoder::Code(p.bytes.data() + at, content.data() + pos, n);
    p.lengths.push_back(coded);
    at += coded;
  }
  // Trims the buffer to the bytes actually written, so bytes.size() is the packed size.
  p.bytes.resize(at);
  return p;
}

void BM_BlockCoderPack(benchmark::State& state) {
  const auto& content = Content();
  size_t packed = 0;
  for (auto _ : state) {
    Packed p = PackAll(content);
    packed = p.bytes.size();
    benchmark::DoNotOptimize(p.bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
  // With a packed size of 8 MiB, the ratio of the 16 MiB content is 0.5.
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(content.size());
}
BENCHMARK(BM_BlockCoderPack)->Unit(benchmark::kMillisecond);

void BM_BlockCoderExpand(benchmark::State& state) {
  const auto& content = Content();
  const Packed p = PackAll(content);
  std::vector<uint8_t> out(content.size());
  for (auto _ : state) {
    size_t in = 0, pos = 0;
    for (unsigned len : p.lengths) {
      // Recomputes each block's content length the way PackAll did, so the last, shorter block
      // compares against its own length.
      const unsigned n = static_cast<unsigned>(std::min<size_t>(BlockCoder::kBlockBytes, content.size() - pos));
      // A payload as long as its content marks a block that was stored without coding.
      if (len == n) {
        std::memcpy(out.data() + pos, p.bytes.data() + in, n);  // stored block
      } else if (BlockCoder::Expand(out.data() + pos, BlockCoder::kBlockBytes, p.bytes.data() + in, len) != n) {
        state.SkipWithError("expand mismatch");
        return;
      }
      in += len;
      pos += n;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // Checked once after timing ends, against the output of the last iteration.
  if (out != content) state.SkipWithError("round trip mismatch");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_BlockCoderExpand)->Unit(benchmark::kMillisecond);

// What copying an archive's file costs per stored piece: the proof that
// coding it again would store it as it is, on bytes that do not pack; and
// the same check on the mixed content, where it finds that most pieces pack.
void BM_BlockCoderStoredCheck(benchmark::State& state) {
  // Random bytes with a fixed seed, built once, which the coder should not be able to pack.
  static const std::vector<uint8_t> random = [] {
    std::mt19937 rng(54321);
    std::vector<uint8_t> b(kContentBytes);
    for (uint8_t& v : b) v = static_cast<uint8_t>(rng());
    return b;
  }();
  for (auto _ : state) {
    for (size_t pos = 0; pos < random.size(); pos += BlockCoder::kBlockBytes) {
      // Every block of random bytes must be judged as stored; if any is packed, the run fails.
      if (!BlockCoder::Stores(random.data() + pos, BlockCoder::kBlockBytes)) {
        state.SkipWithError("random bytes packed");
        return;
      }
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * random.size()));
}
BENCHMARK(BM_BlockCoderStoredCheck)->Unit(benchmark::kMillisecond);

void BM_BlockCoderStoredCheckContent(benchmark::State& state) {
  const auto& content = Content();
  size_t stored = 0;
  for (auto _ : state) {
    // Reset on each pass, so the counter reports the stored blocks of a single pass over the
    // content.
    stored = 0;
    for (size_t pos = 0; pos < content.size(); pos += BlockCoder::kBlockBytes)
      stored += BlockCoder::Stores(content.data() + pos, BlockCoder::kBlockBytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
  state.counters["stored"] = static_cast<double>(stored);
}
BENCHMARK(BM_BlockCoderStoredCheckContent)->Unit(benchmark::kMillisecond);

void BM_ZlibCompress(benchmark::State& state) {
  const auto& content = Content();
  // compressBound is the largest size compress2 can produce, so the output buffer always fits.
  std::vector<uint8_t> out(compressBound(content.size()));
  uLongf packed = 0;
  for (auto _ : state) {
    // Restored before each call because compress2 replaces it with the packed length.
    packed = out.size();
    // The argument is zlib's compression level, 1 or 6 from the Arg calls below.
    if (compress2(out.data(), &packed, content.data(), content.size(), static_cast<int>(state.range(0))) != Z_OK) {
      state.SkipWithError("compress2 failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
  state.counters["ratio"] = static_cast<double>(packed) / static_cast<double>(content.size());
}
BENCHMARK(BM_ZlibCompress)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

void BM_ZlibUncompress(benchmark::State& state) {
  const auto& content = Content();
  std::vector<uint8_t> packed(compressBound(content.size()));
  uLongf packedSize = packed.size();
  // Compressed once, outside timing, at the same level as the run.
  compress2(packed.data(), &packedSize, content.data(), content.size(), static_cast<int>(state.range(0)));
  std::vector<uint8_t> out(content.size());
  for (auto _ : state) {
    uLongf n = out.size();
    // A run fails unless zlib reports success and restores the full content length.
    if (uncompress(out.data(), &n, packed.data(), packedSize) != Z_OK || n != content.size()) {
      state.SkipWithError("uncompress failed");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * content.size()));
}
BENCHMARK(BM_ZlibUncompress)->Arg(1)->Arg(6)->Unit(benchmark::kMillisecond);

} // namespace
