/*
 * Repair passes over the asset index, each taking the index lock exclusively. The per-record steps
 * (reload config, reread damaged, rebuild obsolete links, recompute dependency state) go through
 * OnRecord, which locks for one record only and returns false once `n` is past the last record, so
 * a loop over `n` stops at the first false. The obsolete-link pass clears both link tables at
 * record 0, so it must start there and run over every record in one go. A step that changes a
 * record marks the index dirty so the records are written out; the remaining functions purge
 * caches, rescan folders, reset station state and read or write settings under the same lock.
 */
#include "assetdb/VADRepair.h"

#include "Vak/Bexlorn/File.h"
#include "assetdb/AssetArchiveCache.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDatabase.h"
#include "assetdb/VADFolderScan.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADRecordConfig.h"
#include "assetdb/VADServices.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "content/ResultsLog.h"

using Vak::PString;
using Path = Vak::File::Path;

namespace {

bool HasFile(const PString& archive, const char* folder, const char* name) {
  Path path(folder);
  return path.AddPath(name) && FileExists(archive, path);
}

bool HasConfig(const PString& archive, const char* folder) {
  // An asset folder counts as present when it holds its config in either form, the chump file or
  // the text file.
  return HasFile(archive, folder, "config.chump") || HasFile(archive, folder, "config.txt");
}

// Runs `step` on record n under an exclusive lock; false past the last
// record.
template <typename Step>
bool OnRecord(uint32_t n, Step&& step) {
  VADLock lock;
  lock.AcquireExclusive();
  VADAssetInfo* record = gVadAssetIndex.RecordAt(n);
  if (!record) return false;
  step(*record);
  return true;
}

// The record's own steps; OnRecord holds the lock.

void ReloadConfig(VADAssetInfo& record, bool patcher) {
  // In patcher mode only built-in records are checked.
  if (patcher && !record.IsBuiltIn()) return;
  bool changed = false;
  if (record.HasArchiveLocation()) {
    const PString archive = record.archiveName;
    AssetArchiveHold hold(archive);
    if (!HasConfig(archive, record.archivePath)) {
      record.ClearArchiveLocation();
      changed = true;
    }
  }
  // A committed folder holds its config as text; only a folder without
  // either form has lost its asset.
  if (record.HasLocalFolder() && !HasConfig(PString(), record.GetLocalFolder())) {
    record.ClearLocalFolder();
    changed = true;
  }
  if (record.HasEditingFolder()) {
    const Path folder = record.GetEditingFolder();
    // An editing folder must both exist and hold a config, else the location is dropped.
    if (!Vak::File::Exists(folder).Ok() || !HasConfig(PString(), folder)) {
      record.ClearEditingFolder();
      changed = true;
    }
  }
  // The cached config is dropped only when some location was cleared.
  if (changed) {
    DropRecordConfig(record);
    gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  }
}

void RereadDamaged(VADAssetInfo& record, ResultsLog* log, bool patcher) REQUIRES(VADLock::IndexLock()) {
  // In patcher mode only built-in records with no local folder are reread.
  if (patcher && !(record.IsBuiltIn() && !record.HasLocalFolder())) return;
  const int32_t stamp = static_cast<int32_t>(record.ComputeContentHash());
  // A stamp that matches and is not zero means the record is undamaged. A zero stamp is always
  // treated as damaged: with stamp 0 and contentHash 0 the test fails and the record is reread.
  if (stamp != 0 && stamp == record.contentHash) return;
  if (stamp != record.contentHash) {
    record.contentHash = stamp;
    gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  }
  // The faulty flag is cleared first; it is set again below only if the config cannot be read or
  // applied.
  record.UpdateStateFlags(VADAssetInfo::kFaulty, 0);
  gVadAssetIndex.RaiseObsoleteGeneration();
  record.sizeOnDisk = -1;
  // A record with no location is neither read nor reported.
  if (!record.HasAnyLocation()) return;

  ACSChunkPtr config;
  // On success the index is refreshed from the config just read.
  if (ReadRecordConfig(record, config) && FillFromConfig(config, record, false)) {
    gVadAssetIndex.Refresh(record, true, &config);
  } else {
    record.UpdateStateFlags(0, VADAssetInfo::kFaulty);
    gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  }
  // Every record whose stamp changed is listed, read again or not.
  VADReportAsset(log, ResultsLog::kError, "$vadtask_repair_damaged", record.kuid);
}

void RebuildObsoleteLinks(VADAssetInfo& record, bool first) REQUIRES(VADLock::IndexLock()) {
  KuidTable& tableA = gVadAssetIndex.TableA();
  KuidTable& tableB = gVadAssetIndex.TableB();
  bool changed = false;
  if (first) {
    // On the first record the tables are emptied, and that alone counts as a change when they held
    // any links.
    changed = tableA.Count() != 0 || tableB.Count() != 0;
    tableA.Clear();
    tableB.Clear();
  }
  // After the clear each link entered is new, so a rebuilt table grows.
  const unsigned countA = tableA.Count(), countB = tableB.Count();
  gVadAssetIndex.AddObsoleteLinks(record);
  // A change in either count means this record added links.
  changed = changed || tableA.Count() != countA || tableB.Count() != countB;
  if (changed) gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
}

void RecomputeDependencyState(VADAssetInfo& record) REQUIRES(VADLock::IndexLock()) {
  // The dependency answers and their known bits are cleared so the two queries below work them out
  // again.
  record.UpdateStateFlags(VADAssetInfo::kMissingAnswer | VADAssetInfo::kMissingKnown |
                              VADAssetInfo::kFaultyDepsAnswer | VADAssetInfo::kFaultyDepsKnown,
                          0);
  record.HasMissingDependencies();
  record.HasFaultyDependencies();
}

} // namespace

