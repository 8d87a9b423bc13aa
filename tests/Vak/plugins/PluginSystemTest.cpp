/*
 * Tests the plug-in system by writing plugins.ini files into temporary kernel, program and current
 * folders, then looking plug-ins up by group and name or by identifier and checking the result and
 * the module that served each one. The test modules and this program report load, destroy and
 * unload events through TestPluginNote into one process-wide list, and Count tallies them. The
 * fixture clears that list, changes into its own current folder and points the system at its
 * kernel and program folders, undoing both afterwards. Found keeps a look-up's result and plug-in
 * and gives the reference back when it goes out of scope. The system is built anew unless a holder
 * keeps it.
 */
#include "Vak/plugins/PluginSystem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/OS.h"
#include "Vak/plugins/PluginBase.h"
#include "Vak/plugins/PluginInstance.h"
#include "tests/Vak/plugins/modules/TestPlugin.h"
#include "tests/platform/os/TempFolder.h"

// --- What the modules call back -------------------------------------------------

namespace {
// Never destroyed: modules kept for the process note their unloading at exit.
std::vector<std::string>& Notes() {
  // A function-local static is built on first use, so a note pushed from any module's load code
  // finds the list ready whatever the order of static initialization.
  static auto* notes = new std::vector<std::string>;
  return *notes;
}

// Counts exact matches since the last clear. For example, two separate loads of module B leave two
// "b:load" entries, so Count("b:load") is 2.
int Count(const std::string& event) { return static_cast<int>(std::count(Notes().begin(), Notes().end(), event)); }

// A plug-in type compiled into the test program itself. It serves the "*" library and plug-ins
// registered by hand, and notes "self:destroy" when deleted.
class SelfType : public TestPluginType {
public:
  using TestPluginType::TestPluginType;
  ~SelfType() override { TestPluginNote("self:destroy"); }
  const char* Origin() const override { return "self"; }
};
} // namespace

// Out-of-line definition of the base destructor. SelfType's destructor runs first and writes its
// note.
TestPluginType::~TestPluginType() = default;

// C linkage gives the function an unmangled symbol. Each call appends one event, so the list keeps
// the order in which events happened.
extern "C" void TestPluginNote(const char* event) { Notes().push_back(event); }

// The running program's own plug-in entry ("*").
extern "C" void VakGetPlugins() {
  TestPluginNote("self:load");
  // The object is not stored here. The tests show that constructing it is enough for the system to
  // find it by kSelf, and its deletion is noted as "self:destroy".
  new SelfType("self", Vak::UId(test_ids::kSelf), Vak::UId(test_ids::kGroup));
}

