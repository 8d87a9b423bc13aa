// Installing assets from a package, a folder or a tree of folders.
//
// The threads that run the steps are in InstallPipeline; the read-ahead of a
// tree install is in VADFolderRead.
#include "assetdb/VADInstall.h"

#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/Time.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/InstallPipeline.h"
#include "assetdb/InstallSteps.h"
#include "assetdb/VADAssetEdit.h"
#include "assetdb/VADAssetFolders.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetQueries.h"
#include "assetdb/VADFolderRead.h"
#include "assetdb/VADFolderScan.h"
#include "assetdb/VADKeys.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADRecordConfig.h"
#include "cdp/PackageFiles.h"
#include "cdp/PackageReader.h"
#include "content/ACSFile.h"
#include "content/DynamicBuffer.h"
#include "content/FileHelpers.h"
#include "content/ResultsLog.h"
#include "platform/os/Condition.h"
#include "platform/os/File.h"
#include "platform/os/CrashFile.h"
#include "platform/os/FileSystem.h"
#include "platform/os/NativePath.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Thread.h"

using Vak::PString;
using Path = Vak::File::Path;

namespace install_steps {

const PString& KuidTag() {
  static const PString tag("kuid");
  return tag;
}

bool Cancelled(const VADInstallPrompt* prompt) { return prompt && prompt->cancel.load(); }

// The display name a new record starts with; the record is read from its
// config once the files are in place.
PString ConfigName(const ACSChunkPtr& config) {
  PString name = config.GetChildString(VADKeys::Username());
  return name.Length() > 0 ? name : config.GetChildString(VADKeys::Name());
}

// Whether the files put an entry of the config's name, in any case, at the
// top of the folder: the config written there replaces it.
bool FilesHold(const ACSChunkPtr& files, const char* configName) {
  for (int i = 0; i < files.GetChildCount(); ++i)
    if (Vak::CodePage::CompareIgnoreCase(files.GetChildName(i).c_str(), configName) == 0) return true;
  return false;
}

// The install times of an asset whose files are in place.
bool Installed(const KUID& kuid, ResultsLog* log) REQUIRES(VADLock::IndexLock()) {
  VADAssetInfo* record = gVadAssetIndex.Find(kuid);
  if (!record) {
    VADReportAsset(log, ResultsLog::kError, "$vad_write_error", kuid);
    return false;
  }
  const auto now = static_cast<int64_t>(Vak::Time::TimeStamp());
  record->firstInstalled = now;
  record->lastInstalled = now;
  gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  VADReportAsset(log, ResultsLog::kResult, "$vad_installed", kuid);
  return true;
}

// What the extraction writes passes the commit's file check: it skips
// every name and type the check refuses.
uint32_t StagedCommitFlags(uint32_t installFlags) {
  return (installFlags & kVADInstallSkipFileCheck) ? (kCommitLegacyPath | kCommitSkipFileCheck) : kCommitSkipFileCheck;
}

// Undoes a new asset that failed before its commit: its staged folder (when
// one was made) and its record (when one was made) go, and `message` says why.
bool DropStaged(const Path& staged, bool hasRecord, const KUID& kuid, ResultsLog* log, const char* message) {
  if (staged.Length() > 0) platform::DeleteTree(staged);
  if (hasRecord) VADDeleteAsset(kuid, true, nullptr);
  VADReportAsset(log, ResultsLog::kError, message, kuid);
  return false;
}

// The config just written is the one the record reads while the asset
// has no other location.
void VerifyEdited(const VADAssetHandle& handle, const ACSChunkPtr& written) REQUIRES(VADLock::IndexLock()) {
  VADAssetInfo* record = handle.FindRecord();
  if (record) VerifyRecord(*record, record->HasLocalFolder() || record->HasArchiveLocation() ? nullptr : &written);
}

// A commit of a config without either would name it after the editing
// folder it was read from.
bool NamedAfterFolder(const ACSChunkPtr& config) {
  return config.GetChildFloat(PString("velmar-build"), 0.0f) < 2.5f && !config.HasChild(VADKeys::AssetFilename());
}

} // namespace install_steps

using namespace install_steps;

