/*
 * Runs the DataManager singleton against a temporary data folder and checks the string table, form
 * templates, schema merging, saved personal details, the language locale, message formatting,
 * current asset folders, tag lists and archive use counts. Most tests fill a DataFolder through
 * WriteData, which writes into its RUZData subfolder, and then hold a StartedDataManager whose
 * scope brackets Startup and Shutdown. Several checks rely on what Shutdown writes back, so they
 * run only after that scope has closed. Tests that call Startup directly create the ErrorHandler
 * before it and destroy it after Shutdown. Global settings such as the database root path, the tag
 * file name function and the resource database factory are reset inside the test that sets them.
 */
#include "datamanager/DataManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Vak/Cindrel/ResourceDatabase.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/VADServices.h"
#include "content/AppGlobals.h"
#include "content/VelmarEx.h"
#include "engine/dorvix/RenderKernel.h"
#include "engine/elthrac/Particle.h"
#include "platform/os/ThreadLocale.h"
#include "tests/content/LogCapture.h"
#include "tests/datamanager/DataManagerSupport.h"

namespace {

using datamanager::test::DataFolder;
using datamanager::test::StartedDataManager;
using datamanager::test::StringTableText;
using RUZLib::DataManager;

// Copies each PString into a std::string, so whole lists compare with operator== and gtest prints
// readable values when they differ.
std::vector<std::string> Texts(const std::vector<Vak::PString>& list) {
  std::vector<std::string> texts;
  for (const Vak::PString& s : list) texts.push_back(s.c_str());
  return texts;
}

// Indices 0, 1 and 3 give three entries, so the count is 3 and entries are kept only below it.
// Entry 3 is dropped, and entry 2, which the file never gives, reads as empty.
TEST(DataManager, StringTableReadsNamesBelowTheChildCount) {
  DataFolder folder;
  folder.WriteData("stringtable.txt", "0 \"zero\"\r\n1 \"one\"\r\n3 \"three\"\r\n");
  StartedDataManager manager(folder);
  ASSERT_TRUE(manager.Started());
  ASSERT_EQ(manager->StringCount(), 3u);
  EXPECT_STREQ(manager->GetString(0).c_str(), "zero");
  EXPECT_STREQ(manager->GetString(1).c_str(), "one");
  EXPECT_STREQ(manager->GetString(2).c_str(), "");
  // Past the end: the empty text, never a read outside the table.
  EXPECT_STREQ(manager->GetString(3).c_str(), "");
  EXPECT_STREQ(manager->GetString(100000).c_str(), "");
  // A negative index is bounded too and yields the empty text.
  EXPECT_STREQ(manager->GetString(-1).c_str(), "");
}

// Without stringtable.txt the table is empty, so even a named message id such as kErrorPrefix
// reads as empty text.
TEST(DataManager, MissingStringTableGivesAnEmptyTableAndStartupGoesOn) {
  DataFolder folder;
  folder.WriteData("other.txt", "a b\n");
  StartedDataManager manager(folder);
  EXPECT_TRUE(manager.Started());
  EXPECT_EQ(manager->StringCount(), 0u);
  EXPECT_STREQ(manager->GetString(RUZLib::Msg::kErrorPrefix).c_str(), "");
}

// Each data file is kept as a form template under its file name. A line splits only at its first
// blank, so "word some text with blanks" keeps every later blank in its value. A line with no
// blank has a null value, not an empty one.
TEST(DataManager, FormTemplateLinesSplitAtTheFirstBlank) {
  DataFolder folder;
  folder.WriteData("choices.txt", "word some text with blanks\none\r\nkey value\r\nlast\r\n");
  StartedDataManager manager(folder);
  ASSERT_TRUE(manager.Started());
  const auto& templates = manager->FormTemplates();
  ASSERT_EQ(templates.count("choices.txt"), 1u);
  const auto& lines = templates.at("choices.txt");
  struct Expected {
    const char* key;
    const char* value;  // null: no value
  };
  // The first line ends in a bare LF and the others in CRLF, so both endings are stripped before
  // the split.
  const Expected expected[] = {
      {"word", "some text with blanks"}, {"one", nullptr}, {"key", "value"}, {"last", nullptr}};
  ASSERT_EQ(lines.size(), std::size(expected));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_STREQ(lines[i].key.c_str(), expected[i].key) << i;
    if (expected[i].value) {
      EXPECT_STREQ(lines[i].value.c_str(), expected[i].value) << i;
    } else {
      EXPECT_TRUE(lines[i].value.IsNull()) << i;
    }
  }
}

