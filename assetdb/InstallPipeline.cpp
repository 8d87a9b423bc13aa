#include "assetdb/InstallPipeline.h"

#include <string>
#include <utility>

#include "assetdb/InstallSteps.h"
#include "assetdb/VADAssetEdit.h"
#include "assetdb/VADAssetFolders.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADAssetQueries.h"
#include "assetdb/VADFolderScan.h"
#include "content/ResultsLog.h"
#include "platform/os/CrashFile.h"
#include "platform/os/File.h"
#include "platform/os/FileSystem.h"

using Vak::PString;
using Path = Vak::File::Path;
using namespace install_steps;

InstallPipeline::InstallPipeline(ResultsLog* log, uint32_t flags, bool& kept, VADInstallPrompt* prompt,
                                 PackageDecodeAhead* ahead)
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

void InstallPipeline::Install(ContentPackageItem& item) {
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
void InstallPipeline::Drain() {
  while (!inFlight_.empty()) TakeInFirst();
}

// Ends the writer; the count of assets installed.
int InstallPipeline::Finish() {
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

void InstallPipeline::Count(const KUID& installed) {
  if (!installed.IsNull()) ++count_;
  else if (Cancelled(prompt_)) stopped_ = true;
}

// The job of a new asset that can go through the writer, else null. Says
// nothing: what would be reported goes the whole way after the drain.
std::unique_ptr<InstallPipeline::Job> InstallPipeline::Prepare(ContentPackageItem& item) REQUIRES(VADLock::IndexLock()) {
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

void InstallPipeline::Write(Job& job) {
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
void InstallPipeline::ListStaged(Job& job) {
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

bool InstallPipeline::Submit(Job& job) {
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

void InstallPipeline::TakeInFirst() {
  std::unique_ptr<Job> job = std::move(inFlight_.front());
  inFlight_.pop_front();
  Await(*job);
  TakeIn(*job);
}

void InstallPipeline::Await(Job& job) {
  if (!job.queued) return;
  platform::PlainMutexLock hold(mutex_);
  if (job.done) return;
  awaiting_ = true;
  // A notify under the hold: the woken writer waits for it, briefly.
  if (idleWriters_ > 0) wake_.NotifyOne();
  while (!job.done) done_.Wait(mutex_);
  awaiting_ = false;
}

unsigned InstallPipeline::Loop(void* context) {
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
void InstallPipeline::TakeIn(Job& job) {
  VADLock lock;
  lock.AcquireExclusive();
  job.extraction.reset();
  Count(job.staged ? FinishStaged(job) : FinishEditing(job));
}

KUID InstallPipeline::FinishStaged(Job& job) REQUIRES(VADLock::IndexLock()) {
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

KUID InstallPipeline::FinishEditing(Job& job) REQUIRES(VADLock::IndexLock()) {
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