namespace {

using platform::test::TempFolder;
using Vak::PluginLibrary;
using Vak::PluginSystem;
using Vak::PluginType;
using Vak::PString;
using Vak::UId;
using namespace test_ids;

// Configured for module C, which does not register it, and also for the orphan group's ignored
// plug-in.
constexpr const char* kGhost = "60000000-0000-0000-0000-000000000006";
// Configured only for modules that lack the entry point or do not exist.
constexpr const char* kBroken = "B0000000-0000-0000-0000-00000000000B";
// Never a plug-in itself; it is reached only through its remap to kAlpha.
constexpr const char* kRemapFrom = "F0000000-0000-0000-0000-00000000000F";
// Remapped to kGroup, so a look-up in this group finds kGroup's plug-ins.
constexpr const char* kGroupAlias = "6A000000-0000-0000-0000-0000000000A6";
// Declared with kUnknownGroup as parent. No line ever declares that parent, so this group is
// dropped.
constexpr const char* kOrphanGroup = "0A000000-0000-0000-0000-0000000000A0";
constexpr const char* kUnknownGroup = "0B000000-0000-0000-0000-0000000000B0";
// Registered directly with the system, with no module and no plugins.ini line.
constexpr const char* kLoose = "10000000-0000-0000-0000-000000000001";

// VAK_TEST_MODULE_DIR is a string literal joined at compile time. The names carry no file suffix;
// ModuleFileName turns "foo" into "foo_7s.so".
std::string Module(const char* base) { return std::string(VAK_TEST_MODULE_DIR "/") + base; }
const std::string kModuleA = Module("TestPluginA");
const std::string kModuleB = Module("TestPluginB");
const std::string kModuleC = Module("TestPluginC");  // never kept past its system

// Builds "+PluginGroup=name:id" plus ":parent" when a parent is given. Group("Child", kOtherGroup,
// kGroup) yields a child of kGroup.
std::string Group(const char* name, const char* id, const char* parent = nullptr) {
  return std::string("+PluginGroup=") + name + ":" + id + (parent ? std::string(":") + parent : "") + "\n";
}
// Builds "+Plugin=name:library:id", with ":group" appended when given. The library part is written
// as is, so "*" and ".dll" names reach the parser unchanged.
std::string Plugin(const char* name, const std::string& library, const char* id, const char* group = nullptr) {
  return std::string("+Plugin=") + name + ":" + library + ":" + id + (group ? std::string(":") + group : "") + "\n";
}
// Builds "+PluginRemap=from:to". A look-up of from is answered as a look-up of to.
std::string Remap(const char* from, const char* to) { return std::string("+PluginRemap=") + from + ":" + to + "\n"; }

// A found plug-in, given back when the test is done with it.
struct Found {
  PluginSystem::Result result;
  PluginType* plugin = nullptr;
  ~Found() {
    // Gives back the reference that FindPlugin, Find or CreatePlugin handed out. The tests show a
    // plug-in is destroyed only after this runs, even when its system is already gone.
    if (plugin) plugin->ReleaseReference();
  }
  // An empty string when nothing was found lets failing cases compare against "". The cast relies
  // on every plug-in found here deriving from TestPluginType.
  const char* Origin() const { return plugin ? static_cast<TestPluginType*>(plugin)->Origin() : ""; }
};

class PluginSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Notes persist across tests, so counts start from zero only because of this clear.
    Notes().clear();
    ASSERT_TRUE(Vak::File::GetCwd(oldCwd_));
    // Current-folder configuration is read from cwd_, so no test sees a plugins.ini from wherever
    // the runner started.
    ASSERT_TRUE(Vak::File::ChDir(cwd_.Path().c_str()));
    PluginSystem::SetFolders(kernel_.Path().c_str(), program_.Path().c_str());
  }
  void TearDown() override {
    // Leaves cwd_ before the TempFolder members are destroyed after TearDown.
    Vak::File::ChDir(oldCwd_);
    // Null folders stop later code from reading folders that are about to be deleted.
    PluginSystem::SetFolders(nullptr, nullptr);
  }

  // Calls the static look-up, which uses a live holder's system when one exists and otherwise
  // builds a system and tears it down.
  static void FindPlugin(Found& found, const char* group, const char* name) {
    found.result = PluginSystem::FindPlugin(UId(group), PString(name), found.plugin);
  }

  TempFolder kernel_, program_, cwd_;
  Vak::FilePath oldCwd_;
};

TEST(PluginLibraryTest, ModuleFileNames) {
  // "foo.dll" and "Foo.DLL" lose .dll whatever its case and gain "_7s.so". ".exe" stays, with
  // "_7s" inserted before it. Any other extension stays part of the name, as in "foo.bar_7s.so". A
  // dot in a directory, as in "dir.d/", is not an extension, and a backslash separates folders
  // too.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"foo", "foo_7s.so"},           {"foo.dll", "foo_7s.so"},     {"Foo.DLL", "Foo_7s.so"},
      {"foo.exe", "foo_7s.exe"},      {"FOO.Exe", "FOO_7s.exe"},    {"foo.bar", "foo.bar_7s.so"},
      {"dir.d/foo", "dir.d/foo_7s.so"}, {"dir\\foo.dll", "dir\\foo_7s.so"},
  };
  for (const auto& [name, file] : cases)
    EXPECT_STREQ(PluginLibrary::ModuleFileName(name), file) << name;
}

