/*
 * Runs long database jobs on their own threads and converts texture description files through
 * chains of calls on the job scheduler. A task is a results log that owns its thread; the thread's
 * entry records its id, runs the body, then clears the task's running flag and calls
 * OnThreadEnded. For each description, a conversion renames the file to a working name and posts
 * three stages (load, write, release) to one call chain, so they run one after another.
 * VADConvertTextures starts every description of a folder before waiting on any of them, so
 * different files convert side by side.
 */
#include "assetdb/VADTask.h"

#include <cstring>
#include <exception>
#include <initializer_list>
#include <utility>
#include <memory>
#include <string>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/Exception.h"
#include "Vak/Bexlorn/Time.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/JobScheduler.h"
#include "content/ACSChunk.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "content/TextHelpers.h"
#include "platform/os/Env.h"
#include "platform/os/FileSystem.h"
#include "platform/os/PlainMutex.h"

using Vak::PString;
using Path = Vak::File::Path;

// ---- tasks

VADTask::~VADTask() {
  // A task with no thread has nothing to stop.
  if (!thread_) return;
  // Raised before the delete so that a body polling cancel, as the update check does, can return
  // and the thread's wait ends.
  cancel.store(1);
  // The thread's destructor waits for a running body.
  delete thread_;
  thread_ = nullptr;
}

// The back link is how Entry reaches the task to clear running and call OnThreadEnded.
void VADTask::SetThread(VADTaskThread* thread) {
  thread_ = thread;
  if (thread) thread->task = this;
}

namespace {

// Copies the text under the log's lock, so a setter on another thread cannot change it while it is
// being read.
Vak::String Locked(const ResultsLog& log, const Vak::String& text) {
  log.Lock();
  Vak::String copy(static_cast<const char*>(text));
  log.Unlock();
  return copy;
}

} // namespace

void VADTask::SetTitle(const char* text) {
  Lock();
  title_ = text ? text : "";
  Unlock();
}
Vak::String VADTask::GetTitle() const { return Locked(*this, title_); }

void VADTask::SetStatus(const char* text) {
  Lock();
  status_ = text ? text : "";
  Unlock();
}
Vak::String VADTask::GetStatus() const { return Locked(*this, status_); }

// Sets the error text and also adds a kError message, so the text appears in the log too; a null
// text becomes an empty string in both places.
void VADTask::ReportError(const char* text) {
  Lock();
  errorText_ = text ? text : "";
  Unlock();
  AddMessage(kError, nullptr, text ? text : "");
}
Vak::String VADTask::GetErrorText() const { return Locked(*this, errorText_); }

VADTaskThread::VADTaskThread() : Vak::Thread(&VADTaskThread::Entry, this, false) {}

VADTaskThread::~VADTaskThread() {
  Terminate();
  Lock();
}

// Static entry handed to Vak::Thread; `self` is the VADTaskThread passed in the constructor.
unsigned VADTaskThread::Entry(void* self) {
  VADTaskThread& thread = *static_cast<VADTaskThread*>(self);
  // The id is set only while Run executes and is 0 before and after, so RunningThreadId shows
  // whether the body is running.
  thread.threadId_.store(Vak::Thread::GetCurrentId());
  thread.Run();
  thread.threadId_.store(0);
  // Reset after Run returns, from the thread itself, so watchers see running drop only once the
  // body has really finished.
  if (VADTask* task = thread.task) {
    task->running.store(0);
    task->OnThreadEnded();
  }
  return 0;
}

bool VADTaskThread::HasDiskSpace(const char* folder) {
  uint64_t bytes = 0;
  // Any failure to read the free space counts as not enough.
  if (platform::Env::Current().FreeDiskSpace(folder, bytes) != platform::Error::None) return false;
  return bytes >= kMinFreeSpace;
}

