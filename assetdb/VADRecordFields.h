#pragma once
// An asset record as the index file stores it, described once: a table of
// its items in file order (VADRecordFields.cpp), each with its kind, the
// first version that holds it and the record member it carries. Writing,
// reading, passing over and checking a record all run that table.
//
// Records are most of the file: they are written to and read from plain
// memory, without a stream call per field, through the cursors below.
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Vak/Bexlorn/ByteOrder.h"
#include "Vak/Bexlorn/PString.h"
#include "Vak/Bexlorn/String.h"
#include "content/KUID.h"

class VADAssetInfo;

namespace vad_file {

// Appends fields to a byte block, in the forms of TStream's helpers. Room
// for a whole record is made before it is written.
class RecordWriter {
public:
  explicit RecordWriter(std::vector<uint8_t>& out) : out_(out) {}

  std::size_t Size() const { return at_; }
  // Cuts the block to what was written; the count. The next record starts
  // the block again.
  std::size_t Finish() {
    out_.resize(at_);
    return Restart();
  }
  // The count; the next record starts the block again, over the room the
  // block has (no new room is zeroed for it).
  std::size_t Restart() {
    const std::size_t n = at_;
    at_ = 0;
    return n;
  }
  void Room(std::size_t n) {
    if (out_.size() - at_ < n) out_.resize(std::max(out_.size() * 2, at_ + n));
  }

  void Byte(uint8_t value) { out_[at_++] = value; }
  void Bool(bool value) { out_[at_++] = value ? 1 : 0; }
  void U32(uint32_t value) {
    Vak::PutLE32(out_.data() + at_, value);
    at_ += 4;
  }
  void I64(int64_t value) {
    Vak::PutLE64(out_.data() + at_, static_cast<uint64_t>(value));
    at_ += 8;
  }
  void Float(float value) { U32(std::bit_cast<uint32_t>(value)); }
  void Kuid(const KUID& kuid) {
    uint32_t packed, contentWord;
    kuid.Pack(packed, contentWord);
    U32(contentWord);
    U32(packed);
  }
  void Bytes(const void* data, std::size_t n) {
    if (n) std::memcpy(out_.data() + at_, data, n);
    at_ += n;
  }
  // Too long a text is stored as the length 0 alone, as TStream stores it.
  void String(const Vak::String& text) {
    const uint32_t length = text.Size();
    if (length >= kMaxStoredString) return U32(0);
    U32(length);
    Bytes(static_cast<const char*>(text), length);
  }
  void PString(const Vak::PString& text) {
    const uint32_t length = text.Length();
    if (length == 0 || length >= kMaxStoredPString) return U32(0);
    U32(length + 1);
    Bytes(text.c_str(), length + 1);
  }

private:
  static constexpr uint32_t kMaxStoredString = 0x10000;
  static constexpr uint32_t kMaxStoredPString = 0xFFFF;
  std::vector<uint8_t>& out_;
  std::size_t at_ = 0;
};

// Texts that many records share (class codes, regions, eras, keywords) are
// made once and shared: the strings copy on write.
class TextCache {
public:
  explicit TextCache(Vak::StringArena& arena) : arena_(arena) {}
  Vak::StringArena& Arena() { return arena_; }
  // A text of `n` stored bytes, as TStream::ReadString makes it (up to its
  // first zero byte).
  Vak::String Get(const uint8_t* p, uint32_t n) {
    const char* text = reinterpret_cast<const char*>(p);
    if (n > kLongest) return arena_.Make(text, n);
    uint32_t hash = 2166136261u;
    for (uint32_t i = 0; i < n; ++i) hash = (hash ^ p[i]) * 16777619u;
    Vak::String& slot = slots_[hash % kSlots];
    if (slot.Size() != n || std::memcmp(static_cast<const char*>(slot), text, n) != 0) slot = arena_.Make(text, n);
    return slot;
  }

private:
  Vak::StringArena& arena_;
  static constexpr uint32_t kLongest = 64;
  static constexpr uint32_t kSlots = 509;
  Vak::String slots_[kSlots];
};

// Reads records from memory. Any read past the end marks the cursor failed
// and takes nothing; the caller checks once per record.
class RecordReader {
public:
  RecordReader(const uint8_t* data, std::size_t size) : p_(data), end_(data + size) {}