// The two lines are lowered to "track" and "scenery", and "bridge" is added after them, giving
// three entries.
TEST(DataManager, NewFormTemplateLinesAreLowerCasedAndEndWithBridge) {
  DataFolder folder;
  folder.WriteData("newFormTemplate.txt", "Track\r\nScenery\r\n");
  StartedDataManager manager(folder);
  ASSERT_TRUE(manager.Started());
  EXPECT_EQ(Texts(manager->NewFormTemplateLines()), (std::vector<std::string>{"track", "scenery", "bridge"}));
}

TEST(DataManager, SubFolderDoesNotStopStartup) {
  DataFolder folder;
  folder.WriteData("stringtable.txt", StringTableText({{0, "zero"}}));
  // Named like a file, so the data folder's "*.*" search finds it.
  folder.WriteData("backup.old/inner.txt", "x y\n");
  // Start-up steps over the directory entry instead of failing on it: it adds no template, and the
  // file beside it is still read.
  StartedDataManager manager(folder);
  EXPECT_TRUE(manager.Started());
  EXPECT_EQ(manager->FormTemplates().count("backup.old"), 0u);
  EXPECT_EQ(manager->FormTemplates().count("stringtable.txt"), 1u);
}

// Startup on a folder that does not exist returns false but still creates the instance. Shutdown
// is still needed before the ErrorHandler is destroyed.
TEST(DataManager, MissingFolderFailsStartupButLeavesTheSingleton) {
  DataFolder folder;
  RUZLib::ErrorHandler::Create();
  EXPECT_FALSE(DataManager::Startup((folder / "absent").c_str()));
  EXPECT_NE(DataManager::TryInstance(), nullptr);
  DataManager::Shutdown();
  RUZLib::ErrorHandler::Destroy();
  // Teardown wrote nothing into a folder that was never there.
  EXPECT_FALSE(folder.Has("absent"));
}

// LogCapture counts logged lines that contain a text. The reason carried by the exception is also
// logged exactly once.
TEST(DataManager, InstanceWithoutSingletonThrows) {
  ASSERT_EQ(DataManager::TryInstance(), nullptr);
  content::test::LogCapture log;
  try {
    DataManager::Instance();
    // This line is reached only if Instance returns instead of throwing.
    FAIL() << "no exception";
  } catch (const VelmarEx& e) {
    EXPECT_NE(std::string(e.Reason()).find("DataManager::Instance> datamanger not initialised"), std::string::npos);
  }
  EXPECT_EQ(log.Count("DataManager::Instance> datamanger not initialised"), 1);
}

// Shutdown with no instance neither throws nor creates one.
TEST(DataManager, ShutdownWithoutStartupDoesNothing) {
  ASSERT_EQ(DataManager::TryInstance(), nullptr);
  DataManager::Shutdown();
  EXPECT_EQ(DataManager::TryInstance(), nullptr);
}

// Nothing from the schema is read at start-up. kind.txt counts as the later file: its "from" for
// traincar wins over the one in inheritance.txt, while asset, found only in the earlier file,
// survives the merge.
TEST(DataManager, SchemaMergesLaterFilesOverEarlierOnesOnce) {
  DataFolder folder;
  folder.WriteData("inheritance.txt", "traincar\r\n{\r\n  from \"inheritance\"\r\n}\r\nasset\r\n{\r\n  a 1\r\n}\r\n");
  folder.WriteData("kind.txt", "traincar\r\n{\r\n  from \"kind\"\r\n}\r\nplain 5\r\n");
  StartedDataManager manager(folder);
  ASSERT_TRUE(manager.Started());
  EXPECT_FALSE(manager->SchemaLoaded());
  // This first call does the reading; SchemaLoaded was false until now.
  manager->LoadSchema();
  ACSChunkPtr schema = manager->GetSchema();
  EXPECT_STREQ(schema.GetChildContainer("traincar").GetChildString("from").c_str(), "kind");
  EXPECT_EQ(schema.GetChildContainer("asset").GetChildInt("a", 0), 1);
  // A value child stands as an empty container.
  EXPECT_EQ(schema.GetChildType("plain"), 1);
  // The second call reads nothing: a changed file stays unseen.
  folder.WriteData("kind.txt", "traincar\r\n{\r\n  from \"changed\"\r\n}\r\n");
  manager->LoadSchema();
  EXPECT_STREQ(manager->GetSchema().GetChildContainer("traincar").GetChildString("from").c_str(), "kind");
}

