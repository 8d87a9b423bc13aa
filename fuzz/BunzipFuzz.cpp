// The patch program's bzip2 decoder against libbz2. Arbitrary bytes (after
// a first byte that sets the size of the decoder's first piece of room):
// whatever ours takes, libbz2 takes too and decodes to the same bytes. Then
// the bytes packed by libbz2 at block sizes 1 and 9 are taken by ours and
// come back unchanged.
#include <bzlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tools/VelmarPatch/Bunzip.h"

namespace {

// What either decoder may write: the fuzzer's memory limit is not the one
// that stops them.
constexpr std::size_t kLargest = 4 << 20;

void Check(bool condition) {
  if (!condition) std::abort();
}

// libbz2's reading of the stream at the start of `in`; false for a fault,
// a cut or more than kLargest bytes.
bool Libbz2(const std::vector<uint8_t>& in, std::vector<uint8_t>& out) {
  bz_stream stream;
  std::memset(&stream, 0, sizeof stream);
  if (BZ2_bzDecompressInit(&stream, 0, 0) != BZ_OK) return false;
  out.resize(kLargest + 1);
  stream.next_in = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  stream.avail_in = static_cast<unsigned>(in.size());
  stream.next_out = reinterpret_cast<char*>(out.data());
  stream.avail_out = static_cast<unsigned>(out.size());
  int result;
  do result = BZ2_bzDecompress(&stream);
  while (result == BZ_OK && stream.avail_in > 0 && stream.avail_out > 0);
  out.resize(out.size() - stream.avail_out);
  BZ2_bzDecompressEnd(&stream);
  return result == BZ_STREAM_END && out.size() <= kLargest;
}

bool Ours(const std::vector<uint8_t>& in, std::vector<uint8_t>& out, std::size_t firstPiece) {
  velmarpatch::BunzipBuffer room(out, kLargest, firstPiece);
  return velmarpatch::Bunzip(in.data(), in.data() + in.size(), room);
}

std::vector<uint8_t> Packed(const uint8_t* data, std::size_t size, int blockSize) {
  std::vector<uint8_t> out(size + size / 100 + 600);
  unsigned length = static_cast<unsigned>(out.size());
  Check(BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(out.data()), &length,
                                 const_cast<char*>(reinterpret_cast<const char*>(data)),
                                 static_cast<unsigned>(size), blockSize, 0, 0) == BZ_OK);
  out.resize(length);
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t firstPiece = 1 + data[0] % 64;
  ++data;
  --size;
  // An exact-size copy, so that the sanitizer sees a read past its end.
  const std::vector<uint8_t> input(data, data + size);
  std::vector<uint8_t> ours, theirs;
  if (Ours(input, ours, firstPiece)) {
    Check(Libbz2(input, theirs));
    Check(ours == theirs);
  }
  for (int blockSize : {1, 9}) {
    const std::vector<uint8_t> packed = Packed(data, size, blockSize);
    std::vector<uint8_t> back;
    Check(Ours(packed, back, firstPiece));
    Check(back.size() == size && (size == 0 || std::memcmp(back.data(), data, size) == 0));
  }
  return 0;
}