// Returns without reporting progress when the request is refused, when the task is cancelled, or
// when the download errs or ends in kFailed.
void VADUpdateCheckThread::Run() {
  std::unique_ptr<VADUpdateDownload> download(source_.Request(kUpdatePage, kRequestMode, 0));
  if (!download) return;
  int32_t state = download->GetState();
  // Polls every kPollMs until the state is kDone or the download is no longer active, checking
  // cancel on each pass.
  while (state != VADUpdateDownload::kDone && download->IsActive()) {
    if (task && task->cancel.load()) return;
    Vak::Time::Delay(kPollMs);
    state = download->GetState();
  }
  // Progress 1.0 is reported when the loop ended with kDone, or with an inactive download that had
  // no error and did not fail.
  if (download->HasError() || state == VADUpdateDownload::kFailed) return;
  if (progress_) progress_(1.0f);
}

// ---- worker call chains

// One call of the chain as a scheduler job. A job the scheduler drops
// without running it (at shutdown) ends the chain as failed, so its waiter
// is not left waiting.
class VelmarWorkerCallChain::Step : public CXCallbackBase {
public:
  explicit Step(VelmarWorkerCallChain& chain) : chain_(chain) {}
  // A step destroyed without running was dropped by the scheduler; Advance(false) marks the chain
  // failed and clears it, so WaitIdle returns.
  ~Step() override {
    if (!ran_) chain_.Advance(false);
  }
  // Only the front call is taken: the chain posts one Step at a time, so the front is this step's
  // call.
  intptr_t Invoke(uintptr_t) override {
    ran_ = true;
    std::function<void()> call;
    {
      platform::PlainMutexLock guard(chain_.lock_);
      // The function is moved out under the lock and run outside it, so Post on another thread is
      // not blocked while it runs.
      call = std::move(chain_.queue_.front().function);
    }
    try {
      call();
    } catch (...) {
      // A throwing call marks the chain failed, but the chain still moves on to the calls after
      // it.
      chain_.SetFailed();
    }
    // Pops the moved-from front entry and posts the next call, or goes idle.
    chain_.Advance(true);
    return 1;
  }

private:
  VelmarWorkerCallChain& chain_;
  bool ran_ = false;
};

VelmarWorkerCallChain::VelmarWorkerCallChain(JobScheduler& scheduler) : scheduler_(scheduler) {}

VelmarWorkerCallChain::~VelmarWorkerCallChain() { WaitIdle(); }

void VelmarWorkerCallChain::Post(std::function<void()> call, uint32_t flags) {
  platform::PlainMutexLock guard(lock_);
  // kNoWait is added to every posted call, whatever flags the caller gives.
  queue_.push_back(Call{std::move(call), flags | JobScheduler::kNoWait});
}

// Marks the chain busy before the first step is posted, so a WaitIdle started right after Start
// waits for it.
void VelmarWorkerCallChain::Start() {
  {
    platform::PlainMutexLock guard(lock_);
    if (queue_.empty()) return;
    ++busyCount_;
    busy_ = 1;
    idle_.Reset();
  }
  // Failure is reset on each start, so Failed reports only the current run.
  failure_.store(0);
  running_.store(1);
  RunNext();
}

// Posts one Step for the front call with that call's flags; when the queue is empty it ends the
// run and sets idle_, which wakes WaitIdle.
void VelmarWorkerCallChain::RunNext() {
  uint32_t flags = 0;
  {
    platform::PlainMutexLock guard(lock_);
    if (queue_.empty()) {
      running_.store(0);
      --busyCount_;
      busy_ = 0;
      idle_.Set();
      return;
    }
    flags = queue_.front().flags;
  }
  scheduler_.Post(new Step(*this), flags);
}

// Example: queue [Load, Write, Release] with Load run gives [Write, Release] and posts Write; a
// dropped Load clears all three and fails the chain.
void VelmarWorkerCallChain::Advance(bool ran) {
  {
    platform::PlainMutexLock guard(lock_);
    if (ran) {
      queue_.pop_front();
    } else {
      // Nothing after a dropped call may run: it may need what that one did.
      failure_.store(1);
      queue_.clear();
    }
  }
  RunNext();
}

bool VelmarWorkerCallChain::IsBusy() {
  platform::PlainMutexLock guard(lock_);
  return busyCount_ != 0;
}

