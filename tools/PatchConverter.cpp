// The steps of patchdiff and patchapply. The threads that run patchapply's
// changed files are PatchChain.cpp's; the checks of queued copies run on
// the compressed-file pool (Vak::CopyChecks).
#include "tools/PatchConverter.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Vak/Bexlorn/CompressedFileFormat.h"
#include "platform/os/CrashFile.h"
#include "platform/os/DeleteLater.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Process.h"
#include "platform/os/Waitable.h"
#include "tools/MD5.h"
#include "tools/PatchConverterParts.h"
#include "tools/PatchFiles.h"

namespace {

constexpr const char* kSourceWork = "srcFile";
constexpr const char* kDestinationWork = "dstFile";
constexpr const char* kDifferenceWork = "difFile";
constexpr const char* kOutputWork = "outFile";

int OperationOf(const char* word) {
  if (!word) return PatchConverter::kNone;
  const Vak::PString text(word);
  if (text.Compare("patchdiff") == 0) return PatchConverter::kPatchDiff;
  if (text.Compare("patchapply") == 0) return PatchConverter::kPatchApply;
  return PatchConverter::kNone;
}

bool OpenIn(Vak::File& file, const Vak::PString& substitute, const char* path) {
  try {
    return file.Open(substitute, path, Vak::File::kRead).Ok();
  } catch (...) {
    return false;
  }
}

// The file name of an archive path without its extension.
std::string BaseName(const Vak::File::Path& path) {
  Vak::File::Path name(path.GetFileName());
  name.SetExt(nullptr);
  return static_cast<const char*>(name);
}

bool Mount(const Vak::PString& name, const char* path) {
  try {
    return Vak::File::Subst(name, path, true);
  } catch (...) {
    return false;
  }
}

void Unmount(const Vak::PString& name) { Vak::File::Subst(name, nullptr, false); }

// Deletes a file that is there; true when none is left.
bool RemoveFile(const char* path) { return !Vak::File::Exists(path).Ok() || Vak::File::Unlink(path); }

// The last batch room is left to the process's end: its pages, freed just
// before the exit, cost the run an unmapping the exit no longer pays.
void LeaveToExit(FileBytes&& room) {
  struct Left {
    platform::PlainMutex lock;
    FileBytes room GUARDED_BY(lock);
  };
  static Left& left = *new Left;
  platform::PlainMutexLock hold(left.lock);
  left.room = std::move(room);
}

} // namespace

PatchConverter::PatchConverter() = default;

PatchConverter::~PatchConverter() {
  // The diff and patch programs write into the working folder: they end
  // before that goes.
  if (pending_) pending_->program.Wait(platform::kInfinite);
  QuitChain();
  lanes_.clear();
  platform::PlainMutexLock hold(chainLock_);
  for (const auto& patch : chain_) patch->program.Wait(platform::kInfinite);
  hold.Unlock();
  Abandon();
  LeaveToExit(std::move(batchRoom_));
}

void PatchConverter::PrintMoreUsage() {
  Print("usage: VAConverter patchdiff <old>.va <new>.va <output path> | patchapply <archive>.va <patch set>.va");
}

Vak::File::Path PatchConverter::WorkPath(const char* name) const {
  Vak::File::Path path(programFolder_);
  path.AddPath(name);
  return path;
}

void PatchConverter::PrintTooLarge(const char* path) {
  Print(">>>> SIZE ERROR %s: over %llu bytes, the most an archive holds of a file", Shown(path).c_str(),
        static_cast<unsigned long long>(kLargestArchiveFile));
}

Vak::File::Path PatchConverter::SlotPath(const char* name, int slot) const {
  return WorkPath((std::string(name) + "." + std::to_string(slot + 1)).c_str());
}

void PatchConverter::LeaveWork(const PendingPatch& patch, WorkLeft left) {
  if (patch.slot < 0) return;
  const char* const names[] = {kSourceWork, kDifferenceWork, kOutputWork};
  // Held while the names move: the slot's next patch clears them only after.
  platform::PlainMutexLock hold(chainLock_);
  for (const char* name : names) RemoveFile(WorkPath(name));
  auto& owner = slotOwner_[static_cast<std::size_t>(patch.slot)];
  if (owner != &patch) return;
  owner = nullptr;
  for (const char* name : names) {
    const Vak::File::Path own = SlotPath(name, patch.slot);
    const bool keep = left == kAllLeft || (left == kSourceLeft && name == kSourceWork);
    if (keep && Vak::File::Exists(own).Ok())
      Vak::File::Rename(own, WorkPath(name));
    else
      RemoveFile(own);
  }
}

