#include "Vak/Bexlorn/BlockCoder.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Vak/Bexlorn/ByteOrder.h"

namespace Vak {

namespace {

constexpr unsigned kSlots = 4096;
constexpr unsigned kCodes = 256;
// Byte values from this one down may become pair codes; 255 never does.
constexpr int kTopPairCode = 254;
// A count byte below this carries entries; from it up it skips codes.
constexpr unsigned kSkipBase = 127;
constexpr unsigned kMaxRun = 127;

// A pair counted fewer times is never replaced.
constexpr unsigned kMinCount = 3;
// Sub-block scans told apart in the pair counts before they are cleared.
constexpr unsigned kScans = 128;
// Room behind a sub-block for reading and copying 16 bytes at once.
constexpr unsigned kSlack = 32;

// The coder's state, one per thread and kept between calls. Pairs are
// counted in a hash of 4096 slots (a slot is empty while its count is 0;
// counts saturate at 255 and never drop back to 0, so the table can fill up).
// The pair replaced next is the one in the first slot with the highest
// count, so which slot a pair lands in shows in the coded bytes. A sub-block
// is rewritten from one buffer into the other.
struct WorkArea {
  uint8_t buffers[2][BlockCoder::kSubBlockBytes + kSlack];
  unsigned current;  // the buffer that holds the sub-block
  unsigned size;
  uint8_t leftCode[kCodes];
  uint8_t rightCode[kCodes];  // also marks the values seen while filling
  uint16_t pair[kSlots];      // left << 8 | right
  uint8_t count[kSlots];
  unsigned top;  // no slot counts more
  uint16_t hits[BlockCoder::kSubBlockBytes];
  // How often each pair value stands in the sub-block being scanned, as
  // scan * 2 for once and scan * 2 + 1 for twice: an older scan's entry reads
  // as none, so nothing is cleared between sub-blocks (a pass that cost as
  // much as the count).
  uint8_t pairsSeen[kCodes * kCodes];
  unsigned scan;  // 1 to kScans - 1