// Loops until busyCount_ is 0, helping the scheduler meanwhile, then sets the count to 1 and back
// to 0 under the lock, ending with idle_ set.
void VelmarWorkerCallChain::WaitIdle() {
  for (;;) {
    {
      platform::PlainMutexLock guard(lock_);
      if (busyCount_ == 0) {
        busyCount_ = 1;
        busy_ = 1;
        idle_.Reset();
        break;
      }
    }
    // When the scheduler has queued jobs, this thread runs the ones it may run, which can include
    // this chain's own steps.
    const bool queued = scheduler_.QueuedCount() != 0;
    // Waits only when there was nothing to run or nothing ran; the wait ends when idle_ is set, a
    // main-thread job is posted, or the timeout of 10 passes, after which the loop checks again.
    if (!queued || scheduler_.RunPending(0) == 0) {
      // A step posted for this thread ends the wait at once.
      Vak::SyncObject* objects[] = {&idle_, &scheduler_.MainJobPostedEvent()};
      Vak::MultiLock(objects, 2).Lock(10, false);
    }
  }
  platform::PlainMutexLock guard(lock_);
  --busyCount_;
  busy_ = 0;
  idle_.Set();
}

// ---- texture conversion

namespace {

VADTextureService* gTextureService = nullptr;

// The path without its last `count` characters.
Path Shortened(const char* path, std::size_t count) {
  // Example: "a/b.texture.txt" with count 4 gives "a/b.texture"; a count at or above the length
  // gives an empty path.
  std::string text(path);
  text.resize(text.size() > count ? text.size() - count : 0);
  return Path(text.c_str());
}

// An error line whose $(NAME) macros the parameters fill.
void Report(ResultsLog& log, const char* text, std::initializer_list<std::pair<const char*, const char*>> values) {
  // The parameters form one container whose children are named by the pairs, e.g. "file_name", and
  // added to the message with it.
  ACSChunkPtr parameters;
  parameters.MakeContainer();
  for (const auto& [name, value] : values) parameters.SetChildString(PString(name), value);
  log.AddMessage(ResultsLog::kError, nullptr, text, parameters);
}

} // namespace

void VADSetTextureService(VADTextureService* service) { gTextureService = service; }
VADTextureService* VADGetTextureService() { return gTextureService; }

VADTextureConvertFileRPC::VADTextureConvertFileRPC(const PString& fileSet, const char* path, ResultsLog& log,
                                                   JobScheduler& scheduler)
    : fileSet_(fileSet), path_(path), log_(log), chain_(scheduler) {}

// WaitIdle first, so no stage runs while the resource is freed; ReleaseResource and RestoreName do
// nothing when the stages already did their work.
VADTextureConvertFileRPC::~VADTextureConvertFileRPC() {
  chain_.WaitIdle();
  // Stages the scheduler dropped leave their work here.
  ReleaseResource();
  RestoreName();
}

// The archive parameter is an empty string when no file set is known.
void VADTextureConvertFileRPC::Fail(const char* text, bool withArchive) {
  failure_.store(1);
  const char* archive = fileSet_.IsNull() ? "" : fileSet_.c_str();
  if (withArchive) {
    Report(log_, text, {{"file_name", path_}, {"archive", archive}});
  } else {
    Report(log_, text, {{"file_name", path_}});
  }
}