TEST(PluginResultsTest, NamesAndTexts) {
  struct Case {
    unsigned code;
    const char* name;
    const char* text;
  };
  const std::vector<Case> plugin = {
      {1, "RES_PLUGINIDNOTFOUND", "Plugin id not found"},
      {2, "RES_PLUGINGROUPIDNOTFOUND", "Plugin group id not found"},
      {3, "RES_PLUGINNAMENOTFOUND", "Plugin name not found"},
      {4, "RES_PLUGINLIBRARYNOTFOUND", "Plugin has no library associated or library was not found"},
  };
  for (const Case& c : plugin) {
    // Builds each result from its raw number, so the cases also fix the numbering of the enums.
    PluginSystem::Result r(static_cast<PluginSystem::Results>(c.code));
    EXPECT_STREQ(r.Name(), c.name);
    EXPECT_STREQ(r.Text(), c.text);
  }
  const std::vector<Case> library = {
      {1, "RES_LIBRARYNOTFOUND", "Plugin library not found"},
      {2, "RES_ENTRYPOINTNOTFOUND", "Plugin library has no entry point"},
      {3, "RES_NOTSUPPORTED", "Dynamic loading not supported"},
  };
  for (const Case& c : library) {
    PluginLibrary::Result r(static_cast<PluginLibrary::Results>(c.code));
    EXPECT_STREQ(r.Name(), c.name);
    EXPECT_STREQ(r.Text(), c.text);
  }
  EXPECT_EQ(PluginSystem::RES_PLUGINLIBRARYNOTFOUND, 4u);
  EXPECT_EQ(PluginLibrary::RES_ENTRYPOINTNOTFOUND, 2u);
}

// The group comes from the kernel's folder, the plug-in from the program's,
// the remap from the current folder; each place missing loses its part.
TEST_F(PluginSystemTest, ReadsPluginsIniFromItsThreePlaces) {
  struct Case {
    bool kernel, program, cwd;
    PluginSystem::Results byName, byRemap;
  };
  // Without the kernel file the group is unknown, so alpha's line is dropped; the remap then
  // points at nothing. Without the program file alpha is never declared. Without the
  // current-folder file only the remap is lost, and the name look-up still succeeds.
  const std::vector<Case> cases = {
      {true, true, true, PluginSystem::RES_OK, PluginSystem::RES_OK},
      {false, true, true, PluginSystem::RES_PLUGINNAMENOTFOUND, PluginSystem::RES_PLUGINIDNOTFOUND},
      {true, false, true, PluginSystem::RES_PLUGINNAMENOTFOUND, PluginSystem::RES_PLUGINIDNOTFOUND},
      {true, true, false, PluginSystem::RES_OK, PluginSystem::RES_PLUGINIDNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kernel << c.program << c.cwd);
    // Clears all three files so one case's configuration cannot leak into the next. Removing an
    // absent file is not an error.
    for (TempFolder* f : {&kernel_, &program_, &cwd_}) std::filesystem::remove(f->Path() / "plugins.ini");
    if (c.kernel) kernel_.WriteFile("plugins.ini", Group("Types", kGroup));
    if (c.program) program_.WriteFile("plugins.ini", Plugin("alpha", kModuleA, kAlpha, kGroup));
    if (c.cwd) cwd_.WriteFile("plugins.ini", Remap(kRemapFrom, kAlpha));

    Found byName;
    FindPlugin(byName, kGroup, "alpha");
    EXPECT_EQ(byName.result, c.byName);
    if (byName.result.Ok()) {
      EXPECT_STREQ(byName.Origin(), "a");
    }

    // The holder lives for one iteration, so every case builds a system that reads that case's
    // files. byRemap is declared after it, so its reference is released before the holder drops.
    PluginSystem::Holder holder = PluginSystem::Acquire();
    Found byRemap;
    byRemap.result = holder->CreatePlugin(UId(kRemapFrom), byRemap.plugin);
    EXPECT_EQ(byRemap.result, c.byRemap);
    if (byRemap.result.Ok()) {
      EXPECT_TRUE(byRemap.plugin->GetId() == UId(kAlpha));
    }
  }
}

// One folder serving as all three places is read once: read twice, the child
// group (whose line precedes its parent's) would be known the second time.
TEST_F(PluginSystemTest, ReadsAFolderServingSeveralPlacesOnce) {
  // Kernel, program and current folder are now the same place, cwd_.
  PluginSystem::SetFolders(cwd_.Path().c_str(), cwd_.Path().c_str());
  cwd_.WriteFile("plugins.ini", Group("Child", kOtherGroup, kGroup) + Group("Types", kGroup) +
                                    Plugin("alpha", kModuleA, kAlphaOther, kOtherGroup) +
                                    Plugin("alpha", kModuleA, kAlpha, kGroup));
  // On the single read the child group's line comes before its parent exists, so both the group
  // and its alpha are dropped and module A is never loaded.
  Found child;
  FindPlugin(child, kOtherGroup, "alpha");
  EXPECT_EQ(child.result, PluginSystem::RES_PLUGINNAMENOTFOUND);
  EXPECT_EQ(Count("a:load"), 0);
  Found parent;
  FindPlugin(parent, kGroup, "alpha");
  EXPECT_EQ(parent.result, PluginSystem::RES_OK);
}