bool PatchConverter::ParseArguments(int argc, char** argv) {
  if (argc < 4 || !argv) return false;
  const int operation = OperationOf(argv[1]);
  // Counted before anything is renamed or mounted.
  if (operation == kPatchDiff && argc < 5) return false;
  if (!ConvertBase::ParseArguments(argc, argv)) return false;
  if (operation == kNone) {
    Print("Invalid patch converter operation");
    return false;
  }
  operation_ = operation;

  secondArchivePath_ = argv[3];
  if (!secondArchivePath_.IsExt("va") || !Vak::File::Exists(secondArchivePath_).Ok()) {
    Print("Invalid input archive \"%s\"", argv[3]);
    return false;
  }
  Vak::PString secondName(BaseName(secondArchivePath_).c_str());
  secondName.ToLower();
  secondArchiveWorkingPath_ = secondArchivePath_;
  if (secondName == inputSubstituteName_) {
    // Both archives bear one name: the second is mounted under another.
    Vak::File::Path renamed(secondArchivePath_);
    renamed.DelName(false);
    const std::string file = BaseName(secondArchivePath_) + "-out." + secondArchivePath_.GetExt();
    if (!renamed.Add(file.c_str())) {
      Print("Invalid input archive \"%s\"", argv[3]);
      return false;
    }
    if (Vak::File::Exists(renamed).Ok()) {
      Print("Archive already exists \"%s\"", static_cast<const char*>(renamed));
      return false;
    }
    if (!Vak::File::Rename(secondArchivePath_, renamed)) {
      Print("Unable to rename \"%s\" to \"%s\"", argv[3], static_cast<const char*>(renamed));
      return false;
    }
    secondRenamed_ = true;
    secondArchiveWorkingPath_ = renamed;
    secondName.Setf("%s-out", inputSubstituteName_.c_str());
  }
  secondSubstituteName_ = secondName;
  if (!Mount(secondSubstituteName_, secondArchiveWorkingPath_)) {
    Print("Unable to open archive \"%s\"", static_cast<const char*>(secondArchiveWorkingPath_));
    Abandon();
    return false;
  }
  secondMounted_ = true;

  if (operation_ == kPatchDiff) {
    std::string output;
    for (const char* p = argv[4]; *p; ++p)
      if (*p != '"') output += *p;
    outputPath_ = output.c_str();
    outputFolder_ = outputPath_;
    outputFolder_.AddPath(inputSubstituteName_.c_str());
    // A folder of that name is the user's: work in a fresh one beside it.
    for (unsigned n = 1; Vak::File::Exists(outputFolder_).Ok(); ++n) {
      outputFolder_ = outputPath_;
      const std::string fresh = std::string(inputSubstituteName_.c_str()) + "-" + std::to_string(n);
      outputFolder_.AddPath(fresh.c_str());
    }
    if (!Vak::File::Md(outputFolder_)) {
      Print("Unable to create folder \"%s\"", static_cast<const char*>(outputFolder_));
      Abandon();
      return false;
    }
    outputFolderCreated_ = true;
    workingSubstituteName_.Setf("%s-diff", inputSubstituteName_.c_str());
  } else {
    outputFolder_ = inputArchivePath_;
    outputFolder_.DelName(false);
    workingSubstituteName_.Setf("%s-tmp", inputSubstituteName_.c_str());
  }

  workingArchivePath_ = outputFolder_;
  workingArchivePath_.AddPath(workingSubstituteName_.c_str());
  workingArchivePath_.SetExt("va");
  if (!RemoveFile(workingArchivePath_)) {
    Print("Unable to delete \"%s\"", static_cast<const char*>(workingArchivePath_));
    Abandon();
    return false;
  }
  if (!Mount(workingSubstituteName_, workingArchivePath_)) {
    Print("Unable to create archive \"%s\"", static_cast<const char*>(workingArchivePath_));
    Abandon();
    return false;
  }
  workingMounted_ = true;
  return true;
}

std::string PatchConverter::ShownOutputPath(const char* stored, const char* extension) const {
  Vak::File::Path shown(outputFolder_);
  shown.AddPath(Shown(stored).c_str());
  return std::string(static_cast<const char*>(shown)) + extension;
}

int PatchConverter::ProcessDirectory(const char* path) {
  if (operation_ == kPatchDiff) {
    if (*path && !IsSafeArchivePath(path)) {
      if (!Settle()) return 1;
      Print(">>>> PATH ERROR %s", Shown(path).c_str());
      return 1;
    }
    Vak::File::Path mirror(outputFolder_);
    mirror.AddPath(path);
    if (!Vak::File::Md(mirror)) {
      if (!Settle()) return 1;
      Print("Unable to create folder \"%s\"", ShownOutputPath(path, "").c_str());
      return 1;
    }
  }
  return ConvertBase::ProcessDirectory(path);
}

