#pragma once
// Applies a difference in bsdiff's format ("BSDIFF40") to bytes in memory:
// a head of 32 bytes (the magic, then the packed lengths of the control and
// difference streams and the new file's size, each 8 bytes little-endian,
// sign and magnitude), then three bzip2 streams: control triples (add x
// bytes of difference to the old bytes, copy y bytes of extra, move the old
// position by z), the difference bytes and the extra bytes. Every
// difference bspatch accepts gives the bytes bspatch writes, save that old
// positions before the source add nothing here; one it refuses is refused
// here too, as are negative lengths.
#include <cstddef>
#include <cstdint>

namespace velmarpatch {

inline constexpr char kBsdiffMagic[] = "BSDIFF40";
inline constexpr std::size_t kBsdiffHeadSize = 32;

// The largest new file taken: an archive entry holds no more.
inline constexpr uint64_t kLargestNewFile = 0xFFFFFFFFu;

enum class PatchFault {
  None,
  Corrupt,   // not the format, or a length or stream that does not hold
  TooLarge,  // the new file would be larger than allowed
  NoMemory,
};

// Room for bytes written whole soon after it is made (a file read whole, the
// new file), its pages taken a huge page at a time where that is cheaper.
class ByteBlock {
public:
  ByteBlock() = default;
  ~ByteBlock();
  ByteBlock(const ByteBlock&) = delete;
  ByteBlock& operator=(const ByteBlock&) = delete;

  // Room for `size` bytes, their contents undefined; throws std::bad_alloc.
  void Allocate(std::size_t size);
  uint8_t* Data() const { return data_; }
  std::size_t Size() const { return size_; }

private:
  uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// What a call made room for, for the tests and benches.
struct PatchMeasure {
  std::size_t controlRoom = 0;  // bytes of the decoded control stream's room
};

// Applies `patch` to `old` into `out`. A new file over `largestNew` bytes is
// TooLarge. Each stream is decoded by Bunzip.h's decoder, or by libbz2 when
// that one does not take it whole. The extra stream is decoded on a thread
// of its own, beside the difference stream on the calling thread, when both
// carry enough to gain from it.
PatchFault ApplyBsdiffPatch(const uint8_t* old, std::size_t oldSize, const uint8_t* patch, std::size_t patchSize,
                            ByteBlock& out, uint64_t largestNew = kLargestNewFile,
                            PatchMeasure* measure = nullptr);

} // namespace velmarpatch
