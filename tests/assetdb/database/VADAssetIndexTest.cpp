/*
 * Tests the global asset index gVadAssetIndex and its VADAssetInfo records on top of IndexFixture,
 * which supplies a scratch root (root_) and the LocalRecord, WriteConfig and Root helpers. The
 * tests cover record defaults and block allocation, merging locations on Add, display-name
 * sorting, hash-table growth, and the two KUID tables. TableA and TableB hold obsolete links and
 * drive resolution. Further tests cover dependency answers cached in each record's state flags,
 * dirty flags with the one-time demotion of assets.tdx, and Clear. Many checks read cached bits
 * back through StateFlags after Refresh, Insert or RaiseObsoleteGeneration, so the order of calls
 * inside each test is part of what is checked.
 */
#include "assetdb/VADAssetIndex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "assetdb/PersistentRecordList.h"
#include "assetdb/SharedLock.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADLog.h"
#include "assetdb/VADDependencyTable.h"
#include "assetdb/VADServices.h"
#include "tests/assetdb/database/IndexFixture.h"
#include "tests/assetdb/database/QuietNetwork.h"

namespace {

using Vak::PString;

// Converts a list to a set of short-text keys so tests can compare contents regardless of order. A
// set collapses duplicates, so a test that also cares about repeats must check Count separately,
// as KuidFamily does.
std::set<std::string> Keys(const KUIDList& list) {
  std::set<std::string> out;
  // Short text leaves out a zero version: KUID(11, 4, 0) prints as "11:4", while KUID(12, 1, 1)
  // prints as "12:1:1".
  for (const KUID& kuid : list) out.insert(kuid.ToShortText().operator const char*());
  return out;
}

// Same conversion for the keys of a KuidTable, read through EntriesByKey. Targets are ignored, so
// tests that care about targets check them separately.
std::set<std::string> KeysOf(const KuidTable& table) {
  std::set<std::string> out;
  for (const KuidTable::Entry& entry : table.EntriesByKey()) out.insert(entry.key.ToShortText().operator const char*());
  return out;
}

class VADAssetIndexTest : public IndexFixture {};

// Pins the defaults of a default-constructed record and the starting values of the index. 4093 is
// also the bucket count that Clear restores in the growth test.
TEST_F(VADAssetIndexTest, NewRecordsAndTheIndexStartAsDescribed) {
  const VADAssetInfo record;
  EXPECT_TRUE(record.kuid.IsNull());
  EXPECT_TRUE(record.mapKuid.IsNull());
  // -1 matches what ComputeSize reports for a record with no location.
  EXPECT_EQ(record.sizeOnDisk, -1);
  EXPECT_EQ(record.localRating, 255);
  EXPECT_EQ(record.permissions, 0x1C);
  // OR-ing the three fields lets one check require all of them to be zero.
  EXPECT_EQ(record.flags | record.stateFlags | record.hasScripts, 0);
  EXPECT_EQ(record.build, 0.0f);
  EXPECT_EQ(gVadAssetIndex.latestBuild, 38841u);
  EXPECT_EQ(gVadAssetIndex.indexBuild, 38841u);
  EXPECT_EQ(gVadAssetIndex.BucketCount(), 4093u);
}

// `delete` of a record does not compile: a record of a block is no
// allocation of its own.
template <typename T> constexpr bool kDeletable = requires(T* p) { delete p; };
static_assert(!kDeletable<VADAssetInfo>);
// KUID serves as a control, proving that the concept can be true, so the assertion above really
// checks the record type.
static_assert(kDeletable<KUID>);

// Records made in one block are freed one by one, in any order; a copy of
// one is a record of its own.
TEST(VADAssetInfoBlockTest, RecordsOfABlockAndTheirCopiesAreFreedOneByOne) {
  // Three records share one allocation, yet each must be released through Free on its own.
  VADAssetInfo* block = VADAssetInfo::MakeBlock(3);
  for (int i = 0; i < 3; ++i) {
    block[i].kuid = KUID(7, i + 1, 0);
    block[i].name = ("record " + std::to_string(i)).c_str();
  }
  // Make copies one block record into a separate record, which must outlive the block records
  // freed below.
  auto* copy = VADAssetInfo::Make(block[1]);
  VADAssetInfo assigned;
  assigned = block[2];
  // Frees slot 1 and then slot 0, out of order, while slot 2 is still live.
  for (int i : {1, 0}) VADAssetInfo::Free(&block[i]);
  EXPECT_EQ(std::string(copy->name), "record 1");
  VADAssetInfo::Free(copy);
  // `assigned` holds its own copy of slot 2, so a fresh record made from it must keep the name
  // after slot 2 is freed.
  auto* again = VADAssetInfo::Make(assigned);
  VADAssetInfo::Free(&block[2]);
  EXPECT_EQ(std::string(again->name), "record 2");
  VADAssetInfo::Free(again);
  // A zero-length block yields nullptr, and Free accepts nullptr.
  EXPECT_EQ(VADAssetInfo::MakeBlock(0), nullptr);
  VADAssetInfo::Free(nullptr);
}

// Add must refuse a null KUID without side effects, and it merges a second record with the same
// KUID into the stored one instead of adding a duplicate.
TEST_F(VADAssetIndexTest, AddRefusesTheNullKuidAndMergesLocations) {
  VADAssetInfo null;
  EXPECT_FALSE(gVadAssetIndex.Add(null));
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 0u);
  EXPECT_EQ(gVadAssetIndex.DirtyFlags(), 0u) << "a refused record changes nothing";

