#include "content/TStreamObfuscated.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "content/AppGlobals.h"

namespace {

uint8_t RotateRight(uint8_t v, unsigned n) {
  n &= 7;
  return n ? static_cast<uint8_t>((v >> n) | (v << (8 - n))) : v;
}

uint8_t RotateLeft(uint8_t v, unsigned n) {
  n &= 7;
  return n ? static_cast<uint8_t>((v << n) | (v >> (8 - n))) : v;
}

uint8_t Key(uint32_t p, uint32_t seed) { return RotateRight(static_cast<uint8_t>(seed), (p / 3) & 7); }

// Transfers go through a scratch block of at most this many bytes at a time:
// on the stack for small ones.
constexpr uint32_t kSmallChunk = 4096;
constexpr uint32_t kChunk = 65536;

// The transform of a byte depends on its position only through the low byte,
// the position modulo 8 (with the seed) and (position / 3) modulo 8: it
// repeats every 768 bytes.
constexpr uint32_t kPeriod = 768;
// Shorter runs are not worth a pattern.
constexpr uint32_t kPatternFrom = 256;

// A run that wraps past the last position breaks the period.
bool ByPattern(uint32_t p, uint32_t n) { return n >= kPatternFrom && p <= UINT32_MAX - n; }

// 32 bytes at once in explicit vectors, so the speed does not hang on the
// optimiser's choices; without AVX the compiler splits them in two.
using Lanes = uint64_t __attribute__((vector_size(32)));
// The helpers below take and give vectors by reference and are always
// inlined: no vector crosses a call by value, which the ABI passes otherwise
// without AVX.
constexpr uint32_t kLaneBytes = sizeof(Lanes);
static_assert(kPeriod % kLaneBytes == 0, "a period is whole vectors");

[[gnu::always_inline]] inline void Load(const uint8_t* p, Lanes& v) { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void Store(uint8_t* p, const Lanes& v) { std::memcpy(p, &v, sizeof v); }

// Every byte rotated left by K, within its byte.
template <unsigned K>
[[gnu::always_inline]] inline void RotateBytes(const Lanes& x, Lanes& out) {
  constexpr uint64_t kHigh = 0x0101010101010101u * ((0xFFu << K) & 0xFFu);
  out = ((x << K) & kHigh) | ((x >> (8 - K)) & ~kHigh);
}

// A byte's own rotation, taken as rotations by 1, 2 and 4: each byte whose
// mask is set takes the rotated value.
// The rotation by K applies where the pattern's mask at `mask` is set.
template <unsigned K>
[[gnu::always_inline]] inline void RotateWhere(Lanes& x, const uint8_t* mask) {
  Lanes rotated, m;
  RotateBytes<K>(x, rotated);
  Load(mask, m);
  x ^= (x ^ rotated) & m;
}

// Per position of one period from `p`: the key XORed before (unscramble) or
// after (scramble) the rotation, and the rotation's bits as byte masks.
struct Pattern {
  uint8_t key[kPeriod];
  uint8_t by1[kPeriod];
  uint8_t by2[kPeriod];
  uint8_t by4[kPeriod];
  Pattern(uint32_t p, uint32_t seed, bool scramble) {
    for (uint32_t i = 0; i < kPeriod; ++i) {
      const uint32_t q = p + i;
      const unsigned r = (q + seed) & 7;
      const unsigned rotation = scramble ? (8 - r) & 7 : r;
      key[i] = static_cast<uint8_t>(static_cast<uint8_t>(q) ^ Key(q, seed));
      by1[i] = rotation & 1 ? 0xFF : 0;
      by2[i] = rotation & 2 ? 0xFF : 0;
      by4[i] = rotation & 4 ? 0xFF : 0;
    }
  }
};

// Every index load and save runs the whole file through here: wider vectors
// where the processor has them (TransformRun picks the build).
[[gnu::always_inline]] inline void TransformRunBody(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed,
                                                    bool scramble) {
  uint32_t done = 0;
  if (ByPattern(p, n)) {
    const Pattern pattern(p, seed, scramble);
    const uint32_t whole = n - n % kLaneBytes;
    for (uint32_t at = 0; at < whole; at += kPeriod) {
      uint8_t* b = bytes + at;
      const uint32_t count = std::min(kPeriod, whole - at);
      for (uint32_t i = 0; i < count; i += kLaneBytes) {
        Lanes x, key;
        Load(b + i, x);
        Load(pattern.key + i, key);
        if (!scramble) x ^= key;
        RotateWhere<1>(x, pattern.by1 + i);
        RotateWhere<2>(x, pattern.by2 + i);
        RotateWhere<4>(x, pattern.by4 + i);
        if (scramble) x ^= key;
        Store(b + i, x);
      }
    }
    done = whole;
  }
  for (uint32_t i = done; i < n; ++i)
    bytes[i] = scramble ? TStreamObfuscated::Scramble(p + i, bytes[i], seed)
                        : TStreamObfuscated::Unscramble(p + i, bytes[i], seed);
}

using RunFunction = void (*)(uint32_t, uint8_t*, uint32_t, uint32_t, bool);

#if defined(__x86_64__)
__attribute__((target("arch=x86-64-v4"))) void TransformRunV4(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed,
                                                               bool scramble) {
  TransformRunBody(p, bytes, n, seed, scramble);
}

__attribute__((target("avx2"))) void TransformRunAvx2(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed,
                                                      bool scramble) {
  TransformRunBody(p, bytes, n, seed, scramble);
}
#endif

void TransformRunDefault(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed, bool scramble) {
  TransformRunBody(p, bytes, n, seed, scramble);
}

RunFunction PickTransformRun() {
#if defined(__x86_64__)
  __builtin_cpu_init();
#if defined(__clang__)
  const bool v4 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512cd") && __builtin_cpu_supports("avx512dq") &&
                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx2") &&
                  __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("fma");
#else
  const bool v4 = __builtin_cpu_supports("x86-64-v4");
#endif
  if (v4) return TransformRunV4;
  if (__builtin_cpu_supports("avx2")) return TransformRunAvx2;
#endif
  return TransformRunDefault;
}

// Chosen at first use rather than by the loader: a resolver that runs while
// the program is relocated comes before any sanitizer's runtime is up.
void TransformRun(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed, bool scramble) {
  static const RunFunction run = PickTransformRun();
  run(p, bytes, n, seed, scramble);
}

#if defined(__x86_64__)
// With 512-bit vectors and per-word shifts, a byte's rotation is one shift:
// each byte is doubled into a 16-bit word, the word shifted left by the
// byte's rotation, and its high byte is the rotated byte. A quarter of the
// instructions of the masked rotations above.
constexpr uint32_t kWideBytes = 64;
static_assert(kPeriod % kWideBytes == 0, "a period is whole wide vectors");

__attribute__((target("avx512f,avx512bw"))) uint32_t TransformWide(uint32_t p, uint8_t* bytes, uint32_t n,
                                                                    uint32_t seed, bool scramble) {
  // The key over one period; the rotation hangs on the position modulo 8
  // alone, so one vector of shifts serves every 64 bytes and both halves.
  alignas(64) uint8_t key[kPeriod];
  for (uint32_t i = 0; i < kPeriod; ++i) key[i] = static_cast<uint8_t>(static_cast<uint8_t>(p + i) ^ Key(p + i, seed));
  alignas(64) uint16_t shifts[32];
  for (uint32_t i = 0; i < 32; ++i) {
    const unsigned r = (p + i % 8 + seed) & 7;
    shifts[i] = static_cast<uint16_t>(scramble ? (8 - r) & 7 : r);
  }
  const __m512i shift = _mm512_load_si512(shifts);
  const uint32_t whole = n - n % kWideBytes;
  for (uint32_t at = 0; at < whole; at += kPeriod) {
    uint8_t* b = bytes + at;
    const uint32_t count = std::min(kPeriod, whole - at);
    for (uint32_t i = 0; i < count; i += kWideBytes) {
      __m512i x = _mm512_loadu_si512(b + i);
      const __m512i k = _mm512_load_si512(key + i);
      if (!scramble) x = _mm512_xor_si512(x, k);
      const __m512i low = _mm512_sllv_epi16(_mm512_unpacklo_epi8(x, x), shift);
      const __m512i high = _mm512_sllv_epi16(_mm512_unpackhi_epi8(x, x), shift);
      x = _mm512_packus_epi16(_mm512_srli_epi16(low, 8), _mm512_srli_epi16(high, 8));
      if (scramble) x = _mm512_xor_si512(x, k);
      _mm512_storeu_si512(b + i, x);
    }
  }
  return whole;
}

bool HasWide() {
  static const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return wide;
}

// The same doubling with 256-bit vectors, which have no per-word shift: a
// word multiplied by 2^r is the word shifted left by r. Three times the
// speed of the masked rotations on a cached run.
constexpr uint32_t kHalfBytes = 32;

__attribute__((target("avx2"))) uint32_t TransformHalf(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed,
                                                       bool scramble) {
  alignas(32) uint8_t key[kPeriod];
  for (uint32_t i = 0; i < kPeriod; ++i) key[i] = static_cast<uint8_t>(static_cast<uint8_t>(p + i) ^ Key(p + i, seed));
  alignas(32) uint16_t factors[16];
  for (uint32_t i = 0; i < 16; ++i) {
    const unsigned r = (p + i % 8 + seed) & 7;
    factors[i] = static_cast<uint16_t>(1u << (scramble ? (8 - r) & 7 : r));
  }
  const __m256i factor = _mm256_load_si256(reinterpret_cast<const __m256i*>(factors));
  const uint32_t whole = n - n % kHalfBytes;
  for (uint32_t at = 0; at < whole; at += kPeriod) {
    uint8_t* b = bytes + at;
    const uint32_t count = std::min(kPeriod, whole - at);
    for (uint32_t i = 0; i < count; i += kHalfBytes) {
      __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
      const __m256i k = _mm256_load_si256(reinterpret_cast<const __m256i*>(key + i));
      if (!scramble) x = _mm256_xor_si256(x, k);
      const __m256i low = _mm256_mullo_epi16(_mm256_unpacklo_epi8(x, x), factor);
      const __m256i high = _mm256_mullo_epi16(_mm256_unpackhi_epi8(x, x), factor);
      x = _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8));
      if (scramble) x = _mm256_xor_si256(x, k);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(b + i), x);
    }
  }
  return whole;
}

