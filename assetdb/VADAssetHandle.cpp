/*
 * Implements a counted asset handle whose copies share one heap block holding the count and the
 * KUID; dropping the last reference frees the block. Each query takes the index lock and looks the
 * record up by KUID again, so a handle never keeps a record pointer. VADAssetPath chooses the
 * folder for a mode. VADOpenAsset checks the install state or the edit permission and, for edit,
 * copies the asset into a newly allocated editing folder. The two report helpers turn outcomes
 * into log lines.
 */
#include "assetdb/VADAssetHandle.h"

#include "assetdb/VADAssetFolders.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADRecordConfig.h"
#include "content/ACSChunk.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "content/ResultsLog.h"
#include "content/VelmarProperty.h"

using Vak::PString;
using Path = Vak::File::Path;

VADAssetHandle::VADAssetHandle(const KUID& kuid, Mode mode) : block_(new Block), mode_(mode) { block_->kuid = kuid; }

VADAssetHandle::VADAssetHandle(const VADAssetHandle& other) : block_(other.block_), mode_(other.mode_) {
  if (block_) block_->count.fetch_add(1);
}

// The count is raised before Reset so that self-assignment keeps the block: with a count of 1, a =
// a goes 1, 2, 1 instead of freeing it.
VADAssetHandle& VADAssetHandle::operator=(const VADAssetHandle& other) {
  Block* block = other.block_;
  if (block) block->count.fetch_add(1);
  Reset();
  block_ = block;
  mode_ = other.mode_;
  return *this;
}

VADAssetHandle::~VADAssetHandle() { Reset(); }

void VADAssetHandle::Reset() {
  // fetch_sub returns the old value, so only the holder that takes the count from 1 to 0 deletes.
  if (block_ && block_->count.fetch_sub(1) == 1) delete block_;
  block_ = nullptr;
}

int32_t VADAssetHandle::UseCount() const { return block_ ? block_->count.load() : 0; }

KUID VADAssetHandle::GetKUID() const { return block_ ? block_->kuid : KUID::Null(); }

VADAssetInfo* VADAssetHandle::FindRecord() const {
  return block_ ? gVadAssetIndex.Find(block_->kuid) : nullptr;
}

bool VADAssetHandle::IsValid() const {
  if (!block_) return false;
  // The lock lasts only for the look-up, so the answer can be stale as soon as it returns.
  VADLock lock;
  lock.AcquireShared();
  return FindRecord() != nullptr;
}

bool VADAssetPath(const VADAssetInfo& record, VADAssetHandle::Mode mode, Path& path) {
  // Cleared first so that every false return leaves an empty path.
  path = "";
  if (mode == VADAssetHandle::kEdit) {
    if (!record.HasEditingFolder()) return false;
    path = record.GetEditingFolder();
    return path.Length() > 0;
  }
  // In read mode a local folder wins over the archive location.
  if (record.HasLocalFolder()) {
    path = record.GetLocalFolder();
    return path.Length() > 0;
  }
  if (!record.HasArchiveLocation()) return false;
  // The archive file when there is one, else the folder of that name.
  path = GetDatabaseRootPath();
  Vak::AnsiString archive(record.archiveName.c_str());
  if (ArchiveFileExists(record.archiveName.c_str())) archive += ".va";
  // If either AddPath fails, the half-built path is emptied as well as reported false.
  if (!path.AddPath(archive) || !path.AddPath(record.archivePath)) {
    path = "";
    return false;
  }
  return true;
}

bool VADAssetHandle::GetPath(Path& path) const {
  path = "";
  if (!block_) return false;
  VADLock lock;
  lock.AcquireShared();
  const VADAssetInfo* record = FindRecord();
  return record && VADAssetPath(*record, mode_, path);
}

void VADReportAsset(ResultsLog* log, int32_t severity, const char* key, const KUID& kuid, const char* path) {
  if (!log) return;
  ACSChunkPtr parameters;
  parameters.MakeContainer();
  parameters.SetChildString(PString("asset_kuid"), kuid.ToConfigText().c_str());
  if (path) parameters.SetChildString(PString("file_path"), path);
  VelmarPropertyPtr property;
  property.Attach(new VelmarPropertyAssetID(PString("asset"), kuid.user, kuid.content, kuid.version));
  log->AddMessage(severity, property.Get(), key, parameters);
}

void VADReportPath(ResultsLog* log, int32_t severity, const char* key, const char* path) {
  if (!log) return;
  ACSChunkPtr parameters;
  parameters.MakeContainer();
  parameters.SetChildString(PString("file_path"), path);
  log->AddMessage(severity, nullptr, key, parameters);
}

// The hold's mode follows forEdit at run time, which the analysis cannot
// follow: it leaves this one alone.
VADAssetHandle VADOpenAsset(const KUID& kuid, bool forEdit, ResultsLog* log) NO_THREAD_SAFETY_ANALYSIS {
  VADLock lock;
  // The hold follows forEdit; only the edit branch changes the record and the dirty flags.
  lock.Acquire(forEdit);
  VADAssetInfo* record = gVadAssetIndex.Find(kuid);
  // An unknown KUID yields an invalid handle with no log message.
  if (!record) return VADAssetHandle();

  if (!forEdit) {
    if (!record->IsInstalled()) {
      VADReportAsset(log, ResultsLog::kError, "$vad_not_committed", kuid);
      return VADAssetHandle();
    }
    return VADAssetHandle(kuid, VADAssetHandle::kRead);
  }

  if (!(record->permissions & VADAssetInfo::kPermitEdit)) {
    VADReportAsset(log, ResultsLog::kError, "$vad_edit_perm", kuid);
    return VADAssetHandle();
  }
  // An asset already open for edit is reused without copying again.
  if (record->HasEditingFolder()) return VADAssetHandle(kuid, VADAssetHandle::kEdit);

  // The source is captured before AllocateEditingFolder changes the record. With neither a local
  // folder nor an archive, nothing is copied and the open still succeeds with an empty folder.
  PString sourceArchive;
  Path source;
  if (record->HasLocalFolder()) {
    source = record->GetLocalFolder();
  } else if (record->HasArchiveLocation()) {
    sourceArchive = record->archiveName;
    source = static_cast<const char*>(record->archivePath);
  }
  if (!AllocateEditingFolder(*record)) {
    VADReportAsset(log, ResultsLog::kError, "$vad_open_file_error", kuid);
    return VADAssetHandle();
  }
  if (source.Length() > 0) {
    ResultsLog scratch;
    // RewriteAssetFolder needs a log reference, so a local scratch log takes its messages when the
    // caller gave none.
    ResultsLog& results = log ? *log : scratch;
    if (!RewriteAssetFolder(sourceArchive, source, record->GetEditingFolder(), results, kRewriteCopyOnly)) {
      // The empty folder AllocateEditingFolder made goes with the field.
      DeleteFileOrFolder(PString(), record->GetEditingFolder());
      // The record goes back to having no editing folder, and the index is marked dirty so that
      // the change is saved.
      record->ClearEditingFolder();
      gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
      VerifyRecord(*record);
      VADReportAsset(log, ResultsLog::kError, "$vad_copy_file_error", kuid);
      return VADAssetHandle();
    }
  }
  VADReportAsset(log, ResultsLog::kResult, "$vad_log_openforedit_success", kuid);
  return VADAssetHandle(kuid, VADAssetHandle::kEdit);
}
