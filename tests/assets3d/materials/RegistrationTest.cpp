// The material plug-ins registered with the plug-in system, and the
// material manager making materials through them.
#include <type_traits>
#include <typeinfo>

#include "Vak/plugins/PluginSystem.h"
#include "assets3d/materials/VelmarGlossRustMaterial.h"
#include "assets3d/materials/VelmarGroundBaseMaterial.h"
#include "assets3d/materials/VelmarMaterialPlugins.h"
#include "tests/assets3d/materials/MaterialTestSupport.h"
#include "tests/platform/os/TempFolder.h"

// Each call registers a fresh set of the seven material plug-ins. Loading this program as the
// plug-in library makes one set, and the first test calls it once more to watch a second set
// appear.
extern "C" __attribute__((visibility("default"))) void VakGetPlugins() { Vak::RegisterMaterialPlugins(); }

namespace {

using namespace materials_test;
using Vak::PluginSystem;

// One expected registration: the name the plug-in is looked up by in the material group, the
// identifier it must report, and the dynamic type it must have.
struct Registered {
  const char* name;
  const char* id;
  const std::type_info& type;
};

// Feeds both the plugins.ini that SetUp writes and the lookups of the first test, so a row added
// here is configured and checked alike. The first test counts on there being exactly seven rows.
const Registered kPlugins[] = {
      {"tbumpgloss", "F7478888-C721-48AB-B3C0-19621E66554E", typeid(Vak::VelmarBumpGlossMaterialPlugin)},
      {"tbumptex", "E34011F3-C721-48ba-B3C0-19621E408CBD", typeid(Vak::VelmarBumpMaterialPlugin)},
      {"tbumpenv", "0ECEE41C-76E7-47fd-ADBB-0E938E809C03", typeid(Vak::VelmarBumpEnvMaterialPlugin)},
      {"tonetexnoalpha", "4BB6C98F-6FDF-4cb9-9CE2-7E40B2A78626", typeid(Vak::VelmarOneTexNoAlphaMaterialPlugin)},
      {"tglossrust", "AFCA4E1B-811A-56EE-89E4-CAB13F9B6712", typeid(Vak::VelmarGlossRustMaterialPlugin)},
      {"tmpfx", "643AFE90-426A-46EE-C19F-FFA0A471ABD7", typeid(Vak::VelmarMultiPFXMaterialPlugin)},
      {"nofogtex", "AB84944B-00A6-4a18-8BAF-4664E98075AA", typeid(Vak::VelmarNoFogMaterialPlugin)},
};

// The bump and multi-stage plug-ins sit on the plain base, the others on
// the one-texture base.
template <typename Plugin>
constexpr bool kOnOneTexture = std::is_base_of_v<Vak::OneTextureMaterialPlugin, Plugin>;
static_assert(std::is_base_of_v<Vak::MaterialPluginX, Vak::OneTextureMaterialPlugin>);
// Checked at compile time, so moving one of these plug-ins onto the other base fails the build
// rather than a test.
static_assert(!kOnOneTexture<Vak::VelmarBumpGlossMaterialPlugin> && !kOnOneTexture<Vak::VelmarBumpMaterialPlugin> &&
              !kOnOneTexture<Vak::VelmarBumpEnvMaterialPlugin> && !kOnOneTexture<Vak::VelmarMultiPFXMaterialPlugin>);
static_assert(kOnOneTexture<Vak::VelmarOneTexNoAlphaMaterialPlugin> && kOnOneTexture<Vak::VelmarGlossRustMaterialPlugin> &&
              kOnOneTexture<Vak::VelmarNoFogMaterialPlugin>);

// This program as the library of the material plug-ins, as an installation
// configures it.
class MaterialRegistration : public ::testing::Test {
protected:
  // Writes one group line, then one line per kPlugins row, such as
  // "+Plugin=tbumptex:*:<id>:<group>", all naming the manager's plug-in group. The file must exist
  // before SetFolders points both plug-in folders at it.
  void SetUp() override {
    const std::string group = Vak::MaterialManager::PluginGroup().ToText();
    std::string ini = "+PluginGroup=Materials:" + group + "\n";
    for (const Registered& r : kPlugins) ini += std::string("+Plugin=") + r.name + ":*:" + r.id + ":" + group + "\n";
    folder_.WriteFile("plugins.ini", ini);
    PluginSystem::SetFolders(folder_.Path().c_str(), folder_.Path().c_str());
  }
  // Clears the folders while the temporary folder still exists, since folder_ is destroyed only
  // after TearDown; no later test then reads from this test's folder.
  void TearDown() override { PluginSystem::SetFolders(nullptr, nullptr); }