  const KUID kuid(42, 7, 0);
  // LocalRecord stores the folder under the "local\\" prefix, as the check of localPath below
  // shows.
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(kuid, "hash-01\\a")));
  VADAssetInfo editing;
  editing.kuid = kuid;
  editing.editingPath = "editing\\a";
  editing.flags = VADAssetInfo::kDownloadStation | VADAssetInfo::kInArchiveKnown;
  // The merge keeps the existing local folder and adds the editing path and flags. RecordCount
  // stays at 1.
  EXPECT_TRUE(gVadAssetIndex.Add(editing));
  // The pointer returned by Find stays valid across the later Adds of the same KUID, so the checks
  // further down read the same stored record.
  VADAssetInfo* stored = gVadAssetIndex.Find(kuid);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(stored->localPath, "local\\hash-01\\a");
  EXPECT_STREQ(stored->editingPath, "editing\\a");
  EXPECT_EQ(stored->Flags() & VADAssetInfo::kDownloadStation, VADAssetInfo::kDownloadStation);
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 1u);

  // The same folder written with the other separator is no conflict.
  EXPECT_TRUE(gVadAssetIndex.Add(LocalRecord(kuid, "HASH-01/a")));
  // A different local folder for the same KUID is a conflict: Add returns false and the stored
  // path is left as it was.
  EXPECT_FALSE(gVadAssetIndex.Add(LocalRecord(kuid, "hash-01\\b")));
  EXPECT_STREQ(stored->localPath, "local\\hash-01\\a");

  VADAssetInfo archived;
  archived.kuid = kuid;
  archived.archiveName = PString("base");
  archived.archivePath = "a";
  archived.flags = VADAssetInfo::kArchiveHeld;
  archived.stateFlags = VADAssetInfo::kBuiltIn;
  // Clears kInArchiveKnown on the stored record first, so the check after the archive merge sees
  // whether the merge itself turned that bit on.
  stored->UpdateFlags(0, VADAssetInfo::kInArchiveKnown);
  // Merging an archived record brings over the archive name, kArchiveHeld and the built-in state.
  EXPECT_TRUE(gVadAssetIndex.Add(archived));
  EXPECT_EQ(stored->archiveName, PString("base"));
  EXPECT_EQ(stored->Flags() & (VADAssetInfo::kArchiveHeld | VADAssetInfo::kInArchiveKnown), VADAssetInfo::kArchiveHeld);
  EXPECT_TRUE(stored->IsBuiltIn());
}

// Insert, unlike Add, returns the stored record. Archive-related bits survive only when the record
// has a non-empty archive path.
TEST_F(VADAssetIndexTest, ArchiveBitsNeedAnArchivePath) {
  struct Case {
    const char* archivePath;
    uint8_t expectedFlags;
    uint8_t expectedState;
  };
  // With an empty archive path, the stored flags and state differ from the "folder" case. The
  // table pins both outcomes.
  const Case cases[] = {{"", 0x01, 0x00}, {"folder", 0x81, 0x01}};
  int content = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.archivePath);
    VADAssetInfo record;
    // content++ gives each case its own KUID, so the cases do not merge into one record.
    record.kuid = KUID(5, content++, 0);
    record.archivePath = c.archivePath;
    // The archive name is set only when the path's first character is not the terminator.
    if (*c.archivePath) record.archiveName = PString("base");
    record.flags = VADAssetInfo::kArchiveHeld | VADAssetInfo::kFavourite;
    record.stateFlags = VADAssetInfo::kBuiltIn;
    VADAssetInfo* stored = gVadAssetIndex.Insert(record);
    EXPECT_EQ(stored->Flags(), c.expectedFlags);
    EXPECT_EQ(stored->StateFlags(), c.expectedState);
  }
}

// Location setters take full paths under the root and store them relative to it with backslashes.
// For example, Root("local/hash-0A/content1/") is stored as "local\\hash-0A\\content1", dropping
// the trailing separator, and GetLocalFolder rebuilds the full path.
TEST_F(VADAssetIndexTest, RecordLocationsAndTheirClears) {
  VADAssetInfo record;
  EXPECT_TRUE(record.SetLocalFolder(Root("local/hash-0A/content1/").c_str()));
  EXPECT_STREQ(record.localPath, "local\\hash-0A\\content1");
  EXPECT_STREQ(record.GetLocalFolder(), Root("local/hash-0A/content1").c_str());
  // Both a path outside the root and one that climbs out through ".." are refused, and localPath
  // keeps its earlier value.
  EXPECT_FALSE(record.SetLocalFolder("/elsewhere/local/x")) << "outside the root";
  EXPECT_FALSE(record.SetLocalFolder((Root("") + "/../x").c_str()));
  EXPECT_STREQ(record.localPath, "local\\hash-0A\\content1");

  EXPECT_TRUE(record.SetEditingFolder(Root("editing/e1").c_str()));
  EXPECT_STREQ(record.editingPath, "editing\\e1");
  // By this point both install times have been stamped with non-zero values.
  EXPECT_NE(record.lastInstalled, 0);
  EXPECT_NE(record.firstInstalled, 0);

  record.archiveName = PString("base");
  record.archivePath = "x";
  record.flags = VADAssetInfo::kArchiveHeld;
  record.stateFlags = VADAssetInfo::kBuiltIn | VADAssetInfo::kFaulty;
  record.contentHash = 9;
  // ClearArchiveLocation drops the archive name, every flag and the built-in state, but keeps
  // kFaulty and the content hash.
  record.ClearArchiveLocation();
  EXPECT_TRUE(record.archiveName.IsNull());
  EXPECT_EQ(record.flags, 0);
  EXPECT_EQ(record.stateFlags, VADAssetInfo::kFaulty);
  EXPECT_EQ(record.contentHash, 9) << "the local folder keeps its hash";
  // ClearLocalFolder, by contrast, resets the content hash to 0.
  record.ClearLocalFolder();
  EXPECT_EQ(record.contentHash, 0);

  struct Legacy {
    const char* local;
    const char* archive;
    const char* expectedArchivePath;
    const char* expectedLocal;
  };
  // FixLegacyLocalPath moves "local\\abc" into archivePath "abc" with archiveName "local" when no
  // archive path exists. A bare "local\\" is left alone, and an existing archive path leaves both
  // fields untouched.
  const Legacy legacy[] = {
      {"local\\abc", "", "abc", ""},
      {"local\\", "", "", "local\\"},  // six characters: kept
      {"local\\abc", "kept", "kept", "local\\abc"},
  };
  for (const Legacy& c : legacy) {
    SCOPED_TRACE(c.local);
    VADAssetInfo r;
    r.localPath = c.local;
    r.archivePath = c.archive;
    r.FixLegacyLocalPath();
    EXPECT_STREQ(r.archivePath, c.expectedArchivePath);
    EXPECT_STREQ(r.localPath, c.expectedLocal);
    // The archive name is checked only in the case that actually moved a path.
    if (!*c.archive && *c.expectedArchivePath) {
      EXPECT_EQ(r.archiveName, PString("local"));
    }
  }
}

// ComputeSize walks the local folder recursively: 5 bytes in one.bin plus 3 in sub/two.gs gives 8,
// and folder b is not included.
TEST_F(VADAssetIndexTest, ComputeSizeAndScriptsWalkTheFolder) {
  root_.WriteFile("local/a/one.bin", "12345");
  root_.WriteFile("local/a/sub/two.gs", "123");
  root_.WriteFile("local/b/x.txt", "1");
  VADAssetInfo record = LocalRecord(KUID(1, 1, 0), "a");
  EXPECT_EQ(record.ComputeSize(), 8);
  // The .gs file sits one level down, so the script search must descend into subfolders. Folder b
  // holds only a .txt file.
  EXPECT_TRUE(VADFolderHasScripts(PString(), record.GetLocalFolder()));
  record = LocalRecord(KUID(1, 2, 0), "b");
  EXPECT_FALSE(VADFolderHasScripts(PString(), record.GetLocalFolder()));

  VADAssetInfo nowhere;
  // With no location, the size is -1 and the content hash is 1. Marking the record built-in turns
  // the size into 0.
  EXPECT_EQ(nowhere.ComputeSize(), -1);
  EXPECT_EQ(nowhere.ComputeContentHash(), 1u);
  nowhere.stateFlags = VADAssetInfo::kBuiltIn;
  EXPECT_EQ(nowhere.ComputeSize(), 0);
}

