#pragma once
// A bzip2 decoder for the streams of a difference, quicker than libbz2 at
// what bsdiff writes (long runs of zero bytes): the runs are written as
// whole moves, and each block's CRC is taken in one pass over its bytes.
// It takes the streams libbz2 writes and nothing else; whatever it does not
// take (damage, a cut, a randomised block, Huffman codes that leave codes
// unused, more room or less than the stream fills) the caller hands to
// libbz2, which keeps the last word on every stream.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmarpatch {

// Where a decoded stream goes: pieces of room filled one after another.
class BunzipRoom {
public:
  // The next piece, of at least one byte; false when there is none.
  virtual bool Next(uint8_t*& at, std::size_t& size) = 0;
  // The stream has ended at `at`, with `left` bytes of its last piece not
  // written (`at` null before any piece); false when the room wanted more.
  virtual bool End(uint8_t* at, std::size_t left) = 0;

protected:
  ~BunzipRoom() = default;
};

// A stream's bytes in one buffer grown as they come, up to `largest`; the
// first piece of `first` bytes, each next one as large as all before it.
class BunzipBuffer final : public BunzipRoom {
public:
  BunzipBuffer(std::vector<uint8_t>& bytes, std::size_t largest, std::size_t first = 64 << 10)
      : bytes_(bytes), largest_(largest), first_(first) {}

  bool Next(uint8_t*& at, std::size_t& size) override;
  bool End(uint8_t* at, std::size_t left) override;

private:
  std::vector<uint8_t>& bytes_;
  std::size_t largest_;
  std::size_t first_;
};

// Decodes the bzip2 stream at `begin` into `room`; its input may reach as
// far as `end`, and what follows its end is not looked at. True when the
// stream was taken whole and `room` ended content; false otherwise, the
// bytes written then undefined.
bool Bunzip(const uint8_t* begin, const uint8_t* end, BunzipRoom& room);

} // namespace velmarpatch
