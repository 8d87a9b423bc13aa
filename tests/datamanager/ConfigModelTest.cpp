// Loading configs into the config model against a small schema.
#include "datamanager/Container.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datamanager/DataManager.h"
#include "datamanager/Vocabulary.h"
#include "tests/datamanager/ConfigModelSupport.h"

namespace {

using RUZLib::Container;
using RUZLib::Tag;

// A config of the schema's root kind with its identity tags.
std::string Scenery(const std::string& more) {
  // All compulsory identity tags are present and build 3.1 needs no upgrade, so only findings
  // about `more` appear.
  return "kuid <kuid:1:2>\r\nusername \"u\"\r\nkind \"scenery\"\r\nvelmar-build 3.1\r\nregion \"r\"\r\n" + more;
}

class ConfigLoad : public datamanager::test::ConfigModelFixture {
protected:
  void SetUp() override { StartWith("config-model"); }
};

// records lists the kind findings expected for one config, in the order they are reported.
struct KindCase {
  const char* label;
  std::string config;
  bool loads;
  const char* type;  // of the root; null when nothing loads
  std::vector<std::string> records;
};

TEST_F(ConfigLoad, KindsTypeTheRoot) {
  // The bridge and track cases show another tag choosing the root type: height 0.0005, or no
  // height at all, gives double-track, -1 gives bridge and 2 gives tunnel, while velmar-build 2.89
  // gives obsolete-track and 2.90 gives track. A kind in capitals loads and keeps the case in
  // which it was written.
  const KindCase cases[] = {
      {"no kind", "username \"u\"\r\n", false, nullptr, {"3:115"}},
      // The finding names the kind it could not validate.
      {"not top-level", "kind \"notroot\"\r\n", false, nullptr, {"3:112|notroot"}},
      {"unknown kind", "kind \"nothing\"\r\n", false, nullptr, {"3:112|nothing"}},
      {"a typo of a kind", "kind \"scenry\"\r\n", false, nullptr, {"3:112|scenry"}},
      {"kind in capitals", "kind \"SCENERY\"\r\nkuid <kuid:1:2>\r\nusername \"u\"\r\nregion \"r\"\r\nvelmar-build 3.1\r\n",
       true, "SCENERY", {}},
      {"bridge level", "kind \"bridge\"\r\nheight 0.0005\r\nvelmar-build 3.1\r\n", true, "double-track", {}},
      {"bridge below", "kind \"bridge\"\r\nheight -1\r\nvelmar-build 3.1\r\n", true, "bridge", {}},
      {"bridge above", "kind \"bridge\"\r\nheight 2\r\nvelmar-build 3.1\r\n", true, "tunnel", {}},
      {"bridge without height", "kind \"bridge\"\r\nvelmar-build 3.1\r\n", true, "double-track", {}},
      {"old track", "kind \"track\"\r\nvelmar-build 2.89\r\n", true, "obsolete-track", {}},
      {"current track", "kind \"track\"\r\nvelmar-build 2.90\r\n", true, "track", {}},
  };
  // All cases share one started manager. Records are cleared for each case, and each Load replaces
  // the root.
  for (const KindCase& c : cases) {
    SCOPED_TRACE(c.label);
    ClearRecords();
    EXPECT_EQ(Load(c.config), c.loads);
    // A failed load may leave a root, but it is only inspected when a type is expected. The root's
    // name must equal its type.
    if (c.type) {
      EXPECT_STREQ(root_->typeName.c_str(), c.type);
      EXPECT_STREQ(root_->name.c_str(), c.type);
    }
    // Missing compulsory tags are reported too; only the kind's findings count here.
    std::vector<std::string> kindRecords;
    for (const std::string& record : Records())
      if (record.rfind("3:11", 0) == 0 && record.substr(2, 3) != "114") kindRecords.push_back(record);
    EXPECT_EQ(kindRecords, c.records);
  }
}

TEST_F(ConfigLoad, BuildsBelow290AreUpgradedAndStamped) {
  // stamped is the build read back from the config after the load; current is the manager's build.
  struct BuildCase {
    const char* written;
    float stamped;
    float current;
  };
  // 2.899 plus 0.001 stays below 290 in double, though the float sum reaches it.
  const BuildCase cases[] = {{"2.89", 2.9f, 2.891f},   {"2.95", 2.95f, 2.951f},    {"", 2.9f, 1.301f},
                             {"2.899", 2.9f, 2.9f},    {"2.8999", 2.8999f, 2.9009f}};
  // Most cases stamp 2.9 and set the current build 0.001 above the stamp. A missing build is
  // stamped 2.9 but leaves 1.301, 2.899 leaves exactly 2.9, and 2.8999 is not changed.
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.written);
    std::string text = "kind \"track\"\r\n";
    // The empty case writes no velmar-build line at all.
    if (*c.written) text += std::string("velmar-build ") + c.written + "\r\n";
    // An ASSERT here stops the remaining cases.
    ASSERT_TRUE(Load(text));
    // The default 0 is returned only if the load wrote no build into the kept config.
    EXPECT_FLOAT_EQ(config_.GetChildFloat(RUZLib::Words::kVelmarBuild, 0), c.stamped);
    EXPECT_FLOAT_EQ(Manager().currentBuild, c.current);
  }
}