// Example: root "/db", no file set, path "/db/Core/tex/a.texture.txt" gives output
// "/db/Core/tex/a.texture", file set "core", relative "tex/a.texture.txt", working
// "tex/a.texture.convert-tex.txt".
bool VADTextureConvertFileRPC::Start() {
  const Path root = GetDatabaseRootPath();
  Path absolute;
  if (fileSet_.IsNull()) {
    absolute = path_;
  } else {
    absolute = root;
    absolute.AddPath(fileSet_.c_str());
    absolute.AddPath(path_);
  }
  // The output path is the description's path without ".txt", and an existing file there is
  // deleted before the relative path is checked.
  output_ = Shortened(absolute, 4);
  if (platform::Exists(output_)) DeleteFileOrFolder(PString(), output_);

  if (fileSet_.IsNull()) {
    const std::size_t rootLength = std::strlen(root);
    const char* text = path_;
    // The path must start with the root, compared without case, and be followed by a separator; an
    // empty root fails.
    if (rootLength == 0 || Vak::CodePage::CompareIgnoreCaseN(text, root, rootLength) != 0 ||
        (text[rootLength] != '/' && text[rootLength] != '\\')) {
      Fail("Unable to determine relative path for '$(FILE_NAME)'", false);
      return false;
    }
    // The first component after the root names the file set; a path with no further separator has
    // no file inside a set and fails.
    std::string rest(text + rootLength + 1);
    const std::size_t cut = rest.find_first_of("/\\");
    if (cut == std::string::npos) {
      Fail("Unable to determine relative path for '$(FILE_NAME)'", false);
      return false;
    }
    PString set(rest.substr(0, cut).c_str());
    LowerCasePString(set);
    fileSet_ = set;
    relative_ = rest.substr(cut + 1).c_str();
  } else {
    relative_ = path_;
  }

  working_ = Shortened(relative_, 4);
  working_.Add(kWorkingSuffix);
  // The working name is what Load opens; renamed_ lets RestoreName put the original name back
  // exactly once.
  if (!RenameInRoot(fileSet_, relative_, fileSet_, working_)) {
    Fail("Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'", true);
    return false;
  }
  renamed_.store(1);

  // The stages capture this, so the object must outlive the chain; its destructor waits for the
  // chain before anything is freed.
  chain_.Post([this] { Guarded(&VADTextureConvertFileRPC::Load); }, kLoadFlags);
  chain_.Post([this] { Guarded(&VADTextureConvertFileRPC::Write); }, kWriteFlags);
  chain_.Post([this] { Guarded(&VADTextureConvertFileRPC::ReleaseResource); }, kReleaseFlags);
  chain_.Start();
  return true;
}

// Runs one stage and turns any exception into a failure and a logged error.
void VADTextureConvertFileRPC::Guarded(void (VADTextureConvertFileRPC::*stage)()) {
  const char* error = nullptr;
  std::string text;
  try {
    (this->*stage)();
    return;
  } catch (const Vak::Exception& e) {
    text = e.Description();
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown";
  }
  error = text.c_str();
  failure_.store(1);
  Report(log_, "Exception '$(ERROR)' thrown while processing '$(FILE_NAME)'", {{"error", error}, {"file_name", path_}});
  // Write restores the name only after saving, so a throw there skips that step; it is done here
  // instead.
  if (stage == &VADTextureConvertFileRPC::Write) RestoreName();
}

// Each check that fails returns through Fail, and the stages after it still run; loaded_ and
// locked_ record how far the load got, so Write and ReleaseResource know what to do.
void VADTextureConvertFileRPC::Load() {
  database_ = AssetArchiveCache::Acquire(fileSet_, GetDatabaseRootPath());
  if (!database_) return Fail("Unable to open subst '$(ARCHIVE)'", true);
  VADTextureService* service = VADGetTextureService();
  // The resource is opened by the working name, the renamed description; with no installed service
  // it fails as not openable.
  resource_ = service ? service->Open(database_, fileSet_, working_) : nullptr;
  if (!resource_) return Fail("Unable to open source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", true);
  if (!resource_->IsCompressible())
    return Fail("Incorrect resource type for source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", true);
  options_.ProcessRaw(kOptions);
  resource_->SetOptions(options_);
  if (!resource_->Load()) return Fail("Unable to load source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", true);
  loaded_ = 1;
  if (!resource_->Lock()) return Fail("Lock failed for source texture '$(FILE_NAME)' in subst '$(ARCHIVE)'", true);
  locked_ = 1;
}

// Always ends by restoring the description's name, whether or not the save ran or succeeded.
void VADTextureConvertFileRPC::Write() {
  // Only a good load gives something to save.
  if (failure_.load() == 0 && locked_) {
    if (!resource_->CompressAndSave(output_)) {
      failure_.store(1);
      Report(log_, "Unable to write output file '$(FILE_NAME)'", {{"file_name", output_}});
    }
  }
  RestoreName();
}

