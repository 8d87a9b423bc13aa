#include "util/CommandDispatcher.h"

#include <cstdio>
#include <string>
#include <vector>

#include "Vak/Bexlorn/CodePage.h"
#include "Vak/Bexlorn/File.h"
#include "assetdb/KuidBaseFile.h"
#include "assetdb/VADAssetEdit.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADAssetQueries.h"
#include "assetdb/VADFilters.h"
#include "assetdb/VADInstall.h"
#include "assetdb/VADKeywords.h"
#include "assetdb/VADRepair.h"
#include "assetdb/VADTask.h"
#include "cdp/ContentPackage.h"
#include "cdp/PackageFiles.h"
#include "cdp/PackageKeys.h"
#include "cdp/PackageWriter.h"
#include "content/AppGlobals.h"
#include "content/FileHelpers.h"
#include "content/ResultsLog.h"
#include "gscompiler/Driver.h"
#include "gscompiler/ScriptFile.h"
#include "platform/os/Error.h"
#include "util/AssetReports.h"
#include "util/ConsistImport.h"
#include "util/EngineContext.h"
#include "util/PackageExport.h"
#include "util/RepairTask.h"
#include "util/StatusCommands.h"

namespace {

using Vak::PString;

std::string gStartDirectory;

std::string Lower(const char* text) { return Vak::CodePage::AsciiLowered(text ? text : ""); }

// A path as typed, a relative one joined to the folder it is taken from (the
// working folder, which start-up makes the program's), so that a message
// names the very place looked at.
std::string PathLookedAt(const char* typed) {
  if (!typed || !*typed || IsAbsolutePath(typed)) return typed ? typed : "";
  Vak::File::Path folder;
  Vak::File::GetCwd(folder);
  folder.AddPath(typed);
  folder.ReplaceBackSlashes();
  return static_cast<const char*>(folder);
}

// One command line as the handlers see it.
struct Command {
  ResultsLog& log;
  int argc;
  char** argv;
  // The second argument, lower-cased; empty when missing.
  std::string parameter;

  bool HasParameter() const { return !parameter.empty(); }
  // The parameter as a path, as typed: the platform layer finds it without
  // regard to case, and a message shows the user's own text.
  std::string PathParameter() const { return PathLookedAt(Raw(2)); }
  const char* Raw(int index) const { return index < argc && argv[index] ? argv[index] : ""; }
  void Error(const char* text) const { log.AddMessage(ResultsLog::kError, nullptr, text); }
  KUID ParameterKuid() const { return KUID::Parse(parameter.c_str(), true); }
};

// Why a file could not be written, as the interface-text key `key` with the
// ending that names the cause, or `key` alone for a cause without words.
std::string NotWrittenKey(const char* key, platform::Error cause) {
  switch (cause) {
    case platform::Error::NotFound:
    case platform::Error::PathNotFound:
    case platform::Error::NotFolder: return std::string(key) + "_no_folder";
    case platform::Error::AccessDenied: return std::string(key) + "_access";
    case platform::Error::DiskFull: return std::string(key) + "_disk_full";
    default: return key;
  }
}

// Why createcdp wrote no package.
void ReportPackageNotWritten(ResultsLog& log, const std::string& path, PackageWriteFailure failure,
                             const std::string& file, platform::Error cause, const PackageLimits& limits) {
  ACSChunkPtr parameters;
  parameters.SetChildString(Vak::PString("file_path"), path.c_str());
  std::string key = NotWrittenKey("$vad_cdp_not_written", cause);
  if (failure == PackageWriteFailure::kTooLarge) {
    key = "$vad_cdp_not_written_over_limit";
    parameters.SetChildString(Vak::PString("limit"), std::to_string(limits.packageBytes).c_str());
  } else if (failure == PackageWriteFailure::kFileChanged || failure == PackageWriteFailure::kFileRead) {
    key = failure == PackageWriteFailure::kFileChanged ? "$vad_cdp_not_written_file_changed"
                                                        : "$vad_cdp_not_written_file_unread";
    parameters.SetChildString(Vak::PString("file_name"), file.c_str());
  }
  log.AddMessage(ResultsLog::kError, nullptr, key.c_str(), parameters);
}

// The error lines of `from`, added to `to`.
void AddErrorsOf(const ResultsLog& from, ResultsLog& to) {
  from.Lock();
  for (const ResultsLog::Line& line : from.GetLines())
    if (line.severity == ResultsLog::kError) to.AddMessage(line.severity, line.property.Get(), line.text);
  from.Unlock();
}

// Each handler answers true on failure, as RunCommand does.
using Handler = bool (*)(Command& command);

// Changes to a folder for the life of the object and back afterwards.
class FolderChange {
public:
  explicit FolderChange(const char* folder) {
    Vak::File::GetCwd(saved_);
    Vak::File::ChDir(folder);
  }
  ~FolderChange() { Vak::File::ChDir(saved_); }
  FolderChange(const FolderChange&) = delete;
  FolderChange& operator=(const FolderChange&) = delete;

private:
  Vak::File::Path saved_;
};

// True, after the line edit and status give, when the index has no record
// of the KUID; else `status` holds the record's state.
bool UnknownAsset(Command& command, const KUID& kuid, VADAssetStatus& status) {
  if (VADGetAssetStatus(kuid, status, 0)) return false;
  AddAssetError(command.log, "Unknown AssetID.", kuid);
  return true;
}
bool UnknownAsset(Command& command, const KUID& kuid) {
  VADAssetStatus status;
  return UnknownAsset(command, kuid, status);
}

bool Version(Command&) {
  std::printf("Build %d\n", kVelmarUtilBuild);
  return false;
}

bool Echo(Command& command) {
  for (int i = 2; i < command.argc; ++i) std::printf("%s ", command.Raw(i));
  std::printf("\n");
  return false;
}

bool SetLanguage(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing input langauge id parameter.");
    return true;
  }
  static const char* const kCodes[] = {"us", "uk", "cn", "cz", "nl", "fr", "de", "it", "kr", "pl", "ru", "es", "hu"};
  for (const char* code : kCodes) {
    if (command.parameter != code) continue;
    // A code the index did not take is not set.
    if (VADSetSetting("internet", "language", code, 0)) return false;
    command.log.AddMessage(ResultsLog::kError, nullptr, "$vad_language_not_stored");
    return true;
  }
  command.Error("Unknown language code.");
  return true;
}