// Names compare without regard to case, and a name that is a prefix of another comes first: "ab" <
// "abc" < "ABD".
TEST_F(VADAssetIndexTest, DisplayNameOrderIgnoresCaseAndPutsPrefixesFirst) {
  const char* names[] = {"ABD", "abc", "ab"};
  int content = 1;
  for (const char* name : names) {
    VADAssetInfo record;
    record.kuid = KUID(9, content++, 0);
    record.name = name;
    gVadAssetIndex.Insert(record);
  }
  gVadAssetIndex.SortByName();
  ASSERT_EQ(gVadAssetIndex.RecordCount(), 3u);
  EXPECT_STREQ(gVadAssetIndex.SortedAt(0)->name, "ab");
  EXPECT_STREQ(gVadAssetIndex.SortedAt(1)->name, "abc");
  EXPECT_STREQ(gVadAssetIndex.SortedAt(2)->name, "ABD");
}

// Names that differ only past their first 8 or 16 bytes, or end right
// there, names with bytes above 0x7F and the empty name, inserted in
// several orders, come out in one order.
TEST_F(VADAssetIndexTest, DisplayNameOrderAcrossLongSharedPrefixes) {
  // The expected order puts the empty name first and the name starting with a byte above 0x7F
  // last, after "zebra". Entries that differ only in letter case keep their relative order by the
  // later bytes.
  const std::vector<std::string> expected = {
      "",
      "abcdefg",
      "abcdefgh",
      "abcdefgH\x01",
      "ABCDEFGHI",
      "abcdefghijklmno",
      "abcdefghijklmnop",
      "abcdefghijklmnoP1",
      "abcdefghijklmnopq",
      "abcdefghijklmnopq long tail a",
      "ABCDEFGHIJKLMNOPQ LONG TAIL B",
      "zebra",
      "\xE9t\xE9",
  };
  // Three insertion orders are used: reversed, shuffled and already sorted. Each must produce the
  // same sorted result.
  const std::vector<std::vector<int>> orders = {
      {12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
      {5, 0, 12, 3, 9, 1, 7, 11, 2, 10, 4, 8, 6},
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12},
  };
  for (const auto& order : orders) {
    // Clear between orders, so each pass starts with an empty index and KUID content numbers start
    // again at 1.
    gVadAssetIndex.Clear();
    int content = 1;
    for (int at : order) {
      VADAssetInfo record;
      record.kuid = KUID(9, content++, 0);
      // Half of them sort by the second name.
      if (at % 2) {
        record.name = "unused";
        record.secondaryName = expected[at].c_str();
      } else {
        record.name = expected[at].c_str();
      }
      gVadAssetIndex.Insert(record);
    }
    gVadAssetIndex.SortByName();
    ASSERT_EQ(gVadAssetIndex.RecordCount(), expected.size());
    for (uint32_t i = 0; i < expected.size(); ++i)
      EXPECT_EQ(std::string(gVadAssetIndex.SortedAt(i)->DisplayName()), expected[i]) << "at " << i;
  }
}

// The sort's quick path (a sorted run and a few records out of place) and
// its fall-back must both give the full order.
TEST_F(VADAssetIndexTest, SortByNameAfterFewOrManyChanges) {
  // Reference key for the order check: lowercases ASCII letters only and leaves every other byte
  // unchanged.
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  };
  auto expectSorted = [&](const char* label) {
    SCOPED_TRACE(label);
    // Checks only adjacent pairs, which is enough for a non-decreasing order.
    for (uint32_t i = 1; i < gVadAssetIndex.RecordCount(); ++i)
      ASSERT_LE(lower(gVadAssetIndex.SortedAt(i - 1)->DisplayName().operator const char*()),
                lower(gVadAssetIndex.SortedAt(i)->DisplayName().operator const char*()))
          << "at " << i;
  };
  uint32_t seed = 12345;
  // A linear congruential generator with a fixed seed, so the names are the same on every run. The
  // unsigned arithmetic wraps on purpose.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  int content = 1;
  auto add = [&](const std::string& name, const char* secondary = "") {
    VADAssetInfo record;
    record.kuid = KUID(3, content++, 0);
    record.name = name.c_str();
    record.secondaryName = secondary;
    gVadAssetIndex.Insert(record);
  };
  // 600 names drawn from 100000 values; repeats are possible and must still sort.
  for (int i = 0; i < 600; ++i) add("Name " + std::to_string(next() % 100000));
  gVadAssetIndex.SortByName();
  expectSorted("from scratch");

  add("aaa first");
  add("zzz last");
  add("Name 5");
  // This record sorts by its secondary name, "Name 50000", not by "ignored".
  add("ignored", "Name 50000");
  gVadAssetIndex.SortByName();
  expectSorted("a few appended");
  EXPECT_STREQ(gVadAssetIndex.SortedAt(0)->name, "aaa first");
  EXPECT_STREQ(gVadAssetIndex.SortedAt(gVadAssetIndex.RecordCount() - 1)->name, "zzz last");

  // Renames a record in place through the pointer from SortedAt, without telling the index. The
  // next SortByName must still move it to the front.
  gVadAssetIndex.SortedAt(300)->name = "AA renamed";
  gVadAssetIndex.SortByName();
  expectSorted("one renamed in the middle");
  EXPECT_STREQ(gVadAssetIndex.SortedAt(0)->name, "AA renamed");

  // 200 more names are appended at once before re-sorting.
  for (int i = 0; i < 200; ++i) add("Late " + std::to_string(next() % 1000));
  gVadAssetIndex.SortByName();
  expectSorted("many appended");
}

