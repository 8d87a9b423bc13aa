// Engine archives against the plain work beneath them: mounting an archive
// of 100,000 entries against one read(2) of its index bytes; look-ups by
// name; extracting a 500 MB entry against read(2) of the same bytes (what
// `cat file > /dev/null` does); the archive CRC against zlib's crc32.
#include <benchmark/benchmark.h>

#include "bench/BenchScratch.h"
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Vak/Bexlorn/Archive.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/FileSubArchive.h"
#include "Vak/Bexlorn/FileSubst.h"

namespace {

namespace Archive = Vak::Archive;

// The mount check compares KnownEntries with this count, and BM_Lookup draws its names from the
// range 0 to this value.
constexpr uint32_t kEntries = 100000;
// 500 MiB, which is 524,288,000 bytes; the value fits the uint32_t sizes of an archive header, and
// both extraction benchmarks check that they read exactly this many bytes.
constexpr uint32_t kBigBytes = 500u << 20;
// Both extraction paths read in requests of this size, so the archive and the plain read(2) loop
// are compared with equal request sizes.
constexpr std::size_t kRequest = 128u << 10;  // cat's buffer


void Put(std::string& out, const void* p, std::size_t n) { out.append(static_cast<const char*>(p), n); }

// Encodes a block head with a four-byte tag and the length of the body that follows it, then
// appends its kHeadBytes bytes; callers pass the body size only, for example kHeaderBytes plus the
// content for a file block.
void PutHead(std::string& out, const char (&tag)[4], uint32_t length) {
  uint8_t raw[Archive::kHeadBytes];
  Archive::BlockHead head;
  std::memcpy(head.tag, tag, 4);
  head.length = length;
  head.Encode(raw);
  Put(out, raw, sizeof raw);
}

// Entry 12345 becomes "Folder12/Sub0246/File012345.dat" (12345/1000 = 12, 12345/50 = 246), so 1000
// files share a folder and 50 share a subfolder; the longest name, for entry 99999, fits easily in
// 64 bytes.
std::string EntryName(uint32_t i) {
  char name[64];
  // Files of a folder lie together, as an archive tool adds them.
  std::snprintf(name, sizeof name, "Folder%02u/Sub%04u/File%06u.dat", i / 1000, i / 50, i);
  return name;
}

// indexOffset is where the index block's head starts and indexBytes counts that head together with
// its records, so ReadIndexBytes reads the whole block.
struct Built {
  std::string path;
  uint32_t indexOffset = 0;
  uint32_t indexBytes = 0;
};

// Writes an archive of `count` files; file i holds `payload(i)`.
template <typename Payload>
Built BuildArchive(const char* suffix, uint32_t count, Payload payload) {
  Built built;
  built.path = bench::ScratchPath(std::string("archive") + suffix);
  FILE* out = std::fopen(built.path.c_str(), "wb");
  std::string block;
  Archive::Info info;
  uint8_t raw[Archive::kRecordBytes];
  // Writes a zeroed info block first so that the file blocks land at their final offsets; the real
  // info, which needs the index offset, is written over it once every entry has been written.
  block.assign(Archive::kSignature, 4);
  PutHead(block, Archive::kInfoTag, Archive::kInfoBytes);
  block.append(Archive::kInfoBytes, '\0');
  std::fwrite(block.data(), 1, block.size(), out);
  // Running file offset of the next block; it gives each record its payload offset and, after the
  // loop, the index offset.
  uint64_t at = block.size();
  std::vector<Archive::IndexRecord> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    const std::string content = payload(i);
    Archive::IndexRecord& r = records[i];
    r.header.SetName(EntryName(i).c_str());
    // Contents are not coded, so the stored size and the uncompressed size are both the content
    // length.
    r.header.uncompressedSize = r.header.storedSize = static_cast<uint32_t>(content.size());
    r.header.checksum = Archive::Crc::Of(content.data(), content.size());
    // The payload starts kFileLeadBytes past the start of its block, where the block head and file
    // header lie.
    r.payloadOffset = static_cast<uint32_t>(at + Archive::kFileLeadBytes);
    r.payloadSize = r.header.storedSize;
    block.clear();
    PutHead(block, Archive::kFileTag, static_cast<uint32_t>(Archive::kHeaderBytes + content.size()));
    r.header.Encode(raw);
    Put(block, raw, Archive::kHeaderBytes);
    block += content;
    std::fwrite(block.data(), 1, block.size(), out);
    at += block.size();
  }
  block.clear();
  // One record per entry, in entry order, all encoded after the payloads so that their offsets are
  // known.
  PutHead(block, Archive::kIndexTag, static_cast<uint32_t>(count * Archive::kRecordBytes));
  for (const auto& r : records) {
    r.Encode(raw);
    Put(block, raw, sizeof raw);
  }
  std::fwrite(block.data(), 1, block.size(), out);
  built.indexOffset = static_cast<uint32_t>(at);
  built.indexBytes = static_cast<uint32_t>(block.size());
  info.entryCount = count;
  info.indexOffset = built.indexOffset;
  block.assign(Archive::kSignature, 4);
  PutHead(block, Archive::kInfoTag, Archive::kInfoBytes);
  info.Encode(raw);
  Put(block, raw, Archive::kInfoBytes);
  // Rewrites the placeholder in place; signature, head and kInfoBytes match the sizes written at
  // the start, so no file block is overwritten.
  std::fseek(out, 0, SEEK_SET);
  std::fwrite(block.data(), 1, block.size(), out);
  std::fclose(out);
  return built;
}

