#include "util/Kernel.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Log.h"
#include "Vak/Bexlorn/OS.h"
#include "Vak/Bexlorn/Options.h"
#include "Vak/Bexlorn/Rand.h"
#include "Vak/Cindrel/ResourceLoader.h"
#include "Vak/Cindrel/ResourceSystem.h"
#include "Vak/plugins/PluginBase.h"
#include "Vak/plugins/UId.h"
#include "assetdb/KuidBaseFile.h"
#include "assetdb/VADDataFolders.h"
#include "assetdb/VADDatabase.h"
#include "assetdb/VADDatabaseFile.h"
#include "content/AppGlobals.h"
#include "datamanager/DataManager.h"
#include "datamanager/ErrorHandler.h"
#include "engine/dorvix/RenderKernel.h"
#include "platform/os/DeleteLater.h"
#include "platform/os/NativePath.h"
#include "util/CommandDispatcher.h"
#include "util/EngineContext.h"

namespace {

// Filled at start-up; nothing reads it.
Vak::PluginType* gBitmapPluginType = nullptr;
InstallServices gInstallServices = nullptr;

bool IsNoRender(const char* argument) {
  if (!argument) return false;
  constexpr char kWord[] = "norender";
  std::size_t i = 0;
  for (; argument[i] && i < sizeof kWord - 1; ++i)
    if (Vak::CodePage::AsciiLower(argument[i]) != kWord[i]) return false;
  return i == sizeof kWord - 1 && argument[i] == 0;
}

} // namespace

void SetInstallServices(InstallServices install) { gInstallServices = install; }

const char* KernelOptionLine(int argc, char** argv) {
  for (int i = 0; i < argc; ++i)
    if (IsNoRender(argv[i])) return "-NullRender -LogFile=/dev/null";
  return "-render=OpenGL -hidewindow -LogFile=/dev/null";
}

int InitKernel(EngineContext& context, const char* programPath, int argc, char** argv) {
  // The start looks up one name after another in the program's folder and
  // the installation root (option files, data folders, their archives), each
  // without regard to case: each folder is listed once. Kept until the
  // database's threads start.
  std::optional<platform::ListingCacheScope> lookups(std::in_place);
  RUZLib::ErrorHandler::Create();
  Vak::File::Path programFolder(programPath);
  programFolder.Normalize();
  programFolder.DelName(false);

  Vak::File::Path start;
  Vak::File::GetCwd(start);
  SetStartDirectory(start);
  Vak::File::ChDir(programFolder);

  Vak::File::Path dataFolder(programFolder);
  dataFolder.Add("RUZData\\");
  dataFolder.ReplaceForwardSlashes();
  if (!RUZLib::DataManager::Startup(dataFolder)) {
    std::fprintf(stderr, "- RUZLib initialisation failed.\n");
    return 255;
  }

  context.os = new Vak::OS("Velmar Util", KernelOptionLine(argc, argv), nullptr, nullptr);
  context.resources = new Vak::ResourceSystem;
  context.render = new Vak::RenderKernel(nullptr, 8.0f);
  if (!Vak::OS::Init()) {
    std::fprintf(stderr, "- Vak OS initialisation failed.\n");
    return 255;
  }
  Vak::Options* options = context.os->GetOptions();
  options->Init("VelmarUtil", "");
  // The option line is the program's own; it outranks the option files.
  options->ProcessRaw(context.os->GetOptionLine());
  Vak::Log::Init(options);
  context.resources->Init(options);
  Vak::Kernel::GlobalRand().Randomise();

  if (!context.render->Init(context.os, 0)) {
    std::fprintf(stderr, "- Unable to initialize render system\n\n");
    return 255;
  }
  RUZLib::DataManager* data = RUZLib::DataManager::Instance();
  data->SetupScene(context.render, static_cast<Vak::View*>(context.view));
  if (gInstallServices) gInstallServices();
  data->RegisterVelmarBumpVertexType();

  Vak::File::Path root(programFolder);
  root.DelSlash();
  root.DelName(false);
  VADPrepareDataFolders(root);
  lookups.reset();
  VADStartBlock block;
  VADStartParams(block);
  std::snprintf(block.root, sizeof block.root, "%s", static_cast<const char*>(root));
  if (!VADInit(block)) {
    const Vak::File::Path newer = VADNewerIndexFile();
    if (newer.Length() > 0) {
      std::fprintf(stderr,
                   "- \"%s\" is asset index version %u; this program reads up to version %u. "
                   "Nothing was changed.\n",
                   static_cast<const char*>(newer), DatabaseFileVersion(newer), vad_file::kVersion);
      return 255;
    }
  }
  KuidBaseFile::Init(root);
  SetMainThread();

  Vak::PluginBase::LookupPluginType(gBitmapPluginType, Vak::UId("4C414E80-BBDA-11d4-9AD7-0001025364B8"),
                                    Vak::PString("bmp"));
  return 0;
}

IndexAtShutdown ShutdownKernel(EngineContext& context) {
  // The resource loader's thread is asked to end first, so that it wakes
  // while the database stops; the resource system joins it at the end.
  if (context.resources)
    if (Vak::ResourceLoader* loader = context.resources->GetLoader()) loader->RequestStop();
  // The process ends next (EndProcess): freeing a large index costs more
  // than the rest of a small command.
  IndexAtShutdown index = IndexAtShutdown::kOnDisk;
  if (!VADShutdown(VADShutdownMode::kProcessEnds))
    index = VADRestoresAtNextStart() ? IndexAtShutdown::kRestoredAtNextStart : IndexAtShutdown::kNotWritten;
  // The index's last write is done: the old copies it deleted are freed
  // after the process is gone, not by its exit.
  platform::HandOnDeletedFiles();
  if (RUZLib::DataManager* data = RUZLib::DataManager::TryInstance()) data->ReleaseDummyMaterials();
  RUZLib::DataManager::Shutdown();
  VADUnmountDataFolders();
  delete context.render;
  context.render = nullptr;
  delete context.resources;
  context.resources = nullptr;
  delete context.os;
  context.os = nullptr;
  // Last: everything above may still report to it.
  RUZLib::ErrorHandler::Destroy();
  return index;
}
