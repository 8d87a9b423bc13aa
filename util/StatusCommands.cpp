/*
 * Implements the status and validate commands and the DLS commands. DLS parse reads a content
 * package, installs every asset in it, and for each installed asset logs notes, writes a one-asset
 * .cdp and a thumbnail into the package's folder. DLS delete-all deletes every selected asset.
 * Status prints one line to standard output, while validate reports into the log under the asset's
 * property. Shared helpers escape text for the results, join KUID lists, and write files through a
 * ".part" file that replaces the target only once it is complete.
 */
#include "util/StatusCommands.h"

#include <cstdio>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/PString.h"
#include "assetdb/VADAssetEdit.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADAssetInfo.h"
#include "assetdb/VADAssetQueries.h"
#include "assetdb/VADFilters.h"
#include "assetdb/VADInstall.h"
#include "assetdb/VADLock.h"
#include "assetdb/VADRecordConfig.h"
#include "assetdb/VADThumbnails.h"
#include "cdp/ContentPackage.h"
#include "cdp/PackageFiles.h"
#include "content/FileHelpers.h"
#include "content/KUIDList.h"
#include "content/ResultsLog.h"
#include "util/AssetReports.h"

namespace {

using Vak::AnsiString;
using Vak::PString;

// Where the validation finds the asset's config: its local folder, else its
// folder inside an archive. False when it has neither.
bool ValidationPlace(const VADAssetHandle& handle, PString& archive, Vak::File::Path& folder) {
  // The shared lock is held for the whole function because the record pointer is read under it.
  VADLock lock;
  lock.AcquireShared();
  const VADAssetInfo* record = handle.FindRecord();
  if (!record) return false;
  // A local folder takes priority and an empty archive name marks it. A local folder with an empty
  // path counts as having no place.
  if (record->HasLocalFolder()) {
    archive = PString();
    folder = record->GetLocalFolder();
    return folder.Length() > 0;
  }
  if (!record->HasArchiveLocation()) return false;
  archive = record->archiveName;
  folder = static_cast<const char*>(record->archivePath);
  return true;
}

void AddNote(ResultsLog& log, const char* format, const char* text) {
  AnsiString line;
  line.Setf(format, text);
  log.AddMessage(ResultsLog::kNote, nullptr, line);
}

// Writes `target` through a temporary file beside it, which replaces the
// target only once `write` has made it whole.
template <typename Write>
bool ReplaceFile(const char* target, Write write) {
  // ".part" is appended to the full name, so "a.jpg" is written as "a.jpg.part".
  Vak::File::Path temporary(target);
  if (!temporary.Add(".part")) return false;
  // A leftover temporary from an earlier run is removed before writing starts.
  Vak::File::Unlink(temporary);
  if (write(static_cast<const char*>(temporary)) && Vak::File::Rename(temporary, target)) return true;
  // When the write or the rename fails, the temporary file is removed and false is returned.
  Vak::File::Unlink(temporary);
  return false;
}

// The asset's thumbnail as `target`: the extracted ".jpg" when there is one,
// else the package's own thumbnail.
void WriteThumbnail(const KUID& kuid, const ACSChunkPtr& packageThumbnail, const char* target) {
  Vak::File::Path found;
  Vak::String rootName;
  // Only a result of 1 that names a ".jpg" file is copied. Any other result falls through to the
  // package's thumbnail.
  if (VADExtractThumbnail(kuid, kThumbnailSize, found, rootName) == 1 && found.IsExt("jpg")) {
    ReplaceFile(target, [&](const char* temporary) {
      return CopyFileStream(PString(), found, PString(), temporary);
    });
    return;
  }
  // With no package thumbnail data, nothing is written. The save's error text is dropped, not
  // logged.
  if (packageThumbnail.IsNull() || packageThumbnail->GetDataSize() == 0) return;
  Vak::String error;
  SaveThumbnailFile(error, packageThumbnail, target);
}

void ReportAsset(const KUID& kuid, const ACSChunkPtr& packageThumbnail, const Vak::File::Path& outputFolder,
                 ResultsLog& log) {
  // The property stays pushed until the end of the function, so every message in between is tied
  // to this asset.
  VelmarPropertyPtr property = MakeAssetProperty(kuid);
  log.PushAssetProperty(property.Get());

  // Opening for edit and committing at once commits the edit that the install left open.
  VADAssetHandle handle = VADOpenAsset(kuid, true, &log);
  bool kept = false;
  VADCommitAssetEdits(handle, 0, &log, kept);
  CommandStatus(kuid, log);
  CommandValidate(kuid, log);

  VADAssetStatus status;
  VADGetAssetStatus(kuid, status, 255);
  AddNote(log, "Name: %s", EscapeResultText(VADGetAssetName(kuid)));
  AddNote(log, "Description: %s", EscapeResultText(VADGetAssetDescription(kuid)));
  AnsiString build;
  // The build is printed with one decimal; for example, 3.5 gives "Velmar-build: 3.5".
  build.Setf("Velmar-build: %.1f", static_cast<double>(status.build));
  log.AddMessage(ResultsLog::kNote, nullptr, build);
  KUIDList dependencies;
  VADGetDependencies(kuid, dependencies);
  AddNote(log, "Dependencies: %s", FormatKUIDList(dependencies));
  KUIDList obsoleted;
  VADGetObsoletedKuids(kuid, obsoleted);
  AddNote(log, "Obsoletes: %s", FormatKUIDList(obsoleted));

  const AnsiString spaced = kuid.ToSpacedText();
  Vak::File::Path target(outputFolder);
  target.AddPath(spaced);
  target.Add(".cdp");
  WriteAssetToCDP(kuid, target, log);
  // The extension is swapped, so the .cdp and the .jpg share the spaced KUID name.
  target.SetExt("jpg");
  WriteThumbnail(kuid, packageThumbnail, target);

  const ACSChunkPtr config = VADGetAssetConfig(kuid);
  AddNote(log, "kind: %s", config.GetChildString(PString("kind")).c_str());
  // A config without an alias prints the null KUID's text.
  const KUID alias = config.GetChildKUID(PString("alias"), KUID::Null());
  AddNote(log, "alias-kuid: %s", alias.ToConfigText().c_str());
  AddNote(log, "category-region: %s", EscapeResultText(VADGetAssetRegionList(kuid)));
  AddNote(log, "category-era: %s", EscapeResultText(VADGetAssetEraList(kuid)));
  AddNote(log, "category-class: %s", EscapeResultText(config.GetChildString(PString("category-class")).c_str()));

  log.PopAssetProperty();
}

} // namespace

