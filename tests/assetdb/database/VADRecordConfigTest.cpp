/*
 * Checks how asset records are filled from config chunks and kept in line with their folders.
 * Config builds a container chunk that already holds a KUID, and each case adds keys before
 * FillFromConfig turns it into a VADAssetInfo. FindConfig, ReadRecordConfig and the one-entry
 * cache behind GetRecordConfig decide which folder's config is read. VerifyRecord compares a
 * record with its folders and reads it again after a change. FakeValidation stands in for the
 * validation service that the fixture installs: it records each call and, depending on its flags,
 * throws, warns, reports a changed kind or rewrites a file during the check.
 */
#include "assetdb/VADRecordConfig.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "assetdb/CategoryList.h"
#include "assetdb/InterfaceTextDB.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADServices.h"
#include "content/AppGlobals.h"
#include "content/ResultsLog.h"
#include "tests/assetdb/database/IndexFixture.h"

namespace {

using Vak::PString;

// Every chunk starts with kuid 90:1:0, so it passes FillFromConfig's KUID check. A fill may
// overwrite that key.
ACSChunkPtr Config(const std::function<void(ACSChunkPtr&)>& fill) {
  ACSChunkPtr config;
  config.MakeContainer();
  config.SetChildKUID(PString("kuid"), KUID(90, 1, 0));
  fill(config);
  return config;
}

// The interface text that an empty or blank asset name is replaced with.
std::string Untitled() { return GetInterfaceString(PString("$cm_general_untitled")).c_str(); }

TEST(VADCleanAssetNameTest, TrimsBlanksAndOneQuoteEachSide) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {"  name \t\r\n", "name"},   {"\"quoted\"", "quoted"}, {"'single'", "single"},
      {"\"\"twice\"\"", "\"twice\""}, {" \" padded \" ", " padded "}, {"it's", "it's"},
      {"   ", Untitled()},          {"\"\"", Untitled()},      {"", Untitled()},
  };
  // Blanks are trimmed first, then one quote is removed from each end. So ""twice"" keeps its
  // inner pair, and " padded " keeps the blanks inside its quotes. A lone apostrophe stays, and a
  // name that ends up empty becomes the untitled text.
  for (const Case& c : cases) EXPECT_STREQ(VADCleanAssetName(c.text), c.expected.c_str()) << "[" << c.text << "]";
}

class FillFromConfigTest : public IndexFixture {};

TEST_F(FillFromConfigTest, RefusesWhatIsNoAssetConfig) {
  VADAssetInfo record;
  EXPECT_FALSE(FillFromConfig(ACSChunkPtr(), record, false));
  ACSChunkPtr noKuid;
  noKuid.MakeContainer();
  noKuid.SetChildString(PString("name"), "x");
  // The last argument asks for a KUID. A chunk without one is refused when it is true and accepted
  // when it is false. A null chunk is refused even when it is false.
  EXPECT_FALSE(FillFromConfig(noKuid, record, true));
  EXPECT_TRUE(FillFromConfig(noKuid, record, false));
  EXPECT_TRUE(FillFromConfig(Config([](ACSChunkPtr&) {}), record, true));
  EXPECT_EQ(record.kuid, KUID(90, 1, 0));
}

