// Threads: ApplyBsdiffPatch starts one std::thread for the extra stream
// when both streams are large, and joins it before it returns. It shares
// the control triples (read only) and the new file's room, of which each
// stream writes only its own pieces.
#include "tools/VelmarPatch/BsdiffPatch.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "platform/os/LargeBuffer.h"
#include "tools/VelmarPatch/Bunzip.h"

namespace velmarpatch {

namespace {

// Below this many bytes in either stream a thread costs more than it saves.
constexpr uint64_t kThreadFrom = 64 << 10;

int64_t ReadOffset(const uint8_t* at) {
  const uint64_t raw = Vak::GetLE64(at);
  const int64_t value = static_cast<int64_t>(raw & INT64_MAX);
  return raw >> 63 ? -value : value;
}

// One bzip2 stream, read as bspatch reads it: its input runs from where the
// head puts it to the end of the difference, a read is whole or a fault,
// and once the stream has ended only empty reads succeed. What lies past
// the bytes read is never looked at.
class StreamReader {
public:
  StreamReader(const uint8_t* begin, const uint8_t* end) : next_(begin), end_(end) {}
  ~StreamReader() {
    if (open_) BZ2_bzDecompressEnd(&stream_);
  }
  StreamReader(const StreamReader&) = delete;
  StreamReader& operator=(const StreamReader&) = delete;

  // False when the decoder's state cannot be had (memory).
  bool Open() {
    if (useDecoded_) return true;
    std::memset(&stream_, 0, sizeof stream_);
    open_ = BZ2_bzDecompressInit(&stream_, 0, 0) == BZ_OK;
    return open_;
  }

  // Reads the stream's bytes, all of them, decoded before.
  void UseDecoded(const std::vector<uint8_t>& bytes) {
    useDecoded_ = true;
    decoded_ = bytes.data();
    decodedLeft_ = bytes.size();
  }

  // Fills [to, to + n) or fails; n is at most INT_MAX.
  bool Read(uint8_t* to, std::size_t n) {
    if (n == 0) return true;
    if (useDecoded_) {
      if (n > decodedLeft_) return false;
      std::memcpy(to, decoded_, n);
      decoded_ += n;
      decodedLeft_ -= n;
      return true;
    }
    if (ended_) return false;
    stream_.next_out = reinterpret_cast<char*>(to);
    stream_.avail_out = static_cast<unsigned>(n);
    for (;;) {
      if (stream_.avail_in == 0 && next_ < end_) {
        const std::size_t piece = std::min<std::size_t>(end_ - next_, UINT_MAX);
        stream_.next_in = const_cast<char*>(reinterpret_cast<const char*>(next_));
        stream_.avail_in = static_cast<unsigned>(piece);
        next_ += piece;
      }
      const int result = BZ2_bzDecompress(&stream_);
      if (result == BZ_STREAM_END) {
        ended_ = true;
        return stream_.avail_out == 0;
      }
      if (result != BZ_OK) return false;
      if (stream_.avail_out == 0) return true;
      if (stream_.avail_in == 0 && next_ == end_) return false;  // ends early
    }
  }

private:
  bz_stream stream_;
  const uint8_t* next_;
  const uint8_t* end_;
  bool open_ = false;
  bool ended_ = false;
  bool useDecoded_ = false;
  const uint8_t* decoded_ = nullptr;
  std::size_t decodedLeft_ = 0;
};

struct Triple {
  uint32_t add;   // difference bytes added to the old ones
  uint32_t copy;  // extra bytes copied
  int64_t seek;   // move of the old position after them
};

// The control triples up to the new size. They are read once to check them
// all before any room is made; the two streams' passes then take them from
// a list, or read them again when there are more than the list keeps (a
// short stream may hold millions of them).
class Control {
public:
  Control(const uint8_t* begin, const uint8_t* end, uint64_t newSize) : begin_(begin), end_(end), size_(newSize) {}

  PatchFault Check(PatchMeasure* measure) {
    {
      Room room(*this, decoded_);
      if (Bunzip(begin_, end_, room)) ours_ = true;
      if (measure) measure->controlRoom = std::max(measure->controlRoom, decoded_.capacity());
      if (!ours_) std::vector<uint8_t>().swap(decoded_);
    }
    StreamReader stream(begin_, end_);
    if (ours_) stream.UseDecoded(decoded_);
    if (!stream.Open()) return PatchFault::NoMemory;
    uint64_t at = 0;
    std::size_t count = 0;
    Triple t;
    while (at < size_) {
      if (!Next(stream, at, t)) return PatchFault::Corrupt;
      addTotal += t.add;
      copyTotal += t.copy;
      if (++count <= kKept) kept_.push_back(t);
    }
    allKept_ = count <= kKept;
    // The kept triples serve every pass: the decoded stream goes now.
    if (allKept_) std::vector<uint8_t>().swap(decoded_);
    return PatchFault::None;
  }