bool CommandStatus(const KUID& kuid, ResultsLog& log) {
  VADAssetStatus status;
  if (!VADGetAssetStatus(kuid, status, 255)) {
    AddAssetError(log, "Unknown AssetID.", kuid);
    return false;
  }
  const AnsiString letters =
      VADStatusLetters(status, VADIsAssetLocallyModified(kuid), VADHasMissingDependencies(kuid, 0), VADAssetHasErrors(kuid));
  // This is printed directly, not logged: "+ kuid : letters : text0 : name".
  std::printf("+ %s : %s : %s : %s\n", kuid.ToConfigText().c_str(), static_cast<const char*>(letters),
              static_cast<const char*>(status.text0), static_cast<const char*>(status.name));
  return true;
}

bool CommandValidate(const KUID& kuid, ResultsLog& log) {
  VADAssetStatus status;
  if (!VADGetAssetStatus(kuid, status, 0)) {
    AddAssetError(log, "Unknown AssetID.", kuid);
    return false;
  }
  // The count taken here lets "Asset is not local." be added only when nothing before it reported
  // an error.
  const int32_t errors = log.GetErrorCount();
  const VADAssetHandle handle = VADOpenAsset(kuid, false, &log);
  Vak::File::Path path;
  PString archive;
  Vak::File::Path folder;
  if (!handle.IsValid() || !handle.GetPath(path) || !ValidationPlace(handle, archive, folder)) {
    // A known asset the open refused has said why; one with no files here
    // has not.
    if (log.GetErrorCount() == errors) AddAssetError(log, "Asset is not local.", kuid);
    return false;
  }
  VelmarPropertyPtr property = MakeAssetProperty(kuid);
  log.PushAssetProperty(property.Get());
  VADValidateAsset(archive, folder, log);
  log.PopAssetProperty();
  return true;
}