TEST_F(FillFromConfigTest, BuildNamesErasAndPermissions) {
  using Fill = std::function<void(ACSChunkPtr&)>;
  // text, number and integer each make a fill that sets one key. all runs several fills in order
  // on the same chunk.
  auto text = [](const char* key, const char* value) {
    return [=](ACSChunkPtr& c) { c.SetChildString(PString(key), value); };
  };
  auto number = [](const char* key, float value) {
    return [=](ACSChunkPtr& c) { c.SetChildFloat(PString(key), value); };
  };
  auto integer = [](const char* key, int value) {
    return [=](ACSChunkPtr& c) { c.SetChildInt(PString(key), value); };
  };
  auto all = [](std::vector<Fill> fills) {
    return [=](ACSChunkPtr& c) {
      for (const Fill& f : fills) f(c);
    };
  };
  struct Case {
    const char* label;
    Fill fill;
    std::function<void(const VADAssetInfo&)> check;
  };
  // A build of 2.5 reads back as 2.505. A mesh table without a build gives 2.0, and no build at
  // all, or an out-of-range one such as 150, gives 1.3. Eras are read from category-era-0 upward
  // and stop at the first missing index, so era-3 is never read. Blanks and a trailing s are
  // dropped, and a value that is not a number is skipped.
  const Case cases[] = {
      {"build 2.5", number("velmar-build", 2.5f), [](const VADAssetInfo& r) { EXPECT_FLOAT_EQ(r.build, 2.505f); }},
      {"no build, a mesh table", [](ACSChunkPtr& c) { c.SetChild(PString("mesh-table"), ACSChunkPtr()); },
       [](const VADAssetInfo& r) { EXPECT_FLOAT_EQ(r.build, 2.0f); }},
      {"no build at all", [](ACSChunkPtr&) {}, [](const VADAssetInfo& r) { EXPECT_FLOAT_EQ(r.build, 1.3f); }},
      {"build out of range", number("velmar-build", 150.0f),
       [](const VADAssetInfo& r) { EXPECT_FLOAT_EQ(r.build, 1.3f); }},
      {"eras", all({text("category-era-0", " 1950s "), text("category-era-1", "abc"), text("category-era-3", "1960")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.eraList, "1950"); }},
      {"eras of two digits", all({text("category-era-0", "50s"), text("category-era-1", "1970S")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.eraList, "50;1970"); }},
      {"one era text", text("category-era", "1920s;1930s"),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.eraList, "1920s;1930s"); }},
      {"file name at build 2.0", all({text("asset-filename", "my_box"), number("velmar-build", 2.0f)}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.name, "my box"); }},
      {"file name at build 2.9", all({text("asset-filename", "my_box"), number("velmar-build", 2.9f)}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.name, "my_box"); }},
      {"username first", all({text("name", "second"), text("username", "first")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.name, "first"); }},
      {"quoted name", text("username", "\"Quoted Name\""),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.name, "Quoted Name"); }},
      {"blank name", text("username", "   "),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.name, Untitled().c_str()); }},
      {"secret at build 2.0", all({number("velmar-build", 2.0f), integer("secret", 1)}),
       [](const VADAssetInfo& r) { EXPECT_EQ(r.permissions, 0x0C); }},
      {"template at build 2.0", all({number("velmar-build", 2.0f), text("product-type", "Template")}),
       [](const VADAssetInfo& r) { EXPECT_EQ(r.permissions, 0x0C); }},
      {"plain build 2.0", number("velmar-build", 2.0f), [](const VADAssetInfo& r) { EXPECT_EQ(r.permissions, 0x1C); }},
      {"privileges at 2.6",
       all({number("velmar-build", 2.6f),
            [](ACSChunkPtr& c) {
              // A privileges block that forbids listing and editing. At 2.6 it yields 0x0C, the
              // same as a secret asset at 2.0, while a plain asset gets 0x1C.
              ACSChunkPtr privileges;
              privileges.MakeContainer();
              privileges.SetChildInt(PString("permit-listing"), 0);
              privileges.SetChildInt(PString("permit-edit"), 0);
              c.SetChild(PString("privileges"), privileges);
            }}),
       [](const VADAssetInfo& r) { EXPECT_EQ(r.permissions, 0x0C) << "edit only counts for built-in assets"; }},
      {"secret 0 at 2.6 lists", all({number("velmar-build", 2.6f), integer("secret", 0)}),
       [](const VADAssetInfo& r) { EXPECT_EQ(r.permissions, 0x1C); }},
      {"reskin", text("product-type", "ReSkin"),
       [](const VADAssetInfo& r) { EXPECT_EQ(r.flags & VADAssetInfo::kReskin, VADAssetInfo::kReskin); }},
      {"keywords from the company", text("company", "Steam, Loco(UK)"),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.keywords, "steam;loco;uk;"); }},
      {"keywords as given, lower case", all({text("category-keyword", "Big;Red"), text("company", "x")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.keywords, "big;red"); }},
      {"regions by name and code", all({text("category-region-0", "germany "), text("category-region-1", "UK"),
                                         text("category-region-2", "nowhere")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.regionList, "DE;UK"); }},
      {"old 'to' region", all({text("category-region-0", "to"), number("velmar-build", 2.4f)}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.regionList, "00"); }},
      {"origin when region is a tag", all({text("region", "<none>"), text("origin", "Britain")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.regionList, "UK"); }},
      {"region text", text("category-region", "AU;NZ"),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.regionList, "AU;NZ"); }},
      {"locomotive", all({text("kind", "traincar"), integer("engine", 1)}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.categoryClasses, "TR;TV;LOCO"); }},
      {"legacy code of the kind", all({text("kind", "traincar"), text("category-class", "AC")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.categoryClasses, "TR;TV;LOC;ELEC"); }},
      {"custom list merged in upper case", all({text("kind", "traincar"), integer("engine", 1),
                                                text("custom-category-list", "loco;xx")}),
       [](const VADAssetInfo& r) { EXPECT_STREQ(r.categoryClasses, "TR;TV;LOCO;XX"); }},
      {"trackside gets TO", all({text("kind", "signal")}),
       [](const VADAssetInfo& r) { EXPECT_TRUE(CategoryList::HasCode(r.categoryClasses, "TO")); }},
      {"map kuid with SS", all({text("custom-category-list", "SS"), text("map-kuid", "<kuid:5:6>")}),
       [](const VADAssetInfo& r) { EXPECT_EQ(r.mapKuid, KUID(5, 6, 0)); }},
      {"no map kuid without SS", text("map-kuid", "<kuid:5:6>"),
       [](const VADAssetInfo& r) { EXPECT_TRUE(r.mapKuid.IsNull()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VADAssetInfo record;
    ASSERT_TRUE(FillFromConfig(Config(c.fill), record, true));
    c.check(record);
    EXPECT_EQ(record.flags & VADAssetInfo::kInArchiveKnown, 0);
  }
}

TEST(BuildHundredthsTest, TruncatesAndClampsWhatNoIntHolds) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float build;
    float bias;
    int expected;
  } cases[] = {
      {2.9f, 0.0f, 290},         {3.1f, 0.0f, 310},       {2.505f, 0.005f, 251},
      {1e30f, 0.0f, INT32_MAX},  {inf, 0.0f, INT32_MAX},  {-inf, 0.005f, INT32_MIN},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0},
  };
  // With a bias of 0.005, 2.505 becomes 251 hundredths. 1e30 and positive infinity saturate at
  // INT32_MAX, negative infinity at INT32_MIN, and NaN gives 0.
  for (const Case& c : cases) EXPECT_EQ(BuildHundredths(c.build, c.bias), c.expected) << c.build;
}