TEST_F(PluginSystemTest, FindsByGroupAndName) {
  // The ".dll" suffix is removed by ModuleFileName, so these lines still load module A.
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Group("Other", kOtherGroup, kGroup) +
                                        Group("Orphan", kOrphanGroup, kUnknownGroup) +
                                        Plugin("alpha", kModuleA + ".dll", kAlpha, kGroup) +
                                        Plugin("alpha", kModuleA + ".dll", kAlphaOther, kOtherGroup) +
                                        Plugin("lost", kModuleA + ".dll", kGhost, kOrphanGroup) +
                                        Plugin("gamma", kModuleB, kGamma, kGroup));
  struct Case {
    const char* group;
    const char* name;
    PluginSystem::Results result;
    const char* id;      // of the plug-in found
    const char* origin;  // the module whose code serves it
  };
  // gamma is declared in the parent group only, and a look-up in the child does not find it.
  // "ALPHA" fails because names are matched with case.
  const std::vector<Case> cases = {
      {kGroup, "alpha", PluginSystem::RES_OK, kAlpha, "a"},
      {kOtherGroup, "alpha", PluginSystem::RES_OK, kAlphaOther, "a"},
      {kGroup, "gamma", PluginSystem::RES_OK, kGamma, "b"},
      {kOtherGroup, "gamma", PluginSystem::RES_PLUGINNAMENOTFOUND, nullptr, ""},
      // The orphan group's parent is unknown, so the group and its plug-in are ignored.
      {kOrphanGroup, "lost", PluginSystem::RES_PLUGINNAMENOTFOUND, nullptr, ""},
      {kGroup, "ALPHA", PluginSystem::RES_PLUGINNAMENOTFOUND, nullptr, ""},
      {kGroup, "none", PluginSystem::RES_PLUGINNAMENOTFOUND, nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Found found;
    FindPlugin(found, c.group, c.name);
    EXPECT_EQ(found.result, c.result);
    EXPECT_STREQ(found.Origin(), c.origin);
    if (c.id) {
      ASSERT_NE(found.plugin, nullptr);
      EXPECT_TRUE(found.plugin->GetId() == UId(c.id));
      EXPECT_STREQ(found.plugin->GetName().c_str(), c.name);
    } else {
      EXPECT_EQ(found.plugin, nullptr);
    }
  }
  // The kernel's look-up by identifier and type name answers the same.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("lookup ") + c.name);
    Vak::PluginType* type = nullptr;
    // Value() turns the kernel's result into the same number space as PluginSystem::Results.
    EXPECT_EQ(Vak::PluginBase::LookupPluginType(type, UId(c.group), PString(c.name)).Value(), c.result);
    EXPECT_EQ(type != nullptr, c.id != nullptr);
    if (type) type->ReleaseReference();
  }
  PluginSystem::Holder holder = PluginSystem::Acquire();
  Found lost;
  // The orphan group's plug-in line was dropped, so its identifier is unknown as well.
  lost.result = holder->CreatePlugin(UId(kGhost), lost.plugin);
  EXPECT_EQ(lost.result, PluginSystem::RES_PLUGINIDNOTFOUND);
}

TEST_F(PluginSystemTest, RemapsServeTheReplacement) {
  // The last remap sends kAlpha itself to kGhost, which no line configures.
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("alpha", kModuleA, kAlpha, kGroup) +
                                        Remap(kRemapFrom, kAlpha) + Remap(kGroupAlias, kGroup) +
                                        Remap(kAlpha, kGhost));
  PluginSystem::Holder holder = PluginSystem::Acquire();
  Found byId, byGroup, original;
  byId.result = holder->CreatePlugin(UId(kRemapFrom), byId.plugin);
  ASSERT_EQ(byId.result, PluginSystem::RES_OK);
  EXPECT_TRUE(byId.plugin->GetId() == UId(kAlpha));
  byGroup.result = holder->Find(UId(kGroupAlias), PString("alpha"), byGroup.plugin);
  EXPECT_EQ(byGroup.result, PluginSystem::RES_OK);
  // The group alias leads to kGroup, and alpha there is the very object reached through
  // kRemapFrom.
  EXPECT_EQ(byGroup.plugin, byId.plugin);
  // A remap is one step: the remapped identifier itself now leads elsewhere.
  original.result = holder->CreatePlugin(UId(kAlpha), original.plugin);
  EXPECT_EQ(original.result, PluginSystem::RES_PLUGINIDNOTFOUND);
  // All three look-ups together loaded module A once.
  EXPECT_EQ(Count("a:load"), 1);
}

