#pragma once
// VAConverter's converter: patchdiff compares an old and a new engine
// archive and writes a patch set (an archive of added files, difference
// files and three list files); patchapply applies a patch set to an archive
// and replaces it with the result. Changed files are compared by MD5 and
// turned into differences by external programs found beside the converter.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Vak/Bexlorn/Thread.h"
#include "platform/os/Condition.h"
#include "platform/os/PlainMutex.h"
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
  // An open file's digest, from its bytes read whole into `content`, or
  // (not `whole`) a piece at a time; false when it could not be read.
  static bool Digested(Vak::File& file, bool whole, FileBytes& content, Vak::PString& digest);
  Vak::File::Path WorkPath(const char* name) const;
  // The line for a file (a difference, a patched result) longer than an
  // archive entry holds.
  void PrintTooLarge(const char* path);
  // A work file of the patch program that runs in `slot`.
  Vak::File::Path SlotPath(const char* name, int slot) const;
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
  // its patch program run by one of the chain's lanes, while the walk and
  // the checks go on.
  struct PendingPatch;
  struct QueuedCopy;
  // A lane of the chain: a thread that takes the chain's next file, reads
  // its input and runs its patch program on the work files of its slot, so
  // that the lanes' programs run side by side.
  struct ChainLane;
  static unsigned RunChain(void* lane);
  void ChainLoop(int slot);
  // Every step of one file, on the work files of `slot`, then MarkDone.
  void RunPatch(PendingPatch& patch, int slot);
  // Makes the chain take up `patch` (its lanes started at the first).
  void Chain(PendingPatch* patch);
  // Waits until the chain is done with `patch`; without a lane the chain's
  // files up to it are done here.
  void AwaitPatch(PendingPatch& patch);
  // The chain's steps, each failing its file when it throws. A lane takes
  // the source's digest while its program runs, and the result's once it
  // has ended; the store (FinishPatch) takes one only when they could not.
  void ReadStep(PendingPatch& patch);
  void StartStep(PendingPatch& patch, int slot);
  void CollectStep(PendingPatch& patch);
  // Codes the result for its store (PreparePatchedContent) when both
  // digests are the recorded ones; a failure leaves it to the store.
  void PrepareStep(PendingPatch& patch);
  void MarkDone(PendingPatch& patch);
  // Tells the chain's lanes to end once they have nothing running.
  void QuitChain();
  // An MD5 digest, or the null string when it could not be taken.
  static Vak::PString Digest(const FileBytes& bytes);
  // The memory a patch holds until it is stored.
  static std::size_t Held(const PendingPatch& patch);
  // Writes the work files from what ReadPatchInput read and starts the patch
  // program; the message format of what failed, or null.
  const char* StartPatch(PendingPatch& patch, int slot);
  // The work files end as if the programs had run one after another: a
  // patch that took its slot's files clears what an earlier failure left
  // under the plain names, and a failed one leaves its own there (its source
  // alone when it was another version's). Called in walk order.
  enum WorkLeft { kNoneLeft, kSourceLeft, kAllLeft };
  void LeaveWork(const PendingPatch& patch, WorkLeft left);
  // Waits for the patch program, reads its result and takes its digest.
  void CollectPatch(PendingPatch& patch);
  // Stores the result (coded ahead by PrepareStep, or here) when the source
  // and the result have their recorded digests (false when the file could
  // not be carried), and leaves the work files (LeaveWork).
  bool FinishPatch(PendingPatch& patch);
  // Counts `bytes` more that `patch` holds (once its program has started).
  void Hold(const PendingPatch& patch, std::size_t bytes);
  static bool DigestIs(const Vak::PString& digest, const std::string& expected);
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
  void ReadPatchInput(const Vak::PString& substitute, const char* path, PatchInput& input, PreparedCopy& stored,
                      bool difference);
  void ReadList(const char* name, bool patched, PatchMap& map);
  // An added file: read and checked beside the first batch's checks, stored
  // before its files (FinishAdd, false when it failed).
  struct AddedFile;
  void QueueAdd(const std::string& path, const std::string& digest);
  // An added file's content and digest, or a large one's digest alone.
  void ReadAddedInput(AddedFile& add);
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
  FileBytes content_;                 // kept from file to file
  FileBytes otherContent_;
  std::unique_ptr<PendingDiff> pending_;
  // The chain: changed files in walk order; the lanes take them from
  // `chainTaken_` on. Under `chainLock_`, as are the marks of done and the
  // patches that own the slots' work files.
  platform::PlainMutex chainLock_;
  platform::Condition chainWake_;
  std::vector<std::unique_ptr<PendingPatch>> chain_ GUARDED_BY(chainLock_);
  std::size_t chainTaken_ GUARDED_BY(chainLock_) = 0;
  // Content of patches started, not yet stored.
  std::size_t chainHeld_ GUARDED_BY(chainLock_) = 0;
  std::size_t chainUnstored_ GUARDED_BY(chainLock_) = 0;  // patches done, not yet stored
  bool chainQuit_ GUARDED_BY(chainLock_) = false;
  // Each slot's patch program's work files belong to the last patch that
  // took them until it is stored.
  std::vector<const PendingPatch*> slotOwner_ GUARDED_BY(chainLock_);
  std::vector<std::unique_ptr<ChainLane>> lanes_;
  bool chainRunning_ = false;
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
  // Patches done and not yet stored at most, however small their bytes.
  static constexpr std::size_t kMostUnstored = 64;
  // Files of this many bytes or more are digested a piece at a time.
  static constexpr uint32_t kDigestInPiecesFrom = 16u << 20;
};