TEST_F(FillFromConfigTest, AnEndlessBuildIsTakenAsAVeryLateOne) {
  VADAssetInfo record;
  // An infinite build must not stop the fill, and the record still gets the KUID 400:1:0 that
  // replaces the default.
  ASSERT_TRUE(FillFromConfig(Config([](ACSChunkPtr& c) {
                               c.SetChildKUID(PString("kuid"), KUID(400, 1, 0));
                               c.SetChildFloat(PString("velmar-build"), std::numeric_limits<float>::infinity());
                             }),
                             record, true));
  EXPECT_EQ(record.kuid, KUID(400, 1, 0));
}

TEST_F(FillFromConfigTest, BuiltInAssetsKeepTheirPrivileges) {
  ACSChunkPtr config = Config([](ACSChunkPtr& c) {
    c.SetChildFloat(PString("velmar-build"), 3.0f);
    ACSChunkPtr privileges;
    privileges.MakeContainer();
    privileges.SetChildInt(PString("permit-commit"), 0);
    c.SetChild(PString("privileges"), privileges);
  });
  VADAssetInfo record;
  record.stateFlags = VADAssetInfo::kBuiltIn;
  record.archivePath = "x";
  record.permissions = 0x03;
  // A built-in record with an archive path keeps its bits 0x03 and gains 0x08 and 0x10, even
  // though its privileges forbid committing.
  ASSERT_TRUE(FillFromConfig(config, record, false));
  EXPECT_EQ(record.permissions, 0x03 | 0x08 | 0x10);
}

