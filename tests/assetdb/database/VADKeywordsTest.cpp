/*
 * Tests that keyword backup and import carry each asset's keyword text between the global asset
 * index and a text file in the fixture's folder. Records are inserted into gVadAssetIndex and
 * their keyword lists are built before the test calls VADBackupKeywords or VADImportKeywords. The
 * test then checks the file, the keyword text, the built list, and the index's kDirtyRecords flag.
 * A last test opens a whole database so that imported keywords can be read back from the index
 * file after VADShutdown.
 */
#include "assetdb/VADKeywords.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "assetdb/AssetArchiveCache.h"
#include "assetdb/KuidBaseFile.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADDatabase.h"
#include "assetdb/VADDatabaseFile.h"
#include "assetdb/VADLock.h"
#include "programs/VelmarResourceDatabaseServices.h"
#include "platform/os/FileSystem.h"
#include "tests/assetdb/database/IPCTestSupport.h"
#include "tests/assetdb/database/IndexFileSupport.h"
#include "tests/assetdb/database/IndexFixture.h"
#include "tests/assetdb/database/OpenDatabaseFixture.h"

namespace {

const KUID kBridge(1000, 1, 0);
const KUID kSignal(1000, 2, 3);

// Helpers act on the global gVadAssetIndex and on files under the fixture's root folder.
class VADKeywordsTest : public IndexFixture {
protected:
  // Sets the keyword text before Insert and builds the list on the stored record that Insert
  // returns, not on the local copy. A failed ASSERT_NE returns only from this helper.
  void AddRecord(const KUID& kuid, const char* name, const char* keywords) {
    VADAssetInfo record = LocalRecord(kuid, name);
    record.keywords = keywords;
    VADAssetInfo* stored = gVadAssetIndex.Insert(record);
    ASSERT_NE(stored, nullptr);
    stored->BuildKeywords();
  }
  // A missing record yields a text that matches no expected keyword text, so the check fails
  // instead of dereferencing null.
  static std::string Keywords(const KUID& kuid) {
    const VADAssetInfo* record = gVadAssetIndex.Find(kuid);
    return record ? std::string(record->keywords) : std::string("<no record>");
  }
  std::string Folder() const { return root_.Path().string(); }
  // Reads in binary mode so "\r\n" line ends come back unchanged. An unopenable file yields
  // "<missing>" rather than an empty text.
  std::string ReadFile(const std::string& name) const {
    std::string text;
    FILE* file = std::fopen(Root(name).c_str(), "rb");
    if (!file) return "<missing>";
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    std::fclose(file);
    return text;
  }
};

// Importing the file written from an empty index must not mark any record changed.
TEST_F(VADKeywordsTest, BackupOfAnEmptyIndexHasNoChildren) {
  ASSERT_TRUE(VADBackupKeywords(Folder().c_str(), "KeywordsBackup.dat", "txt"));
  const std::string text = ReadFile("KeywordsBackup.dat");
  EXPECT_EQ(text.find("kuid"), std::string::npos) << text;
  ASSERT_TRUE(VADImportKeywords(Folder().c_str(), "KeywordsBackup.dat", "txt"));
  EXPECT_EQ(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, 0u);
}

TEST_F(VADKeywordsTest, BackupNamesEachAssetByItsConfigKuidInTextForm) {
  AddRecord(kBridge, "bridge", "steel river");
  AddRecord(kSignal, "signal", "semaphore");
  ASSERT_TRUE(VADBackupKeywords(Folder().c_str(), "KeywordsBackup.dat", "txt"));
  // Text form although the extension says otherwise: the config text names
  // appear in the file as written.
  const std::string text = ReadFile("KeywordsBackup.dat");
  EXPECT_NE(text.find("<kuid:1000:1>"), std::string::npos) << text;
  EXPECT_NE(text.find("<kuid2:1000:2:3>"), std::string::npos) << text;
  EXPECT_NE(text.find("steel"), std::string::npos) << text;
}

// Keyword texts of every shape, with and without class words: backup and
// import leave each text and list as they were, round after round.
TEST_F(VADKeywordsTest, BackupThenImportChangesNothingRoundAfterRound) {
  const struct {
    const char* name;
    const char* keywords;
    const char* classes;
  } assets[] = {
      {"Kesselwagen \xC3\x96l", "wagon;tank", "TR;TV;ROLL"},
      {"Bridge", "Steel, River (UK)", ""},
      {"Engine", "", "LOCO;ACTV"},
      {"", "steam;", "TEND"},
      {"Tank", "tank;wagon", "ROLL"},
  };
  // Counts the assets so that they get KUIDs 2000:1:0 to 2000:5:0, and `state` can walk the same
  // range.
  int n = 0;
  for (const auto& a : assets) {
    AddRecord(KUID(2000, ++n, 0), a.name, a.keywords);
    // Class words are set after AddRecord has built the list, so the list is built again on the
    // next line to include them.
    gVadAssetIndex.Find(KUID(2000, n, 0))->categoryClasses = a.classes;
    gVadAssetIndex.Find(KUID(2000, n, 0))->BuildKeywords();
  }
  auto state = [&] {
    std::vector<std::string> out;
    for (int i = 1; i <= n; ++i) {
      const VADAssetInfo* record = gVadAssetIndex.Find(KUID(2000, i, 0));
      out.push_back(std::string(record->keywords) + " | " + std::string(record->KeywordList()));
    }
    return out;
  };
  const std::vector<std::string> before = state();
  // Name words come first in lower case, then the keyword text "wagon;tank". The three class
  // entries "TR;TV;ROLL" add the single word "rollingstock".
  EXPECT_EQ(before[0], "wagon;tank | kesselwagen;\xC3\xB6l;wagon;tank;rollingstock");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(VADBackupKeywords(Folder().c_str(), "KeywordsBackup.dat", "txt"));
    // Import reads a copy rather than the file the next round's backup overwrites.
    std::filesystem::copy_file(Root("KeywordsBackup.dat"), Root("KeywordsDump.dat"),
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(VADImportKeywords(Folder().c_str(), "KeywordsDump.dat", "txt"));
    EXPECT_EQ(state(), before);
  }
}

// A file of built lists, as backups once were: each list goes back to the
// text it was built of, so that the list comes out the same; a value that is
// no list the record builds is taken as it is.
TEST_F(VADKeywordsTest, ImportOfBuiltListsTakesBackTheirKeywordText) {
  AddRecord(kBridge, "Kesselwagen \xC3\x96l", "old");
  gVadAssetIndex.Find(kBridge)->categoryClasses = "TR;ROLL";
  AddRecord(kSignal, "Signal", "old");
  const struct {
    const char* label;
    const KUID& kuid;
    const char* value;
    const char* text;
    const char* list;
  } cases[] = {
      {"name, keywords and class words", kBridge, "kesselwagen;\xC3\xB6l;wagon;tank;rollingstock", "wagon;tank",
       "kesselwagen;\xC3\xB6l;wagon;tank;rollingstock"},
      {"name and class words alone", kBridge, "kesselwagen;\xC3\xB6l;rollingstock", "",
       "kesselwagen;\xC3\xB6l;rollingstock"},
      {"a text ending in a separator", kSignal, "signal;semaphore;", "semaphore;", "signal;semaphore;"},
      {"not the record's list", kSignal, "semaphore;signal", "semaphore;signal", "signal;semaphore;signal"},
      {"a longer name word", kSignal, "signals;arm", "signals;arm", "signal;signals;arm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // One line per case: the KUID in config text form, a space, the quoted value, then CRLF.
    root_.WriteFile("KeywordsDump.dat", std::string(c.kuid.ToConfigText().c_str()) + " \"" + c.value + "\"\r\n");
    ASSERT_TRUE(VADImportKeywords(Folder().c_str(), "KeywordsDump.dat", "txt"));
    // In the "not the record's list" case, "semaphore;signal" is kept as typed. The rebuilt list
    // then puts the name word "signal" in front, giving "signal;semaphore;signal".
    EXPECT_EQ(Keywords(c.kuid), c.text);
    EXPECT_EQ(std::string(gVadAssetIndex.Find(c.kuid)->KeywordList()), c.list);
  }
}

// An import that changed records must leave the index marked changed, or
// the keywords are never written to the index file.
TEST_F(VADKeywordsTest, ImportThatChangesARecordMarksTheIndexChanged) {
  AddRecord(kBridge, "bridge", "");
  // Two spaces separate the KUID from the quoted value, and the import still succeeds.
  root_.WriteFile("KeywordsDump.dat", "<kuid:1000:1>  \"viaduct stone\"\r\n");
  // Clears the flags that AddRecord's insert may have set, so only the import can set
  // kDirtyRecords.
  gVadAssetIndex.ClearDirtyFlags();
  ASSERT_TRUE(VADImportKeywords(Folder().c_str(), "KeywordsDump.dat", "txt"));
  EXPECT_EQ(Keywords(kBridge), "viaduct stone");
  EXPECT_NE(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, 0u);
}

TEST_F(VADKeywordsTest, ImportSkipsChildrenThatNameNoRecord) {
  AddRecord(kBridge, "bridge", "steel");
  struct Case {
    const char* label;
    const char* text;
  };
  const Case cases[] = {
      {"not a KUID", "platform \"words\"\r\n"},
      {"unknown KUID", "<kuid:77:77> \"words\"\r\n"},
      {"other version of a known asset", "<kuid2:1000:1:5> \"words\"\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    root_.WriteFile("KeywordsDump.dat", c.text);
    gVadAssetIndex.ClearDirtyFlags();
    // Skipping every line is still a successful import.
    EXPECT_TRUE(VADImportKeywords(Folder().c_str(), "KeywordsDump.dat", "txt"));
    EXPECT_EQ(Keywords(kBridge), "steel");
    EXPECT_EQ(gVadAssetIndex.DirtyFlags() & VADAssetIndex::kDirtyRecords, 0u);
  }
}

TEST_F(VADKeywordsTest, ImportOfAMissingFileFails) {
  // No file was written, so the import returns false.
  EXPECT_FALSE(VADImportKeywords(Folder().c_str(), "KeywordsDump.dat", "txt"));
}

// The whole database opened over an index file, for what must outlive a
// shutdown.
class VADKeywordsDatabaseTest : public OpenDatabaseFixture {};

TEST_F(VADKeywordsDatabaseTest, ImportedKeywordsOutliveAShutdown) {
  VADAssetInfo record;
  record.kuid = kBridge;
  record.name = "bridge";
  record.keywords = "old";
  gVadAssetIndex.Insert(record);
  platform::MakeFolderPath((db_.Root() + "/cache").c_str());
  ASSERT_TRUE(WriteDatabaseFile(db_.Index().c_str()));
  // Empties the index so that Open must load the bridge record from the index file just written.
  gVadAssetIndex.Clear();
  gVadAssetIndex.ClearDirtyFlags();
  {
    FILE* file = std::fopen((db_.Root() + "/KeywordsDump.dat").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs("<kuid:1000:1> \"viaduct\"\r\n", file);
    std::fclose(file);
  }

  Open();
  ASSERT_NE(gVadAssetIndex.Find(kBridge), nullptr);
  ASSERT_TRUE(VADImportKeywords(db_.Root().c_str(), "KeywordsDump.dat", "txt"));
  // The reread index file must hold "viaduct", so the shutdown must have written the imported
  // keywords back to it.
  EXPECT_TRUE(VADShutdown());
  gVadAssetIndex.Clear();

  ASSERT_TRUE(ReadDatabaseFile(db_.Index().c_str()));
  const VADAssetInfo* stored = gVadAssetIndex.Find(kBridge);
  ASSERT_NE(stored, nullptr);
  EXPECT_STREQ(static_cast<const char*>(stored->keywords), "viaduct");
}

}  // namespace
