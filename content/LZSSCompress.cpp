#include "content/LZSSCompress.h"
#include "Vak/Bexlorn/ByteOrder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

namespace Vak {

namespace {

constexpr uint16_t kEmpty = 0xFFFF;
constexpr unsigned kMinMatch = LZBlockCoder::kMinMatch;
constexpr unsigned kMaxMatch = LZBlockCoder::kMaxMatch;
constexpr unsigned kEndSymbol = 272;
constexpr unsigned kSymbolsA = 273;
constexpr unsigned kFirstLengthSymbol = 256;
constexpr unsigned kWordRun = 6;   // shortest literal run of the word form
constexpr unsigned kNoRun = 259;   // the byte form has no runs
constexpr size_t kLiteralFlush = 257;

struct Window {
  unsigned bits;
  unsigned distanceSymbols;
  unsigned lowBits;
};
constexpr Window kWindows[3] = {{8, 16, 4}, {12, 64, 6}, {14, 64, 8}};

// ---------------------------------------------------------------------------
// Decoding

// The bytes of a block: all in memory, or a window of them refilled from a
// source. The decoders call Ensure before each token, which then finds at
// least kLookahead bytes at `p` unless the block ends sooner: more than any
// token takes (two flag words, a word, a length and a run of 258 bytes, or
// two codes of the deepest trees and their bits).
struct BlockInput {
  static constexpr size_t kLookahead = 1024;

  BlockInput(const uint8_t* from, const uint8_t* to) : p(from), end(to) {}
  BlockInput(LZSSCompress::Source& from, uint64_t length, std::vector<uint8_t>& room)
      : p(room.data()), end(room.data()), source(&from), unread(length), buffer(&room) {}

  void Ensure() {
    if (unread > 0 && static_cast<size_t>(end - p) < kLookahead) Refill();
  }
  // A source that gives out early ends the block there, which the decoders
  // then find cut short.
  void Refill() {
    uint8_t* start = buffer->data();
    const size_t kept = static_cast<size_t>(end - p);
    std::memmove(start, p, kept);
    size_t filled = kept;
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer->size() - kept, unread));
    while (filled < kept + want) {
      const size_t got = source->Read(start + filled, kept + want - filled);
      if (got == 0) break;
      filled += got;
    }
    if (filled - kept < want) {
      cut = true;
      unread = 0;
    } else {
      unread -= want;
    }
    p = start;
    end = start + filled;
  }

  const uint8_t* p;
  const uint8_t* end;
  LZSSCompress::Source* source = nullptr;
  uint64_t unread = 0;
  std::vector<uint8_t>* buffer = nullptr;
  bool cut = false;  // the source gave fewer bytes than the block holds
};

// Decoded bytes on their way to a sink: the last window of them is kept for
// the matches that reach back, the rest goes out a piece at a time. Refuses
// to pass `largest` bytes in all, as a cursor refuses to pass its room.
class WindowOutput {
public:
  // More than the largest window of the format.
  static constexpr size_t kKeep = size_t{1} << 16;
  static constexpr size_t kRoom = size_t{1} << 20;

  WindowOutput(LZSSCompress::Sink& sink, uint64_t largest) : sink_(sink), largest_(largest), bytes_(kKeep + kRoom) {}

  bool Put(uint8_t b) {
    if (Left() == 0 || (pos_ == bytes_.size() && !Flush())) return false;
    bytes_[pos_++] = b;
    return true;
  }
  size_t Write(const void* from, size_t count) {
    const auto* p = static_cast<const uint8_t*>(from);
    count = static_cast<size_t>(std::min<uint64_t>(count, Left()));
    size_t done = 0;
    while (done < count) {
      if (pos_ == bytes_.size() && !Flush()) break;
      const size_t n = std::min(count - done, bytes_.size() - pos_);
      std::memcpy(bytes_.data() + pos_, p + done, n);
      pos_ += n;
      done += n;
    }
    return done;
  }
  // As WriteCursor::Copy; a count is at most a match's length.
  size_t Copy(size_t distance, size_t count) {
    if (distance == 0 || distance > Position() || distance > kKeep) return 0;
    count = static_cast<size_t>(std::min<uint64_t>(count, Left()));
    if (bytes_.size() - pos_ < count && !Flush()) return 0;
    Compress::WriteCursor::CopyBack(bytes_.data() + pos_, distance, count);
    pos_ += count;
    return count;
  }
  // The bytes not yet given to the sink go to it.
  bool Finish() {
    if (pos_ > 0 && !sink_.Put(bytes_.data(), pos_)) return false;
    given_ += pos_;
    pos_ = 0;
    return true;
  }
  uint64_t Position() const { return given_ + pos_; }

private:
  uint64_t Left() const { return largest_ - Position(); }
  // All but the window go to the sink, and the window moves to the front.
  bool Flush() {
    if (pos_ <= kKeep) return true;
    const size_t out = pos_ - kKeep;
    if (!sink_.Put(bytes_.data(), out)) return false;
    std::memmove(bytes_.data(), bytes_.data() + out, kKeep);
    given_ += out;
    pos_ = kKeep;
    return true;
  }