class RecordConfigTest : public IndexFixture {};

TEST_F(RecordConfigTest, TheCompiledConfigComesFirstAndTheLocalFolderFirst) {
  WriteConfig("local/a", "name text\n");
  WriteConfig("local/b", "name text\n");
  ACSChunkPtr compiled;
  compiled.MakeContainer();
  compiled.SetChildString(PString("name"), "compiled");
  // local/b gets a compiled config.chump beside its config.txt, and FindConfig reads the compiled
  // one.
  ASSERT_TRUE(compiled.Save(nullptr, Root("local/b/config.chump").c_str()));
  WriteConfig("editing/e", "name editing\n");

  ACSChunkPtr config;
  EXPECT_TRUE(FindConfig(Root("local/a").c_str(), PString(), config));
  EXPECT_EQ(config.GetChildString(PString("name")), PString("text"));
  EXPECT_TRUE(FindConfig(Root("local/b").c_str(), PString(), config));
  EXPECT_EQ(config.GetChildString(PString("name")), PString("compiled"));
  EXPECT_FALSE(FindConfig(Root("local/none").c_str(), PString(), config));

  VADAssetInfo record;
  // With only an editing path, the editing folder's config is read. Once a local path is set, the
  // local config is read instead.
  record.editingPath = "editing\\e";
  EXPECT_TRUE(ReadRecordConfig(record, config));
  EXPECT_EQ(config.GetChildString(PString("name")), PString("editing"));
  record.localPath = "local/a";
  EXPECT_TRUE(ReadRecordConfig(record, config));
  EXPECT_EQ(config.GetChildString(PString("name")), PString("text"));
  EXPECT_FALSE(ReadRecordConfig(VADAssetInfo(), config));

  // The one-entry cache answers again for the same record until dropped.
  EXPECT_EQ(GetRecordConfig(record).GetChildString(PString("name")), PString("text"));
  // The cache keeps the old tree after the file changes. Only DropRecordConfig makes the next
  // GetRecordConfig read the folder again.
  WriteConfig("local/a", "name changed\n");
  EXPECT_EQ(GetRecordConfig(record).GetChildString(PString("name")), PString("text"));
  DropRecordConfig(record);
  EXPECT_EQ(GetRecordConfig(record).GetChildString(PString("name")), PString("changed"));
}

TEST_F(RecordConfigTest, VerifyRecordFollowsTheFolders) {
  WriteConfig("local/v", "kuid <kuid:91:1>\nusername verified\n");
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(KUID(91, 1, 0), "v")));
  VADAssetInfo* record = gVadAssetIndex.Find(KUID(91, 1, 0));
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE(VerifyRecord(*record)) << "unchanged";

  WriteConfig("local/v", "kuid <kuid:91:1>\nusername renamed asset\n");
  EXPECT_TRUE(VerifyRecord(*record)) << "re-read";
  EXPECT_STREQ(record->name, "renamed asset");
  // The new config.txt is 40 bytes: 17 for the kuid line and 23 for the username line, newlines
  // included.
  EXPECT_EQ(record->sizeOnDisk, 40) << "measured again";

  record->editingPath = "editing\\v";
  root_.WriteFile("editing/v/config.txt", "kuid <kuid:91:1>\n");
  root_.WriteFile("local/v/more.txt", "x");
  EXPECT_FALSE(VerifyRecord(*record)) << "open for edit and installed";

  // When neither folder exists, VerifyRecord still succeeds and the record is left with no
  // location.
  record->localPath = "local\\gone";
  record->editingPath = "editing\\gone";
  EXPECT_TRUE(VerifyRecord(*record));
  EXPECT_FALSE(record->HasAnyLocation());
}

