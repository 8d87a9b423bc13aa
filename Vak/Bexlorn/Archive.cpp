#include "Vak/Bexlorn/Archive.h"
#include "Vak/Bexlorn/ByteOrder.h"

#include <immintrin.h>

#include <array>
#include <cstring>

namespace Vak::Archive {

bool BlockHead::Is(const char (&other)[4]) const { return std::memcmp(tag, other, 4) == 0; }

void BlockHead::Encode(uint8_t out[kHeadBytes]) const {
  std::memcpy(out, tag, 4);
  PutLE32(out + 4, length);
}

BlockHead BlockHead::Decode(const uint8_t in[kHeadBytes]) {
  BlockHead head;
  std::memcpy(head.tag, in, 4);
  head.length = GetLE32(in + 4);
  return head;
}

bool Info::Valid() const {
  return identifier == kIdentifier && (version == kVersion257 || version == kVersion258);
}

void Info::Encode(uint8_t out[kInfoBytes]) const {
  PutLE32(out, identifier);
  PutLE32(out + 4, version);
  PutLE32(out + 8, entryCount);
  PutLE32(out + 12, indexOffset);
  std::memcpy(out + 16, reserved, sizeof reserved);
}

Info Info::Decode(const uint8_t* in, std::size_t length) {
  uint8_t full[kInfoBytes] = {};
  std::memcpy(full, in, length < kInfoBytes ? length : kInfoBytes);
  Info info;
  info.identifier = GetLE32(full);
  info.version = GetLE32(full + 4);
  info.entryCount = GetLE32(full + 8);
  info.indexOffset = GetLE32(full + 12);
  std::memcpy(info.reserved, full + 16, sizeof info.reserved);
  return info;
}

std::string_view FileHeader::Name() const {
  const void* end = std::memchr(name, 0, kNameBytes);
  return std::string_view(name, end ? static_cast<const char*>(end) - name : kNameBytes);
}

bool FileHeader::SetName(const char* text) {
  const std::size_t n = text ? std::strlen(text) : 0;
  if (n >= kNameBytes) return false;
  std::memset(name, 0, kNameBytes);
  std::memcpy(name, text, n);
  return true;
}

void FileHeader::Encode(uint8_t out[kHeaderBytes]) const {
  std::memcpy(out, name, kNameBytes);
  uint8_t* p = out + kNameBytes;
  for (uint32_t v : {uncompressedSize, storedSize, checksum, reserved1, reserved2, fileTime}) {
    PutLE32(p, v);
    p += 4;
  }
  PutLE16(p, flags);
  PutLE16(p + 2, reserved3);
}

FileHeader FileHeader::Decode(const uint8_t in[kHeaderBytes]) {
  FileHeader h;
  std::memcpy(h.name, in, kNameBytes);
  const uint8_t* p = in + kNameBytes;
  h.uncompressedSize = GetLE32(p);
  h.storedSize = GetLE32(p + 4);
  h.checksum = GetLE32(p + 8);
  h.reserved1 = GetLE32(p + 12);
  h.reserved2 = GetLE32(p + 16);
  h.fileTime = GetLE32(p + 20);
  h.flags = GetLE16(p + 24);
  h.reserved3 = GetLE16(p + 26);
  return h;
}

void IndexRecord::Encode(uint8_t out[kRecordBytes]) const {
  PutLE32(out, payloadOffset);
  PutLE32(out + 4, payloadSize);
  header.Encode(out + 8);
}

IndexRecord IndexRecord::Decode(const uint8_t in[kRecordBytes]) {
  IndexRecord r;
  r.payloadOffset = GetLE32(in);
  r.payloadSize = GetLE32(in + 4);
  r.header = FileHeader::Decode(in + 8);
  return r;
}

namespace {

// tables[0] is the byte table; tables[k][i] is the CRC of byte i followed by
// k zero bytes, so sixteen bytes fold in with sixteen independent look-ups.
constexpr std::size_t kSlice = 16;
using Tables = std::array<std::array<uint32_t, 256>, kSlice>;

constexpr Tables MakeTables() {
  Tables t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i << 24;
    for (int bit = 0; bit < 8; ++bit) c = (c & 0x80000000u) ? (c << 1) ^ Crc::kPolynomial : c << 1;
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < kSlice; ++k)
    for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
  return t;
}

constexpr Tables kTables = MakeTables();

// a * b modulo the polynomial, bit i the coefficient of x^i as in a running
// value. A byte takes a running value c to c * x^8 + byte * x^32, so zero
// bytes only multiply it.
constexpr uint32_t MultiplyMod(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int bit = 31; bit >= 0; --bit) {
    product = (product & 0x80000000u) ? (product << 1) ^ Crc::kPolynomial : product << 1;
    if ((b >> bit) & 1) product ^= a;
  }
  return product;
}