  uint8_t* Buffer() { return buffers[current]; }
  const uint8_t* Buffer() const { return buffers[current]; }
};

// The slot of the pair (a, b), claimed when it was empty; -1 when the table
// is full (the pair goes uncounted, which only affects which pair is
// replaced next).
int Lookup(WorkArea& w, uint8_t a, uint8_t b) {
  const uint16_t pair = static_cast<uint16_t>(unsigned{a} << 8 | b);
  unsigned index = ((unsigned{b} << 5) ^ a) & (kSlots - 1);
  for (unsigned probes = 0; probes < kSlots; ++probes) {
    if (w.count[index] == 0) {
      w.pair[index] = pair;
      return static_cast<int>(index);
    }
    if (w.pair[index] == pair) return static_cast<int>(index);
    index = (index + 1) & (kSlots - 1);
  }
  return -1;
}

void SetCount(WorkArea& w, unsigned slot, unsigned c) {
  w.count[slot] = static_cast<uint8_t>(c);
  if (c > w.top) w.top = c;
}

void Raise(WorkArea& w, uint8_t a, uint8_t b) {
  const int slot = Lookup(w, a, b);
  if (slot >= 0 && w.count[slot] < 255) SetCount(w, static_cast<unsigned>(slot), w.count[slot] + 1u);
}

void Lower(WorkArea& w, uint8_t a, uint8_t b) {
  const int slot = Lookup(w, a, b);
  if (slot >= 0 && w.count[slot] > 1) SetCount(w, static_cast<unsigned>(slot), w.count[slot] - 1u);
}

bool IsPair(const WorkArea& w, unsigned code) { return w.leftCode[code] != code; }

// Takes the next sub-block from input[pos..length), counting its pairs.
void Fill(WorkArea& w, const uint8_t* input, unsigned length, unsigned& pos) {
  std::memset(w.count, 0, sizeof w.count);
  w.top = 0;
  std::memset(w.rightCode, 0, sizeof w.rightCode);
  for (unsigned c = 0; c < kCodes; ++c) w.leftCode[c] = static_cast<uint8_t>(c);
  w.current = 0;
  uint8_t* buf = w.Buffer();
  w.size = 0;
  unsigned distinct = 0;
  while (distinct < BlockCoder::kMaxDistinct && pos < length) {
    const uint8_t c = input[pos++];
    if (w.size > 0) Raise(w, buf[w.size - 1], c);
    buf[w.size++] = c;
    if (!w.rightCode[c]) {
      w.rightCode[c] = 1;
      ++distinct;
    }
    if (w.size == BlockCoder::kSubBlockBytes) break;
  }
}

// Counts one more `pair` in the scan that marks a pair seen once as `once`
// (and twice as `once` + 1); true when it is the third. Earlier scans left
// smaller marks only.
inline bool ThirdPair(WorkArea& w, unsigned pair, unsigned once) {
  const unsigned entry = w.pairsSeen[pair];
  w.pairsSeen[pair] = static_cast<uint8_t>(once);
  if (entry >= once) [[unlikely]] {
    if (entry != once) return true;
    w.pairsSeen[pair] = static_cast<uint8_t>(once | 1);
  }
  return false;
}

// How many of the 256 marks are set (each mark is 0 or 1).
unsigned CountMarks(const uint8_t* marks) {
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
  for (unsigned k = 0; k < kCodes; k += 32) {
    a = _mm_add_epi8(a, _mm_load_si128(reinterpret_cast<const __m128i*>(marks + k)));
    b = _mm_add_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(marks + k + 16)));
  }
  const __m128i sums = _mm_sad_epu8(_mm_add_epi8(a, b), _mm_setzero_si128());
  return static_cast<unsigned>(_mm_cvtsi128_si32(sums) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
}

// The pairs that end at input[at..at + 8), taken from two loads: pair k is
// input[at + k - 1] plus 256 times input[at + k].
struct EightPairs {
  uint64_t bytes;  // input[at - 1] in the low byte
  uint16_t last;
  EightPairs(const uint8_t* input, unsigned at) {
    std::memcpy(&bytes, input + at - 1, 8);
    std::memcpy(&last, input + at + 6, 2);
  }
  unsigned operator[](unsigned k) const { return k < 7 ? static_cast<unsigned>(bytes >> 8 * k & 0xFFFF) : last; }
  // input[at + k], the second byte of pair k.
  unsigned Second(unsigned k) const { return k < 7 ? static_cast<unsigned>(bytes >> 8 * (k + 1) & 0xFF) : last >> 8; }
};

// Below this many missing distinct values, each byte is tested on its own.
constexpr unsigned kFewMissing = 16;

// Whether a pair stands three times in the sub-block that starts at
// input[pos], so that coding replaces something; when none does, also where
// the sub-block ends (the cut Fill makes). While many distinct values are
// missing, a run of bytes one shorter than that cannot bring them all: its
// values are only marked, and the marks counted behind it, which spares a
// load and a test per byte. A third pair found in such a run lies before the
// cut.
unsigned ScanSubBlock(WorkArea& w, const uint8_t* input, unsigned length, unsigned pos, bool& replaces) {
  if (++w.scan == kScans) {
    std::memset(w.pairsSeen, 0, sizeof w.pairsSeen);
    w.scan = 1;
  }
  const unsigned once = w.scan << 1;
  const unsigned limit = length - pos < BlockCoder::kSubBlockBytes ? length : pos + BlockCoder::kSubBlockBytes;
  alignas(16) uint8_t seen[kCodes] = {};
  seen[input[pos]] = 1;
  unsigned distinct = 1;
  replaces = true;
  unsigned i = pos + 1;
  while (BlockCoder::kMaxDistinct - distinct > kFewMissing && i < limit) {
    const unsigned end = i + std::min(BlockCoder::kMaxDistinct - distinct - 1, limit - i);
    for (; i + 8 <= end; i += 8) {
      const EightPairs pairs(input, i);
      for (unsigned k = 0; k < 8; ++k) {
        if (ThirdPair(w, pairs[k], once)) return i + k;
        seen[pairs.Second(k)] = 1;
      }
    }
    for (; i < end; ++i) {
      uint16_t pair;
      std::memcpy(&pair, input + i - 1, 2);
      if (ThirdPair(w, pair, once)) return i;
      seen[input[i]] = 1;
    }
    distinct = CountMarks(seen);
  }
  // A byte's value counts after its pair: a third pair at the byte that
  // brings the last value allowed still lies before the cut.
  const auto add = [&](unsigned c) {
    distinct += seen[c] ^ 1u;
    seen[c] = 1;
    return distinct == BlockCoder::kMaxDistinct;
  };
  for (; i + 8 <= limit; i += 8) {
    const EightPairs pairs(input, i);
    for (unsigned k = 0; k < 8; ++k) {
      if (ThirdPair(w, pairs[k], once)) return i + k;
      if (add(pairs.Second(k))) {
        replaces = false;
        return i + k + 1;
      }
    }
  }
  for (; i < limit; ++i) {
    uint16_t pair;
    std::memcpy(&pair, input + i - 1, 2);
    if (ThirdPair(w, pair, once)) return i;
    if (add(input[i])) {
      replaces = false;
      return i + 1;
    }
  }
  replaces = false;
  return limit;
}

// Where (a, b) stands in the first `n` bytes of `buf`, left to right and
// never overlapping; returns how many.
unsigned FindPairs(const uint8_t* buf, unsigned n, uint8_t a, uint8_t b, uint16_t* hits) {
  const __m128i first = _mm_set1_epi8(static_cast<char>(a)), second = _mm_set1_epi8(static_cast<char>(b));
  unsigned found = 0, next = 0;
  for (unsigned p = 0; p + 1 < n; p += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + p + 1));
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(x, first), _mm_cmpeq_epi8(y, second))));
    if (n - 1 - p < 16) mask &= (1u << (n - 1 - p)) - 1;
    while (mask) {
      const unsigned at = p + static_cast<unsigned>(__builtin_ctz(mask));
      mask &= mask - 1;
      if (at < next) continue;
      hits[found++] = static_cast<uint16_t>(at);
      next = at + 2;
    }
  }
  return found;
}