TEST(DataManager, PersonalDetailsRoundTrip) {
  DataFolder folder;
  folder.WriteData("stringtable.txt", StringTableText({{0, "zero"}}));
  {
    // The inner scope ends the manager, so Shutdown saves the edits before the folder is
    // inspected. A fresh manager then reads them back.
    StartedDataManager manager(folder);
    ASSERT_TRUE(manager.Started());
    // The default before any edit has isinputboxon set.
    EXPECT_TRUE(manager->GetPersonalDetails().isinputboxon);
    RUZLib::PersonalDetails& details = manager->EditPersonalDetails();
    details.author = "A. Author";
    details.organisation = "Org";
    details.email = "a@example.org";
    details.website = "example.org";
    details.license = "free";
    details.isinputboxon = false;
  }
  ASSERT_TRUE(folder.Has("RUZData/personalDetails.txt"));
  // Written through a temporary beside it: nothing else is left there.
  std::vector<std::string> names;
  // The listing is sorted so the comparison does not depend on directory order.
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path() / "RUZData"))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"personalDetails.txt", "stringtable.txt"}));
  StartedDataManager manager(folder);
  const RUZLib::PersonalDetails& details = manager->GetPersonalDetails();
  EXPECT_STREQ(details.author.c_str(), "A. Author");
  EXPECT_STREQ(details.organisation.c_str(), "Org");
  EXPECT_STREQ(details.email.c_str(), "a@example.org");
  EXPECT_STREQ(details.website.c_str(), "example.org");
  EXPECT_STREQ(details.license.c_str(), "free");
  EXPECT_FALSE(details.isinputboxon);
}

TEST(DataManager, UnreadablePersonalDetailsSurviveTeardown) {
  DataFolder folder;
  // A NUL ends the text reader's input before any entry.
  const std::string unreadable("\0author \"kept\"\r\n", 17);
  folder.WriteData("personalDetails.txt", unreadable);
  {
    StartedDataManager manager(folder);
    ASSERT_TRUE(manager.Started());
    EXPECT_STREQ(manager->GetPersonalDetails().author.c_str(), "");
  }
  // Teardown leaves the unparsed file byte for byte, instead of overwriting it with the empty
  // defaults it read.
  EXPECT_EQ(folder.ReadFile("RUZData/personalDetails.txt"), unreadable);
}

// Codes match without regard to case. An unknown code, a null code, an empty code and EN all give
// 3081, while uk gives its own id.
TEST(DataManager, LanguageLocaleTable) {
  const struct {
    const char* code;
    uint32_t id;
  } cases[] = {{"de", 1031}, {"DE", 1031}, {"xx", 3081}, {nullptr, 3081}, {"", 3081}, {"EN", 3081},
               {"uk", 2057}, {"fr", 1036}, {"ES", 3082}, {"CH", 4108}, {"hu", 1038}, {"kr", 1042}};
  for (const auto& c : cases) {
    // Resetting to 0 before each call means a call that set nothing would show 0, not the previous
    // case's id.
    platform::SetThreadLocale(0);
    DataManager::ApplyLanguageLocale(c.code);
    EXPECT_EQ(platform::GetThreadLocale(), c.id) << (c.code ? c.code : "(none)");
  }
}

// With no database configured, start-up applies the same id that an unknown code gives.
TEST(DataManager, StartupAppliesTheDefaultLocaleWithoutADatabase) {
  DataFolder folder;
  folder.WriteData("x.txt", "");
  platform::SetThreadLocale(0);
  StartedDataManager manager(folder);
  EXPECT_EQ(platform::GetThreadLocale(), 3081u);
}