// RecordAt(n) must return the nth record of the Records() iteration, and nullptr one past the end.
TEST_F(VADAssetIndexTest, RecordAtWalksTheListInOrder) {
  for (int i = 0; i < 1500; ++i) {
    VADAssetInfo record;
    record.kuid = KUID(4, i + 1, 0);
    gVadAssetIndex.Insert(record);
  }
  std::vector<VADAssetInfo*> order;
  for (VADAssetInfo* record : gVadAssetIndex.Records()) order.push_back(record);
  for (uint64_t n = 0; n < order.size(); ++n) ASSERT_EQ(gVadAssetIndex.RecordAt(n), order[n]) << n;
  // order.size() is one past the last record, so the answer is nullptr.
  EXPECT_EQ(gVadAssetIndex.RecordAt(order.size()), nullptr);
  EXPECT_EQ(gVadAssetIndex.RecordAt(7), order[7]) << "going back starts over";
  EXPECT_EQ(gVadAssetIndex.RecordAt(1400), order[1400]);
  // Removing record 1401 shifts every later position down by one, so a cursor kept from the
  // earlier walk would point at the wrong record.
  gVadAssetIndex.Remove(order[1401]->kuid);
  order.clear();
  for (VADAssetInfo* record : gVadAssetIndex.Records()) order.push_back(record);
  EXPECT_EQ(gVadAssetIndex.RecordAt(1401), order[1401]) << "a change forgets the cursor";
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 1499u);
}

TEST_F(VADAssetIndexTest, TheTableGrowsAndStillFindsEveryRecord) {
  // Inserts 50 records more than 4093 buckets can hold at kMaxRecordsPerBucket each, which forces
  // the table to grow. KUID(i % 7, i, 0) spreads the keys over seven users.
  const int count = 4093 * VADAssetIndex::kMaxRecordsPerBucket + 50;
  for (int i = 0; i < count; ++i) {
    VADAssetInfo record;
    record.kuid = KUID(i % 7, i, 0);
    gVadAssetIndex.Insert(record);
  }
  EXPECT_GT(gVadAssetIndex.BucketCount(), 4093u);
  for (int i = 0; i < count; ++i) ASSERT_NE(gVadAssetIndex.Find(KUID(i % 7, i, 0)), nullptr) << i;
  // count + 1 was never used as a content number, so the lookup must miss.
  EXPECT_EQ(gVadAssetIndex.Find(KUID(1, count + 1, 0)), nullptr);
  // Clear shrinks the table back to its starting bucket count.
  gVadAssetIndex.Clear();
  EXPECT_EQ(gVadAssetIndex.BucketCount(), 4093u);
}

// IsObsolete caches its answer together with the generation. A TableA entry for the record's KUID
// changes the answer only after RaiseObsoleteGeneration, and removing the entry takes effect only
// after the next raise.
TEST_F(VADAssetIndexTest, IsObsoleteRecomputesOnlyAfterTheGenerationMoves) {
  VADAssetInfo* record = gVadAssetIndex.Insert(LocalRecord(KUID(10, 1, 0), "a"));
  EXPECT_FALSE(record->IsObsolete());
  ASSERT_TRUE(gVadAssetIndex.TableA().Insert(KUID(10, 1, 0), KUID(10, 1, 1)));
  EXPECT_FALSE(record->IsObsolete()) << "the cached answer holds until the generation moves";
  gVadAssetIndex.RaiseObsoleteGeneration();
  EXPECT_TRUE(record->IsObsolete());
  gVadAssetIndex.TableA().RemoveByKey(KUID(10, 1, 0));
  EXPECT_TRUE(record->IsObsolete());
  gVadAssetIndex.RaiseObsoleteGeneration();
  EXPECT_FALSE(record->IsObsolete());
}

// A TableB entry keyed by the record's KUID makes the record not up to date, and
// ResolveThroughTableB returns that entry's target.
TEST_F(VADAssetIndexTest, UpToDateAndResolving) {
  VADAssetInfo* record = gVadAssetIndex.Insert(LocalRecord(KUID(11, 1, 0), "a"));
  EXPECT_TRUE(record->IsUpToDate());
  gVadAssetIndex.TableB().Insert(KUID(11, 1, 0), KUID(11, 1, 1));
  EXPECT_FALSE(record->IsUpToDate());
  EXPECT_EQ(gVadAssetIndex.ResolveThroughTableB(KUID(11, 1, 0)), KUID(11, 1, 1));

  gVadAssetIndex.TableA().Insert(KUID(11, 2, 0), KUID(11, 3, 0));
  // VADResolveKuid follows TableA: a mapped KUID gives its target, an unmapped one comes back
  // unchanged, and the null KUID stays null.
  EXPECT_EQ(VADResolveKuid(KUID(11, 2, 0)), KUID(11, 3, 0));
  EXPECT_EQ(VADResolveKuid(KUID(11, 9, 0)), KUID(11, 9, 0));
  EXPECT_TRUE(VADResolveKuid(KUID::Null()).IsNull());
  KUIDList list;
  list.Append(KUID(11, 2, 0));
  list.Append(KUID(11, 4, 0));
  // Resolves the list in place: 11:2 becomes 11:3, and 11:4 has no entry so it stays.
  gVadAssetIndex.ResolveKuidList(list);
  EXPECT_EQ(Keys(list), (std::set<std::string>{"11:3", "11:4"}));
}

// The family of 12:1 includes itself, the other key that maps to the same TableB target (12:1:1),
// and that target (12:1:2).
TEST_F(VADAssetIndexTest, KuidFamily) {
  const KUID target(12, 1, 2);
  gVadAssetIndex.TableB().Insert(KUID(12, 1, 0), target);
  gVadAssetIndex.TableB().Insert(KUID(12, 1, 1), target);
  KUIDList family;
  gVadAssetIndex.CollectKuidFamily(KUID(12, 1, 0), family);
  EXPECT_EQ(Keys(family), (std::set<std::string>{"12:1", "12:1:1", "12:1:2"}));
  EXPECT_EQ(family.Count(), 3u) << "each KUID once";
  KUIDList alone;
  // A KUID with no TableB entries has a family of just itself.
  gVadAssetIndex.CollectKuidFamily(KUID(12, 5, 0), alone);
  EXPECT_EQ(Keys(alone), (std::set<std::string>{"12:5"}));
}