bool CommandDLSParse(const char* path, ResultsLog& log) {
  VADLock lock;
  // The exclusive lock covers reading, every install and every report.
  lock.AcquireExclusive();
  const int32_t errorsBefore = log.GetErrorCount();
  ContentPackage package;
  Vak::String error;
  package.Read(error, "", path);
  // Failure is judged by the error text alone.
  if (error.Size() > 0) {
    ACSChunkPtr parameters;
    parameters.SetChildString(PString("file_path"), path);
    log.AddMessage(ResultsLog::kError, nullptr, "$vad_unreadable_cdp", parameters);
    return false;
  }
  const ACSChunkPtr packageThumbnail = package.GetChild(PString("thumbnail"));

  KUIDList installed;
  for (int i = 0; i < package.GetAssetCount(); ++i) {
    ContentPackageItem item = package.GetAsset(i);
    bool kept = false;
    // A KUID installed twice is kept once, so it is reported and reverted once.
    AddKUIDUnique(VADInstallAsset(item, &log, 0, kept, nullptr), installed);
  }

  // Any error added during the installs aborts the whole package, and the installs that succeeded
  // are reverted too.
  if (log.GetErrorCount() > errorsBefore) {
    // Every install left its asset open for edit: a new asset exists only
    // there, so it is reverted through an edit handle, which copies nothing.
    for (const KUID& kuid : installed) VADRevertAsset(VADOpenAsset(kuid, true, nullptr), nullptr);
    log.AddMessage(ResultsLog::kError, nullptr, "Aborted processing");
    return false;
  }

  // The reports' .cdp and .jpg files go into the folder that holds the package.
  Vak::File::Path outputFolder(path);
  outputFolder.DelName(true);
  for (const KUID& kuid : installed) ReportAsset(kuid, packageThumbnail, outputFolder, log);
  return true;
}

bool CommandDLSDeleteAll(ResultsLog&) {
  KUIDList local;
  VADSelectAssets(VADFilterElementBool(0), local);
  // Delete results are ignored; the command always returns true.
  for (const KUID& kuid : local) VADDeleteAsset(kuid, true, nullptr);
  return true;
}

// Each CR, LF, CRLF or LFCR becomes the two characters "\n", and a backslash is doubled. For
// example, a CR LF pair between "a" and "b" becomes one "\n". A lone CR followed by another CR
// yields two escapes. A null pointer gives empty text.
AnsiString EscapeResultText(const char* text) {
  AnsiString out;
  if (!text) return out;
  for (const char* p = text; *p; ++p) {
    const char c = *p;
    if (c == '\r' || c == '\n') {
      out += "\\n";
      const char pair = c == '\r' ? '\n' : '\r';
      if (p[1] == pair) ++p;
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      const char one[2] = {c, 0};
      out += one;
    }
  }
  return out;
}

// Joins the KUIDs with ", "; an empty list gives empty text.
AnsiString FormatKUIDList(const KUIDList& list) {
  AnsiString out;
  bool first = true;
  for (const KUID& kuid : list) {
    if (!first) out += ", ";
    out += kuid.ToConfigText().c_str();
    first = false;
  }
  return out;
}

void WriteAssetToCDP(const KUID& kuid, const char* path, ResultsLog& log) {
  ContentPackageItem item = VADReadAssetForPackage(kuid, &log, 3);
  item.UpdateDSID();
  ContentPackage package;
  Vak::String error;
  // Write is skipped when AddAsset fails, and the error text from either step is logged.
  if (package.AddAsset(error, item)) package.Write(error, path);
  if (error.Size() == 0) return;
  AnsiString line;
  line.Setf("Unable to write asset to CDP: %s", static_cast<const char*>(error));
  log.AddMessage(ResultsLog::kError, nullptr, line);
}

bool SaveThumbnailFile(Vak::String& error, const ACSChunkPtr& data, const char* path) {
  // Error text passed in already set makes this return false without writing, so callers pass an
  // empty string. Success needs the write to return true and the error text to stay empty.
  if (error.Size() > 0) return false;
  const bool written = ReplaceFile(path, [&](const char* temporary) {
    return WritePackageFile(error, data, temporary, PString()) && error.Size() == 0;
  });
  return written && error.Size() == 0;
}
