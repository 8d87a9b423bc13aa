#pragma once
// For the crash tests: the database as a program starting after a kill
// finds it, and its close.
#include <gtest/gtest.h>

#include <string>

#include "assetdb/VADAssetIndex.h"
#include "assetdb/VADDatabase.h"
#include "assetdb/VADDataFolders.h"
#include "assetdb/VADLock.h"
#include "content/AppGlobals.h"
#include "tests/assetdb/database/ProgramOpen.h"

namespace crashtest {

// Opened as VelmarUtil opens it: its data folders prepared, the database
// started, and the first index lock (which loads, restores or rebuilds).
// Nothing more: a reopen that mended more than the program hides what a
// kill left.
inline void Reopen(const std::string& root) {
  ASSERT_TRUE(OpenAsProgram(root));
  {
    VADLock lock;
    lock.Acquire(true);
  }
}

inline void Close() {
  EXPECT_TRUE(VADShutdown());
  VADUnmountDataFolders();
  gVadAssetIndex.Clear();
  gVadAssetIndex.ClearDirtyFlags();
}

} // namespace crashtest
