#include "tools/VelmarPatch/Bunzip.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "Vak/Bexlorn/Archive.h"
#include "Vak/Bexlorn/ByteOrder.h"

namespace velmarpatch {

namespace {

using Crc = Vak::Archive::Crc;

constexpr int kMaxGroups = 6;
constexpr int kMaxAlphabet = 258;
constexpr int kMaxCodeLength = 20;
constexpr int kGroupSize = 50;
// What libbz2 writes at most: one table per 50 symbols of a 900k block.
constexpr uint32_t kMaxSelectors = 2 + 900000 / kGroupSize;
constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;
// Codes up to this long are found by one look-up.
constexpr int kFastBits = 10;

// The stream's bits, the first on top. Past the input's end come zero bits,
// counted so that taking one of them is seen (`Overrun`).
class Bits {
public:
  Bits(const uint8_t* begin, const uint8_t* end) : next_(begin), end_(end) {}

  // At least 56 bits to peek at.
  void Fill() {
    if (count_ > 56) return;
    if (end_ - next_ >= 8) {
      // Bytes past the counted ones land below them, as they will again.
      buffer_ |= Vak::GetBE64(next_) >> count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      uint64_t byte = 0;
      if (next_ < end_) byte = *next_++;
      else phantom_ += 8;
      buffer_ |= byte << (56 - count_);
      count_ += 8;
    }
  }
  // The next n bits, 1 <= n <= 32, after Fill.
  uint32_t Peek(int n) const { return static_cast<uint32_t>(buffer_ >> (64 - n)); }
  void Skip(int n) {
    buffer_ <<= n;
    count_ -= n;
  }
  uint32_t Get(int n) {
    Fill();
    const uint32_t value = Peek(n);
    Skip(n);
    return value;
  }
  // Once true, it stays true.
  bool Overrun() const { return count_ < phantom_; }

private:
  const uint8_t* next_;
  const uint8_t* end_;
  uint64_t buffer_ = 0;
  int count_ = 0;
  int phantom_ = 0;
};

// One table's canonical Huffman code: codes in order of length, then of
// symbol, as libbz2 gives them out.
class Huffman {
public:
  // False for a length outside 1..20 or a code that is not complete.
  bool Build(const uint8_t* lengths, int symbols) {
    int count[kMaxCodeLength + 1] = {};
    for (int s = 0; s < symbols; ++s) {
      if (lengths[s] < 1 || lengths[s] > kMaxCodeLength) return false;
      ++count[lengths[s]];
    }
    uint32_t space = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) space += static_cast<uint32_t>(count[l]) << (kMaxCodeLength - l);
    if (space != uint32_t{1} << kMaxCodeLength) return false;
    uint32_t code = 0;
    int index = 0;
    maxLength_ = 0;
    for (int l = 1; l <= kMaxCodeLength; ++l) {
      first_[l] = code;
      firstIndex_[l] = index;
      count_[l] = static_cast<uint32_t>(count[l]);
      code = (code + static_cast<uint32_t>(count[l])) << 1;
      index += count[l];
      if (count[l]) maxLength_ = l;
    }
    int next[kMaxCodeLength + 1];
    for (int l = 1; l <= kMaxCodeLength; ++l) next[l] = firstIndex_[l];
    for (int s = 0; s < symbols; ++s) order_[next[lengths[s]]++] = static_cast<uint16_t>(s);
    std::memset(fast_, 0, sizeof fast_);
    for (int l = 1; l <= kFastBits; ++l) {
      for (uint32_t k = 0; k < count_[l]; ++k) {
        const uint32_t from = (first_[l] + k) << (kFastBits - l);
        const uint16_t entry = static_cast<uint16_t>(order_[firstIndex_[l] + k] << 5 | l);
        for (uint32_t e = 0; e < uint32_t{1} << (kFastBits - l); ++e) fast_[from + e] = entry;
      }
    }
    return true;
  }