// The data manager as the validation sees it.
class FakeValidation : public VADValidationService {
public:
  // Logs the folder, the top folder name or '-', the config file name and whether an archive is
  // present, joined by '|'. It then acts on the flags: fail throws, warn adds a severity-2 line,
  // keepKind comes back through kindUnchanged, and duringCheck names a file rewritten during the
  // call.
  bool ValidateAsset(const char* folder, const char* topFolderName, const char* configFileName, bool archivePresent,
                     ResultsLog& results, bool& kindUnchanged) override {
    calls.push_back(std::string(folder) + "|" + (topFolderName ? topFolderName : "-") + "|" + configFileName + "|" +
                    (archivePresent ? "archive" : "no archive"));
    if (fail) throw std::runtime_error("broken");
    if (warn) results.AddMessage(2, nullptr, "a warning");
    kindUnchanged = keepKind;
    if (!duringCheck.empty()) std::ofstream(duringCheck) << "changed while checked";
    return true;
  }
  // Records the user name of the tree it was given, then runs the same steps as ValidateAsset with
  // no top folder. A verify with a written tree therefore shows up in both calls and written.
  bool ValidateWrittenAsset(const char* folder, const char* configFileName, const ACSChunkPtr& config,
                            bool archivePresent, ResultsLog& results, bool& kindUnchanged) override {
    written.push_back(config.GetChildString(PString("username")).c_str());
    return ValidateAsset(folder, nullptr, configFileName, archivePresent, results, kindUnchanged);
  }
  // Both calls append to events, so a test can check that they ran and in which order.
  void PurgeLoadedData() override { events += "purge;"; }
  void ClearMeshFailureReported() override { events += "mesh;"; }

  std::vector<std::string> calls;
  // The configs handed over as just written, by their user names.
  std::vector<std::string> written;
  // A file the check writes, as a change made meanwhile.
  std::string duringCheck;
  std::string events;
  bool fail = false;
  bool warn = false;
  bool keepKind = true;
};

class ValidateAssetTest : public IndexFixture {
protected:
  // Installs validation_ as the service for this test. TearDown removes it before the fixture's
  // own teardown, so nothing reaches this object after the test.
  void SetUp() override {
    IndexFixture::SetUp();
    SetMainThread();
    GetVADServices().validation = &validation_;
  }
  void TearDown() override {
    GetVADServices().validation = nullptr;
    IndexFixture::TearDown();
  }
  FakeValidation validation_;
};

TEST_F(ValidateAssetTest, AskTheDataManagerAndReportACrash) {
  WriteConfig("local/ok", "kuid <kuid:92:1>\n");
  ResultsLog results;
  // A folder with no config fails before the service is asked.
  EXPECT_FALSE(VADValidateAsset(PString(), Root("local/none").c_str(), results)) << "no config";
  EXPECT_TRUE(validation_.calls.empty());

  EXPECT_TRUE(VADValidateAsset(PString(), Root("local/ok").c_str(), results));
  ASSERT_EQ(validation_.calls.size(), 1u);
  EXPECT_EQ(validation_.calls[0], Root("local/ok") + "|-|config.txt|no archive");
  // A successful check runs PurgeLoadedData and then ClearMeshFailureReported.
  EXPECT_EQ(validation_.events, "purge;mesh;");

  validation_.keepKind = false;
  // A changed kind fails the validation even though the service returned true.
  EXPECT_FALSE(VADValidateAsset(PString(), Root("local/ok").c_str(), results));
  validation_.keepKind = true;

  validation_.fail = true;
  ResultsLog crashed;
  // The thrown exception is caught and turned into one error line holding the crash message key.
  EXPECT_FALSE(VADValidateAsset(PString(), Root("local/ok").c_str(), crashed));
  ASSERT_EQ(crashed.LineCount(), 1u);
  EXPECT_STREQ(crashed.GetLines().Begin()->text, "$vad_validating_crash");
  EXPECT_EQ(crashed.GetErrorCount(), 1);
}