// The rules that pick the obsolete links of a record's config.
TEST_F(VADAssetIndexTest, ObsoleteLinksOfTheConfig) {
  // Each case pairs a record KUID, its config's obsolete-table lines, flags, build and kind of
  // location with the expected TableB keys. alsoTableA says whether TableA must get the same keys.
  struct Case {
    const char* label;
    KUID kuid;
    const char* table;  // the config's obsolete-table lines
    uint8_t flags;
    const char* build;
    bool installed;
    std::set<std::string> tableB;
    bool alsoTableA;
  };
  // Line a names the record's own asset at another version, b names another user, and c and d
  // repeat the same KUID, so 100:6 must be added only once.
  const char* mixed = "a <kuid2:100:5:7>\n b <kuid:200:1>\n c <kuid:100:6>\n d <kuid:100:6>\n";
  const Case cases[] = {
      {"same asset dropped, other users dropped, earlier versions added", KUID(100, 5, 3), mixed, 0x02, "3.1", true,
       {"100:5", "100:5:1", "100:5:2", "100:6"}, true},
      {"a negative user keeps other users and has no versions", KUID(-5, 5, 127), "a <kuid:200:1>\n b <kuid:-5:5>\n",
       0x02, "2.0", true, {"200:1"}, true},
      {"a user above the range has no earlier versions", KUID(0x2000000, 5, 2), "a <kuid:7:1>\n", 0x02, "2.0", true,
       {}, true},
      {"not locally enabled: table B only", KUID(100, 5, 1), mixed, 0x00, "2.0", true, {"100:5", "100:6"}, false},
      {"a build above 3.10: table B only", KUID(100, 5, 1), mixed, 0x02, "3.2", true, {"100:5", "100:6"}, false},
      {"no archive or local folder: table B only", KUID(100, 5, 1), mixed, 0x02, "2.0", false, {"100:5", "100:6"},
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    gVadAssetIndex.Clear();
    const std::string folder = "case" + std::to_string(n++);
    // The config's own kuid line is 1:1, so the record's identity comes from source.kuid and not
    // from the file.
    WriteConfig((c.installed ? "local/" : "editing/") + folder,
                std::string("kuid <kuid:1:1>\nobsolete-table\n{\n") + c.table + "}\n");
    VADAssetInfo source;
    source.kuid = c.kuid;
    source.flags = c.flags;
    // The build text is parsed to a float, so "3.1", "3.2" and "2.0" select the cases by build.
    source.build = std::stof(c.build);
    if (c.installed) {
      source.localPath = ("local\\" + folder).c_str();
    } else {
      source.editingPath = ("editing\\" + folder).c_str();
    }
    VADAssetInfo* record = gVadAssetIndex.Insert(source);
    const uint32_t generation = gVadAssetIndex.ObsoleteGeneration();
    gVadAssetIndex.AddObsoleteLinks(*record);
    // Each call raises the obsolete generation, whatever the case.
    EXPECT_GT(gVadAssetIndex.ObsoleteGeneration(), generation);
    EXPECT_EQ(KeysOf(gVadAssetIndex.TableB()), c.tableB);
    EXPECT_EQ(KeysOf(gVadAssetIndex.TableA()), c.alsoTableA ? c.tableB : std::set<std::string>{});
    // Every link added points from a replaced KUID to the record itself.
    for (const KuidTable::Entry& entry : gVadAssetIndex.TableB().EntriesByKey()) EXPECT_EQ(entry.target, c.kuid);
  }
}

// Removing a record's links gives the assets it had taken over their own
// links back.
TEST_F(VADAssetIndexTest, RemovingLinksRestoresThoseOfTheReplacedAssets) {
  // x (20:1) replaces 20:3, and r (20:2) replaces x. After both are added, 20:3 must map directly
  // to r, the last replacement.
  WriteConfig("local/x", "obsolete-table\n{\n a <kuid:20:3>\n}\n");
  WriteConfig("local/r", "obsolete-table\n{\n a <kuid:20:1>\n}\n");
  VADAssetInfo* x = gVadAssetIndex.Insert(LocalRecord(KUID(20, 1, 0), "x"));
  VADAssetInfo* r = gVadAssetIndex.Insert(LocalRecord(KUID(20, 2, 0), "r"));
  gVadAssetIndex.AddObsoleteLinks(*x);
  gVadAssetIndex.AddObsoleteLinks(*r);
  EXPECT_EQ(gVadAssetIndex.TableB().Lookup(KUID(20, 3, 0)), KUID(20, 2, 0));
  // Removing r's links unlinks 20:1 and gives 20:3 back its link to x.
  gVadAssetIndex.RemoveObsoleteLinks(*r);
  EXPECT_TRUE(gVadAssetIndex.TableB().Lookup(KUID(20, 1, 0)).IsNull());
  EXPECT_EQ(gVadAssetIndex.TableB().Lookup(KUID(20, 3, 0)), KUID(20, 1, 0));

  // Removing x's record also removes its remaining TableB link, leaving the table empty while r's
  // record stays.
  gVadAssetIndex.Remove(KUID(20, 1, 0));
  EXPECT_EQ(gVadAssetIndex.Find(KUID(20, 1, 0)), nullptr);
  EXPECT_EQ(gVadAssetIndex.TableB().Count(), 0u);
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 1u);
}

// A dependency is missing without a record or any location, faulty when
// its record has errors; the answers stay cached until a refresh of the
// record or of a dependency.
TEST_F(VADAssetIndexTest, CachedDependencyAnswersAreSetAndDropped) {
  // Refresh records the dependency on b. ClearDirtyFlags then makes sure the next check sees only
  // the flag set by asking the cached questions.
  VADDependencyTable& dependencies = VADDependencyTable::Instance();
  const KUID a(30, 1, 0), b(30, 2, 0), c(30, 3, 0);
  VADAssetInfo* ra = gVadAssetIndex.Insert(LocalRecord(a, "a"));
  KUIDList list;
  list.Append(b);
  dependencies.SetDependencies(a, list);
  gVadAssetIndex.Refresh(*ra, false);
  gVadAssetIndex.ClearDirtyFlags();

  EXPECT_TRUE(ra->HasMissingDependencies()) << "b has no record";
  EXPECT_FALSE(ra->HasFaultyDependencies());
  EXPECT_EQ(ra->StateFlags() & 0x66, VADAssetInfo::kMissingKnown | VADAssetInfo::kMissingAnswer |
                                         VADAssetInfo::kFaultyDepsKnown);
  // Answering and caching the questions marks kDirtyDependencyAnswers and nothing else.
  EXPECT_EQ(gVadAssetIndex.DirtyFlags(), VADAssetIndex::kDirtyDependencyAnswers);

  // A record of b with only a KUID still counts as missing; the cache holds
  // the answer until b is refreshed.
  VADAssetInfo nowhere;
  nowhere.kuid = b;
  // A record that holds only b's KUID, with no location, still leaves a's dependency missing.
  VADAssetInfo* rb = gVadAssetIndex.Insert(nowhere);
  EXPECT_TRUE(ra->HasMissingDependencies());
  // Editing rb's fields directly does not notify anyone, so a's cached answer stays stale.
  rb->localPath = "local\\b";
  rb->stateFlags = VADAssetInfo::kFaulty;
  EXPECT_TRUE(ra->HasMissingDependencies()) << "cached";
  // Refreshing b drops the cached answers of its dependant a. Re-asking then finds b present,
  // since it now has a local folder, and faulty, since it is marked kFaulty.
  gVadAssetIndex.Refresh(*rb, false);
  EXPECT_EQ(ra->StateFlags() & (VADAssetInfo::kMissingKnown | VADAssetInfo::kFaultyDepsKnown), 0)
      << "the dependant was refreshed";
  EXPECT_FALSE(ra->HasMissingDependencies());
  EXPECT_TRUE(ra->HasFaultyDependencies()) << "b has errors";

  // Resolved through table A: b is replaced by c, which is not there.
  gVadAssetIndex.TableA().Insert(b, c);
  gVadAssetIndex.Refresh(*ra, false);
  EXPECT_TRUE(ra->HasMissingDependencies());
  EXPECT_FALSE(ra->HasFaultyDependencies());

  // Without any location the answer is no, and nothing is cached.
  VADAssetInfo* rc = gVadAssetIndex.Insert(nowhere = VADAssetInfo());
  (void)rc;
  // A record with no location at all answers "no missing dependencies" and does not set
  // kMissingKnown.
  VADAssetInfo loose;
  loose.kuid = KUID(30, 9, 0);
  VADAssetInfo* rl = gVadAssetIndex.Insert(loose);
  dependencies.SetDependencies(loose.kuid, list);
  gVadAssetIndex.Refresh(*rl, false);
  EXPECT_FALSE(rl->HasMissingDependencies());
  EXPECT_EQ(rl->StateFlags() & VADAssetInfo::kMissingKnown, 0);
}

