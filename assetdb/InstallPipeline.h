#pragma once
// The threads that run a package's or a tree's install steps.
//
// Threads: InstallPipeline starts writer threads (one for a package, one or
// two for a tree, none on one processor) that extract the assets' files and
// write their configs while the install's thread takes each written asset
// into the index. They share the queue of jobs and its flags (`queue_`,
// `awaiting_`, `idleWriters_`, `stop_`) under `mutex_`; a job's fields are the
// writer's from its submission until it is marked done, the install's after.
// A package's writer also starts the decoding ahead it was given, so the
// decoded files are claimed on that writer's thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/PString.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADRecordConfig.h"
#include "assetdb/VADInstall.h"
#include "assetdb/VADLock.h"
#include "cdp/PackageFiles.h"
#include "content/DynamicBuffer.h"
#include "platform/os/Condition.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Thread.h"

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
                  PackageDecodeAhead* ahead = nullptr);
  ~InstallPipeline() { Finish(); }
  InstallPipeline(const InstallPipeline&) = delete;
  InstallPipeline& operator=(const InstallPipeline&) = delete;

  void Install(ContentPackageItem& item);
  // Takes in every asset in flight.
  void Drain();
  // Ends the writer; the count of assets installed.
  int Finish();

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
    Vak::PString name;
    uint32_t flags = 0;
    VADAssetHandle handle;
    // The asset's folder; a staging folder is made by the writer, and
    // stays empty when it could not be.
    Vak::File::Path folder;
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

  void Count(const KUID& installed);
  // The job of a new asset that can go through the writer, else null. Says
  // nothing: what would be reported goes the whole way after the drain.
  std::unique_ptr<Job> Prepare(ContentPackageItem& item) REQUIRES(VADLock::IndexLock());
  static void Write(Job& job);
  // The staged folder holds just what was written in it, by the names
  // given: its listings are taken here, by those names, for the commit.
  static void ListStaged(Job& job);
  bool Submit(Job& job);
  void TakeInFirst();
  void Await(Job& job);
  static unsigned Loop(void* context);
  // Takes the written asset in, or undoes it, as VADInstallAsset does.
  void TakeIn(Job& job);
  KUID FinishStaged(Job& job) REQUIRES(VADLock::IndexLock());
  KUID FinishEditing(Job& job) REQUIRES(VADLock::IndexLock());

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
