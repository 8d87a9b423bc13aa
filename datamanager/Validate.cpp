/*
 * Checks one asset for the asset database: ValidateAssetConfig sets the data manager's current
 * asset folder, reads the config (from a file, through a substitute folder, or from a tree already
 * in memory) and loads it into a Container. ValidateAssetContainer then exports that model, runs
 * its rules and checks its texture files. Both steps take their findings from the process-wide
 * ErrorHandler, clearing it before they check and copying its records into the ResultsLog
 * afterwards. ValidateFolder runs the two in that order for DataManagerValidation, after setting
 * the manager's archivePresent flag. The container step builds its texture folder from the current
 * asset folder that the config step set.
 */
#include "datamanager/Validate.h"

#include <memory>
#include <string>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/Path.h"
#include "assetdb/InterfaceTextDB.h"
#include "content/ACSChunkPtr.h"
#include "content/AppGlobals.h"
#include "content/ResultsLog.h"
#include "datamanager/BuildNumber.h"
#include "datamanager/Container.h"
#include "datamanager/DataManager.h"
#include "datamanager/ErrorHandler.h"
#include "datamanager/Vocabulary.h"
#include "platform/os/NativePath.h"

namespace RUZLib {

namespace {

// Build used when the config has no build child.
constexpr float kDefaultBuild = 1.3f;
// Hundredths above this value fail as future assets. Below kLegacyBuild, with an archive present,
// the asset skips the check.
constexpr int kFutureBuild = 310;
constexpr int kLegacyBuild = 290;

// Every record of non-zero severity, in order; notes stay behind.
void CopyRecords(ResultsLog& results) {
  // Records come from the process-wide handler; when there is none, nothing is copied.
  ErrorHandler* handler = ErrorHandler::Instance();
  if (!handler) return;
  for (const ErrorRecord* record : handler->GetMessages())
    if (record->severity != ErrorRecord::kNote) results.AddMessage(record->severity, nullptr, record->text.c_str());
}

void ClearRecords() {
  // Called before each check, so the records copied afterwards belong to this asset only.
  if (ErrorHandler* handler = ErrorHandler::Instance()) handler->Clear();
}

void AddInterfaceText(ResultsLog& results, int32_t severity, const char* key) {
  // The log gets the interface string for the key, not the key itself.
  results.AddMessage(severity, nullptr, GetInterfaceString(Vak::PString(key)).c_str());
}

bool IsKind(const Vak::PString& kind, const char* word) {
  // An empty kind never matches. Otherwise case is ignored, so "Water" counts as "water".
  return kind.Length() > 0 && Vak::CodePage::CompareIgnoreCase(kind.c_str(), word) == 0;
}

} // namespace

bool ValidateAssetConfig(const char* configPath, ResultsLog& results, const char* contentFolder,
                         Container* container, const ACSChunkPtr* written) {
  DataManager* manager = DataManager::Instance();
  manager->LoadSchema();
  // A null contentFolder and an empty one both mean no substitute.
  const bool substituted = contentFolder && *contentFolder;
  Vak::File::Path folder(configPath ? configPath : "");
  // Drops the file name, so the folder becomes the current asset rather than the config path.
  folder.DelName(true);
  manager->SetCurrentAsset(folder, substituted ? contentFolder : nullptr);
  ClearRecords();
  // What an earlier asset's "alias" or "mesh-asset" said holds for that
  // asset only; left set, every later asset in the process would go
  // unchecked for missing meshes and references.
  manager->meshAssetSeen = false;

  // A path that already names the substitute ("name:folder\config.txt") is
  // opened inside it by its own prefix.
  ACSChunkPtr config;
  const char* inner = configPath ? configPath : "";
  if (substituted) {
    // When the path's substitute name equals contentFolder exactly (same length, case ignored),
    // inner skips that name and the one separator after it. The path is then relative to the
    // substitute.
    const int prefix = Vak::File::Path::SubstNameLength(inner);
    if (prefix > 0 && Vak::CodePage::CompareIgnoreCaseN(inner, contentFolder, prefix) == 0 &&
        contentFolder[prefix] == 0)
      inner += prefix + 1;
  }
  // A written tree is used only when there is no substitute; with a substitute, the file is loaded
  // even if written is given. A null written tree leaves config null, and it becomes an empty
  // container below.
  if (written && !substituted) {
    if (!written->IsNull()) config.DeepCopy(*written);
  } else if (!config.Load(substituted ? contentFolder : nullptr, inner) || config.IsNull()) {
    config = ACSChunkPtr();
  }
  // From here config is never null, so the child lookups below fall back to their defaults for an
  // asset without a config.
  if (config.IsNull()) config.MakeContainer();

  const float build = config.GetChildFloat(Words::kVelmarBuild, kDefaultBuild);
  // Compared in hundredths against kFutureBuild and kLegacyBuild.
  const int hundredths = BuildHundredths(build, kBuildBiasFloat);
  if (hundredths > kFutureBuild) {
    // Fails before any record is copied, so this message is the only finding logged.
    AddInterfaceText(results, ResultsLog::kError, "$ruz_future_asset");
    return false;
  }
  const Vak::PString kind = config.GetChildString(Words::kKind);
  // Obsolete kinds pass with a warning and are never loaded, so the caller's container stays
  // unloaded.
  if (IsKind(kind, "water")) {
    AddInterfaceText(results, ResultsLog::kWarning, "$ruz_obsolete_water");
    return true;
  }
  if (IsKind(kind, "dyeloft-skin")) {
    AddInterfaceText(results, ResultsLog::kWarning, "$ruz_obsolete_dyeloft");
    return true;
  }
  // With an archive present, configs older than kLegacyBuild pass without being loaded.
  if (manager->archivePresent && hundredths < kLegacyBuild) return true;

  manager->LoadSchema();
  // own keeps a container made here alive only until return; callers who need the loaded model
  // pass their own.
  std::unique_ptr<Container> own;
  if (!container) {
    own = std::make_unique<Container>();
    container = own.get();
  }
  // Records are copied whether or not the load succeeds, so warnings from a passing load still
  // reach the log.
  const bool loaded = container->Load(config);
  CopyRecords(results);
  return loaded;
}

bool ValidateAssetContainer(Container& container, ResultsLog& results) {
  // An unloaded or empty config, as left by the early returns of ValidateAssetConfig, passes
  // without touching the error handler.
  if (container.config.IsNull() || container.config.GetChildCount() == 0) return true;
  DataManager* manager = DataManager::Instance();
  ClearRecords();
  // The texture folder is built as the database root, then the content folder, then the current
  // asset folder.
  Vak::File::Path folder(GetDatabaseRootPath());
  folder.AddPath(manager->GetContentFolder().c_str());
  folder.AddPath(manager->GetCurrentAssetFolder().c_str());
  // The texture check runs first and always runs, so its records are gathered even when export or
  // the rules fail.
  const bool textures = container.CheckTextureFiles(folder);

  ACSChunkPtr exported;
  exported.MakeContainer();
  // && stops at the first failing step: a failed export skips the rules, but the texture result
  // taken earlier still counts.
  const bool passed = container.Export(exported) && container.RunValidationRules() && textures;
  // On a pass, the handler's records are left where they are and not copied to the log.
  if (passed) return true;
  CopyRecords(results);
  return false;
}

namespace {

bool ValidateFolder(const char* folder, const char* topFolderName, const char* configFileName, bool archivePresent,
                    const ACSChunkPtr* written, ResultsLog& results, bool& kindUnchanged) {
  DataManager* manager = DataManager::Instance();
  // Set before the config step, which reads it for the legacy-build skip. It stays set on the
  // manager after this returns.
  manager->archivePresent = archivePresent;
  // The asset's files are found by lower-case names (its mesh as a resource)
  // as well as as written: each path resolved without regard to case lists
  // the folders above it, and validation changes none of them.
  platform::ListingCacheScope listings;
  Vak::File::Path path(folder);
  path.AddPath(configFileName);
  Container container;
  // topFolderName is the substitute folder. It is null for written assets, so that the written
  // tree is used.
  const bool loaded = ValidateAssetConfig(path, results, topFolderName, &container, written);
  // The kind is taken before the container step so that kindUnchanged can tell whether that step
  // altered it.
  const Vak::PString kind = container.ConfigKind();
  // Its pass or fail is not returned; only its findings reach results, and only when it fails.
  ValidateAssetContainer(container, results);
  kindUnchanged = container.ConfigKind() == kind;
  return loaded;
}

} // namespace

bool DataManagerValidation::ValidateAsset(const char* folder, const char* topFolderName, const char* configFileName,
                                          bool archivePresent, ResultsLog& results, bool& kindUnchanged) {
  // No written tree, so the config is read from the folder's file.
  return ValidateFolder(folder, topFolderName, configFileName, archivePresent, nullptr, results, kindUnchanged);
}

bool DataManagerValidation::ValidateWrittenAsset(const char* folder, const char* configFileName,
                                                 const ACSChunkPtr& config, bool archivePresent,
                                                 ResultsLog& results, bool& kindUnchanged) {
  // No substitute folder, so ValidateAssetConfig uses config instead of reading the file.
  return ValidateFolder(folder, nullptr, configFileName, archivePresent, &config, results, kindUnchanged);
}

void DataManagerValidation::PurgeLoadedData() { DataManager::Instance()->PurgeLoadedData(); }

void DataManagerValidation::ClearMeshFailureReported() { DataManager::Instance()->meshFailureReported = false; }

} // namespace RUZLib