// Adding records reads their dependencies from the config; a dependency
// that arrives refreshes what depends on it.
TEST_F(VADAssetIndexTest, RefreshTakesTheDependenciesOfTheConfig) {
  // The kuid-table in the config lists 32:2. Add reads it into the dependency table and sets
  // kHasDependencies on 32:1.
  WriteConfig("local/needs", "kuid <kuid:32:1>\nkuid-table\n{\n  0 <kuid:32:2>\n}\n");
  WriteConfig("local/needed", "kuid <kuid:32:2>\n");
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(KUID(32, 1, 0), "needs")));
  KUIDList dependencies;
  VADDependencyTable::Instance().GetDependencies(KUID(32, 1, 0), dependencies);
  EXPECT_EQ(Keys(dependencies), (std::set<std::string>{"32:2"}));
  VADAssetInfo* needs = gVadAssetIndex.Find(KUID(32, 1, 0));
  EXPECT_EQ(needs->permissions & VADAssetInfo::kHasDependencies, VADAssetInfo::kHasDependencies);
  EXPECT_TRUE(needs->HasMissingDependencies());

  // Adding 32:2 drops 32:1's cached answer and gives 32:2 kHasDependants.
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(KUID(32, 2, 0), "needed")));
  EXPECT_EQ(needs->StateFlags() & VADAssetInfo::kMissingKnown, 0) << "the dependant's answer was dropped";
  EXPECT_FALSE(needs->HasMissingDependencies());
  EXPECT_EQ(gVadAssetIndex.Find(KUID(32, 2, 0))->permissions & VADAssetInfo::kHasDependants,
            VADAssetInfo::kHasDependants);
}

// Add refreshes the record from its folder: it detects the script, creates cache/libraries under
// the root, and computes the content hash and install times. On a first install both times are
// equal. It also sets kDirtyRecords and builds the keyword list, which here is "s".
TEST_F(VADAssetIndexTest, AddRefreshesFromTheFolder) {
  root_.WriteFile("local/s/script.gs", "x");
  WriteConfig("local/s", "kuid <kuid:31:1>\n");
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(KUID(31, 1, 0), "s")));
  VADAssetInfo* record = gVadAssetIndex.Find(KUID(31, 1, 0));
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->hasScripts, 1);
  EXPECT_TRUE(root_.Has("cache/libraries"));
  EXPECT_NE(record->contentHash, 0);
  EXPECT_NE(record->lastInstalled, 0);
  EXPECT_EQ(record->firstInstalled, record->lastInstalled);
  EXPECT_EQ(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, VADAssetIndex::kDirtyRecords);
  EXPECT_STREQ(record->keywordList, "s");
}

TEST_F(VADAssetIndexTest, CollectLocationsTreatsSeparatorsAndCaseAlike) {
  // Four locations in all: a's local and editing folders, plus b's local folder and b's archive.
  VADAssetInfo a = LocalRecord(KUID(40, 1, 0), "hash-01\\content1");
  a.editingPath = "editing\\Edit One";
  VADAssetInfo b;
  b.kuid = KUID(40, 2, 0);
  // Stored with forward slashes but still matched by the backslash query in the cases below.
  b.localPath = "local/hash-02/content2";
  b.archiveName = PString("builtin\\1");
  b.archivePath = "folder\\sub";
  gVadAssetIndex.Insert(a);
  gVadAssetIndex.Insert(b);
  VADLocationSet known;
  gVadAssetIndex.CollectLocations(known);
  EXPECT_EQ(known.Count(), 4u);
  struct Case {
    const char* source;
    const char* path;
    bool known;
  };
  // Matching ignores case and separator style, and a trailing separator. A parent folder, or a
  // source that differs by more than separators, does not match.
  const Case cases[] = {
      {"local", "hash-01/content1", true},  {"LOCAL", "HASH-01\\Content1", true},
      {"local", "hash-02\\content2", true}, {"editing", "edit one", true},
      {"builtin/1", "folder/sub/", true},   {"local", "hash-01", false},
      {"builtin\\1", "folder", false},       {"builtin", "folder/sub", false},
  };
  for (const Case& c : cases) EXPECT_EQ(known.Contains(c.source, c.path), c.known) << c.source << ":" << c.path;
}

// SetRebuiltFlag(0) leaves the dirty flags at zero, while SetRebuiltFlag(1) sets only
// kDirtyRebuilt.
TEST_F(VADAssetIndexTest, RebuiltFlagAndTimeMarker) {
  root_.WriteFile("assets.tdx", "index");
  gVadAssetIndex.SetRebuiltFlag(0);
  EXPECT_EQ(gVadAssetIndex.DirtyFlags(), 0u);
  gVadAssetIndex.SetRebuiltFlag(1);
  EXPECT_EQ(gVadAssetIndex.DirtyFlags(), VADAssetIndex::kDirtyRebuilt);
  EXPECT_TRUE(root_.Has("assets.tdx")) << "the rebuilt flag does not demote the file";

  struct Case {
    int64_t marker;
    int64_t given;
    int64_t expected;
    uint32_t dirty;
  };
  // A marker of -1 is not raised and nothing is marked. Otherwise the marker becomes the larger
  // value: 100 with 500 gives 500, 500 with 100 keeps 500, and 100 with -1 keeps 100. The same
  // dirty value is expected even when the marker does not change.
  const Case cases[] = {
      {-1, 500, -1, 0},
      {100, 500, 500, 0x09},
      {500, 100, 500, 0x09},
      {100, -1, 100, 0x09},
  };
  for (const Case& c : cases) {
    gVadAssetIndex.ClearDirtyFlags();
    gVadAssetIndex.SetTimeMarker(c.marker);
    gVadAssetIndex.RaiseTimeMarker(c.given);
    EXPECT_EQ(gVadAssetIndex.TimeMarker(), c.expected) << c.marker << " " << c.given;
    EXPECT_EQ(gVadAssetIndex.DirtyFlags(), c.dirty) << c.marker << " " << c.given;
  }
  // Leaves the marker unset after the cases.
  gVadAssetIndex.SetTimeMarker(VADAssetIndex::kTimeMarkerUnset);
}