int PatchConverter::ProcessFile(const char* path) {
  if (operation_ == kPatchDiff) return DiffFile(path) ? 0 : 1;
  if (operation_ == kPatchApply) {
    if (!PatchFile(path)) fileFailed_ = true;
    return 0;
  }
  return 1;
}

bool PatchConverter::DiffFile(const char* path) {
  if (!IsSafeArchivePath(path)) {
    if (!Settle()) return false;
    Print(">>>> PATH ERROR %s", Shown(path).c_str());
    return false;
  }
  Vak::File walked;
  Vak::File other;
  OpenIn(walked, inputSubstituteName_, path);
  OpenIn(other, secondSubstituteName_, path);
  // Both missing: nothing to record. In the second pass a file both archives
  // hold was handled by the first.
  if (!walked.IsOpen()) {
    if (!other.IsOpen()) return true;
    Settle();
    return false;
  }
  if (secondPass_ && other.IsOpen()) return true;

  // Digests come from the bytes read; the work files are written only for
  // the diff program. A large file is digested a piece at a time and read
  // whole only when its bytes are wanted: most large files are unchanged.
  FileBytes& content = content_;
  FileBytes& otherContent = otherContent_;
  const bool whole = walked.Size() < kDigestInPiecesFrom && (!other.IsOpen() || other.Size() < kDigestInPiecesFrom);
  Vak::PString oldDigest;
  Vak::PString newDigest;
  bool walkedRead = false;
  bool otherRead = true;
  if (!whole && other.IsOpen()) {
    // Two large files: each digested on a thread of its own.
    Vak::CompressedFile::ForParts(2, 1, [&](std::size_t from, std::size_t to) {
      for (; from < to; ++from)
        if (from == 0)
          walkedRead = DigestInPieces(walked, oldDigest);
        else
          otherRead = DigestInPieces(other, newDigest);
    });
  } else {
    walkedRead = Digested(walked, whole, content, oldDigest);
    if (walkedRead && other.IsOpen()) otherRead = Digested(other, whole, otherContent, newDigest);
  }
  // An unchanged pair leaves no trace: the pending difference need not end.
  // A digest that could not be had never counts as equal.
  const bool digested = !oldDigest.IsNull() && !(other.IsOpen() && newDigest.IsNull());
  if (walkedRead && otherRead && digested && other.IsOpen() && oldDigest == newDigest) return true;

  if (!Settle()) return false;
  if (!walkedRead || !otherRead) {
    Print(">>>> READ ERROR %s", Shown(path).c_str());
    return false;
  }
  if (!digested) {
    Print(">>>> MD5 ERROR %s", Shown(path).c_str());
    return false;
  }

  if (!other.IsOpen() && !secondPass_) {
    deleted_[path] = oldDigest.c_str();
    Print("Removed %s", Shown(path).c_str());
    return true;
  }
  if (!other.IsOpen()) {
    // A large one goes a window or a piece at a time, never read whole.
    if (whole ? !WriteBufferToArchive(workingSubstituteName_, path, content.data(), content.size())
              : !CopyArchiveFile(inputSubstituteName_, path, workingSubstituteName_, path)) {
      Print(">>>> WRITE ERROR %s", Shown(path).c_str());
      return false;
    }
    added_[path] = oldDigest.c_str();
    Print("Added %s", Shown(path).c_str());
    return true;
  }
  if (!whole && (!ReadWholeFile(walked, content) || !ReadWholeFile(other, otherContent))) {
    Print(">>>> READ ERROR %s", Shown(path).c_str());
    return false;
  }

  auto diff = std::make_unique<PendingDiff>();
  diff->path = path;
  diff->digests = std::string(oldDigest.c_str()) + '\n' + newDigest.c_str();
  diff->sourceWork = WorkPath(kSourceWork);
  diff->destinationWork = WorkPath(kDestinationWork);
  if (!StartDiff(path, content, otherContent, *diff)) {
    Vak::File::Unlink(diff->sourceWork);
    Vak::File::Unlink(diff->destinationWork);
    return false;
  }
  pending_ = std::move(diff);
  return true;
}

bool PatchConverter::Digested(Vak::File& file, bool whole, FileBytes& content, Vak::PString& digest) {
  if (!whole) return DigestInPieces(file, digest);
  if (!ReadWholeFile(file, content)) return false;
  digest = BufferMD5Hex(content.data(), content.size());
  return true;
}

bool PatchConverter::Settle() {
  if (operation_ == kPatchApply) {
    SettlePatch();
    return true;
  }
  if (!pending_) return true;
  const std::unique_ptr<PendingDiff> diff = std::move(pending_);
  const bool ok = FinishDiff(*diff);
  Vak::File::Unlink(diff->sourceWork);
  Vak::File::Unlink(diff->destinationWork);
  if (ok) {
    patched_[diff->path] = diff->digests;
    Print("Diffed %s", Shown(diff->path.c_str()).c_str());
  }
  return ok;
}

