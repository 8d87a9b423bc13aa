#include "assetdb/VADRecordFields.h"

#include <array>
#include <type_traits>
#include <utility>

#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADDatabaseFile.h"

namespace vad_file {
namespace {

// ---- the table ----

enum class Kind : uint8_t {
  kKuid,
  kText,        // a String read into its own memory
  kSharedText,  // a String that many records hold alike, read through the cache
  kPText,
  kBits,        // bools, one per bit of a byte, in the row's order
  kObsolete,    // a bool: the obsolete answer is current (the stamp is the generation)
  kBool,        // a byte member stored as a bool (non-zero as 1)
  kByte,
  kInt32,
  kFloat,
  kInt64,
};

struct Bit {
  uint8_t bit = 0;
  uint32_t since = kOldestVersion;
  // Kept only while the archive path is set: read as clear without it.
  bool needsArchive = false;
};

struct Field {
  Kind kind;
  uint32_t since = kOldestVersion;  // the first version that holds the item
  KUID VADAssetInfo::* kuid = nullptr;
  Vak::String VADAssetInfo::* text = nullptr;
  Vak::PString VADAssetInfo::* ptext = nullptr;
  uint8_t VADAssetInfo::* byte = nullptr;  // kBits, kBool, kByte
  // kBits: the byte's atomic read, for the bytes that readers under a
  // shared lock update (the writer may run beside them).
  uint8_t (VADAssetInfo::*load)() const = nullptr;
  bool cached = false;
  std::array<Bit, 8> bits{};
  uint8_t bitCount = 0;
  uint32_t VADAssetInfo::* u32 = nullptr;  // kObsolete
  int32_t VADAssetInfo::* int32 = nullptr;
  float VADAssetInfo::* real = nullptr;
  int64_t VADAssetInfo::* int64 = nullptr;
};

constexpr Field Kuid(KUID VADAssetInfo::* m) { return {.kind = Kind::kKuid, .kuid = m}; }
constexpr Field Text(Vak::String VADAssetInfo::* m) { return {.kind = Kind::kText, .text = m}; }
constexpr Field SharedText(Vak::String VADAssetInfo::* m) { return {.kind = Kind::kSharedText, .text = m}; }
constexpr Field PText(Vak::PString VADAssetInfo::* m) { return {.kind = Kind::kPText, .ptext = m}; }
constexpr Field Bits(uint8_t VADAssetInfo::* m, std::initializer_list<Bit> bits) {
  Field f{.kind = Kind::kBits, .byte = m};
  for (const Bit& b : bits) f.bits[f.bitCount++] = b;
  return f;
}
constexpr Field CachedBits(uint8_t VADAssetInfo::* m, uint8_t (VADAssetInfo::*load)() const,
                           std::initializer_list<Bit> bits) {
  Field f = Bits(m, bits);
  f.load = load;
  f.cached = true;
  return f;
}
constexpr Field Obsolete(uint32_t since, uint32_t VADAssetInfo::* m) {
  return {.kind = Kind::kObsolete, .since = since, .u32 = m};
}
constexpr Field Bool(uint32_t since, uint8_t VADAssetInfo::* m) {
  return {.kind = Kind::kBool, .since = since, .byte = m};
}
constexpr Field Byte(uint8_t VADAssetInfo::* m) { return {.kind = Kind::kByte, .byte = m}; }
constexpr Field Int32(int32_t VADAssetInfo::* m, uint32_t since = kOldestVersion) {
  return {.kind = Kind::kInt32, .since = since, .int32 = m};
}
constexpr Field Float(float VADAssetInfo::* m) { return {.kind = Kind::kFloat, .real = m}; }
constexpr Field Int64(int64_t VADAssetInfo::* m) { return {.kind = Kind::kInt64, .int64 = m}; }

using R = VADAssetInfo;

// In file order.
constexpr Field kFields[] = {
    Kuid(&R::kuid),
    SharedText(&R::categoryClasses),
    Text(&R::name),
    SharedText(&R::regionList),
    SharedText(&R::eraList),
    SharedText(&R::keywords),
    Text(&R::editingPath),
    Text(&R::archivePath),
    PText(&R::archiveName),
    Text(&R::localPath),
    Kuid(&R::mapKuid),
    CachedBits(&R::flags, &R::Flags, {{0}, {1}, {2}, {3}, {4}, {5}, {6}, {7, kOldestVersion, true}}),
    CachedBits(&R::stateFlags, &R::StateFlags, {{0, kOldestVersion, true}, {1}, {2}, {3}, {4, 28}, {5}, {6}, {7, 23}}),
    Obsolete(23, &R::obsoleteStamp),
    Bits(&R::permissions, {{2}, {3}, {4}, {0, 29}, {1, 29}}),
    Bool(33, &R::hasScripts),
    Int32(&R::sizeOnDisk),
    Float(&R::build),
    Byte(&R::localRating),
    Int64(&R::firstInstalled),
    Int64(&R::lastInstalled),
    SharedText(&R::description),
    Text(&R::secondaryName),
    Int32(&R::contentHash, 21),
};
constexpr std::size_t kFieldCount = std::size(kFields);

constexpr bool IsText(Kind kind) { return kind == Kind::kText || kind == Kind::kSharedText || kind == Kind::kPText; }

// Bytes the item takes in version v, less a text's own bytes.
constexpr std::size_t FixedBytes(const Field& f, uint32_t v) {
  if (v < f.since) return 0;
  switch (f.kind) {
    case Kind::kKuid:
    case Kind::kInt64: return 8;
    case Kind::kText:
    case Kind::kSharedText:
    case Kind::kPText:
    case Kind::kInt32:
    case Kind::kFloat: return 4;
    case Kind::kObsolete:
    case Kind::kBool:
    case Kind::kByte: return 1;
    case Kind::kBits: {
      std::size_t n = 0;
      for (uint8_t i = 0; i < f.bitCount; ++i) n += v >= f.bits[i].since ? 1 : 0;
      return n;
    }
  }
  return 0;
}

constexpr std::size_t FixedBytes(uint32_t v) {
  std::size_t n = 0;
  for (const Field& f : kFields) n += FixedBytes(f, v);
  return n;
}

// Every item that needs the archive path comes after it, so a check knows
// whether the path is set when it meets the item.
constexpr bool ArchivePathFirst() {
  bool seen = false;
  for (const Field& f : kFields) {
    if (f.text == &R::archivePath) seen = true;
    for (uint8_t i = 0; i < f.bitCount; ++i)
      if (f.bits[i].needsArchive && !seen) return false;
  }
  return seen;
}

static_assert(kFields[0].kind == Kind::kKuid && kFields[0].kuid == &R::kuid, "a record starts with its KUID");
static_assert(ArchivePathFirst());
static_assert(FixedBytes(kOldestVersion) == kMinRecordBytes, "the oldest version's empty record is the smallest");

// ---- passing over a record ----
// A version's items as runs of fixed-width bytes, each followed by one text:
// a record is passed over with a step per text.
struct SkipPlan {
  uint8_t texts = 0;
  std::array<uint16_t, kFieldCount> gap{};  // bytes before each text's length
  uint16_t tail = 0;                        // bytes after the last text
};

constexpr SkipPlan PlanFor(uint32_t v) {
  SkipPlan plan;
  std::size_t run = 0;
  for (std::size_t i = 1; i < kFieldCount; ++i) {
    const Field& f = kFields[i];
    if (v < f.since) continue;
    if (IsText(f.kind)) {
      plan.gap[plan.texts++] = static_cast<uint16_t>(run);
      run = 0;
    } else {
      run += FixedBytes(f, v);
    }
  }
  plan.tail = static_cast<uint16_t>(run);
  return plan;
}

constexpr auto kPlans = [] {
  std::array<SkipPlan, kVersion - kOldestVersion + 1> plans{};
  for (uint32_t v = kOldestVersion; v <= kVersion; ++v) plans[v - kOldestVersion] = PlanFor(v);
  return plans;
}();

StoredKuid NullStoredKuid() {
  uint32_t packed, contentWord;
  KUID::Null().Pack(packed, contentWord);
  return uint64_t{packed} << 32 | contentWord;
}

bool TakeKuid(RecordReader& in, StoredKuid& kuid) {
  const uint8_t* p = in.Raw(8);
  if (!p) return false;
  kuid = uint64_t{Vak::GetLE32(p + 4)} << 32 | Vak::GetLE32(p);
  return true;
}

// ---- running the table ----

// f(row) for each row of the table, the row a compile-time constant: a
// record's walk is straight code, as if written out by hand.
template <typename F, std::size_t... I>
[[gnu::always_inline]] inline void ForEachField(F&& f, std::index_sequence<I...>) {
  (f(std::integral_constant<std::size_t, I>{}), ...);
}
template <typename F> [[gnu::always_inline]] inline void ForEachField(F&& f) {
  ForEachField(f, std::make_index_sequence<kFieldCount>{});
}

// Whether a word holds a zero byte.
constexpr bool WordHasZero(uint64_t w) {
  return ((w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull) != 0;
}

// Whether the `n` bytes at `p` hold a zero, a word at a time: most texts
// are a few words long, where a call to memchr costs more than the search.
// The 8 bytes before `p` must be readable: a stored text follows its length
// and, in a record, the KUID, so a short text is read as the one word that
// ends where it ends, the bytes before it masked off.
[[gnu::always_inline]] inline bool HasZero(const uint8_t* p, std::size_t n) {
  if (n == 0) return false;
  if (n < 8) {
    const uint64_t before = (uint64_t{1} << (8 * (8 - n))) - 1;
    return WordHasZero(Vak::GetLE64(p + n - 8) | before);
  }
  std::size_t at = 0;
  for (; at + 8 <= n; at += 8)
    if (WordHasZero(Vak::GetLE64(p + at))) return true;
  return at < n && WordHasZero(Vak::GetLE64(p + n - 8));
}

// `empty`, when given, tells whether the text reads as empty.
[[gnu::always_inline]] inline void CheckString(RecordReader& in, bool& same, bool* empty) {
  const uint32_t n = in.U32();
  const uint8_t* p = in.Raw(n);
  if (!in.Ok()) return;
  const bool cut = n >= 0x10000 || HasZero(p, n);
  if (cut) same = false;
  if (empty) *empty = n == 0 || cut;
}

[[gnu::always_inline]] inline void CheckPString(RecordReader& in, bool& same) {
  const uint32_t n = in.U32();
  const uint8_t* p = in.Raw(n);
  if (!in.Ok() || n == 0) return;
  // Its only zero is its last byte.
  if (n < 2 || n > 0xFFFF || p[n - 1] != 0 || HasZero(p, n - 1)) same = false;
}

} // namespace

void WriteRecord(RecordWriter& out, const VADAssetInfo& r, uint32_t v, uint32_t generation) {
  // The fixed-width items and the lengths, then the texts.
  std::size_t room = FixedBytes(kVersion);
  ForEachField([&](auto i) {
    constexpr Field f = kFields[i];
    if constexpr (f.kind == Kind::kText || f.kind == Kind::kSharedText) room += (r.*f.text).Size();
    else if constexpr (f.kind == Kind::kPText) room += (r.*f.ptext).Length() + 1;
  });
  out.Room(room);
  ForEachField([&](auto i) {
    constexpr Field f = kFields[i];
    if constexpr (f.since > kOldestVersion)
      if (v < f.since) return;
    if constexpr (f.kind == Kind::kKuid) out.Kuid(r.*f.kuid);
    else if constexpr (f.kind == Kind::kText || f.kind == Kind::kSharedText) out.String(r.*f.text);
    else if constexpr (f.kind == Kind::kPText) out.PString(r.*f.ptext);
    else if constexpr (f.kind == Kind::kBits) {
      uint8_t byte;
      if constexpr (f.cached) byte = (r.*f.load)();
      else byte = r.*f.byte;
      for (uint8_t k = 0; k < f.bitCount; ++k)
        if (v >= f.bits[k].since) out.Bool(byte & (1u << f.bits[k].bit));
    } else if constexpr (f.kind == Kind::kObsolete) out.Bool(r.*f.u32 == generation);
    else if constexpr (f.kind == Kind::kBool) out.Bool(r.*f.byte != 0);
    else if constexpr (f.kind == Kind::kByte) out.Byte(r.*f.byte);
    else if constexpr (f.kind == Kind::kInt32) out.U32(static_cast<uint32_t>(r.*f.int32));
    else if constexpr (f.kind == Kind::kFloat) out.Float(r.*f.real);
    else if constexpr (f.kind == Kind::kInt64) out.I64(r.*f.int64);
  });
}

void ReadRecord(RecordReader& in, uint32_t v, uint32_t generation, TextCache& texts, VADAssetInfo& r) {
  ForEachField([&](auto i) {
    constexpr Field f = kFields[i];
    if constexpr (f.since > kOldestVersion)
      if (v < f.since) return;
    if constexpr (f.kind == Kind::kKuid) r.*f.kuid = in.Kuid();
    else if constexpr (f.kind == Kind::kText) in.String(r.*f.text, texts);
    else if constexpr (f.kind == Kind::kSharedText) in.String(r.*f.text, texts, true);
    else if constexpr (f.kind == Kind::kPText) in.PString(r.*f.ptext);
    else if constexpr (f.kind == Kind::kBits) {
      uint8_t byte = r.*f.byte;
      for (uint8_t k = 0; k < f.bitCount; ++k) {
        const Bit bit = f.bits[k];
        if (v < bit.since) continue;
        const auto mask = static_cast<uint8_t>(1u << bit.bit);
        // The archive path is read by now.
        const bool kept = in.Bool() && (!bit.needsArchive || r.HasArchiveLocation());
        byte = static_cast<uint8_t>(kept ? byte | mask : byte & ~mask);
      }
      r.*f.byte = byte;
    } else if constexpr (f.kind == Kind::kObsolete) r.*f.u32 = in.Bool() ? generation : 0;
    else if constexpr (f.kind == Kind::kBool) r.*f.byte = in.Bool() ? 1 : 0;
    else if constexpr (f.kind == Kind::kByte) r.*f.byte = in.Byte();
    else if constexpr (f.kind == Kind::kInt32) r.*f.int32 = static_cast<int32_t>(in.U32());
    else if constexpr (f.kind == Kind::kFloat) r.*f.real = in.Float();
    else if constexpr (f.kind == Kind::kInt64) r.*f.int64 = in.I64();
  });
}

namespace {

// Passes over a record by its plan; `texts(step)` calls step(gap) for each
// text in order, while it succeeds. The texts only need their lengths: one
// offset, kept in a register, each step waiting on the one before. A failed
// walk stops where the first take that did not fit began, as the reader's
// takes would.
template <typename Texts>
[[gnu::always_inline]] inline bool SkipByPlan(RecordReader& from, uint16_t tail, StoredKuid& kuid, Texts&& texts) {
  static const StoredKuid kNull = NullStoredKuid();
  if (!from.Ok()) return false;
  const uint8_t* p = from.Raw(0);
  const std::size_t left = from.Left();
  std::size_t at = 0;
  auto fail = [&] {
    from.Raw(at);
    from.Raw(left + 1);
    return false;
  };
  if (left < 8) return fail();
  kuid = uint64_t{Vak::GetLE32(p + 4)} << 32 | Vak::GetLE32(p);
  at = 8;
  bool whole = true;
  auto step = [&](std::size_t gap) __attribute__((always_inline)) {
    if (left - at < gap + 4) {
      // Stopped before the gap or before the length.
      if (gap <= left - at) at += gap;
      return whole = false;
    }
    const uint32_t n = Vak::GetLE32(p + at + gap);
    at += gap + 4;
    if (n > left - at) return whole = false;
    at += n;
    return true;
  };
  texts(step);
  if (!whole || tail > left - at) return fail();
  from.Raw(at + tail);
  return kuid != kNull;
}

constexpr SkipPlan kLatestPlan = kPlans[kVersion - kOldestVersion];

// The version every written file has, its plan unrolled.
template <std::size_t... T> [[gnu::flatten]] bool SkipLatest(RecordReader& from, StoredKuid& kuid, std::index_sequence<T...>) {
  return SkipByPlan(from, kLatestPlan.tail, kuid, [](auto& step) __attribute__((always_inline)) {
    (step(kLatestPlan.gap[T]) && ...);
  });
}

} // namespace

[[gnu::flatten]] bool SkipRecord(RecordReader& from, uint32_t v, StoredKuid& kuid) {
  if (v == kVersion) return SkipLatest(from, kuid, std::make_index_sequence<kLatestPlan.texts>{});
  const SkipPlan& plan = kPlans[v - kOldestVersion];
  return SkipByPlan(from, plan.tail, kuid, [&](auto& step) {
    for (uint8_t t = 0; t < plan.texts && step(plan.gap[t]); ++t) {
    }
  });
}

namespace {

template <typename F, std::size_t... K>
[[gnu::always_inline]] inline void ForEachBit(F&& f, std::index_sequence<K...>) {
  (f(std::integral_constant<std::size_t, K>{}), ...);
}

// The version a check was compiled for; 0 when it is known at run time only.
template <typename Version> constexpr uint32_t kKnownVersion = 0;
template <uint32_t V> constexpr uint32_t kKnownVersion<std::integral_constant<uint32_t, V>> = V;

// `v` a number, or a constant for the written version: the version's tests
// then fold away.
template <typename Version>
[[gnu::always_inline]] inline bool CheckRecordAs(RecordReader& from, Version v, StoredKuid& kuid, bool& same,
                                                 uint32_t& notObsolete, std::size_t* obsolete) {
  static const StoredKuid kNull = NullStoredKuid();
  const std::size_t start = from.Left();
  if (obsolete) *obsolete = 0;
  if (!TakeKuid(from, kuid)) return false;
  // The walk's cursor and answers in locals, kept in registers: through the
  // references, every step would store and load them again.
  RecordReader in = from;
  bool sameHere = same;
  uint32_t unset = 0;
  std::size_t obsoleteAt = 0;
  bool noArchive = false;
  // Every bool byte ORed together: one above 1 shows in the whole. Those
  // kept only with the archive apart.
  uint8_t bools = 0;
  uint8_t archiveBools = 0;
  ForEachField([&](auto i) __attribute__((always_inline)) {
    constexpr Field f = kFields[i];
    if constexpr (i == 0) return;  // the KUID, taken above
    if (v < f.since) return;
    if constexpr (f.kind == Kind::kKuid) in.Raw(8);
    else if constexpr (f.kind == Kind::kText || f.kind == Kind::kSharedText)
      CheckString(in, sameHere, f.text == &R::archivePath ? &noArchive : nullptr);
    else if constexpr (f.kind == Kind::kPText) CheckPString(in, sameHere);
    else if constexpr (f.kind == Kind::kBits && kKnownVersion<Version> != 0) {
      // The version known: the field's bytes taken at once.
      const uint8_t* p = in.Raw(FixedBytes(f, kKnownVersion<Version>));
      if (!p) return;
      ForEachBit(
          [&](auto k) __attribute__((always_inline)) {
            constexpr Bit bit = kFields[i].bits[k];
            if constexpr (bit.since <= kKnownVersion<Version>) {
              const uint8_t b = *p++;
              bools |= b;
              // Read as clear without the archive: written back as 0.
              if constexpr (bit.needsArchive) archiveBools |= b;
            }
          },
          std::make_index_sequence<f.bitCount>{});
    } else if constexpr (f.kind == Kind::kBits) {
      ForEachBit(
          [&](auto k) __attribute__((always_inline)) {
            constexpr Bit bit = kFields[i].bits[k];
            if (v < bit.since) return;
            const uint8_t b = in.Byte();
            bools |= b;
            if constexpr (bit.needsArchive) archiveBools |= b;
          },
          std::make_index_sequence<f.bitCount>{});
    } else if constexpr (f.kind == Kind::kObsolete) {
      obsoleteAt = start - in.Left();
      const uint8_t b = in.Byte();
      bools |= b;
      unset += b == 0 ? 1 : 0;
    } else if constexpr (f.kind == Kind::kBool) bools |= in.Byte();
    else in.Raw(FixedBytes(f, kVersion));
  });
  if (bools > 1 || (noArchive && archiveBools != 0)) sameHere = false;
  from = in;
  same = sameHere;
  notObsolete += unset;
  if (obsolete) *obsolete = obsoleteAt;
  return in.Ok() && kuid != kNull;
}

} // namespace

bool CheckRecord(RecordReader& from, uint32_t v, StoredKuid& kuid, bool& same, uint32_t& notObsolete,
                 std::size_t* obsolete) {
  if (v == kVersion)
    return CheckRecordAs(from, std::integral_constant<uint32_t, kVersion>{}, kuid, same, notObsolete, obsolete);
  return CheckRecordAs(from, v, kuid, same, notObsolete, obsolete);
}

} // namespace vad_file