const Built& ManyEntries() {
  // Built once on first use and shared by every benchmark after it; entry 42 holds the text "42",
  // so payloads are one to five bytes long.
  static const Built built = BuildArchive("-many.va", kEntries, [](uint32_t i) { return std::to_string(i); });
  return built;
}

const Built& BigEntry() {
  // A single entry that is zero except for the first byte of each 4096-byte page, which holds the
  // page number's low byte: s[8192] is 2.
  static const Built built = BuildArchive("-big.va", 1, [](uint32_t) {
    std::string s(kBigBytes, '\0');
    for (std::size_t i = 0; i < s.size(); i += 4096) s[i] = static_cast<char>(i >> 12);
    return s;
  });
  return built;
}

// One read(2) of the index bytes into `buffer`; false when short.
bool ReadIndexBytes(const Built& built, std::vector<char>& buffer) {
  int fd = ::open(built.path.c_str(), O_RDONLY);
  ::lseek(fd, built.indexOffset, SEEK_SET);
  std::size_t total = 0;
  // Keeps reading until the buffer is full or read returns 0 or -1, and returns true only when
  // every index byte arrived.
  for (ssize_t n; total < buffer.size() && (n = ::read(fd, buffer.data() + total, buffer.size() - total)) > 0;)
    total += static_cast<std::size_t>(n);
  ::close(fd);
  benchmark::DoNotOptimize(buffer.data());
  return total == buffer.size();
}

// The mount, timed alone; each iteration also reads the index bytes, so
// "x_index_read" is the mount's time over the read's, both from this run.
void BM_Mount_Archive100k(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  // Only the time from start to mounted is reported (UseManualTime), and it includes destroying
  // the archive at the closing brace; the index read after it feeds the ratio counter alone.
  const Built& built = ManyEntries();
  std::vector<char> buffer(built.indexBytes);
  double mount = 0, read = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    {
      Vak::FileSubArchive archive(built.path.c_str(), false);
      if (!archive.Indexed() || archive.KnownEntries() != kEntries) state.SkipWithError("mount failed");
    }
    const auto mounted = Clock::now();
    if (!ReadIndexBytes(built, buffer)) state.SkipWithError("short read");
    const auto readDone = Clock::now();
    const double seconds = std::chrono::duration<double>(mounted - start).count();
    mount += seconds;
    read += std::chrono::duration<double>(readDone - mounted).count();
    state.SetIterationTime(seconds);
  }
  state.SetItemsProcessed(state.iterations() * kEntries);
  // A mount totalling 30 ms against index reads totalling 3 ms gives 10.
  if (read > 0) state.counters["x_index_read"] = mount / read;
}
BENCHMARK(BM_Mount_Archive100k)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseManualTime();