TEST_F(ConfigLoad, IdentityTagsComeFirstAndRepeatsAreNotMade) {
  ASSERT_TRUE(Load("description \"d\"\r\nkind \"scenery\"\r\nusername \"u\"\r\nregion \"r\"\r\nvelmar-build 3.1\r\n"
                   "kuid <kuid:1:2>\r\n"));
  // username and kuid are moved to the front although kuid was written last; the other tags keep
  // their written order.
  EXPECT_EQ(TagNames(*root_),
            (std::vector<std::string>{"username", "kuid", "description", "kind", "region", "velmar-build"}));
  EXPECT_TRUE(root_->identityTags.empty());
  EXPECT_EQ(Records(), std::vector<std::string>{});
  // A second tag of a name the container holds is neither made nor reported.
  const ACSChunkPtr sub = Manager().GetSchema().GetChildContainer("base").GetChildContainer(
      RUZLib::Words::kSubpossibilities).GetChildContainer(RUZLib::Words::kDescription);
  EXPECT_EQ(root_->CreateTag(root_.get(), RUZLib::Words::kDescription, sub, config_), nullptr);
  // The same description entry is passed for kuid, so the refusal depends on the name the
  // container already holds and not on the schema entry.
  EXPECT_EQ(root_->CreateTag(root_.get(), RUZLib::Words::kKuid, sub, config_), nullptr);
  EXPECT_EQ(root_->tags.size(), 6u);
  EXPECT_EQ(Records(), std::vector<std::string>{});
}

TEST_F(ConfigLoad, NumberedNamesUseTheSequenceEntry) {
  struct NameCase {
    const char* name;
    int kind;
    std::vector<std::string> records;
  };
  // A name ending in digits takes the sequence entry's kind only if its prefix matches: light12
  // and light3 become int, but plain12 and li2 are reported as unknown. Language suffixes such as
  // -de and -fr keep the string kind of their base tag.
  const NameCase cases[] = {
      {"light12", RUZLib::kFieldInt, {}},
      {"light3", RUZLib::kFieldInt, {}},
      {"plain12", RUZLib::kFieldOther, {"3:107|plain12|scenery"}},
      {"li2", RUZLib::kFieldOther, {"3:107|li2|scenery"}},
      {"description-de", RUZLib::kFieldString, {}},
      {"username-fr", RUZLib::kFieldString, {}},
      {"note", RUZLib::kFieldString, {}},
      {"category-era-1", RUZLib::kFieldOther, {"3:117|category-era-1|scenery"}},
      {"oldtag", RUZLib::kFieldOther, {"3:117|oldtag|scenery"}},
      {"odd", RUZLib::kFieldOther, {"3:107|odd|scenery"}},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    // The same value 5 is given for every name; Scenery keeps identity findings out of the
    // records.
    ASSERT_TRUE(Load(Scenery(std::string(c.name) + " 5\r\n")));
    const Tag* tag = root_->FindTag(Vak::PString(c.name));
    // A tag is made even for unknown and obsolete names, with kind other.
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->fieldKind, c.kind);
    EXPECT_EQ(Records(), c.records);
  }
}

