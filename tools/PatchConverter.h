#pragma once
// VAConverter's converter: patchdiff compares an old and a new engine
// archive and writes a patch set (an archive of added files, difference
// files and three list files); patchapply applies a patch set to an archive
// and replaces it with the result. Changed files are compared by MD5 and
// turned into differences by external programs found beside the converter.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Vak/Bexlorn/Thread.h"
#include "tools/ConvertBase.h"
#include "tools/PatchFiles.h"
#include "tools/PatchSet.h"

class PatchConverter : public ConvertBase {
public:
  enum Operation { kNone = 0, kPatchDiff = 1, kPatchApply = 2 };

  PatchConverter();
  // Undoes what an unfinished run left mounted or renamed.
  ~PatchConverter() override;

  void PrintUsage() override { PrintMoreUsage(); }
  virtual void PrintMoreUsage();
  bool ParseArguments(int argc, char** argv) override;
  int Run() override;
  int ProcessDirectory(const char* path) override;
  int ProcessFile(const char* path) override;
  bool Settle() override;

  // One file of patchdiff; false stops the walk. A changed file's
  // difference is made while the walk goes on over unchanged files: anything
  // else waits for it first (Settle), so the run's output and its stops stay
  // in walk order.
  bool DiffFile(const char* path);
  // One file of patchapply; false when the file could not be carried into
  // the result (the walk goes on, the run fails). Files are queued and
  // unchanged ones checked together at the walk's end (or at kQueueBytes);
  // changed files go to the patch chain as the walk meets them. Stores and
  // lines follow in walk order (SettlePatch), so the archive's bytes and the
  // output are those of one file at a time.
  bool PatchFile(const char* path);

  int GetOperation() const { return operation_; }
  const PatchMap& Added() const { return added_; }
  const PatchMap& Patched() const { return patched_; }
  const PatchMap& Deleted() const { return deleted_; }
  const Vak::File::Path& OutputFolder() const { return outputFolder_; }
  const Vak::File::Path& WorkingArchivePath() const { return workingArchivePath_; }

private:
  Vak::File::Path WorkPath(const char* name) const;
  // A stored name's place in the output folder, with `extension`, as the
  // terminal shows it.
  std::string ShownOutputPath(const char* stored, const char* extension) const;
  // A changed pair whose difference is being made.
  struct PendingDiff;
  // Writes the work files of a changed pair and starts the diff program;
  // FinishDiff waits for it and stores its difference in the working archive.
  bool StartDiff(const char* path, const FileBytes& oldContent, const FileBytes& newContent, PendingDiff& diff);
  bool FinishDiff(PendingDiff& diff);
  // A changed file on its way through the patch chain: its input read and
  // its patch program run, in walk order, on a thread of its own, while the
  // walk and the checks go on.
  struct PendingPatch;
  struct QueuedCopy;
  // The chain's thread: runs each patch program as soon as the one before
  // has ended, the next one's input read while it runs.
  static unsigned RunChain(void* self);
  void ChainLoop();
  // Makes the chain take up `patch` (its thread started at the first).
  void Chain(PendingPatch* patch);
  // Waits until the chain is done with `patch`, taking its source's digest
  // while its program runs; without a thread of its own the chain's files up
  // to it are done here.
  void AwaitPatch(PendingPatch& patch);
  // The chain's steps, each failing its file when it throws. Only what the
  // next program needs is done between one program's end and the next's
  // start; the digests wait for the store (FinishPatch).
  void ReadStep(PendingPatch& patch, std::size_t spare, const std::function<void()>& checked = nullptr);
  void StartStep(PendingPatch& patch);
  void CollectStep(PendingPatch& patch);
  void MarkDone(PendingPatch& patch);
  // Tells the chain's thread to end once it has nothing running.
  void QuitChain();
  // An MD5 digest, or the null string when it could not be taken.
  static Vak::PString Digest(const FileBytes& bytes);
  // The memory a patch holds until it is stored.
  static std::size_t Held(const PendingPatch& patch);
  // Writes the work files from what ReadPatchInput read and starts the patch
  // program; the message format of what failed, or null.
  const char* StartPatch(PendingPatch& patch);
  // Waits for the patch program and opens its result.
  void CollectPatch(PendingPatch& patch);
  // Reads the collected result and stores it when the source and the result
  // have their recorded digests, taken beside its coding (false when the
  // file could not be carried); removes the work files unless a later patch
  // has taken them over.
  bool FinishPatch(PendingPatch& patch);
  // Reads and checks the queued files (and the added files still to store,
  // their reads beside the checks), then stores them in walk order, each
  // changed file once the chain is done with it, with their lines. Their
  // failures fail the run.
  void SettlePatch();
  // A changed file's old content and its difference, read for its patch
  // program; an added file's content and digest.
  struct PatchInput;
  // Its stored bytes are found and checked for a copy into `stored` (for a
  // changed file: the blocks its result keeps); with `difference`, a changed
  // file's difference is read too, and no digest is taken.
  // `spare` processors are left to other work while they are checked;
  // `checked` is called then.
  void ReadPatchInput(const Vak::PString& substitute, const char* path, PatchInput& input, PreparedCopy& stored,
                      bool difference, std::size_t spare, const std::function<void()>& checked = nullptr);
  void ReadList(const char* name, bool patched, PatchMap& map);
  // An added file: read and checked beside the first batch's checks, stored
  // before its files (FinishAdd, false when it failed).
  struct AddedFile;
  void QueueAdd(const std::string& path, const std::string& digest);
  bool FinishAdd(const AddedFile& add);
  bool WriteLists();
  int Finalise(int result);
  // Unmounts and removes what this run made, and gives the second archive
  // its name back; false when that rename failed.
  bool Abandon();
  bool RestoreSecondArchive();
  void SwapArchives();