// Copies `n` bytes 16 at a time; up to 15 bytes past `to + n` are written
// too, and up to 15 past `from + n` read.
void CopyOver(uint8_t* to, const uint8_t* from, unsigned n) {
  for (unsigned k = 0; k < n; k += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + k), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
}

// Rewrites every (a, b) of the sub-block, left to right, as `code`, into the
// other buffer. The pair before an occurrence is formed with what was
// written (an earlier code), the pair after it with the bytes as they were.
void Replace(WorkArea& w, uint8_t a, uint8_t b, uint8_t code) {
  const uint8_t* in = w.Buffer();
  uint8_t* out = w.buffers[w.current ^ 1];
  const unsigned n = w.size;
  const unsigned found = FindPairs(in, n, a, b, w.hits);
  unsigned written = 0, i = 0;
  for (unsigned k = 0; k < found; ++k) {
    const unsigned at = w.hits[k];
    CopyOver(out + written, in + i, at - i);
    written += at - i;
    if (written > 0) {
      const uint8_t before = out[written - 1];
      Lower(w, before, a);
      Raise(w, before, code);
    }
    if (at + 2 < n) {
      const uint8_t after = in[at + 2];
      Lower(w, b, after);
      Raise(w, code, after);
    }
    out[written++] = code;
    i = at + 2;
  }
  CopyOver(out + written, in + i, n - i);
  w.size = written + (n - i);
  w.current ^= 1;
}