  // The triples in order, one at a time.
  class Walk {
  public:
    explicit Walk(const Control& control) : control_(control), stream_(control.begin_, control.end_) {
      if (control.ours_) stream_.UseDecoded(control.decoded_);
    }
    // False when the decoder's state cannot be had (memory).
    bool Open() { return control_.allKept_ || stream_.Open(); }
    // False at the end.
    bool Next(Triple& t) {
      if (control_.allKept_) {
        if (kept_ == control_.kept_.size()) return false;
        t = control_.kept_[kept_++];
        return true;
      }
      return at_ < control_.size_ && control_.Next(stream_, at_, t);
    }

  private:
    const Control& control_;
    StreamReader stream_;
    std::size_t kept_ = 0;
    uint64_t at_ = 0;
  };

  // Calls `use` with each triple in order while it returns true; false when
  // one did not.
  template <typename Use>
  bool ForEach(Use use) const {
    Walk walk(*this);
    if (!walk.Open()) return false;
    Triple t;
    while (walk.Next(t))
      if (!use(t)) return false;
    return true;
  }

  uint64_t addTotal = 0;
  uint64_t copyTotal = 0;

private:
  static constexpr std::size_t kKept = 1 << 16;
  // A control stream that holds more is read as it goes. Most hold a few
  // triples.
  static constexpr std::size_t kLargestDecoded = 64 << 20;

  // The decoded stream's room, made only while the triples that have come
  // hold and the new file wants more of them: a short stream may expand to
  // far more than any control stream needs. A stream refused here goes to
  // libbz2, which reads it a triple at a time.
  class Room final : public BunzipRoom {
  public:
    Room(const Control& control, std::vector<uint8_t>& bytes)
        : control_(control), bytes_(bytes), buffer_(bytes, kLargestDecoded, 4 << 10) {}
    bool Next(uint8_t*& at, std::size_t& size) override {
      // Every piece given out so far is full.
      Triple t;
      for (; checked_ + kTripleBytes <= bytes_.size(); checked_ += kTripleBytes)
        if (at_ >= control_.size_ || !control_.Parse(bytes_.data() + checked_, at_, t)) return false;
      return at_ < control_.size_ && buffer_.Next(at, size);
    }
    bool End(uint8_t* at, std::size_t left) override { return buffer_.End(at, left); }

  private:
    const Control& control_;
    std::vector<uint8_t>& bytes_;
    BunzipBuffer buffer_;
    std::size_t checked_ = 0;  // bytes of whole triples checked
    uint64_t at_ = 0;          // in the new file, after them
  };

  static constexpr std::size_t kTripleBytes = 24;

  // The next triple, its lengths checked against what is left of the new
  // file; `at` moves past them.
  bool Next(StreamReader& stream, uint64_t& at, Triple& t) const {
    uint8_t raw[kTripleBytes];
    return stream.Read(raw, sizeof raw) && Parse(raw, at, t);
  }
  bool Parse(const uint8_t* raw, uint64_t& at, Triple& t) const {
    const int64_t add = ReadOffset(raw), copy = ReadOffset(raw + 8);
    if (add < 0 || add > INT_MAX || static_cast<uint64_t>(add) > size_ - at) return false;
    at += static_cast<uint64_t>(add);
    if (copy < 0 || copy > INT_MAX || static_cast<uint64_t>(copy) > size_ - at) return false;
    at += static_cast<uint64_t>(copy);
    t = {static_cast<uint32_t>(add), static_cast<uint32_t>(copy), ReadOffset(raw + 16)};
    return true;
  }

  const uint8_t* begin_;
  const uint8_t* end_;
  uint64_t size_;
  std::vector<Triple> kept_;
  bool allKept_ = false;
  std::vector<uint8_t> decoded_;
  bool ours_ = false;  // decoded_ holds the stream
};

// The pieces of the new file that the difference stream fills, or those of
// the extra stream, in order.
class PieceRoom final : public BunzipRoom {
public:
  PieceRoom(const Control& control, uint8_t* out, bool extra) : walk_(control), out_(out), extra_(extra) {}