namespace {

const PString& CompressionTag() {
  static const PString tag("compression");
  return tag;
}

// The key the prompt is asked with about an asset that is already there.
const char* PromptKeyFor(const VADAssetStatus& status) {
  if (status.detail & VADAssetStatus::kOpenForEdit) return "$vad_prompt_openforedit";
  if (status.state & VADAssetStatus::kBuiltIn) return "$vad_prompt_builtin";
  if (status.state & VADAssetStatus::kStationItem) return "$vad_prompt_dls_item";
  return "$vad_prompt_alreadyinstalled";
}

// "config.txt" and "config.chump" are written from the config, never
// carried as files.
void DropConfigFiles(ACSChunkPtr& files) {
  if (files.IsNull()) return;
  files.RemoveChild(PString("config.txt"));
  files.RemoveChild(PString("config.chump"));
}

// Older configs were named after their folder.
void AddAssetFilename(ACSChunkPtr& config, const char* folder) {
  if (VADConfigBuild(config) >= 2.5f || config.HasChild(VADKeys::AssetFilename())) return;
  Path path(folder);
  path.DelSlash();
  config.SetChildString(VADKeys::AssetFilename(), path.GetFileName());
}

// Drops each ".texture" whose ".texture.txt" source sits beside it.
void DropCompiledTextures(ACSChunkPtr& folder) {
  std::vector<PString> compiled;
  for (int i = 0; i < folder.GetChildCount(); ++i) {
    const PString name = folder.GetChildName(i);
    if (ACSChunkPtr sub = folder.GetChildContainerAt(i); !sub.IsNull()) {
      DropCompiledTextures(sub);
      continue;
    }
    if (!IsExtension(name.c_str(), "texture")) continue;
    const std::string source = std::string(name.c_str()) + ".txt";
    if (folder.HasChild(PString(source.c_str()))) compiled.push_back(name);
  }
  for (const PString& name : compiled) folder.RemoveChild(name);
}

KUID InstallFolder(FolderRead& read, ResultsLog* log, uint32_t flags, bool& kept, VADInstallPrompt* prompt,
                   InstallPipeline* pipeline = nullptr);

// A new asset that is committed at once is unpacked where its local folder
// will be, and renamed into place, instead of into an editing folder that
// the commit would copy and delete.
bool InstallCommitted(ContentPackageItem& item, const ACSChunkPtr& summary, const KUID& kuid, uint32_t flags,
                      ResultsLog* log) {
  VADAssetInfo* record = VADCreateAssetRecord(kuid, ConfigName(item).c_str());
  const Path staged = record ? MakeLocalStagingFolder(kuid) : Path();
  if (staged.Length() == 0) return DropStaged(staged, record != nullptr, kuid, log, "$vad_write_error");
  Vak::String error;
  Path configPath = staged;
  // The staged folder is new and holds only the package's files.
  ACSChunkPtr written;
  const ACSChunkPtr files = item.GetFiles();
  if (!WritePackageFiles(error, files, staged, item.GetCompression(), true) || !configPath.AddPath("config.chump") ||
      !summary.SaveAsRead(configPath, written, !FilesHold(files, "config.chump")))
    return DropStaged(staged, true, kuid, log, "$vad_failed_install");
  return VADCommitStagedFolder(*record, staged, StagedCommitFlags(flags), log, &written);
}

} // namespace