  LZSSCompress::Sink& sink_;
  uint64_t largest_;
  std::vector<uint8_t> bytes_;
  size_t pos_ = 0;
  uint64_t given_ = 0;
};

// Flag bits of the flag-word forms, a new word read when all 32 are used.
class FlagReader {
public:
  explicit FlagReader(BlockInput& in) : in_(in) {}

  // 0 or 1, or -1 when the input ends inside the next flag word.
  int Next() {
    if (left_ == 0) {
      if (in_.end - in_.p < 4) return -1;
      flags_ = GetLE32(in_.p);
      in_.p += 4;
      left_ = 32;
    }
    const int bit = static_cast<int>(flags_ & 1);
    flags_ >>= 1;
    --left_;
    return bit;
  }
  // The coder leaves the unused flags of the last word clear; a set one at
  // the end of the input is a token that was cut off.
  bool RestClear() const { return flags_ == 0; }

private:
  BlockInput& in_;
  uint32_t flags_ = 0;
  unsigned left_ = 0;
};

template <class Output>
bool DecodeBytes(Output& out, BlockInput& in) {
  FlagReader flags(in);
  const uint8_t*& p = in.p;
  for (;;) {
    in.Ensure();
    const uint8_t* const end = in.end;
    if (p == end) return flags.RestClear();
    const int kind = flags.Next();
    if (kind < 0) return false;
    if (kind == 0) {
      if (p == end || !out.Put(*p++)) return false;
      continue;
    }
    unsigned v = 0;
    for (unsigned i = 0; i < 3; ++i) {
      const int bit = flags.Next();
      if (bit < 0) return false;
      v |= static_cast<unsigned>(bit) << i;
    }
    if (v == 7) {
      if (p == end) return false;
      v = *p++;
    }
    if (p == end) return false;
    const unsigned distance = *p++;
    if (out.Copy(distance, v + kMinMatch) != v + kMinMatch) return false;
  }
}

template <class Output>
bool DecodeWords(Output& out, BlockInput& in, unsigned bits) {
  const unsigned mask = (1u << (16 - bits)) - 1;
  FlagReader flags(in);
  const uint8_t*& p = in.p;
  for (;;) {
    in.Ensure();
    const uint8_t* const end = in.end;
    if (p == end) return flags.RestClear();
    const int kind = flags.Next();
    if (kind < 0) return false;
    if (kind == 1) {
      if (end - p < 2) return false;
      const unsigned token = GetLE16(p);
      p += 2;
      unsigned v = token >> bits;
      if (v == mask) {
        if (p == end) return false;
        v = *p++;
      }
      const unsigned distance = token & ((1u << bits) - 1);
      if (out.Copy(distance, v + kMinMatch) != v + kMinMatch) return false;
      continue;
    }
    const int run = flags.Next();
    if (run < 0 || p == end) return false;
    if (run == 0) {
      if (!out.Put(*p++)) return false;
      continue;
    }
    const size_t n = size_t{*p++} + kMinMatch;
    if (static_cast<size_t>(end - p) < n || out.Write(p, n) != n) return false;
    p += n;
  }
}

class BitReader {
public:
  explicit BitReader(BlockInput& in) : in_(in) {}

