// The user's KUID base: the settings file, the user id and the KUIDs handed
// out.
#include "assetdb/KuidBaseFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "assetdb/VADAssetIndex.h"
#include "content/ResultsLog.h"
#include "tests/assetdb/database/IndexFixture.h"
#include "tests/cdp/PackageTestSupport.h"

namespace {

using cdptest::Lines;

class KuidBaseFileTest : public IndexFixture {
protected:
  void SetUp() override {
    IndexFixture::SetUp();
    KuidBaseFile::Reset();
    root_.WriteFile("settings/.keep", "");
  }
  void TearDown() override {
    KuidBaseFile::Reset();
    IndexFixture::TearDown();
  }
  void Start() { KuidBaseFile::Init(root_.Path().c_str()); }
  // A new run of the program: the state goes, the file stays.
  void Restart() {
    KuidBaseFile::Reset();
    Start();
  }
  std::string StoredBase() {
    ACSChunkPtr tree;
    tree.Load(nullptr, Root("settings/kuid.txt").c_str());
    return tree.GetChildKUID("base-kuid", KUID::Null()).ToConfigText().c_str();
  }
};

TEST_F(KuidBaseFileTest, AnonymousUserStartsAtContent1000) {
  Start();
  EXPECT_EQ(KuidBaseFile::GetUserId(), -1);
  EXPECT_EQ(StoredBase(), "<kuid:-2:1000>");
  EXPECT_EQ(VADGenerateKuid(), KUID(-2, 1001, 127));
  EXPECT_EQ(StoredBase(), "<kuid:-2:1001>");
  EXPECT_EQ(VADGenerateKuid(), KUID(-2, 1002, 127));
  EXPECT_EQ(StoredBase(), "<kuid:-2:1002>");
}

TEST_F(KuidBaseFileTest, StoredBaseGivesTheUserAndTheNextKuid) {
  root_.WriteFile("settings/kuid.txt", "base-kuid                              <kuid2:123:500:1>\n");
  Start();
  EXPECT_EQ(KuidBaseFile::GetUserId(), 123);
  EXPECT_EQ(VADGenerateKuid(), KUID(123, 501, 0));
}

TEST_F(KuidBaseFileTest, KuidsInUseOrObsoleteAreSkipped) {
  root_.WriteFile("settings/kuid.txt", "base-kuid <kuid:77:10>\n");
  Start();
  VADAssetInfo record;
  record.kuid = KUID(77, 11, 0);
  gVadAssetIndex.Insert(record);
  gVadAssetIndex.TableB().Insert(KUID(77, 12, 0), KUID(77, 40, 0));
  EXPECT_EQ(VADGenerateKuid(), KUID(77, 13, 0));
  EXPECT_EQ(StoredBase(), "<kuid:77:13>");
}

TEST_F(KuidBaseFileTest, NullBaseChangesNothing) {
  root_.WriteFile("settings/kuid.txt", "base-kuid <kuid:5:6>\n");
  Start();
  EXPECT_FALSE(KuidBaseFile::SetBase(KUID::Null()));
  EXPECT_EQ(root_.ReadFile("settings/kuid.txt"), "base-kuid <kuid:5:6>\n");
  EXPECT_EQ(KuidBaseFile::Base(), KUID(5, 6, 0));
}

// A base the file does not hold whole and well formed is no base: the
// lenient reading took "<kuid:414" for user 414 and moved the user's KUIDs
// into that author's range. Nor is it overwritten: the anonymous base once
// replaced the user's id for good. No KUID is handed out while the user's
// own base cannot be read, and the file stays byte for byte. So for an
// entry that is there but cannot be read: a link to itself was replaced by
// the anonymous base, and a folder gave no word but a failed save.
TEST_F(KuidBaseFileTest, ADamagedBaseIsKeptAndGivesNoKuid) {
  enum class Entry { kFile, kFolder, kLinkToItself, kLinkToNothing };
  struct Case {
    const char* what;
    std::string text;  // of a file
    bool damaged;
    KUID generated;  // null: any KUID (a random content id)
    Entry entry = Entry::kFile;
  };
  const std::string tag = "base-kuid                              ";
  const KUID none;
  const Case cases[] = {
      {"cut inside the user number", tag + "<kuid:414", true, none},
      {"cut after the content number, no line end", tag + "<kuid:414141:10", true, none},
      {"a NUL inside", tag + std::string("<kuid:414\0" "141:1000>\r\n", 21), true, none},
      {"a NUL before the tag", std::string("\0", 1) + tag + "<kuid:414141:1000>\r\n", true, none},
      {"trailing junk", tag + "<kuid:414141:1000>junk\r\n", true, none},
      {"a second KUID behind it", tag + "<kuid:414141:1000><kuid:5:6>\r\n", true, none},
      {"no base tag", "other 1\r\n", true, none},
      // The stored form keeps 25 bits of the user id: below the range the
      // base was saved as <NULL>, and the next run handed out anonymous KUIDs.
      {"a user below the range", tag + "<kuid:-16777217:247>\r\n", true, none},
      {"a user far below the range", tag + "<kuid:-16853597:247>\r\n", true, none},
      {"a user above the range", tag + "<kuid:33554432:247>\r\n", true, none},
      {"a folder", "", true, none, Entry::kFolder},
      {"a link to itself", "", true, none, Entry::kLinkToItself},
      {"a link to nothing", "", true, none, Entry::kLinkToNothing},
      {"sound", tag + "<kuid:414141:1000>\r\n", false, KUID(414141, 1001, 0)},
      {"sound, in capitals", tag + "<KUID2:414141:1000:3>\r\n", false, KUID(414141, 1001, 0)},
      {"sound, blanks before the line end", tag + "<kuid:414141:1000>  \r\n", false, KUID(414141, 1001, 0)},
      {"the lowest user", tag + "<kuid:-16777216:247>\r\n", false, KUID(-16777216, 248, 127)},
      {"the highest user", tag + "<kuid:33554431:247>\r\n", false, KUID(33554431, 248, 0)},
      {"the null base a save leaves", tag + "<NULL>\r\n", false, KUID(-2, 1001, 127)},
      {"blank", " \r\n", false, KUID(-2, 1001, 127)},
  };
  const std::filesystem::path file = Root("settings/kuid.txt");
  // What is there, as a save would change it.
  auto entry = [&] {
    if (std::filesystem::is_symlink(file)) return "link to " + std::filesystem::read_symlink(file).string();
    if (std::filesystem::is_directory(file)) return std::string("folder");
    return "file " + root_.ReadFile("settings/kuid.txt");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KuidBaseFile::Reset();
    std::filesystem::remove_all(file);
    switch (c.entry) {
      case Entry::kFile: root_.WriteFile("settings/kuid.txt", c.text); break;
      case Entry::kFolder: std::filesystem::create_directory(file); break;
      case Entry::kLinkToItself: std::filesystem::create_symlink(file, file); break;
      case Entry::kLinkToNothing: std::filesystem::create_symlink(Root("settings/gone.txt"), file); break;
    }
    const std::string before = entry();
    Start();
    EXPECT_EQ(KuidBaseFile::Damaged(), c.damaged);
    ResultsLog log;
    KuidBaseFile::ReportDamage(&log);
    KuidBaseFile::ReportDamage(&log);
    KuidBaseFile::GetUserId();
    const KUID made = VADGenerateKuid(&log);
    if (c.damaged) {
      EXPECT_TRUE(made.IsNull());
      EXPECT_EQ(entry(), before);
      const char* warning = c.entry == Entry::kFolder ? "2 $vad_kuid_base_is_folder" : "2 $vad_kuid_base_unreadable";
      EXPECT_EQ(Lines(log), (std::vector<std::string>{warning, "3 $vad_kuid_base_unreadable_no_kuid"}));
    } else {
      EXPECT_EQ(made, c.generated);
      EXPECT_EQ(StoredBase(), std::string(made.ToConfigText().c_str()));
      EXPECT_EQ(Lines(log), std::vector<std::string>());
    }
  }
}

// A missing file is the first use: the anonymous base is made and saved.
TEST_F(KuidBaseFileTest, AMissingFileIsTheFirstUse) {
  Start();
  EXPECT_FALSE(KuidBaseFile::Damaged());
  EXPECT_EQ(KuidBaseFile::GetUserId(), -1);
  EXPECT_EQ(StoredBase(), "<kuid:-2:1000>");
}

// The base is read as the chunk reader reads the file: the last tag of the
// top level counts, whatever containers stand around it.
TEST_F(KuidBaseFileTest, TheBaseIsTheLastTagOfTheTopLevel) {
  root_.WriteFile("settings/kuid.txt",
                  "\xEF\xBB\xBF\r\nbase-kuid <kuid:1:2>\r\nother\r\n{\r\n  base-kuid <kuid:7:8>\r\n  deeper\r\n  {\r\n"
                  "  }\r\n}\r\nbase-kuid <kuid:9:100>\r\nlast 1\r\n");
  Start();
  EXPECT_EQ(KuidBaseFile::Base(), KUID(9, 100, 0));
  root_.WriteFile("settings/kuid.txt", "base-kuid <kuid:9:100>\r\nbase-kuid\r\n{\r\n}\r\n");
  KuidBaseFile::Reset();
  Start();
  EXPECT_TRUE(KuidBaseFile::Base().IsNull());
}

// The generator once saved under "Settings" while the base was read from
// "settings": where both folders exist, every run handed out the same KUIDs.
TEST_F(KuidBaseFileTest, NextRunContinuesAfterTheLastKuidHandedOut) {
  root_.WriteFile("Settings/.keep", "");
  root_.WriteFile("settings/kuid.txt", "base-kuid <kuid:9:100>\n");
  Start();
  EXPECT_EQ(VADGenerateKuid(), KUID(9, 101, 0));
  Restart();
  EXPECT_EQ(VADGenerateKuid(), KUID(9, 102, 0));
  EXPECT_FALSE(root_.Has("Settings/kuid.txt"));
}

} // namespace