  // The next symbol; the code is complete, so one is always found.
  int Decode(Bits& bits) const {
    bits.Fill();
    if (const uint16_t entry = fast_[bits.Peek(kFastBits)]) {
      bits.Skip(entry & 31);
      return entry >> 5;
    }
    for (int l = kFastBits + 1; l <= maxLength_; ++l) {
      const uint32_t at = bits.Peek(l) - first_[l];
      if (at < count_[l]) {
        bits.Skip(l);
        return order_[firstIndex_[l] + static_cast<int>(at)];
      }
    }
    return -1;
  }

private:
  uint16_t fast_[1 << kFastBits];  // symbol << 5 | length; 0 for a longer code
  uint32_t first_[kMaxCodeLength + 1];
  uint32_t count_[kMaxCodeLength + 1];
  int firstIndex_[kMaxCodeLength + 1];
  uint16_t order_[kMaxAlphabet];
  int maxLength_ = 0;
};

// Writes into the room's pieces and folds each block's bytes into its CRC
// once they are all written (or their piece is left).
class Writer {
public:
  explicit Writer(BunzipRoom& room) : room_(room) {}

  bool Put(const uint8_t* from, std::size_t n) {
    while (n > left_) {
      if (left_) std::memcpy(at_, from, left_);
      from += left_;
      n -= left_;
      at_ += left_;
      left_ = 0;
      if (!NextPiece()) return false;
    }
    if (n) std::memcpy(at_, from, n);
    at_ += n;
    left_ -= n;
    return true;
  }
  bool Fill(uint8_t byte, std::size_t n) {
    for (;;) {
      const std::size_t part = n < left_ ? n : left_;
      if (part) Set(byte, part);
      n -= part;
      if (n == 0) return true;
      if (!NextPiece()) return false;
    }
  }
  // The CRC of the block written since the last call.
  uint32_t TakeBlockCrc() {
    FoldPiece();
    const uint32_t crc = Crc::Final(crc_);
    crc_ = Crc::kInitial;
    return crc;
  }
  bool End() { return room_.End(at_, left_); }

private:
  // Long stretches of zero bytes, most of a difference, only move the CRC on.
  static constexpr std::size_t kJoinFrom = 64 << 10;

  void Set(uint8_t byte, std::size_t n) {
    if (byte == 0 && n >= kJoinFrom) {
      FoldPiece();
      crc_ = Crc::Join(crc_, 0, n);
      folded_ = at_ + n;
    }
    std::memset(at_, byte, n);
    at_ += n;
    left_ -= n;
  }
  void FoldPiece() {
    if (at_ != folded_) crc_ = Crc::Update(crc_, folded_, static_cast<std::size_t>(at_ - folded_));
    folded_ = at_;
  }
  bool NextPiece() {
    FoldPiece();
    if (!room_.Next(at_, left_)) return false;
    folded_ = at_;
    return true;
  }

  BunzipRoom& room_;
  uint8_t* at_ = nullptr;
  std::size_t left_ = 0;
  uint8_t* folded_ = nullptr;
  uint32_t crc_ = Crc::kInitial;
};

class Decoder {
public:
  Decoder(const uint8_t* begin, const uint8_t* end, BunzipRoom& room) : bits_(begin, end), out_(room) {}