void ReplacePairs(WorkArea& w) {
  int next = kTopPairCode;
  for (;;) {
    while (next >= 0 && !(w.leftCode[next] == next && w.rightCode[next] == 0)) --next;
    if (next < 0) return;
    const uint8_t code = static_cast<uint8_t>(next--);
    // The first slot with the highest count: `top` drops until one holds it.
    const void* best = nullptr;
    while (w.top >= kMinCount && !(best = std::memchr(w.count, static_cast<int>(w.top), kSlots))) --w.top;
    if (!best) return;
    const unsigned bestSlot = static_cast<unsigned>(static_cast<const uint8_t*>(best) - w.count);
    const uint8_t a = static_cast<uint8_t>(w.pair[bestSlot] >> 8), b = static_cast<uint8_t>(w.pair[bestSlot]);
    Replace(w, a, b, code);
    w.leftCode[code] = a;
    w.rightCode[code] = b;
    SetCount(w, bestSlot, 1);
  }
}

// Output that refuses to grow to `room` bytes: coding only pays when the
// result is shorter than its input.
struct Sink {
  uint8_t* data;
  unsigned size;
  unsigned room;
  bool Fits(unsigned n) const { return uint64_t{size} + n < room; }
  bool Put(uint8_t v) {
    if (!Fits(1)) return false;
    data[size++] = v;
    return true;
  }
};

bool WriteTable(const WorkArea& w, Sink& out) {
  unsigned c = 0;
  while (c < kCodes) {
    if (!IsPair(w, c)) {
      unsigned run = 0;
      while (run < kMaxRun && c + run < kCodes && !IsPair(w, c + run)) ++run;
      if (!out.Put(static_cast<uint8_t>(kSkipBase + run))) return false;
      c += run;
      continue;
    }
    // A lone self-standing code between pair codes costs one byte as an
    // entry, less than ending the run for a skip.
    unsigned extra = 0, d = c + 1;
    while ((extra < 127 && d < kCodes && IsPair(w, d)) ||
           (extra < 125 && d < kCodes - 2 && IsPair(w, d + 1))) {
      ++extra;
      ++d;
    }
    if (!out.Put(static_cast<uint8_t>(extra))) return false;
    for (unsigned k = c; k <= c + extra; ++k) {
      if (!out.Put(w.leftCode[k])) return false;
      if (IsPair(w, k) && !out.Put(w.rightCode[k])) return false;
    }
    c += extra + 1;
  }
  return true;
}

bool WriteSubBlock(const WorkArea& w, Sink& out) {
  if (!WriteTable(w, out)) return false;
  if (!out.Fits(2 + w.size)) return false;
  PutBE16(out.data + out.size, static_cast<uint16_t>(w.size));
  out.size += 2;
  std::memcpy(out.data + out.size, w.Buffer(), w.size);
  out.size += w.size;
  return true;
}

// A sub-block in which no pair is replaced: a table of skips only, the
// length and the bytes.
constexpr uint8_t kSkipsOnly[] = {kSkipBase + kMaxRun, kSkipBase + kMaxRun, kSkipBase + kCodes - 2 * kMaxRun};
constexpr unsigned kAsIsOverhead = sizeof kSkipsOnly + 2;

bool WriteAsIs(const uint8_t* bytes, unsigned n, Sink& out) {
  if (!out.Fits(kAsIsOverhead + n)) return false;
  std::memcpy(out.data + out.size, kSkipsOnly, sizeof kSkipsOnly);
  PutBE16(out.data + out.size + sizeof kSkipsOnly, static_cast<uint16_t>(n));
  std::memcpy(out.data + out.size + sizeof kSkipsOnly + 2, bytes, n);
  out.size += kAsIsOverhead + n;
  return true;
}

// Work areas of threads that ended, for the next threads to take: a fresh
// one costs a page fault per 4 KB, more than many a short thread's work.
std::atomic<WorkArea*> gSpareAreas[4];