bool PatchConverter::StartDiff(const char* path, const FileBytes& oldContent, const FileBytes& newContent,
                               PendingDiff& diff) {
  if (!WritePlainFile(Vak::PString(), diff.sourceWork, oldContent.data(), oldContent.size()) ||
      !WritePlainFile(Vak::PString(), diff.destinationWork, newContent.data(), newContent.size())) {
    Print(">>>> WRITE ERROR %s", Shown(path).c_str());
    return false;
  }
  diff.difference = outputFolder_;
  diff.difference.AddPath(path);
  if (!diff.difference.Add(".diff") || !RemoveFile(diff.difference)) {
    Print(">>>> DIFF ERROR %s", Shown(path).c_str());
    return false;
  }
  Vak::File::Path program(programFolder_);
  program.AddPath("../../tools/VelmarPatch/bin/vdiffl-w32.exe");
  if (diff.program.Start({static_cast<const char*>(program), static_cast<const char*>(diff.sourceWork),
                          static_cast<const char*>(diff.destinationWork),
                          static_cast<const char*>(diff.difference)}) != platform::Error::None) {
    Print(">>>> DIFF ERROR %s", Shown(path).c_str());
    return false;
  }
  return true;
}

bool PatchConverter::FinishDiff(PendingDiff& diff) {
  const char* path = diff.path.c_str();
  // A status that cannot be read counts as failure.
  const int code = diff.program.Wait(platform::kInfinite) ? diff.program.ExitCode() : -1;
  if (code != 0 || !Vak::File::Exists(diff.difference).Ok()) {
    Print(">>>> DIFF ERROR %s", Shown(path).c_str());
    Print(">>>> EXIT CODE:  %d", code);
    return false;
  }
  // A file is read whole by a 32-bit size: a longer one would be stored cut.
  if (PlainFileSize(diff.difference) > static_cast<int64_t>(kLargestArchiveFile)) {
    PrintTooLarge(path);
    return false;
  }
  if (!CopyArchiveFile(Vak::PString(), diff.difference, workingSubstituteName_, path)) {
    Print(">>>> WRITE ERROR %s", Shown(path).c_str());
    return false;
  }
  if (!Vak::File::Unlink(diff.difference)) {
    Print("Unable to delete \"%s\"", ShownOutputPath(diff.path.c_str(), ".diff").c_str());
    return false;
  }
  return true;
}

bool PatchConverter::PatchFile(const char* path) {
  const auto patched = patched_.find(path);
  const bool safe = IsSafeArchivePath(path);
  const bool removed = safe && deleted_.count(path) != 0;
  if (queued_ == queue_.size()) queue_.push_back(std::make_unique<QueuedCopy>());
  QueuedCopy& next = *queue_[queued_++];
  next.path = path;
  next.patch = nullptr;
  if (!safe || removed) {
    next.kind = safe ? QueuedCopy::kRemoved : QueuedCopy::kRefused;
    return true;
  }
  if (patched == patched_.end()) {
    // Found now, read and checked with the batch.
    next.kind = QueuedCopy::kUnchanged;
    // A large one is read, checked and stored a window at a time in its turn,
    // never whole.
    if (!PrepareCopyLater(inputSubstituteName_, path, workingSubstituteName_, path, next.prepared))
      queuedBytes_ += next.prepared.checked ? next.prepared.copy.size() : 0;
  } else {
    // A lane of the chain runs its patch program as soon as one is free.
    patchedMet_.insert(path);
    auto patch = std::make_unique<PendingPatch>();
    patch->path = path;
    patch->digests = patched->second;
    next.kind = QueuedCopy::kChanged;
    next.patch = patch.get();
    Chain(patch.release());
  }
  if (queuedBytes_ >= kQueueBytes) SettlePatch();
  return true;
}

// A step that throws (no memory) fails its file, as a failed read or start
// would: the chain must not end with files the stores wait for.
void PatchConverter::ReadStep(PendingPatch& patch) {
  // The chain's reads go before the batch's checks: the programs wait on them.
  const Vak::CompressedFile::FirstInLine first;
  try {
    ReadPatchInput(inputSubstituteName_, patch.path.c_str(), patch.input, patch.old, true);
  } catch (...) {
    patch.input.contentRead = false;
  }
}

void PatchConverter::StartStep(PendingPatch& patch, int slot) {
  try {
    patch.failure = StartPatch(patch, slot);
  } catch (...) {
    patch.failure = ">>>> PATCH ERROR %s";
  }
  // The work file has it now.
  patch.input.difference = FileBytes();
}

