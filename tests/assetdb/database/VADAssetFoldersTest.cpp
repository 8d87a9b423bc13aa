/*
 * Tests the asset-folder helpers: the local hash bucket, block checksums, kuid pair text, status
 * copying, new records, folder allocation and claims, texture and script file rules, trimming file
 * trees, global data removal, and the asset-folder rewrite. The pure helpers are checked against
 * tables of cases. The fixture tests run under a wrapped file system, installed for each test,
 * that can turn off the one-step path swap or fail a chosen rename. The rewrite tests rebuild a
 * source folder and an older destination before each run, so every case starts from the same files
 * on disk.
 */
#include "assetdb/VADAssetFolders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetQueries.h"
#include "content/ACSChunk.h"
#include "content/ResultsLog.h"
#include "platform/os/Env.h"
#include "tests/assetdb/database/IndexFixture.h"

namespace {

using Vak::PString;

// The entries directly in a folder, sorted.
std::vector<std::string> Entries(const std::string& folder) {
  // Collects bare file names so that tests can compare a folder's contents as one sorted list.
  std::vector<std::string> names;
  // The error-code overload does not throw; a missing folder gives an empty iteration and so an
  // empty list.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(AssetFolderVectorsTest, LocalHashBuckets) {
  struct Case {
    KUID kuid;
    uint8_t bucket;
  };
  // The first case's bucket, 0xB2, is the "hash-B2" folder that the local-folder test expects for
  // the same kuid.
  const Case cases[] = {
      {KUID(123, 456, 0), 0xB2},
      {KUID(7, 7, 0), 0x00},
      {KUID(0x12345, 0x12345, 0), 0x00},
      // Bits above 16 fold down: (0x10000 ^ 0) ^ 1 = 0x10001, then 0x00 ^ 0x01.
      {KUID(0x10000, 0, 0), 0x01},
  };
  // The kuid's config text is streamed so that a failing case names its input.
  for (const Case& c : cases) EXPECT_EQ(LocalHashBucket(c.kuid), c.bucket) << c.kuid.ToConfigText().c_str();
}

TEST(AssetFolderVectorsTest, BlockChecksums) {
  struct Case {
    std::vector<uint8_t> bytes;
    BlockChecksum expected;
  };
  // The first case is 4 bytes but expects length 0, while the 6-byte and 8-byte cases report their
  // full byte counts.
  const Case cases[] = {
      {{1, 2, 3, 4}, {0, 0}},
      {{}, {0, 0}},
      // Only the whole first word counts: 1, rotated to 2.
      {{1, 0, 0, 0, 0xAA, 0xBB}, {2, 4}},
      // 0x40000000 rotates to 0x80000001; the next step loses bit 31.
      {{0, 0, 0, 0x40, 0, 0, 0, 0}, {2, 8}},
      // A sum of 0 is given as 1.
      {{0, 0, 0, 0, 0, 0, 0, 0}, {1, 8}},
  };
  for (const Case& c : cases) {
    const BlockChecksum got = ComputeBlockChecksum(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
    EXPECT_EQ(got.sum, c.expected.sum) << c.bytes.size() << " bytes";
    EXPECT_EQ(got.length, c.expected.length) << c.bytes.size() << " bytes";
  }
  // The sums 0xFFFFFFFF and 1 wrap past 32 bits, and the expected sum is 1; the lengths 4 and 4
  // add to 8.
  EXPECT_EQ(CombineChecksums({0xFFFFFFFFu, 4}, {1, 4}), (BlockChecksum{1, 8}));
  // With no wrap, both the sums (5 + 6 = 11) and the lengths (4 + 8 = 12) simply add.
  EXPECT_EQ(CombineChecksums({5, 4}, {6, 8}), (BlockChecksum{11, 12}));
}

TEST(AssetFolderVectorsTest, KuidPairsGiveTheContentWordFirst) {
  struct Case {
    KUID kuid;
    const char* expected;
  };
  // For version 3 the second number is 3 << 25 = 100663296 plus 123, giving 100663419; with
  // version 127 and a negative first part the expected text keeps -5 unchanged.
  const Case cases[] = {
      {KUID(123, 456, 0), "456:123"},
      {KUID(123, 456, 3), "456:100663419"},  // the version sits in the top bits
      {KUID(-5, 9, 127), "9:-5"},
  };
  for (const Case& c : cases) EXPECT_STREQ(FormatKuidPair(c.kuid), c.expected);
}

TEST(AssetStatusTest, CopyTakesEveryField) {
  // Every field is set to a value that differs from a default, so any field the assignment misses
  // shows up as a failure.
  VADAssetStatus status;
  status.name = "n";
  status.text1 = "t1";
  status.state = 0x8C;
  status.detail = 0x81;
  status.commitAllowed = 1;
  status.listingAllowed = 1;
  status.userId = -3;
  status.text2 = "t2";
  status.number = 77;
  status.classText = "cls";
  status.text0 = "t0";
  status.stateLow = 0xA;
  status.stateByte = 4;
  status.build = 3.5f;
  status.installTime = 11;
  status.modifiedTime = 12;
  status.valid = true;
  VADAssetStatus copy;
  copy = status;
  EXPECT_STREQ(copy.name, "n");
  EXPECT_STREQ(copy.text1, "t1");
  EXPECT_EQ(copy.state, 0x8C);
  EXPECT_EQ(copy.detail, 0x81);
  EXPECT_EQ(copy.commitAllowed, 1);
  EXPECT_EQ(copy.listingAllowed, 1);
  EXPECT_EQ(copy.userId, -3);
  EXPECT_STREQ(copy.text2, "t2");
  EXPECT_EQ(copy.number, 77);
  EXPECT_STREQ(copy.classText, "cls");
  EXPECT_STREQ(copy.text0, "t0");
  EXPECT_EQ(copy.stateLow, 0xA);
  EXPECT_EQ(copy.stateByte, 4);
  EXPECT_EQ(copy.build, 3.5f);
  EXPECT_EQ(copy.installTime, 11);
  EXPECT_EQ(copy.modifiedTime, 12);
  EXPECT_TRUE(copy.valid);
  // The expected flags place detail 0x81 in the byte above state 0x8C.
  EXPECT_EQ(copy.Flags(), 0x818Cu);
}

// A file system that may lack the one-step swap, and whose rename number
// `failAt` (counted in `renames`) fails.
class RewriteEnv : public platform::EnvWrapper {
public:
  // Calls that are not overridden go to the current environment.
  RewriteEnv() : EnvWrapper(platform::Env::Current()) {}
  // With `exchange` off, the swap reports itself unsupported, which forces callers onto the rename
  // path.
  platform::Error ExchangePaths(const char* first, const char* second, bool& supported) override {
    if (exchange) return target().ExchangePaths(first, second, supported);
    supported = false;
    return platform::Error::Other;
  }
  platform::Error Rename(const char* from, const char* to) override {
    // The count starts at 1 on the first rename, so `failAt` 0 never fails; the failing rename is
    // not passed on, leaving the disk untouched.
    if (++renames == failAt) return platform::Error::AccessDenied;
    return target().Rename(from, to);
  }
  bool exchange = true;
  int failAt = 0;
  int renames = 0;
};

class AssetFoldersTest : public IndexFixture {
protected:
  // Declared before `useEnv_`, so it is built before the scoped installer refers to it and is
  // destroyed after it.
  RewriteEnv env_;
  platform::ScopedEnv useEnv_{env_};
};

TEST_F(AssetFoldersTest, NewRecordsTakeFreeKuidsOnly) {
  // An empty name gives the record the default name "New Asset" and the category classes "?".
  VADAssetInfo* record = NewAssetRecord(KUID(5, 6, 0), "");
  ASSERT_NE(record, nullptr);
  EXPECT_STREQ(record->name, "New Asset");
  EXPECT_STREQ(record->categoryClasses, "?");
  EXPECT_EQ(gVadAssetIndex.Find(KUID(5, 6, 0)), record);
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 1u);

  // Clearing first shows that the refused duplicate below still sets the records dirty flag.
  gVadAssetIndex.ClearDirtyFlags();
  // A kuid that is already in the index is refused with null, and the existing record keeps its
  // name.
  EXPECT_EQ(NewAssetRecord(KUID(5, 6, 0), "again"), nullptr);
  EXPECT_STREQ(record->name, "New Asset");
  EXPECT_EQ(gVadAssetIndex.RecordCount(), 1u);
  EXPECT_TRUE(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords);

  VADAssetInfo* named = NewAssetRecord(KUID(5, 7, 0), "Signal box");
  ASSERT_NE(named, nullptr);
  EXPECT_STREQ(named->name, "Signal box");
}

TEST_F(AssetFoldersTest, LocalAndEditingFoldersAreFreshAndSetOnce) {
  VADAssetInfo* record = NewAssetRecord(KUID(123, 456, 0), "Goods shed");
  ASSERT_NE(record, nullptr);
  // The bucket folder name ends in the same 0xB2 that LocalHashBucket gives for this kuid.
  EXPECT_EQ(std::string(MakeLocalHashFolder(record->kuid)), Root("local/hash-B2"));

  // The first allocation creates a fresh folder under the bucket's "content" prefix; a second call
  // returns false and leaves the folder unchanged.
  ASSERT_TRUE(AllocateLocalFolder(*record));
  const std::string local(record->GetLocalFolder());
  EXPECT_EQ(local.rfind(Root("local/hash-B2/content"), 0), 0u) << local;
  EXPECT_TRUE(std::filesystem::is_directory(local));
  EXPECT_FALSE(AllocateLocalFolder(*record));
  EXPECT_EQ(std::string(record->GetLocalFolder()), local);

  ASSERT_TRUE(AllocateEditingFolder(*record));
  // The editing folder is named after the display name.
  EXPECT_EQ(std::string(record->GetEditingFolder()), Root("editing/Goods shed"));
  EXPECT_TRUE(std::filesystem::is_directory(Root("editing/Goods shed")));
  EXPECT_FALSE(AllocateEditingFolder(*record));

  // A second asset of the same name gets a folder of its own.
  VADAssetInfo* other = NewAssetRecord(KUID(123, 457, 0), "Goods shed");
  // Writing a config into the first folder keeps it non-empty, so the same name cannot be reused
  // and the second asset gets an "edit " folder.
  root_.WriteFile("editing/Goods shed/config.txt", "kuid <kuid:123:456>\n");
  ASSERT_TRUE(AllocateEditingFolder(*other));
  EXPECT_EQ(std::string(other->GetEditingFolder()).rfind(Root("editing/edit "), 0), 0u);
}

TEST_F(AssetFoldersTest, AFolderARecordNamesIsNeverHandedToAnotherAsset) {
  struct Case {
    const char* what;
    bool named;        // the first record names "editing/Goods shed"
    bool asEditing;    // as its editing folder, else as its local folder
    bool onDisk;       // the folder is there, empty
    const char* name;  // the second asset's display name
  };
  const Case cases[] = {
      {"an emptied editing folder", true, true, true, "Goods shed"},
      {"the same name in other letters", true, true, true, "GOODS SHED"},
      {"an editing folder gone from the disk", true, true, false, "Goods shed"},
      {"a local folder that lies in editing", true, false, true, "Goods shed"},
      {"an empty leftover no record names", false, true, true, "Goods shed"},
  };
  const std::string shed = Root("editing/Goods shed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from an empty index and no editing folder.
    gVadAssetIndex.Clear();
    std::filesystem::remove_all(Root("editing"));
    if (c.onDisk) std::filesystem::create_directories(shed);
    VADAssetInfo* first = NewAssetRecord(KUID(123, 456, 0), "Goods shed");
    ASSERT_NE(first, nullptr);
    if (c.named) {
      // The folder is named without being created, so a case can name a folder that is missing
      // from the disk.
      ASSERT_TRUE(c.asEditing ? first->SetEditingFolder(shed.c_str()) : first->SetLocalFolder(shed.c_str()));
    }

    VADAssetInfo* second = NewAssetRecord(KUID(123, 457, 0), c.name);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(AllocateEditingFolder(*second));
    const std::string got(second->GetEditingFolder());
    EXPECT_TRUE(std::filesystem::is_directory(got)) << got;
    // Only an empty folder that no record names is reused as-is.
    if (!c.named) {
      EXPECT_EQ(got, shed);
      continue;
    }
    EXPECT_EQ(got.rfind(Root("editing/edit "), 0), 0u) << got;
    // An existing named folder stays beside the new one (2 entries); a missing one is not
    // recreated (1 entry).
    EXPECT_EQ(Entries(Root("editing")).size(), c.onDisk ? 2u : 1u);
    // The named folder is neither removed nor created by the allocation.
    EXPECT_EQ(std::filesystem::is_directory(shed), c.onDisk);
  }
}

// Inside a batch of installs the claims come from a table made at its first
// use: it answers as the records do, for folders given out or let go after
// it was made as for those named before.
TEST_F(AssetFoldersTest, ABatchAnswersForTheFoldersRecordsNameAsTheRecordsDo) {
  const std::string shed = Root("editing/Goods shed");
  struct Case {
    const char* what;
    bool beforeTable;  // `name` runs before the batch's table is made
    std::function<void(VADAssetInfo& first)> name;
    bool claimed;
  };
  const Case cases[] = {
      {"named before the batch", true, [&](VADAssetInfo& first) { ASSERT_TRUE(first.SetEditingFolder(shed.c_str())); },
       true},
      {"given out in the batch", false, [](VADAssetInfo& first) { ASSERT_TRUE(AllocateEditingFolder(first)); }, true},
      {"given out and let go in the batch", false,
       [&](VADAssetInfo& first) {
         ASSERT_TRUE(AllocateEditingFolder(first));
         first.ClearEditingFolder();
         std::filesystem::remove_all(shed);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gVadAssetIndex.Clear();
    std::filesystem::remove_all(Root("editing"));
    VADAssetInfo* first = NewAssetRecord(KUID(123, 456, 0), "Goods shed");
    ASSERT_NE(first, nullptr);
    // For the first case the name is set before the batch exists, so the table must pick it up
    // when it is built.
    if (c.beforeTable) c.name(*first);
    // The batch lasts for the rest of this loop pass.
    VADFolderClaimsBatch batch;
    // The table is made for the first folder given out in the batch.
    ASSERT_TRUE(AllocateEditingFolder(*NewAssetRecord(KUID(123, 458, 0), "Barn")));
    // These changes happen after the table exists, so the batch must track them as they occur.
    if (!c.beforeTable) c.name(*first);

    VADAssetInfo* second = NewAssetRecord(KUID(123, 457, 0), "Goods shed");
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(AllocateEditingFolder(*second));
    const std::string got(second->GetEditingFolder());
    if (c.claimed) {
      EXPECT_EQ(got.rfind(Root("editing/edit "), 0), 0u) << got;
    } else {
      EXPECT_EQ(got, shed);
    }
  }
}

TEST_F(AssetFoldersTest, TextureSourcesAndCompiledScripts) {
  root_.WriteFile("a/plain.txt", "x");
  root_.WriteFile("a/wall.texture.txt", "x");
  root_.WriteFile("a/roof.texture", "x");
  struct Case {
    const char* path;
    bool exists;
  };
  const Case cases[] = {
      {"a/plain.txt", true}, {"a/wall.texture", true},  {"a/roof.texture", true},
      {"a/none.texture", false}, {"a/plain", false}, {"a/wall.texture.txt", true},
  };
  // A path ending in ".texture" also counts as present when its ".txt" source exists
  // ("a/wall.texture"), but "a/plain" does not match "a/plain.txt".
  for (const Case& c : cases) EXPECT_EQ(FileOrTextureSourceExists(Root(c.path).c_str()), c.exists) << c.path;

  root_.WriteFile("s/one.gs", "source");
  root_.WriteFile("s/one.gse", "compiled");
  root_.WriteFile("s/lone.gse", "compiled only");
  root_.WriteFile("s/sub/two.gs", "source");
  root_.WriteFile("s/sub/two.gse", "compiled");
  // Only compiled ".gse" files that have a ".gs" source beside them are removed, in subfolders
  // too; "lone.gse" stays.
  EXPECT_TRUE(DeleteCompiledScripts(Root("s").c_str()));
  EXPECT_EQ(Entries(Root("s")), (std::vector<std::string>{"lone.gse", "one.gs", "sub"}));
  EXPECT_EQ(Entries(Root("s/sub")), (std::vector<std::string>{"two.gs"}));
  // A folder that does not exist gives false.
  EXPECT_FALSE(DeleteCompiledScripts(Root("missing").c_str()));
}

TEST_F(AssetFoldersTest, FileTreesLoseConfigsAndCompiledTextureSources) {
  ACSChunkPtr files;
  files.MakeContainer();
  for (const char* name : {"config.txt", "config.chump", "wall.texture", "wall.texture.txt", "lone.texture.txt"})
    files.SetChildString(PString(name), "x");
  ACSChunkPtr sub;
  sub.MakeContainer();
  sub.SetChildString(PString("roof.texture.txt"), "x");
  sub.SetChildString(PString("roof.texture"), "x");
  sub.SetChildString(PString("config.txt"), "x");
  files.SetChild(PString("sub"), sub);

  // Config files go first; the order of the remaining children is kept.
  RemoveConfigFiles(files);
  RemoveTextureSources(files);
  std::vector<std::string> names;
  for (int i = 0; i < files.GetChildCount(); ++i) names.push_back(files.GetChildName(i).c_str());
  // "wall.texture.txt" goes because "wall.texture" sits beside it, while "lone.texture.txt" has no
  // compiled partner and stays.
  EXPECT_EQ(names, (std::vector<std::string>{"wall.texture", "lone.texture.txt", "sub"}));
  ACSChunkPtr after = files.GetChildContainer(PString("sub"));
  names.clear();
  for (int i = 0; i < after.GetChildCount(); ++i) names.push_back(after.GetChildName(i).c_str());
  // Only the top level loses its config files.
  EXPECT_EQ(names, (std::vector<std::string>{"roof.texture", "config.txt"}));
}

TEST_F(AssetFoldersTest, GlobalDataEntriesGoWithTheirEmptyAuthor) {
  gVadAssetIndex.globalData.MakeContainer();
  ACSChunkPtr author;
  author.MakeContainer();
  author.SetChildString(KUID(12, 1, 0).ToConfigText(), "a");
  author.SetChildString(KUID(12, 2, 0).ToConfigText(), "b");
  // Entries are grouped under the author number of their kuid, here "12".
  gVadAssetIndex.globalData.SetChild(PString("12"), author);
  gVadAssetIndex.globalData.SetChildString(PString("13"), "other");

  RemoveGlobalDataEntry(KUID(12, 1, 0));
  // Removing an entry marks the global data dirty.
  EXPECT_TRUE(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyGlobalData);
  ASSERT_TRUE(gVadAssetIndex.globalData.HasChild(PString("12")));
  EXPECT_FALSE(gVadAssetIndex.globalData.GetChildContainer(PString("12")).HasChild(KUID(12, 1, 0).ToConfigText()));
  RemoveGlobalDataEntry(KUID(12, 2, 0));
  // Removing the author's last entry also removes the author container, while the unrelated "13"
  // stays.
  EXPECT_FALSE(gVadAssetIndex.globalData.HasChild(PString("12")));
  EXPECT_TRUE(gVadAssetIndex.globalData.HasChild(PString("13")));
}

// A source folder of an asset and a destination that holds an older copy.
class RewriteTest : public AssetFoldersTest {
protected:
  void SetUp() override {
    AssetFoldersTest::SetUp();
    Populate();
  }
  // Clears the whole local tree first so that every run, including reruns inside a loop, starts
  // from these files alone.
  void Populate() {
    std::filesystem::remove_all(Root("local"));
    root_.WriteFile("src/config.txt", "kuid <kuid:1:2>\nname \"new\"\nvelmar-build 3.5\n");
    root_.WriteFile("src/mesh.im", "new mesh");
    root_.WriteFile("src/art/tex.bmp", "new art");
    // The destination has the same kuid but different contents, plus a file that the source lacks.
    root_.WriteFile("local/dst/config.txt", "kuid <kuid:1:2>\nname \"old\"\nvelmar-build 3.5\n");
    root_.WriteFile("local/dst/mesh.im", "old mesh");
    root_.WriteFile("local/dst/old-only.im", "old");
  }
  bool Rewrite(uint32_t flags = kRewriteCopyOnly) {
    ResultsLog log;
    // An empty first argument and copy-only flags are used by default.
    return RewriteAssetFolder(PString(), Root("src").c_str(), Root("local/dst").c_str(), log, flags);
  }
  void ExpectOld() {
    EXPECT_EQ(root_.ReadFile("local/dst/mesh.im"), "old mesh");
    EXPECT_TRUE(root_.Has("local/dst/old-only.im"));
    EXPECT_FALSE(root_.Has("local/dst/art"));
    // Any staging folder the rewrite makes under "local" must be gone after a failure.
    EXPECT_EQ(Entries(Root("local")), std::vector<std::string>{"dst"}) << "no temporary folder stays";
  }
};

TEST_F(RewriteTest, TheCopyReplacesTheDestinationWhole) {
  // Both the one-step swap and the fallback through renames must give the same result.
  for (bool exchange : {true, false}) {
    Populate();
    env_.exchange = exchange;
    ASSERT_TRUE(Rewrite()) << exchange;
    EXPECT_EQ(root_.ReadFile("local/dst/mesh.im"), "new mesh");
    EXPECT_EQ(root_.ReadFile("local/dst/art/tex.bmp"), "new art");
    // A file found only in the old copy is gone, so the destination is replaced rather than
    // merged.
    EXPECT_FALSE(root_.Has("local/dst/old-only.im"));
    ACSChunkPtr config;
    ASSERT_TRUE(config.Load(nullptr, Root("local/dst/config.txt").c_str()));
    EXPECT_STREQ(config.GetChildString(PString("name")).c_str(), "new");
    EXPECT_EQ(Entries(Root("local")), std::vector<std::string>{"dst"});
  }
}

TEST_F(RewriteTest, AnOldBuildLearnsItsFolderName) {
  // With build 2.4 in the source config, the rewritten config gets "asset-filename" set to the
  // source folder's name.
  root_.WriteFile("src/config.txt", "kuid <kuid:1:2>\nvelmar-build 2.4\n");
  ASSERT_TRUE(Rewrite());
  ACSChunkPtr config;
  ASSERT_TRUE(config.Load(nullptr, Root("local/dst/config.txt").c_str()));
  EXPECT_STREQ(config.GetChildString(PString("asset-filename")).c_str(), "src");
}

TEST_F(RewriteTest, AMissingDestinationIsMade) {
  ResultsLog log;
  ASSERT_TRUE(RewriteAssetFolder(PString(), Root("src").c_str(), Root("local/fresh").c_str(), log, kRewriteCopyOnly));
  EXPECT_EQ(root_.ReadFile("local/fresh/mesh.im"), "new mesh");
  // The new folder is made beside "dst", and no staging folder is left behind.
  EXPECT_EQ(Entries(Root("local")), (std::vector<std::string>{"dst", "fresh"}));
}

TEST_F(RewriteTest, AnUnreadableDestinationConfigChangesNothing) {
  std::filesystem::remove(Root("local/dst/config.txt"));
  // A folder in place of the config makes the destination config unreadable.
  std::filesystem::create_directories(Root("local/dst/config.txt"));
  EXPECT_FALSE(Rewrite());
  EXPECT_TRUE(std::filesystem::is_directory(Root("local/dst/config.txt")));
  ExpectOld();
}

// The renames fail one after another; the exchange is off so they are used.
TEST_F(RewriteTest, AFailingRenameIsUndone) {
  env_.exchange = false;
  for (int at : {1, 2}) {
    Populate();
    env_.failAt = at;
    // The counter is reset so that `failAt` counts renames within this run only.
    env_.renames = 0;
    // Failing the first rename, then the second, must each leave the old destination whole.
    EXPECT_FALSE(Rewrite()) << "rename " << at;
    ExpectOld();
  }
}

} // namespace