void VADRepairPurge() {
  VADLock lock;
  lock.AcquireExclusive();
  Path libraries = GetDatabaseRootPath();
  // The libraries cache folder is deleted and made again empty.
  libraries.AddPath("cache/libraries");
  DeleteFileOrFolder(PString(), libraries);
  MakeFolderPath(PString(), libraries);
  if (VADNetworkService* network = GetVADServices().network) network->ProcessDownloadQueue();
  if (!gVadAssetIndex.globalData.IsNull()) {
    gVadAssetIndex.globalData.Release();
    // Written out, or the next start reads the released tree back.
    gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyGlobalData);
  }
  gVadAssetIndex.RaiseObsoleteGeneration();
}

uint32_t VADRecordCount() {
  VADLock lock;
  lock.AcquireExclusive();
  return gVadAssetIndex.RecordCount();
}

bool VADRepairReloadConfig(uint32_t n, bool patcher) {
  return OnRecord(n, [patcher](VADAssetInfo& record) { ReloadConfig(record, patcher); });
}

void VADRepairScanFolders(const std::atomic<uint8_t>* cancel, bool patcher) {
  VADLock lock;
  lock.AcquireExclusive();
  // The base and built-in archives are always scanned; local and editing folders are skipped in
  // patcher mode.
  for (const char* archive : {"base", "builtin\\1", "builtin\\2", "builtin\\3", "builtin\\4"})
    ScanArchive(archive, cancel);
  if (!patcher) {
    ScanLocalFolders(cancel);
    VADLocationSet known;
    // The locations already in the index are collected and passed to the editing-folder scan.
    gVadAssetIndex.CollectLocations(known);
    ScanFolder("editing", "", kScanEditing, known, cancel);
  }
  // The index is sorted by name once, after all the scans.
  gVadAssetIndex.SortByName();
}

bool VADRepairDamaged(uint32_t n, ResultsLog* log, bool patcher) {
  return OnRecord(n, [log, patcher](VADAssetInfo& record) REQUIRES(VADLock::IndexLock()) { RereadDamaged(record, log, patcher); });
}

bool VADRepairObsolete(uint32_t n) {
  return OnRecord(n, [n](VADAssetInfo& record) REQUIRES(VADLock::IndexLock()) { RebuildObsoleteLinks(record, n == 0); });
}

bool VADRepairDependencies(uint32_t n) { return OnRecord(n, RecomputeDependencyState); }

void VADRepairResetState() {
  VADLock lock;
  lock.AcquireExclusive();
  bool changed = false;
  for (VADAssetInfo* record : gVadAssetIndex.Records()) {
    // Only records carrying the download-station flag are changed, and the index is marked dirty
    // only if one was.
    if (!(record->Flags() & VADAssetInfo::kDownloadStation)) continue;
    record->UpdateFlags(VADAssetInfo::kDownloadStation, 0);
    changed = true;
  }
  if (changed) gVadAssetIndex.MarkDirty(VADAssetIndex::kDirtyRecords);
  if (VADNetworkService* network = GetVADServices().network) network->ResetStation();
}

void VADRepairSetFlag() {
  VADLock lock;
  lock.AcquireExclusive();
  // The flag is written only when it is not already zero.
  if (gVadAssetIndex.RebuiltFlag() != 0) gVadAssetIndex.SetRebuiltFlag(0);
}

bool VADSetSetting(const char* section, const char* key, const char* value, uint32_t lockFlags) {
  VADLock lock;
  // No setting is written when the lock cannot be taken with `lockFlags`.
  if (!lock.AcquireExclusive(lockFlags).IsHeld()) return false;
  SetSettingValue(section, key, value);
  return true;
}

bool VADIsIndexReady() {
  if (!VADIsDatabaseOpen()) return false;
  // A loaded index answers at once; otherwise readiness is whether a shared lock can be taken.
  if (VADIsIndexLoaded()) return true;
  VADLock lock;
  return lock.AcquireShared().IsHeld();
}

Vak::PString VADTryLocked(const char* section, const char* key) {
  // An index that is not ready gives an empty value.
  if (!VADIsIndexReady()) return {};
  VADLock lock;
  if (!lock.AcquireShared().IsHeld()) return {};
  return GetSettingValue(section, key);
}
