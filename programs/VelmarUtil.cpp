#include "assets3d/TextureConversion.h"
#include "assets3d/VLDebugVp.h"
#include "assets3d/VelmarGeometryBaseResource.h"
#include "assets3d/materials/VelmarMaterialPlugins.h"
#include "programs/VelmarResourceDatabaseServices.h"
#include "util/Program.h"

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

int main(int argc, char** argv) {
  // The asset database opens the installation's folder archives ("data"
  // among them) through these; they live until the process ends.
  static VelmarResourceDatabaseServices* const resourceDatabases = new VelmarResourceDatabaseServices;
  (void)resourceDatabases;
  return VelmarUtilMain(argc, argv);
}