  bool Bit(unsigned& bit) {
    if (count_ == 0) {
      if (in_.p == in_.end) return false;
      byte_ = *in_.p++;
      count_ = 8;
    }
    bit = byte_ & 1;
    byte_ >>= 1;
    --count_;
    return true;
  }
  bool Bits(unsigned n, unsigned& value) {
    value = 0;
    for (unsigned i = 0; i < n; ++i) {
      unsigned bit;
      if (!Bit(bit)) return false;
      value |= bit << i;
    }
    return true;
  }
  bool Symbol(AdaptiveHuffman& tree, unsigned& symbol) {
    unsigned node = tree.Root();
    while (!(tree.Child(node) & AdaptiveHuffman::kLeaf)) {
      unsigned bit;
      if (!Bit(bit)) return false;
      node = tree.Child(node) + bit;
    }
    symbol = tree.Child(node) & ~AdaptiveHuffman::kLeaf;
    return true;
  }

private:
  BlockInput& in_;
  unsigned byte_ = 0;
  unsigned count_ = 0;
};

template <class Output>
bool DecodeHuffman(Output& out, BlockInput& input, const Window& w) {
  AdaptiveHuffman literals;
  AdaptiveHuffman distances;
  literals.Init(kSymbolsA);
  distances.Init(w.distanceSymbols);
  BitReader in(input);
  for (;;) {
    input.Ensure();
    unsigned symbol;
    // Running out before the end symbol means the block was cut short.
    if (!in.Symbol(literals, symbol) || symbol >= kSymbolsA) return false;
    literals.Update(symbol);
    if (symbol < 256) {
      if (!out.Put(static_cast<uint8_t>(symbol))) return false;
      continue;
    }
    if (symbol == kEndSymbol) return true;
    const unsigned cls = symbol - kFirstLengthSymbol;
    unsigned extra, high, low;
    if (!in.Bits(LZBlockCoder::kLengthExtra[cls], extra)) return false;
    if (!in.Symbol(distances, high)) return false;
    distances.Update(high);
    if (!in.Bits(w.lowBits, low)) return false;
    const size_t length = size_t{LZBlockCoder::kLengthBase[cls]} + extra + kMinMatch;
    const size_t distance = ((high << w.lowBits) + low) & ((1u << w.bits) - 1);
    if (out.Copy(distance, length) != length) return false;
  }
}

// The block after its header byte, by the form the header names.
template <class Output>
bool DecodeBlock(Output& out, BlockInput& in, unsigned header) {
  const unsigned level = header & 0x0F;
  const unsigned window = header >> 4;
  if (level == 0) {
    for (;;) {
      in.Ensure();
      const size_t n = static_cast<size_t>(in.end - in.p);
      if (n == 0) return true;
      if (out.Write(in.p, n) != n) return false;
      in.p += n;
    }
  }
  if (level > LZSSCompress::kMaxLevel || window > 2) return false;
  if (level > 6) return DecodeHuffman(out, in, kWindows[window]);
  if (window == 0) return DecodeBytes(out, in);
  return DecodeWords(out, in, kWindows[window].bits);
}

} // namespace

// ---------------------------------------------------------------------------
// Encoding

