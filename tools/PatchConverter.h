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
  // the result (the walk goes on, the run fails). Unchanged files are
  // queued and checked together when the walk meets anything else; a
  // changed file's patch program runs while the walk goes on behind it.
  // Stores and lines follow in walk order (SettlePatch), so the archive's
  // bytes and the output are those of one file at a time.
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
  // A changed file whose patch program is running, and unchanged files read
  // and checked behind it.
  struct PendingPatch;
  struct QueuedCopy;
  // Waits for the patch program, reads its result and digests it.
  void CollectPatch(PendingPatch& patch);
  // Stores the collected result (false when the file could not be carried)
  // and removes the work files unless the next patch has taken them over.
  bool FinishPatch(PendingPatch& patch, bool workFilesTaken);
  // Reads and checks the files queued behind the pending patch, with the
  // added files still to store, while `beside` and the collection of the
  // pending patch run among the checks; then stores the added files, runs
  // `startNext`, stores the patch, then the queued files, in order, with
  // their lines. Their failures fail the run.
  void SettlePatch(const std::function<void()>& beside = nullptr, const std::function<void()>& startNext = nullptr);
  // A changed file's old content, its digest and its difference, read for
  // its patch program.
  struct PatchInput;
  void ReadPatchInput(const char* path, PatchInput& input);
  // Writes the work files from what ReadPatchInput read into patchInput_
  // and starts the patch program; the message format of what failed, or
  // null.
  const char* StartPatch(const char* path, const std::string& digests);
  void ReadList(const char* name, bool patched, PatchMap& map);
  // An added file: found for its copy when the lists are read, read and
  // checked with the first files of the walk (ReadAddedFile beside the
  // checks), stored before them (FinishAdd, false when it failed).
  struct AddedFile;
  void QueueAdd(const std::string& path, const std::string& digest);
  void ReadAddedFile(AddedFile& add);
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
  std::unique_ptr<PendingPatch> patch_;
  std::unique_ptr<PatchInput> patchInput_;
  bool workFilesTaken_ = false;  // by the patch SettlePatch started
  std::vector<std::unique_ptr<AddedFile>> adds_;
  // Unchanged files queued for the next batch; the first `queued_` are in
  // use, the others keep their memory for the next.
  std::vector<std::unique_ptr<QueuedCopy>> queue_;
  std::size_t queued_ = 0;
  std::size_t queuedBytes_ = 0;
  // Stored bytes queued at most.
  static constexpr std::size_t kQueueBytes = 64u << 20;
};
