// Installing assets from a package, a folder or a tree of folders.
//
// Threads: an install from a package starts writer threads (InstallPipeline)
// that extract the assets' files while the install's thread takes each
// written asset into the index. They share the queue of jobs and its flags
// under the pipeline's mutex; a job's fields are the writer's until it is
// marked done, the install's after. The read-ahead of a tree install is in
// VADFolderRead.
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

namespace {

const PString& KuidTag() {
  static const PString tag("kuid");
  return tag;
}
const PString& CompressionTag() {
  static const PString tag("compression");
  return tag;
}

bool Cancelled(const VADInstallPrompt* prompt) { return prompt && prompt->cancel.load(); }

// The key the prompt is asked with about an asset that is already there.
const char* PromptKeyFor(const VADAssetStatus& status) {
  if (status.detail & VADAssetStatus::kOpenForEdit) return "$vad_prompt_openforedit";
  if (status.state & VADAssetStatus::kBuiltIn) return "$vad_prompt_builtin";
  if (status.state & VADAssetStatus::kStationItem) return "$vad_prompt_dls_item";
  return "$vad_prompt_alreadyinstalled";
}

// The display name a new record starts with; the record is read from its
// config once the files are in place.
PString ConfigName(const ACSChunkPtr& config) {
  PString name = config.GetChildString(VADKeys::Username());
  return name.Length() > 0 ? name : config.GetChildString(VADKeys::Name());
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

// Whether the files put an entry of the config's name, in any case, at the
// top of the folder: the config written there replaces it.
bool FilesHold(const ACSChunkPtr& files, const char* configName) {
  for (int i = 0; i < files.GetChildCount(); ++i)
    if (Vak::CodePage::CompareIgnoreCase(files.GetChildName(i).c_str(), configName) == 0) return true;
  return false;
}

class InstallPipeline;

KUID InstallFolder(FolderRead& read, ResultsLog* log, uint32_t flags, bool& kept, VADInstallPrompt* prompt,
                   InstallPipeline* pipeline = nullptr);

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

namespace {

// A new asset goes in in three steps: this thread decides, makes its folder
// and walks its trees; a writer thread writes its files and then its
// config; this thread takes it in and reports it, while the writer goes on
// with the next one. Each asset is taken in and reported in turn, once its
// config is on disk, as without the writer; any other asset, and one that
// would warn before its files are written, waits for the one in flight and
// goes the whole way here.
class InstallPipeline {
public:
  // `ahead`, when given, decodes the package's files for the writer.
  InstallPipeline(ResultsLog* log, uint32_t flags, bool& kept, VADInstallPrompt* prompt,
                  PackageDecodeAhead* ahead = nullptr)
      : log_(log), flags_(flags), kept_(kept), prompt_(prompt), ahead_(ahead) {
    static const int processors = platform::ProcessorCount();
    // A folder install's writer has more to do than this thread, whose
    // reading is done ahead: two where there are cores to spare. A
    // package's assets are committed here, which takes longer than the
    // writing, and one writer has its files decoded ahead.
    const int writers = processors < 2 ? 0 : (!ahead_ && processors >= 4) ? 2 : 1;
    for (int i = 0; i < writers; ++i) {
      auto writer = std::make_unique<platform::Thread>(&InstallPipeline::Loop, this, true);
      if (!writer->Valid()) break;
      writers_.push_back(std::move(writer));
    }
    if (writers_.empty() && ahead_) ahead_->Start();
  }
  ~InstallPipeline() { Finish(); }
  InstallPipeline(const InstallPipeline&) = delete;
  InstallPipeline& operator=(const InstallPipeline&) = delete;

  void Install(ContentPackageItem& item) {
    VADLock lock;
    lock.AcquireExclusive();
    std::unique_ptr<Job> job = Prepare(item);
    if (!job) {
      Drain();
      Count(VADInstallAsset(item, log_, flags_, kept_, prompt_));
      return;
    }
    if (job->failed) {
      Drain();
      TakeIn(*job);
      return;
    }
    job->queued = Submit(*job);
    inFlight_.push_back(std::move(job));
    // The ones before go in while the writer writes the later ones.
    while (inFlight_.size() > kInFlight) TakeInFirst();
  }

  // Takes in every asset in flight.
  void Drain() {
    while (!inFlight_.empty()) TakeInFirst();
  }

  // Ends the writer; the count of assets installed.
  int Finish() {
    Drain();
    if (!writers_.empty()) {
      {
        platform::PlainMutexLock hold(mutex_);
        stop_ = true;
      }
      wake_.NotifyAll();
      writers_.clear();
    }
    return count_;
  }

  bool Stopped() const { return stopped_; }

private:
  // Assets written or being written that are not yet taken in, at most;
  // a writer is woken for a few at a time.
  static constexpr std::size_t kInFlight = 6;
  static constexpr std::size_t kWakeAt = 2;

  struct Job {
    KUID kuid;
    ContentPackageItem item;
    // A committed asset is unpacked into a fresh "temp" folder under
    // "local", its record made when it is taken in; another into the
    // editing folder of the record made for it.
    bool staged = false;
    PString name;
    uint32_t flags = 0;
    VADAssetHandle handle;
    // The asset's folder; a staging folder is made by the writer, and
    // stays empty when it could not be.
    Path folder;
    const char* configName = nullptr;
    std::optional<PackageExtraction> extraction;
    DynamicBuffer config;
    bool fresh = false;
    bool queued = false;
    // Set here: the editing folder could not be made; the asset fails at
    // once.
    bool failed = false;
    // The writer's: whether the files and the config went in, the config
    // as read back, the listings of the staged folder when known, and that
    // it is done.
    bool ok = false;
    ACSChunkPtr written;
    FolderListings listings;
    bool done = false;
  };

  void Count(const KUID& installed) {
    if (!installed.IsNull()) ++count_;
    else if (Cancelled(prompt_)) stopped_ = true;
  }

  // The job of a new asset that can go through the writer, else null. Says
  // nothing: what would be reported goes the whole way after the drain.
  std::unique_ptr<Job> Prepare(ContentPackageItem& item) REQUIRES(VADLock::IndexLock()) {
    const bool signatureHolds = item.VerifyDSID();
    if (!signatureHolds && item.HasDSID()) return nullptr;
    const KUID kuid = item.GetChildKUID(KuidTag(), KUID::Null());
    if (kuid.IsNull()) return nullptr;
    for (const std::unique_ptr<Job>& earlier : inFlight_)
      if (earlier->kuid == kuid) return nullptr;
    VADAssetStatus status;
    if (VADGetAssetStatus(kuid, status, 0xFFFFFFFFu)) return nullptr;
    uint32_t flags = flags_;
    if (signatureHolds) flags |= kVADInstallSkipFileCheck;
    else flags &= ~kVADInstallSkipFileCheck;
    const bool commit = (flags & kVADInstallCommit) != 0;
    const ACSChunkPtr summary = MakePackageAssetSummary(item);
    if (commit && ((flags & kVADInstallCommitExtra) || NamedAfterFolder(summary))) return nullptr;

    auto job = std::make_unique<Job>();
    job->kuid = kuid;
    job->item = item;
    job->staged = commit;
    job->flags = flags;
    job->name = ConfigName(item);
    const char* configName = commit ? "config.chump" : "config.txt";
    const ACSChunkPtr files = item.GetFiles();
    if (commit) {
      // The writer makes the staging folder, which the index file must not
      // outlive undemoted.
      DemoteBeforeFolderIsMade();
    } else {
      job->handle = VADCreateAsset(kuid, false, job->name.c_str());
      if (!job->handle.IsValid() || !job->handle.GetPath(job->folder)) {
        job->failed = true;
        return job;
      }
    }
    // Without the config's bytes nothing is written, and the asset fails.
    if (summary.FormBytes(configName, job->config)) {
      job->configName = configName;
      job->fresh = !FilesHold(files, configName);
      job->extraction.emplace(files, commit ? "" : static_cast<const char*>(job->folder), item.GetCompression(), true);
    }
    return job;
  }

  static void Write(Job& job) {
    if (job.staged) {
      job.folder = MakeLocalStagingFolder(job.kuid, true);
      if (job.folder.Length() == 0) return;
      if (job.extraction) job.extraction->Into(job.folder);
    }
    Vak::String error;
    Path configPath = job.folder;
    job.ok = job.extraction && configPath.AddPath(job.configName) && job.extraction->Run(error) &&
             ACSChunkPtr::WriteFormBytes(configPath, job.config, job.written, job.fresh);
    if (job.ok && job.staged && job.fresh) ListStaged(job);
  }

  // The staged folder holds just what was written in it, by the names
  // given: its listings are taken here, by those names, for the commit.
  static void ListStaged(Job& job) {
    std::vector<std::pair<std::string, std::vector<std::string>>> made;
    if (!job.extraction->MadeEntries(made)) return;
    made.front().second.emplace_back(job.configName);
    const std::size_t root = made.front().first.size();
    job.listings.resize(made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
      const std::string& folder = made[i].first;
      auto& [inside, entries] = job.listings[i];
      inside = folder.substr(root);
      while (!inside.empty() && (inside.front() == '/' || inside.front() == '\\')) inside.erase(0, 1);
      if (platform::ListMadeEntries(folder.c_str(), made[i].second, entries) != platform::Error::None) {
        job.listings.clear();
        return;
      }
    }
  }

  bool Submit(Job& job) {
    if (writers_.empty()) {
      Write(job);
      job.done = true;
      return false;
    }
    bool wake = false;
    {
      platform::PlainMutexLock hold(mutex_);
      queue_.push_back(&job);
      wake = idleWriters_ > 0 && queue_.size() >= kWakeAt;
    }
    if (wake) wake_.NotifyOne();
    return true;
  }

  void TakeInFirst() {
    std::unique_ptr<Job> job = std::move(inFlight_.front());
    inFlight_.pop_front();
    Await(*job);
    TakeIn(*job);
  }

  void Await(Job& job) {
    if (!job.queued) return;
    platform::PlainMutexLock hold(mutex_);
    if (job.done) return;
    awaiting_ = true;
    // A notify under the hold: the woken writer waits for it, briefly.
    if (idleWriters_ > 0) wake_.NotifyOne();
    while (!job.done) done_.Wait(mutex_);
    awaiting_ = false;
  }

  static unsigned Loop(void* context) {
    auto& self = *static_cast<InstallPipeline*>(context);
    // The configs written here are synced with the rest, once.
    platform::SyncBatch syncs;
    if (self.ahead_) self.ahead_->Start();
    for (;;) {
      Job* job = nullptr;
      {
        platform::PlainMutexLock hold(self.mutex_);
        if (self.queue_.empty() && !self.stop_) {
          ++self.idleWriters_;
          while (!self.stop_ && self.queue_.size() < kWakeAt && !(self.awaiting_ && !self.queue_.empty()))
            self.wake_.Wait(self.mutex_);
          --self.idleWriters_;
        }
        if (self.queue_.empty()) {
          if (self.stop_) return 0;
          continue;
        }
        job = self.queue_.front();
        self.queue_.pop_front();
      }
      Write(*job);
      bool awaited = false;
      {
        platform::PlainMutexLock hold(self.mutex_);
        job->done = true;
        awaited = self.awaiting_;
      }
      if (awaited) self.done_.NotifyOne();
    }
  }

  // Takes the written asset in, or undoes it, as VADInstallAsset does.
  void TakeIn(Job& job) {
    VADLock lock;
    lock.AcquireExclusive();
    job.extraction.reset();
    Count(job.staged ? FinishStaged(job) : FinishEditing(job));
  }

  KUID FinishStaged(Job& job) REQUIRES(VADLock::IndexLock()) {
    VADAssetInfo* record = VADCreateAssetRecord(job.kuid, job.name.c_str());
    if (!record || job.folder.Length() == 0) {
      DropStaged(job.folder, record != nullptr, job.kuid, log_, "$vad_write_error");
      return KUID();
    }
    if (!job.ok) {
      DropStaged(job.folder, true, job.kuid, log_, "$vad_failed_install");
      return KUID();
    }
    if (!VADCommitStagedFolder(*record, job.folder, StagedCommitFlags(job.flags), log_, &job.written,
                               job.listings.empty() ? nullptr : &job.listings))
      return KUID();
    return Installed(job.kuid, log_) ? job.kuid : KUID();
  }

  KUID FinishEditing(Job& job) REQUIRES(VADLock::IndexLock()) {
    if (job.failed) {
      VADReportAsset(log_, ResultsLog::kError, "$vad_write_error", job.kuid);
      return KUID();
    }
    if (!job.ok) {
      VADReportAsset(log_, ResultsLog::kError, "$vad_failed_install", job.kuid);
      VADRevertAsset(job.handle, nullptr);
      return KUID();
    }
    VADNoteFolderChanged();
    VerifyEdited(job.handle, job.written);
    return Installed(job.kuid, log_) ? job.kuid : KUID();
  }

  ResultsLog* log_;
  uint32_t flags_;
  bool& kept_;
  VADInstallPrompt* prompt_;
  PackageDecodeAhead* ahead_;
  std::deque<std::unique_ptr<Job>> inFlight_;
  int count_ = 0;
  bool stopped_ = false;
  platform::PlainMutex mutex_;
  platform::Condition wake_;
  platform::Condition done_;
  std::deque<Job*> queue_ GUARDED_BY(mutex_);
  bool awaiting_ GUARDED_BY(mutex_) = false;
  int idleWriters_ GUARDED_BY(mutex_) = 0;
  bool stop_ GUARDED_BY(mutex_) = false;
  // Last: they end first, and their threads use the members above.
  std::vector<std::unique_ptr<platform::Thread>> writers_;
};

} // namespace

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
  ContentPackage package;
  Vak::String error;
  if (!package.Read(error, nullptr, path)) {
    VADReportPath(log, ResultsLog::kError, "$vad_unreadable_cdp", path);
    return 0;
  }
  // The files are decoded on a helper thread a little ahead of the
  // writer, which writes them in the package's order.
  PackageDecodeAhead ahead;
  const int items = package.GetAssetCount();
  for (int i = 0; i < items; ++i) {
    const ContentPackageItem item = package.GetAsset(i);
    ahead.Add(item.GetFiles(), item.GetCompression());
  }
  InstallPipeline pipeline(log, flags, kept, prompt, &ahead);
  for (int i = 0; i < items && !pipeline.Stopped(); ++i) {
    ContentPackageItem item = package.GetAsset(i);
    pipeline.Install(item);
  }
  return pipeline.Finish();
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