void BM_Mount_RawIndexRead(benchmark::State& state) {
  const Built& built = ManyEntries();
  std::vector<char> buffer(built.indexBytes);
  for (auto _ : state)
    if (!ReadIndexBytes(built, buffer)) state.SkipWithError("short read");
  state.SetItemsProcessed(state.iterations() * kEntries);
}
BENCHMARK(BM_Mount_RawIndexRead)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// Found names in a shuffled order, in another case than stored.
void BM_Lookup(benchmark::State& state) {
  Vak::FileSubArchive archive(ManyEntries().path.c_str(), false);
  std::vector<std::string> names;
  // Every seventh i, 14,286 names in all; 7919 shares no factor with 100,000, so (i * 7919) %
  // kEntries hits distinct entries in a scattered order.
  for (uint32_t i = 0; i < kEntries; i += 7) {
    std::string n = EntryName((i * 7919u) % kEntries);
    // Lowercasing turns the stored "Folder…/Sub…/File…" into "folder…", so a look-up only succeeds
    // when Exists ignores case.
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(n);
  }
  Vak::PString substitute;
  std::size_t i = 0, found = 0;
  for (auto _ : state) {
    found += archive.Exists(substitute, names[i].c_str());
    if (++i == names.size()) i = 0;
  }
  // Each look-up adds one to found, so any miss leaves found below the iteration count.
  if (found != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a name was not found");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Lookup)->MinTime(0.5);

void BM_Extract500MB_Archive(benchmark::State& state) {
  const Built& built = BigEntry();
  // Names the archive "bench", so "bench:" plus an entry name opens that entry through File; the
  // Subst call after the loop pairs with this one.
  Vak::File::Subst(Vak::PString("bench"), built.path.c_str(), false);
  std::vector<char> buffer(kRequest);
  const std::string name = "bench:" + EntryName(0);
  for (auto _ : state) {
    Vak::File file;
    if (!file.Open(name.c_str(), Vak::File::kRead).Ok()) {
      state.SkipWithError("open failed");
      break;
    }
    uint64_t total = 0;
    for (unsigned long n; (n = file.Read(buffer.data(), kRequest, 1)) > 0;) total += n;
    file.Close();
    // A short read marks the run as failed but lets it continue, so the byte count set below
    // assumes full reads.
    if (total != kBigBytes) state.SkipWithError("short read");
  }
  Vak::File::Subst(Vak::PString("bench"), nullptr, false);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * uint64_t(kBigBytes)));
}
BENCHMARK(BM_Extract500MB_Archive)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same 500 MB (the entry's payload) read as cat reads a file.
void BM_Extract500MB_Cat(benchmark::State& state) {
  const Built& built = BigEntry();
  std::vector<char> buffer(kRequest);
  for (auto _ : state) {
    int fd = ::open(built.path.c_str(), O_RDONLY);
    ::lseek(fd, Archive::kNewArchiveBytes + Archive::kFileLeadBytes, SEEK_SET);
    uint64_t total = 0;
    // Stops at kBigBytes, so the index block after the payload is never read and both paths move
    // the same number of bytes.
    for (ssize_t n; total < kBigBytes && (n = ::read(fd, buffer.data(), kRequest)) > 0;) total += static_cast<uint64_t>(n);
    ::close(fd);
    if (total < kBigBytes) state.SkipWithError("short read");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * uint64_t(kBigBytes)));
}
BENCHMARK(BM_Extract500MB_Cat)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::vector<uint8_t>& CrcInput() {
  // 64 MiB built once from a multiply-and-shift of each index, so no long runs repeat; every CRC
  // benchmark uses the same bytes.
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> d(64u << 20);
    for (std::size_t i = 0; i < d.size(); ++i) d[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    return d;
  }();
  return data;
}

void BM_Crc_Archive(benchmark::State& state) {
  const auto& data = CrcInput();
  for (auto _ : state) benchmark::DoNotOptimize(Archive::Crc::Of(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc_Archive)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The CRC as a copy between archives takes it: piece by piece of 16 KB, each
// just read and still in the cache. The floor is reading the same pieces.
constexpr std::size_t kCrcPiece = 16384;

void BM_Crc_Archive_Pieces(benchmark::State& state) {
  const auto& data = CrcInput();
  for (auto _ : state) {
    // The pieces are checked independently, as a copy checks each piece; the XOR only keeps their
    // results alive. 64 MiB / 16 KiB gives 4096 whole pieces with no tail.
    uint32_t crc = 0;
    for (std::size_t at = 0; at < data.size(); at += kCrcPiece) {
      // Reads a byte of the piece before the CRC, as a copy would have just read it.
      benchmark::DoNotOptimize(data[at]);
      crc ^= Archive::Crc::Of(data.data() + at, kCrcPiece);
    }
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc_Archive_Pieces)->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_Crc_ReadPieces(benchmark::State& state) {
  const auto& data = CrcInput();
  for (auto _ : state) {
    for (std::size_t at = 0; at < data.size(); at += kCrcPiece) {
      // XOR-folds the piece eight bytes at a time (2048 words), touching every byte without a CRC,
      // so the difference from BM_Crc_Archive_Pieces is what the CRC adds.
      uint64_t folded = 0;
      for (std::size_t k = 0; k < kCrcPiece; k += 8) {
        uint64_t word;
        std::memcpy(&word, data.data() + at + k, 8);
        folded ^= word;
      }
      benchmark::DoNotOptimize(folded);
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc_ReadPieces)->Unit(benchmark::kMillisecond)->MinTime(0.5);

// The same on one piece that stays in the cache, as a piece just read and
// checked: what the CRC itself costs, against reading it.
void BM_Crc_Archive_CachedPiece(benchmark::State& state) {
  // The first 16 KiB of the input; after the first iteration it stays in the cache.
  const uint8_t* piece = CrcInput().data();
  for (auto _ : state) benchmark::DoNotOptimize(Archive::Crc::Of(piece, kCrcPiece));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCrcPiece));
}
BENCHMARK(BM_Crc_Archive_CachedPiece);

void BM_Crc_ReadCachedPiece(benchmark::State& state) {
  const uint8_t* piece = CrcInput().data();
  for (auto _ : state) {
    uint64_t folded = 0;
    for (std::size_t k = 0; k < kCrcPiece; k += 8) {
      uint64_t word;
      std::memcpy(&word, piece + k, 8);
      folded ^= word;
    }
    benchmark::DoNotOptimize(folded);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kCrcPiece));
}
BENCHMARK(BM_Crc_ReadCachedPiece);

void BM_Crc_Zlib(benchmark::State& state) {
  const auto& data = CrcInput();
  for (auto _ : state)
    benchmark::DoNotOptimize(crc32(crc32(0, nullptr, 0), data.data(), static_cast<uInt>(data.size())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_Crc_Zlib)->Unit(benchmark::kMillisecond)->MinTime(0.5);

} // namespace