namespace {

uint16_t Load16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Count of equal bytes of `a` and `b` from `n` up to `limit`, a word at a time.
size_t EqualUpTo(const uint8_t* a, const uint8_t* b, size_t n, size_t limit) {
  for (; n + 8 <= limit; n += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + n, 8);
    std::memcpy(&y, b + n, 8);
    if (const uint64_t diff = x ^ y) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(diff) : std::countl_zero(diff);
      return n + static_cast<size_t>(bit / 8);
    }
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

// Hash-table entries after the window slid down by `by`: those that fall
// before the new start come out empty, as do empty ones. Without branches so
// that it vectorises: +1 takes empty to 0, the subtraction saturates at 0,
// and -1 takes 0 back to empty.
void Lowered(uint16_t* to, const uint16_t* from, size_t n, uint16_t by) {
  for (size_t i = 0; i < n; ++i) {
    const uint16_t e = static_cast<uint16_t>(from[i] + 1);
    to[i] = static_cast<uint16_t>((e > by ? e - by : 0) - 1);
  }
}

// The hash tables after the window slid down by `by`.
void SlideDown(std::vector<uint16_t>& head, std::vector<uint16_t>& chain, size_t area, size_t by) {
  Lowered(head.data(), head.data(), head.size(), static_cast<uint16_t>(by));
  Lowered(chain.data(), chain.data() + by, area - by, static_cast<uint16_t>(by));
  std::fill(chain.data() + (area - by), chain.data() + area, kEmpty);
}

// Blocks this long or longer are measured before they are coded, a step of
// input at a time.
constexpr uint32_t kMeasureFrom = uint32_t{1} << 18;
constexpr uint64_t kMeasureStep = uint64_t{1} << 16;

// The coder set up for a block of the form given. Measuring goes on while
// the least bits so far pass the stored size of what was read.
void SetForm(LZBlockCoder& coder, bool huffman, unsigned window, bool measure) {
  const Window& w = kWindows[window];
  if (huffman) {
    coder.SetHuffmanForm(kSymbolsA, kFirstLengthSymbol, w.distanceSymbols, w.lowBits);
    if (measure) coder.MeasureOnly(kMeasureStep, [](uint64_t least, uint64_t bytes) { return least > 8 * bytes; });
  } else if (window == 0) {
    coder.SetFlagForm(false, 0, 7, kNoRun);
  } else {
    coder.SetFlagForm(true, w.bits, (1u << (16 - w.bits)) - 1, kWordRun);
  }
}

class NoOutput final : public LZBlockCoder::Output {
public:
  size_t Write(const void*, size_t count) override { return count; }
};

// Appends to a byte vector that already has its capacity, refusing to pass
// `room` bytes.
class VectorOutput final : public LZBlockCoder::Output {
public:
  VectorOutput(std::vector<uint8_t>& out, size_t room) : out_(out), room_(room) {}
  size_t Write(const void* bytes, size_t count) override {
    count = std::min(count, room_ - out_.size());
    const uint8_t* b = static_cast<const uint8_t*>(bytes);
    out_.insert(out_.end(), b, b + count);
    return count;
  }

private:
  std::vector<uint8_t>& out_;
  size_t room_;
};

} // namespace

// `data` holds input bytes [origin, origin + held) of the block's `length`.
// Streamed, the bytes before the window are dropped and more are read in
// as the coding comes near the end of what is held.
struct LZSSCompress::Input {
  uint8_t* buffer = nullptr;
  const uint8_t* data = nullptr;
  size_t length = 0;
  size_t held = 0;
  size_t room = 0;
  Source* source = nullptr;
  bool ok = true;

  // Moves the bytes from `keep` (held) to the front and fills the rest of
  // the room; offsets, `left` among them, then count from `keep`.
  void Refill(size_t keep, size_t& left) {
    std::memmove(buffer, buffer + keep, held - keep);
    held -= keep;
    left -= keep;
    while (held < room && held < left) {
      const size_t got = source->Read(buffer + held, std::min(room, left) - held);
      if (got == 0) {
        ok = false;
        break;
      }
      held += got;
    }
  }
  // Drops what lies before both offsets and reads on; false when the
  // source ran short.
  bool Refill(size_t& base, size_t& literalsFrom, size_t& left) {
    const size_t keep = std::min(base, literalsFrom);
    Refill(keep, left);
    base -= keep;
    literalsFrom -= keep;
    return ok;
  }
};