void PatchConverter::CollectStep(PendingPatch& patch) {
  try {
    CollectPatch(patch);
  } catch (...) {
    patch.resultRead = false;
    patch.result = FileBytes();  // not counted yet
  }
}

// A failure (no memory) leaves the coding to the store.
void PatchConverter::PrepareStep(PendingPatch& patch) {
  try {
    if (!patch.resultRead || !DigestIs(patch.sourceDigest, PatchedOldDigest(patch.digests)) ||
        !DigestIs(patch.resultDigest, PatchedNewDigest(patch.digests)))
      return;
    const Vak::CompressedFile::FirstInLine first;
    const char* path = patch.path.c_str();
    patch.prepared = PreparePatchedContent(patch.result, inputSubstituteName_, path, workingSubstituteName_, path,
                                           patch.old, patch.input.content, patch.store);
  } catch (...) {
    patch.prepared = false;
  }
  if (!patch.prepared) {
    patch.store = Vak::PreparedStore();
    return;
  }
  Hold(patch, patch.store.payload.size());
}


bool PatchConverter::DigestIs(const Vak::PString& digest, const std::string& expected) {
  return !digest.IsNull() && expected == digest.c_str();
}

Vak::PString PatchConverter::Digest(const FileBytes& bytes) {
  try {
    return BufferMD5Hex(bytes.data(), bytes.size());
  } catch (...) {
    return Vak::PString();  // taken again where it is needed
  }
}

const char* PatchConverter::StartPatch(PendingPatch& patch, int slot) {
  const PatchInput& input = patch.input;
  if (!input.opened) return ">>>> OPEN ERROR %s";
  const Vak::File::Path sourceWork = SlotPath(kSourceWork, slot);
  const Vak::File::Path differenceWork = SlotPath(kDifferenceWork, slot);
  const Vak::File::Path outputWork = SlotPath(kOutputWork, slot);
  if (!input.contentRead) return ">>>> READ ERROR %s";
  // From here the slot's work files are this patch's. The last patch's go
  // first: cutting a file the file system has placed on the disk makes the
  // write wait for that.
  {
    platform::PlainMutexLock hold(chainLock_);
    slotOwner_[static_cast<std::size_t>(slot)] = &patch;
    patch.slot = slot;
  }
  if (!RemoveFile(sourceWork) || !RemoveFile(differenceWork) || !RemoveFile(outputWork) ||
      !WritePlainFile(Vak::PString(), sourceWork, input.content.data(), input.content.size()))
    return ">>>> WRITE ERROR %s";
  // The source's digest is taken while the program runs (ChainLoop): the
  // work file holds exactly the bytes read, so they are not read back for it.
  patch.sourceWritten = true;
  if (!input.differenceRead) return ">>>> READ ERROR %s";
  if (!WritePlainFile(Vak::PString(), differenceWork, input.difference.data(), input.difference.size()))
    return ">>>> WRITE ERROR %s";

  Vak::File::Path program(programFolder_);
  program.AddPath("vpatchl-w32.exe");
  if (patch.program.Start({static_cast<const char*>(program), static_cast<const char*>(sourceWork),
                           static_cast<const char*>(differenceWork), static_cast<const char*>(outputWork)}) !=
      platform::Error::None)
    return ">>>> PATCH ERROR %s";
  return nullptr;
}

void PatchConverter::ReadPatchInput(const Vak::PString& substitute, const char* path, PatchInput& input,
                                    PreparedCopy& stored, bool difference) {
  input.opened = input.contentRead = input.differenceRead = false;
  input.digest = Vak::PString();
  // The stored bytes are read and checked for the copy at once, the content
  // kept: one read serves both. Bytes that do not pass are read the long way.
  stored.copy.piecesLater = true;
  stored.copy.content = &input.content;
  PrepareCopy(substitute, path, workingSubstituteName_, path, stored);
  CheckPreparedCopies({&stored});
  stored.copy.content = nullptr;
  const bool read = stored.checked;
  Vak::File source;
  Vak::File other;
  input.opened =
      (read || OpenIn(source, substitute, path)) && (!difference || OpenIn(other, secondSubstituteName_, path));
  if (!input.opened) return;
  input.contentRead = read || ReadWholeFile(source, input.content);
  if (!input.contentRead) return;
  // A changed file's digest is taken by its lane while its program runs.
  if (!difference) input.digest = BufferMD5Hex(input.content.data(), input.content.size());
  input.differenceRead = difference && ReadWholeFile(other, input.difference);
}

void PatchConverter::ReadAddedInput(AddedFile& add) {
  // A large one is only digested, a piece at a time; its store copies it.
  Vak::File file;
  add.large = OpenIn(file, secondSubstituteName_, add.path.c_str()) && file.Size() >= kDigestInPiecesFrom;
  if (!add.large) {
    ReadPatchInput(secondSubstituteName_, add.path.c_str(), add.input, add.prepared, false);
    return;
  }
  add.input.opened = true;
  add.input.contentRead = DigestInPieces(file, add.input.digest);
}