struct ThreadArea {
  WorkArea* area = nullptr;
  ~ThreadArea() {
    if (!area) return;
    for (std::atomic<WorkArea*>& spare : gSpareAreas) {
      WorkArea* empty = nullptr;
      if (spare.compare_exchange_strong(empty, area)) return;
    }
    delete area;
  }
};

WorkArea& TheWorkArea() {
  thread_local ThreadArea mine;
  if (!mine.area) {
    for (std::atomic<WorkArea*>& spare : gSpareAreas)
      if ((mine.area = spare.exchange(nullptr))) break;
    if (!mine.area) mine.area = new WorkArea();
  }
  return *mine.area;
}

// Every byte value in order, and slack for the word-wise copy of one.
constexpr auto kIdentity = [] {
  struct {
    uint8_t bytes[kCodes + 16];
  } table{};
  for (unsigned c = 0; c < kCodes; ++c) table.bytes[c] = static_cast<uint8_t>(c);
  return table;
}();

// One sub-block's codes as Expand learns them, and the output so far.
struct Expansion {
  Expansion(uint8_t* to, unsigned size) : output(to), room(size) {}

  uint8_t* output;
  unsigned room;
  unsigned out = 0;
  uint8_t left[kCodes];
  uint8_t right[kCodes] = {};
  // The bytes each code stands for, once known in this sub-block: a value
  // standing for itself, or the place a pair code's first expansion went
  // (span 0 until then). Later ones copy them, inside other pairs too.
  const uint8_t* from[kCodes];
  uint32_t span[kCodes];
  uint32_t widest = 1;  // no code of the sub-block known so far stands for more

  // Copies `n` known bytes, 16 at a time while the room allows: what a copy
  // writes past them is overwritten next, and the bytes it reads for them
  // lie before the output position.
  bool Copy(const uint8_t* bytes, uint32_t n) {
    if (room - out >= n + 15) {
      for (unsigned k = 0; k < n; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + out + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k)));
    } else {
      if (n > room - out) return false;
      std::memmove(output + out, bytes, n);
    }
    out += n;
    return true;
  }

  // Writes a pair code not known yet and keeps where it went. An acyclic
  // table nests no deeper than its pair codes; a table with a loop that is
  // used goes deeper, or fills the room first.
  bool Walk(unsigned code, unsigned depth) {
    if (depth > kCodes) return false;
    const unsigned start = out;
    for (const unsigned half : {left[code], right[code]}) {
      if (const uint32_t n = span[half]) {
        if (!Copy(from[half], n)) return false;
      } else if (!Walk(half, depth + 1)) {
        return false;
      }
    }
    from[code] = output + start;
    span[code] = out - start;
    widest = std::max(widest, span[code]);
    return true;
  }

  // Writes known codes of `codes`, the low byte first, as long as the room
  // holds eight of the widest known codes and 15 bytes more; returns how
  // many it wrote. The output position stays in a register throughout.
  unsigned PutKnown(uint64_t codes) {
    if (room - out < 8 * uint64_t{widest} + 15) return 0;
    uint8_t* to = output + out;
    unsigned b = 0;
    for (; b < 8; ++b, codes >>= 8) {
      const uint8_t code = static_cast<uint8_t>(codes);
      const uint32_t n = span[code];
      if (n == 0) break;
      const uint8_t* bytes = from[code];
      uint8_t* const end = to + n;
      do {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes)));
        to += 16;
        bytes += 16;
      } while (to < end);
      to = end;
    }
    out = static_cast<unsigned>(to - output);
    return b;
  }

  bool Put(unsigned code) {
    if (const uint32_t n = span[code]) return Copy(from[code], n);
    return Walk(code, 1);
  }
};

} // namespace

