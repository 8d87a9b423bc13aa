#pragma once
// The database opened as VelmarUtil opens it, for the crash tests' reopen
// and for the workers they kill: the data folders prepared first (the
// folder archives among them, which a committed asset's record may name),
// then the database started. Free of the test framework, so the workers
// share it.
#include <cstring>
#include <string>

#include "assetdb/VADDataFolders.h"
#include "assetdb/VADDatabase.h"

namespace crashtest {

inline bool OpenAsProgram(const std::string& root) {
  VADPrepareDataFolders(root.c_str());
  VADStartBlock block;
  VADStartParams(block);
  std::strncpy(block.root, root.c_str(), sizeof block.root - 1);
  return VADInit(block);
}

} // namespace crashtest
