// The load and save cycle on small installations made by each test: the
// fall-backs from a damaged "assets.tdx", the rebuild from folders, the time
// marker rule, failing writes, and the data folders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "IPCTestSupport.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/JobScheduler.h"
#include "assetdb/KuidBaseFile.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDataFolders.h"
#include "assetdb/VADDatabase.h"
#include "assetdb/VADDatabaseFile.h"
#include "assetdb/VADFolderScan.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADLog.h"
#include "programs/VelmarResourceDatabaseServices.h"
#include "content/AppGlobals.h"
#include "platform/os/DeleteLater.h"
#include "platform/os/Env.h"
#include "platform/os/FileSystem.h"
#include "tests/assetdb/database/IndexFileSupport.h"
#include "tests/assetdb/database/OpenDatabaseFixture.h"

namespace {

// Runs the asset database through open, reload and shutdown on a fresh folder tree per test, under
// a wrapped environment whose wall clock stands still and whose free disk space a test can set.
// The fixture helpers build index files through the same global index the database loads into, so
// each clears it before and after and leaves Open nothing but what is on disk. LoadedKuids and
// KuidsIn sort records by their content field, so comparisons do not depend on the index's own
// order. Each test checks which of the root index, cache copy and backup survive, plus the
// messages and dirty flags left behind.
constexpr int64_t kNow = 1800000000;

// The clock stands at kNow; the disk is the real one until a test plays
// one with `freeBytes` free (or none that answers).
class DatabaseEnv : public platform::EnvWrapper {
public:
  // Wraps the current environment, so every call not overridden here goes through to it unchanged.
  DatabaseEnv() : EnvWrapper(platform::Env::Current()) {}
  int64_t WallClockSeconds() override { return kNow; }
  platform::Error FreeDiskSpace(const char* path, uint64_t& bytes) override {
    // Until a test sets playDisk, the real disk answers and freeBytes and answers are ignored.
    if (!playDisk) return target().FreeDiskSpace(path, bytes);
    bytes = freeBytes;
    // bytes is filled in even when the query reports failure, so a failing query that reports
    // kVADMinFreeBytes shows that the error alone decides the result.
    return answers ? platform::Error::None : platform::Error::Other;
  }
  bool playDisk = false;
  bool answers = true;
  uint64_t freeBytes = 0;
};

std::string Config(const KUID& kuid, const char* name) {
  // Three config lines: the KUID in config text, the username in quotes, and kind scenery.
  return "kuid " + std::string(kuid.ToConfigText().c_str()) + "\nusername \"" + name + "\"\nkind \"scenery\"\n";
}

const KUID kA(100, 1, 0), kB(100, 2, 0), kC(100, 3, 0), kD(100, 4, 0), kE(100, 5, 0), kF(100, 6, 0),
    kG(100, 7, 0), kH(100, 8, 0);

// The messages a test leaves go with it.
class DatabaseTest : public OpenDatabaseFixture {
protected:
  void SetUp() override {
    OpenDatabaseFixture::SetUp();
    // Draining in both SetUp and TearDown keeps messages posted by the fixture or by another test
    // out of this test's low-disk count.
    DrainMessages();
  }
  void TearDown() override {
    OpenDatabaseFixture::TearDown();
    DrainMessages();
  }

  // What a change to the records leaves for the next write.
  static void MarkRecordsChanged() {
    VADLock lock;
    // Taken with true, as at every place in this file that changes the index; readers such as
    // LoadedKuids pass false.
    lock.Acquire(true);
    gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  }
  static int DrainMessages() {
    // Only low-disk messages are counted; any other message is taken off the queue and dropped.
    int lowDisk = 0;
    MainThreadQueue::Message message;
    // The loop ends when Get returns false, so the queue is empty afterwards.
    while (MainThreadQueue::Instance().Get(&message, 0))
      if (message.message == kVADLowDiskMessage) ++lowDisk;
    return lowDisk;
  }