  int operation_ = kNone;
  Vak::File::Path secondArchivePath_;
  Vak::File::Path secondArchiveWorkingPath_;
  Vak::PString secondSubstituteName_;
  Vak::File::Path outputFolder_;
  Vak::PString workingSubstituteName_;
  Vak::File::Path workingArchivePath_;
  bool secondPass_ = false;
  PatchMap added_;
  PatchMap patched_;
  PatchMap deleted_;

  Vak::File::Path outputPath_;  // patchdiff: where the diff archive goes
  bool secondRenamed_ = false;
  bool secondMounted_ = false;
  bool workingMounted_ = false;
  bool outputFolderCreated_ = false;
  bool fileFailed_ = false;           // patchapply
  std::set<std::string> patchedMet_;  // patched paths the walk met
  FileBytes content_;                 // kept from file to file; in patchapply a patched file's result
  FileBytes otherContent_;
  std::unique_ptr<PendingDiff> pending_;
  // The chain: changed files in walk order; the chain's thread takes them
  // from `chainTaken_` on. Under `chainLock_`, as are the marks of done and
  // the patch that owns the work files.
  std::mutex chainLock_;
  std::condition_variable chainWake_;
  std::vector<std::unique_ptr<PendingPatch>> chain_;
  std::size_t chainTaken_ = 0;
  std::size_t chainHeld_ = 0;      // content of patches started, not yet stored
  std::size_t chainUnstored_ = 0;  // patches done, not yet stored
  bool chainQuit_ = false;
  const PendingPatch* workOwner_ = nullptr;
  std::unique_ptr<Vak::Thread> chainThread_;
  bool chainRunning_ = false;
  bool chainStarted_ = false;  // the chain's first file is checked
  // The walk's last batch is checked: the processors are the chain's.
  bool walkEnded_ = false;
  std::atomic<bool> checksDone_{false};
  std::vector<std::unique_ptr<AddedFile>> adds_;
  // Files queued for the next batch, in walk order; the first `queued_` are
  // in use, the others keep their memory for the next.
  std::vector<std::unique_ptr<QueuedCopy>> queue_;
  std::size_t queued_ = 0;
  std::size_t queuedBytes_ = 0;
  FileBytes batchRoom_;  // the stored bytes of a batch, kept for the next
  // Stored bytes queued at most; also the most content the chain holds for
  // files not yet stored.
  static constexpr std::size_t kQueueBytes = 64u << 20;
  // Patches done and not yet stored at most: each holds its result file
  // open, and descriptors run out long before memory does.
  static constexpr std::size_t kMostUnstored = 64;
};