KUID VADInstallAsset(ContentPackageItem& item, ResultsLog* log, uint32_t flags, bool& kept,
                     VADInstallPrompt* prompt) {
  // One hold for the whole asset: the record found below stays the same
  // record until its times are set.
  VADLock lock;
  lock.AcquireExclusive();

  const ACSChunkPtr files = item.GetFiles();
  const bool signatureHolds = item.VerifyDSID();
  if (signatureHolds) flags |= kVADInstallSkipFileCheck;
  else flags &= ~kVADInstallSkipFileCheck;

  const KUID kuid = item.GetChildKUID(KuidTag(), KUID::Null());
  // The null KUID would make a record under a freshly generated one.
  if (kuid.IsNull()) {
    VADReportAsset(log, ResultsLog::kError, "$vad_failed_install", kuid);
    return KUID();
  }
  VADAssetStatus status;
  const bool known = VADGetAssetStatus(kuid, status, 0xFFFFFFFFu);
  const bool installed = known && (status.state & VADAssetStatus::kInstalled);
  if (installed) {
    if (prompt) {
      const char* key = PromptKeyFor(status);
      const std::string logKey = std::string(key) + "_log";
      const int answer = prompt->Ask(key, logKey.c_str(), kuid, log);
      if (answer != 2 && answer != 3) return KUID();
    }
    flags &= ~kVADInstallCommit;
  }
  // The package format has no stronger check: a signature that does not
  // hold is the one sign that the files were damaged on the way.
  if (!signatureHolds && item.HasDSID())
    VADReportAsset(log, ResultsLog::kWarning, "$vad_package_signature_mismatch", kuid);
  const bool commit = (flags & kVADInstallCommit) != 0;
  const ACSChunkPtr summary = MakePackageAssetSummary(item);
  if (commit && !known && !(flags & kVADInstallCommitExtra) && !NamedAfterFolder(summary)) {
    if (!InstallCommitted(item, summary, kuid, flags, log)) return KUID();
    return Installed(kuid, log) ? kuid : KUID();
  }

  VADAssetHandle handle =
      known ? VADOpenAsset(kuid, true, nullptr) : VADCreateAsset(kuid, false, ConfigName(item).c_str());
  Path folder;
  if (!handle.IsValid() || !handle.GetPath(folder)) {
    VADReportAsset(log, ResultsLog::kError, "$vad_write_error", kuid);
    return KUID();
  }
  // The index file on disk is demoted before the old copy goes.
  if (installed) gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  if (installed && (status.detail & VADAssetStatus::kOpenForEdit)) {
    // The editing copy may hold work the user never committed: it goes to
    // "trash", as the restore keeps the folders it takes out.
    Path kept;
    if (!MoveFolderToTrash(PString(), folder, kept)) {
      VADReportAsset(log, ResultsLog::kError, "$vad_overwrite_error", kuid);
      return KUID();
    }
    VADNoteFolderChanged();
    if (kept.Length() > 0) {
      kept.ReplaceBackSlashes();
      VADReportAsset(log, ResultsLog::kWarning, "$vad_edits_moved_to_trash", kuid, kept);
    }
  } else if (installed && !VADDeleteFolder(folder)) {
    VADReportAsset(log, ResultsLog::kError, "$vad_overwrite_error", kuid);
    return KUID();
  }

  // The extraction makes the folder (and any missing above it) when it is
  // not there.
  Vak::String error;
  if (!WritePackageFiles(error, files, folder, item.GetCompression(), !known)) {
    VADReportAsset(log, ResultsLog::kError, "$vad_failed_install", kuid);
    VADRevertAsset(handle, nullptr);
    return KUID();
  }
  // The config goes last: a folder cut short before it holds no asset, and
  // the next scan moves it out of the way.
  // A new asset's folder was made for it just now and holds only the
  // package's files.
  const char* configName = commit ? "config.chump" : "config.txt";
  Path configPath = folder;
  ACSChunkPtr written;
  if (!configPath.AddPath(configName) ||
      !summary.SaveAsRead(configPath, written, !known && !FilesHold(files, configName))) {
    VADReportAsset(log, ResultsLog::kError, "$vad_failed_install", kuid);
    VADRevertAsset(handle, nullptr);
    return KUID();
  }
  VADNoteFolderChanged();

  if (commit) {
    uint32_t commitFlags = (flags & kVADInstallSkipFileCheck) ? (kCommitLegacyPath | kCommitSkipFileCheck) : 0u;
    if (flags & kVADInstallCommitExtra) commitFlags |= kCommitConvert;
    if (!VADCommitAssetEdits(handle, commitFlags, log, kept)) return KUID();
  }
  if (!commit) {
    VerifyEdited(handle, written);
  }
  return Installed(kuid, log) ? kuid : KUID();
}