// Format takes the entry for a message id and checks its conversions against the argument types
// before formatting.
TEST(DataManager, FormatChecksTheEntryAgainstItsArguments) {
  DataFolder folder;
  folder.WriteData("stringtable.txt",
                   StringTableText({{131, "Mesh '%s' missing"}, {132, "Mesh %d failed"}, {158, "%s %g..%g"}}));
  StartedDataManager manager(folder);
  content::test::LogCapture log;
  EXPECT_STREQ(manager->Format(RUZLib::Msg::kMeshResourceMissing, "a.im").c_str(), "Mesh 'a.im' missing");
  // With %g, 0.5 prints as 0.5 and 2.0 as 2, giving "v 0.5..2".
  EXPECT_STREQ(manager->Format(RUZLib::Msg::kOutOfRange, "v", 0.5, 2.0).c_str(), "v 0.5..2");
  // A misfit entry is used as written and logged once.
  EXPECT_STREQ(manager->Format(RUZLib::Msg::kMeshLoadFailed, "a.im").c_str(), "Mesh %d failed");
  // The second misfit call returns the raw text again; the log count below shows the report is not
  // repeated.
  EXPECT_STREQ(manager->Format(RUZLib::Msg::kMeshLoadFailed, "b.im").c_str(), "Mesh %d failed");
  EXPECT_EQ(log.Count("String table entry 132 does not fit"), 1);
  // An entry past the table's end is empty.
  EXPECT_STREQ(manager->Format(RUZLib::Msg::kTextureMissing, "t").c_str(), "");
}

// A hard link shows how Shutdown saves. The link keeps the old bytes, so the stored path was given
// a new file rather than written through the existing one, and a fresh start-up still reads "new".
TEST(DataManager, PersonalDetailsAreReplacedNotRewrittenInPlace) {
  DataFolder folder;
  folder.WriteData("personalDetails.txt", "author \"old\"\r\nisinputboxon 1\r\n");
  // A second name for the same file: a rewrite in place would change it too.
  folder.WriteFile("linked.txt", "");
  // create_hard_link needs the link path to be absent, so the placeholder written just before is
  // removed.
  std::filesystem::remove(folder.Path() / "linked.txt");
  std::filesystem::create_hard_link(folder.Path() / "RUZData" / "personalDetails.txt", folder.Path() / "linked.txt");
  {
    StartedDataManager manager(folder);
    ASSERT_TRUE(manager.Started());
    EXPECT_STREQ(manager->GetPersonalDetails().author.c_str(), "old");
    manager->EditPersonalDetails().author = "new";
  }
  EXPECT_EQ(folder.ReadFile("linked.txt"), "author \"old\"\r\nisinputboxon 1\r\n");
  StartedDataManager manager(folder);
  EXPECT_STREQ(manager->GetPersonalDetails().author.c_str(), "new");
}

// When the details in memory equal what the file holds, Shutdown leaves the file alone. The path
// still names the same file as the link, and its bytes are unchanged.
TEST(DataManager, PersonalDetailsAlreadyAsWrittenAreLeftInPlace) {
  DataFolder folder;
  folder.WriteData("stringtable.txt", StringTableText({{0, "zero"}}));
  {
    StartedDataManager manager(folder);
    ASSERT_TRUE(manager.Started());
    manager->EditPersonalDetails().author = "same";
  }
  const std::string written = folder.ReadFile("RUZData/personalDetails.txt");
  std::filesystem::create_hard_link(folder.Path() / "RUZData" / "personalDetails.txt", folder.Path() / "linked.txt");
  {
    StartedDataManager manager(folder);
    ASSERT_TRUE(manager.Started());
    EXPECT_STREQ(manager->GetPersonalDetails().author.c_str(), "same");
  }
  // Still the file the link names: not replaced.
  EXPECT_TRUE(std::filesystem::equivalent(folder.Path() / "RUZData" / "personalDetails.txt", folder.Path() / "linked.txt"));
  EXPECT_EQ(folder.ReadFile("RUZData/personalDetails.txt"), written);
}

// The code is upper-cased to pick stringtable-XX.txt. An empty code or UK picks the plain file,
// and FR, which has no file, leaves the table empty. Each call replaces the previous table, so the
// run goes deutsch, deutsch, english, english, empty.
TEST(DataManager, LanguageCodesPickTheStringTableSuffix) {
  DataFolder folder;
  folder.WriteData("stringtable.txt", StringTableText({{0, "english"}}));
  folder.WriteData("stringtable-DE.txt", StringTableText({{0, "deutsch"}}));
  StartedDataManager manager(folder);
  // Start-up passes no code.
  EXPECT_STREQ(manager->GetString(0).c_str(), "english");
  const struct {
    const char* code;
    const char* text;
  } cases[] = {{"de", "deutsch"}, {"DE", "deutsch"}, {"UK", "english"}, {"", "english"}, {"FR", ""}};
  for (const auto& c : cases) {
    manager->LoadStringTable(c.code, folder.Data().c_str());
    EXPECT_STREQ(manager->GetString(0).c_str(), c.text) << c.code;
  }
}