TEST_F(ValidateAssetTest, RefreshRecordsTheValidation) {
  WriteConfig("local/w", "kuid <kuid:93:1>\n");
  validation_.warn = true;
  // Adding the record validates it, and a warning sets kWarnings alone. A later refresh with the
  // kind changed sets kFaulty without kWarnings, and the record then reports errors.
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(KUID(93, 1, 0), "w")));
  VADAssetInfo* record = gVadAssetIndex.Find(KUID(93, 1, 0));
  EXPECT_EQ(record->StateFlags() & (VADAssetInfo::kFaulty | VADAssetInfo::kWarnings), VADAssetInfo::kWarnings);
  EXPECT_FALSE(record->HasErrors());
  validation_.warn = false;
  validation_.keepKind = false;
  gVadAssetIndex.Refresh(*record, true);
  EXPECT_EQ(record->StateFlags() & (VADAssetInfo::kFaulty | VADAssetInfo::kWarnings), VADAssetInfo::kFaulty);
  EXPECT_TRUE(record->HasErrors());
}

// A verify after the install wrote the config hands the validation that tree;
// a verify that read the config from the folder lets the validation read it.
TEST_F(ValidateAssetTest, AConfigJustWrittenReachesTheValidationAsWritten) {
  WriteConfig("local/j", "kuid <kuid:94:1>\nusername on disk\n");
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(KUID(94, 1, 0), "j")));
  VADAssetInfo* record = gVadAssetIndex.Find(KUID(94, 1, 0));
  ASSERT_NE(record, nullptr);
  // Add made the first call and read the config from the folder, so no tree has been handed over
  // yet.
  EXPECT_TRUE(validation_.written.empty());

  ACSChunkPtr written;
  written.MakeContainer();
  written.SetChildKUID(PString("kuid"), KUID(94, 1, 0));
  written.SetChildString(PString("username"), "as written");
  // Changing a file in the folder makes the verify validate again. Because a written tree is
  // passed, the service receives that tree instead of reading config.txt.
  root_.WriteFile("local/j/more.txt", "new");
  EXPECT_TRUE(VerifyRecord(*record, &written));
  EXPECT_EQ(validation_.written, std::vector<std::string>{"as written"});
  ASSERT_EQ(validation_.calls.size(), 2u);
  EXPECT_EQ(validation_.calls[1], Root("local/j") + "|-|config.txt|no archive");

  // Another change without a tree validates from the folder. That makes a third call but adds
  // nothing to written.
  root_.WriteFile("local/j/more.txt", "newer");
  EXPECT_TRUE(VerifyRecord(*record));
  EXPECT_EQ(validation_.written.size(), 1u) << "read from the folder";
  EXPECT_EQ(validation_.calls.size(), 3u);
}

// The hash a verify keeps is the one its reading was based on: a change
// made while the record was refreshed shows at the next verify.
TEST_F(ValidateAssetTest, AChangeDuringTheRefreshIsSeenByTheNextVerify) {
  WriteConfig("local/h", "kuid <kuid:95:1>\nusername first\n");
  ASSERT_TRUE(gVadAssetIndex.Add(LocalRecord(KUID(95, 1, 0), "h")));
  VADAssetInfo* record = gVadAssetIndex.Find(KUID(95, 1, 0));
  ASSERT_NE(record, nullptr);
  root_.WriteFile("local/h/more.txt", "a");
  // The check rewrites more.txt with new content. The hash the verify keeps was taken before the
  // check, so it no longer matches the folder and the next verify validates again.
  validation_.duringCheck = Root("local/h/more.txt");
  EXPECT_TRUE(VerifyRecord(*record));
  ASSERT_EQ(validation_.calls.size(), 2u);
  validation_.duringCheck.clear();
  EXPECT_TRUE(VerifyRecord(*record));
  EXPECT_EQ(validation_.calls.size(), 3u) << "read again for the change made during the check";
  EXPECT_TRUE(VerifyRecord(*record));
  EXPECT_EQ(validation_.calls.size(), 3u) << "nothing changed since";
}

} // namespace