// Network double that appends each callback to `events`, in call order. ReleaseDownloadTask reads
// the task pointer as a C string, which holds for the char arrays the Clear test passes in.
class RecordingNetwork : public QuietNetwork {
public:
  void ResetUserNames() override { events += "names;"; }
  void ReleaseDownloadTask(void* task) override { events += std::string(static_cast<const char*>(task)) + ";"; }
  void ResetThumbnailLookup() override { events += "thumbnails;"; }
  std::string events;
};

TEST_F(VADAssetIndexTest, ClearEmptiesEverythingAndLetsTheNetworkStateGo) {
  RecordingNetwork network;
  // The services keep a raw pointer to this local. It is reset right after Clear, before `network`
  // goes out of scope.
  GetVADServices().network = &network;
  // Static arrays keep the task pointers valid for the whole test. The const_cast below only
  // matches the setter's pointer type.
  static const char first[] = "task1";
  static const char second[] = "task2";
  gVadAssetIndex.SetPendingDownloadTask(0, const_cast<char*>(first));
  gVadAssetIndex.SetPendingDownloadTask(1, const_cast<char*>(second));
  gVadAssetIndex.lookupKuid = KUID(1, 2, 0);
  gVadAssetIndex.lookupQueue.Append(KUID(1, 3, 0));
  gVadAssetIndex.settings.MakeContainer();
  gVadAssetIndex.globalData.MakeContainer();
  gVadAssetIndex.Insert(LocalRecord(KUID(50, 1, 0), "a"));
  gVadAssetIndex.TableA().Insert(KUID(50, 2, 0), KUID(50, 1, 0));
  gVadAssetIndex.TableB().Insert(KUID(50, 2, 0), KUID(50, 1, 0));
  KUIDList list;
  list.Append(KUID(50, 3, 0));
  VADDependencyTable::Instance().SetDependencies(KUID(50, 1, 0), list);
  PersistentRecordList::Global().Add();
  // One finished log entry and one still open, to check that Clear removes only finished entries.
  VADLog::Instance().AddEntry(nullptr, nullptr, "finished", VADLog::kPlain);
  VADLog::Entry* open = VADLog::Instance().BeginEntry(nullptr, "still running", nullptr, VADLog::kPlain);
  gVadAssetIndex.SetRebuiltFlag(1);

  gVadAssetIndex.Clear();
  GetVADServices().network = nullptr;
  // Clear releases the pending tasks in slot order, then resets the thumbnail lookup, then the
  // user names.
  EXPECT_EQ(network.events, "task1;task2;thumbnails;names;");
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 0u);
  EXPECT_EQ(gVadAssetIndex.Records().Count(), 0u);
  EXPECT_EQ(gVadAssetIndex.Find(KUID(50, 1, 0)), nullptr);
  EXPECT_EQ(gVadAssetIndex.TableA().Count() + gVadAssetIndex.TableB().Count(), 0u);
  EXPECT_EQ(VADDependencyTable::Instance().Count(), 0u);
  EXPECT_TRUE(PersistentRecordList::Global().Records().IsEmpty());
  EXPECT_TRUE(VADLog::Instance().FinishedList().IsEmpty());
  EXPECT_FALSE(VADLog::Instance().ActiveList().Find(open).IsEnd()) << "a running task keeps its entry";
  // Closes and clears the open entry so it does not carry over into later tests.
  VADLog::Instance().EndEntry(open);
  VADLog::Instance().ClearFinished();
  EXPECT_EQ(gVadAssetIndex.PendingDownloadTask(0), nullptr);
  EXPECT_TRUE(gVadAssetIndex.lookupKuid.IsNull());
  EXPECT_TRUE(gVadAssetIndex.lookupQueue.IsEmpty());
  EXPECT_TRUE(gVadAssetIndex.settings.IsNull());
  EXPECT_TRUE(gVadAssetIndex.globalData.IsNull());
  EXPECT_EQ(gVadAssetIndex.DirtyFlags(), 0u);
  EXPECT_EQ(gVadAssetIndex.RebuiltFlag(), 0);
}

// A record freed by Clear may be followed by a new record at the same
// address; the config cache must not hand it the freed asset's config.
TEST_F(VADAssetIndexTest, ClearForgetsTheCachedConfig) {
  // `slot` is a local record, not one owned by the index, yet Clear must still drop the config
  // cached for its address.
  WriteConfig("local/first", "kuid <kuid:60:1>\nname first\n");
  WriteConfig("local/second", "kuid <kuid:60:2>\nname second\n");
  VADAssetInfo slot = LocalRecord(KUID(60, 1, 0), "first");
  EXPECT_EQ(GetRecordConfig(slot).GetChildString(PString("name")), PString("first"));
  gVadAssetIndex.Clear();
  // The same storage now holds another asset.
  slot = LocalRecord(KUID(60, 2, 0), "second");
  EXPECT_EQ(GetRecordConfig(slot).GetChildString(PString("name")), PString("second"));
}

// The first MarkDirty of a round moves assets.tdx over cache/assets.bku and deletes
// cache/assets.tdx. The change also shows up in VADLock::PendingChangeFlags.
TEST_F(VADAssetIndexTest, TheFirstChangeDemotesTheIndexFileOnce) {
  root_.WriteFile("assets.tdx", "current");
  root_.WriteFile("cache/assets.tdx", "older copy");
  root_.WriteFile("cache/assets.bku", "older backup");
  gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  EXPECT_FALSE(root_.Has("assets.tdx"));
  EXPECT_FALSE(root_.Has("cache/assets.tdx"));
  EXPECT_EQ(root_.ReadFile("cache/assets.bku"), "current");
  EXPECT_EQ(VADLock::PendingChangeFlags() & VADAssetIndex::kDirtyRecords, VADAssetIndex::kDirtyRecords);

  // Once written again, the next first change demotes the new file.
  root_.WriteFile("assets.tdx", "written");
  // Further marks in the same round leave the file alone. ClearDirtyFlags ends the round, so the
  // next mark demotes again.
  gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtySetting);
  EXPECT_TRUE(root_.Has("assets.tdx")) << "still the same round of changes";
  gVadAssetIndex.ClearDirtyFlags();
  gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyDependencyAnswers);
  EXPECT_FALSE(root_.Has("assets.tdx"));
  EXPECT_EQ(root_.ReadFile("cache/assets.bku"), "written");
  // With no root index file, demotion has nothing to do and reports true.
  EXPECT_TRUE(VADDemoteDatabaseFile()) << "no root file: nothing to do";
}