  bool Ok() const { return !bad_; }
  std::size_t Left() const { return static_cast<std::size_t>(end_ - p_); }
  std::size_t Offset(const uint8_t* start) const { return static_cast<std::size_t>(p_ - start); }

  uint8_t Byte() { return Take(1) ? p_[-1] : 0; }
  // The next n bytes, taken; null past the end.
  const uint8_t* Raw(std::size_t n) { return Take(n) ? p_ - n : nullptr; }
  bool Bool() { return Byte() != 0; }
  uint32_t U32() { return Take(4) ? Vak::GetLE32(p_ - 4) : 0; }
  int64_t I64() { return Take(8) ? static_cast<int64_t>(Vak::GetLE64(p_ - 8)) : 0; }
  float Float() { return std::bit_cast<float>(U32()); }
  KUID Kuid() {
    if (!Take(8)) return KUID::Null();
    return KUID::Unpack(Vak::GetLE32(p_ - 4), Vak::GetLE32(p_ - 8));
  }
  // The forms of TStream::ReadString and ReadPString: a length of 0 or one
  // too long gives an empty text (the bytes are passed over).
  void String(Vak::String& out, TextCache& texts, bool shared = false) {
    const uint32_t n = U32();
    if (!Ok() || !Take(n)) return;
    if (n == 0 || n >= 0x10000) {
      out = Vak::String();
      return;
    }
    out = shared ? texts.Get(p_ - n, n) : texts.Arena().Make(reinterpret_cast<const char*>(p_ - n), n);
  }
  void PString(Vak::PString& out) {
    const uint32_t n = U32();
    if (!Ok() || !Take(n)) return;
    if (n == 0 || n > 0xFFFF) {
      out = Vak::PString();
      return;
    }
    const char* text = reinterpret_cast<const char*>(p_ - n);
    if (std::memchr(text, 0, n)) {
      out = Vak::PString(text);
      return;
    }
    std::string terminated(text, n);
    out = Vak::PString(terminated.c_str());
  }

private:
  bool Take(std::size_t n) {
    if (bad_ || n > Left()) {
      bad_ = true;
      return false;
    }
    p_ += n;
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
  bool bad_ = false;
};

// A stored KUID as one number: equal numbers, equal KUIDs.
using StoredKuid = uint64_t;

// The record as version `v` stores it. The obsolete answer is stored as set
// when the record's stamp is `generation`.
void WriteRecord(RecordWriter& out, const VADAssetInfo& r, uint32_t v, uint32_t generation);
// Items absent from version `v` keep the record's values (a new record's,
// for the records a load makes). A set obsolete answer stamps `generation`.
// The bytes are checked first (SkipRecord): a cut record reads in part.
void ReadRecord(RecordReader& in, uint32_t v, uint32_t generation, TextCache& texts, VADAssetInfo& r);
// Passes over one record without making it, taking its KUID: false where
// ReadRecord would read past the end, and for the null KUID.
bool SkipRecord(RecordReader& in, uint32_t v, StoredKuid& kuid);
// SkipRecord that also clears `same` where writing the record ReadRecord
// makes would not give the stored bytes back (a text that reads shorter or
// empty, a bool byte above 1, an archive bit without the archive), and
// counts in `notObsolete` the records stored with the obsolete answer unset.
// `obsolete`, when given, is set to the offset of the obsolete answer's byte
// from the record's start (0 where the version has none).
bool CheckRecord(RecordReader& in, uint32_t v, StoredKuid& kuid, bool& same, uint32_t& notObsolete,
                 std::size_t* obsolete = nullptr);

} // namespace vad_file
