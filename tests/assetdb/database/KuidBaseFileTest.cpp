// The user's KUID base: the settings file, the user id and the KUIDs handed
// out.
#include "assetdb/KuidBaseFile.h"

#include <gtest/gtest.h>

#include <string>

#include "assetdb/VADAssetIndex.h"
#include "tests/assetdb/database/IndexFixture.h"

namespace {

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
// into that author's range.
TEST_F(KuidBaseFileTest, ADamagedBaseIsTheNullBase) {
  struct Case {
    const char* what;
    std::string value;
    KUID generated;
  };
  const KUID fallback(-2, 1001, 127);
  const Case cases[] = {
      {"cut inside the user number", "<kuid:414", fallback},
      {"cut after the content number", "<kuid:414141:1000", fallback},
      {"a NUL inside", std::string("<kuid:414\0" "141:1000>", 19), fallback},
      {"trailing junk", "<kuid:414141:1000>junk", fallback},
      {"a second KUID behind it", "<kuid:414141:1000><kuid:5:6>", fallback},
      {"sound", "<kuid:414141:1000>", KUID(414141, 1001, 0)},
      {"sound, in capitals", "<KUID2:414141:1000:3>", KUID(414141, 1001, 0)},
      {"sound, blanks before the line end", "<kuid:414141:1000>  ", KUID(414141, 1001, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KuidBaseFile::Reset();
    root_.WriteFile("settings/kuid.txt", "base-kuid                              " + c.value + "\r\n");
    Start();
    EXPECT_EQ(VADGenerateKuid(), c.generated);
    EXPECT_EQ(StoredBase(), std::string(c.generated.ToConfigText().c_str()));
  }
}

// A negative user below -0x1000000 does not survive the stored form: the
// generator once handed out its KUIDs and saved the base as another user's.
TEST_F(KuidBaseFileTest, OnlyUsersTheStoredFormKeepsGetKuids) {
  struct Case {
    std::string base;
    KUID generated;
  };
  const Case cases[] = {
      {"<kuid:-16777216:247>", KUID(-16777216, 248, 127)},
      {"<kuid:-16777217:247>", KUID::Null()},
      {"<kuid:-16853597:247>", KUID::Null()},
      {"<kuid:33554431:247>", KUID(33554431, 248, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base);
    KuidBaseFile::Reset();
    root_.WriteFile("settings/kuid.txt", "base-kuid " + c.base + "\n");
    Start();
    EXPECT_EQ(VADGenerateKuid(), c.generated);
    EXPECT_EQ(StoredBase(), std::string(c.generated.ToConfigText().c_str()));
  }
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
