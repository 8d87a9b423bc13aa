// Reads arbitrary bytes as a text config and loads it into the config model
// against the kind schema the program ships, exports it and runs the
// container rules, with an asset index that knows a few assets: nothing may
// crash, leak or recurse without end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "assetdb/VADAssetQueries.h"
#include "content/ACSChunkPtr.h"
#include "content/AppGlobals.h"
#include "content/DynamicBuffer.h"
#include "content/TStream.h"
#include "content/TextChunkFile.h"
#include "datamanager/Container.h"
#include "datamanager/DataManager.h"
#include "datamanager/ErrorHandler.h"
#include "fuzz/FuzzInputFile.h"
#include "fuzz/NameSweep.h"
#include "fuzz/ConfigFuzz.h"

namespace {

bool Start() {
  static fuzz::FakeIndex index;
  fuzz::StartDataManager();
  RUZLib::DataManager::Instance()->LoadSchema();
  SetDatabaseRootPath(fuzz::ScratchFolder::Get().Path().c_str());
  RUZLib::DataManager::Instance()->SetCurrentAsset("asset", "content");
  RUZLib::SetAssetIndexQueries(&index);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  (void)started;
  const fuzz::NameSweep sweep;
  RUZLib::DataManager* manager = RUZLib::DataManager::Instance();
  fuzz::LoadAndValidate(data, size);
  manager->PurgeLoadedData();
  manager->meshFailureReported = false;
  manager->currentBuild = RUZLib::DataManager::kInitialBuild;
  RUZLib::ErrorHandler::Instance()->Clear();
  return 0;
}