void PatchConverter::CollectPatch(PendingPatch& patch) {
  // A status that cannot be read counts as failure.
  patch.code = patch.program.Wait(platform::kInfinite) ? patch.program.ExitCode() : -1;
  if (patch.code != 0) return;
  // A file is read whole by a 32-bit size: a longer one would read cut.
  const Vak::File::Path output = SlotPath(kOutputWork, patch.slot);
  patch.resultTooLarge = PlainFileSize(output) > static_cast<int64_t>(kLargestArchiveFile);
  if (patch.resultTooLarge) return;
  Vak::File result;
  patch.resultRead = OpenIn(result, Vak::PString(), output) &&
                     ReadWholeFile(result, patch.result);
  if (!patch.resultRead) {
    patch.result = FileBytes();  // a short read leaves it sized
    return;
  }
  Hold(patch, patch.result.size());
  patch.resultDigest = Digest(patch.result);
}

bool PatchConverter::FinishPatch(PendingPatch& patch) {
  const char* path = patch.path.c_str();
  if (patch.failure && !patch.sourceWritten) {
    LeaveWork(patch, kAllLeft);
    Print(patch.failure, Shown(path).c_str());
    return false;
  }
  // Nothing is stored unless both digests are the recorded ones; one the
  // lane could not take is taken beside the coding of the changed pieces.
  const bool resultRead = patch.resultRead;
  Vak::PString& sourceDigest = patch.sourceDigest;
  Vak::PString& resultDigest = patch.resultDigest;
  const std::string expectedSource = PatchedOldDigest(patch.digests);
  const std::string expectedResult = PatchedNewDigest(patch.digests);
  const auto sourceOk = [&] { return DigestIs(sourceDigest, expectedSource); };
  const auto resultOk = [&] { return DigestIs(resultDigest, expectedResult); };
  bool stored = false;
  if (resultRead) {
    std::vector<std::function<void()>> beside;
    if (resultDigest.IsNull()) beside.push_back([&] { resultDigest = Digest(patch.result); });
    if (sourceDigest.IsNull()) beside.push_back([&] { sourceDigest = Digest(patch.input.content); });
    stored = CopyPatchedContent(patch.result, inputSubstituteName_, path, workingSubstituteName_, path, &patch.old,
                                &patch.input.content, beside, [&] { return sourceOk() && resultOk(); },
                                patch.prepared ? &patch.store : nullptr);
  }
  if (sourceDigest.IsNull()) sourceDigest = Digest(patch.input.content);
  if (resultRead && resultDigest.IsNull()) resultDigest = Digest(patch.result);

  // Patching another version of the file gives a wrong one: it is not
  // stored, and the work files stay as if the program had not run.
  if (!sourceOk()) {
    LeaveWork(patch, kSourceLeft);
    Print(">>>> MD5 ERROR %s", Shown(path).c_str());
    return false;
  }
  LeaveWork(patch, patch.failure || patch.code != 0 || !resultRead || !resultOk() || !stored ? kAllLeft : kNoneLeft);
  if (patch.failure) {
    Print(patch.failure, Shown(path).c_str());
    return false;
  }
  if (patch.code != 0) {
    Print(">>>> PATCH ERROR %s", Shown(path).c_str());
    Print(">>>> EXIT CODE:  %d", patch.code);
    return false;
  }
  if (patch.resultTooLarge) {
    PrintTooLarge(path);
    return false;
  }
  if (!resultRead || !resultOk()) {
    Print(">>>> MD5 ERROR %s", Shown(path).c_str());
    return false;
  }
  if (!stored) {
    Print(">>>> WRITE ERROR %s", Shown(path).c_str());
    return false;
  }
  Print("Patched %s", Shown(path).c_str());
  return true;
}