// Thousands of lines of each kind: the first line of an identifier, of a
// name in a group and of a remapped identifier is the one that counts, and
// plug-ins naming one library share it.
TEST_F(PluginSystemTest, ManyLinesKeepTheirFirstWinners) {
  constexpr int kMany = 1500;
  constexpr int kLibraries = 500;
  // Prints 0x100000 + i as eight hex digits, giving a distinct identifier for each i.
  auto id = [](int i) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-0000-0000-0000-00000000C0DE", 0x100000 + i);
    return std::string(text);
  };
  // Library names cycle every 500 plug-ins: i = 3 and i = 503 both use "missing3".
  auto library = [](int i) { return "missing" + std::to_string(i % kLibraries); };
  std::string ini = Group("Types", kGroup) + Plugin("alpha", kModuleA, kAlpha, kGroup);
  for (int i = 0; i < kMany; ++i) {
    ini += Plugin(("p" + std::to_string(i)).c_str(), library(i), id(i).c_str(), kGroup);
    // Identifiers 1500 to 2999 remap to 0 to 1499, except i = 700, which remaps id(2200) to
    // kAlpha.
    ini += Remap(id(kMany + i).c_str(), i == 700 ? kAlpha : id(i).c_str());
  }
  // Each of these three later lines repeats a key already taken: kAlpha's identifier, the name
  // alpha in kGroup, and id(2200)'s remap. All three must lose to the earlier lines.
  ini += Plugin("alpha", library(0), kAlpha, kGroup);
  ini += Plugin("alpha", library(1), id(2 * kMany).c_str(), kGroup);
  ini += Remap(id(kMany + 700).c_str(), id(0).c_str());
  program_.WriteFile("plugins.ini", ini);
  {
    PluginSystem::Holder holder = PluginSystem::Acquire();
    Found byName;
    byName.result = holder->Find(UId(kGroup), PString("alpha"), byName.plugin);
    ASSERT_EQ(byName.result, PluginSystem::RES_OK);
    EXPECT_TRUE(byName.plugin->GetId() == UId(kAlpha));
    // Origin "a" shows the first line's library, module A, serves alpha, not "missing0".
    EXPECT_STREQ(byName.Origin(), "a");
  }
  PluginSystem::Holder holder = PluginSystem::Acquire();
  Found byId, byRemap;
  byId.result = holder->CreatePlugin(UId(kAlpha), byId.plugin);
  ASSERT_EQ(byId.result, PluginSystem::RES_OK);
  EXPECT_STREQ(byId.Origin(), "a");
  byRemap.result = holder->CreatePlugin(UId(id(kMany + 700).c_str()), byRemap.plugin);
  EXPECT_EQ(byRemap.plugin, byId.plugin);
  // library(i + 500) spells the same name as library(i), so one entry serves both plug-ins.
  for (int i = 0; i < kLibraries; ++i) {
    PluginLibrary* shared = holder->FindLibrary(PString(library(i).c_str()));
    ASSERT_NE(shared, nullptr) << i;
    EXPECT_EQ(shared->GetName(), PString(library(i + kLibraries).c_str()));
  }
  // i % 500 never reaches 500, so this name was never configured.
  EXPECT_EQ(holder->FindLibrary(PString("missing500")), nullptr);
  // A plug-in whose module is missing flags its library for every plug-in
  // that names it.
  Found missing, sharing, unloadable;
  // By identifier the module of missing3 is tried, is absent, and its library is flagged. missing4
  // has not been tried yet.
  missing.result = holder->CreatePlugin(UId(id(3).c_str()), missing.plugin);
  EXPECT_EQ(missing.result, PluginSystem::RES_PLUGINIDNOTFOUND);
  EXPECT_TRUE(holder->FindLibrary(PString(library(3).c_str()))->IsNotFound());
  EXPECT_FALSE(holder->FindLibrary(PString(library(4).c_str()))->IsNotFound());
  // p503 shares the flagged library. Once the flag is set, a look-up by name reports the name as
  // not found.
  sharing.result = holder->Find(UId(kGroup), PString(("p" + std::to_string(3 + kLibraries)).c_str()), sharing.plugin);
  EXPECT_EQ(sharing.result, PluginSystem::RES_PLUGINNAMENOTFOUND);
  // p4's library was not yet flagged, so this first attempt reports the library as missing and
  // then sets its flag.
  unloadable.result = holder->Find(UId(kGroup), PString("p4"), unloadable.plugin);
  EXPECT_EQ(unloadable.result, PluginSystem::RES_PLUGINLIBRARYNOTFOUND);
  EXPECT_TRUE(holder->FindLibrary(PString(library(4).c_str()))->IsNotFound());
}