TEST_F(ConfigLoad, OldBuildsOnlyWarnAboutObsoleteNames) {
  // Build 2.2 is below the upgrade threshold, so the config is upgraded before it loads. The whole
  // record list is compared, order included.
  ASSERT_TRUE(Load("kuid <kuid:1:2>\r\nusername \"u\"\r\nkind \"scenery\"\r\nregion \"r\"\r\nvelmar-build 2.2\r\n"
                   "rem \"a comment\"\r\noldtag 1\r\n"));
  // The upgrade before the load drops "rem" and "region" and adds category
  // defaults, which this small schema does not know.
  EXPECT_EQ(Records(), (std::vector<std::string>{"2:117|oldtag|scenery", "3:107|category-era|scenery",
                                                 "3:107|category-region|scenery", "2:114|region"}));
}

TEST_F(ConfigLoad, ObsoleteNamesAreErrorsAboveHundredths289) {
  struct BuildCase {
    const char* written;
    const char* record;
  };
  // 2.899 is upgraded, yet its build narrowed to float reaches 290 when the
  // float product is truncated.
  const BuildCase cases[] = {{"2.2", "2:117|oldtag|scenery"},
                             {"2.898", "2:117|oldtag|scenery"},
                             {"2.899", "3:117|oldtag|scenery"},
                             {"3.1", "3:117|oldtag|scenery"}};
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.written);
    ClearRecords();
    ASSERT_TRUE(Load(std::string("kuid <kuid:1:2>\r\nusername \"u\"\r\nkind \"scenery\"\r\nregion \"r\"\r\n") +
                     "velmar-build " + c.written + "\r\noldtag 1\r\n"));
    // Only the oldtag records are compared, because the older builds also produce upgrade findings
    // about category defaults and region.
    std::vector<std::string> records;
    for (const std::string& record : Records())
      if (record.find("oldtag") != std::string::npos) records.push_back(record);
    EXPECT_EQ(records, std::vector<std::string>{c.record});
  }
}

TEST_F(ConfigLoad, MissingCompulsoryTagsAreAddedWithTheirDefaults) {
  ASSERT_TRUE(Load("kind \"scenery\"\r\nvelmar-build 3.1\r\n"));
  // Each missing tag gives a severity-2 finding. The kuid and username tags are added at the
  // front, as identity tags, and region is added after the written tags.
  EXPECT_EQ(Records(), (std::vector<std::string>{"2:114|kuid", "2:114|username", "2:114|region"}));
  EXPECT_STREQ(root_->FindTag(RUZLib::Words::kRegion)->value.c_str(), "scenery");
  EXPECT_STREQ(root_->FindTag(RUZLib::Words::kKuid)->value.c_str(), "<NULL>");
  EXPECT_EQ(TagNames(*root_), (std::vector<std::string>{"kuid", "username", "kind", "velmar-build", "region"}));
}

TEST_F(ConfigLoad, ChildContainersAreTypedBySchemaEntries) {
  ASSERT_TRUE(Load(Scenery("mesh-table\r\n{\r\n  default\r\n  {\r\n    auto-create 1\r\n  }\r\n}\r\n"
                           "queues\r\n{\r\n  size 4\r\n}\r\n")));
  EXPECT_EQ(Records(), std::vector<std::string>{});
  ASSERT_EQ(root_->children.size(), 2u);
  // Children keep config order, and each index is its position under the parent.
  const Container* table = root_->children[0];
  EXPECT_STREQ(table->typeName.c_str(), "mesh-table");
  EXPECT_EQ(table->index, 0);
  EXPECT_EQ(table->parent, root_.get());
  ASSERT_EQ(table->children.size(), 1u);
  const Container* entry = table->children[0];
  EXPECT_STREQ(entry->typeName.c_str(), "mesh-element");
  // The table's entry "default" is not typed by its own name; the schema types it as mesh-element
  // under the key name checked here.
  EXPECT_STREQ(entry->keyName.c_str(), "mesh-element-saved");
  EXPECT_EQ(TagNames(*entry), std::vector<std::string>{"auto-create"});
  EXPECT_STREQ(root_->children[1]->typeName.c_str(), "queue");
  EXPECT_EQ(root_->children[1]->index, 1);
  // The table's entries are what choice fields with that source may name.
  EXPECT_TRUE(Manager().IsFileReferenced(Vak::PString("default"), Vak::PString("mesh-table")));
  EXPECT_FALSE(Manager().IsFileReferenced(Vak::PString("other"), Vak::PString("mesh-table")));
}