bool InstallCdp(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing input filepath parameter.");
    return true;
  }
  bool kept = false;
  const std::string path = command.PathParameter();
  const int32_t errors = command.log.GetErrorCount();
  if (VADInstallFromCDP(path.c_str(), &command.log, kVADInstallCommit, kept, nullptr) != 0) return false;
  // Assets that could not be installed have said why; a package of none
  // has not.
  if (command.log.GetErrorCount() == errors)
    VADReportPath(&command.log, ResultsLog::kError, "$vad_package_holds_no_asset", path.c_str());
  return true;
}

bool InstallFromPath(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing input path parameter.");
    return true;
  }
  const std::string path = command.PathParameter();
  if (!Vak::File::Exists(path.c_str()).Ok()) {
    VADReportPath(&command.log, ResultsLog::kError, "$vad_invalid_input_path", path.c_str());
    return true;
  }
  bool kept = false;
  const int32_t errors = command.log.GetErrorCount();
  const int32_t warnings = command.log.GetWarningCount();
  if (VADInstallFromPath(path.c_str(), &command.log, 0, kept, nullptr) != 0) return false;
  // An asset that could not be installed has said why; a walk that met no
  // config says nothing.
  if (command.log.GetErrorCount() == errors && command.log.GetWarningCount() == warnings)
    VADReportPath(&command.log, ResultsLog::kError, "$vad_no_asset_at", path.c_str());
  return true;
}

bool ImportConsistList(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing input path parameter.");
    return true;
  }
  return !ImportConsists(command.log, command.PathParameter().c_str());
}

bool Edit(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  const KUID kuid = command.ParameterKuid();
  const int32_t errors = command.log.GetErrorCount();
  const VADAssetHandle handle = VADOpenAsset(kuid, true, &command.log);
  Vak::File::Path folder;
  if (!handle.IsValid() || !handle.GetPath(folder)) {
    // An asset the index knows has said why it could not be opened.
    if (command.log.GetErrorCount() == errors) AddAssetError(command.log, "Unknown AssetID.", kuid);
    return true;
  }
  VADNoteFolderChanged();
  folder.ReplaceBackSlashes();
  std::printf("+ %s : %s\n", kuid.ToConfigText().c_str(), static_cast<const char*>(folder));
  return false;
}