TEST_F(PluginSystemTest, LoadsAModuleOnlyWhenFirstAsked) {
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("alpha", kModuleA, kAlpha, kGroup) +
                                        Plugin("gamma", kModuleB, kGamma, kGroup));
  PluginSystem::Holder holder = PluginSystem::Acquire();
  // Libraries exist once the configuration is read, before any module is loaded.
  PluginLibrary* a = holder->FindLibrary(PString(kModuleA.c_str()));
  PluginLibrary* b = holder->FindLibrary(PString(kModuleB.c_str()));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_FALSE(a->IsLoaded());
  EXPECT_EQ(Count("a:load"), 0);

  Found first, second;
  first.result = holder->CreatePlugin(UId(kAlpha), first.plugin);
  ASSERT_EQ(first.result, PluginSystem::RES_OK);
  EXPECT_TRUE(a->IsLoaded());
  EXPECT_EQ(first.plugin->GetLibrary(), a);
  // Loading module A registered two plug-ins against its library.
  EXPECT_EQ(a->GetPlugins().size(), 2u);
  FindPlugin(second, kGroup, "alpha");
  EXPECT_EQ(second.plugin, first.plugin);
  EXPECT_EQ(Count("a:load"), 1);
  EXPECT_FALSE(b->IsLoaded());
  EXPECT_EQ(Count("b:load"), 0);
}

// Without a holder each look-up builds the system and tears it down again;
// a holder keeps the module loaded until it is dropped.
TEST_F(PluginSystemTest, AHolderKeepsModulesLoaded) {
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("delta", kModuleC, kDelta, kGroup));
  PluginSystem::Holder holder = PluginSystem::Acquire();
  // The outer holder keeps one system alive, so the three static look-ups share it and load module
  // C once.
  for (int i = 0; i < 3; ++i) {
    Found found;
    FindPlugin(found, kGroup, "delta");
    ASSERT_EQ(found.result, PluginSystem::RES_OK);
    EXPECT_STREQ(found.Origin(), "c");
  }
  EXPECT_EQ(Count("c:load"), 1);
  EXPECT_EQ(Count("c:destroy"), 0);
  EXPECT_EQ(Count("c:unload"), 0);
  PluginSystem::Holder moved = std::move(holder);
  // Moving leaves the source holder empty. Dropping the moved one is what destroys the system, the
  // plug-in and then the module.
  EXPECT_FALSE(holder);
  moved.Reset();
  EXPECT_EQ(Count("c:destroy"), 1);
  EXPECT_EQ(Count("c:unload"), 1);
}

// A plug-in still referenced when its system goes keeps its module mapped:
// its code runs until its last reference is given back.
TEST_F(PluginSystemTest, AReferencedPluginKeepsItsModule) {
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("gamma", kModuleB, kGamma, kGroup));
  {
    Found first, second;
    // There is no holder, so each look-up builds its own system, loads module B into it and tears
    // it down while Found still holds the plug-in.
    FindPlugin(first, kGroup, "gamma");
    FindPlugin(second, kGroup, "gamma");
    ASSERT_EQ(first.result, PluginSystem::RES_OK);
    ASSERT_EQ(second.result, PluginSystem::RES_OK);
    EXPECT_NE(first.plugin, second.plugin);  // each system loaded the module anew
    EXPECT_EQ(Count("b:load"), 2);
    EXPECT_EQ(first.plugin->GetLibrary(), nullptr);  // its library went with the system
    EXPECT_EQ(Count("b:destroy"), 0);
    EXPECT_STREQ(first.Origin(), "b");
    EXPECT_STREQ(second.Origin(), "b");
  }
  // Both plug-ins are destroyed only when the Founds release them. No unload is noted even then.
  EXPECT_EQ(Count("b:destroy"), 2);
  EXPECT_EQ(Count("b:unload"), 0);
}

