// The kind schema of arbitrary bytes: the input is split at its first three
// NUL bytes into "inheritance.txt", "kind.txt", "container.txt" and a config
// (missing parts are empty). The data manager starts on a data folder holding
// those schema files beside the shipped string table and templates, and the
// config is loaded against the schema, exported and validated, with an asset
// index that knows a few assets: nothing may crash, leak or recurse without
// end, and the model lets go of everything it made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assetdb/VADAssetQueries.h"
#include "content/ACSChunkPtr.h"
#include "content/AppGlobals.h"
#include "datamanager/Container.h"
#include "datamanager/DataManager.h"
#include "datamanager/ErrorHandler.h"
#include "fuzz/ConfigFuzz.h"
#include "fuzz/FuzzInputFile.h"
#include "fuzz/NameSweep.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

namespace {

constexpr const char* kData = "RUZData";

// A data folder of the scratch space with the shipped files, the schema
// files to be replaced by each input.
std::string DataFolder() {
  const std::string folder = fuzz::ScratchFolder::Get().FileNamed(kData);
  platform::MakeFolder(folder.c_str());
  std::vector<platform::FolderEntry> entries;
  platform::ListFolder(fuzz::ShippedDataFolder().c_str(), entries);
  for (const platform::FolderEntry& entry : entries) {
    if (entry.info.isFolder) continue;
    platform::File in;
    const std::string from = fuzz::ShippedDataFolder() + "/" + entry.name;
    if (in.Open(from.c_str(), platform::File::Access::Read, platform::File::Disposition::OpenExisting) !=
        platform::Error::None)
      std::abort();
    std::string bytes(static_cast<size_t>(in.Size()), '\0');
    size_t got = 0;
    in.Read(bytes.data(), bytes.size(), got);
    const std::string name = std::string(kData) + "/" + entry.name;
    if (!fuzz::InputFile(name.c_str()).Write(reinterpret_cast<const uint8_t*>(bytes.data()), got)) std::abort();
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = DataFolder();
  static fuzz::FakeIndex index;
  static const bool once = [] {
    SetMainThread();
    RUZLib::ErrorHandler::Create();
    SetDatabaseRootPath(fuzz::ScratchFolder::Get().Path().c_str());
    RUZLib::SetAssetIndexQueries(&index);
    return true;
  }();
  (void)once;
  const fuzz::NameSweep sweep;

  const char* p = reinterpret_cast<const char*>(data);
  const char* end = p + size;
  const char* parts[4][2];
  for (auto& part : parts) {
    const char* zero = static_cast<const char*>(std::memchr(p, '\0', static_cast<size_t>(end - p)));
    part[0] = p;
    part[1] = zero ? zero : end;
    p = zero ? zero + 1 : end;
  }
  parts[3][1] = end;  // the config keeps any further NUL bytes
  for (int i = 0; i < 3; ++i) {
    const std::string name = std::string(kData) + "/" + RUZLib::DataManager::kSchemaFiles[i];
    if (!fuzz::InputFile(name.c_str())
             .Write(reinterpret_cast<const uint8_t*>(parts[i][0]), static_cast<size_t>(parts[i][1] - parts[i][0])))
      return 0;
  }
  if (!RUZLib::DataManager::Startup(folder.c_str())) std::abort();
  RUZLib::DataManager* manager = RUZLib::DataManager::Instance();
  manager->LoadSchema();
  manager->SetCurrentAsset("asset", "content");
  fuzz::LoadAndValidate(reinterpret_cast<const uint8_t*>(parts[3][0]), static_cast<size_t>(parts[3][1] - parts[3][0]));
  RUZLib::DataManager::Shutdown();
  RUZLib::ErrorHandler::Instance()->Clear();
  return 0;
}