  bool Run(int level) {
    blockMax_ = static_cast<uint32_t>(level) * 100000;
    bytes_.reset(new uint8_t[blockMax_]);
    links_.reset(new uint32_t[blockMax_]);
    uint32_t streamCrc = 0;
    for (;;) {
      // Two statements: the reads must come in this order.
      const uint64_t high = bits_.Get(24);
      const uint64_t magic = high << 24 | bits_.Get(24);
      const uint32_t stored = bits_.Get(32);
      if (magic == kEndMagic) return !bits_.Overrun() && stored == streamCrc && out_.End();
      if (magic != kBlockMagic) return false;
      uint32_t blockCrc;
      if (!Block(blockCrc) || blockCrc != stored) return false;
      streamCrc = (streamCrc << 1 | streamCrc >> 31) ^ blockCrc;
    }
  }

private:
  // One block after its magic and CRC: its bytes written, `crc` theirs.
  bool Block(uint32_t& crc) {
    if (bits_.Get(1)) return false;  // randomised: never written by libbz2
    const uint32_t origin = bits_.Get(24);
    uint32_t size;
    if (!Symbols(size) || origin >= size) return false;
    Unsort(origin, size);
    if (!Expand(size)) return false;
    crc = out_.TakeBlockCrc();
    return true;
  }

  // The block's tables, then its symbols undone into bytes_[0, size): the
  // last column of its sorted rotations.
  bool Symbols(uint32_t& size) {
    uint8_t used[256];
    int inUse = 0;
    const uint32_t ranges = bits_.Get(16);
    for (int r = 0; r < 16; ++r) {
      if (!(ranges >> (15 - r) & 1)) continue;
      const uint32_t set = bits_.Get(16);
      for (int b = 0; b < 16; ++b)
        if (set >> (15 - b) & 1) used[inUse++] = static_cast<uint8_t>(r * 16 + b);
    }
    if (inUse == 0) return false;
    const int symbols = inUse + 2;
    const int groups = static_cast<int>(bits_.Get(3));
    if (groups < 2 || groups > kMaxGroups) return false;
    const uint32_t selectorCount = bits_.Get(15);
    if (selectorCount < 1 || selectorCount > kMaxSelectors) return false;
    uint8_t order[kMaxGroups] = {0, 1, 2, 3, 4, 5};
    for (uint32_t s = 0; s < selectorCount; ++s) {
      int j = 0;
      while (bits_.Get(1))
        if (++j >= groups) return false;
      const uint8_t group = order[j];
      std::memmove(order + 1, order, static_cast<std::size_t>(j));
      order[0] = group;
      selectors_[s] = group;
    }
    for (int t = 0; t < groups; ++t) {
      uint8_t lengths[kMaxAlphabet];
      int length = static_cast<int>(bits_.Get(5));
      for (int s = 0; s < symbols; ++s) {
        for (;;) {
          if (length < 1 || length > kMaxCodeLength) return false;
          if (!bits_.Get(1)) break;
          length += bits_.Get(1) ? -1 : 1;
        }
        lengths[s] = static_cast<uint8_t>(length);
      }
      if (!tables_[t].Build(lengths, symbols)) return false;
    }
    if (bits_.Overrun()) return false;

    const int endOfBlock = inUse + 1;
    uint8_t front[256];
    std::memcpy(front, used, static_cast<std::size_t>(inUse));
    uint32_t n = 0;
    std::memset(counts_, 0, sizeof counts_);
    uint32_t run = 0, weight = 1;  // a run of the front byte being read
    uint32_t selector = 0;
    int groupLeft = 0;
    const Huffman* table = nullptr;
    for (;;) {
      if (groupLeft == 0) {
        if (selector >= selectorCount || bits_.Overrun()) return false;
        table = &tables_[selectors_[selector++]];
        groupLeft = kGroupSize;
      }
      --groupLeft;
      const int symbol = table->Decode(bits_);
      if (symbol < 0) return false;
      if (symbol <= 1) {
        if (weight > blockMax_) return false;
        run += static_cast<uint32_t>(symbol + 1) * weight;
        weight <<= 1;
        if (run > blockMax_ - n) return false;
        continue;
      }
      if (run) {
        std::memset(bytes_.get() + n, front[0], run);
        counts_[front[0]] += run;
        n += run;
        run = 0;
      }
      weight = 1;
      if (symbol == endOfBlock) break;
      if (n >= blockMax_) return false;
      const int at = symbol - 1;
      const uint8_t byte = front[at];
      std::memmove(front + 1, front, static_cast<std::size_t>(at));
      front[0] = byte;
      ++counts_[byte];
      bytes_[n++] = byte;
    }
    if (bits_.Overrun()) return false;
    size = n;
    return true;
  }