bool HasHalf() {
  static const bool half = __builtin_cpu_supports("avx2");
  return half;
}
#endif

void Transform(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed, bool scramble) {
#if defined(__x86_64__)
  if (n >= kPeriod && ByPattern(p, n) && (HasWide() || HasHalf())) {
    const uint32_t done =
        HasWide() ? TransformWide(p, bytes, n, seed, scramble) : TransformHalf(p, bytes, n, seed, scramble);
    p += done;
    bytes += done;
    n -= done;
  }
#endif
  TransformRun(p, bytes, n, seed, scramble);
}

} // namespace

void TStreamObfuscated::ScrambleBlock(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed) {
  Transform(p, bytes, n, seed, true);
}

void TStreamObfuscated::UnscrambleBlock(uint32_t p, uint8_t* bytes, uint32_t n, uint32_t seed) {
  Transform(p, bytes, n, seed, false);
}

uint8_t TStreamObfuscated::Scramble(uint32_t p, uint8_t b, uint32_t seed) {
  const uint32_t d = p + seed;
  return static_cast<uint8_t>(static_cast<uint8_t>(p) ^ RotateRight(b, d & 7) ^ Key(p, seed));
}

uint8_t TStreamObfuscated::Unscramble(uint32_t p, uint8_t s, uint32_t seed) {
  const uint32_t d = p + seed;
  const uint8_t x = static_cast<uint8_t>(static_cast<uint8_t>(p) ^ s ^ Key(p, seed));
  return RotateLeft(x, d & 7);
}