  bool Next(uint8_t*& at, std::size_t& size) override {
    if (!open_) {
      if (!walk_.Open()) return false;
      open_ = true;
    }
    Triple t;
    while (walk_.Next(t)) {
      uint8_t* piece = out_ + at_ + (extra_ ? t.add : 0);
      const std::size_t n = extra_ ? t.copy : t.add;
      at_ += t.add + t.copy;
      if (n) {
        at = piece;
        size = n;
        return true;
      }
    }
    return false;
  }
  bool End(uint8_t*, std::size_t left) override {
    uint8_t* at;
    std::size_t size;
    return left == 0 && !Next(at, size);
  }

private:
  Control::Walk walk_;
  uint8_t* out_;
  bool extra_;
  bool open_ = false;
  uint64_t at_ = 0;
};

// to[i] += from[i]: a plain loop the compiler turns into vector adds.
void AddBytes(uint8_t* __restrict to, const uint8_t* __restrict from, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) to[i] = static_cast<uint8_t>(to[i] + from[i]);
}

// Fills the difference bytes of each triple and adds the old bytes under
// them; old positions outside the old file add nothing. The stream goes to
// libbz2 when ours does not take it.
bool ApplyDifference(const uint8_t* in, const uint8_t* end, StreamReader& stream, const Control& control,
                     const uint8_t* old, std::size_t oldSize, uint8_t* out) {
  PieceRoom room(control, out, false);
  const bool filled = Bunzip(in, end, room);
  uint64_t at = 0;
  uint64_t oldAt = 0;  // an int64_t that moves freely, kept unsigned to wrap
  return control.ForEach([&](const Triple& t) {
    if (!filled && !stream.Read(out + at, t.add)) return false;
    // The part of [oldAt, oldAt + add) inside the old file, in wide numbers.
    const __int128 from = static_cast<int64_t>(oldAt);
    const __int128 lo = from < 0 ? -from : 0;
    const __int128 hi = std::min<__int128>(t.add, static_cast<__int128>(oldSize) - from);
    if (lo < hi) {
      AddBytes(out + at + static_cast<std::size_t>(lo), old + static_cast<std::size_t>(from + lo),
               static_cast<std::size_t>(hi - lo));
    }
    at += t.add + t.copy;
    oldAt += t.add + static_cast<uint64_t>(t.seek);
    return true;
  });
}

bool CopyExtra(const uint8_t* in, const uint8_t* end, StreamReader& stream, const Control& control,
               uint8_t* out) {
  PieceRoom room(control, out, true);
  if (Bunzip(in, end, room)) return true;
  uint64_t at = 0;
  return control.ForEach([&](const Triple& t) {
    at += t.add;
    if (!stream.Read(out + at, t.copy)) return false;
    at += t.copy;
    return true;
  });
}

// The input of a stream that starts `offset` bytes into the difference, the
// offset the sum of the head's lengths.
const uint8_t* StreamStart(const uint8_t* patch, std::size_t patchSize, uint64_t controlLength,
                           uint64_t differenceLength = 0) {
  const uint64_t left = patchSize - kBsdiffHeadSize;
  if (controlLength >= left || differenceLength >= left - controlLength) {
    return patch + patchSize;
  }
  return patch + kBsdiffHeadSize + controlLength + differenceLength;
}

} // namespace

ByteBlock::~ByteBlock() { platform::FreeWrittenBlock(data_, size_); }

void ByteBlock::Allocate(std::size_t size) {
  platform::FreeWrittenBlock(data_, size_);
  data_ = nullptr;
  size_ = 0;
  data_ = static_cast<uint8_t*>(platform::AllocateWrittenBlock(size));
  size_ = size;
}

PatchFault ApplyBsdiffPatch(const uint8_t* old, std::size_t oldSize, const uint8_t* patch, std::size_t patchSize,
                            ByteBlock& out, uint64_t largestNew, PatchMeasure* measure) {
  if (patchSize < kBsdiffHeadSize || std::memcmp(patch, kBsdiffMagic, 8) != 0) return PatchFault::Corrupt;
  const int64_t controlLength = ReadOffset(patch + 8);
  const int64_t differenceLength = ReadOffset(patch + 16);
  const int64_t newSize = ReadOffset(patch + 24);
  if (controlLength < 0 || differenceLength < 0 || newSize < 0) return PatchFault::Corrupt;
  if (static_cast<uint64_t>(newSize) > largestNew) return PatchFault::TooLarge;
  const uint8_t* end = patch + patchSize;

  try {
    Control control(patch + kBsdiffHeadSize, end, static_cast<uint64_t>(newSize));
    if (const PatchFault fault = control.Check(measure); fault != PatchFault::None) return fault;

    out.Allocate(static_cast<std::size_t>(newSize));
    const uint8_t* differenceStart = StreamStart(patch, patchSize, controlLength);
    const uint8_t* extraStart = StreamStart(patch, patchSize, controlLength, differenceLength);
    StreamReader difference(differenceStart, end);
    StreamReader extra(extraStart, end);
    if (!difference.Open() || !extra.Open()) return PatchFault::NoMemory;
    bool extraHolds = false;
    std::thread extraThread;
    if (control.addTotal >= kThreadFrom && control.copyTotal >= kThreadFrom) {
      try {
        extraThread = std::thread([&] { extraHolds = CopyExtra(extraStart, end, extra, control, out.Data()); });
      } catch (const std::system_error&) {
        // No thread to be had: the extra bytes follow on this one.
      }
    }
    const bool differenceHolds =
        ApplyDifference(differenceStart, end, difference, control, old, oldSize, out.Data());
    if (extraThread.joinable()) extraThread.join();
    else extraHolds = CopyExtra(extraStart, end, extra, control, out.Data());
    return differenceHolds && extraHolds ? PatchFault::None : PatchFault::Corrupt;
  } catch (const std::bad_alloc&) {
    return PatchFault::NoMemory;
  }
}

} // namespace velmarpatch