int VADInstallFromCDP(const char* path, ResultsLog* log, uint32_t flags, bool& kept, VADInstallPrompt* prompt) {
  VADLock lock;
  lock.AcquireExclusive();
  // Each asset makes its folder in "editing": that listing is kept, not
  // read again per asset.
  platform::ListingCacheScope listings;
  VADAssetIndex::SortBatch sort(gVadAssetIndex);
  VADFolderClaimsBatch claims;
  // One sync of the file system at the end instead of one per config; the
  // index file flushes it before it is written, so it never lists an asset
  // whose files could still be lost.
  platform::SyncBatch syncs;
  PackageReader package;
  Vak::String error;
  if (!package.Open(error, path)) {
    VADReportPath(log, ResultsLog::kError, "$vad_unreadable_cdp", path);
    return 0;
  }
  // The assets are read and installed a batch at a time, so memory holds a
  // batch's items and what is decoded ahead of them, whatever the package
  // holds. Within a batch the files are decoded on a helper thread a little
  // ahead of the writer, which writes them in the package's order.
  constexpr uint64_t kBatchBytes = uint64_t{4} << 20;
  const int items = package.GetAssetCount();
  int installed = 0;
  bool stopped = false;
  for (int next = 0; next < items && !stopped;) {
    std::vector<ContentPackageItem> batch;
    PackageDecodeAhead ahead;
    for (uint64_t held = 0, bytes = 0; next < items && held < kBatchBytes; held += bytes) {
      batch.push_back(package.ReadAsset(next++, &bytes));
      ahead.Add(batch.back().GetFiles(), batch.back().GetCompression());
    }
    InstallPipeline pipeline(log, flags, kept, prompt, &ahead);
    for (std::size_t i = 0; i < batch.size() && !pipeline.Stopped(); ++i) pipeline.Install(batch[i]);
    installed += pipeline.Finish();
    stopped = pipeline.Stopped();
  }
  return installed;
}

int VADInstallFromPath(const char* folder, ResultsLog* log, uint32_t flags, bool& kept, VADInstallPrompt* prompt) {
  if (!folder || !*folder) return 0;
  VADLock lock;
  lock.AcquireExclusive();
  platform::ListingCacheScope listings;
  VADAssetIndex::SortBatch sort(gVadAssetIndex);
  VADFolderClaimsBatch claims;
  platform::SyncBatch syncs;
  const Path start(folder);
  std::vector<platform::FileId> onPath(1);
  if (platform::GetFileId(start, onPath[0]) != platform::Error::None) onPath.clear();
  std::deque<FolderRead> found;
  WalkTree(start, onPath, found);
  InstallPipeline pipeline(log, flags, kept, prompt);
  {
    FolderReadAhead ahead(found, Vak::PString(""));
    for (std::size_t i = 0; i < found.size() && !Cancelled(prompt); ++i) {
      FolderRead& read = ahead.Take(i);
      InstallFolder(read, log, flags, kept, prompt, &pipeline);
      // What was read of a folder goes once it is installed (its item holds
      // what is still in flight): memory stays with the folders ahead.
      read.config.Release();
      read.files.Release();
    }
  }
  return pipeline.Finish();
}

namespace {

// The file's bytes, for a look at why it was refused.
bool ReadConfigBytes(const char* path, std::string& bytes) {
  Vak::File file;
  if (!file.Open(path, Vak::File::kReadStored).Ok()) return false;
  bytes.resize(file.Size());
  bytes.resize(bytes.empty() ? 0 : file.Read(bytes.data(), bytes.size(), 1));
  return true;
}

bool IsUtf16Text(const std::string& bytes) {
  return bytes.size() >= 2 && (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0);
}

// Nests deeper than the chunk readers take, braces in quotes aside.
bool NestsTooDeep(const std::string& text) {
  int depth = 0;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    else if (quoted) continue;
    else if (c == '{' && ++depth > ChunkFile::kMaxDepth) return true;
    else if (c == '}' && depth > 0) --depth;
  }
  return false;
}

// Says why the folder's config gives no asset, as an error: the user must
// learn which folder was not installed and what to mend. A folder with no
// config at all is only skipped, with a warning. `config` is the tree read,
// null when none was.
void ReportUnreadableConfig(const char* folder, const ACSChunkPtr& config, ResultsLog* log) {
  const char* key = "$vad_unable_read_config_at";
  int32_t severity = ResultsLog::kError;
  ACSChunkPtr parameters;
  parameters.MakeContainer();
  parameters.SetChildString(PString("file_path"), folder);
  Path chump(folder), text(folder);
  chump.AddPath("config.chump");
  text.AddPath("config.txt");
  platform::FileInfo info;
  const bool chumpThere = platform::Stat(chump, info) == platform::Error::None;
  const Path& file = chumpThere ? chump : text;
  std::string bytes;
  if (platform::Stat(file, info) != platform::Error::None) {
    severity = ResultsLog::kWarning;
  } else if (info.isFolder) {
    key = "$vad_config_is_folder";
  } else if (!chumpThere && ReadConfigBytes(file, bytes) && !IsUtf16Text(bytes) &&
             bytes.find_first_of(std::string("\0\1\2\3\4\5\6\7\b\16\17", 11)) != std::string::npos) {
    key = "$vad_config_not_text";
  } else if (!chumpThere && NestsTooDeep(bytes)) {
    key = "$vad_config_too_deep";
    parameters.SetChildString(PString("depth"), std::to_string(ChunkFile::kMaxDepth).c_str());
  } else if (!config.IsNull()) {
    key = config.HasChild(KuidTag()) ? "$vad_config_null_kuid" : "$vad_config_no_kuid";
  }
  if (log) log->AddMessage(severity, nullptr, key, parameters);
}

