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

// Known assets: the even content ids are installed, the odd ones not.
class FakeIndex : public RUZLib::AssetIndexQueries {
public:
  KUID Resolve(const KUID& kuid) override { return kuid; }
  bool GetStatus(const KUID& kuid, VADAssetStatus& status) override {
    if (kuid.user != 414141) return false;
    status.state = kuid.content % 2 == 0 ? VADAssetStatus::kInstalled : 0;
    status.text0 = "TR;BG";
    return true;
  }
};

bool WriteFile(const std::string& path, const char* data, size_t size) {
  platform::File out;
  if (out.Open(path.c_str(), platform::File::Access::Write, platform::File::Disposition::CreateAlways) !=
      platform::Error::None)
    return false;
  const bool written = size == 0 || out.Write(data, size) == platform::Error::None;
  return out.Close() == platform::Error::None && written;
}

// A data folder of the scratch space with the shipped files, the schema
// files to be replaced by each input.
std::string DataFolder() {
  const std::string folder = fuzz::ScratchFolder::Get().FileNamed("RUZData");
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
    if (!WriteFile(folder + "/" + entry.name, bytes.data(), got)) std::abort();
  }
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string folder = DataFolder();
  static FakeIndex index;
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
    const std::string path = folder + "/" + RUZLib::DataManager::kSchemaFiles[i];
    if (!WriteFile(path, parts[i][0], static_cast<size_t>(parts[i][1] - parts[i][0]))) return 0;
  }
  if (!RUZLib::DataManager::Startup(folder.c_str())) std::abort();
  RUZLib::DataManager* manager = RUZLib::DataManager::Instance();
  manager->LoadSchema();
  manager->SetCurrentAsset("asset", "content");
  {
    ACSChunkPtr config = fuzz::ReadTextConfig(reinterpret_cast<const uint8_t*>(parts[3][0]),
                                              static_cast<size_t>(parts[3][1] - parts[3][0]));
    if (!config.IsNull()) {
      RUZLib::Container root;
      if (root.Load(config)) {
        ACSChunkPtr out;
        out.MakeContainer();
        root.Export(out);
        root.RunValidationRules();
      }
    }
  }
  if (RUZLib::Container::LiveCount() != 0 || RUZLib::Tag::LiveCount() != 0) std::abort();
  RUZLib::DataManager::Shutdown();
  RUZLib::ErrorHandler::Instance()->Clear();
  return 0;
}