bool PrintConfig(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  const KUID kuid = command.ParameterKuid();
  const ACSChunkPtr config = VADGetAssetConfig(kuid);
  if (config.IsNull()) {
    AddAssetError(command.log, "Asset is not local.", kuid);
    return true;
  }
  const PString text = kuid.ToConfigText();
  std::printf("+ Start of %s dump\n", text.c_str());
  std::fflush(stdout);
  config.DumpToConsole();
  std::printf("+ End of %s dump\n", text.c_str());
  return false;
}

bool Compile(Command& command) {
  FolderChange change(GetStartDirectory());
  if (!command.HasParameter()) {
    command.Error("Invalid file path.");
    return true;
  }
  static char empty[] = "";
  command.argv[1] = empty;
  GSCompiler::CompileReport report;
  if (GSCompiler::RunCommandLine(command.argc, command.argv, &report) == 0) return false;
  // The compiler's own messages may have gone to a log only, or nowhere.
  ACSChunkPtr parameters;
  parameters.MakeContainer();
  parameters.SetChildString(PString("file_path"), report.source.c_str());
  std::string key;
  switch (report.failure) {
    case GSCompiler::CompileFailure::kNone:
    case GSCompiler::CompileFailure::kNoSource: break;
    case GSCompiler::CompileFailure::kScriptErrors:
      key = "$cm_compile_errors";
      parameters.SetChildString(PString("error_count"), std::to_string(report.errors).c_str());
      break;
    case GSCompiler::CompileFailure::kCodeGeneration:
      key = report.detail.empty() ? "$cm_compile_code_error" : "$cm_compile_stopped";
      parameters.SetChildString(PString("reason"), report.detail.c_str());
      break;
    case GSCompiler::CompileFailure::kPastLimits: key = "$cm_compile_past_limits"; break;
    case GSCompiler::CompileFailure::kOutputFile:
      key = NotWrittenKey("$cm_compile_output_error", report.writeCause);
      parameters.SetChildString(PString("file_path"), report.library.c_str());
      break;
  }
  if (!key.empty()) command.log.AddMessage(ResultsLog::kError, nullptr, key.c_str(), parameters);
  else command.Error("Invalid file path.");
  return true;
}

bool Encrypt(Command& command) {
  FolderChange change(GetStartDirectory());
  Vak::File::Path output(command.parameter.c_str());
  const bool usable = command.HasParameter() && output.IsExt("gs") && output.SetExt("gse");
  if (!usable) {
    command.Error("Invalid file path.");
    return true;
  }
  ScriptFile script;
  // A script that could not be written is not done either.
  const bool done = script.Load("", command.PathParameter().c_str()) && script.Save("", output);
  script.Clear();
  if (!done) command.Error("Invalid file path.");
  return !done;
}

bool Commit(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  const KUID kuid = command.ParameterKuid();
  if (UnknownAsset(command, kuid)) return true;
  VADAssetHandle handle = VADOpenAsset(kuid, true, &command.log);
  bool kept = false;
  return !VADCommitAssetEdits(handle, 0, &command.log, kept);
}

bool Revert(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  const KUID kuid = command.ParameterKuid();
  VADAssetStatus status;
  if (UnknownAsset(command, kuid, status)) return true;
  const VADAssetHandle handle = VADOpenAsset(kuid, false, &command.log);
  if (!handle.IsValid()) return true;  // the open said why
  if (!(status.detail & VADAssetStatus::kOpenForEdit)) {
    VADReportAsset(&command.log, ResultsLog::kError, "$vad_revert_not_open_for_edit", kuid);
    return true;
  }
  if (VADRevertAsset(handle, nullptr)) {
    VADNoteFolderChanged();
    return false;
  }
  VADReportAsset(&command.log, ResultsLog::kError, "$vad_revert_file_error", kuid);
  return true;
}

bool Delete(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  if (UnknownAsset(command, command.ParameterKuid())) return true;
  // Its success goes unreported, why it failed does not.
  ResultsLog reasons;
  if (VADDeleteAsset(command.ParameterKuid(), true, &reasons)) return false;
  AddErrorsOf(reasons, command.log);
  return true;
}

bool GenerateKuid(Command& command) {
  const KUID kuid = VADGenerateKuid(&command.log);
  if (kuid.IsNull()) return true;
  std::printf("<KUID2:%d:%d:%d>\n", kuid.user, kuid.content, kuid.version);
  return false;
}