void TStreamObfuscated::Open(bool writing, TStream* inner, int32_t mode) {
  inner_ = nullptr;
  mode_ = kPlain;
  position_ = 0;
  writing_ = false;
  seed_ = 0;
  error_ = 0;
  ClearBuffer();
  if (!inner) return;
  inner_ = inner;
  mode_ = mode;
  writing_ = writing;
  if (mode_ == kScrambled) {
    if (writing_) {
      seed_ = static_cast<uint32_t>(SharedRandNextInt());
      inner_->WriteInt(seed_);
    } else {
      seed_ = inner_->ReadInt();
    }
  }
  position_ = inner_->Tell();
}

void TStreamObfuscated::Truncate() {
  ClearBuffer();
  if (!inner_) return;
  inner_->Truncate();
  position_ = inner_->Tell();
}

uint32_t TStreamObfuscated::Tell() { return inner_ ? position_ - unread_ : 0; }

bool TStreamObfuscated::IsOpen() { return inner_ && inner_->IsOpen(); }

uint32_t TStreamObfuscated::GetSize() { return inner_ ? inner_->GetSize() : 0; }

uint32_t TStreamObfuscated::Write(const void* data, uint32_t n) {
  if (!inner_) return 0;
  if (!writing_) {
    SetError(kWrongDirection);
    return 0;
  }
  uint32_t written = 0;
  if (mode_ == kPlain) {
    if (n) written = inner_->WriteBytes(data, n);
  } else if (mode_ == kScrambled) {
    // The caller's bytes stay untouched: scramble a copy.
    const uint8_t* in = static_cast<const uint8_t*>(data);
    uint8_t local[kSmallChunk];
    std::unique_ptr<uint8_t[]> heap;
    const uint32_t scratchSize = n <= kSmallChunk ? kSmallChunk : kChunk;
    uint8_t* scratch = n <= kSmallChunk ? local : (heap.reset(new uint8_t[kChunk]), heap.get());
    inner_->DropReadAhead();
    while (written < n) {
      const uint32_t count = std::min(n - written, scratchSize);
      std::memcpy(scratch, in + written, count);
      ScrambleBlock(position_ + written, scratch, count, seed_);
      const uint32_t put = inner_->Write(scratch, count);
      written += put;
      if (put != count) break;
    }
  }
  position_ += written;
  return written;
}

