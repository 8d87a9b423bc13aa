// The stored record's four walks (write, read, pass over, check) agree on
// every version: where a record ends, where a damaged one fails, and whether
// a read record writes back to its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Vak/Bexlorn/String.h"
#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADDatabaseFile.h"
#include "assetdb/VADRecordFields.h"
#include "tests/assetdb/database/IndexFileSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace vad_file;

constexpr uint32_t kGeneration = 5;

// Every field set, the bits uneven: a bit stored in another's place shows.
VADAssetInfo FullRecord() {
  VADAssetInfo r = indexfile::FullRecord(KUID(414141, 7, 2), "full record", kGeneration);
  r.flags = 0xA5;
  r.stateFlags = 0xD9;
  r.permissions = 0x1B;
  return r;
}

Bytes Write(const VADAssetInfo& r, uint32_t v) {
  Bytes out;
  RecordWriter writer(out);
  WriteRecord(writer, r, v, kGeneration);
  writer.Finish();
  return out;
}

// What each walk made of the bytes: whether it stayed inside them and where
// it stopped.
struct Walk {
  bool ok;
  std::size_t end;
  bool operator==(const Walk&) const = default;
};

Walk Skip(const Bytes& b, uint32_t v, bool* answer = nullptr) {
  RecordReader in(b.data(), b.size());
  StoredKuid kuid = 0;
  const bool sound = SkipRecord(in, v, kuid);
  if (answer) *answer = sound;
  return {in.Ok(), in.Offset(b.data())};
}

Walk Check(const Bytes& b, uint32_t v, bool& same, bool* answer = nullptr) {
  RecordReader in(b.data(), b.size());
  StoredKuid kuid = 0;
  uint32_t notObsolete = 0;
  same = true;
  const bool sound = CheckRecord(in, v, kuid, same, notObsolete);
  if (answer) *answer = sound;
  return {in.Ok(), in.Offset(b.data())};
}

// The record read from the bytes, written again in the same version.
Walk ReadAndWrite(const Bytes& b, uint32_t v, Bytes& again) {
  Vak::StringArena arena;
  TextCache texts(arena);
  VADAssetInfo r;
  RecordReader in(b.data(), b.size());
  ReadRecord(in, v, kGeneration, texts, r);
  again = Write(r, v);
  return {in.Ok(), in.Offset(b.data())};
}

TEST(RecordFieldsTest, EveryVersionsWalksAgreeOnLengthAndBytes) {
  VADAssetInfo empty;
  empty.kuid = KUID(1, 2, 0);
  for (const VADAssetInfo& record : {FullRecord(), empty}) {
    for (uint32_t v = kOldestVersion; v <= kVersion; ++v) {
      SCOPED_TRACE(v);
      const Bytes bytes = Write(record, v);
      // A byte after the record is not taken.
      Bytes padded = bytes;
      padded.push_back(0xEE);
      bool same = false, sound = false;
      EXPECT_EQ(Skip(padded, v, &sound), (Walk{true, bytes.size()}));
      EXPECT_TRUE(sound);
      EXPECT_EQ(Check(padded, v, same, &sound), (Walk{true, bytes.size()}));
      EXPECT_TRUE(sound);
      EXPECT_TRUE(same);
      Bytes again;
      EXPECT_EQ(ReadAndWrite(padded, v, again), (Walk{true, bytes.size()}));
      EXPECT_EQ(again, bytes);
      // Cut anywhere, the record fails in each walk.
      for (std::size_t n = 0; n < bytes.size(); ++n) {
        const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
        ASSERT_FALSE(Skip(cut, v).ok) << n;
        ASSERT_FALSE(Check(cut, v, same).ok) << n;
        ASSERT_FALSE(ReadAndWrite(cut, v, again).ok) << n;
      }
    }
  }
  EXPECT_EQ(Write(empty, kOldestVersion).size(), kMinRecordBytes);
}

// Any byte of a stored record changed: the walks still stop at the same
// place or fail alike, and the check's answer is whether the read record
// writes back to the bytes it came from.
TEST(RecordFieldsTest, ChangedBytesWalkAlikeAndTheCheckForeseesTheWriteBack) {
  VADAssetInfo noArchive = FullRecord();
  noArchive.archivePath = Vak::String();
  noArchive.archiveName = Vak::PString();
  int notSame = 0;
  for (const VADAssetInfo& record : {FullRecord(), noArchive}) {
    for (uint32_t v : {kOldestVersion, 22u, 23u, 28u, 29u, 33u, kVersion}) {
      const Bytes bytes = Write(record, v);
      for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (uint8_t value : {0x00, 0x01, 0x02, 0x80, 0xFF}) {
          Bytes changed = bytes;
          changed[at] = value;
          SCOPED_TRACE(testing::Message() << "v" << v << " byte " << at << " = " << int{value});
          bool same = false, skipSound = false, checkSound = false;
          const Walk skip = Skip(changed, v, &skipSound);
          ASSERT_EQ(Check(changed, v, same, &checkSound), skip);
          ASSERT_EQ(checkSound, skipSound);
          Bytes again;
          ASSERT_EQ(ReadAndWrite(changed, v, again), skip);
          if (!skip.ok) continue;
          const Bytes taken(changed.begin(), changed.begin() + static_cast<std::ptrdiff_t>(skip.end));
          ASSERT_EQ(same, again == taken);
          notSame += same ? 0 : 1;
        }
      }
    }
  }
  // The changes reach the cases that do not write back.
  EXPECT_GT(notSame, 0);
}

// A zero anywhere in a text, of any length, or a lost terminator: the check
// says what writing the read record back gives. The first text sits right
// after the KUID, the plain text in the middle, the terminated one later.
TEST(RecordFieldsTest, TheCheckFindsAZeroAnywhereInATextOfAnyLength) {
  struct Field {
    const char* what;
    char letter;
    void (*set)(VADAssetInfo&, const std::string&);
    bool terminated;
  };
  const Field fields[] = {
      {"first text", 'c', [](VADAssetInfo& r, const std::string& t) { r.categoryClasses = t.c_str(); }, false},
      {"text", 'q', [](VADAssetInfo& r, const std::string& t) { r.name = t.c_str(); }, false},
      {"terminated text", 'z', [](VADAssetInfo& r, const std::string& t) { r.archiveName = Vak::PString(t.c_str()); },
       true},
  };
  for (const Field& field : fields) {
    for (std::size_t length = 1; length <= 40; ++length) {
      VADAssetInfo record = FullRecord();
      const std::string text(length, field.letter);
      field.set(record, text);
      const Bytes bytes = Write(record, kVersion);
      const auto at = static_cast<std::size_t>(
          std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) - bytes.begin());
      ASSERT_LT(at, bytes.size()) << field.what;
      // Each byte of the text made zero, then (terminated) its zero made not.
      for (std::size_t k = 0; k <= length; ++k) {
        if (k == length && !field.terminated) break;
        Bytes changed = bytes;
        changed[at + k] = k == length ? 'x' : 0;
        SCOPED_TRACE(testing::Message() << field.what << ", length " << length << ", byte " << k);
        bool same = false;
        const Walk check = Check(changed, kVersion, same);
        ASSERT_TRUE(check.ok);
        Bytes again;
        ReadAndWrite(changed, kVersion, again);
        EXPECT_FALSE(same);
        EXPECT_NE(again, changed);
      }
      bool same = false;
      Check(bytes, kVersion, same);
      EXPECT_TRUE(same) << field.what << ", length " << length;
    }
  }
}

} // namespace
