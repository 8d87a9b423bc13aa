#include "assetdb/VADServices.h"
#include "assets3d/AlphaBlendCacheUnsorted.h"
#include "assets3d/TextureConversion.h"
#include "assets3d/VLDebugVp.h"
#include "assets3d/VelmarAlphaBlendCache.h"
#include "assets3d/VelmarGeometryBaseResource.h"
#include "assets3d/materials/VelmarMaterialPlugins.h"
#include "datamanager/DataManager.h"
#include "datamanager/Validate.h"
#include "net/NetworkService.h"
#include "platform/os/Program.h"
#include "programs/VelmarResourceDatabaseServices.h"
#include "util/Kernel.h"
#include "util/Program.h"
#include "util/VelmarMeshSource.h"

// The plug-in system finds the program's own material plug-ins and resource
// types here (the library "*" of "plugins.ini").
extern "C" __attribute__((visibility("default"))) void VakGetPlugins() {
  Vak::RegisterMaterialPlugins();
  RegisterMeshResourceTypes();
  RegisterTextureResourceTypes();
}

// Brings in the debug-draw hook, whose static instance registers itself
// before main; nothing here calls it.
[[gnu::used]] static VLDebugVp* (*const kDebugDrawHook)() = &VLDebugVp::Hook;

namespace {

// The data manager's two alpha-blend caches: the sorted one, then the
// unsorted one.
Vak::RenderingCache* MakeAlphaBlendCache(int index) {
  if (index == 0) return new Vak::VelmarAlphaBlendCache;
  return new Vak::AlphaBlendCacheUnsorted;
}

// What the libraries call above themselves, installed by the kernel's
// start-up once the scene stands (SetInstallServices).
void InstallProgramServices() {
  RUZLib::DataManager::SetAlphaBlendCacheFactory(&MakeAlphaBlendCache);
  // What the asset database calls above itself: the download station's
  // state, texture conversion, config validation through the data manager.
  InstallNetworkService();
  static VelmarTextureService textures;
  VADSetTextureService(&textures);
  static RUZLib::DataManagerValidation validation;
  GetVADServices().validation = &validation;
  // Validation and the legacy upgrade read meshes through the resource types.
  static VelmarMeshSource meshes;
  RUZLib::DataManager::SetMeshSource(&meshes);
}

} // namespace

// Every command loads the index on several threads at once, while the
// program's first allocations are still growing the heaps. Set before the
// program's static objects allocate.
__attribute__((constructor(101))) static void SetHeapGrowth() { platform::GrowHeapsInSteps(); }

int main(int argc, char** argv) {
  // The asset database opens the installation's folder archives ("data"
  // among them) through these; they live until the process ends.
  static VelmarResourceDatabaseServices* const resourceDatabases = new VelmarResourceDatabaseServices;
  (void)resourceDatabases;
  SetInstallServices(&InstallProgramServices);
  return VelmarUtilMain(argc, argv);
}