bool LZSSCompress::Encode(LZBlockCoder::Output& out, Input& in, unsigned level, uint64_t* leastBits) {
  const uint8_t* const data = in.data;
  size_t length = in.length;
  unsigned window = static_cast<unsigned>(LZBlockCoder::LevelRow(static_cast<int>(level)).window);
  if (length < 256) {
    window = 0;
    level = std::min(level, 6u);
  } else if (length <= (1u << kWindows[window - 1].bits)) {
    --window;
  }
  const LZBlockCoder::Level& row = LZBlockCoder::LevelRow(static_cast<int>(level));
  const Window& w = kWindows[window];
  const uint8_t header = static_cast<uint8_t>(window << 4 | level);
  const bool huffman = level > 6;
  if (leastBits && !huffman) return false;
  if (!leastBits && out.Write(&header, 1) != 1) return false;

  LZBlockCoder coder(out);
  SetForm(coder, huffman, window, leastBits != nullptr);

  const size_t W = size_t{1} << w.bits;
  const size_t area = std::min<size_t>(length, 2 * W + kMaxMatch);
  const unsigned shift = area < 2000 ? 3 : area < 24000 ? 4 : 5;
  const unsigned mask = (1u << (3 * shift)) - 1;
  head_.assign(size_t{1} << (3 * shift), kEmpty);
  chain_.assign(area, kEmpty);
  uint16_t* const head = head_.data();
  uint16_t* const chain = chain_.data();
  const size_t nice = static_cast<size_t>(row.niceLength);

  auto insert = [&](size_t pos, const uint8_t* p) {
    uint16_t& h = head[((unsigned{p[0]} << (2 * shift)) ^ (unsigned{p[1]} << shift) ^ p[2]) & mask];
    const uint16_t previous = h;
    chain[pos] = previous;
    h = static_cast<uint16_t>(pos);
    return previous;
  };
  // A chain entry lies in the window when it is less than W back; an empty
  // one, above every position, wraps to a distance far beyond it.
  auto inWindow = [W](size_t pos, size_t cand) { return pos - cand - 1 < W - 1; };
  auto emitLiterals = [&](size_t from, size_t to) {
    return from == to || (coder.*row.emitLiterals)(data + from, static_cast<unsigned>(to - from));
  };

  // How far past a position the search may read.
  const size_t ahead = area + 16;
  size_t base = 0;  // input offset of area position 0
  size_t pos = 0;
  size_t literalsFrom = 0;
  while (base + pos + kMinMatch <= length) {
    if (base + pos - literalsFrom > kLiteralFlush) {
      if (!emitLiterals(literalsFrom, base + pos)) return false;
      literalsFrom = base + pos;
    }
    if (pos >= 2 * W) {
      SlideDown(head_, chain_, area, pos - W);
      base += pos - W;
      pos = W;
    }
    if (base + pos + ahead > in.held && in.held < length && !in.Refill(base, literalsFrom, length)) return false;
    const size_t at = base + pos;
    const uint8_t* here = data + at;
    const uint16_t previous = insert(pos, here);
    if (!inWindow(pos, previous)) {
      ++pos;
      continue;
    }

    // Longest match along the chain, nearest candidates first. A candidate
    // can only beat `best` when its first two bytes and the two ending at
    // `best` agree; the shared hash settles the third.
    const size_t maxLength = std::min(length - at, area - pos);
    const size_t stop = std::min(nice, maxLength);
    const uint8_t* const window0 = data + base;
    const uint16_t hereStart = Load16(here);
    size_t best = 2;
    size_t bestFrom = 0;
    uint16_t hereEnd = Load16(here + best - 1);  // the two bytes ending at `best`
    for (size_t cand = previous; inWindow(pos, cand); cand = chain[cand]) {
      const uint8_t* there = window0 + cand;
      if (Load16(there + best - 1) != hereEnd || Load16(there) != hereStart) continue;
      const size_t n = EqualUpTo(there, here, 3, maxLength);
      if (n > best) {
        best = n;
        bestFrom = cand;
        if (best >= stop) break;
        hereEnd = Load16(here + best - 1);
      }
    }
    if (best < kMinMatch) {
      ++pos;
      continue;
    }

    if (!emitLiterals(literalsFrom, at)) return false;
    const unsigned distance = static_cast<unsigned>(pos - bestFrom);
    size_t done = 0;
    while (best - done > kMaxMatch) {
      if (!(coder.*row.emitMatch)(kMaxMatch, distance)) return false;
      done += kMaxMatch;
    }
    if (best - done >= kMinMatch) {
      if (!(coder.*row.emitMatch)(static_cast<unsigned>(best - done), distance)) return false;
      done = best;
    }
    const size_t inserted = std::min(done, length - kMinMatch + 1 - at);
    for (size_t q = 1; q < inserted; ++q) insert(pos + q, here + q);
    pos += done;
    literalsFrom = base + pos;
  }
  if (!emitLiterals(literalsFrom, length)) return false;
  if (!huffman) return coder.FinishBatch();
  const bool ended = coder.HuffmanSymbol(kEndSymbol) && coder.FinishBits();
  if (leastBits) *leastBits = coder.LeastBits();
  return ended;
}

bool LZSSCompress::SurelyLonger(Input& in, unsigned level) {
  if (level <= 6 || in.length < kMeasureFrom) return false;
  NoOutput none;
  uint64_t least = 0;
  // The block stored takes 8 bits a byte after the same header byte.
  return Encode(none, in, level, &least) && in.ok && least > 8 * uint64_t{in.length};
}

