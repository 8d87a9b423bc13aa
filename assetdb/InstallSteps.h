#pragma once
// The steps of an install that both the install's own thread and the
// pipeline that runs them on writer threads take (VADInstall, InstallPipeline).
#include <cstdint>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/PString.h"
#include "assetdb/VADAssetHandle.h"
#include "assetdb/VADLock.h"
#include "content/ACSChunkPtr.h"
#include "content/KUID.h"

class ResultsLog;
class VADInstallPrompt;

namespace install_steps {

const Vak::PString& KuidTag();
bool Cancelled(const VADInstallPrompt* prompt);
// The display name a new record starts with; the record is read from its
// config once the files are in place.
Vak::PString ConfigName(const ACSChunkPtr& config);
// Whether the files put an entry of the config's name, in any case, at the
// top of the folder: the config written there replaces it.
bool FilesHold(const ACSChunkPtr& files, const char* configName);
// The install times of an asset whose files are in place.
bool Installed(const KUID& kuid, ResultsLog* log) REQUIRES(VADLock::IndexLock());
// What the extraction writes passes the commit's file check: it skips
// every name and type the check refuses.
uint32_t StagedCommitFlags(uint32_t installFlags);
// Undoes a new asset that failed before its commit: its staged folder (when
// one was made) and its record (when one was made) go, and `message` says why.
bool DropStaged(const Vak::File::Path& staged, bool hasRecord, const KUID& kuid, ResultsLog* log, const char* message);
// The config just written is the one the record reads while the asset
// has no other location.
void VerifyEdited(const VADAssetHandle& handle, const ACSChunkPtr& written) REQUIRES(VADLock::IndexLock());
// A commit of a config without either would name it after the editing
// folder it was read from.
bool NamedAfterFolder(const ACSChunkPtr& config);

} // namespace install_steps