  std::string Path(const std::string& relative) const { return db_.Root() + "/" + relative; }
  void WriteFile(const std::string& relative, const std::string& text) const {
    const std::string path = Path(relative);
    // The parent is everything before the last slash: "editing/e1/config.txt" creates
    // root/editing/e1 first.
    platform::MakeFolderPath(path.substr(0, path.find_last_of('/')).c_str());
    // The temporary stream closes at the end of the statement, so the file is complete before any
    // later read.
    std::ofstream(path, std::ios::binary) << text;
  }
  bool Exists(const std::string& relative) const { return platform::Exists(Path(relative).c_str()); }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    // A file that cannot be opened gives an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The index file given a version word this build does not read.
  void MakeNewer(const std::string& relative) const {
    std::string bytes = ReadFile(relative);
    // A failed ASSERT here returns only from this helper, not from the test. Only byte 4 is
    // replaced, so the copy differs from the written file in that one byte alone.
    ASSERT_GE(bytes.size(), 8u);
    bytes[4] = static_cast<char>(vad_file::kVersion + 1);
    std::ofstream(Path(relative), std::ios::binary) << bytes;
  }
  void AddAsset(const std::string& folder, const KUID& kuid, const char* name) const {
    WriteFile(folder + "/config.txt", Config(kuid, name));
  }

  // An index file holding records of the KUIDs (local folders), and the
  // time marker when given.
  void WriteIndexFile(const std::string& relative, const std::vector<KUID>& kuids,
                      int64_t marker = VADAssetIndex::kTimeMarkerUnset) const {
    // Clearing first drops records left by an earlier helper or test; clearing records and dirty
    // flags afterwards means Open starts from the file alone and nothing is queued for writing.
    gVadAssetIndex.Clear();
    for (const KUID& kuid : kuids) {
      VADAssetInfo record;
      record.kuid = kuid;
      record.name = "stored";
      gVadAssetIndex.Insert(record);
    }
    gVadAssetIndex.SetTimeMarker(marker);
    // The cache folder is created on every call, even when the target is the root file.
    platform::MakeFolderPath(Path("cache").c_str());
    ASSERT_TRUE(WriteDatabaseFile(Path(relative).c_str()));
    gVadAssetIndex.Clear();
    gVadAssetIndex.ClearDirtyFlags();
  }
  // The records of an index file, read while the database is closed.
  static std::vector<KUID> KuidsIn(const std::string& path) {
    std::vector<KUID> kuids;
    // Loads into the global index, so this only works while the database is closed; a missing or
    // unreadable file gives an empty vector.
    if (!ReadDatabaseFile(path.c_str())) return kuids;
    for (uint32_t i = 0; i < gVadAssetIndex.RecordCount(); ++i) kuids.push_back(gVadAssetIndex.SortedAt(i)->kuid);
    // Sorting by content lets the result be compared with a fixed expected list.
    std::sort(kuids.begin(), kuids.end(), [](const KUID& a, const KUID& b) { return a.content < b.content; });
    gVadAssetIndex.Clear();
    return kuids;
  }

  // Opened on an index of kA, with a folder in the place of the cache copy
  // (neither removed nor written): a write fails, and the disk answers what
  // the test plays.
  void OpenWithCacheCopyInTheWay() {
    WriteIndexFile("assets.tdx", {kA});
    Open();
    env_.playDisk = true;
    // A folder holding a file, named like the cache copy, makes writing that copy fail; playDisk
    // is switched on after Open, so opening itself saw the real disk.
    WriteFile("cache/assets.tdx/keep", "x");
  }
  std::vector<KUID> LoadedKuids() {
    VADLock lock;
    // Read lock; the vector is a copy taken while it is held.
    lock.Acquire(false);
    std::vector<KUID> kuids;
    for (uint32_t i = 0; i < gVadAssetIndex.RecordCount(); ++i) kuids.push_back(gVadAssetIndex.SortedAt(i)->kuid);
    std::sort(kuids.begin(), kuids.end(), [](const KUID& a, const KUID& b) { return a.content < b.content; });
    return kuids;
  }