unsigned BlockCoder::Code(uint8_t* output, const uint8_t* input, unsigned length) {
  if (length == 0) return 0;
  WorkArea* w = &TheWorkArea();
  Sink out{output, 0, length};
  unsigned pos = 0;
  while (pos < length) {
    bool replaces = false;
    const unsigned end = ScanSubBlock(*w, input, length, pos, replaces);
    bool written;
    if (replaces) {
      Fill(*w, input, length, pos);
      ReplacePairs(*w);
      written = WriteSubBlock(*w, out);
    } else {
      written = WriteAsIs(input + pos, end - pos, out);
      pos = end;
    }
    if (!written) {
      std::memcpy(output, input, length);
      return length;
    }
  }
  return out.size;
}

bool BlockCoder::KeepsAsIs(const uint8_t* input, unsigned length) {
  if (length == 0) return false;
  WorkArea& w = TheWorkArea();
  for (unsigned pos = 0; pos < length;) {
    bool replaces = false;
    pos = ScanSubBlock(w, input, length, pos, replaces);
    if (replaces) return false;
  }
  return true;
}

bool BlockCoder::Stores(const uint8_t* input, unsigned length) {
  WorkArea& w = TheWorkArea();
  // Code stores the input once its blocks would reach `length` bytes.
  uint64_t size = 0;
  // A table holds at most two bytes per code and a count byte per run.
  uint8_t table[4 * kCodes];
  for (unsigned pos = 0; pos < length && size < length;) {
    bool replaces = false;
    const unsigned end = ScanSubBlock(w, input, length, pos, replaces);
    if (replaces) {
      Fill(w, input, length, pos);
      ReplacePairs(w);
      Sink out{table, 0, sizeof table};
      if (!WriteTable(w, out)) return false;
      size += out.size + 2 + w.size;
    } else {
      size += kAsIsOverhead + (end - pos);
      pos = end;
    }
  }
  return size >= length;
}

long BlockCoder::Expand(uint8_t* output, unsigned room, const uint8_t* input, unsigned length) {
  Expansion x{output, room};
  unsigned in = 0;
  while (in < length) {
    for (unsigned c = 0; c < kCodes; ++c) x.left[c] = static_cast<uint8_t>(c);
    unsigned c = 0;
    while (c < kCodes) {
      if (in >= length) return kDamaged;
      const unsigned n = input[in++];
      if (n > kSkipBase) {
        c += n - kSkipBase;
        if (c > kCodes) return kDamaged;
        continue;
      }
      if (c + n + 1 > kCodes) return kDamaged;
      for (unsigned end = c + n + 1; c < end; ++c) {
        if (in >= length) return kDamaged;
        x.left[c] = input[in++];
        if (x.left[c] != c) {
          if (in >= length) return kDamaged;
          x.right[c] = input[in++];
        }
      }
    }
    for (unsigned v = 0; v < kCodes; ++v) {
      x.from[v] = kIdentity.bytes + v;
      x.span[v] = x.left[v] == v ? 1 : 0;
    }
    x.widest = 1;
    if (length - in < 2) return kDamaged;
    const unsigned packed = GetBE16(input + in);
    in += 2;
    if (packed > length - in) return kDamaged;
    // Codes are taken eight at a time from one load, which keeps the loads
    // from waiting on the stores of the copies. Where the room holds eight
    // of the widest codes known, known ones are copied without a test; a
    // code met for the first time may be wider, so the rest of its eight
    // are tested.
    unsigned k = 0;
    for (; k + 8 <= packed; k += 8) {
      uint64_t codes;
      std::memcpy(&codes, input + in + k, 8);
      for (unsigned b = x.PutKnown(codes); b < 8; ++b)
        if (!x.Put(static_cast<uint8_t>(codes >> 8 * b))) return kDamaged;
    }
    for (; k < packed; ++k)
      if (!x.Put(input[in + k])) return kDamaged;
    in += packed;
  }
  return static_cast<long>(x.out);
}

} // namespace Vak