// x^(8 * length): what `length` zero bytes multiply a running value by.
constexpr uint32_t ZeroBytesFactor(std::size_t length) {
  uint32_t factor = 1, power = 0x100;  // x^0, x^8
  for (; length; length >>= 1) {
    if (length & 1) factor = MultiplyMod(factor, power);
    power = MultiplyMod(power, power);
  }
  return factor;
}

uint32_t UpdateBytewise(uint32_t crc, const uint8_t* p, std::size_t length) {
  const auto& t = kTables;
  while (length >= kSlice) {
    const uint32_t a = crc ^ GetBE32(p);
    crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF] ^ t[11][p[4]] ^
          t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
          t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
    p += kSlice;
    length -= kSlice;
  }
  while (length--) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
  return crc;
}

// Sixteen bytes as a polynomial of degree below 128: the first byte's top
// bit is x^127. A value X followed by d more bytes stands for X * x^(8d);
// X = H * x^64 + L moves on by d bytes as H * x^(8d + 64) + L * x^(8d),
// each a carry-less product of 96 bits at most, the same modulo the
// polynomial. The factors are the running-value factors of zero bytes.
constexpr uint64_t kFold16High = ZeroBytesFactor(16 + 8), kFold16Low = ZeroBytesFactor(16);
constexpr uint64_t kFold32High = ZeroBytesFactor(32 + 8), kFold32Low = ZeroBytesFactor(32);
constexpr uint64_t kFold48High = ZeroBytesFactor(48 + 8), kFold48Low = ZeroBytesFactor(48);
constexpr uint64_t kFold64High = ZeroBytesFactor(64 + 8), kFold64Low = ZeroBytesFactor(64);
// Folded runs shorter than this go byte-wise.
constexpr std::size_t kFoldFrom = 64;

// Sixteen bytes with the first one on top.
__attribute__((target("pclmul,ssse3"))) inline __m128i LoadHighFirst(const uint8_t* at) {
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), reverse);
}

__attribute__((target("pclmul,ssse3"))) inline __m128i Fold(__m128i x, __m128i factors) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, factors, 0x11), _mm_clmulepi64_si128(x, factors, 0x00));
}

// Four runs of 16 bytes folded side by side, 64 bytes on at a time, then
// joined; what is left is the polynomial's remainder fed byte-wise from 0,
// which gives its running value. Takes at least kFoldFrom bytes.
__attribute__((target("pclmul,ssse3"))) uint32_t UpdateFolded(uint32_t crc, const uint8_t* p, std::size_t length) {
  // The running value stands in front of the bytes: it joins their first four.
  __m128i x0 = _mm_xor_si128(LoadHighFirst(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i x1 = LoadHighFirst(p + 16), x2 = LoadHighFirst(p + 32), x3 = LoadHighFirst(p + 48);
  p += 64;
  length -= 64;
  const __m128i by64 = _mm_set_epi64x(static_cast<long long>(kFold64High), static_cast<long long>(kFold64Low));
  for (; length >= 64; p += 64, length -= 64) {
    x0 = _mm_xor_si128(Fold(x0, by64), LoadHighFirst(p));
    x1 = _mm_xor_si128(Fold(x1, by64), LoadHighFirst(p + 16));
    x2 = _mm_xor_si128(Fold(x2, by64), LoadHighFirst(p + 32));
    x3 = _mm_xor_si128(Fold(x3, by64), LoadHighFirst(p + 48));
  }
  const __m128i by16 = _mm_set_epi64x(static_cast<long long>(kFold16High), static_cast<long long>(kFold16Low));
  const __m128i by32 = _mm_set_epi64x(static_cast<long long>(kFold32High), static_cast<long long>(kFold32Low));
  const __m128i by48 = _mm_set_epi64x(static_cast<long long>(kFold48High), static_cast<long long>(kFold48Low));
  __m128i x = _mm_xor_si128(_mm_xor_si128(Fold(x0, by48), Fold(x1, by32)), _mm_xor_si128(Fold(x2, by16), x3));
  for (; length >= 16; p += 16, length -= 16) x = _mm_xor_si128(Fold(x, by16), LoadHighFirst(p));
  uint8_t rest[16];
  const __m128i reverse = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
  return UpdateBytewise(UpdateBytewise(0, rest, sizeof rest), p, length);
}

const bool kCanFold = [] {
  __builtin_cpu_init();  // may run before the compiler's own start-up code
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3");
}();

} // namespace

const uint32_t* Crc::Table() { return kTables[0].data(); }

uint32_t Crc::Update(uint32_t crc, const void* data, std::size_t length) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  return length >= kFoldFrom && kCanFold ? UpdateFolded(crc, p, length) : UpdateBytewise(crc, p, length);
}

uint32_t Crc::Join(uint32_t crc, uint32_t next, std::size_t length) {
  // Pieces mostly come at one length: its factor is kept.
  thread_local std::size_t lastLength = 0;
  thread_local uint32_t lastFactor = 1;
  if (length != lastLength) {
    lastFactor = ZeroBytesFactor(length);
    lastLength = length;
  }
  return MultiplyMod(crc, lastFactor) ^ next;
}

} // namespace Vak::Archive
