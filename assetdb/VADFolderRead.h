#pragma once
// Reading the asset folders of an install from a path: the walk that finds
// them, and the read of each (its config and files).
//
// Threads: FolderReadAhead starts one reader thread (on two processors or
// more) that reads the walk's folders in order, a few ahead of the install.
// It shares with the install's thread the folders themselves (each written by
// the reader before `done_` passes it, read by the install after) and the
// counters under `mutex_`.
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

#include "Vak/Bexlorn/File.h"
#include "Vak/Bexlorn/PString.h"
#include "content/ACSChunkPtr.h"
#include "platform/os/Condition.h"
#include "platform/os/FileSystem.h"
#include "platform/os/PlainMutex.h"
#include "platform/os/Thread.h"

class ResultsLog;

// An asset folder the walk found, as its install reads it: `configAsWritten`
// names a config file known to be there under that very name, else null.
struct FolderRead {
  Vak::File::Path folder;
  const char* configAsWritten = nullptr;
  ACSChunkPtr config;
  bool fromChump = false;
  // Whether the config names an asset; then the files as packed, whether
  // all went in, and whether the packing said nothing.
  bool named = false;
  ACSChunkPtr files;
  bool packed = false;
  bool quiet = true;
};

// The files of a folder whose config was read; what the packing has to say
// goes to `log`.
void PackRead(FolderRead& read, const Vak::PString& compression, ResultsLog& log);
// The config of the folder and, when it names an asset, its files.
void ReadFolder(FolderRead& read, const Vak::PString& compression, ResultsLog& log);

// The folder walk, which gathers the asset folders in the order they are
// installed. `onPath` holds the folders from the start of the walk down to
// this one, so a link that leads back up is not followed.
void WalkTree(const Vak::File::Path& folder, std::vector<platform::FileId>& onPath, std::deque<FolderRead>& found);

// Reads the folders of a walk on a helper thread, a few ahead of the
// install, which takes them in turn. Reading changes nothing; what the
// packing of a folder has to say is kept back (`quiet` tells whether there
// was anything), for the install to pack it again to its log.
class FolderReadAhead {
public:
  FolderReadAhead(std::deque<FolderRead>& folders, const Vak::PString& compression);
  ~FolderReadAhead();
  FolderReadAhead(const FolderReadAhead&) = delete;
  FolderReadAhead& operator=(const FolderReadAhead&) = delete;

  // The folder `index`, read; taken in order.
  FolderRead& Take(std::size_t index);

private:
  static constexpr std::size_t kAhead = 8;

  static unsigned Loop(void* context);

  std::deque<FolderRead>& folders_;
  const Vak::PString compression_;
  platform::PlainMutex mutex_;
  platform::Condition moved_;
  std::size_t taken_ GUARDED_BY(mutex_) = 0;
  std::size_t done_ GUARDED_BY(mutex_) = 0;
  // The folder a waiting reader reads next; who waits.
  std::size_t next_ GUARDED_BY(mutex_) = 0;
  bool readerWaits_ GUARDED_BY(mutex_) = false;
  bool takerWaits_ GUARDED_BY(mutex_) = false;
  bool stop_ GUARDED_BY(mutex_) = false;
  // Last: it ends first, and its thread uses the members above.
  std::unique_ptr<platform::Thread> reader_;
};