  platform::test::TempFolder folder_;
};

TEST_F(MaterialRegistration, SevenPluginsEachCallAndNoGroundBase) {
  // Counts are taken relative to this value, since plug-in objects may already be live when the
  // test starts.
  const int before = Vak::MaterialPlugin::Live();
  {
    // The holder keeps the plug-in system acquired for this block only; releasing it at the
    // closing brace is what brings the count back to before.
    PluginSystem::Holder holder = PluginSystem::Acquire();
    for (const Registered& r : kPlugins) {
      SCOPED_TRACE(r.name);
      Vak::PluginType* plugin = nullptr;
      ASSERT_TRUE(PluginSystem::FindPlugin(Vak::MaterialManager::PluginGroup(), r.name, plugin).Ok());
      EXPECT_EQ(plugin->GetId(), Vak::UId(r.id));
      EXPECT_EQ(typeid(*plugin), r.type);
      // FindPlugin handed out a reference, and without this release the final count would not
      // return to before.
      plugin->ReleaseReference();
    }
    EXPECT_EQ(Vak::MaterialPlugin::Live(), before + 7) << "the module's load made one set";
    Vak::PluginType* ground = nullptr;
    // groundbase is not among the registered names, so the lookup fails and leaves the out pointer
    // null.
    EXPECT_FALSE(PluginSystem::FindPlugin(Vak::MaterialManager::PluginGroup(), "groundbase", ground).Ok());
    EXPECT_EQ(ground, nullptr);
    // The second set joins the first (7 + 7 = 14) and is released with the holder, like the first.
    VakGetPlugins();
    EXPECT_EQ(Vak::MaterialPlugin::Live(), before + 14);
  }
  EXPECT_EQ(Vak::MaterialPlugin::Live(), before) << "the plug-in system owns what registered";
}

struct LoadCase {
  const char* name;
  bool pixelPrograms;   // capabilities 14 and 18
  const char* made;     // the class made, or null for the engine's own
};

// The name's type picks the plug-in. With programs off, a plug-in may make another class
// (tbumpgloss a gloss-rust material) or the engine's own Material (tbumptex). Types no plug-in
// registers give a plain Material that keeps the full name.
TEST_F(MaterialRegistration, ManagerMakesMaterialsThroughPlugins) {
  const LoadCase cases[] = {
      {"VelmarDummyLoad.m.tbumptex", true, typeid(Vak::VelmarBumpMaterial).name()},
      {"VelmarDummyLoad.m.tbumpgloss", true, typeid(Vak::VelmarBumpGlossMaterial).name()},
      {"VelmarDummyLoad.m.tbumpgloss", false, typeid(Vak::VelmarGlossRustMaterial).name()},
      {"VelmarDummyLoad.m.tbumpenv", false, typeid(Vak::VelmarOneTexNoAlphaMaterial).name()},
      {"VelmarDummyLoad.m.tbumptex", false, nullptr},
      {"o*f*m.tonetexnoalpha", false, typeid(Vak::VelmarOneTexNoAlphaMaterial).name()},
      {"VelmarDummyLoad.m.tbumpcoltex", true, nullptr},
      {"VelmarDummyLoad.m.notex", true, nullptr},
      {"VelmarDummyLoad.m.gloss", true, nullptr},
  };
  // The plug-ins keep what they made for the display: it outlives them.
  Kernel k;
  PluginSystem::Holder holder = PluginSystem::Acquire();
  for (const LoadCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.pixelPrograms ? "" : " without programs"));
    // Both capabilities are set on every row, because the display keeps them from one row to the
    // next.
    k.display().SetCapability(14, c.pixelPrograms);
    k.display().SetCapability(18, c.pixelPrograms);
    Vak::Material* material = nullptr;
    ASSERT_EQ(k.kernel.GetMaterialManager().Load(c.name, material), Vak::MaterialManager::kOk);
    ASSERT_NE(material, nullptr);
    if (c.made) {
      // Compared as name strings, since the table holds type_info names.
      EXPECT_STREQ(typeid(*material).name(), c.made);
    } else {
      EXPECT_EQ(typeid(*material), typeid(Vak::Material));
      EXPECT_STREQ(material->GetName().c_str(), c.name);
    }
    material->ReleaseReference();
  }
}

TEST_F(MaterialRegistration, TypeOfName) {
  const std::pair<const char*, const char*> cases[] = {
      {"VelmarDummyLoad.m.tbumptex", "tbumptex"}, {"o*f*m.tmpfx", "tmpfx"}, {"m.notex", "notex"},
      {"o*f*brick", "brick"}, {"o*f*farm.more", "farm.more"}, {"o*f*helm.x", "helm.x"}};
  // The rows require the type to follow a leading "m." or a ".m.", and otherwise the last "*". An
  // "m." inside a word, as in farm.more or helm.x, does not split the name.
  for (const auto& [name, type] : cases) EXPECT_STREQ(Vak::MaterialManager::TypeOfName(name).c_str(), type) << name;
}

} // namespace