// The render kernel stays null until SetupScene; DataFolder reports the folder that start-up was
// given.
TEST(DataManager, ConstructionDefaults) {
  DataFolder folder;
  folder.WriteData("x.txt", "");
  StartedDataManager manager(folder);
  EXPECT_FLOAT_EQ(manager->currentBuild, 3.1f);
  EXPECT_FALSE(manager->archivePresent);
  EXPECT_FALSE(manager->meshFailureReported);
  EXPECT_FALSE(manager->meshAssetSeen);
  EXPECT_FALSE(manager->SchemaLoaded());
  EXPECT_EQ(manager->GetRenderKernel(), nullptr);
  EXPECT_STREQ(manager->DataFolder().c_str(), folder.Data().c_str());
}

// With an empty content folder, SetCurrentAsset splits a full path below the database root. The
// first folder after the root, "editing", becomes the content folder, and the rest, "kuid 1
// 2/sub", becomes the asset folder joined with a back slash. When a content folder is given, both
// values are taken as passed.
TEST(DataManager, CurrentAssetAndContentFolder) {
  DataFolder folder;
  folder.WriteData("x.txt", "");
  StartedDataManager manager(folder);
  const std::string root = folder.Path().string();
  ASSERT_TRUE(SetDatabaseRootPath(root.c_str()));
  // Without a top folder the database root serves.
  EXPECT_STREQ(manager->GetContentFolder().c_str(), static_cast<const char*>(GetDatabaseRootPath()));
  manager->SetCurrentAsset((root + "/editing/kuid 1 2/sub").c_str(), "");
  EXPECT_STREQ(manager->GetContentFolder().c_str(), "editing");
  EXPECT_STREQ(manager->GetCurrentAssetFolder().c_str(), "kuid 1 2\\sub");
  manager->SetCurrentAsset("asset", "local");
  EXPECT_STREQ(manager->GetContentFolder().c_str(), "local");
  EXPECT_STREQ(manager->GetCurrentAssetFolder().c_str(), "asset");
  // The root path is cleared so later tests start without one.
  SetDatabaseRootPath("");
}

// T(i) yields distinct pointers that are used only as identities in the lists; no Tag is built.
alignas(8) char gTags[4];
RUZLib::Tag* T(int i) { return reinterpret_cast<RUZLib::Tag*>(&gTags[i]); }
// Only T(1) maps to a file name, so only lists holding T(1) can reference named.texture.
Vak::PString TagFile(RUZLib::Tag* tag) { return tag == T(1) ? Vak::PString("named.texture") : Vak::PString(""); }

// AddUniqueItem skips a tag it already holds, while AddItem keeps duplicates. References and named
// lists are kept apart: queues holds T(1), yet only attached-track, filled by AddReference, finds
// named.texture through the file name function.
TEST(DataManager, TagListsAndReferences) {
  DataFolder folder;
  folder.WriteData("x.txt", "");
  StartedDataManager manager(folder);
  manager->AddToNamedList("queues", T(0));
  manager->AddToNamedList("queues", T(1));
  manager->AddToNamedList("mesh-table", T(0));
  manager->AddReference("attached-track", T(1));
  manager->AddUniqueItem(T(0));
  manager->AddUniqueItem(T(0));
  manager->AddUniqueItem(T(2));
  manager->AddItem(T(2));
  manager->AddItem(T(2));
  EXPECT_EQ(manager->UniqueItems(), (DataManager::TagList{T(0), T(2)}));
  EXPECT_EQ(manager->Items(), (DataManager::TagList{T(2), T(2)}));

  DataManager::SetTagFileNameFunction(&TagFile);
  EXPECT_TRUE(manager->IsFileReferenced("named.texture", "attached-track"));
  EXPECT_FALSE(manager->IsFileReferenced("named.texture", "queues"));
  EXPECT_FALSE(manager->IsFileReferenced("other.texture", "attached-track"));
  manager->ClearReferenceList("attached-track");
  EXPECT_FALSE(manager->IsFileReferenced("named.texture", "attached-track"));
  // Cleared so later tests never call TagFile.
  DataManager::SetTagFileNameFunction(nullptr);

  // RemoveTagFromLists takes the tag out of every list but keeps emptied names such as mesh-table
  // as keys.
  manager->RemoveTagFromLists(T(0));
  EXPECT_EQ(manager->NamedLists().at("queues"), (DataManager::TagList{T(1)}));
  EXPECT_TRUE(manager->NamedLists().at("mesh-table").empty());
  EXPECT_EQ(manager->UniqueItems(), (DataManager::TagList{T(2)}));
  manager->RemoveTagFromLists(T(2));
  EXPECT_TRUE(manager->UniqueItems().empty());
  EXPECT_TRUE(manager->Items().empty());
}