// Readers under shared holds evaluate the cached tests of the same records
// at once: no cached bit may be lost, and the first markings must demote the
// index file once.
TEST_F(VADAssetIndexTest, ReadersUnderSharedHoldsShareTheCachedAnswers) {
  constexpr int kRecords = 300;
  constexpr int kThreads = 6;
  constexpr int kRounds = 20;
  VADDependencyTable& dependencies = VADDependencyTable::Instance();
  std::vector<VADAssetInfo*> records;
  for (int i = 0; i < kRecords; ++i) {
    VADAssetInfo* record = gVadAssetIndex.Insert(LocalRecord(KUID(70, i + 1, 0), "r" + std::to_string(i)));
    records.push_back(record);
    // Every third record gets a TableA link, so the expected obsolete answer is i % 3 == 0.
    if (i % 3 == 0) gVadAssetIndex.TableA().Insert(record->kuid, KUID(71, i, 0));
  }
  for (int i = 0; i < kRecords; ++i) {
    KUIDList list;
    // Dependencies land on content 1 to 340, so those above 300 have no record. For example, i =
    // 45 gives 316 (missing) and i = 50 gives 11 (present).
    list.Append(KUID(70, (i * 7) % (kRecords + 40) + 1, 0));  // some of them have no record
    dependencies.SetDependencies(records[i]->kuid, list);
  }
  SharedLock& lock = VADLock::IndexLock();
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const std::string content = "index " + std::to_string(round);
    // A fresh index file each round checks that the shared readers demote it exactly once per
    // round.
    root_.WriteFile("assets.tdx", content);
    gVadAssetIndex.ClearDirtyFlags();
    // Raising the generation forces IsObsolete to recompute in every round.
    gVadAssetIndex.RaiseObsoleteGeneration();
    for (VADAssetInfo* record : records) gVadAssetIndex.Refresh(*record, false);

    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Each thread holds the shared index lock for its whole walk. A failed ASSERT here ends
        // only this thread's lambda.
        ASSERT_TRUE(lock.Acquire(false, -1));
        // Spin barrier: no thread asks a question until all six hold the lock, which maximises
        // overlap.
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        // Each question of each record is asked once, by one of three
        // threads walking the same records side by side: a lost bit is
        // not put back by a later question.
        for (int i = t / 3; i < kRecords; i += 2) {
          VADAssetInfo* record = records[i];
          switch (t % 3) {
            case 0: record->IsObsolete(); break;
            case 1: record->HasMissingDependencies(); break;
            default: record->HasFaultyDependencies(); break;
          }
        }
        lock.Release();
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < kRecords; ++i) {
      VADAssetInfo* record = records[i];
      const uint8_t state = record->StateFlags();
      // The uncached test gives the reference answer for the record's one dependency.
      const bool missing = VADIsDependencyMissing(KUID(70, (i * 7) % (kRecords + 40) + 1, 0));
      if (state & VADAssetInfo::kMissingKnown) {
        ASSERT_EQ((state & VADAssetInfo::kMissingAnswer) != 0, missing) << i;
      }
      // The obsolete bit is compared only when its stamp is current. The assertion below then
      // requires that stamp in any case.
      if (record->obsoleteStamp == gVadAssetIndex.ObsoleteGeneration()) {
        ASSERT_EQ((state & VADAssetInfo::kObsolete) != 0, i % 3 == 0) << i;
      }
      // Every record was asked every question: all answers must be there.
      const uint8_t both = VADAssetInfo::kMissingKnown | VADAssetInfo::kFaultyDepsKnown;
      ASSERT_EQ(state & both, both) << "record " << i << " lost a cached answer";
      ASSERT_EQ(record->obsoleteStamp, gVadAssetIndex.ObsoleteGeneration()) << i;
    }
    EXPECT_FALSE(root_.Has("assets.tdx"));
    EXPECT_EQ(root_.ReadFile("cache/assets.bku"), content) << "the backup of this round survived";
    // Asking questions under shared holds marks only kDirtyDependencyAnswers.
    EXPECT_EQ(gVadAssetIndex.DirtyFlags(), VADAssetIndex::kDirtyDependencyAnswers);
  }
}

TEST_F(VADAssetIndexTest, DependencyTableSetsTheRecordFlags) {
  const KUID a(80, 1, 0), b(80, 2, 0);
  VADAssetInfo* ra = gVadAssetIndex.Insert(LocalRecord(a, "a"));
  VADAssetInfo* rb = gVadAssetIndex.Insert(LocalRecord(b, "b"));
  // Gives a a cached state beforehand, so the check below can show that SetDependencies leaves a's
  // state alone.
  ra->stateFlags = VADAssetInfo::kMissingAnswer;
  KUIDList list;
  list.Append(b);
  VADDependencyTable::Instance().SetDependencies(a, list);
  // Setting a's dependencies gives b kHasDependants. Since b needs nothing, its answers become
  // known and negative, and kDirtyRecords is marked.
  EXPECT_EQ(rb->permissions & 0x03, VADAssetInfo::kHasDependants);
  EXPECT_EQ(rb->StateFlags() & 0x66, VADAssetInfo::kMissingKnown | VADAssetInfo::kFaultyDepsKnown)
      << "b needs nothing";
  EXPECT_EQ(ra->permissions & 0x03, VADAssetInfo::kHasDependencies);
  EXPECT_EQ(ra->StateFlags(), VADAssetInfo::kMissingAnswer) << "a needs something: its state stays";
  EXPECT_EQ(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, VADAssetIndex::kDirtyRecords);
}

TEST_F(VADAssetIndexTest, KeywordsFromNameKeywordsAndClasses) {
  VADAssetInfo record;
  record.name = "Big Engine";
  record.keywords = "steam;uk";
  record.categoryClasses = "TR;LOCO;ACTV";
  record.BuildKeywords();
  // The lowercased name split on spaces comes first, then the keywords, then words for the class
  // codes. Here ACTV and LOCO give words in a different order from the list, and TR adds none.
  EXPECT_STREQ(record.keywordList, "big;engine;steam;uk;interactive;locomotive");
  record.secondaryName = "Other";
  record.categoryClasses = "TEND;ROLL";
  record.keywords = "";
  // With a secondary name set, it replaces the name in the list, and empty keywords add nothing.
  record.BuildKeywords();
  EXPECT_STREQ(record.keywordList, "other;tender;rollingstock");
}

} // namespace
