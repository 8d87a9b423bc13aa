// LZSS against zlib on the same 16 MB of mixed content data, as packaged
// assets hold them: config-like text, runs of binary floats, and data that is
// already compressed (textures and sounds).
//   arg: level (1, 6, 9 for both). "ratio" is coded size / input size.
// LZSSAgainstZlib codes the same data with both at the same level, in turn,
// and reports each one's time and "zlib/lzss", the speed-up over zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "content/LZSSCompress.h"

namespace {

constexpr size_t kSize = 16 << 20;

const std::vector<uint8_t>& Input() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d;
    d.reserve(kSize + 65536);
    std::mt19937 rng(5);
    static const char* const kKeys[] = {"kind", "username", "trackside", "mesh", "category-region-0",
                                        "light", "height", "description", "texture", "shadows"};
    while (d.size() < kSize) {
      // A config file of 2-6 KB.
      std::string text = "kuid <kuid:" + std::to_string(rng() % 600000) + ":" + std::to_string(rng() % 100000) + ">\r\n";
      const size_t textSize = 2048 + rng() % 4096;
      while (text.size() < textSize) {
        text += kKeys[rng() % std::size(kKeys)];
        text += rng() % 2 ? " \"" + std::to_string(rng() % 1000) + "\"\r\n" : " " + std::to_string((rng() % 10000) / 100.0) + "\r\n";
      }
      d.insert(d.end(), text.begin(), text.end());
      // Mesh data: 4-12 KB of floats along smooth curves with noise.
      const size_t floats = (4096 + rng() % 8192) / 4;
      const double phase = rng() % 1000;
      const size_t meshStart = d.size();
      for (size_t i = 0; i < floats; ++i) {
        const float f = static_cast<float>(std::sin((phase + i) * 0.01) * 50.0 + (rng() % 16) * 0.001);
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        d.insert(d.end(), b, b + 4);
      }
      // Already compressed: the mesh data deflated, as a packed texture would be.
      std::vector<uint8_t> packed(compressBound(d.size() - meshStart));
      uLongf packedSize = packed.size();
      compress2(packed.data(), &packedSize, d.data() + meshStart, d.size() - meshStart, 9);
      d.insert(d.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
    }
    d.resize(kSize);
    return d;
  }();
  return data;
}

uint32_t Crc(const std::vector<uint8_t>& b) { return static_cast<uint32_t>(crc32(0, b.data(), static_cast<uInt>(b.size()))); }

// The coder's bytes for this data are fixed; a faster coder must give the
// same ones. The pins hold only while zlib packs the corpus as it did.
constexpr uint32_t kCorpusCrc = 0x5AB06478;
uint32_t PinnedCrc(int level) {
  switch (level) {
  case 1: return 0x3E641C1F;
  case 6: return 0x35F29FC8;
  case 9: return 0x92ADB587;
  default: return 0;
  }
}

void LZSSCompress(benchmark::State& state) {
  const auto& in = Input();
  const int level = static_cast<int>(state.range(0));
  Vak::LZSSCompress lz;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    lz.CompressBlock(in.data(), in.size(), level, out);
    benchmark::DoNotOptimize(out.data());
  }
  if (Crc(in) == kCorpusCrc && PinnedCrc(level) != 0 && Crc(out) != PinnedCrc(level)) {
    state.SkipWithError("coded bytes differ from the pinned ones");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(out.size()) / in.size();
}

void LZSSAgainstZlib(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto& in = Input();
  const int level = static_cast<int>(state.range(0));
  Vak::LZSSCompress lz;
  std::vector<uint8_t> ours, theirs(compressBound(in.size()));
  Clock::duration lzssTime{}, zlibTime{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    lz.CompressBlock(in.data(), in.size(), level, ours);
    const auto t1 = Clock::now();
    uLongf size = theirs.size();
    compress2(theirs.data(), &size, in.data(), in.size(), level);
    const auto t2 = Clock::now();
    benchmark::DoNotOptimize(ours.data());
    benchmark::DoNotOptimize(theirs.data());
    lzssTime += t1 - t0;
    zlibTime += t2 - t1;
  }
  const double lzssMs = std::chrono::duration<double, std::milli>(lzssTime).count();
  const double zlibMs = std::chrono::duration<double, std::milli>(zlibTime).count();
  state.counters["lzss_ms"] = benchmark::Counter(lzssMs, benchmark::Counter::kAvgIterations);
  state.counters["zlib_ms"] = benchmark::Counter(zlibMs, benchmark::Counter::kAvgIterations);
  state.counters["zlib/lzss"] = zlibMs / lzssMs;
}

void LZSSDecompress(benchmark::State& state) {
  const auto& in = Input();
  Vak::LZSSCompress lz;
  std::vector<uint8_t> packed, out(in.size());
  lz.CompressBlock(in.data(), in.size(), static_cast<int>(state.range(0)), packed);
  for (auto _ : state) {
    size_t written = 0;
    if (!lz.DecompressBlock(packed.data(), packed.size(), out.data(), out.size(), &written) ||
        written != in.size()) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(packed.size()) / in.size();
}

void ZlibCompress(benchmark::State& state) {
  const auto& in = Input();
  std::vector<uint8_t> out(compressBound(in.size()));
  uLongf size = 0;
  for (auto _ : state) {
    size = out.size();
    compress2(out.data(), &size, in.data(), in.size(), static_cast<int>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(size) / in.size();
}

void ZlibDecompress(benchmark::State& state) {
  const auto& in = Input();
  std::vector<uint8_t> packed(compressBound(in.size())), out(in.size());
  uLongf packedSize = packed.size();
  compress2(packed.data(), &packedSize, in.data(), in.size(), static_cast<int>(state.range(0)));
  for (auto _ : state) {
    uLongf size = out.size();
    if (uncompress(out.data(), &size, packed.data(), packedSize) != Z_OK) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["ratio"] = static_cast<double>(packedSize) / in.size();
}


// The decoder alone on a file of the caller's (LZSS_FILE), coded at level 9
// as packages code their files, at prefixes of arg MB: its cost per byte
// with no disk, beside a package's install of the same file (repeat with
// --benchmark_repetitions).
const std::vector<uint8_t>& FileInput() {
  static const std::vector<uint8_t> data = [] {
    std::ifstream f(std::getenv("LZSS_FILE"), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
  }();
  return data;
}

void LZSSDecompressFile(benchmark::State& state) {
  const auto& file = FileInput();
  const size_t size = std::min(file.size(), static_cast<size_t>(state.range(0)) * 1000000);
  Vak::LZSSCompress lz;
  std::vector<uint8_t> packed, out(size);
  lz.CompressBlock(file.data(), size, 9, packed);
  for (auto _ : state) {
    size_t written = 0;
    if (!lz.DecompressBlock(packed.data(), packed.size(), out.data(), out.size(), &written) || written != size) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["ratio"] = static_cast<double>(packed.size()) / size;
}

const bool kFileBench = [] {
  if (std::getenv("LZSS_FILE") != nullptr) {
    benchmark::RegisterBenchmark("LZSSDecompressFile", LZSSDecompressFile)
        ->Arg(20)->Arg(50)->Arg(100)->Arg(200)->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  return true;
}();

BENCHMARK(LZSSCompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(LZSSAgainstZlib)->Arg(1)->Arg(6)->MinTime(2.0)->Unit(benchmark::kMillisecond);
BENCHMARK(LZSSDecompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibDecompress)->Arg(1)->Arg(6)->Arg(9)->Unit(benchmark::kMillisecond);

} // namespace