bool CompressTexture(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  Vak::File::Path folder(command.PathParameter().c_str());
  if (!IsAbsolutePath(command.Raw(2))) folder.Normalize();
  return VADConvertTextures(PString(), folder, command.log) != 2;
}

bool Authors(Command&) {
  VADSearchCriteria criteria;
  criteria.State(1) = VADSearchCriteria::kMust;
  criteria.State(2) = VADSearchCriteria::kMust;
  criteria.State(9) = VADSearchCriteria::kMust;
  KUIDList found;
  VADSearchAssets(criteria, found);
  std::vector<std::string> names;
  for (const KUID& kuid : found) {
    VADAssetStatus status;
    if (!VADGetAssetStatus(kuid, status, 255)) continue;
    PString name;
    if (!VADGetAuthorName(status.userId, name)) continue;
    const std::string text(name.c_str());
    bool seen = false;
    for (const std::string& known : names) seen = seen || known == text;
    if (!seen) names.push_back(text);
  }
  for (const std::string& name : names) std::printf("%s\n", name.c_str());
  return false;
}

bool SearchByCategory(Command& command) {
  VADSearchCriteria criteria;
  std::string list = command.parameter;
  criteria.State(1) = VADSearchCriteria::kMust;
  if (command.parameter == "-a") {
    list = command.Raw(3);
    if (list.empty()) {
      command.Error("Missing category parameter.");
      return true;
    }
    criteria.State(1) = VADSearchCriteria::kAny;
  }
  for (char& c : list)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  criteria.categories = list.c_str();
  KUIDList found;
  VADSearchAssets(criteria, found);
  if (found.Count() == 0) {
    command.log.AddMessage(ResultsLog::kError, nullptr, "$vad_search_no_match");
    return true;
  }
  std::printf("+ %d : assets matching the specified criteria\n", static_cast<int>(found.Count()));
  int i = 0;
  for (const KUID& kuid : found) std::printf("+ #%d : %s\n", i++, kuid.ToConfigText().c_str());
  return false;
}

bool CreateCdp(Command& command) {
  const char* output = command.Raw(2);
  if (!*output) {
    command.Error("Missing output path parameter.");
    return true;
  }
  if (!Vak::File::Path(output).IsExt("cdp")) {
    command.Error("The output filename must have a .cdp extension.");
    return true;
  }
  // A package of nothing would install nothing.
  if (command.argc <= 3) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  // Every asset is looked at before the package is begun.
  std::vector<KUID> kuids;
  for (int i = 3; i < command.argc; ++i) {
    const KUID kuid = KUID::Parse(command.Raw(i), false);
    if (kuid.IsNull()) {
      command.Error("Invalid AssetID.");
      return true;
    }
    // Installed is enough: an asset held only in an archive has no local
    // folder, and one that cannot be read fails below.
    VADAssetStatus status;
    if (!VADGetAssetStatus(kuid, status, 255) || !(status.state & VADAssetStatus::kInstalled)) {
      AddAssetError(command.log, "Asset is not local.", kuid);
      return true;
    }
    // Held only in the editing folder or not, an open asset is exported once
    // its edits are committed or reverted.
    if (status.detail & VADAssetStatus::kOpenForEdit) {
      VADReportAsset(&command.log, ResultsLog::kError, "$vad_already_open_for_edit", kuid);
      return true;
    }
    kuids.push_back(kuid);
  }
  // Large files stay on disk until the package is written; the rest are
  // read as they are and coded on helper threads while the next are read:
  // the same bytes as reading each asset compressed.
  PackageStreamedFiles streamed;
  AssetPackageFeed feed(command.log, kuids, streamed, PathLookedAt(output));
  platform::Error cause = platform::Error::None;
  PackageWriteFailure failure = PackageWriteFailure::kNone;
  std::string file;
  if (WriteFedPackage(feed, output, streamed, failure, file, &cause)) return false;
  // A failed item has said why.
  if (failure != PackageWriteFailure::kItem)
    ReportPackageNotWritten(command.log, PathLookedAt(output), failure, file, cause, streamed.Limits());
  return true;
}