TEST_F(PluginSystemTest, AModuleWithoutTheEntryFails) {
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("broken", Module("NoEntry"), kBroken, kGroup));
  {
    PluginSystem::Holder holder = PluginSystem::Acquire();
    PluginLibrary* library = holder->FindLibrary(PString(Module("NoEntry").c_str()));
    ASSERT_NE(library, nullptr);
    // LoadModule is called directly, without any plug-in look-up.
    EXPECT_EQ(holder->LoadModule(*library), PluginLibrary::RES_ENTRYPOINTNOTFOUND);
    EXPECT_EQ(Count("noentry:unload"), 1);  // freed again
    EXPECT_FALSE(library->IsLoaded());
    EXPECT_TRUE(library->IsNotFound());
    // The not-found flag makes the second call fail at once, without opening the module.
    EXPECT_EQ(holder->LoadModule(*library), PluginLibrary::RES_LIBRARYNOTFOUND);
    EXPECT_EQ(Count("noentry:unload"), 1);  // not tried again
  }
  // The holder above is gone, so this look-up builds a fresh system with no flag, retries the
  // module and reports the library as missing.
  Found byName;
  FindPlugin(byName, kGroup, "broken");
  EXPECT_EQ(byName.result, PluginSystem::RES_PLUGINLIBRARYNOTFOUND);
  EXPECT_EQ(byName.plugin, nullptr);
  PluginSystem::Holder holder = PluginSystem::Acquire();
  Found byId;
  byId.result = holder->CreatePlugin(UId(kBroken), byId.plugin);
  EXPECT_EQ(byId.result, PluginSystem::RES_PLUGINIDNOTFOUND);
}

TEST_F(PluginSystemTest, AMissingModuleFails) {
  const std::string absent = Module("Absent");
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("gone", absent, kBroken, kGroup));
  PluginSystem::Holder holder = PluginSystem::Acquire();
  Found byName;
  byName.result = holder->Find(UId(kGroup), PString("gone"), byName.plugin);
  EXPECT_EQ(byName.result, PluginSystem::RES_PLUGINLIBRARYNOTFOUND);
  PluginLibrary* library = holder->FindLibrary(PString(absent.c_str()));
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(library->IsNotFound());
  EXPECT_EQ(holder->LoadModule(*library), PluginLibrary::RES_LIBRARYNOTFOUND);
  Found byId;
  byId.result = holder->CreatePlugin(UId(kBroken), byId.plugin);
  EXPECT_EQ(byId.result, PluginSystem::RES_PLUGINIDNOTFOUND);
}

TEST_F(PluginSystemTest, StarIsTheRunningProgram) {
  // "*" names the running program, whose entry is VakGetPlugins defined above.
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("self", "*", kSelf, kGroup));
  {
    Found found;
    FindPlugin(found, kGroup, "self");
    ASSERT_EQ(found.result, PluginSystem::RES_OK);
    EXPECT_STREQ(found.Origin(), "self");
    EXPECT_EQ(Count("self:load"), 1);
  }
  // Releasing the plug-in and the system's teardown destroyed the self plug-in.
  EXPECT_EQ(Count("self:destroy"), 1);
  PluginSystem::Holder holder = PluginSystem::Acquire();
  PluginLibrary* library = holder->FindLibrary(PString("*"));
  ASSERT_NE(library, nullptr);
  EXPECT_TRUE(library->IsProgram());
  // Loading the program library calls VakGetPlugins again, which registers a fresh self plug-in.
  EXPECT_EQ(holder->LoadModule(*library), PluginLibrary::RES_OK);
  EXPECT_EQ(Count("self:load"), 2);
  // Unload destroys the plug-ins that this load registered.
  library->Unload();
  EXPECT_EQ(Count("self:destroy"), 2);
  EXPECT_EQ(holder->LoadModule(*library), PluginLibrary::RES_OK);  // the program is still there
  EXPECT_EQ(Count("self:load"), 3);
}