  DatabaseEnv env_;
  // Declared after env_, so the wrapped environment exists before it is installed and is
  // uninstalled before env_ is destroyed, since members are destroyed in reverse order.
  platform::ScopedEnv useEnv_{env_};
};

// Root unreadable, the cache copy holds kA and an editing folder holds kB: the load takes the
// cache copy, the editing scan adds kB, and the index counts as rebuilt.
TEST_F(DatabaseTest, DamagedRootWithGoodCacheCopyIsRestoredAndWrittenAtOnce) {
  WriteFile("assets.tdx", "not an index");
  WriteIndexFile("cache/assets.tdx", {kA});
  AddAsset("editing/e1", kB, "edited");
  Open();
  EXPECT_EQ(LoadedKuids(), (std::vector<KUID>{kA, kB}));
  EXPECT_EQ(gVadAssetIndex.RebuiltFlag(), 1);
  // After shutdown the cache copy is gone, the backup holds exactly its kA, and the root holds
  // both records.
  VADShutdown();
  EXPECT_FALSE(Exists("cache/assets.tdx"));
  EXPECT_EQ(KuidsIn(Path("cache/assets.bku")), (std::vector<KUID>{kA}));
  EXPECT_EQ(KuidsIn(Path("assets.tdx")), (std::vector<KUID>{kA, kB}));
}

// The restore once demoted the unreadable root file over the backup it had
// just read, so the only good copy was gone before the new one was written.
TEST_F(DatabaseTest, DamagedRootWithOnlyABackupKeepsTheBackup) {
  // With the cache copy missing, the backup is the only readable file: it must stay in place while
  // the root is restored from it.
  WriteFile("assets.tdx", "not an index");
  WriteIndexFile("cache/assets.bku", {kA, kB});
  Open();
  EXPECT_EQ(LoadedKuids(), (std::vector<KUID>{kA, kB}));
  EXPECT_EQ(KuidsIn(Path("cache/assets.bku")), (std::vector<KUID>{kA, kB}));
  EXPECT_EQ(KuidsIn(Path("assets.tdx")), (std::vector<KUID>{kA, kB}));
  // The damaged bytes are moved beside the cache copy under the .unreadable name.
  EXPECT_EQ(ReadFile("cache/assets.tdx.unreadable"), "not an index") << "kept aside, not deleted";
}

// An older build once took a newer index for a damaged one and restored the
// backup over it.
TEST_F(DatabaseTest, ANewerIndexIsNeverReadRestoredOverOrMoved) {
  // In the cache copy and backup cases the root is damaged, so loading goes past it and reaches
  // the newer file.
  struct Case {
    const char* what;
    const char* newer;
    bool damagedRoot;
  };
  const Case cases[] = {
      {"the index", "assets.tdx", false},
      {"the cache copy", "cache/assets.tdx", true},
      {"the backup", "cache/assets.bku", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh root for each case, since the previous case leaves its files behind.
    std::filesystem::remove_all(db_.Root());
    WriteIndexFile("assets.tdx", {kA});
    WriteIndexFile("cache/assets.tdx", {kA});
    WriteIndexFile("cache/assets.bku", {kA});
    MakeNewer(c.newer);
    if (c.damagedRoot) WriteFile("assets.tdx", "not an index");
    const std::string root = ReadFile("assets.tdx"), newer = ReadFile(c.newer);
    VADStartBlock block;
    // Started through VADInit rather than Open so that the refusal can be checked; strncpy leaves
    // room for the terminating byte.
    VADStartParams(block);
    std::strncpy(block.root, db_.Root().c_str(), sizeof block.root - 1);
    // Refused: the database stays closed, VADNewerIndexFile gives the full path of the newer file,
    // both files keep their bytes, and nothing is set aside as unreadable.
    EXPECT_FALSE(VADInit(block));
    EXPECT_FALSE(VADIsDatabaseOpen());
    EXPECT_EQ(std::string(VADNewerIndexFile()), Path(c.newer));
    EXPECT_EQ(ReadFile("assets.tdx"), root);
    EXPECT_EQ(ReadFile(c.newer), newer);
    EXPECT_FALSE(Exists("cache/assets.tdx.unreadable"));
  }
}

// Written by a newer build while this one runs: the reload neither restores
// nor rebuilds, and nothing this process does afterwards touches the file.
TEST_F(DatabaseTest, ANewerIndexMetByAReloadIsNeverWrittenOver) {
  WriteIndexFile("assets.tdx", {kA});
  WriteIndexFile("cache/assets.bku", {kA, kB});
  Open();
  ASSERT_EQ(LoadedKuids(), (std::vector<KUID>{kA}));
  // The root turns newer on disk while the database is open.
  MakeNewer("assets.tdx");
  const std::string newer = ReadFile("assets.tdx");
  VADReload();
  // The reload leaves the index empty instead of falling back to the backup's kA and kB.
  EXPECT_TRUE(VADIndexRefused());
  EXPECT_TRUE(LoadedKuids().empty());
  {
    // Even a dirty record added after the refusal must not cause a write.
    VADLock lock;
    lock.Acquire(true);
    VADAssetInfo record;
    record.kuid = kC;
    record.name = "new";
    gVadAssetIndex.Insert(record);
    gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  }
  EXPECT_FALSE(VADShutdown()) << "the index did not reach the disk";
  EXPECT_EQ(ReadFile("assets.tdx"), newer);
  EXPECT_EQ(KuidsIn(Path("cache/assets.bku")), (std::vector<KUID>{kA, kB}));
  EXPECT_FALSE(Exists("cache/assets.tdx"));
}

TEST_F(DatabaseTest, NothingReadableRebuildsFromEveryFolder) {
  // No cache copy and no backup, so with the root unreadable Open rebuilds from the folders.
  WriteFile("assets.tdx", "not an index");
  // Archives hold their assets one level down.
  AddAsset("base/assets/a", kA, "base");
  AddAsset("builtin/1/assets/b", kB, "one");
  AddAsset("builtin/2/assets/c", kC, "two");
  // kD sits under "more" rather than "assets" and is still expected in the rebuild, so the name of
  // that level does not matter.
  AddAsset("builtin/3/more/d", kD, "three");
  AddAsset("builtin/4/assets/e", kE, "four");
  AddAsset("local/hash-00/f", kF, "local");
  AddAsset("local/hash-FF/g", kG, "local too");
  AddAsset("editing/h", kH, "editing");
  // One folder under local with files but no config, and one empty folder, neither of which yields
  // a record.
  WriteFile("local/hash-01/broken/readme.txt", "no config here");
  platform::MakeFolderPath(Path("local/hash-01/empty").c_str());
  Open();
  EXPECT_EQ(LoadedKuids(), (std::vector<KUID>{kA, kB, kC, kD, kE, kF, kG, kH}));
  EXPECT_EQ(gVadAssetIndex.RebuiltFlag(), 1);
  {
    VADLock lock;
    lock.Acquire(false);
    const VADAssetInfo* base = gVadAssetIndex.Find(kA);
    ASSERT_NE(base, nullptr);
    EXPECT_STREQ(base->archiveName.c_str(), "base");
    EXPECT_TRUE(base->IsBuiltIn());
    // Archive paths are relative to the archive and use backslashes, as do local and editing
    // paths, which keep their source folder.
    EXPECT_STREQ(indexfile::Text(base->archivePath), "assets\\a");
    EXPECT_STREQ(indexfile::Text(gVadAssetIndex.Find(kF)->localPath), "local\\hash-00\\f");
    EXPECT_STREQ(indexfile::Text(gVadAssetIndex.Find(kH)->editingPath), "editing\\h");
  }
  // A folder without a record goes to the trash when it holds files, else
  // it is deleted.
  EXPECT_FALSE(Exists("local/hash-01/broken"));
  EXPECT_FALSE(Exists("local/hash-01/empty"));
  // The trash keeps the folder's own name and its files, without the hash level above it.
  EXPECT_TRUE(Exists("trash/broken/readme.txt"));
  EXPECT_TRUE(VADShutdown());
  // Shutdown writes all eight rebuilt records to the root.
  EXPECT_EQ(KuidsIn(Path("assets.tdx")).size(), 8u);
}

// With rebuilding forbidden the index stays empty, although a backup holds kA and a local folder
// holds kF, and the backup file is left where it is.
TEST_F(DatabaseTest, RebuildingForbiddenLeavesTheIndexEmpty) {
  WriteFile("assets.tdx", "not an index");
  AddAsset("local/hash-00/f", kF, "local");
  WriteIndexFile("cache/assets.bku", {kA});
  Open(false);
  EXPECT_TRUE(LoadedKuids().empty());
  EXPECT_TRUE(Exists("cache/assets.bku"));
}

// Two days after kNow the marker loads as kVADMarkerDistrusted; 100 s ahead and 5 s behind load
// unchanged, so the limit lies between those two values.
TEST_F(DatabaseTest, TimeMarkerFarAheadIsDistrusted) {
  struct Case {
    const char* what;
    int64_t stored;
    int64_t loaded;
  };
  const Case cases[] = {
      {"two days ahead", kNow + 2 * 86400, kVADMarkerDistrusted},
      {"100 s ahead", kNow + 100, kNow + 100},
      {"in the past", kNow - 5, kNow - 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteIndexFile("assets.tdx", {kA}, c.stored);
    Open();
    {
      VADLock lock;
      lock.Acquire(false);
      EXPECT_EQ(gVadAssetIndex.TimeMarker(), c.loaded);
    }
    VADShutdown();
  }
}

// Every write fails on the blocked cache copy; below kVADMinFreeBytes (the 50 MiB of the labels)
// it posts one low-disk message, and at exactly that amount none.
TEST_F(DatabaseTest, FailingWriteWithLittleSpacePostsTheMessageOnce) {
  OpenWithCacheCopyInTheWay();
  struct Case {
    const char* what;
    uint64_t freeBytes;
    int messages;
  };
  const Case cases[] = {
      {"less than 50 MiB", kVADMinFreeBytes - 1, 1},
      {"50 MiB", kVADMinFreeBytes, 0},
  };
  for (const Case& c : cases) {
    env_.freeBytes = c.freeBytes;
    MarkRecordsChanged();
    // The write is called directly on the test thread, so its message and flags can be checked at
    // once.
    EXPECT_FALSE(VADThread_WriteDatabaseLocal()) << c.what;
    EXPECT_EQ(DrainMessages(), c.messages) << c.what;
    // Left dirty for a later try.
    EXPECT_NE(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, 0u) << c.what;
  }
}

// Files deleted for later keep their blocks while held (the old backup
// among them): a write that fails short of space lets them go and tries
// again; one that fails with room to spare keeps them.
TEST_F(DatabaseTest, AWriteShortOfSpaceLetsHeldFilesGo) {
  OpenWithCacheCopyInTheWay();
  struct Case {
    const char* what;
    uint64_t freeBytes;
    bool letGo;
  };
  const Case cases[] = {
      {"with room", kVADMinFreeBytes, false},
      {"short of space", kVADMinFreeBytes - 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Letting go of anything held earlier makes the count below reflect this case only.
    platform::LetGoOfDeletedFiles();
    WriteFile("held.bku", "x");
    // Deleted for later, the file stays held until let go.
    ASSERT_EQ(platform::DeleteFileLater(Path("held.bku").c_str()), platform::Error::None);
    env_.freeBytes = c.freeBytes;
    MarkRecordsChanged();
    EXPECT_FALSE(VADThread_WriteDatabaseLocal());
    // A return of 0 means nothing was left to let go, because the short-of-space write already
    // released held.bku; with room it is still held.
    EXPECT_EQ(platform::LetGoOfDeletedFiles() == 0, c.letGo);
  }
  // Removes the low-disk message left by the short-of-space case.
  DrainMessages();
}

// A failed write at shutdown once ended the program as if the index were
// saved.
TEST_F(DatabaseTest, ShutdownTellsWhetherTheIndexReachedTheDisk) {
  WriteIndexFile("assets.tdx", {kA});
  Open();
  // An unchanged index is not rewritten, and shutdown still reports success.
  EXPECT_TRUE(VADShutdown());  // nothing changed: the file on disk is current

  Open();
  MarkRecordsChanged();
  // Blocked after Open, so only the shutdown write fails.
  WriteFile("cache/assets.tdx/keep", "x");
  EXPECT_FALSE(VADShutdown());

  // Once the blocking folder is removed, the same change reaches the disk and the root still holds
  // kA.
  platform::DeleteTree(Path("cache/assets.tdx").c_str());
  Open();
  MarkRecordsChanged();
  EXPECT_TRUE(VADShutdown());
  EXPECT_EQ(KuidsIn(Path("assets.tdx")), (std::vector<KUID>{kA}));
}

// Shutdown closes the database log before it writes the index: the trim
// thread has ended, and the entries of a task still running are stored with
// the rest.
TEST_F(DatabaseTest, ShutdownStopsTheLogsTrimThreadAndStoresTheWholeLog) {
  WriteIndexFile("assets.tdx", {kA});
  Open();
  VADLog& log = VADLog::Instance();
  // One finished entry, then an open task with a warning beneath it at depth 1.
  log.AddEntry(nullptr, nullptr, "finished", VADLog::kPlain);
  VADLog::Entry* task = log.BeginEntry(nullptr, "still running", nullptr, VADLog::kPlain);
  ASSERT_NE(task, nullptr);
  log.AddEntry(nullptr, task, "its warning", VADLog::kWarning);
  MarkRecordsChanged();
  EXPECT_TRUE(VADShutdown());
  EXPECT_FALSE(log.TrimThreadRunning());
  // After shutdown the log refuses new entries.
  EXPECT_EQ(log.BeginEntry(nullptr, "late", nullptr, VADLog::kPlain), nullptr);

  // Reading the file back fills the log from it; only the last three finished entries are
  // compared, because opening may have logged others before them.
  ASSERT_TRUE(ReadDatabaseFile(Path("assets.tdx").c_str()));
  std::vector<std::pair<std::string, int>> stored;
  log.LockLog();
  for (const VADLog::Entry* entry : log.FinishedList())
    stored.emplace_back(static_cast<const char*>(entry->text), entry->depth);
  log.UnlockLog();
  ASSERT_GE(stored.size(), 3u);
  stored.erase(stored.begin(), stored.end() - 3);
  const std::vector<std::pair<std::string, int>> expected = {{"finished", 0}, {"still running", 0}, {"its warning", 1}};
  EXPECT_EQ(stored, expected);
  // Drops the records loaded by ReadDatabaseFile before opening again.
  gVadAssetIndex.Clear();

  // A database opened again in this process logs again.
  Open();
  VADLog::Entry* again = log.BeginEntry(nullptr, "again", nullptr, VADLog::kPlain);
  EXPECT_NE(again, nullptr);
  log.EndEntry(again);
}

TEST_F(DatabaseTest, SettingValuesGoThroughTheIndex) {
  WriteIndexFile("assets.tdx", {kA});
  Open();
  // Settings are stored under a group and a key; a missing key reads as an empty string. Setting
  // one marks kDirtySetting, and after shutdown the value reads back from the index's settings
  // container.
  SetSettingValue("internet", "language", "german");
  EXPECT_STREQ(GetSettingValue("internet", "language").c_str(), "german");
  EXPECT_STREQ(GetSettingValue("internet", "missing").c_str(), "");
  EXPECT_NE(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtySetting, 0u);
  EXPECT_TRUE(VADShutdown());
  ASSERT_TRUE(ReadDatabaseFile(Path("assets.tdx").c_str()));
  EXPECT_STREQ(gVadAssetIndex.settings.GetChildContainer("internet").GetChildString("language").c_str(), "german");
}

TEST_F(DatabaseTest, BareRootGainsAllTenFolders) {
  // Each entry of kVADDataFolders must exist afterwards and each archive of kVADFolderArchives be
  // held once; unmounting takes every use count back to 0.
  VADPrepareDataFolders(db_.Root().c_str());
  for (const char* folder : kVADDataFolders) EXPECT_TRUE(Exists(folder)) << folder;
  for (const char* archive : kVADFolderArchives) EXPECT_EQ(AssetArchiveCache::UseCount(Vak::PString(archive)), 1) << archive;
  VADUnmountDataFolders();
  for (const char* archive : kVADFolderArchives) EXPECT_EQ(AssetArchiveCache::UseCount(Vak::PString(archive)), 0) << archive;
}

} // namespace

namespace {

// Enough only when the query succeeds and reports at least kVADMinFreeBytes: a failing query that
// reports that amount is still not enough.
TEST_F(DatabaseTest, FreeSpaceNeedsAnAnswerAndFiftyMiB) {
  struct Case {
    const char* what;
    bool answers;
    uint64_t bytes;
    bool enough;
  };
  const Case cases[] = {
      {"query fails", false, kVADMinFreeBytes, false},
      {"one byte short", true, kVADMinFreeBytes - 1, false},
      {"exactly 50 MiB", true, kVADMinFreeBytes, true},
  };
  env_.playDisk = true;
  for (const Case& c : cases) {
    env_.answers = c.answers;
    env_.freeBytes = c.bytes;
    EXPECT_EQ(HasFreeDiskSpace(db_.Root().c_str()), c.enough) << c.what;
  }
}

TEST_F(DatabaseTest, HandlersStoreTheirValuesAndMarkTheIndex) {
  WriteIndexFile("assets.tdx", {kA}, kNow - 10);
  Open();
  // Clears the dirty flags under the write lock, runs the change, and returns only the flags that
  // change set.
  auto dirtyAfter = [](auto&& change) {
    {
      VADLock lock;
      lock.Acquire(true);
      gVadAssetIndex.ClearDirtyFlags();
    }
    change();
    return gVadAssetIndex.DirtyFlags();
  };
  const uint32_t latest = gVadAssetIndex.latestBuild;
  EXPECT_EQ(GetLatestBuildHandler(), &VADOnLatestBuild);
  // The same build number marks nothing; a higher one marks kDirtyLatestBuild and becomes the
  // build number reported.
  EXPECT_EQ(dirtyAfter([&] { VADOnLatestBuild(latest); }), 0u);
  EXPECT_EQ(dirtyAfter([&] { VADOnLatestBuild(latest + 1); }), VADAssetIndex::kDirtyLatestBuild);
  EXPECT_EQ(GetBuildNumber(), latest + 1);

  const int64_t before = gVadAssetIndex.serverTime;
  // A server time one day later marks nothing; two days and a second later marks the records dirty
  // and is stored.
  EXPECT_EQ(dirtyAfter([&] { VADOnServerTime(before + 86400); }), 0u);
  EXPECT_EQ(dirtyAfter([&] { VADOnServerTime(before + 2 * 86400 + 1); }), VADAssetIndex::kDirtyRecords);
  EXPECT_EQ(GetServerTime(), before + 2 * 86400 + 1);

  // The time marker handler, through its slot in the application globals.
  TimeMarkerHandler handler = GetTimeMarkerHandler();
  ASSERT_NE(handler, nullptr);
  // The handler marks records and time marker; with a negative marker it also resets it to unset,
  // and called again on an unset marker it marks nothing.
  EXPECT_EQ(dirtyAfter(handler), VADAssetIndex::kDirtyRecords | VADAssetIndex::kDirtyTimeMarker);
  gVadAssetIndex.SetTimeMarker(-5);
  EXPECT_EQ(dirtyAfter(handler), VADAssetIndex::kDirtyRecords | VADAssetIndex::kDirtyTimeMarker);
  EXPECT_EQ(gVadAssetIndex.TimeMarker(), VADAssetIndex::kTimeMarkerUnset);
  EXPECT_EQ(dirtyAfter(handler), 0u);

  // Shutdown empties all three handler slots.
  VADShutdown();
  EXPECT_EQ(GetTimeMarkerHandler(), nullptr);
  EXPECT_EQ(GetServerTimeHandler(), nullptr);
  EXPECT_EQ(GetLatestBuildHandler(), nullptr);
}

// The folder is given relative to its source with backslashes; the mode picks the field it fills:
// local path, editing path, or archive name with kArchiveHeld and built-in status.
TEST_F(DatabaseTest, AddAssetFromFolderPlacesTheRecordByMode) {
  WriteIndexFile("assets.tdx", {});
  Open();
  AddAsset("local/hash-00/l", kA, "local");
  AddAsset("editing/e", kB, "edited");
  AddAsset("base/assets/b", kC, "base");
  // A config without a kuid line, which must be refused.
  WriteFile("editing/none/config.txt", "username \"no kuid\"\n");
  struct Case {
    const char* folder;
    const char* source;
    int mode;
    bool added;
  };
  // Mode 3 is not one of the scan modes and adds nothing, even for a valid folder.
  const Case cases[] = {
      {"hash-00\\l", "local", kScanLocal, true},
      {"e", "editing", kScanEditing, true},
      {"assets\\b", "base", kScanArchive, true},
      {"none", "editing", kScanEditing, false},
      {"e", "editing", 3, false},
  };
  for (const Case& c : cases) EXPECT_EQ(AddAssetFromFolder(c.folder, c.source, c.mode), c.added) << c.folder;
  VADLock lock;
  lock.Acquire(false);
  EXPECT_STREQ(indexfile::Text(gVadAssetIndex.Find(kA)->localPath), "local\\hash-00\\l");
  EXPECT_STREQ(indexfile::Text(gVadAssetIndex.Find(kB)->editingPath), "editing\\e");
  const VADAssetInfo* archived = gVadAssetIndex.Find(kC);
  EXPECT_STREQ(archived->archiveName.c_str(), "base");
  EXPECT_TRUE(archived->Flags() & VADAssetInfo::kArchiveHeld);
  EXPECT_TRUE(archived->IsBuiltIn());
}

TEST_F(DatabaseTest, ScanSkipsKnownFoldersAndStopsWhenCancelled) {
  WriteIndexFile("assets.tdx", {});
  Open();
  AddAsset("editing/a", kA, "known");
  AddAsset("editing/b", kB, "new");
  // Folder "a" counts as known through the entry "A", so the scan skips it and only kB may be
  // added.
  VADLocationSet known;
  known.Add("editing", "A");
  // With the cancel flag set before the scan, nothing is added.
  std::atomic<uint8_t> cancel{1};
  ScanFolder("editing", "", kScanEditing, known, &cancel);
  EXPECT_TRUE(LoadedKuids().empty());
  cancel = 0;
  ScanFolder("editing", "", kScanEditing, known, &cancel);
  EXPECT_EQ(LoadedKuids(), (std::vector<KUID>{kB}));
}

} // namespace

namespace {

// A record added from a folder starts without kFaulty; the rebuilt flag is reset to 0 so that
// later changes show.
TEST_F(DatabaseTest, FolderChangedSinceItsRecordMarksTheRecordFaulty) {
  WriteIndexFile("assets.tdx", {});
  Open();
  AddAsset("local/hash-00/l", kA, "local");
  ASSERT_TRUE(AddAssetFromFolder("hash-00\\l", "local", kScanLocal));
  {
    VADLock lock;
    lock.Acquire(true);
    EXPECT_FALSE(gVadAssetIndex.Find(kA)->StateFlags() & VADAssetInfo::kFaulty);
    gVadAssetIndex.SetRebuiltFlag(0);
  }
  // Unchanged: nothing to report.
  ASSERT_TRUE(AddAssetFromFolder("hash-00\\l", "local", kScanLocal));
  EXPECT_EQ(gVadAssetIndex.RebuiltFlag(), 0);
  WriteFile("local/hash-00/l/extra.txt", "a file more");
  ASSERT_TRUE(AddAssetFromFolder("hash-00\\l", "local", kScanLocal));
  VADLock lock;
  lock.Acquire(false);
  EXPECT_TRUE(gVadAssetIndex.Find(kA)->StateFlags() & VADAssetInfo::kFaulty);
  EXPECT_EQ(gVadAssetIndex.RebuiltFlag(), 1);
}

} // namespace