TEST(DataManager, PurgeFreesWhatTheSceneGraphAwaitsDeleting) {
  DataFolder folder;
  folder.WriteData("x.txt", "");
  // Declared before the manager, so the kernel outlives the manager's shutdown.
  Vak::RenderKernel kernel(nullptr, 8.0f);
  StartedDataManager manager(folder);
  manager->SetupScene(&kernel);
  kernel.GetSceneGraph().QueueDeletion(new Vak::Particle());
  EXPECT_EQ(kernel.GetSceneGraph().AwaitingDeletion(), 1u);
  // Purging also frees what the scene graph of the kernel given to SetupScene holds for deletion.
  manager->PurgeLoadedData();
  EXPECT_EQ(kernel.GetSceneGraph().AwaitingDeletion(), 0u);
}

// A resource database that only carries a name. The factory below makes one for any name, so
// archive use counts can be watched with no archives on disk.
class PlainDatabase : public Vak::ResourceDatabase {
public:
  explicit PlainDatabase(const char* name) : Vak::ResourceDatabase(Vak::PString(name)) {}
};

class PlainDatabases : public VADResourceDatabaseFactory {
public:
  Vak::ResourceDatabase* Create(const char* name, const char*, bool) override { return new PlainDatabase(name); }
};

// Setting a content folder takes one use of its archive database, and moving to another folder
// gives that use back. Shutdown gives back the last one.
TEST(DataManager, TopContentFolderHoldsOneUseOfItsArchiveDatabase) {
  DataFolder folder;
  folder.WriteData("x.txt", "");
  PlainDatabases factory;
  GetVADServices().resourceDatabases = &factory;
  ASSERT_TRUE(SetDatabaseRootPath(folder.Path().string().c_str()));
  {
    StartedDataManager manager(folder);
    manager->SetCurrentAsset("asset", "content");
    EXPECT_EQ(AssetArchiveCache::UseCount("content"), 1);
    ASSERT_NE(manager->GetResourceDatabase(), nullptr);
    EXPECT_STREQ(manager->GetResourceDatabase()->GetName().c_str(), "content");
    manager->SetCurrentAsset("asset", "other");
    EXPECT_EQ(AssetArchiveCache::UseCount("content"), 0);
    EXPECT_EQ(AssetArchiveCache::UseCount("other"), 1);
  }
  // Teardown released it.
  EXPECT_EQ(AssetArchiveCache::UseCount("other"), 0);
  // The cache is purged before the factory that filled it is unset.
  AssetArchiveCache::Purge();
  GetVADServices().resourceDatabases = nullptr;
  SetDatabaseRootPath("");
}

TEST(DataManager, FolderGivenWithATrailingBackSlash) {
  DataFolder folder;
  folder.WriteData("stringtable.txt", StringTableText({{0, "zero"}}));
  RUZLib::ErrorHandler::Create();
  // A path ending in a back slash is accepted. The string table and templates are still found, and
  // Shutdown writes personal details into the folder.
  EXPECT_TRUE(DataManager::Startup((folder.Data() + "\\").c_str()));
  EXPECT_STREQ(DataManager::Instance()->GetString(0).c_str(), "zero");
  EXPECT_EQ(DataManager::Instance()->FormTemplates().count("stringtable.txt"), 1u);
  DataManager::Shutdown();
  RUZLib::ErrorHandler::Destroy();
  EXPECT_TRUE(folder.Has("RUZData/personalDetails.txt"));
}

} // namespace