// A module that does not serve the identifier it is configured for is
// unloaded again, and that plug-in is not loaded a second time.
TEST_F(PluginSystemTest, APluginItsModuleDoesNotServeIsNotRetried) {
  // Module C loads, but it does not register kGhost.
  program_.WriteFile("plugins.ini", Group("Types", kGroup) + Plugin("ghost", kModuleC, kGhost, kGroup));
  PluginSystem::Holder holder = PluginSystem::Acquire();
  PluginLibrary* library = holder->FindLibrary(PString(kModuleC.c_str()));
  for (int i = 0; i < 2; ++i) {
    Found found;
    found.result = holder->CreatePlugin(UId(kGhost), found.plugin);
    EXPECT_EQ(found.result, PluginSystem::RES_PLUGINIDNOTFOUND);
  }
  // The second CreatePlugin did not load module C again. The flag sits on the plug-in, not the
  // library, since IsNotFound stays false.
  EXPECT_EQ(Count("c:load"), 1);
  EXPECT_EQ(Count("c:unload"), 1);
  EXPECT_FALSE(library->IsLoaded());
  EXPECT_FALSE(library->IsNotFound());
  // A look-up by name has no such flag: it tries the module again.
  Found byName;
  byName.result = holder->Find(UId(kGroup), PString("ghost"), byName.plugin);
  EXPECT_EQ(byName.result, PluginSystem::RES_PLUGINNAMENOTFOUND);
  EXPECT_EQ(Count("c:load"), 2);
  EXPECT_FALSE(library->IsLoaded());
}

// Plug-ins registered outside a module load have no library to serve them;
// the system owns them and destroys them with itself.
TEST_F(PluginSystemTest, PluginsRegisteredOutsideALoadHaveNoLibrary) {
  PluginSystem::Holder holder = PluginSystem::Acquire();
  // Constructed while a holder is alive and outside any module load, so the system takes it
  // without a library.
  new SelfType("loose", UId(kLoose), UId(kGroup));
  Found found;
  found.result = holder->CreatePlugin(UId(kLoose), found.plugin);
  EXPECT_EQ(found.result, PluginSystem::RES_PLUGINLIBRARYNOTFOUND);
  // Dropping the last holder destroys the loose plug-in along with the system.
  holder.Reset();
  EXPECT_EQ(Count("self:destroy"), 1);
}

// Modules that export "PluginList" add configuration, found in the current
// folder ("AutoPlugin") or in the program's "PluginDir" folders.
TEST_F(PluginSystemTest, ScansModulesForConfiguration) {
  struct Case {
    const char* options;
    bool chdir;
    bool withOS;
    PluginSystem::Results result;
  };
  // VAK_TEST_SCAN_DIR is joined as a literal, giving the program's plug-in folder option.
  const std::string dir = std::string("-PluginDir=") + VAK_TEST_SCAN_DIR;
  // Without any option nothing is scanned. Without an OS object even "-AutoPlugin" has nowhere to
  // be read from, so the scan does not happen.
  const std::vector<Case> cases = {
      {"-AutoPlugin", true, true, PluginSystem::RES_OK},
      {dir.c_str(), false, true, PluginSystem::RES_OK},
      {"", true, true, PluginSystem::RES_PLUGINIDNOTFOUND},
      {"-AutoPlugin", true, false, PluginSystem::RES_PLUGINIDNOTFOUND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    std::unique_ptr<Vak::OS> os;
    if (c.withOS) {
      // os is declared before the holder, so the system is torn down before the options it read go
      // away.
      os = std::make_unique<Vak::OS>("", nullptr, nullptr, nullptr);
      os->GetOptions()->ProcessRaw(c.options);
    }
    ASSERT_TRUE(Vak::File::ChDir(c.chdir ? VAK_TEST_SCAN_DIR : cwd_.Path().c_str()));
    PluginSystem::Holder holder = PluginSystem::Acquire();
    Found found;
    // Nothing written in this test configures kSelf, so success can come only from the
    // configuration that scanning adds.
    found.result = holder->CreatePlugin(UId(kSelf), found.plugin);
    EXPECT_EQ(found.result, c.result);
  }
}

TEST(PluginInstanceTest, KeepsItsPluginAlive) {
  // This test has no fixture, so it clears the notes itself.
  Notes().clear();
  struct Instance : Vak::PluginInstance {};
  auto* type = new SelfType("instance", UId(kLoose), UId(kGroup));  // no system: ours
  auto* instance = new Instance;
  instance->Assign(type);
  instance->Assign(type);
  EXPECT_EQ(type->ReferenceCountValue(), 2);
  // Our own reference is given back, yet the type survives because the instance still holds one.
  type->ReleaseReference();
  EXPECT_EQ(Count("self:destroy"), 0);
  EXPECT_EQ(instance->GetType(), type);
  // Releasing the instance gives back its hold on the type, which then is destroyed.
  instance->ReleaseReference();
  EXPECT_EQ(Count("self:destroy"), 1);
}

} // namespace