bool BackupKeywords(Command& command) {
  const std::string name = command.HasParameter() ? command.parameter : "KeywordsBackup.dat";
  // An absolute name is taken as it is, a relative one from the program's
  // folder.
  Vak::File::Path folder;
  if (!IsAbsolutePath(name.c_str())) Vak::File::GetCwd(folder);
  if (VADBackupKeywords(folder, name.c_str(), "txt")) return false;
  Vak::File::Path file = folder;
  file.AddPath(name.c_str());
  file.ReplaceBackSlashes();
  VADReportPath(&command.log, ResultsLog::kError, "$vad_keywords_backup_unwritten", file);
  return true;
}

bool ImportKeywords(Command& command) {
  const Vak::File::Path root = GetDatabaseRootPath();
  if (VADImportKeywords(root, "KeywordsDump.dat", "txt")) return false;
  Vak::File::Path file = root;
  file.AddPath("KeywordsDump.dat");
  file.ReplaceBackSlashes();
  VADReportPath(&command.log, ResultsLog::kError, "$vad_keywords_unreadable", file);
  return true;
}

bool Status(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  return !CommandStatus(command.ParameterKuid(), command.log);
}

bool Validate(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing AssetID parameter.");
    return true;
  }
  return !CommandValidate(command.ParameterKuid(), command.log);
}

bool DLSParse(Command& command) {
  if (!command.HasParameter()) {
    command.Error("Missing CDP filepath.");
    return true;
  }
  return !CommandDLSParse(command.PathParameter().c_str(), command.log);
}

bool DLSDeleteAll(Command& command) { return !CommandDLSDeleteAll(command.log); }

bool RepairDatabase(Command& command) { return !RunRepairDatabase(command.parameter.c_str(), command.log); }

struct Row {
  const char* word;
  Handler handler;
  CommandChanges changes = CommandChanges::kNothing;
  // Reads the asset folders only: a batch keeps folder listings across a
  // run of such commands.
  bool readsFoldersOnly = false;
};

constexpr CommandChanges kFolders = CommandChanges::kFolders;
constexpr CommandChanges kIndex = CommandChanges::kIndex;

constexpr Row kCommands[] = {
    {"version", Version},
    {"echo", Echo},
    {"setlanguage", SetLanguage, kIndex},
    {"installcdp", InstallCdp, kFolders},
    {"installfrompath", InstallFromPath, kFolders},
    {"importconsists", ImportConsistList, kFolders},
    {"edit", Edit, kFolders},
    {"printconfig", PrintConfig},
    {"compile", Compile},
    {"encrypt", Encrypt},
    {"commit", Commit, kFolders},
    {"revert", Revert, kFolders},
    {"delete", Delete, kFolders},
    {"generatekuid", GenerateKuid},
    {"compresstexture", CompressTexture},
    {"authors", Authors},
    {"searchbycategory", SearchByCategory},
    {"createcdp", CreateCdp},
    {"backupkeywords", BackupKeywords},
    {"importkeywords", ImportKeywords, kIndex},
    {"status", Status},
    {"validate", Validate, CommandChanges::kNothing, true},
    {"dlsparse", DLSParse, kFolders},
    {"dlsdeleteall", DLSDeleteAll, kIndex},
    {"repairdatabase", RepairDatabase, kIndex},
};

} // namespace

void SetStartDirectory(const char* folder) { gStartDirectory = folder ? folder : ""; }
const char* GetStartDirectory() { return gStartDirectory.c_str(); }

bool CommandReadsFoldersOnly(const char* word) {
  const PString lowered(Lower(word).c_str());
  for (const Row& row : kCommands)
    if (lowered == PString(row.word)) return row.readsFoldersOnly;
  return false;
}

CommandChanges CommandChangesOf(const char* word) {
  const PString lowered(Lower(word).c_str());
  for (const Row& row : kCommands)
    if (lowered == PString(row.word)) return row.changes;
  return CommandChanges::kNothing;
}

bool RunCommand(ResultsLog& log, EngineContext&, int argc, char** argv) {
  const PString word(Lower(argc > 1 ? argv[1] : "").c_str());
  Command command{log, argc, argv, argc > 2 ? Lower(argv[2]) : std::string()};
  // Once per run, before any command could want a KUID.
  KuidBaseFile::ReportDamage(&log);
  for (const Row& row : kCommands)
    if (word == PString(row.word)) return row.handler(command);
  command.Error("Invalid argument, please check the help for the list of valid argument\n");
  return true;
}