// A folder's install; with a pipeline, from what its read-ahead read of it.
KUID InstallFolder(FolderRead& read, ResultsLog* log, uint32_t flags, bool& kept, VADInstallPrompt* prompt,
                   InstallPipeline* pipeline) {
  VADLock lock;
  lock.AcquireExclusive();
  ContentPackageItem item;
  item.SetChildString(CompressionTag(), "");
  // With an asset in flight, what the packing has to say waits until that
  // asset is reported: the folder is packed again, to the log, after it.
  ResultsLog scratch;
  if (!pipeline) ReadFolder(read, item.GetCompression(), log ? *log : scratch);
  if (!read.named) {
    if (pipeline) pipeline->Drain();
    ReportUnreadableConfig(read.folder, read.config, log);
    return KUID();
  }
  if (pipeline && (!read.packed || !read.quiet)) {
    pipeline->Drain();
    PackRead(read, item.GetCompression(), log ? *log : scratch);
  }
  if (!read.packed) {
    VADReportPath(log, ResultsLog::kWarning, "$vad_skipping_asset_at", read.folder);
    return KUID();
  }
  DropConfigFiles(read.files);
  AddAssetFilename(read.config, read.folder);
  item.Assign(read.config);
  item.SetFiles(read.files);
  if (!pipeline) return VADInstallAsset(item, log, flags, kept, prompt);
  pipeline->Install(item);
  return KUID();
}

} // namespace

KUID VADInstallFolderAsset(const char* folder, ResultsLog* log, uint32_t flags, bool& kept,
                           VADInstallPrompt* prompt) {
  FolderRead read;
  read.folder = folder;
  return InstallFolder(read, log, flags, kept, prompt);
}

ContentPackageItem VADReadAssetForPackage(const KUID& kuid, ResultsLog* log, uint32_t flags,
                                          PackageStreamedFiles* streamed) {
  ContentPackageItem item;
  if (!(flags & kVADPackageKeepCompression)) item.SetChildString(CompressionTag(), "");

  VADAssetHandle handle = VADOpenAsset(kuid, false, nullptr);
  if (!handle.IsValid()) {
    VADReportAsset(log, ResultsLog::kError, "$vad_unable_to_open", kuid);
    return item;
  }
  VADAssetStatus status;
  if (VADGetAssetStatus(kuid, status, 0) && (status.detail & VADAssetStatus::kOpenForEdit)) {
    VADReportAsset(log, ResultsLog::kError, "$vad_already_open_for_edit", kuid);
    return item;
  }
  ACSChunkPtr config = VADGetAssetConfig(kuid);
  if (config.IsNull() || config.GetChildCount() == 0) {
    VADReportAsset(log, ResultsLog::kError, "$vad_unable_read_config", kuid);
    return item;
  }
  // An asset held only in an engine archive is read through it, as its
  // config is.
  Path folder;
  PString archive;
  {
    VADLock lock;
    lock.AcquireShared();
    const VADAssetInfo* record = handle.FindRecord();
    if (record && !record->HasLocalFolder() && record->HasArchiveLocation()) {
      archive = record->archiveName;
      folder = record->archivePath;
    }
  }
  AssetArchiveHold hold(archive);
  ResultsLog scratch;
  ACSChunkPtr files;
  files.MakeContainer();
  if ((archive.Length() == 0 && !handle.GetPath(folder)) ||
      !PackFolderFiles(files, folder, archive, log ? *log : scratch, item.GetCompression(), nullptr, streamed)) {
    VADReportAsset(log, ResultsLog::kError, "$vad_unable_read_files", kuid);
    return item;
  }
  DropConfigFiles(files);
  if (flags & kVADPackageDropCompiledTextures) DropCompiledTextures(files);

  // The export must not change the installed asset's own config.
  ACSChunkPtr copy;
  copy.DeepCopy(config);
  AddAssetFilename(copy, folder);
  item.Assign(copy);
  item.SetFiles(files);
  return item;
}