void PatchConverter::SettlePatch() {
  std::vector<PreparedCopy*> copies;
  std::vector<std::size_t> copyAt;  // each copy's place in the queue
  std::vector<std::function<void()>> reads;
  for (const auto& add : adds_)
    if (add->safe) reads.push_back([this, &add] { ReadAddedInput(*add); });
  for (std::size_t i = 0; i < queued_; ++i)
    if (queue_[i]->kind == QueuedCopy::kUnchanged && !queue_[i]->prepared.copy.inPieces) {
      copies.push_back(&queue_[i]->prepared);
      copyAt.push_back(i);
    }
  // A processor is left to the patch chain and its programs while it has
  // work: theirs is the longest run. Its reads' checks go before the batch's.
  std::size_t spare = 0;
  if (chainRunning_) {
    platform::PlainMutexLock hold(chainLock_);
    spare = !chain_.empty() && !chain_.back()->done ? 1 : 0;
  }
  const auto storeAdds = [&] {
    for (const auto& add : adds_)
      if (!FinishAdd(*add)) fileFailed_ = true;
    adds_.clear();
  };
  const auto settle = [&](QueuedCopy& copy) {
    const char* path = copy.path.c_str();
    switch (copy.kind) {
    case QueuedCopy::kUnchanged:
      if (FinishCopy(inputSubstituteName_, path, workingSubstituteName_, path, copy.prepared)) {
        Print("Unchanged %s", Shown(path).c_str());
      } else {
        Print(">>>> WRITE ERROR %s", Shown(path).c_str());
        fileFailed_ = true;
      }
      break;
    case QueuedCopy::kChanged:
      AwaitPatch(*copy.patch);
      if (!FinishPatch(*copy.patch)) fileFailed_ = true;
      // Its memory goes now; the program has ended.
      {
        platform::PlainMutexLock hold(chainLock_);
        chainHeld_ -= Held(*copy.patch);
        --chainUnstored_;
        copy.patch->input = PatchInput();
        copy.patch->old = PreparedCopy();
        copy.patch->result = FileBytes();
        copy.patch->store = Vak::PreparedStore();
      }
      chainWake_.NotifyAll();
      break;
    case QueuedCopy::kRemoved:
      Print("Removed %s", Shown(path).c_str());
      break;
    case QueuedCopy::kRefused:
      Print(">>>> PATH ERROR %s", Shown(path).c_str());
      fileFailed_ = true;
      break;
    }
  };
  // Checked files are stored, in walk order, while the rest are checked, and
  // so are patched ones once their lanes are done (the lanes coded them
  // ahead). A file whose bytes failed the check waits for the checks' end.
  std::size_t settled = 0;
  bool addsStored = false;
  const auto settleChecked = [&](std::size_t copy) {
    if (!addsStored) {
      for (const auto& add : adds_)
        if (add->safe && !add->prepared.checked) return false;
      storeAdds();
      addsStored = true;
    }
    for (; settled <= copyAt[copy]; ++settled) {
      QueuedCopy& queued = *queue_[settled];
      if (queued.kind == QueuedCopy::kUnchanged && !queued.prepared.checked) return false;
      if (queued.kind == QueuedCopy::kChanged) {
        // One still patching is tried again once the next file is checked.
        platform::PlainMutexLock hold(chainLock_);
        if (!queued.patch->done) return true;
      }
      settle(queued);
    }
    return true;
  };
  CheckPreparedCopies(copies, reads, &batchRoom_, spare, settleChecked);
  if (!addsStored) storeAdds();
  for (; settled < queued_; ++settled) settle(*queue_[settled]);
  queued_ = 0;
  queuedBytes_ = 0;
}

void PatchConverter::ReadList(const char* name, bool patched, PatchMap& map) {
  Vak::File list;
  if (!OpenIn(list, secondSubstituteName_, name)) return;
  FileBytes content;
  if (!ReadWholeFile(list, content)) return;
  ParsePatchList(reinterpret_cast<const char*>(content.data()), content.size(), patched, map);
}

void PatchConverter::QueueAdd(const std::string& path, const std::string& digest) {
  auto add = std::make_unique<AddedFile>();
  add->path = path;
  add->digest = digest;
  add->safe = IsSafeArchivePath(path.c_str());
  adds_.push_back(std::move(add));
}

bool PatchConverter::FinishAdd(const AddedFile& add) {
  const char* path = add.path.c_str();
  const PatchInput& input = add.input;
  if (!add.safe) {
    Print(">>>> PATH ERROR %s", Shown(path).c_str());
    return false;
  }
  if (!input.opened) {
    Print(">>>> OPEN ERROR %s", Shown(path).c_str());
    return false;
  }
  if (!input.contentRead) {
    Print(">>>> READ ERROR %s", Shown(path).c_str());
    return false;
  }
  if (add.digest != input.digest.c_str()) {
    Print(">>>> MD5 ERROR %s", Shown(path).c_str());
    return false;
  }
  const bool stored =
      add.large            ? CopyArchiveFile(secondSubstituteName_, path, workingSubstituteName_, path)
      : add.prepared.checked ? FinishCopy(secondSubstituteName_, path, workingSubstituteName_, path, add.prepared)
                             : WriteBufferToArchive(workingSubstituteName_, path, input.content.data(), input.content.size());
  if (!stored) {
    Print(">>>> WRITE ERROR %s", Shown(path).c_str());
    return false;
  }
  return true;
}

void PatchConverter::SwapArchives() {
  std::swap(inputArchivePath_, secondArchiveWorkingPath_);
  std::swap(inputSubstituteName_, secondSubstituteName_);
}