uint32_t TStreamObfuscated::WriteInPlace(uint8_t* data, uint32_t n) {
  if (!inner_ || mode_ != kScrambled || !writing_) return Write(data, n);
  inner_->DropReadAhead();
  ScrambleBlock(position_, data, n, seed_);
  const uint32_t written = n ? inner_->Write(data, n) : 0;
  position_ += written;
  return written;
}

uint32_t TStreamObfuscated::Read(void* out, uint32_t n) {
  if (!inner_) return 0;
  if (writing_) {
    SetError(kWrongDirection);
    return 0;
  }
  uint32_t got = 0;
  if (mode_ == kPlain) {
    got = inner_->ReadBuffered(n, out);
  } else if (mode_ == kScrambled) {
    uint8_t* bytes = static_cast<uint8_t*>(out);
    got = inner_->ReadBuffered(n, bytes);
    UnscrambleBlock(position_, bytes, got, seed_);
  }
  position_ += got;
  return got;
}

void TStreamObfuscated::Seek(int64_t offset, int origin) {
  if (!inner_ || (mode_ != kPlain && mode_ != kScrambled)) return;
  // Relative to this stream's logical position, which trails the inner
  // stream by our own unread read-ahead.
  if (origin == kCurrent) inner_->SeekBuffered(int64_t(Tell()) + offset, kBegin);
  else inner_->SeekBuffered(offset, origin);
  position_ = inner_->Tell();
}

bool TStreamObfuscated::AtEnd() {
  if (!inner_) return true;
  // Our own read-ahead may hold the last bytes after the inner stream ended.
  if (unread_ || inner_->Buffered()) return false;
  return inner_->AtEnd();
}