bool LZSSCompress::Code(LZBlockCoder::Output& out, const uint8_t* data, uint32_t length, int level,
                        bool onlySmaller) {
  const unsigned lvl = std::min(static_cast<unsigned>(level), static_cast<unsigned>(kMaxLevel));
  Input in;
  in.data = data;
  in.length = in.held = in.room = length;
  const bool coded =
      lvl != 0 && length >= kStoredBelow && !(onlySmaller && SurelyLonger(in, lvl)) && Encode(out, in, lvl);
  FreeBuffers();
  return coded;
}

bool LZSSCompress::CodeStream(LZBlockCoder::Output& out, Source& source, uint32_t length, int level,
                              std::vector<uint8_t>& buffer) {
  const unsigned lvl = std::min(static_cast<unsigned>(level), static_cast<unsigned>(kMaxLevel));
  if (buffer.size() < kStreamBufferFloor) buffer.resize(kStreamBufferFloor);
  auto start = [&] {
    Input in;
    in.buffer = buffer.data();
    in.data = in.buffer;
    in.length = length;
    in.room = buffer.size();
    in.source = &source;
    size_t left = length;
    in.Refill(0, left);
    return in;
  };
  if (lvl == 0 || length < kStoredBelow) return false;
  if (source.Rewindable()) {
    Input probe = start();
    if (!probe.ok) return false;
    const bool longer = SurelyLonger(probe, lvl);
    if (longer || !source.Rewind()) {
      FreeBuffers();
      return false;
    }
  }
  Input in = start();
  const bool coded = in.ok && Encode(out, in, lvl);
  FreeBuffers();
  return coded && in.ok;
}

bool LZSSCompress::Compress(WriteCursor& out, ReadCursor& in, uint32_t length, int level) {
  if (in.Left() < length) return false;
  const size_t outStart = out.Position();
  const size_t inStart = in.Position();
  // A block longer than stored fits only an output with more room.
  if (!Code(out, in.Here(), length, level, out.Left() <= size_t{length} + 1)) {
    out.Seek(outStart);
    in.Seek(inStart);
    if (!out.Put(0) || out.Write(in.Here(), length) != length) {
      out.Seek(outStart);
      return false;
    }
  }
  in.Advance(length);
  return true;
}

bool LZSSCompress::Decompress(WriteCursor& out, ReadCursor& in, uint32_t length) {
  if (length == 0 || in.Left() < length) return false;
  BlockInput block(in.Here() + 1, in.Here() + length);
  const bool ok = DecodeBlock(out, block, in.Here()[0]);
  if (ok) in.Advance(length);
  return ok;
}

bool LZSSCompress::DecodeStream(Source& source, uint32_t length, Sink& sink, uint64_t largest, uint64_t& written,
                                std::vector<uint8_t>& buffer) {
  written = 0;
  if (length == 0) return false;
  if (buffer.size() < kStreamBufferFloor) buffer.resize(kStreamBufferFloor);
  BlockInput block(source, length, buffer);
  block.Ensure();
  if (block.p == block.end) return false;
  const unsigned header = *block.p++;
  WindowOutput out(sink, largest);
  bool ok = DecodeBlock(out, block, header);
  ok = out.Finish() && ok && !block.cut;
  written = out.Position();
  return ok;
}

void LZSSCompress::FreeBuffers() {
  head_ = {};
  chain_ = {};
}

bool LZSSCompress::CompressBlock(const void* in, size_t length, int level, std::vector<uint8_t>& out) {
  out.clear();
  if (length > std::numeric_limits<uint32_t>::max() - 1) return false;
  // Appended as coded rather than sized up front: no pass to clear the room.
  out.reserve(length + 1);
  const uint8_t* data = static_cast<const uint8_t*>(in);
  VectorOutput writer(out, length + 1);
  if (!Code(writer, data, static_cast<uint32_t>(length), level, true)) {
    out.assign(1, 0);
    out.insert(out.end(), data, data + length);
  }
  return true;
}

bool LZSSCompress::DecompressBlock(const void* in, size_t length, void* out, size_t room, size_t* written) {
  if (written) *written = 0;
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  ReadCursor reader(in, length);
  WriteCursor writer(out, room);
  const bool ok = Decompress(writer, reader, static_cast<uint32_t>(length));
  if (written) *written = writer.Position();
  return ok;
}

} // namespace Vak
