// The data manager's mesh source over the mesh resource types: what a loaded
// mesh gives as its definition, for the plain and the level-of-detail form.
#include "util/VelmarMeshSource.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <typeinfo>

#include "Vak/Cindrel/ResourceSystem.h"
#include "Vak/plugins/PluginSystem.h"
#include "assets3d/VelmarGeometryBaseResource.h"
#include "assets3d/VelmarResourceDatabase.h"
#include "engine/dorvix/RenderKernel.h"
#include "tests/assets3d/mesh/IdxmBuilder.h"
#include "tests/assets3d/mesh/LodmBuilder.h"
#include "tests/platform/os/TempFolder.h"

namespace {

using namespace meshtest;

// Registers the indexed-mesh and level-of-detail mesh resource types from this test program
// itself, then loads one mesh file of each form from a temporary database folder and checks the
// definition type the model holds.
TEST(VelmarMeshSourceTest, TheDefinitionOfEachForm) {
  platform::test::TempFolder plugins;
  platform::test::TempFolder root;
  const std::string group = Vak::ResourceTypeBase::kGroup;
  plugins.WriteFile("plugins.ini", "+PluginGroup=ResourceTypes:" + group + "\n+Plugin=im:*:" + kIndexedMeshTypeId + ":" +
                                       group + "\n+Plugin=lm:*:" + kLODMeshTypeId + ":" + group + "\n");
  // Must be set before ResourceSystem::Init reads the plugin list; it is reset to null at the end
  // so later tests find no plugin folders.
  Vak::PluginSystem::SetFolders(plugins.Path().c_str(), plugins.Path().c_str());
  {
    // The inner scope ends the system, database and kernel before the plugin folders are reset.
    Vak::ResourceSystem system;
    system.Init(nullptr);
    root.WriteFile("meshdb/a/body.im", IdxmFile({QuadGroup()}));
    root.WriteFile("meshdb/a/levels.lm", LodmFile(LevelsAt({10, 50})));
    VelmarResourceDatabase database(false, Vak::PString("meshdb"), root.Path().c_str());
    Vak::RenderKernel kernel(nullptr, 8.0f);
    struct Case {
      const char* name;
      bool levelOfDetail;
      const std::type_info& definition;
    } cases[] = {
        {"a\\body.im", false, typeid(VelmarIndexedMeshDefinition)},
        {"a\\levels.lm", true, typeid(VelmarIndexedMeshLODDefinition)},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      VelmarMeshSource source;
      // Names use backslashes and are relative to the meshdb folder; levelOfDetail chooses which
      // definition type the model must hold.
      RUZLib::MeshSource::Result result = source.Load(Vak::PString(c.name), &database, &kernel, c.levelOfDetail);
      ASSERT_NE(result.model, nullptr);
      ASSERT_TRUE(result.model->IsExpectedInstance());
      VelmarIndexedMeshDefinition* definition = result.model->GetDefinition();
      ASSERT_NE(definition, nullptr);
      // typeid of the dereferenced pointer gives the dynamic type, so the level-of-detail form
      // must come back as the derived definition even though it is returned through its base.
      EXPECT_EQ(typeid(*definition), c.definition);
      // The interface must be the same definition object seen through its MeshFileSupport base.
      EXPECT_EQ(result.model->GetDefinitionInterface(), static_cast<Vak::MeshFileSupport*>(definition));
      if (c.levelOfDetail) {
        // Two levels, matching the two distances passed to LevelsAt.
        EXPECT_EQ(static_cast<VelmarIndexedMeshLODDefinition*>(definition)->GetLevelCount(), 2u);
      }
    }
  }
  Vak::PluginSystem::SetFolders(nullptr, nullptr);
}

} // namespace

// The plug-in system finds this program's own entry as the library "*".
extern "C" __attribute__((visibility("default"))) void VakGetPlugins() { RegisterMeshResourceTypes(); }