int PatchConverter::Run() {
  int result = 1;
  if (operation_ == kPatchApply) {
    ReadList(kAddedFilesList, false, added_);
    ReadList(kDeletedFilesList, false, deleted_);
    ReadList(kPatchedFilesList, true, patched_);
    // Added files are read and checked with the first files of the walk,
    // and stored before them.
    for (const auto& [path, digest] : added_) QueueAdd(path, digest);
    result = ConvertBase::Run();
    SettlePatch();
    // Every patch is stored: the chain's lanes end while the archive is
    // finished, not when they are waited for.
    QuitChain();
    for (const auto& entry : patched_) {
      if (patchedMet_.count(entry.first)) continue;
      Print(">>>> OPEN ERROR %s", Shown(entry.first.c_str()).c_str());
      fileFailed_ = true;
    }
    if (fileFailed_) result = 1;
  } else if (operation_ == kPatchDiff) {
    secondPass_ = false;
    result = ConvertBase::Run();
    if (!Settle()) result = 1;
    if (result == 0) {
      SwapArchives();
      secondPass_ = true;
      result = ConvertBase::Run();
      if (!Settle()) result = 1;
      SwapArchives();
    }
  } else {
    return 1;
  }
  return Finalise(result);
}

bool PatchConverter::WriteLists() {
  const struct {
    const char* name;
    const PatchMap& map;
  } lists[] = {{kAddedFilesList, added_}, {kDeletedFilesList, deleted_}, {kPatchedFilesList, patched_}};
  for (const auto& list : lists) {
    const std::string bytes = FormatPatchList(list.map);
    if (!WritePlainFile(workingSubstituteName_, list.name, reinterpret_cast<const uint8_t*>(bytes.data()),
                        bytes.size())) {
      Print("Unable to write \"%s\"", list.name);
      return false;
    }
  }
  return true;
}

bool PatchConverter::RestoreSecondArchive() {
  if (secondMounted_) Unmount(secondSubstituteName_);
  secondMounted_ = false;
  if (!secondRenamed_) return true;
  if (!Vak::File::Rename(secondArchiveWorkingPath_, secondArchivePath_)) {
    Print("Unable to rename \"%s\" to \"%s\"", static_cast<const char*>(secondArchiveWorkingPath_),
          static_cast<const char*>(secondArchivePath_));
    return false;
  }
  secondRenamed_ = false;
  return true;
}

bool PatchConverter::Abandon() {
  if (workingMounted_) {
    Unmount(workingSubstituteName_);
    workingMounted_ = false;
    if (!outputFolderCreated_ && !Vak::File::Unlink(workingArchivePath_))
      Print("Unable to delete \"%s\"", static_cast<const char*>(workingArchivePath_));
  }
  if (outputFolderCreated_) {
    if (!Vak::File::Prune(outputFolder_)) Print("Unable to delete \"%s\"", static_cast<const char*>(outputFolder_));
    outputFolderCreated_ = false;
  }
  return RestoreSecondArchive();
}

int PatchConverter::Finalise(int result) {
  if (!RestoreSecondArchive()) result = 1;
  if (result != 0) {
    Abandon();
    return 1;
  }
  if (operation_ == kPatchDiff) {
    if (!WriteLists()) {
      Abandon();
      return 1;
    }
    Unmount(workingSubstituteName_);
    workingMounted_ = false;
    Vak::File::Path target(workingArchivePath_);
    target.PrevDir();
    if (!Vak::File::Rename(workingArchivePath_, target)) {
      // The working folder keeps the only copy.
      Print("Unable to rename \"%s\" to \"%s\"", static_cast<const char*>(workingArchivePath_),
            static_cast<const char*>(target));
      outputFolderCreated_ = false;
      return 1;
    }
    outputFolderCreated_ = false;
    if (!Vak::File::Prune(outputFolder_)) {
      Print("Unable to delete \"%s\"", static_cast<const char*>(outputFolder_));
      return 1;
    }
    return 0;
  }
  // patchapply: the result replaces the input archive in one rename.
  ReleaseInputDatabase();
  Unmount(inputSubstituteName_);
  Unmount(workingSubstituteName_);
  workingMounted_ = false;
  // The old archive's blocks are freed after the process, not in the rename.
  platform::HoldBeforeReplacing(inputArchivePath_);
  if (!Vak::File::Rename(workingArchivePath_, inputArchivePath_)) {
    Print("Unable to rename \"%s\" to \"%s\"", static_cast<const char*>(workingArchivePath_),
          static_cast<const char*>(inputArchivePath_));
    if (!Vak::File::Unlink(workingArchivePath_))
      Print("Unable to delete \"%s\"", static_cast<const char*>(workingArchivePath_));
    return 1;
  }
  return 0;
}