// Undoes Load in reverse, Unlock only if Lock succeeded, and resets the pointers, so a second call
// from the destructor does nothing.
void VADTextureConvertFileRPC::ReleaseResource() {
  if (resource_) {
    if (locked_) resource_->Unlock();
    locked_ = 0;
    loaded_ = 0;
    resource_->Release();
    resource_ = nullptr;
  }
  if (database_) {
    AssetArchiveCache::Release(database_);
    database_ = nullptr;
  }
  RestoreName();
}

void VADTextureConvertFileRPC::RestoreName() {
  // The exchange makes only the first of the several callers (Write, Guarded, ReleaseResource,
  // destructor) rename back.
  if (renamed_.exchange(0) == 0) return;
  if (!RenameInRoot(fileSet_, working_, fileSet_, relative_)) {
    Report(log_, "Unable to rename file '$(FILE_NAME)' in subst '$(ARCHIVE)'",
           {{"file_name", working_}, {"archive", fileSet_.c_str()}});
  }
}

namespace {

// The folder as the platform layer sees it.
Path Resolved(const PString& fileSet, const char* folder) {
  // An empty path is returned when the set has no root path or the folder cannot be appended, and
  // listing that path then fails.
  if (fileSet.IsNull()) return Path(folder);
  Path path = InDatabaseRoot(fileSet.c_str());
  if (path.Length() == 0 || !path.AddPath(folder)) return Path();
  return path;
}

} // namespace

// Example: one description here fails and a sub-folder returns 2 gives 1; all descriptions succeed
// but a sub-folder returns 1 or 0 gives 0.
int VADConvertTextures(const PString& fileSet, const char* folder, ResultsLog& log) {
  std::vector<platform::FolderEntry> entries;
  if (!folder || platform::ListFolder(Resolved(fileSet, folder), entries) != platform::Error::None) {
    Report(log, "Unable to search path: '$(FILE_NAME)'", {{"file_name", folder ? folder : ""}});
    return 0;
  }
  bool foldersConverted = true;
  std::vector<std::unique_ptr<VADTextureConvertFileRPC>> records;
  for (const platform::FolderEntry& entry : entries) {
    Path path(folder);
    path.AddPath(entry.name.c_str());
    if (entry.info.isFolder) {
      // Sub-folders are converted completely, recursively, before this folder's descriptions are
      // waited for.
      if (VADConvertTextures(fileSet, path, log) != 2) foldersConverted = false;
    } else if (Vak::CodePage::EndsWithIgnoreCase(entry.name.c_str(), "texture.txt")) {
      records.push_back(std::make_unique<VADTextureConvertFileRPC>(fileSet, path, log, JobScheduler::Instance()));
      // Start's result is not checked; a failed Start leaves the record failed and its chain idle,
      // so the wait below returns at once.
      records.back()->Start();
    }
  }
  // Every record is waited for and freed before the caller gets its log
  // back, failed or not.
  bool failed = false;
  for (std::unique_ptr<VADTextureConvertFileRPC>& record : records) {
    record->WaitIdle();
    if (record->Failed()) failed = true;
    record.reset();
  }
  // A failure in this folder takes precedence over sub-folder results and adds one summary error
  // to the log.
  if (failed) {
    log.AddMessage(ResultsLog::kError, nullptr, "$vad_texture_compress_err");
    return 1;
  }
  return foldersConverted ? 2 : 0;
}

bool VADDeleteCompiledTextures(const PString& fileSet, const char* folder) {
  std::vector<platform::FolderEntry> entries;
  if (!folder || platform::ListFolder(Resolved(fileSet, folder), entries) != platform::Error::None) return false;
  bool ok = true;
  for (const platform::FolderEntry& entry : entries) {
    Path path(folder);
    path.AddPath(entry.name.c_str());
    if (entry.info.isFolder) {
      // Written with ok last, so every sub-folder and file is still processed after a failure.
      ok = VADDeleteCompiledTextures(fileSet, path) && ok;
    } else if (Vak::CodePage::EndsWithIgnoreCase(entry.name.c_str(), "texture.txt")) {
      // The compiled texture is the description's name without ".txt", the same path that
      // conversion writes.
      const Path compiled = Shortened(path, 4);
      if (platform::Exists(Resolved(fileSet, compiled))) ok = DeleteFileOrFolder(fileSet, compiled) && ok;
    }
  }
  return ok;
}