  // The block's bytes in their first order, into bytes_[0, size). Row k of
  // the sorted rotations links to the row that follows it in the text, and
  // carries its own first byte, which is the next one out.
  void Unsort(uint32_t origin, uint32_t size) {
    uint8_t* bytes = bytes_.get();
    uint32_t* links = links_.get();
    uint32_t start[256];
    for (uint32_t b = 0, sum = 0; b < 256; ++b) {
      start[b] = sum;
      sum += counts_[b];
    }
    // Equal bytes come in long stretches: their slot stays in a register.
    for (uint32_t i = 0; i < size;) {
      const uint8_t byte = bytes[i];
      uint32_t slot = start[byte];
      const uint32_t high = uint32_t{byte} << 24;
      do links[slot++] = i++ | high;
      while (i < size && bytes[i] == byte);
      start[byte] = slot;
    }
    uint32_t at = origin;
    for (uint32_t i = 0; i < size; ++i) {
      const uint32_t link = links[at];
      bytes[i] = static_cast<uint8_t>(link >> 24);
      at = link & 0xFFFFFF;
    }
  }

  // Undoes the first stage: four equal bytes and a count byte stand for
  // 4 + count of them. Runs of one byte that follow each other are written
  // as one.
  bool Expand(uint32_t size) {
    const uint8_t* s = bytes_.get();
    std::size_t runLength = 0;
    uint8_t runByte = 0;
    uint32_t plain = 0;  // the first byte not yet written
    uint32_t i = 0;
    while (i + 4 <= size) {
      if (s[i + 3] != s[i + 2]) {
        i += 3;
      } else if (s[i + 2] != s[i + 1]) {
        i += 2;
      } else if (s[i + 1] != s[i]) {
        i += 1;
      } else {
        if (i + 4 == size) return false;  // a run without its count
        if (i > plain || s[i] != runByte) {
          if (runLength && !out_.Fill(runByte, runLength)) return false;
          if (!out_.Put(s + plain, i - plain)) return false;
          runLength = 0;
          runByte = s[i];
        }
        runLength += 4 + std::size_t{s[i + 4]};
        i += 5;
        plain = i;
      }
    }
    if (runLength && !out_.Fill(runByte, runLength)) return false;
    return out_.Put(s + plain, size - plain);
  }

  Bits bits_;
  Writer out_;
  uint32_t blockMax_ = 0;
  std::unique_ptr<uint8_t[]> bytes_;
  std::unique_ptr<uint32_t[]> links_;
  uint32_t counts_[256];  // of each byte in the block
  uint8_t selectors_[kMaxSelectors];
  Huffman tables_[kMaxGroups];
};

} // namespace

bool BunzipBuffer::Next(uint8_t*& at, std::size_t& size) {
  const std::size_t had = bytes_.size();
  if (had >= largest_) return false;
  bytes_.resize(std::min(largest_, std::max(had * 2, first_)));
  at = bytes_.data() + had;
  size = bytes_.size() - had;
  return true;
}

bool BunzipBuffer::End(uint8_t* at, std::size_t) {
  bytes_.resize(at ? static_cast<std::size_t>(at - bytes_.data()) : 0);
  return true;
}

bool Bunzip(const uint8_t* begin, const uint8_t* end, BunzipRoom& room) {
  if (end - begin < 4 || std::memcmp(begin, "BZh", 3) != 0 || begin[3] < '1' || begin[3] > '9') return false;
  try {
    auto decoder = std::make_unique<Decoder>(begin + 4, end, room);
    return decoder->Run(begin[3] - '0');
  } catch (const std::bad_alloc&) {
    return false;
  }
}

} // namespace velmarpatch