TEST_F(ConfigLoad, UnknownChildContainersAreSkipped) {
  struct ChildCase {
    const char* name;
    std::vector<std::string> records;
  };
  const ChildCase cases[] = {
      {"stranger", {"3:107|stranger|scenery"}},
      {"oldbox", {"2:117|oldbox|scenery"}},
      {".cache", {"3:107|.cache|scenery", "3:145"}},
      {"box", {"3:113|box"}},
      {"smoke0", {"3:108", "3:107|smoke0|scenery"}},
  };
  for (const ChildCase& c : cases) {
    SCOPED_TRACE(c.name);
    ClearRecords();
    // Every such child is skipped, yet the root still loads.
    EXPECT_TRUE(Load(Scenery(std::string(c.name) + "\r\n{\r\n  a 1\r\n}\r\n")));
    EXPECT_TRUE(root_->children.empty());
    EXPECT_EQ(Records(), c.records);
  }
}

TEST_F(ConfigLoad, AliasMarksTheMeshAssetSeen) {
  // Cleared first so that the assertion shows this load set the flag. The alias still has no
  // schema entry and is reported as unknown.
  Manager().meshAssetSeen = false;
  ASSERT_TRUE(Load(Scenery("alias <kuid:3:4>\r\n")));
  EXPECT_TRUE(Manager().meshAssetSeen);
  EXPECT_EQ(Records(), (std::vector<std::string>{"2:119", "3:107|alias|scenery"}));
}

TEST_F(ConfigLoad, DeletingARootLeavesNoReferencesBehind) {
  ASSERT_TRUE(Load(Scenery("queues\r\n{\r\n  size 4\r\n}\r\n")));
  // References are kept per type name. After the root goes, the "scenery" key stays with an empty
  // list; at() would throw if the key were gone.
  EXPECT_EQ(Manager().ContainerReferences().at(Vak::PString("scenery")).size(), 1u);
  root_.reset();
  EXPECT_TRUE(Manager().ContainerReferences().at(Vak::PString("scenery")).empty());
}

// Entries that inherit each other, directly or round a loop, are each merged
// once along a path and the walk ends.
class InheritanceCycle : public datamanager::test::ConfigModelFixture {};

TEST_F(InheritanceCycle, LoadEndsAndMergesEachEntryOnce) {
  // first inherits second and itself, second inherits third, and third inherits first and second,
  // so every walk meets a loop.
  Start(R"(first
{
  top-level 1
  inherit
  {
    second 1
    first 1
  }
  subpossibilities
  {
    kind
    {
      kind "value"
      type "string"
    }
    velmar-build
    {
      kind "value"
      type "float"
    }
  }
  validation
  {
    uniquenames 1
  }
}
second
{
  top-level 0
  inherit
  {
    third 1
  }
  subpossibilities
  {
    two
    {
      kind "value"
      type "int"
    }
  }
  validation
  {
    hasvalidtexturefile 1
  }
}
third
{
  top-level 0
  inherit
  {
    first 1
    second 1
  }
  subpossibilities
  {
    three
    {
      kind "value"
      type "float"
    }
  }
}
)");
  ASSERT_TRUE(Load("kind \"first\"\r\nvelmar-build 3.1\r\ntwo 2\r\nthree 3\r\n"));
  // The schema declares nothing compulsory, so a clean load reports nothing.
  EXPECT_EQ(Records(), std::vector<std::string>{});
  // three is declared only in third, which first reaches through second.
  EXPECT_EQ(root_->FindTag(Vak::PString("three"))->fieldKind, RUZLib::kFieldFloat);
  std::vector<std::string> inherited;
  for (const Vak::PString& name : root_->inheritedNames) inherited.push_back(name.c_str());
  // first itself is excluded, and second and third appear once each despite the loop.
  EXPECT_EQ(inherited, (std::vector<std::string>{"second", "third"}));
  // One rule comes from first's uniquenames and one from second's hasvalidtexturefile; third has
  // no validation of its own.
  ASSERT_EQ(root_->rules.size(), 2u);
  const ACSChunkPtr validation =
      RUZLib::CollectInheritedValidation(Manager().GetSchema(), Manager().GetSchema().GetChildContainer("third"));
  EXPECT_EQ(validation.GetChildCount(), 2);
}

// The inheritance walks are the same for every asset while the schema stays
// loaded: they are made once, and a second asset of the kind finds what the
// first did.
TEST_F(InheritanceCycle, WalksAreMadeOnceForEveryAssetOfTheSchema) {
  Start(R"(first
{
  top-level 1
  inherit
  {
    second 1
  }
  subpossibilities
  {
    kind
    {
      kind "value"
      type "string"
    }
    velmar-build
    {
      kind "value"
      type "float"
    }
  }
}
second
{
  top-level 0
  subpossibilities
  {
    two
    {
      kind "value"
      type "int"
    }
    name
    {
      kind "value"
      type "string"
      compulsory 1
    }
    three
    {
      kind "value"
      type "float"
      default "1.5"
    }
    four
    {
      kind "value"
      type "int"
      default "4"
    }
  }
  validation
  {
    uniquenames 1
  }
}
)");
  const ACSChunkPtr first = Manager().GetSchema().GetChildContainer("first");
  const RUZLib::MergedSchema merged = RUZLib::MergeInheritedSchema(Manager().GetSchema(), first);
  // Equal pointers show that a second merge returns the same chunk instead of building a new one.
  EXPECT_EQ(RUZLib::MergeInheritedSchema(Manager().GetSchema(), first).subpossibilities.Get(),
            merged.subpossibilities.Get());
  EXPECT_EQ(RUZLib::CollectInheritedValidation(Manager().GetSchema(), first).Get(),
            RUZLib::CollectInheritedValidation(Manager().GetSchema(), first).Get());
  std::vector<std::vector<std::string>> findings;
  for (const char* config : {"kind \"first\"\r\nvelmar-build 3.1\r\ntwo 2\r\n",
                             "kind \"first\"\r\nvelmar-build 3.1\r\ntwo 2\r\nname \"n\"\r\n",
                             "kind \"first\"\r\nvelmar-build 3.1\r\ntwo 2\r\n"}) {
    SCOPED_TRACE(config);
    // The result is not checked, because the first and third configs lack the compulsory name;
    // their findings are compared instead.
    Load(config);
    findings.push_back(Records());
    std::vector<std::string> inherited;
    for (const Vak::PString& name : root_->inheritedNames) inherited.push_back(name.c_str());
    EXPECT_EQ(inherited, std::vector<std::string>{"second"});
    EXPECT_EQ(root_->rules.size(), 1u);
    ASSERT_NE(root_->FindTag(Vak::PString("two")), nullptr);
    EXPECT_EQ(root_->FindTag(Vak::PString("two"))->fieldKind, RUZLib::kFieldInt);
    // Each optional tag keeps its own entry's default and type, asset after asset.
    std::vector<std::string> optional;
    for (const RUZLib::Tag* tag : root_->optionalTags)
      optional.push_back(std::string(tag->name.c_str()) + "=" + tag->value.c_str() + ":" +
                         std::to_string(tag->fieldKind));
    // The kinds are compared as integers, as the tags store them.
    EXPECT_EQ(optional, (std::vector<std::string>{"three=1.5:0", "four=4:3"}));
  }
  EXPECT_FALSE(findings[0].empty()) << "the compulsory name is missing";
  EXPECT_TRUE(findings[1].empty());
  // The third config repeats the first, so equal findings show that nothing from the second asset
  // carried over.
  EXPECT_EQ(findings[2], findings[0]);
}

} // namespace

